/*
 * Keeps one record per relative path in memory and moves the whole set to and from a text file.
 * The file is a header, a line per record (digest, five numbers, path) and an end line with the
 * record count and the MD5 of all the text before it. Load accepts the file only if every part
 * agrees and otherwise starts empty. Record and Forget set m_bChanged when they alter something,
 * and Save writes only while it is set.
 */
#include "update/DigestCache.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include "engine/Log.h"
#include "engine/Md5.h"
#include "scripting/Util.h"
#include "update/AtomicFile.h"
#include "update/ExpectedFile.h"

namespace kestrel {

namespace {

constexpr std::string_view HEADER = "kestrel digests 1\n";
constexpr std::string_view END = "end ";

// Takes one number and the space after it off the front of rest: "120 17 a" gives 120 and leaves
// "17 a". A missing space, a stray character or a value too large for T fails and leaves rest as
// it was.
template <class T>
bool ParseNumber(std::string_view& rest, T& out) {
    const size_t space = rest.find(' ');
    if (space == std::string_view::npos) return false;
    auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + space, out);
    if (ec != std::errc() || ptr != rest.data() + space) return false;
    rest.remove_prefix(space + 1);
    return true;
}

std::string HexMd5(std::string_view text) {
    const engine::Md5::Digest raw = engine::Md5::Of(text);
    return Util::ToHex(raw.data(), raw.size());
}

}  // namespace

DigestCache::Status DigestCache::Status::Of(const struct stat& st) {
    Status s;
    s.size = static_cast<int64_t>(st.st_size);
    // Seconds and nanoseconds are joined into one count: 12 s and 5 ns give 12000000005.
    s.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.ctimeNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    s.inode = static_cast<uint64_t>(st.st_ino);
    s.device = static_cast<uint64_t>(st.st_dev);
    return s;
}

// "/data/app/" gives "/data/app.digests". The slashes must go first, or the file would land inside
// the folder instead of beside it.
std::string DigestCache::PathFor(const std::string& dataPath) {
    std::string folder = dataPath;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder + ".digests";
}

bool DigestCache::Load(const std::string& path) {
    m_records.clear();
    m_bChanged = false;
    std::ifstream in(path, std::ios::binary);
    // A cache that cannot be opened is no damage: it gives no warning and leaves m_bChanged false.
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    auto damaged = [&](const char* why) {
        engine::Log::Warning("digest cache " + path + " is damaged (" + why + "): every file is hashed");
        m_records.clear();
        m_bChanged = true;  // the next save replaces it
        return false;
    };
    if (text.compare(0, HEADER.size(), HEADER) != 0) return damaged("no header");
    // The search runs from the back because a recorded path may itself contain "end "; the match
    // must also start a line.
    const size_t endAt = text.rfind(END);
    if (endAt == std::string::npos || (endAt > 0 && text[endAt - 1] != '\n')) return damaged("no end line");
    {
        std::string_view tail(text.data() + endAt + END.size(), text.size() - endAt - END.size());
        size_t count = 0;
        // The 33 characters left after the count are the 32 digits of the digest and the line end.
        if (!ParseNumber(tail, count) || tail.size() != 33 || tail.back() != '\n') return damaged("bad end line");
        if (HexMd5(std::string_view(text.data(), endAt)) != tail.substr(0, 32)) return damaged("digest mismatch");
        // HEADER does not contain END, so endAt is never inside it and the length cannot wrap
        // below zero.
        std::string_view body(text.data() + HEADER.size(), endAt - HEADER.size());
        size_t lines = 0;
        while (!body.empty()) {
            const size_t nl = body.find('\n');
            if (nl == std::string_view::npos) return damaged("torn line");
            std::string_view rest = body.substr(0, nl);
            body.remove_prefix(nl + 1);
            // The shortest text that passes is 32 digits, a space and one more character.
            if (rest.size() < 34 || rest[32] != ' ') return damaged("bad digest");
            Record_ r;
            r.md5 = std::string(rest.substr(0, 32));
            rest.remove_prefix(33);
            // The path is whatever follows the fifth number, so it may contain spaces but must not
            // be empty.
            if (!ExpectedFile::IsMd5Text(r.md5) || !ParseNumber(rest, r.status.size) || !ParseNumber(rest, r.status.mtimeNs) ||
                !ParseNumber(rest, r.status.ctimeNs) || !ParseNumber(rest, r.status.inode) ||
                !ParseNumber(rest, r.status.device) || rest.empty())
                return damaged("bad record");
            m_records[std::string(rest)] = std::move(r);
            ++lines;
        }
        if (lines != count) return damaged("count mismatch");
    }
    return true;
}

bool DigestCache::Save(const std::string& path, std::string* error) {
    if (!m_bChanged) return true;
    std::string text(HEADER);
    text.reserve(m_records.size() * 96 + 64);
    // The map has no fixed order, so equal caches may be saved with their lines in different
    // orders; Load does not depend on it.
    for (const auto& [rel, r] : m_records) {
        const Status& s = r.status;
        text += r.md5;
        text += ' ';
        text += std::to_string(s.size) + ' ' + std::to_string(s.mtimeNs) + ' ' + std::to_string(s.ctimeNs) + ' ' +
                std::to_string(s.inode) + ' ' + std::to_string(s.device) + ' ';
        text += rel;
        text += '\n';
    }
    // Taken before the end line is added, since Load hashes just the text in front of that line.
    const std::string digest = HexMd5(text);
    text += std::string(END) + std::to_string(m_records.size()) + " " + digest + "\n";
    // On failure m_bChanged stays set, so a later Save tries again.
    if (!AtomicFile::Write(path, text, error)) return false;
    m_bChanged = false;
    return true;
}

// The pointer leads into the record itself, so it must not be used after a Record or Forget of the
// same path or after a Load.
const std::string* DigestCache::Match(const std::string& rel, const Status& status) const {
    auto it = m_records.find(rel);
    if (it == m_records.end() || !(it->second.status == status)) return nullptr;
    return &it->second.md5;
}

void DigestCache::Record(const std::string& rel, const Status& status, std::string md5) {
    Record_& r = m_records[rel];
    // An identical record leaves m_bChanged alone, which spares a rewrite when nothing is new. A
    // path seen for the first time starts with size -1 and no digest, so a real file's record
    // differs from it.
    if (r.status == status && r.md5 == md5) return;
    r.status = status;
    r.md5 = std::move(md5);
    m_bChanged = true;
}

void DigestCache::Forget(const std::string& rel) {
    if (m_records.erase(rel)) m_bChanged = true;
}

}  // namespace kestrel
