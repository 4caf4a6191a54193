/*
 * Turns a list of sprites into child objects of this one, in a single pass at start. Each entry
 * gives a named object at the parent's origin with unit scale, and useSprite chooses whether a
 * SpriteRenderer or a RectTransform with an Image shows it. The list and both flags must therefore
 * be in place before Start runs.
 */
#include "scene/MakeImageList.h"

#include "engine/Image.h"
#include "engine/RectTransform.h"
#include "engine/SceneObject.h"
#include "engine/SpriteRenderer.h"

namespace kestrel {

void MakeImageList::Start() {
    // With useImgName set, the entries "a", missing, "b" give children named "a", "1" and "b".
    for (size_t i = 0; i < images.size(); ++i) {
        const auto& sprite = images[i];
        // A missing sprite has no name to give: its object takes its index.
        std::string name = useImgName && sprite ? sprite->GetName() : std::to_string(i);
        engine::Ref<engine::SceneObject> o = engine::SceneObject::Create(std::move(name), &GetSceneObject());
        o->GetTransform().localPosition = {0, 0, 0};
        o->GetTransform().localScale = {1, 1, 1};
        if (useSprite) {
            o->AddComponent<engine::SpriteRenderer>()->SetSprite(sprite);
        } else {
            o->AddComponent<engine::RectTransform>();
            auto* image = o->AddComponent<engine::Image>();
            image->SetSprite(sprite);
            // Comes after SetSprite because the native size is that of the sprite.
            image->SetNativeSize();
        }
    }
}

void MakeImageList::CopyFrom(const engine::Component& source) {
    if (auto* s = dynamic_cast<const MakeImageList*>(&source)) {
        images = s->images;
        useImgName = s->useImgName;
        useSprite = s->useSprite;
    }
}

void MakeImageList::ReadProperties(engine::PropertyReader& in) {
    in.ReadSprites("images", images);
    in.Read("useImgName", useImgName);
    in.Read("useSprite", useSprite);
}

void MakeImageList::WriteProperties(engine::PropertyWriter& out) const {
    out.Write("useImgName", useImgName);
    out.Write("useSprite", useSprite);
}

}  // namespace kestrel
