/*
 * Copies a template once per sprite and shows the sprite on one image inside the copy. Awake
 * resolves the template and the marked image from their paths, and Update starts Build when bMake
 * is set. Build first turns the marked object into a path relative to the template, then uses that
 * path to find the matching object in each copy.
 */
#include "scene/MakeLoadingList.h"

#include "engine/Image.h"
#include "engine/Log.h"
#include "scene/SpriteObjectName.h"

namespace kestrel {

void MakeLoadingList::Awake() {
    if (!itemTemplate && !m_templatePath.empty()) itemTemplate = GetSceneObject().Find(m_templatePath);
    if (!logoTr && !m_logoPath.empty()) logoTr = GetSceneObject().Find(m_logoPath);
}

void MakeLoadingList::Update() {
    if (!bMake) return;
    bMake = false;
    Build();
}

// Walks up from logoTr and puts each parent's name in front: for "logo" inside "panel" inside the
// template, path grows from "logo" to "panel/logo". When logoTr is the template itself the path is
// empty, which the optional keeps apart from a failure.
std::optional<std::string> MakeLoadingList::RelativeLogoPath() const {
    const engine::SceneObject* tmpl = itemTemplate.Get();
    const engine::SceneObject* node = logoTr.Get();
    std::string path;
    for (int level = 0; level < 10 && node && node != tmpl; ++level) {
        path = path.empty() ? node->GetName() : node->GetName() + "/" + path;
        node = node->GetParent();
    }
    // The walk also stops above the root or after 10 steps. The null test is needed when there is
    // no template: a walk past the root would otherwise compare equal to it.
    if (!node || node != tmpl) return std::nullopt;
    return path;
}

void MakeLoadingList::Build() {
    engine::SceneObject* tmpl = itemTemplate.Get();
    if (images.empty() || !tmpl || !logoTr) return;
    const std::optional<std::string> path = RelativeLogoPath();
    if (!path) {
        engine::Log::Error("MakeLoadingList: logoTr (" + logoTr->GetPath() + ") does not lie within 10 levels of itemTemplate (" +
                           tmpl->GetPath() + ")");
        return;
    }
    engine::SceneObject* parent = tmpl->GetParent();
    for (const auto& sprite : images) {
        engine::SceneObject* item = tmpl->Instantiate(parent).Get();
        item->GetTransform().localPosition = {0, 0, 0};
        item->GetTransform().localScale = {1, 1, 1};
        const std::string name = sprite ? SpriteObjectName(sprite->GetName()) : std::string();
        // logoTr points into the template, so the copy's own object has to be found by path.
        engine::SceneObject* logo = item->Find(*path);
        auto* image = logo ? logo->GetComponent<engine::Image>() : nullptr;
        if (image) {
            image->SetSprite(sprite);
            image->SetNativeSize();
        } else {
            engine::Log::Warning("MakeLoadingList: " + *path + " in the copy of the template has no Image");
        }
        // No lookup by name takes place here, so sprites that share a name still get separate
        // items.
        item->SetName(name);
    }
}

void MakeLoadingList::CopyFrom(const engine::Component& source) {
    if (auto* s = dynamic_cast<const MakeLoadingList*>(&source)) {
        images = s->images;
        m_templatePath = s->m_templatePath;
        m_logoPath = s->m_logoPath;
        bMake = s->bMake;
    }
}

void MakeLoadingList::ReadProperties(engine::PropertyReader& in) {
    in.ReadSprites("images", images);
    in.Read("itemTemplate", m_templatePath);
    in.Read("logoTr", m_logoPath);
    in.Read("bMake", bMake);
}

void MakeLoadingList::WriteProperties(engine::PropertyWriter& out) const {
    if (!m_templatePath.empty()) out.Write("itemTemplate", m_templatePath);
    if (!m_logoPath.empty()) out.Write("logoTr", m_logoPath);
    out.Write("bMake", bMake);
}

}  // namespace kestrel
