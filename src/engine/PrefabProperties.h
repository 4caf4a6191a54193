#pragma once
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/Vector3.h"

namespace engine {

class Sprite;

// Finds a sprite by the name a prefab gives it (a bundle resolves names to its own sprites).
using SpriteResolver = std::function<std::shared_ptr<Sprite>(const std::string& name)>;

// Reads the properties of one component from a prefab. Each Read leaves the target unchanged
// when the key is absent, and records an error when the value has the wrong type. Keys that no
// Read asked for are reported as unknown by the prefab loader.
class PropertyReader {
public:
    PropertyReader(const nlohmann::json& properties, const SpriteResolver* resolver);

    bool Read(std::string_view key, std::string& out);
    bool Read(std::string_view key, bool& out);
    bool Read(std::string_view key, int& out);
    bool Read(std::string_view key, float& out);
    bool Read(std::string_view key, Color& out);
    bool Read(std::string_view key, Vector2& out);
    bool Read(std::string_view key, Vector3& out);
    bool Read(std::string_view key, Rect& out);  // [x, y, width, height]
    bool Read(std::string_view key, std::vector<std::string>& out);
    // An enumeration written by name.
    template <class E>
    bool ReadEnum(std::string_view key, E& out, std::span<const std::pair<const char*, E>> names) {
        std::string name;
        if (!Read(key, name)) return false;
        for (auto& [n, v] : names)
            if (name == n) {
                out = v;
                return true;
            }
        AddError("property \"" + std::string(key) + "\": unknown value \"" + name + "\"");
        return false;
    }
    // A sprite written by name: the name is kept, the sprite is looked up through the resolver
    // (left empty, with a warning, when the resolver does not know the name).
    bool ReadSprite(std::string_view key, std::shared_ptr<Sprite>& sprite, std::string& name);
    // An array of sprite names, each looked up as ReadSprite does (a null entry stays null).
    bool ReadSprites(std::string_view key, std::vector<std::shared_ptr<Sprite>>& sprites);

    void AddError(std::string message) { m_errors.push_back(std::move(message)); }
    const std::vector<std::string>& Errors() const { return m_errors; }
    // Keys present in the properties that no Read asked for.
    std::vector<std::string> UnreadKeys() const;

private:
    const nlohmann::json* Find(std::string_view key);
    const nlohmann::json& m_props;
    const SpriteResolver* m_resolver;
    std::vector<std::string> m_read;
    std::vector<std::string> m_errors;
};

// Writes the properties of one component into a prefab.
class PropertyWriter {
public:
    explicit PropertyWriter(nlohmann::json& properties) : m_props(properties) {}

    void Write(std::string_view key, const std::string& value);
    void Write(std::string_view key, const char* value) { Write(key, std::string(value)); }
    void Write(std::string_view key, bool value);
    void Write(std::string_view key, int value);
    void Write(std::string_view key, float value);
    void Write(std::string_view key, const Color& value);
    void Write(std::string_view key, const Vector2& value);
    void Write(std::string_view key, const Vector3& value);
    void Write(std::string_view key, const Rect& value);
    void Write(std::string_view key, const std::vector<std::string>& value);
    template <class E>
    void WriteEnum(std::string_view key, E value, std::span<const std::pair<const char*, E>> names) {
        for (auto& [n, v] : names)
            if (v == value) return Write(key, std::string(n));
    }

    // A float as the JSON number that reads back as the same float.
    static nlohmann::json Float(float f);

private:
    nlohmann::json& m_props;
};

// A component whose settings a prefab can hold.
class PrefabSerializable {
public:
    virtual ~PrefabSerializable() = default;
    virtual void ReadProperties(PropertyReader& in) = 0;
    virtual void WriteProperties(PropertyWriter& out) const = 0;
};

}  // namespace engine
