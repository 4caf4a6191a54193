/*
 * Applies the press and normal scales to the target's transform, and copies, loads and saves the
 * three fields that drive it.
 */
#include "scripting/ButtonScale.h"

#include "engine/SceneObject.h"

namespace kestrel {

engine::SceneObject* ButtonScale::GetTarget() const { return GetSceneObject().Find(target); }

// The target is looked up by path on each call, so a changed path counts from the next event; a
// path that finds nothing changes nothing.
void ButtonScale::Scale(engine::Vector3 s) {
    if (auto* t = GetTarget()) t->GetTransform().localScale = s;
}

void ButtonScale::CopyFrom(const engine::Component& source) {
    if (auto* s = dynamic_cast<const ButtonScale*>(&source)) {
        target = s->target;
        pressScale = s->pressScale;
        normalScale = s->normalScale;
    }
}

void ButtonScale::ReadProperties(engine::PropertyReader& in) {
    in.Read("target", target);
    in.Read("pressScale", pressScale);
    in.Read("normalScale", normalScale);
}

void ButtonScale::WriteProperties(engine::PropertyWriter& out) const {
    out.Write("target", target);
    out.Write("pressScale", pressScale);
    out.Write("normalScale", normalScale);
}

}  // namespace kestrel
