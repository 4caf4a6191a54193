/*
 * Keeps one process-wide set of deployment settings: built-in defaults, overlaid by the package's
 * "deployment" JSON. LoadFromPackage resets the set, has ApplyJson read the members, then hands
 * the named certificate resource to WebRequest. A reader leaves its field alone when the member is
 * absent, and in general when it is malformed, so a file may give just the values it changes.
 * Signing is the exception: malformed keys or an unreadable file still switch signed lists on.
 * Complaints go to the log and, through a thread-local pointer, mostly also to a list supplied by
 * ApplyJson's caller.
 */
#include "boot/DeploymentSettings.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/PackageResources.h"
#include "engine/WebRequest.h"

namespace kestrel {

namespace {
// The problems of the ApplyJson call under way on this thread, when its caller collects them.
thread_local std::vector<std::string>* t_problems = nullptr;

// A value that is not of its setting's form: logged, and collected for a caller that refuses
// such a file (kestrel-pack); the shell keeps the setting's default.
void BadValue(const std::string& text) {
    engine::Log::Error(text);
    // Null outside ApplyJson and when its caller passed no list; the log line is then the only
    // trace.
    if (t_problems) t_problems->push_back(text);
}

// Built on first use and never replaced, only assigned to, so a reference from Get stays valid
// across Reset but shows the new values.
DeploymentSettings& Instance() {
    static DeploymentSettings s;
    return s;
}
}  // namespace

namespace {
ScrambleSet MakeSet(std::string_view hex, int f1, int f2, int f3, int f4) {
    ScrambleSet s;
    // The result is not tested: KeyFromHex writes only on success, so a literal that does not
    // parse would leave the key as a new ScrambleSet has it.
    ScrambleSet::KeyFromHex(hex, s.key);
    s.factor1 = f1;
    s.factor2 = f2;
    s.factor3 = f3;
    s.factor4 = f4;
    return s;
}

// Reads a scramble set member; an absent key keeps the field, a bad value is logged (without
// the value) and keeps it too.
void ReadScrambleSet(const nlohmann::json& j, const char* name, ScrambleSet& field) {
    auto it = j.find(name);
    if (it == j.end()) return;
    // Filled apart from the field and moved in only after all checks, so a bad member cannot leave
    // a new key with old factors.
    ScrambleSet s;
    // The order of the tests matters: operator[] on a constant JSON object requires the key to
    // exist, so contains has to come first.
    bool bOk = it->is_object() && it->contains("key") && (*it)["key"].is_string() && it->contains("factors") &&
               (*it)["factors"].is_array() && (*it)["factors"].size() == 4;
    if (bOk) bOk = ScrambleSet::KeyFromHex((*it)["key"].get<std::string>(), s.key);
    if (bOk) {
        int f[4];
        for (int i = 0; i < 4 && bOk; ++i) {
            const auto& v = (*it)["factors"][i];
            // Keeps each factor within 1 to 2147483647 so that the cast to int loses nothing. An
            // unsigned value too large for int64_t turns negative in the conversion and fails the
            // first comparison.
            bOk = v.is_number_integer() && v.get<int64_t>() > 0 && v.get<int64_t>() <= INT32_MAX;
            if (bOk) f[i] = static_cast<int>(v.get<int64_t>());
        }
        if (bOk) {
            s.factor1 = f[0];
            s.factor2 = f[1];
            s.factor3 = f[2];
            s.factor4 = f[3];
        }
    }
    // When bOk is false the factors may not have been copied, so it is tested ahead of IsValid.
    if (!bOk || !s.IsValid()) {
        BadValue(std::string("deployment settings: \"") + name +
                           "\" needs {\"key\": hex text of at least 2 bytes, \"factors\": four positive integers}");
        return;
    }
    field = std::move(s);
}

void ReadText(const nlohmann::json& j, const char* name, std::string& field) {
    auto it = j.find(name);
    if (it == j.end()) return;
    // Only the type is checked; an empty text is accepted and replaces the default.
    if (it->is_string())
        field = it->get<std::string>();
    else
        BadValue(std::string("deployment settings: \"") + name + "\" needs a text");
}

// Reads a fixed-size byte value written as hex digits; a bad value is logged (without the
// value) and keeps the field.
void ReadHexBytes(const nlohmann::json& j, const char* name, size_t size, std::string& field) {
    auto it = j.find(name);
    if (it == j.end()) return;
    std::string bytes;
    // size counts bytes, so a size of 4 takes exactly 8 digits. Code that indexes the value, such
    // as ConfigUpdate::SimpleEnc with its four-byte key, relies on this length.
    if (it->is_string() && ScrambleSet::KeyFromHex(it->get<std::string>(), bytes) && bytes.size() == size) {
        field = std::move(bytes);
        return;
    }
    BadValue(std::string("deployment settings: \"") + name + "\" must be " + std::to_string(2 * size) +
                       " hex digits; the default stays");
}
// A whole number in [lo, hi]; anything else is logged and keeps the field.
template <typename T>
void ReadInteger(const nlohmann::json& j, const char* name, int64_t lo, int64_t hi, T& field) {
    auto it = j.find(name);
    if (it == j.end()) return;
    // Large values are caught while still unsigned: 18446744073709551615 would read as -1 through
    // int64_t. The cast of hi requires that hi is not negative. A number written as 5.0 is a
    // floating-point value in JSON terms here and is refused.
    if (it->is_number_integer() && !(it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(hi))) {
        const int64_t v = it->get<int64_t>();
        if (v >= lo && v <= hi) {
            // The cast does not check T, so the caller has to choose lo and hi within the range of
            // the field.
            field = static_cast<T>(v);
            return;
        }
    }
    BadValue(std::string("deployment settings: \"") + name + "\" needs a whole number from " +
                       std::to_string(lo) + " to " + std::to_string(hi) + "; the default stays");
}

// "publicKey" and "publicKeys": kept even when malformed (as an empty text, which no key
// parses from), so a package that asks for signed lists never falls back to unsigned ones.
void ReadPublicKeys(const nlohmann::json& j, DeploymentSettings& s) {
    if (auto it = j.find("publicKey"); it != j.end()) {
        // The mere presence of the member turns signing on, whatever its value.
        s.bSignedLists = true;
        s.publicKeys.push_back(it->is_string() ? it->get<std::string>() : std::string());
    }
    if (auto it = j.find("publicKeys"); it != j.end()) {
        s.bSignedLists = true;
        // An empty array counts like a malformed one and adds one empty key, so the key list is
        // not left empty while signing is on.
        if (!it->is_array() || it->empty()) {
            s.publicKeys.push_back(std::string());
            return;
        }
        // Keys are appended, so those from "publicKeys" join the one from "publicKey", and
        // applying a second text without a Reset adds to the first.
        for (const auto& k : *it) s.publicKeys.push_back(k.is_string() ? k.get<std::string>() : std::string());
    }
}
}  // namespace

// Takes digits of either case, two per byte: "2f" gives 2 * 16 + 15 = 47. An odd length or any
// other character returns false with out untouched. Empty text succeeds with an empty result, so
// callers that need a certain length must test it themselves.
bool ScrambleSet::KeyFromHex(std::string_view hex, std::string& out) {
    if (hex.size() % 2 != 0) return false;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes.push_back(static_cast<char>(hi * 16 + lo));
    }
    // Assigned only after the whole text has parsed, which lets callers keep their previous value
    // on failure.
    out = std::move(bytes);
    return true;
}

