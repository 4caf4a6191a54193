#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "engine/Asset.h"
#include "engine/PrefabProperties.h"
#include "engine/Ref.h"

namespace engine {

class SceneObject;

// A stored scene-object tree with its components and their settings (the engine's "GameObject"
// asset). Package resources and bundles hold prefabs as JSON (the format is described in
// docs/formats.md); the engine instantiates them under a parent. Components are created by
// class name through the ComponentRegistry; sprites are found by name through the resolver.
class Prefab : public Asset {
public:
    struct Node;
    ~Prefab() override;
    const char* AssetTypeName() const override { return "GameObject"; }

    // Parses and checks a prefab. On bad input returns null and sets error to a message that
    // names the offending node ("root/Slider: ..."). Never throws.
    static std::shared_ptr<Prefab> FromJson(std::string name, std::string_view bytes, std::string* error = nullptr);
    // Captures a live tree (its objects, transforms and components with their settings).
    static std::shared_ptr<Prefab> FromSceneObject(const SceneObject& root);

    std::string ToJson(int indent = 2) const;

    // Sprites named by the prefab's images are resolved through this when instantiating.
    void SetSpriteResolver(SpriteResolver resolver) { m_resolver = std::move(resolver); }

    // Builds a new tree under parent (a root object when null). The tree is built inactive and
    // then activated, so its components wake only once the whole tree exists. A component
    // class that is not registered is skipped with an error log. Empty when the prefab asset
    // has been destroyed.
    Ref<SceneObject> Instantiate(SceneObject* parent) const;

    // The root node's name.
    const std::string& GetRootName() const;

private:
    Prefab();
    std::unique_ptr<Node> m_root;
    SpriteResolver m_resolver;
};

}  // namespace engine
