#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

// What a publisher's signature says about a list besides its bytes: which list it is, for
// which application, how new it is and until when it may be used. A signature binds all of it,
// so a list signed for one purpose cannot be served for another (a game's file list as the
// hall's, one platform's route configuration as another's), nor an older release in place of a
// newer one, nor one list kept alive forever.
struct ListClaims {
    // The three kinds of signed list.
    static constexpr std::string_view HALL = "hall";      // the hall's file list
    static constexpr std::string_view GAME = "game";      // a named game's file list
    static constexpr std::string_view ROUTES = "routes";  // a named platform's route configuration

    std::string role;
    // The hall's or game's folder on the server, or the platform name of a route configuration.
    std::string app;
    // Grows from one publish of a list to the next (kestrel-pack's default: the publishing time
    // in UTC seconds). At most 2^63 - 1.
    uint64_t version = 0;
    // UTC seconds after which the list is no longer used; none: it never expires.
    std::optional<int64_t> expires;

    bool operator==(const ListClaims&) const = default;
};

// The signature file "<list>.sig": the claims in the clear and one or more Ed25519 signatures
// of the signed message (below), at most MAX_FILE_BYTES of text in this exact form:
//
//   kestrel-signature 1
//   role hall
//   app myplat
//   version 1766898215
//   expires 2027-01-27T05:03:35Z          (or: expires never)
//   ed25519 <key id> <64-byte signature in Base64>
//   ed25519 <key id> <...>                (more lines: the same claims, other keys)
//
// Lines end with LF; nothing else may stand in the file. Each value has one spelling only
// (no leading zeros, no sign, the time in exactly that form), so the claims and the message
// that was signed are one-to-one.
//
// The signed message is a sequence of length-prefixed fields: each field is its length as a
// 4-byte big-endian unsigned number followed by its bytes, in this order:
//   "kestrel list signature 1", role, app, version (decimal), expires (as written in the file:
//   the time or "never"), the SHA-256 of the list's exact bytes (32 raw bytes).
// Any Ed25519 verifier (RFC 8032, e.g. `openssl pkeyutl -verify -rawin`) checks a line's
// signature against that message and the publisher's public key.
class SignatureEnvelope {
public:
    static constexpr size_t MAX_FILE_BYTES = 4096;
    static constexpr size_t MAX_SIGNATURES = 16;
    static constexpr std::string_view HEADER = "kestrel-signature 1";
    static constexpr std::string_view CONTEXT = "kestrel list signature 1";

    struct Line {
        std::string keyId;      // 16 lower-case hex digits: which key made it (for messages)
        std::string signature;  // 64 raw bytes
    };
    ListClaims claims;
    std::vector<Line> lines;

    // The exact bytes every line signs.
    static std::string SignedMessage(const ListClaims& claims, std::string_view listBytes);
    // The signature file of listBytes under the claims, one line per secret key (raw seeds).
    static std::string Sign(std::string_view listBytes, const ListClaims& claims,
                            const std::vector<std::string>& secretKeys);
    // The signature file's text; Parse(Format()) gives this envelope back, and a text that
    // parses is its envelope's Format() byte for byte.
    std::string Format() const;
    // Reads a signature file; nothing with the reason when it is not exactly of the form above.
    static std::optional<SignatureEnvelope> Parse(std::string_view text, std::string* reason = nullptr);
    // True when a line is a valid signature of listBytes under the claims by one of the trusted
    // keys (raw); keyId receives that key's id. Otherwise false and why (another key, bytes or
    // claims changed since signing).
    bool Verify(std::string_view listBytes, const std::vector<std::string>& trustedKeys, std::string* keyId = nullptr,
                std::string* reason = nullptr) const;

    // "2027-01-27T05:03:35Z" for UTC seconds, "never" for none; and back (nothing when not in
    // exactly that form, or out of the years 1970-9999).
    static std::string FormatExpiry(const std::optional<int64_t>& expires);
    static std::optional<std::optional<int64_t>> ParseExpiry(std::string_view text);
    // True when the name can stand as a claim's value: 1-128 bytes, no blank, no control byte.
    static bool IsClaimName(std::string_view text);
};

}  // namespace kestrel
