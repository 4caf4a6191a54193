#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Routine.h"
#include "update/ListVersionStore.h"
#include "update/SignatureEnvelope.h"

namespace kestrel {

// Checks a downloaded list (a file list or a route configuration) against the signature file
// the publisher put beside it ("<list>.sig"), for packages whose deployment settings trust one
// or more keys ("publicKeys", "publicKey"). A list is used only when a line of its signature
// file is a valid signature by a trusted key, and the signed claims are the ones the shell
// asked for:
//   - the role and app it requested (a game's list served as the hall's is refused);
//   - a version not below the highest this data folder accepted for that list, nor below the
//     package's floor while none is stored; the same version with other bytes is refused too;
//   - not expired (beyond the clock-skew allowance).
// A package without a key takes every list as it comes, as unsigned deployments always have.
class ListSignatureCheck {
public:
    // What the shell asked for, and where the accepted versions of that list are kept.
    struct Expectation {
        std::string role;          // ListClaims::HALL, GAME or ROUTES
        std::string app;           // the folder (or platform) the list was requested for
        std::string versionStore;  // ListVersionStore path
    };
    // A list that passed: its claims and digest, stored by Remember once the list is used.
    struct Accepted {
        ListVersionStore::Record record;
        std::string store;
        std::string keyId;  // the trusted key whose signature passed
    };

    // True when the package trusts a key, so lists must be signed.
    static bool Required();
    // The trusted keys (raw). False with why when one of them is unusable: the installation is
    // damaged (every list is refused, and the player is told so, not that the network failed).
    static bool TrustedKeys(std::vector<std::string>& keys, std::string* problem = nullptr);
    // The one-line text of a damaged installation, for the log and the retry dialog.
    static std::string DamagedText(const std::string& problem);
    // The signature's address for a list's: ".sig" after the path, before any query.
    static std::string SignatureUrlOf(const std::string& listUrl);

    // The decision alone: signatureText against listBytes, the expectation, the trusted keys
    // and the time now (UTC seconds). error stays empty when the list may be used.
    static void Check(std::string_view listBytes, std::string_view signatureText, const Expectation& expect,
                      const std::vector<std::string>& keys, int64_t now, Accepted& accepted, std::string& error);

    // Fetches the list's signature (at most SignatureEnvelope::MAX_FILE_BYTES) and checks
    // listBytes (which must outlive the routine: await it at once). error stays empty when the
    // list may be used; otherwise it says why not in words, the reason is logged in one line,
    // and the caller treats the list as a failed download.
    static engine::Routine Run(std::string listUrl, const std::string& listBytes, double timeout, Expectation expect,
                               Accepted& accepted, std::string& error);
    // Records an accepted list's version as the highest of its data folder; false with the cause.
    static bool Remember(const Accepted& accepted, std::string* error);
};

}  // namespace kestrel
