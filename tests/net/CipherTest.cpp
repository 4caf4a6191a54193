/*
 * Tests the two packet ciphers, EncryptData and EncryptJp1, and the check that deployment settings
 * make on a pair of byte maps. The ciphers work in place on a packet: a two-byte header tag is
 * written or checked, and the buffer calls transform and restore the contents. EncryptData draws
 * its substitution from the shared maps, which is why a pair must be two exact inverses to be
 * accepted.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "boot/DeploymentSettings.h"
#include "engine/Log.h"
#include "net/ClientSystemInfo.h"
#include "net/EncryptData.h"
#include "net/EncryptJp1.h"

namespace kestrel::net {
namespace {

TEST(Cipher, HeaderTagsAndChecks) {
    EncryptData data(ClientSystemInfo::Maps());
    EncryptJp1 jp1;
    for (int first = 0; first < 8; ++first) {
        uint8_t pack[2] = {uint8_t(first), 0x77};
        // The second byte, 0x77, differs from the 1 that EncryptHeader writes, so acceptance here
        // rests on the first byte.
        EXPECT_EQ(data.CheckRevHeader(pack), first == 1 || first == 5) << first;
    }
    uint8_t good[2] = {0x39, 0x30}, swapped[2] = {0x30, 0x39};
    EXPECT_TRUE(jp1.CheckRevHeader(good));
    // The same two bytes in the other order are refused.
    EXPECT_FALSE(jp1.CheckRevHeader(swapped));
    uint8_t out[2] = {};
    data.EncryptHeader(out);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 1);
    jp1.EncryptHeader(out);
    EXPECT_EQ(out[0], 0x39);
    EXPECT_EQ(out[1], 0x30);
}

TEST(Cipher, SubstitutionSparesTheFirstFourBytesAndRoundTrips) {
    auto maps = ClientSystemInfo::Maps();
    EncryptData data(maps);
    std::vector<uint8_t> pkt(300);
    // The values wrap after 255, so 300 bytes put every byte value past the untouched first four.
    std::iota(pkt.begin(), pkt.end(), uint8_t(0));
    auto plain = pkt;
    // The length counts from the start of the packet, including the four bytes left plain.
    EXPECT_EQ(data.EncryptBuffer(pkt.data(), 8), 8);  // a header-only packet: bytes 4-7 only
    for (size_t i = 0; i < pkt.size(); ++i) EXPECT_EQ(pkt[i], i >= 4 && i < 8 ? maps->send[plain[i]] : plain[i]) << i;
    pkt = plain;
    EXPECT_EQ(data.EncryptBuffer(pkt.data(), uint16_t(pkt.size())), pkt.size());
    EXPECT_NE(pkt, plain);
    EXPECT_EQ(data.CrevasseBuffer(pkt.data(), uint16_t(pkt.size())), pkt.size());
    EXPECT_EQ(pkt, plain);

    EncryptJp1 jp1;
    EXPECT_EQ(jp1.EncryptBuffer(pkt.data(), uint16_t(pkt.size())), pkt.size());
    // For this cipher only the round trip is checked, not the bytes in between.
    EXPECT_EQ(jp1.CrevasseBuffer(pkt.data(), uint16_t(pkt.size())), pkt.size());
    EXPECT_EQ(pkt, plain);
}

class ByteMapSettings : public ::testing::Test {
protected:
    // The settings are global; without the reset, maps applied here would reach later tests.
    void TearDown() override { DeploymentSettings::Reset(); }
    static std::string Hex(const DeploymentSettings::ByteMap& m) {
        std::string s;
        char b[3];
        for (uint8_t c : m) {
            std::snprintf(b, sizeof b, "%02x", c);
            s += b;
        }
        return s;
    }
    // Applies the JSON and gathers the error-level log messages, the channel through which a
    // refusal is seen.
    std::vector<std::string> Errors(const std::string& json) {
        std::vector<std::string> errors;
        engine::Log::SetMainThread();
        int id = engine::Log::AddHook([&](const std::string& c, const std::string&, engine::LogLevel l) {
            if (l == engine::LogLevel::eError) errors.push_back(c);
        });
        DeploymentSettings::Get().ApplyJson(json);
        // The hook holds a reference to the local list, so it must be gone before the function
        // returns.
        engine::Log::RemoveHook(id);
        return errors;
    }
};

TEST_F(ByteMapSettings, ThePairIsCheckedAtLoad) {
    auto send = DeploymentSettings::DefaultSendByteMap(), recv = DeploymentSettings::DefaultRecvByteMap();
    EXPECT_EQ(DeploymentSettings::CheckByteMapPair(send, recv), "");

    // Another valid pair: two entries of send swapped, and their inverse entries.
    auto send2 = send, recv2 = recv;
    std::swap(send2[10], send2[20]);
    // The rule is recv[send[i]] == i. After the swap, the value now at send2[10] must lead back to
    // 10, and likewise for 20.
    recv2[send2[10]] = 10;
    recv2[send2[20]] = 20;
    EXPECT_TRUE(Errors("{\"sendByteMap\": \"" + Hex(send2) + "\", \"recvByteMap\": \"" + Hex(recv2) + "\"}").empty());
    EXPECT_EQ(DeploymentSettings::Get().sendByteMap, send2);
    EXPECT_EQ(DeploymentSettings::Get().recvByteMap, recv2);
    DeploymentSettings::Reset();

    auto dup = send;
    // One value now occurs twice; the message names the later index first.
    dup[200] = dup[7];
    EXPECT_EQ(DeploymentSettings::CheckByteMapPair(dup, recv),
              "\"sendByteMap\" is not a permutation: index 200 repeats the value of index 7");
    auto notInverse = recv;
    // Still a permutation, so only the inverse check can catch it, and it reports the lowest wrong
    // index, 3.
    std::swap(notInverse[3], notInverse[9]);
    EXPECT_EQ(DeploymentSettings::CheckByteMapPair(send, notInverse),
              "\"recvByteMap\" is not the inverse of \"sendByteMap\": index 3 holds " + std::to_string(recv[9]) +
                  ", the inverse holds " + std::to_string(recv[3]));
    auto errors = Errors("{\"sendByteMap\": \"" + Hex(send) + "\", \"recvByteMap\": \"" + Hex(notInverse) + "\"}");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("index 3 holds"), std::string::npos);
    EXPECT_EQ(DeploymentSettings::Get().recvByteMap, recv);  // refused whole
    errors = Errors("{\"sendByteMap\": \"" + Hex(send) + "\"}");  // half a pair
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("both given"), std::string::npos);
}

}  // namespace
}  // namespace kestrel::net
