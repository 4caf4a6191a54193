/*
 * Converts component settings between prefab JSON and C++ values. Reads by key go through Find,
 * which notes the key before looking it up; the value is then checked, and a wrong type adds an
 * error and returns false. UnreadKeys compares those notes with the JSON, so it is meaningful only
 * after the component has done its reads. The reader holds a reference to the JSON and a pointer
 * to the resolver, so both must outlive it.
 */
#include "engine/PrefabProperties.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "engine/Log.h"
#include "engine/Sprite.h"

namespace engine {

using nlohmann::json;

namespace {
// A float as the shortest decimal that reads back as the same float (0.1f is written 0.1).
json FloatJson(float f) {
    char buf[32];
    // JSON numbers are held as doubles, and 0.1f widened directly would print as
    // 0.10000000149011612. Its shortest text, "0.1", parsed as a double prints as 0.1 again.
    // Starting d at f keeps the widened value should the parse fail.
    auto r = std::to_chars(buf, buf + sizeof buf, f);
    double d = f;
    std::from_chars(buf, r.ptr, d);
    return d;
}

// Checks length and element types before the first write, so a rejected array leaves out as it
// was. out needs room for maxCount floats; a shorter accepted array leaves the tail alone.
bool ReadFloats(const json& v, float* out, size_t minCount, size_t maxCount) {
    if (!v.is_array() || v.size() < minCount || v.size() > maxCount) return false;
    for (auto& e : v)
        if (!e.is_number()) return false;
    for (size_t i = 0; i < v.size(); ++i) out[i] = v[i].get<float>();
    return true;
}
}  // namespace

PropertyReader::PropertyReader(const json& properties, const SpriteResolver* resolver)
    : m_props(properties), m_resolver(resolver) {}

const json* PropertyReader::Find(std::string_view key) {
    // Noted even when the key is absent; repeated notes do no harm, as UnreadKeys only tests for
    // presence.
    m_read.emplace_back(key);
    if (!m_props.is_object()) return nullptr;
    auto it = m_props.find(key);
    return it == m_props.end() ? nullptr : &*it;
}

std::vector<std::string> PropertyReader::UnreadKeys() const {
    std::vector<std::string> out;
    if (!m_props.is_object()) return out;
    for (auto& [k, v] : m_props.items())
        if (std::find(m_read.begin(), m_read.end(), k) == m_read.end()) out.push_back(k);
    return out;
}

// Declares v and can return from the calling function, so it fits once per function and must come
// before any write to out. cond may use v; what must be a string literal, as it is joined to
// "expected ".
#define KESTREL_READ_CHECK(cond, what)                                                    \
    const json* v = Find(key);                                                            \
    if (!v) return false;                                                                 \
    if (!(cond)) {                                                                        \
        AddError("property \"" + std::string(key) + "\": expected " what);                \
        return false;                                                                     \
    }

bool PropertyReader::Read(std::string_view key, std::string& out) {
    KESTREL_READ_CHECK(v->is_string(), "a string")
    out = v->get<std::string>();
    return true;
}

bool PropertyReader::Read(std::string_view key, bool& out) {
    KESTREL_READ_CHECK(v->is_boolean(), "true or false")
    out = v->get<bool>();
    return true;
}

bool PropertyReader::Read(std::string_view key, int& out) {
    // An unsigned value is compared as uint64_t: 18446744073709551615 read as int64_t would become
    // -1 and pass the range check. 1.0 is rejected too, because JSON holds it as a float.
    KESTREL_READ_CHECK(v->is_number_unsigned() ? v->get<uint64_t>() <= uint64_t(INT32_MAX)
                                               : v->is_number_integer() && v->get<int64_t>() >= INT32_MIN &&
                                                     v->get<int64_t>() <= INT32_MAX,
                       "a 32-bit integer")
    out = v->get<int>();
    return true;
}

bool PropertyReader::Read(std::string_view key, float& out) {
    KESTREL_READ_CHECK(v->is_number(), "a number")
    out = v->get<float>();
    return true;
}

bool PropertyReader::Read(std::string_view key, Color& out) {
    // [1, 0, 0] fills three entries and keeps the last 1, giving opaque red.
    float c[4] = {1, 1, 1, 1};
    KESTREL_READ_CHECK(ReadFloats(*v, c, 3, 4), "a colour [r, g, b] or [r, g, b, a]")
    out = {c[0], c[1], c[2], c[3]};
    return true;
}

bool PropertyReader::Read(std::string_view key, Vector2& out) {
    float c[2];
    KESTREL_READ_CHECK(ReadFloats(*v, c, 2, 2), "[x, y]")
    out = {c[0], c[1]};
    return true;
}

bool PropertyReader::Read(std::string_view key, Vector3& out) {
    float c[3];
    KESTREL_READ_CHECK(ReadFloats(*v, c, 3, 3), "[x, y, z]")
    out = {c[0], c[1], c[2]};
    return true;
}

bool PropertyReader::Read(std::string_view key, Rect& out) {
    float c[4];
    KESTREL_READ_CHECK(ReadFloats(*v, c, 4, 4), "[x, y, width, height]")
    out = {c[0], c[1], c[2], c[3]};
    return true;
}

bool PropertyReader::Read(std::string_view key, std::vector<std::string>& out) {
    // all_of holds for an empty array, so [] is accepted and empties out.
    KESTREL_READ_CHECK(v->is_array() && std::all_of(v->begin(), v->end(), [](const json& e) { return e.is_string(); }),
                       "an array of strings")
    out = v->get<std::vector<std::string>>();
    return true;
}

#undef KESTREL_READ_CHECK

bool PropertyReader::ReadSprite(std::string_view key, std::shared_ptr<Sprite>& sprite, std::string& name) {
    const json* v = Find(key);
    if (!v) return false;
    if (v->is_null()) {
        sprite.reset();
        name.clear();
        return true;
    }
    if (!v->is_string()) {
        AddError("property \"" + std::string(key) + "\": expected a sprite name or null");
        return false;
    }
    // The name stays set and the result is true even if the lookup finds nothing; the reset keeps
    // the previous sprite from remaining under the new name.
    name = v->get<std::string>();
    sprite.reset();
    // Both the pointer and the std::function may be empty, and calling an empty std::function
    // throws. An empty name skips the lookup and its warning.
    if (m_resolver && *m_resolver && !name.empty()) {
        sprite = (*m_resolver)(name);
        if (!sprite) Log::Warning("prefab: sprite not found: " + name);
    }
    return true;
}

bool PropertyReader::ReadSprites(std::string_view key, std::vector<std::shared_ptr<Sprite>>& sprites) {
    const json* v = Find(key);
    if (!v) return false;
    if (!v->is_array() || !std::all_of(v->begin(), v->end(), [](const json& e) { return e.is_string() || e.is_null(); })) {
        AddError("property \"" + std::string(key) + "\": expected an array of sprite names");
        return false;
    }
    sprites.clear();
    for (const json& e : *v) {
        std::shared_ptr<Sprite> sprite;
        if (e.is_string() && m_resolver && *m_resolver && !e.get<std::string>().empty()) {
            sprite = (*m_resolver)(e.get<std::string>());
            if (!sprite) Log::Warning("prefab: sprite not found: " + e.get<std::string>());
        }
        // Pushed even when empty so that positions match the JSON: ["a", null, "b"] yields three
        // entries, the second null.
        sprites.push_back(std::move(sprite));
    }
    return true;
}

// operator[] adds a missing key or replaces its earlier value.
void PropertyWriter::Write(std::string_view key, const std::string& value) { m_props[std::string(key)] = value; }
void PropertyWriter::Write(std::string_view key, bool value) { m_props[std::string(key)] = value; }
void PropertyWriter::Write(std::string_view key, int value) { m_props[std::string(key)] = value; }
void PropertyWriter::Write(std::string_view key, float value) { m_props[std::string(key)] = FloatJson(value); }
void PropertyWriter::Write(std::string_view key, const Color& c) {
    m_props[std::string(key)] = json::array({FloatJson(c.r), FloatJson(c.g), FloatJson(c.b), FloatJson(c.a)});
}
void PropertyWriter::Write(std::string_view key, const Vector2& v) {
    m_props[std::string(key)] = json::array({FloatJson(v.x), FloatJson(v.y)});
}
void PropertyWriter::Write(std::string_view key, const Vector3& v) {
    m_props[std::string(key)] = json::array({FloatJson(v.x), FloatJson(v.y), FloatJson(v.z)});
}

void PropertyWriter::Write(std::string_view key, const Rect& r) {
    m_props[std::string(key)] = json::array({FloatJson(r.x), FloatJson(r.y), FloatJson(r.width), FloatJson(r.height)});
}
void PropertyWriter::Write(std::string_view key, const std::vector<std::string>& v) { m_props[std::string(key)] = v; }

json PropertyWriter::Float(float f) { return FloatJson(f); }

}  // namespace engine
