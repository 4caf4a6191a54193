#pragma once
#include <memory>

#include "engine/Graphic.h"
#include "engine/Texture2D.h"

namespace engine {

// A UI image drawn straight from a texture: uvRect is the part of the texture shown, in
// fractions of its size (0, 0, 1, 1 is all of it).
class RawImage : public Graphic {
    KESTREL_COMPONENT(RawImage, Graphic)
public:
    std::shared_ptr<Texture2D> texture;
    Rect uvRect{0, 0, 1, 1};

    // One quad over the rectangle showing uvRect of the texture.
    std::shared_ptr<Texture2D> GetMainTexture() const override { return texture; }

    void CopyFrom(const Component& source) override;
    void ReadProperties(PropertyReader& in) override;
    void WriteProperties(PropertyWriter& out) const override;

protected:
    void OnPopulateMesh(UiMesh& mesh, const Rect& localRect) override;
    bool ContentChanged() const override { return m_builtTexture != texture.get() || !(m_builtUv == uvRect); }
    void RememberContent() override {
        m_builtTexture = texture.get();
        m_builtUv = uvRect;
    }

private:
    const Texture2D* m_builtTexture = nullptr;
    Rect m_builtUv;
};

}  // namespace engine
