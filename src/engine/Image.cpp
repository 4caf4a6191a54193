#include "engine/Image.h"

namespace engine {

void Image::SetSprite(std::shared_ptr<Sprite> sprite) {
    m_sprite = std::move(sprite);
    m_spriteName = m_sprite ? m_sprite->GetName() : std::string();
}

void Image::CopyFrom(const Component& source) {
    Graphic::CopyFrom(source);
    if (auto* s = dynamic_cast<const Image*>(&source)) {
        m_sprite = s->m_sprite;
        m_spriteName = s->m_spriteName;
        alphaHitTestMinimumThreshold = s->alphaHitTestMinimumThreshold;
    }
}

void Image::ReadProperties(PropertyReader& in) {
    Graphic::ReadProperties(in);
    in.ReadSprite("sprite", m_sprite, m_spriteName);
    in.Read("alphaHitTestMinimumThreshold", alphaHitTestMinimumThreshold);
}

void Image::WriteProperties(PropertyWriter& out) const {
    Graphic::WriteProperties(out);
    if (!m_spriteName.empty()) out.Write("sprite", m_spriteName);
    out.Write("alphaHitTestMinimumThreshold", alphaHitTestMinimumThreshold);
}

}  // namespace engine
