#pragma once
#include <string>

struct sqlite3;

namespace engine {

// Persistent preferences: string values by string key, kept in an SQLite database in the data
// directory. Every write is a committed transaction with a synchronous journal, so a write
// that returned survives a kill of the process.
class Prefs {
public:
    explicit Prefs(const std::string& dataDirectory);
    ~Prefs();
    Prefs(const Prefs&) = delete;
    Prefs& operator=(const Prefs&) = delete;

    std::string GetString(const std::string& key, const std::string& fallback = "") const;
    void SetString(const std::string& key, const std::string& value);
    int GetInt(const std::string& key, int fallback = 0) const;
    void SetInt(const std::string& key, int value);
    float GetFloat(const std::string& key, float fallback = 0) const;
    void SetFloat(const std::string& key, float value);
    bool HasKey(const std::string& key) const;
    void DeleteKey(const std::string& key);
    void DeleteAll();
    void Save() {}  // writes are already durable

    // Static form over the current engine's store.
    static Prefs& Current();

private:
    bool Get(const std::string& key, std::string& out) const;
    sqlite3* m_db = nullptr;
};

}  // namespace engine
