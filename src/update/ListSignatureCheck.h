#pragma once
#include <string>

#include "engine/Routine.h"

namespace kestrel {

// Checks a downloaded list (a file list or a route configuration) against the detached
// signature the publisher put beside it ("<list>.sig"), for packages whose deployment settings
// carry "publicKey". A package without a key takes every list as it comes, as unsigned
// deployments always have.
class ListSignatureCheck {
public:
    // True when the package carries a key, so lists must be signed.
    static bool Required();
    // The signature's address for a list's: ".sig" after the path, before any query.
    static std::string SignatureUrlOf(const std::string& listUrl);
    // Fetches the list's signature and checks listBytes against it (listBytes must outlive the
    // routine: await it at once). error stays empty when the list may be used; otherwise it
    // says why not, in words, and the caller treats the list as a failed download.
    static engine::Routine Run(std::string listUrl, const std::string& listBytes, double timeout, std::string& error);
};

}  // namespace kestrel
