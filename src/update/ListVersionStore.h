#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrel {

// The highest version of a signed list that a data folder has accepted, kept beside the list
// it belongs to ("files.txt.version" beside an application's "files.txt", and
// "svrurl_app.txt.version" beside the stored route servers), so an older signed list served
// later is known for a rollback. One line of text:
//
//   <role> <app> <version> <SHA-256 of the accepted list's bytes, 64 hex digits>
//
// The digest tells a list published again under the same version (refused) from the same list
// fetched again (accepted). Written through a partial file renamed into place: a crash leaves
// the old record or the new one, never a mix.
class ListVersionStore {
public:
    struct Record {
        std::string role, app;
        uint64_t version = 0;
        std::string sha256;  // 64 lower-case hex digits

        bool operator==(const Record&) const = default;
    };

    static constexpr std::string_view SUFFIX = ".version";  // after the list's file name

    explicit ListVersionStore(std::string path) : m_path(std::move(path)) {}
    const std::string& Path() const { return m_path; }

    // The stored record; nothing when there is none. A file that does not read as a record is
    // logged and counts as none.
    std::optional<Record> Load() const;
    // Replaces the record; false with the cause.
    bool Save(const Record& record, std::string* error = nullptr) const;

    static std::string Format(const Record& record);
    static std::optional<Record> Parse(const std::string& text);

private:
    std::string m_path;
};

}  // namespace kestrel
