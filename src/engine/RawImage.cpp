/*
 * Draws a tinted quad whose corners carry the matching corners of uvRect, and copies, reads and
 * writes the image's settings. Copies share the texture through its pointer; the properties
 * handled here hold only uvRect besides those of Graphic.
 */
#include "engine/RawImage.h"

namespace engine {

void RawImage::OnPopulateMesh(UiMesh& mesh, const Rect& r) {
    const Color32 c = Color32::FromColor(color);
    const Rect& u = uvRect;
    mesh.AddQuad({{r.x, r.y, 0}, c, {u.x, u.y}}, {{r.x, r.y + r.height, 0}, c, {u.x, u.y + u.height}},
                 {{r.x + r.width, r.y + r.height, 0}, c, {u.x + u.width, u.y + u.height}},
                 {{r.x + r.width, r.y, 0}, c, {u.x + u.width, u.y}});
}

void RawImage::CopyFrom(const Component& source) {
    Graphic::CopyFrom(source);
    // Another kind of component passes on only what Graphic::CopyFrom takes.
    if (auto* s = dynamic_cast<const RawImage*>(&source)) {
        texture = s->texture;
        uvRect = s->uvRect;
    }
}

void RawImage::ReadProperties(PropertyReader& in) {
    Graphic::ReadProperties(in);
    in.Read("uvRect", uvRect);
}

void RawImage::WriteProperties(PropertyWriter& out) const {
    Graphic::WriteProperties(out);
    out.Write("uvRect", uvRect);
}

}  // namespace engine
