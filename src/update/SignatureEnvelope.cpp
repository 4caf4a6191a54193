/*
 * Writes, reads and checks a text envelope that binds a list's bytes to a role, an app, a version
 * and an expiry through Ed25519 signatures. Sign and Verify both build the signed bytes with
 * SignedMessage, so the two sides agree on them. Parse accepts just one spelling of each value it
 * reads, and Verify then works on the claims it stored. Refusals come with a reason text when the
 * caller passes a place for it.
 */
#include "update/SignatureEnvelope.h"

#include <nettle/sha2.h>

#include <cstdio>
#include <ctime>

#include "boot/TextUtil.h"
#include "update/DeploymentSignature.h"

namespace kestrel {

namespace {

void SetReason(std::string* reason, std::string text) {
    if (reason) *reason = std::move(text);
}

void AppendField(std::string& out, std::string_view field) {
    // The length goes first as four bytes, highest byte first: "hall" becomes 00 00 00 04 and its
    // four letters. Without it, the fields "ab", "c" and "a", "bc" would run together into the
    // same signed bytes.
    const uint32_t n = static_cast<uint32_t>(field.size());
    const char prefix[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                            static_cast<char>(n)};
    out.append(prefix, 4);
    out.append(field);
}

std::string Sha256(std::string_view bytes) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
    std::string digest(SHA256_DIGEST_SIZE, '\0');
    sha256_digest(&ctx, digest.size(), reinterpret_cast<uint8_t*>(digest.data()));
    return digest;
}

// An empty text passes, so the caller has to check the length itself.
bool IsLowerHex(std::string_view text) {
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// A version in its one spelling: decimal digits, no leading zero, at most 2^63 - 1.
std::optional<uint64_t> ParseVersion(std::string_view text) {
    // Nineteen digits reach at most 9999999999999999999, which still fits in 64 unsigned bits, so
    // the loop below cannot wrap and the upper limit can be tested afterwards.
    if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return v;
}

// Splits the text into LF-ended lines; false when the last line has no LF.
bool SplitLines(std::string_view text, std::vector<std::string_view>& lines) {
    // An empty text yields no lines and still returns true, which is why Parse also tests for an
    // empty list. A carriage return stays part of its line.
    size_t start = 0;
    while (start < text.size()) {
        const size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) return false;
        lines.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }
    return true;
}

// "key value" with exactly one blank; the value when the line starts with key.
std::optional<std::string_view> Field(std::string_view line, std::string_view key) {
    // The value must have at least one byte: "role " is refused. A second blank is not skipped but
    // becomes the first byte of the value, where the check of that value meets it.
    if (line.size() <= key.size() + 1 || line.substr(0, key.size()) != key || line[key.size()] != ' ')
        return std::nullopt;
    return line.substr(key.size() + 1);
}

}  // namespace

bool SignatureEnvelope::IsClaimName(std::string_view text) {
    if (text.empty() || text.size() > 128) return false;
    // Refusing everything up to the blank also refuses line feeds, which would split the app line
    // in two. Read as unsigned, bytes from 0x80 up pass, so UTF-8 names are allowed.
    for (unsigned char c : text)
        if (c <= ' ' || c == 0x7F) return false;
    return true;
}

std::string SignatureEnvelope::FormatExpiry(const std::optional<int64_t>& expires) {
    if (!expires) return "never";
    std::time_t t = static_cast<std::time_t>(*expires);
    std::tm utc{};
    // Converted as UTC, so the text does not depend on the machine's time zone: 0 gives
    // "1970-01-01T00:00:00Z".
    gmtime_r(&t, &utc);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  utc.tm_hour, utc.tm_min, utc.tm_sec);
    return buf;
}

