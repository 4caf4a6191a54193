#include "boot/DeploymentSettings.h"

#include <nlohmann/json.hpp>

#include <cstdint>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/PackageResources.h"
#include "engine/WebRequest.h"

namespace kestrel {

namespace {
DeploymentSettings& Instance() {
    static DeploymentSettings s;
    return s;
}
}  // namespace

namespace {
ScrambleSet MakeSet(std::string_view hex, int f1, int f2, int f3, int f4) {
    ScrambleSet s;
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
    ScrambleSet s;
    bool bOk = it->is_object() && it->contains("key") && (*it)["key"].is_string() && it->contains("factors") &&
               (*it)["factors"].is_array() && (*it)["factors"].size() == 4;
    if (bOk) bOk = ScrambleSet::KeyFromHex((*it)["key"].get<std::string>(), s.key);
    if (bOk) {
        int f[4];
        for (int i = 0; i < 4 && bOk; ++i) {
            const auto& v = (*it)["factors"][i];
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
    if (!bOk || !s.IsValid()) {
        engine::Log::Error(std::string("deployment settings: \"") + name +
                           "\" needs {\"key\": hex text of at least 2 bytes, \"factors\": four positive integers}");
        return;
    }
    field = std::move(s);
}

// Reads a fixed-size byte value written as hex digits; a bad value is logged (without the
// value) and keeps the field.
void ReadHexBytes(const nlohmann::json& j, const char* name, size_t size, std::string& field) {
    auto it = j.find(name);
    if (it == j.end()) return;
    std::string bytes;
    if (it->is_string() && ScrambleSet::KeyFromHex(it->get<std::string>(), bytes) && bytes.size() == size) {
        field = std::move(bytes);
        return;
    }
    engine::Log::Error(std::string("deployment settings: \"") + name + "\" must be " + std::to_string(2 * size) +
                       " hex digits; the default stays");
}
}  // namespace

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
    out = std::move(bytes);
    return true;
}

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

DeploymentSettings& DeploymentSettings::Get() { return Instance(); }

void DeploymentSettings::Reset() { Instance() = DeploymentSettings{}; }

void DeploymentSettings::LoadFromPackage() {
    Reset();
    engine::WebRequest::SetExtraCaCertificates("");
    if (!engine::Engine::HasCurrent()) return;
    auto& package = engine::Engine::Current().GetPackage();
    auto text = package.LoadResource("deployment");
    if (text) Instance().ApplyJson(*text);
    const std::string& ca = Instance().caBundle;
    if (!ca.empty()) {
        auto pem = package.LoadResource(ca);
        if (pem && pem->find("-----BEGIN CERTIFICATE-----") != std::string::npos)
            engine::WebRequest::SetExtraCaCertificates(*pem);
        else
            engine::Log::Error("deployment settings: \"caBundle\" names no PEM certificate resource \"" + ca + "\"");
    }
}

bool DeploymentSettings::ApplyJson(const std::string& jsonText) {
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
    if (auto it = j.find("internetProbeUrl"); it != j.end()) {
        if (it->is_string())
            internetProbeUrl = it->get<std::string>();
        else
            engine::Log::Error("deployment settings: \"internetProbeUrl\" needs a text");
    }
    ReadHexBytes(j, "svrUrlKey", 4, svrUrlKey);
    ReadHexBytes(j, "cryptographyKey", 8, cryptographyKey);
    ReadHexBytes(j, "cryptographyIv", 8, cryptographyIv);
    if (auto it = j.find("publicKey"); it != j.end()) {
        // Kept even when malformed: a package that asks for signed lists never falls back to
        // unsigned ones; the check reports the bad key on every list.
        publicKey = it->is_string() ? it->get<std::string>() : std::string();
    }
    if (auto it = j.find("caBundle"); it != j.end()) {
        if (it->is_string())
            caBundle = it->get<std::string>();
        else
            engine::Log::Error("deployment settings: \"caBundle\" needs the name of a package resource");
    }
    return true;
}

}  // namespace kestrel
