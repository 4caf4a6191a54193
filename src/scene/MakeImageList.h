#pragma once
#include <memory>
#include <vector>

#include "engine/Behaviour.h"
#include "engine/PrefabProperties.h"
#include "engine/Sprite.h"

namespace kestrel {

// At start, one new child object per sprite: with a sprite renderer, or with a UI image at the
// sprite's native size; named after the sprite or after its index.
class MakeImageList : public engine::Behaviour, public engine::PrefabSerializable {
    KESTREL_COMPONENT(MakeImageList, engine::Behaviour)
public:
    std::vector<std::shared_ptr<engine::Sprite>> images;
    bool useImgName = true;
    bool useSprite = true;

    void Start() override;
    unsigned WantedFrameSteps() const override { return eNone; }
    void CopyFrom(const engine::Component& source) override;
    void ReadProperties(engine::PropertyReader& in) override;
    void WriteProperties(engine::PropertyWriter& out) const override;
};

}  // namespace kestrel
