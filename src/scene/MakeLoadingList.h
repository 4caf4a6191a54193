#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/Behaviour.h"
#include "engine/PrefabProperties.h"
#include "engine/Ref.h"
#include "engine/SceneObject.h"
#include "engine/Sprite.h"

namespace kestrel {

// Builds one copy of itemTemplate per sprite, next to the template, showing the sprite on the
// image logoTr marks inside the template. Each time bMake is set it builds new copies.
class MakeLoadingList : public engine::Behaviour, public engine::PrefabSerializable {
    KESTREL_COMPONENT(MakeLoadingList, engine::Behaviour)
public:
    std::vector<std::shared_ptr<engine::Sprite>> images;
    engine::Ref<engine::SceneObject> itemTemplate;  // prefab: paths below this object
    engine::Ref<engine::SceneObject> logoTr;
    bool bMake = false;

    // The path of logoTr inside itemTemplate (at most 10 levels); nothing when logoTr does not
    // lie within those levels of the template. logoTr itself is left where it is.
    std::optional<std::string> RelativeLogoPath() const;

    void Awake() override;
    void Update() override;
    void CopyFrom(const engine::Component& source) override;
    void ReadProperties(engine::PropertyReader& in) override;
    void WriteProperties(engine::PropertyWriter& out) const override;

private:
    void Build();
    std::string m_templatePath, m_logoPath;
};

}  // namespace kestrel
