/*
 * Fills a row of items from three sprite sets when bMake is set. Awake resolves the template from
 * its path, Update takes the request and runs Build once per set, and Build finds or creates the
 * item for each sprite and puts the sprite on the child at the set's path. The sets meet in the
 * same items only through the item names, so naming an item is part of the result.
 */
#include "scene/MakeHeadList.h"

#include "engine/Engine.h"
#include "engine/Image.h"
#include "engine/Log.h"
#include "scene/SpriteObjectName.h"

namespace kestrel {

void MakeHeadList::Awake() {
    if (!itemTemplate && !m_templatePath.empty()) itemTemplate = GetSceneObject().Find(m_templatePath);
}

void MakeHeadList::Update() {
    if (!bMake) return;
    // Cleared before the work, so one request gives one run, also when a set ends early.
    bMake = false;
    Build(KaPath, kaImgs);
    Build(Ka2Path, ka2Imgs);
    Build(LbPath, lblImgs);
    engine::Log::Info("卡牌生成完成");
}

void MakeHeadList::Build(const std::string& path, const std::vector<std::shared_ptr<engine::Sprite>>& sprites) {
    engine::SceneObject* tmpl = itemTemplate.Get();
    if (sprites.empty() || !tmpl) return;
    engine::SceneObject* parent = tmpl->GetParent();
    for (const auto& sprite : sprites) {
        if (!sprite) {
            engine::Log::Warning("MakeHeadList: a sprite of the set for " + path + " is missing");
            continue;
        }
        const std::string name = SpriteObjectName(sprite->GetName());
        // An item made for "card07_face" is found again for "card07_big", since both names reduce
        // to "card07". A template without a parent has its copies at the root, so the whole scene
        // is searched instead.
        engine::SceneObject* item = parent ? parent->FindChild(name) : engine::Engine::Current().GetScene().Find(name);
        if (!item) {
            item = tmpl->Instantiate(parent).Get();
            item->GetTransform().localPosition = {0, 0, 0};
            item->GetTransform().localScale = {1, 1, 1};
        }
        engine::SceneObject* child = item->Find(path);
        if (!child) {
            engine::Log::Warning("找不到路径:" + path + ", " + name);
            // Ends this set, and Update goes on with the next one. A missing sprite, by contrast,
            // is skipped by itself.
            return;
        }
        if (auto* image = child->GetComponent<engine::Image>()) {
            image->SetSprite(sprite);
            image->SetNativeSize();
        } else {
            engine::Log::Warning("MakeHeadList: " + path + " in " + name + " has no Image");
        }
        // Later sprites and sets look the item up by this name; without it they would create
        // another copy.
        item->SetName(name);
    }
}

// The resolved itemTemplate is not copied: the new component gets the path and finds its own
// template in Awake.
void MakeHeadList::CopyFrom(const engine::Component& source) {
    if (auto* s = dynamic_cast<const MakeHeadList*>(&source)) {
        KaPath = s->KaPath;
        Ka2Path = s->Ka2Path;
        LbPath = s->LbPath;
        kaImgs = s->kaImgs;
        ka2Imgs = s->ka2Imgs;
        lblImgs = s->lblImgs;
        m_templatePath = s->m_templatePath;
        bMake = s->bMake;
    }
}

void MakeHeadList::ReadProperties(engine::PropertyReader& in) {
    in.Read("KaPath", KaPath);
    in.Read("Ka2Path", Ka2Path);
    in.Read("LbPath", LbPath);
    in.ReadSprites("kaImgs", kaImgs);
    in.ReadSprites("ka2Imgs", ka2Imgs);
    in.ReadSprites("lblImgs", lblImgs);
    in.Read("itemTemplate", m_templatePath);
    in.Read("bMake", bMake);
}

void MakeHeadList::WriteProperties(engine::PropertyWriter& out) const {
    out.Write("KaPath", KaPath);
    out.Write("Ka2Path", Ka2Path);
    out.Write("LbPath", LbPath);
    if (!m_templatePath.empty()) out.Write("itemTemplate", m_templatePath);
    out.Write("bMake", bMake);
}

}  // namespace kestrel