// The numbers behind the key text are factor1 to factor4 in that order, as in the other default
// sets below. Each call builds a new set, so changing the returned copy affects nobody else.
ScrambleSet DeploymentSettings::DefaultBundleInitialScramble() {
    return MakeSet("2334333c558c0eae17991426fb1094af265b81d89d0b31fc26ef010fea6cb7d79782351f0a9a2c3d40e1cbf378c6c6cf579080",
                   7, 13, 5, 11);
}

ScrambleSet DeploymentSettings::DefaultBundleScramble() {
    return MakeSet("f754dca60581dd771ae34e20114efd567f54a7a6cb03e2dbff5121ff52d0467406e63f869b595601101de7a523478f2a840c970f7aa56917eac1b010d102bfc8329943",
                   9, 31, 17, 23);
}

ScrambleSet DeploymentSettings::DefaultScriptScramble() {
    return MakeSet("7459514b64aaaaecc04c5eb4518446309cd8d544ee6831937c2d288c717bc89d663f7fb96b889e12", 3, 19, 7, 29);
}

ScrambleSet DeploymentSettings::DefaultKeyFilePcScramble() {
    return MakeSet("2ee00b0cae8012db6ee21a61d124a981aa3f2546", 5, 17, 3, 13);
}

ScrambleSet DeploymentSettings::DefaultKeyFileIosScramble() {
    return MakeSet("82209909553a0092705dda2f22862f35db9df85150ed6fa073bae5338a7a", 11, 37, 13, 41);
}