// Two levels of optional keep two answers apart: an empty outer one means the text is malformed,
// an empty inner one means "never".
std::optional<std::optional<int64_t>> SignatureEnvelope::ParseExpiry(std::string_view text) {
    if (text == "never") return std::optional<int64_t>{};
    // YYYY-MM-DDTHH:MM:SSZ, and only the spelling FormatExpiry gives back.
    if (text.size() != 20) return std::nullopt;
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    auto number = [&](size_t at, size_t len) {
        int v = 0;
        for (size_t i = at; i < at + len; ++i) {
            // -1 marks a character that is no digit. It lies below the lower limit of every field,
            // so the range test further down refuses it too.
            if (text[i] < '0' || text[i] > '9') return -1;
            v = v * 10 + (text[i] - '0');
        }
        return v;
    };
    const int year = number(0, 4), mon = number(5, 2), day = number(8, 2), hour = number(11, 2), min = number(14, 2),
              sec = number(17, 2);
    if (year < 1970 || mon < 1 || mon > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || min < 0 || min > 59 ||
        sec < 0 || sec > 59)
        return std::nullopt;
    std::tm utc{};
    utc.tm_year = year - 1900;
    utc.tm_mon = mon - 1;
    utc.tm_mday = day;
    utc.tm_hour = hour;
    utc.tm_min = min;
    utc.tm_sec = sec;
    // timegm reads the fields as UTC, matching gmtime_r in FormatExpiry; mktime would shift them
    // by the local zone. "2023-02-30T00:00:00Z" comes out as 2 March 2023, so its text no longer
    // matches.
    const int64_t t = static_cast<int64_t>(timegm(&utc));
    // A day past the month's end (Feb 30) normalises to another date: refused.
    if (FormatExpiry(t) != text) return std::nullopt;
    return std::optional<int64_t>{t};
}

// The order and the spelling of the fields are part of what is signed: changing either one, or
// CONTEXT, makes existing signatures fail. The list enters as its SHA-256 digest, so the message
// stays short whatever the list's size.
std::string SignatureEnvelope::SignedMessage(const ListClaims& claims, std::string_view listBytes) {
    std::string out;
    AppendField(out, CONTEXT);
    AppendField(out, claims.role);
    AppendField(out, claims.app);
    AppendField(out, std::to_string(claims.version));
    AppendField(out, FormatExpiry(claims.expires));
    AppendField(out, Sha256(listBytes));
    return out;
}

// Parse finds the claims by position, so the order here must match it: the header, role, app,
// version, expires, then one line for each signature.
std::string SignatureEnvelope::Format() const {
    std::string out = std::string(HEADER) + "\nrole " + claims.role + "\napp " + claims.app + "\nversion " +
                      std::to_string(claims.version) + "\nexpires " + FormatExpiry(claims.expires) + "\n";
    for (const auto& line : lines) out += "ed25519 " + line.keyId + " " + EncodeBase64(line.signature) + "\n";
    return out;
}

std::string SignatureEnvelope::Sign(std::string_view listBytes, const ListClaims& claims,
                                    const std::vector<std::string>& secretKeys) {
    // Each key signs the same message, and each gives one line. With no keys the result has only
    // five lines, which Parse refuses.
    const std::string message = SignedMessage(claims, listBytes);
    SignatureEnvelope env;
    env.claims = claims;
    for (const auto& secret : secretKeys)
        env.lines.push_back({DeploymentSignature::KeyId(DeploymentSignature::PublicKeyOf(secret)),
                             DeploymentSignature::SignBytes(message, secret)});
    return env.Format();
}

