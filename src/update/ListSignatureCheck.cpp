/*
 * Decides whether a downloaded list may be used, with an empty error as the sign of acceptance.
 * Run is the live path: it loads the trusted keys, fetches the signature and passes both texts to
 * Check, which works without the network. Check reads the stored version but writes nothing to
 * disk; it only fills the Accepted value. The caller passes that value to Remember once the list
 * is in use, so a list that was checked but not used does not raise the stored version.
 */
#include "update/ListSignatureCheck.h"

#include <ctime>

#include <nettle/sha2.h>

#include "boot/DeploymentSettings.h"
#include "engine/Log.h"
#include "engine/WebRequest.h"
#include "update/DeploymentSignature.h"

namespace kestrel {

namespace {

std::string Sha256Hex(std::string_view bytes) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, sizeof digest, digest);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (uint8_t b : digest) {
        // High half first, so the byte 0x3f becomes "3f". Lower case is required:
        // ListVersionStore::Parse rejects upper-case digits.
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// Wording for error texts only. A role that is neither ROUTES nor GAME is described as the hall's.
std::string ListName(const std::string& role, const std::string& app) {
    if (role == ListClaims::ROUTES) return "the route configuration of \"" + app + "\"";
    if (role == ListClaims::GAME) return "the file list of the game \"" + app + "\"";
    return "the hall's file list of \"" + app + "\"";
}

}  // namespace

bool ListSignatureCheck::Required() { return DeploymentSettings::Get().bSignedLists; }

bool ListSignatureCheck::TrustedKeys(std::vector<std::string>& keys, std::string* problem) {
    keys.clear();
    // Tested before the key list, so that unreadable settings are reported with their own cause
    // and not as a package without keys.
    if (const std::string& why = DeploymentSettings::Get().unreadable; !why.empty()) {
        if (problem) *problem = why;
        return false;
    }
    const auto& texts = DeploymentSettings::Get().publicKeys;
    if (texts.empty()) {
        if (problem) *problem = "the package asks for signed lists and trusts no key";
        return false;
    }
    for (size_t i = 0; i < texts.size(); ++i) {
        std::string reason;
        auto key = DeploymentSignature::ParseKey(texts[i], &reason);
        if (!key) {
            // Keys are numbered from 1 in the message. One unusable key empties the whole result,
            // so a caller never works with a partial set.
            if (problem) *problem = "its trusted key " + std::to_string(i + 1) + " is unusable: " + reason;
            keys.clear();
            return false;
        }
        keys.push_back(std::move(*key));
    }
    return true;
}

std::string ListSignatureCheck::DamagedText(const std::string& problem) {
    return "the installation is damaged (" + problem + "): reinstall the game";
}

std::string ListSignatureCheck::SignatureUrlOf(const std::string& listUrl) {
    std::string url = listUrl;
    // For "files.txt?v=1" the query starts at 9, giving "files.txt.sig?v=1"; with no query or
    // fragment the suffix goes at the end.
    const size_t query = url.find_first_of("?#");
    url.insert(query == std::string::npos ? url.size() : query, DeploymentSignature::SUFFIX);
    return url;
}

// The checks run from signature to claims to expiry to version, and the first failure sets the
// error and returns.
void ListSignatureCheck::Check(std::string_view listBytes, std::string_view signatureText, const Expectation& expect,
                               const std::vector<std::string>& keys, int64_t now, Accepted& accepted,
                               std::string& error) {
    error.clear();
    std::string reason;
    auto envelope = SignatureEnvelope::Parse(signatureText, &reason);
    if (!envelope) {
        error = "bad signature file: " + reason;
        return;
    }
    std::string keyId;
    if (!envelope->Verify(listBytes, keys, &keyId, &reason)) {
        error = "bad signature: " + reason;
        return;
    }
    // The claims are compared only after Verify has passed; before that they are just text from
    // the server.
    const ListClaims& c = envelope->claims;
    if (c.role != expect.role || c.app != expect.app) {
        error = "wrong list: signed as " + ListName(c.role, c.app) + ", requested as " + ListName(expect.role, expect.app);
        return;
    }
    const int64_t skew = DeploymentSettings::Get().clockSkewSeconds;
    // A list without an expiry passes. With expiry 1000 and an allowance of 300, 1300 still passes
    // and 1301 is refused. Subtracting after the comparison avoids adding the allowance to a very
    // large expiry, which could overflow.
    if (c.expires && now > *c.expires && now - *c.expires > skew) {
        error = "expired: version " + std::to_string(c.version) + " was signed for use until " +
                SignatureEnvelope::FormatExpiry(c.expires) + " (now " + SignatureEnvelope::FormatExpiry(now) + ")";
        return;
    }
    const std::string digest = Sha256Hex(listBytes);
    const ListVersionStore store(expect.versionStore);
    auto stored = store.Load();
    // A record for another role or app says nothing about this list's versions, so the floor
    // applies as if none were stored.
    if (stored && (stored->role != c.role || stored->app != c.app)) stored.reset();  // another list's record
    const uint64_t floor = DeploymentSettings::Get().listVersionFloor;
    // With version 7 stored, 6 is refused, 7 passes only with the same digest, and 8 passes. With
    // nothing stored and a floor of 5, 4 is refused and 5 passes.
    if (stored && c.version < stored->version) {
        error = "rollback: version " + std::to_string(c.version) + " is older than version " +
                std::to_string(stored->version) + ", which this data folder has accepted";
        return;
    }
    if (stored && c.version == stored->version && digest != stored->sha256) {
        error = "version " + std::to_string(c.version) + " was accepted before with other bytes";
        return;
    }
    if (!stored && c.version < floor) {
        error = "rollback: version " + std::to_string(c.version) + " is older than the package's floor " +
                std::to_string(floor);
        return;
    }
    // Filled only after the last check, so a refusal leaves accepted as the caller passed it.
    accepted.record = {c.role, c.app, c.version, digest};
    accepted.store = expect.versionStore;
    accepted.keyId = keyId;
}

bool ListSignatureCheck::Remember(const Accepted& accepted, std::string* error) {
    // An empty store means that no signature was required and Run left accepted cleared, so there
    // is nothing to record.
    if (accepted.store.empty()) return true;
    ListVersionStore store(accepted.store);
    // The same list fetched again needs no write.
    if (auto now = store.Load(); now && *now == accepted.record) return true;
    return store.Save(accepted.record, error);
}

engine::Routine ListSignatureCheck::Run(std::string listUrl, const std::string& listBytes, double timeout,
                                        Expectation expect, Accepted& accepted, std::string& error) {
    error.clear();
    // Cleared before the early return below, so that a later Remember does nothing for an unsigned
    // list. Both references must stay valid until the routine ends.
    accepted = {};
    if (!Required()) co_return;
    std::vector<std::string> keys;
    std::string problem;
    // Done before the request, so a damaged installation is reported without any network traffic.
    if (!TrustedKeys(keys, &problem)) {
        error = DamagedText(problem);
        engine::Log::Error("签名校验失败: " + listUrl + ": " + error);
        co_return;
    }
    const std::string sigUrl = SignatureUrlOf(listUrl);
    engine::WebRequestScope request(engine::WebRequest::Get(sigUrl));
    request->SetTimeout(timeout);
    request->SetMaxBodyBytes(SignatureEnvelope::MAX_FILE_BYTES);
    request->Send();
    co_await engine::WaitFor(request.Get());
    if (request->HasError())
        error = "no signature at " + sigUrl + " (" + request->GetError() + ")";
    else
        Check(listBytes, request->GetData(), expect, keys, static_cast<int64_t>(std::time(nullptr)), accepted, error);
    if (!error.empty()) {
        engine::Log::Error("签名校验失败: " + listUrl + ": " + error);
        co_return;
    }
    const auto& r = accepted.record;
    engine::Log::Info("签名校验通过: " + sigUrl + " (" + r.role + " " + r.app + " version " + std::to_string(r.version) + ", key " +
                      accepted.keyId + ")");
}

}  // namespace kestrel
