#include "resources/ResUtil.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>
#include <optional>

#include "engine/AssetBundle.h"
#include "engine/Log.h"

namespace kestrel {

bool ResUtil::bWork = false;

namespace {
std::optional<ScrambleSet>& CurrentSet() {
    static std::optional<ScrambleSet> s;
    return s;
}
// out = in ^ stream over len bytes, W bytes a step (the compilers' vector type: SSE2 or NEON
// vectors, or one AVX2 or AVX-512 vector where the processor has it; x86-64's baseline has
// neither, so that version is chosen at run time). The choice is a plain function pointer, not
// an ifunc: an ifunc resolver runs before the sanitizers' runtimes are up and crashes them.
template <size_t W>
inline void XorBlockBody(const uint8_t* in, const uint8_t* stream, uint8_t* out, size_t len) {
    typedef uint8_t Vec __attribute__((vector_size(W)));
    size_t j = 0;
    for (; j + W <= len; j += W) {
        Vec a, b;
        std::memcpy(&a, in + j, W);
        std::memcpy(&b, stream + j, W);
        a ^= b;
        std::memcpy(out + j, &a, W);
    }
    for (; j < len; ++j) out[j] = in[j] ^ stream[j];
}

void XorBlockPortable(const uint8_t* in, const uint8_t* stream, uint8_t* out, size_t len) {
    XorBlockBody<32>(in, stream, out, len);
}

using XorBlockFn = void (*)(const uint8_t*, const uint8_t*, uint8_t*, size_t);

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) void XorBlockAvx2(const uint8_t* in, const uint8_t* stream, uint8_t* out, size_t len) {
    XorBlockBody<32>(in, stream, out, len);
}

__attribute__((target("avx512f"))) void XorBlockAvx512(const uint8_t* in, const uint8_t* stream, uint8_t* out,
                                                       size_t len) {
    XorBlockBody<64>(in, stream, out, len);
}

XorBlockFn ChooseXorBlock() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return &XorBlockAvx512;
    return __builtin_cpu_supports("avx2") ? &XorBlockAvx2 : &XorBlockPortable;
}
#else
XorBlockFn ChooseXorBlock() { return &XorBlockPortable; }
#endif

void XorBlock(const uint8_t* in, const uint8_t* stream, uint8_t* out, size_t len) {
    static const XorBlockFn fn = ChooseXorBlock();
    fn(in, stream, out, len);
}
}  // namespace

const ScrambleSet& ResUtil::Current() {
    auto& s = CurrentSet();
    if (!s) s = DeploymentSettings::Get().bundleInitialScramble;
    return *s;
}

void ResUtil::InstallBootParameters(bool bUpdateMode) {
    CurrentSet() = DeploymentSettings::Get().bundleScramble;
    bWork = bUpdateMode;
}

void ResUtil::Reset() {
    CurrentSet().reset();
    bWork = false;
}

void ResUtil::Apply(char* data, size_t n, const ScrambleSet& set) { ApplyTo(data, data, n, set); }

void ResUtil::ApplyTo(const char* in, char* data, size_t n, const ScrambleSet& set) {
    if (n == 0) return;
    if (set.key.size() < 2) {
        if (in != data) std::memmove(data, in, n);
        return;
    }
    // The lengths and positions are 32-bit signed integers in the file format; the sum below
    // is only ever taken modulo 256, so unsigned wrap-around gives the same low byte.
    const auto len = static_cast<uint32_t>(n);
    const auto* key = reinterpret_cast<const uint8_t*>(set.key.data());
    const uint32_t last = static_cast<uint32_t>(set.key.size()) - 1;  // M
    const uint32_t c = len % static_cast<uint32_t>(set.factor4) + len / static_cast<uint32_t>(set.factor3);
    const uint32_t start = len % static_cast<uint32_t>(set.factor2) + len / static_cast<uint32_t>(set.factor1);
    // The table index runs cyclically from (start mod M) + 1; each stretch of consecutive
    // indices is one branch-free loop.
    size_t pos0 = start % last + 1;
    if (pos0 > last) pos0 = 0;
    const size_t k = set.key.size();
    auto keyStream = [&](const uint8_t* src, uint8_t* out, size_t count) {
        size_t pos = pos0;
        for (size_t i = 0; i < count;) {
            const size_t run = std::min(count - i, k - pos);
            const auto base = static_cast<uint8_t>(c + static_cast<uint32_t>(i));
            const uint8_t* kp = key + pos;
            for (size_t j = 0; j < run; ++j)
                out[i + j] = src[i + j] ^ static_cast<uint8_t>(base + static_cast<uint8_t>(j) + kp[j]);
            i += run;
            pos = 0;
        }
    };
    const auto* src = reinterpret_cast<const uint8_t*>(in);
    auto* out = reinterpret_cast<uint8_t*>(data);
    // The stream repeats after lcm(K, 256) bytes (the table index and i mod 256 both wrap):
    // large inputs XOR one precomputed period at a time, eight bytes per step.
    const size_t period = std::lcm(k, size_t{256});
    if (n < 4 * period) {
        keyStream(src, out, n);
        return;
    }
    std::vector<uint8_t> stream(period, 0);
    keyStream(stream.data(), stream.data(), period);
    for (size_t i = 0; i < n; i += period) XorBlock(src + i, stream.data(), out + i, std::min(period, n - i));
}

std::string ResUtil::Encypt(std::string_view targetData) {
    std::string out(targetData);
    Apply(out.data(), out.size(), Current());
    return out;
}

void ResUtil::Encypt2(std::string& targetData) { Apply(targetData.data(), targetData.size(), Current()); }

std::string& ResUtil::RedAb2(std::string& bytes, std::string_view abName) {
    if (bWork) Encypt2(bytes);
    return bytes;
}

std::shared_ptr<engine::AssetBundle> ResUtil::RedAb(std::string& bytes, std::string_view abName) {
    RedAb2(bytes, abName);
    std::string error;
    auto bundle = engine::AssetBundle::LoadFromMemory(std::move(bytes), &error);
    bytes.clear();
    if (!bundle) {
        engine::Log::Error(std::string(abName) + ": " + error);
        return nullptr;
    }
    bundle->SetName(std::string(abName));
    return bundle;
}

std::shared_ptr<engine::AssetBundleCreateRequest> ResUtil::RedAb3(std::string& bytes, std::string_view abName) {
    RedAb2(bytes, abName);
    auto request = engine::AssetBundle::LoadFromMemoryAsync(std::move(bytes));
    bytes.clear();
    return request;
}

void ResUtil::_simpleEnc(std::string& targetData) {
    // A fresh copy of the script set on every call: nothing a caller does can change it.
    const ScrambleSet set = DeploymentSettings::Get().scriptScramble;
    Apply(targetData.data(), targetData.size(), set);
}

}  // namespace kestrel