// Stops at the first rule broken and returns nothing but a complete envelope. Being well formed
// says nothing about the signatures; those are for Verify.
std::optional<SignatureEnvelope> SignatureEnvelope::Parse(std::string_view text, std::string* reason) {
    auto fail = [&](std::string why) {
        SetReason(reason, std::move(why));
        return std::nullopt;
    };
    // Tested before splitting, so an oversized text costs no work on its lines.
    if (text.size() > MAX_FILE_BYTES)
        return fail("the signature file has more than " + std::to_string(MAX_FILE_BYTES) + " bytes");
    std::vector<std::string_view> lines;
    if (!SplitLines(text, lines)) return fail("the signature file does not end with a line end");
    if (lines.empty() || lines[0] != HEADER) {
        if (!lines.empty() && lines[0].substr(0, 8) == "ed25519 ")
            return fail("the signature file is of the old one-line form, which signs no role, app, version nor expiry");
        return fail("the signature file does not start with \"" + std::string(HEADER) + "\"");
    }
    // Six is the header, four claims and at least one signature. From here on, indices 1 to 5
    // exist and the subtraction of 5 below cannot wrap.
    if (lines.size() < 6) return fail("the signature file names no role, app, version and expiry, or has no signature");
    SignatureEnvelope out;
    auto role = Field(lines[1], "role");
    if (!role || (*role != ListClaims::HALL && *role != ListClaims::GAME && *role != ListClaims::ROUTES))
        return fail("line 2 is not \"role hall|game|routes\"");
    out.claims.role = std::string(*role);
    auto app = Field(lines[2], "app");
    if (!app || !IsClaimName(*app)) return fail("line 3 is not \"app <name>\" (1-128 bytes, no blank)");
    out.claims.app = std::string(*app);
    auto version = Field(lines[3], "version");
    // A missing field and a bad number both end up as an empty number, so one test covers the two.
    auto number = version ? ParseVersion(*version) : std::nullopt;
    if (!number) return fail("line 4 is not \"version <decimal number below 2^63, no leading zero>\"");
    out.claims.version = *number;
    auto expires = Field(lines[4], "expires");
    auto when = expires ? ParseExpiry(*expires) : std::nullopt;
    // Tests the outer optional only: "never" passes here and stores an empty expiry.
    if (!when) return fail("line 5 is not \"expires YYYY-MM-DDTHH:MM:SSZ\" nor \"expires never\"");
    out.claims.expires = *when;
    if (lines.size() - 5 > MAX_SIGNATURES)
        return fail("the signature file has more than " + std::to_string(MAX_SIGNATURES) + " signatures");
    for (size_t i = 5; i < lines.size(); ++i) {
        const std::string where = "line " + std::to_string(i + 1) + " ";
        auto rest = Field(lines[i], "ed25519");
        // A line without the keyword and one without a second blank both give npos and share the
        // refusal below.
        const size_t blank = rest ? rest->find(' ') : std::string_view::npos;
        if (blank == std::string_view::npos) return fail(where + "is not \"ed25519 <key id> <signature>\"");
        Line line;
        line.keyId = std::string(rest->substr(0, blank));
        if (line.keyId.size() != 16 || !IsLowerHex(line.keyId)) return fail(where + "has no key id of 16 hex digits");
        // Only the one spelling EncodeBase64 writes (no stray bits in the last character).
        auto sig = DecodeBase64(rest->substr(blank + 1));
        if (!sig || sig->size() != DeploymentSignature::SIGNATURE_SIZE || EncodeBase64(*sig) != rest->substr(blank + 1))
            return fail(where + "holds no Base64 of a 64-byte signature");
        line.signature = std::move(*sig);
        out.lines.push_back(std::move(line));
    }
    return out;
}

// One line that matches one trusted key is enough, and keyId then names that key. The claims are
// proved to be what was signed, but they are not compared with an expected role, app or version,
// nor the expiry with the clock; that is up to the caller.
bool SignatureEnvelope::Verify(std::string_view listBytes, const std::vector<std::string>& trustedKeys,
                               std::string* keyId, std::string* reason) const {
    const std::string message = SignedMessage(claims, listBytes);
    // The key id only names a key in messages: every line is tried with every trusted key.
    bool bTrustedLine = false;
    for (const auto& line : lines) {
        for (const auto& key : trustedKeys) {
            if (DeploymentSignature::VerifyBytes(message, line.signature, key)) {
                if (keyId) *keyId = DeploymentSignature::KeyId(key);
                return true;
            }
            // Remembers that a line names a trusted key although it did not verify with this one.
            // It only chooses the reason given below and never makes the result true.
            bTrustedLine = bTrustedLine || line.keyId == DeploymentSignature::KeyId(key);
        }
    }
    if (bTrustedLine) {
        SetReason(reason, "the signature does not match the bytes and claims (changed after signing)");
        return false;
    }
    // No line names a trusted key, so both sides' ids are listed to show which keys differ.
    std::string signers, trusted;
    for (const auto& line : lines) signers += (signers.empty() ? "" : ", ") + line.keyId;
    for (const auto& key : trustedKeys) trusted += (trusted.empty() ? "" : ", ") + DeploymentSignature::KeyId(key);
    SetReason(reason, "signed with another key (key id " + signers + ", the package trusts " + trusted + ")");
    return false;
}

}  // namespace kestrel
