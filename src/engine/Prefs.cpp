/*
 * Keeps preferences as text rows behind one SQLite connection, m_db, which the constructor opens
 * and the reads and writes share. The getters and HasKey read through Get and the setters write
 * through SetString, so numbers become text on the way in and are parsed on the way out. When the
 * database file cannot be used, the constructor tries a new file and then memory.
 */
#include "engine/Prefs.h"

#include <sqlite3.h>

#include <charconv>
#include <filesystem>

#include "engine/Engine.h"
#include "engine/Log.h"

namespace engine {

namespace {
// IF NOT EXISTS keeps an existing table. The closing SELECT reads from it at once, so a store that
// fails this read is noticed while the constructor can still replace it.
constexpr const char* kSchema =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
    "CREATE TABLE IF NOT EXISTS prefs (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "SELECT count(*) FROM prefs;";

// Opens the store and makes sure it is usable; an error text when it is not.
std::string OpenStore(const std::string& path, sqlite3** db) {
    *db = nullptr;
    if (sqlite3_open(path.c_str(), db) != SQLITE_OK) {
        // SQLite may return a handle even when opening fails; the message belongs to it, so it is
        // copied before the close.
        std::string error = *db ? sqlite3_errmsg(*db) : "out of memory";
        sqlite3_close(*db);
        *db = nullptr;
        return error;
    }
    sqlite3_busy_timeout(*db, 2000);
    char* message = nullptr;
    // sqlite3_open does not read the file's content, so a file that is not a database is first
    // noticed here.
    if (sqlite3_exec(*db, kSchema, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string error = message ? message : sqlite3_errmsg(*db);
        sqlite3_free(message);
        sqlite3_close(*db);
        *db = nullptr;
        return error;
    }
    return {};
}
}  // namespace

Prefs::Prefs(const std::string& dataDirectory) {
    std::error_code ec;
    std::string path = ":memory:";
    if (!dataDirectory.empty()) {
        // A failure here shows up as an open error below.
        std::filesystem::create_directories(dataDirectory, ec);
        path = dataDirectory + "/prefs.sqlite";
    }
    std::string error = OpenStore(path, &m_db);
    if (!m_db && path != ":memory:") {
        // An unreadable store is kept aside (never deleted) and a fresh one takes its place.
        const std::string aside = path + ".broken";
        Log::Error("prefs: cannot use " + path + " (" + error + "); it is kept as " + aside + " and a new store is started");
        // The -wal and -shm files belong to the old database and must not lie beside the new one.
        // They may be absent, so rename reports through ec instead of throwing.
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::rename(path + suffix, aside + suffix, ec);
        error = OpenStore(path, &m_db);
    }
    if (!m_db) {
        Log::Error("prefs: cannot open " + path + " (" + error + "); values are kept in memory only");
        OpenStore(":memory:", &m_db);
    }
}

Prefs::~Prefs() {
    // sqlite3_close refuses while a statement is open, so the methods finalize theirs before
    // returning.
    if (m_db) sqlite3_close(m_db);
}

Prefs& Prefs::Current() { return Engine::Current().GetPrefs(); }

// Returns false and leaves out untouched when the key is missing or the query cannot be prepared.
bool Prefs::Get(const std::string& key, std::string& out) const {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(m_db, "SELECT value FROM prefs WHERE key = ?1", -1, &st, nullptr) != SQLITE_OK) return false;
    sqlite3_bind_text(st, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    bool found = false;
    if (sqlite3_step(st) == SQLITE_ROW) {
        // The text belongs to the statement, so it is copied before sqlite3_finalize; the byte
        // count preserves embedded zero bytes.
        auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        out.assign(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(st, 0)));
        found = true;
    }
    sqlite3_finalize(st);
    return found;
}

std::string Prefs::GetString(const std::string& key, const std::string& fallback) const {
    std::string v;
    return Get(key, v) ? v : fallback;
}

void Prefs::SetString(const std::string& key, const std::string& value) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(m_db, "INSERT INTO prefs (key, value) VALUES (?1, ?2) "
                                 "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                           -1, &st, nullptr) != SQLITE_OK) {
        Log::Error(std::string("prefs: ") + sqlite3_errmsg(m_db));
        return;
    }
    sqlite3_bind_text(st, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st) != SQLITE_DONE) Log::Error(std::string("prefs: ") + sqlite3_errmsg(m_db));
    sqlite3_finalize(st);
}

int Prefs::GetInt(const std::string& key, int fallback) const {
    std::string v;
    if (!Get(key, v)) return fallback;
    try {
        // stoi takes the leading number, so "2.5" gives 2; "abc" and "99999999999" throw and give
        // the fallback.
        return std::stoi(v);
    } catch (...) {
        return fallback;
    }
}

void Prefs::SetInt(const std::string& key, int value) { SetString(key, std::to_string(value)); }

float Prefs::GetFloat(const std::string& key, float fallback) const {
    std::string v;
    if (!Get(key, v)) return fallback;
    try {
        return std::stof(v);
    } catch (...) {
        return fallback;
    }
}

void Prefs::SetFloat(const std::string& key, float value) {
    char text[32];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value);  // shortest text that reads back exactly
    SetString(key, std::string(text, ec == std::errc() ? end : text));
}

bool Prefs::HasKey(const std::string& key) const {
    std::string v;
    // A stored empty string counts as present.
    return Get(key, v);
}

void Prefs::DeleteKey(const std::string& key) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(m_db, "DELETE FROM prefs WHERE key = ?1", -1, &st, nullptr) != SQLITE_OK) return;
    sqlite3_bind_text(st, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_finalize(st);
}

void Prefs::DeleteAll() { sqlite3_exec(m_db, "DELETE FROM prefs", nullptr, nullptr, nullptr); }

}  // namespace engine
