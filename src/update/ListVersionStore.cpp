/*
 * Converts a version record to one line of text and back, and loads or replaces the file that
 * holds it. Load gives no record for a missing file as well as for a malformed one, but logs only
 * the second.
 */
#include "update/ListVersionStore.h"

#include <filesystem>
#include <sstream>

#include "boot/TextUtil.h"
#include "engine/Log.h"
#include "update/AtomicFile.h"

namespace kestrel {

std::string ListVersionStore::Format(const Record& r) {
    return r.role + " " + r.app + " " + std::to_string(r.version) + " " + r.sha256 + "\n";
}

std::optional<ListVersionStore::Record> ListVersionStore::Parse(const std::string& text) {
    if (text.size() > 512) return std::nullopt;
    std::istringstream in(text);
    Record r;
    std::string version, rest;
    // Exactly four words are accepted; a fifth makes the text invalid.
    if (!(in >> r.role >> r.app >> version >> r.sha256) || (in >> rest)) return std::nullopt;
    // Any 19-digit number fits in 64 bits, so stoull cannot throw. Allowing digits only also keeps
    // out "-1", which stoull would wrap to a huge version.
    if (version.empty() || version.size() > 19 || version.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    r.version = std::stoull(version);
    if (r.sha256.size() != 64 || r.sha256.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
    return r;
}

std::optional<ListVersionStore::Record> ListVersionStore::Load() const {
    std::error_code ec;
    if (!std::filesystem::exists(m_path, ec)) return std::nullopt;
    const auto size = std::filesystem::file_size(m_path, ec);
    // The size is checked first so that an oversized file is never read into memory.
    auto text = !ec && size <= 512 ? ReadWholeFile(m_path) : std::nullopt;
    auto record = text ? Parse(*text) : std::nullopt;
    if (!record) engine::Log::Error("signed list versions: " + m_path + " is unreadable; the package's floor applies");
    return record;
}

bool ListVersionStore::Save(const Record& record, std::string* error) const {
    return AtomicFile::Write(m_path, Format(record), error);
}

}  // namespace kestrel