namespace {
DeploymentSettings::ByteMap ByteMapFromHex(std::string_view hex) {
    std::string bytes;
    // Zero-filled first, so the map has defined content even when the text is not exactly 512 hex
    // digits and the copy is skipped.
    DeploymentSettings::ByteMap map{};
    if (ScrambleSet::KeyFromHex(hex, bytes) && bytes.size() == map.size())
        for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<uint8_t>(bytes[i]);
    return map;
}

// The game-server cipher maps: both or neither; a bad pair is refused whole.
void ReadByteMaps(const nlohmann::json& j, DeploymentSettings& s) {
    auto send = j.find("sendByteMap"), recv = j.find("recvByteMap");
    // Having neither member is the normal case and logs nothing; having just one goes on and is
    // refused by the parse below.
    if (send == j.end() && recv == j.end()) return;
    std::string sendBytes, recvBytes;
    auto parse = [](const nlohmann::json::const_iterator& it, const nlohmann::json& j, std::string& out) {
        // The end test has to come first, since the iterator of a missing member must not be
        // dereferenced.
        return it != j.end() && it->is_string() && ScrambleSet::KeyFromHex(it->get<std::string>(), out) && out.size() == 256;
    };
    if (!parse(send, j, sendBytes) || !parse(recv, j, recvBytes)) {
        BadValue("deployment settings: \"sendByteMap\" and \"recvByteMap\" need 512 hex digits each, both "
                           "given; the default pair stays");
        return;
    }
    DeploymentSettings::ByteMap sendMap, recvMap;
    for (size_t i = 0; i < 256; ++i) {
        sendMap[i] = static_cast<uint8_t>(sendBytes[i]);
        recvMap[i] = static_cast<uint8_t>(recvBytes[i]);
    }
    // Checked on local copies and then assigned together, so the two fields never come from
    // different pairs.
    std::string problem = DeploymentSettings::CheckByteMapPair(sendMap, recvMap);
    if (!problem.empty()) {
        BadValue("deployment settings: " + problem + "; the default pair stays");
        return;
    }
    s.sendByteMap = sendMap;
    s.recvByteMap = recvMap;
}
}  // namespace

DeploymentSettings::ByteMap DeploymentSettings::DefaultSendByteMap() {
    return ByteMapFromHex(
        "e9fb7b128e18427a7c9f775922f515e3a0ebc506a6a732dd7092be900ed0842836243f0a932a512ddc914a0f10c10b14234016e0f234a3"
        "7fd245ee56fd05f48ba8864df9fc8c713c079db46301e1a148a5b320fe72da4ef7d78237981f7d8065cfb01ba2619bad5e763a0250a9fa"
        "f133e573f69ec7083e03d6e26611b9265852d5e4645dcc5513ec0c54b75f754f4697791909e8d9b8f03049006dbf872cac17ce6831af9a"
        "a44bc6c96b8894e67443c46929cbdf1ecd95250d96d8ff856ac235f347ae8fb21cbcb660572e5b894153273b8ddbbab54467ef6f81c3bd"
        "ca9c6cc8393862218a2bd1995a041ddeeaaaab3d7ee7d3f8bb7883ed5c6e1a4cd4b1c02f");
}

