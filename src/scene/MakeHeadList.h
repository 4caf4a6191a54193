#pragma once
#include <memory>
#include <string>
#include <vector>

#include "engine/Behaviour.h"
#include "engine/PrefabProperties.h"
#include "engine/Ref.h"
#include "engine/SceneObject.h"
#include "engine/Sprite.h"

namespace kestrel {

// Builds one item per sprite name (SpriteObjectName) next to itemTemplate, filling three image
// children from three sprite sets; items found by name are reused, so sprites sharing a name
// fill one item. Runs once each time bMake is set.
class MakeHeadList : public engine::Behaviour, public engine::PrefabSerializable {
    KESTREL_COMPONENT(MakeHeadList, engine::Behaviour)
public:
    std::string KaPath = "Image";
    std::string Ka2Path = "bigImg";
    std::string LbPath = "Label";
    std::vector<std::shared_ptr<engine::Sprite>> kaImgs, ka2Imgs, lblImgs;
    engine::Ref<engine::SceneObject> itemTemplate;  // a prefab names it by path below this object
    bool bMake = false;

    void Awake() override;
    void Update() override;
    void CopyFrom(const engine::Component& source) override;
    void ReadProperties(engine::PropertyReader& in) override;
    void WriteProperties(engine::PropertyWriter& out) const override;

private:
    void Build(const std::string& path, const std::vector<std::shared_ptr<engine::Sprite>>& sprites);
    std::string m_templatePath;
};

}  // namespace kestrel
