/*
 * Checks a file on disk against a listed size and MD5, either of which may be absent and is then
 * skipped. FromText builds the expectation from list text, and Matches applies it, with the cheap
 * size check before the digest.
 */
#include "update/ExpectedFile.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "boot/ShellError.h"
#include "scripting/Util.h"

namespace kestrel {

namespace {

bool SameDigest(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    // The cast to unsigned char is needed because tolower is undefined for negative char values.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

}  // namespace

ExpectedFile ExpectedFile::FromText(const std::string& md5, const std::string& size) {
    ExpectedFile e;
    e.md5 = md5;
    int64_t v = -1;
    auto [ptr, ec] = std::from_chars(size.data(), size.data() + size.size(), v);
    // The whole text must be one number that is not negative: "12" gives 12, while "12x", "-5" and
    // "" leave size at -1, unchecked.
    if (!size.empty() && ec == std::errc() && ptr == size.data() + size.size() && v >= 0) e.size = v;
    return e;
}

bool ExpectedFile::IsMd5Text(const std::string& text) {
    if (text.size() != 32) return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

bool ExpectedFile::Matches(const std::string& path, std::string* error, const std::string* partMd5) const {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (size >= 0) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return fail(std::string("cannot check: ") + std::strerror(errno));
        // The size first: a short body needs no hashing to be refused.
        if (static_cast<int64_t>(st.st_size) != size)
            return fail(std::to_string(st.st_size) + " bytes instead of the listed " + std::to_string(size));
    }
    if (md5.empty()) return true;
    std::string digest;
    // A digest passed in replaces only the reading of the file; the size above is still taken from
    // the disk.
    if (partMd5) {
        digest = *partMd5;
    } else {
        try {
            digest = Util::md5file(path);
        } catch (const ShellError& e) {
            // A ShellError from hashing becomes an ordinary mismatch with its text as the cause,
            // so callers have one kind of failure to handle.
            return fail(e.what());
        }
    }
    if (!SameDigest(digest, md5)) return fail("MD5 " + digest + " instead of the listed " + md5);
    return true;
}

}  // namespace kestrel