DeploymentSettings::ByteMap DeploymentSettings::DefaultRecvByteMap() {
    return ByteMapFromHex(
        "994c6a77e93d13487592232e88b81c2b2c7b03862f0e329f0591fa62c5eab45c52e30c3021b77dcf1fb125e59d27caff97a2166f35bf20"
        "5ae1e069d047ef762231cd06aed5398ec14f982aa6fb42568d6b267fce89853bc97e0be8cbf883678bc864e24b825f7ad6a1b0bda9de9a"
        "f9d818465471ad8c680af5900702085df0375ed959f61ebc419caacce43f45d104c31b291924abb6b98f5be7a465dd497309104e6336a5"
        "501415406cedee9e66c2a361fdc4514ad4c78a957cd3f4c6db1a9bfe2dbedaaf12a774dfa8dcb284b5a0601de638f2fc807858ba9455d2"
        "2817ebb3334d790f8170acf19300ec1187f73ad7966e34c03e0d7257f3436d01443c53bb");
}

// Returns an empty text for a good pair, otherwise the first problem found. Shortened to three
// entries: send 2, 0, 1 records seenAt[2] = 0, seenAt[0] = 1 and seenAt[1] = 2, so recv must be 1,
// 2, 0.
std::string DeploymentSettings::CheckByteMapPair(const ByteMap& send, const ByteMap& recv) {
    int seenAt[256];
    // -1 marks a value not met yet; 0 could not, because it is a valid index. After the first loop
    // no -1 is left, since 256 different byte values fill all 256 places.
    std::fill(std::begin(seenAt), std::end(seenAt), -1);
    for (int i = 0; i < 256; ++i) {
        if (seenAt[send[i]] >= 0)
            return "\"sendByteMap\" is not a permutation: index " + std::to_string(i) + " repeats the value of index " +
                   std::to_string(seenAt[send[i]]);
        seenAt[send[i]] = i;
    }
    // seenAt is now the inverse of send.
    for (int i = 0; i < 256; ++i)
        if (recv[i] != seenAt[i])
            return "\"recvByteMap\" is not the inverse of \"sendByteMap\": index " + std::to_string(i) + " holds " +
                   std::to_string(recv[i]) + ", the inverse holds " + std::to_string(seenAt[i]);
    return {};
}

DeploymentSettings& DeploymentSettings::Get() { return Instance(); }

// Resets this object only; certificates already handed to WebRequest are separate, so
// LoadFromPackage clears those itself.
void DeploymentSettings::Reset() { Instance() = DeploymentSettings{}; }

void DeploymentSettings::LoadFromPackage() {
    // Needed before ApplyJson, which changes only what the text names: values from an earlier load
    // would otherwise survive.
    Reset();
    engine::WebRequest::SetExtraCaCertificates("");
    // Without a running engine there is no package to read, and the defaults stand.
    if (!engine::Engine::HasCurrent()) return;
    auto& package = engine::Engine::Current().GetPackage();
    auto text = package.LoadResource("deployment");
    // Tells three cases apart: a resource that reads is applied, one that exists but does not load
    // or parse counts as unreadable, and a package without the resource keeps the defaults with no
    // error.
    if ((text && !Instance().ApplyJson(*text)) || (!text && package.HasResource("deployment"))) {
        // Settings that exist but do not read may have asked for signed lists: the update
        // refuses every list rather than take them unsigned.
        Instance().bSignedLists = true;
        Instance().unreadable = "its deployment settings (Resources/deployment) cannot be read";
    }
    // Read after ApplyJson, which may have set it. An unreadable file leaves the default here,
    // because ApplyJson gives up before its first reader runs.
    const std::string& ca = Instance().caBundle;
    if (!ca.empty()) {
        auto pem = package.LoadResource(ca);
        // Looks only for the PEM marker and does not parse the certificate. If the resource is
        // missing or lacks the marker, the extra certificates stay cleared.
        if (pem && pem->find("-----BEGIN CERTIFICATE-----") != std::string::npos)
            engine::WebRequest::SetExtraCaCertificates(*pem);
        else
            engine::Log::Error("deployment settings: \"caBundle\" names no PEM certificate resource \"" + ca + "\"");
    }
}

