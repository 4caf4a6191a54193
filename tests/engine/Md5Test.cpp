#include "engine/Md5.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/EngineFixture.h"
#include "support/ProcessRunner.h"

namespace {

std::string Hex(const engine::Md5::Digest& d) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : d) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string out(size, '\0');
    for (auto& c : out) c = static_cast<char>(rng());
    return out;
}

// Lengths around the 64-byte block and the 56-byte edge where the length field no longer fits
// in the last block, and one long enough to take many whole blocks in one call.
const std::vector<size_t> kLengths = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 1000, (1 << 20) + 3};

// The digests `openssl dgst -md5` gives for the inputs, in their order.
std::vector<std::string> OpenSslDigests(const std::vector<std::string>& inputs) {
    kestrel::test::TempDir dir;
    std::vector<std::string> argv = {"/usr/bin/openssl", "dgst", "-md5", "-r"};
    for (size_t i = 0; i < inputs.size(); ++i) {
        auto p = dir.path / ("in" + std::to_string(i));
        kestrel::test::WriteFileBytes(p, inputs[i]);
        argv.push_back(p.string());
    }
    auto r = kestrel::test::RunProcess(argv);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::vector<std::string> out;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) out.push_back(line.substr(0, 32));  // "hex *path"
    return out;
}

}  // namespace

TEST(Md5, MatchesOpenSslAroundBlockEdges) {
    std::vector<std::string> inputs;
    for (size_t i = 0; i < kLengths.size(); ++i) inputs.push_back(RandomBytes(kLengths[i], static_cast<uint32_t>(i)));
    const std::vector<std::string> expected = OpenSslDigests(inputs);
    ASSERT_EQ(expected.size(), inputs.size());

    std::mt19937 rng(99);
    engine::Md5 reused;  // Final starts it over, so one object serves every input
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE("length " + std::to_string(inputs[i].size()));
        EXPECT_EQ(Hex(engine::Md5::Of(inputs[i])), expected[i]);

        // The same bytes in pieces of random sizes, empty pieces included, from unaligned offsets.
        std::string_view rest = inputs[i];
        while (!rest.empty()) {
            const size_t piece = std::min<size_t>(rest.size(), rng() % 3 == 0 ? 0 : rng() % 200);
            reused.Update(rest.substr(0, piece));
            rest.remove_prefix(piece);
        }
        EXPECT_EQ(Hex(reused.Final()), expected[i]) << "fed in pieces";
    }
}

TEST(Md5, KnownDigests) {
    // RFC 1321's test suite.
    struct Case {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) EXPECT_EQ(Hex(engine::Md5::Of(c.text)), c.digest) << '"' << c.text << '"';
}
