/*
 * Tests the Pomelo wire format at its two layers. A package is a type byte, a three-byte
 * big-endian body length and the body; PomeloPackage::Encode appends packages to a buffer and
 * PomeloPackageReader cuts them back out of a stream that may arrive in pieces. A message starts
 * with a byte of type and flags, followed by an id and a route where its type has them;
 * PomeloMessage is checked against exact bytes in both directions, with PomeloRouteDict replacing
 * known routes by two-byte codes. Refusals are checked too, for decoding down to the error text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/PomeloMessage.h"
#include "net/PomeloPackage.h"

using namespace kestrel;

namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
    std::vector<uint8_t> out;
    for (int b : v) out.push_back(static_cast<uint8_t>(b));
    return out;
}
std::vector<uint8_t> Bytes(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }
std::string Text(std::span<const uint8_t> b) { return std::string(b.begin(), b.end()); }

struct Got {
    PomeloPackageType type;
    std::string body;
};

// Feeds the slices in order to one reader and copies out what its sink receives. *ok ends up true
// when Feed accepted every slice. Feed stands to the left of && so that slices after a failure are
// still fed; with the operands swapped, the first failure would skip the later calls.
std::vector<Got> FeedAll(PomeloPackageReader& r, const std::vector<std::vector<uint8_t>>& slices, bool* ok = nullptr) {
    std::vector<Got> got;
    bool all = true;
    for (auto& s : slices)
        all = r.Feed(s, [&](PomeloPackageType t, std::span<const uint8_t> body) {
            got.push_back({t, Text(body)});
            return true;
        }) && all;
    if (ok) *ok = all;
    return got;
}

}  // namespace

TEST(PomeloPackage, EncodesTypeAndBigEndianLength) {
    std::vector<uint8_t> out;
    ASSERT_TRUE(PomeloPackage::Encode(PomeloPackageType::eHeartbeat, {}, out));
    EXPECT_EQ(out, Bytes({3, 0, 0, 0}));
    out.clear();
    // The size 0x012345 gives the three length bytes different values, so a swapped or dropped
    // byte shows in the header.
    std::vector<uint8_t> body(0x012345, 'x');
    ASSERT_TRUE(PomeloPackage::Encode(PomeloPackageType::eData, body, out));
    ASSERT_EQ(out.size(), 4 + body.size());
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4), Bytes({4, 0x01, 0x23, 0x45}));
    // One byte over the limit has to be refused before anything is written, or out would hold a
    // header without its body.
    std::vector<uint8_t> tooBig(PomeloPackage::MAX_BODY_SIZE + 1);
    out.clear();
    EXPECT_FALSE(PomeloPackage::Encode(PomeloPackageType::eData, tooBig, out));
    EXPECT_TRUE(out.empty());
}

// Every way of slicing a stream of three packages gives the same three packages.
TEST(PomeloPackageReader, AnySlicingGivesTheSamePackages) {
    std::vector<uint8_t> stream;
    PomeloPackage::Encode(PomeloPackageType::eHandshake, Bytes(R"({"code":200})"), stream);
    PomeloPackage::Encode(PomeloPackageType::eHeartbeat, {}, stream);
    PomeloPackage::Encode(PomeloPackageType::eData, Bytes("\x04payload"), stream);
    // The packages take 16, 4 and 12 bytes, so a and b range over 0 to 32 and make 561 ways to cut
    // the stream. Where a is 0, a equals b or b is 32, a slice is empty, so Feed must accept empty
    // input as well.
    for (size_t a = 0; a <= stream.size(); ++a) {
        for (size_t b = a; b <= stream.size(); ++b) {
            PomeloPackageReader r;
            std::vector<std::vector<uint8_t>> slices = {
                {stream.begin(), stream.begin() + a}, {stream.begin() + a, stream.begin() + b}, {stream.begin() + b, stream.end()}};
            bool ok = false;
            auto got = FeedAll(r, slices, &ok);
            ASSERT_TRUE(ok);
            ASSERT_EQ(got.size(), 3u) << a << "," << b;
            EXPECT_EQ(got[0].type, PomeloPackageType::eHandshake);
            EXPECT_EQ(got[0].body, R"({"code":200})");
            EXPECT_EQ(got[1].type, PomeloPackageType::eHeartbeat);
            // A heartbeat is complete with its header; the reader must deliver it without waiting
            // for a body byte.
            EXPECT_EQ(got[1].body, "");
            EXPECT_EQ(got[2].type, PomeloPackageType::eData);
            EXPECT_EQ(got[2].body, "\x04payload");
            EXPECT_EQ(r.Pending(), 0u);
        }
    }
}

TEST(PomeloPackageReader, BadHeadersStopTheReader) {
    // In the last row the length bytes 0, 4, 1 read as 4 * 256 + 1 = 1025, one more than the
    // reader's limit. No row supplies a body, so the header alone must be enough to fail.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t limit;
        const char* error;
    } cases[] = {
        {"type 0", Bytes({0, 0, 0, 0}), PomeloPackage::MAX_BODY_SIZE, "unknown package type 0"},
        {"type 6", Bytes({6, 0, 0, 0}), PomeloPackage::MAX_BODY_SIZE, "unknown package type 6"},
        {"over the limit", Bytes({4, 0, 4, 1}), 1024, "package of 1025 bytes exceeds the limit of 1024"},
    };
    for (auto& c : cases) {
        // Once alone, once after a good package and split across slices.
        for (int split = 0; split < 2; ++split) {
            PomeloPackageReader r(c.limit);
            std::vector<uint8_t> good;
            PomeloPackage::Encode(PomeloPackageType::eHeartbeat, {}, good);
            std::vector<std::vector<uint8_t>> slices;
            if (split) {
                // The bad type byte ends the first slice and its three length bytes open the
                // second, so the reader meets the header in two parts. Failing on either slice
                // satisfies the test.
                good.push_back(c.bytes[0]);
                slices = {good, {c.bytes.begin() + 1, c.bytes.end()}};
            } else {
                slices = {c.bytes};
            }
            bool ok = true;
            auto got = FeedAll(r, slices, &ok);
            EXPECT_FALSE(ok) << c.name;
            EXPECT_EQ(r.Error(), c.error) << c.name;
            // split doubles as the number of good packages: 0 when the bad header comes alone, 1
            // when a heartbeat precedes it. The error must not cost the package before it.
            EXPECT_EQ(got.size(), size_t(split)) << c.name;
            // Nothing more is read once it failed.
            EXPECT_FALSE(r.Feed(good, [](PomeloPackageType, std::span<const uint8_t>) {
                ADD_FAILURE() << "read after a protocol error";
                return true;
            }));
        }
    }
}

TEST(PomeloPackageReader, LargeDeclaredLengthCostsOnlyWhatArrived) {
    PomeloPackageReader r;
    // The header declares 0xFFFFFF = 16777215 body bytes, which the default limit allows, and two
    // arrive. An incomplete package is no error, so Feed returns true without calling the sink,
    // and Pending counts header and body bytes together: 4 + 2 = 6.
    std::vector<uint8_t> head = Bytes({4, 0xFF, 0xFF, 0xFF, 'a', 'b'});
    bool called = false;
    EXPECT_TRUE(r.Feed(head, [&](PomeloPackageType, std::span<const uint8_t>) { return called = true; }));
    EXPECT_FALSE(called);
    EXPECT_EQ(r.Pending(), head.size());
}

TEST(PomeloPackageReader, SinkCanStopTheReader) {
    std::vector<uint8_t> stream;
    PomeloPackage::Encode(PomeloPackageType::eKick, Bytes(R"({"reason":"x"})"), stream);
    PomeloPackage::Encode(PomeloPackageType::eData, Bytes("\x06"), stream);
    PomeloPackageReader r;
    int calls = 0;
    // ++calls < 1 is already false on the first call, so the kick stops the reader and the data
    // package behind it is not delivered. A stop requested by the sink is not a protocol error:
    // Feed still returns true.
    EXPECT_TRUE(r.Feed(stream, [&](PomeloPackageType, std::span<const uint8_t>) { return ++calls < 1; }));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(r.Failed());
}

TEST(PomeloMessage, EncodesTheWireForm) {
    PomeloRouteDict dict;
    ASSERT_TRUE(dict.Add("connector.entryHandler.entry", 0x0102));
    // The first byte is twice the type, plus one when the route is sent as a code: push is 3, so a
    // compressed push starts with 0x07. Ids go out seven bits at a time, lowest first, with 0x80
    // set while more follow: 300 = 2 * 128 + 44 becomes 0xAC, 0x02. A plain route follows its
    // one-byte length, a code is two bytes, high byte first.
    struct Case {
        const char* name;
        PomeloMessageType type;
        uint32_t id;
        std::string route;
        const PomeloRouteDict* dict;
        std::vector<uint8_t> expected;
    } cases[] = {
        {"request, plain route", PomeloMessageType::eRequest, 1, "a.b.c", nullptr, Bytes({0x00, 0x01, 5, 'a', '.', 'b', '.', 'c', '{', '}'})},
        {"request id 127", PomeloMessageType::eRequest, 127, "r", nullptr, Bytes({0x00, 0x7F, 1, 'r', '{', '}'})},
        {"request id 128", PomeloMessageType::eRequest, 128, "r", nullptr, Bytes({0x00, 0x80, 0x01, 1, 'r', '{', '}'})},
        {"request id 300", PomeloMessageType::eRequest, 300, "r", nullptr, Bytes({0x00, 0xAC, 0x02, 1, 'r', '{', '}'})},
        {"request id max", PomeloMessageType::eRequest, PomeloMessage::MAX_ID, "r", nullptr,
         Bytes({0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 1, 'r', '{', '}'})},
        {"request, compressed route", PomeloMessageType::eRequest, 2, "connector.entryHandler.entry", &dict,
         Bytes({0x01, 0x02, 0x01, 0x02, '{', '}'})},
        {"request, route not in dictionary", PomeloMessageType::eRequest, 2, "x", &dict, Bytes({0x00, 0x02, 1, 'x', '{', '}'})},
        {"notify", PomeloMessageType::eNotify, 0, "n", nullptr, Bytes({0x02, 1, 'n', '{', '}'})},
        {"response", PomeloMessageType::eResponse, 9, "", nullptr, Bytes({0x04, 0x09, '{', '}'})},
        {"push, compressed", PomeloMessageType::ePush, 0, "connector.entryHandler.entry", &dict, Bytes({0x07, 0x01, 0x02, '{', '}'})},
    };
    for (auto& c : cases) {
        std::vector<uint8_t> out;
        ASSERT_TRUE(PomeloMessage::Encode(c.type, c.id, c.route, Bytes("{}"), c.dict, out)) << c.name;
        EXPECT_EQ(out, c.expected) << c.name;
        // And back.
        PomeloMessage m;
        std::string error;
        ASSERT_TRUE(PomeloMessage::Decode(out, c.dict, m, error)) << c.name << ": " << error;
        EXPECT_EQ(m.type, c.type) << c.name;
        // The type decides which fields travel; one that is not on the wire must decode as 0 or as
        // an empty route.
        EXPECT_EQ(m.id, PomeloMessage::HasId(c.type) ? c.id : 0u) << c.name;
        EXPECT_EQ(std::string(m.route), PomeloMessage::HasRoute(c.type) ? c.route : "") << c.name;
        EXPECT_EQ(Text(m.body), "{}") << c.name;
    }
}

TEST(PomeloMessage, EncodeRefusesWhatTheWireCannotCarry) {
    std::vector<uint8_t> out;
    EXPECT_FALSE(PomeloMessage::Encode(PomeloMessageType::eRequest, 0, "r", {}, nullptr, out));
    EXPECT_FALSE(PomeloMessage::Encode(PomeloMessageType::eRequest, PomeloMessage::MAX_ID + 1, "r", {}, nullptr, out));
    // A route's length has a single byte on the wire, so 255 characters still fit and 256 must be
    // refused instead of wrapping to 0.
    EXPECT_FALSE(PomeloMessage::Encode(PomeloMessageType::eNotify, 0, std::string(256, 'r'), {}, nullptr, out));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(PomeloMessage::Encode(PomeloMessageType::eNotify, 0, std::string(255, 'r'), {}, nullptr, out));
}

TEST(PomeloMessage, DecodeRejectsMalformedMessages) {
    PomeloRouteDict dict;
    dict.Add("on.chat", 7);
    // The first byte gives the type when halved: 0x08 is 4 and 0x0E is 7. In the id rows 0x80 adds
    // no value and says that another byte follows, so a fifth byte of 0x08 means 8 << 28 =
    // 2147483648, one above MAX_ID. Without a dictionary the code is still read, and then fails
    // the lookup like an unknown one.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const PomeloRouteDict* dict;
        const char* error;
    } cases[] = {
        {"empty", {}, nullptr, "empty data package"},
        {"type 4", Bytes({0x08}), nullptr, "unknown message type 4"},
        {"type 7", Bytes({0x0E}), nullptr, "unknown message type 7"},
        {"id missing", Bytes({0x04}), nullptr, "message id overruns its package"},
        {"id cut short", Bytes({0x04, 0x80}), nullptr, "message id overruns its package"},
        {"id of six bytes", Bytes({0x04, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}), nullptr, "message id longer than 5 bytes"},
        {"id above 2^31-1", Bytes({0x04, 0x80, 0x80, 0x80, 0x80, 0x08}), nullptr, "message id 2147483648 out of range"},
        {"route length missing", Bytes({0x06}), nullptr, "route length overruns its package"},
        {"route overruns", Bytes({0x06, 4, 'a', 'b'}), nullptr, "route of 4 bytes overruns its package"},
        {"route code cut short", Bytes({0x07, 0x00}), &dict, "route code overruns its package"},
        {"route code unknown", Bytes({0x07, 0x00, 0x08}), &dict, "route code 8 is not in the dictionary"},
        {"compressed without a dictionary", Bytes({0x07, 0x00, 0x07}), nullptr, "route code 7 is not in the dictionary"},
    };
    for (auto& c : cases) {
        PomeloMessage m;
        std::string error;
        EXPECT_FALSE(PomeloMessage::Decode(c.bytes, c.dict, m, error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
    PomeloMessage m;
    std::string error;
    ASSERT_TRUE(PomeloMessage::Decode(Bytes({0x07, 0x00, 0x07, '{', '}'}), &dict, m, error));
    EXPECT_EQ(m.route, "on.chat");
    // 0x16 is 0x10 for gzip plus 2 * 3 for push. The lowest bit is clear, so a plain route
    // follows, and its length byte of 0 is the last byte, which leaves the body empty.
    ASSERT_TRUE(PomeloMessage::Decode(Bytes({0x16, 0x00}), nullptr, m, error));  // gzip flag, empty route
    EXPECT_TRUE(m.bGzip);
    EXPECT_EQ(m.type, PomeloMessageType::ePush);
    EXPECT_TRUE(m.body.empty());
}

TEST(PomeloRouteDict, SkipsCodesTheWireCannotCarry) {
    PomeloRouteDict d;
    // Valid codes are 1 to 65535, since two bytes carry them and 0 is CodeOf's answer for an
    // unknown route. A refused Add leaves nothing behind: "a" is turned down twice and can still
    // be added afterwards.
    EXPECT_FALSE(d.Add("a", 0));
    EXPECT_FALSE(d.Add("a", 65536));
    EXPECT_FALSE(d.Add("", 3));
    EXPECT_TRUE(d.Add("a", 65535));
    EXPECT_EQ(d.CodeOf("a"), 65535);
    EXPECT_EQ(d.CodeOf("b"), 0);
    ASSERT_NE(d.RouteOf(65535), nullptr);
    EXPECT_EQ(*d.RouteOf(65535), "a");
}