// Returns false only if the text is not a JSON object. Malformed members still give true with the
// other members applied, so a caller that wants to refuse them has to look at problems.
bool DeploymentSettings::ApplyJson(const std::string& jsonText, std::vector<std::string>* problems) {
    // The destructor puts the previous pointer back on each way out, exceptions included, so
    // t_problems never outlives the caller's list and a nested call does not disturb the outer
    // one.
    struct Collect {
        explicit Collect(std::vector<std::string>* p) : saved(t_problems) { t_problems = p; }
        ~Collect() { t_problems = saved; }
        std::vector<std::string>* saved;
    } collect(problems);
    // With exceptions turned off, malformed text gives a discarded value, which is not an object
    // either, so the next test covers both cases.
    auto j = nlohmann::json::parse(jsonText, nullptr, false);
    if (!j.is_object()) {
        engine::Log::Error("deployment settings: the resource is not a JSON object");
        return false;
    }
    // Field readers are added here by the subsystems that own them.
    ReadScrambleSet(j, "bundleInitialScramble", bundleInitialScramble);
    ReadScrambleSet(j, "bundleScramble", bundleScramble);
    ReadScrambleSet(j, "scriptScramble", scriptScramble);
    ReadScrambleSet(j, "keyFilePcScramble", keyFilePcScramble);
    ReadScrambleSet(j, "keyFileIosScramble", keyFileIosScramble);
    ReadByteMaps(j, *this);
    ReadText(j, "internetProbeUrl", internetProbeUrl);
    ReadText(j, "keyFileIosUrl", keyFileIosUrl);
    ReadText(j, "buglyAppIdAndroid", buglyAppIdAndroid);
    ReadHexBytes(j, "svrUrlKey", 4, svrUrlKey);
    ReadHexBytes(j, "cryptographyKey", 8, cryptographyKey);
    ReadHexBytes(j, "cryptographyIv", 8, cryptographyIv);
    ReadPublicKeys(j, *this);
    ReadInteger(j, "listVersionFloor", 0, INT64_MAX, listVersionFloor);
    // The upper limit is 7 * 86400 = 604800 seconds, one week.
    ReadInteger(j, "clockSkewSeconds", 0, 7 * 86400, clockSkewSeconds);
    // From 1 KiB to 4 GiB. The one is widened to 64 bits before the shift, because shifting a
    // 32-bit int by 32 is undefined. ConfigUpdate::Fetch uses this limit for configurations and
    // ping answers alike.
    ReadInteger(j, "maxListBytes", 1024, int64_t{1} << 32, maxListBytes);
    if (auto it = j.find("caBundle"); it != j.end()) {
        if (it->is_string())
            caBundle = it->get<std::string>();
        else
            BadValue("deployment settings: \"caBundle\" needs the name of a package resource");
    }
    if (auto it = j.find("uploadTimeoutSeconds"); it != j.end()) {
        // Fractions such as 2.5 are accepted; zero and negative numbers are refused and keep the
        // default.
        if (it->is_number() && it->get<double>() > 0)
            uploadTimeoutSeconds = it->get<double>();
        else
            BadValue("deployment settings: \"uploadTimeoutSeconds\" needs a positive number of seconds");
    }
    if (auto it = j.find("fastUpdate"); it != j.end()) {
        // Only a JSON true or false counts, not 1 or "true". A wrong value here or in
        // "downloadConcurrency" is logged without being added to problems.
        if (it->is_boolean())
            fastUpdate = it->get<bool>();
        else
            engine::Log::Error("deployment settings: \"fastUpdate\" needs true or false");
    }
    if (auto it = j.find("downloadConcurrency"); it != j.end()) {
        // The range test runs on the 64-bit value, before the cast to int could cut it down to
        // something that looks acceptable.
        if (it->is_number_integer() && it->get<int64_t>() >= 1 && it->get<int64_t>() <= 64)
            downloadConcurrency = static_cast<int>(it->get<int64_t>());
        else
            engine::Log::Error("deployment settings: \"downloadConcurrency\" needs a whole number from 1 to 64");
    }
    return true;
}

}  // namespace kestrel
