#pragma once
#include <memory>
#include <string>

#include "engine/Behaviour.h"
#include "engine/PrefabProperties.h"
#include "engine/Sprite.h"
#include "engine/Vector3.h"

namespace engine {

// Draws a sprite in the scene (not in the UI): the sprite's rectangle, in world units of
// 1 / pixelsPerUnit, placed so that the sprite's pivot sits at the object's position, tinted
// with the colour. The headless engine only keeps what a renderer would draw.
class SpriteRenderer : public Behaviour, public PrefabSerializable {
    KESTREL_COMPONENT(SpriteRenderer, Behaviour)
public:
    Color color;
    bool flipX = false, flipY = false;
    int sortingOrder = 0;

    const std::shared_ptr<Sprite>& GetSprite() const { return m_sprite; }
    // The sprite's name as the prefab gave it; kept even when the sprite could not be resolved.
    const std::string& GetSpriteName() const { return m_spriteName; }
    void SetSprite(std::shared_ptr<Sprite> sprite);

    // The drawn rectangle in the object's own space (before its scale and rotation); empty
    // without a sprite.
    Rect GetLocalBounds() const;

    void CopyFrom(const Component& source) override;
    void ReadProperties(PropertyReader& in) override;
    void WriteProperties(PropertyWriter& out) const override;
    unsigned WantedFrameSteps() const override { return eNone; }

private:
    std::shared_ptr<Sprite> m_sprite;
    std::string m_spriteName;
};

}  // namespace engine
