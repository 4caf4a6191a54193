#pragma once
#include <cstdint>
#include <string>

namespace kestrel {

// What a file list entry promises about a file: its size and its MD5. A download is held
// against it before it is renamed into place (AtomicFile::Commit), so a file whose bytes are not
// the listed ones is never installed.
struct ExpectedFile {
    int64_t size = -1;  // bytes; below 0: not checked (the list gave no usable size)
    std::string md5;    // 32 hexadecimal digits, either case; empty: not checked

    bool IsSet() const { return size >= 0 || !md5.empty(); }

    // The expectation carried by a download job: the MD5 text and the size text of the entry
    // ("" for either leaves it unchecked).
    static ExpectedFile FromText(const std::string& md5, const std::string& size);
    // The two texts FromText reads back.
    std::string SizeText() const { return size >= 0 ? std::to_string(size) : std::string(); }

    // True when the file at path has the expected size and MD5 (compared without regard to
    // letter case). Otherwise false, and error gives both values, e.g.
    // "MD5 9e10... instead of the listed 0cc1..." or "12 bytes instead of the listed 10".
    // A writer that hashed the bytes as it wrote them passes their MD5 as partMd5, and the file
    // is not read again.
    bool Matches(const std::string& path, std::string* error = nullptr, const std::string* partMd5 = nullptr) const;

    // 32 hexadecimal digits (either case).
    static bool IsMd5Text(const std::string& text);
};

}  // namespace kestrel
