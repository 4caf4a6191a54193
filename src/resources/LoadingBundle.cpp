/*
 * Supplies the loading screen's layout from the bundle installed in the data folder. The file is
 * read by a web request, opened when a poll finds the read finished, and kept in one shared handle
 * that later requests reuse until Reset drops it.
 */
#include "resources/LoadingBundle.h"

#include <filesystem>

#include "engine/AssetBundle.h"
#include "engine/Log.h"
#include "engine/Prefab.h"
#include "engine/WebRequest.h"
#include "facades/AppFacade.h"
#include "resources/ResUtil.h"
#include "ui/LoadingUI.h"

namespace kestrel {

namespace {

std::shared_ptr<engine::AssetBundle>& LoadedUIAb() {
    static std::shared_ptr<engine::AssetBundle> bundle;
    return bundle;
}

// Null without an open bundle, so a failed read or open finishes the request with no layout
// instead of leaving it pending.
std::shared_ptr<engine::Prefab> LayoutOf(const std::shared_ptr<engine::AssetBundle>& bundle) {
    return bundle ? bundle->LoadAsset<engine::Prefab>("LoadingUI", engine::AssetTypes::GameObject()) : nullptr;
}

// Done once the file read has finished; the bundle is then opened on the main thread (the
// loading screen's routine polls IsDone there).
struct BundleLayoutRequest : LoadingUI::LayoutRequest {
    std::shared_ptr<engine::WebRequest> read;
    std::string abName;

    bool IsDone() const override {
        // Tested before the read is touched, because the read is released once its result has been
        // taken.
        if (bDone) return true;
        if (!read->IsDone()) return false;
        // Polling is what completes the request, so this const query has to change its own object.
        auto* self = const_cast<BundleLayoutRequest*>(this);
        if (read->HasError()) {
            engine::Log::Error("loading bundle " + abName + ": " + read->GetError());
        } else if (!LoadedUIAb()) {
            // Reached only while no bundle is open: if two requests overlap, the first to finish
            // opens it and the other takes its layout from the same handle.
            std::string bytes = read->TakeData();
            LoadedUIAb() = ResUtil::RedAb(bytes, abName);  // an open error is logged there
        }
        read->Release();
        self->Finish(LayoutOf(LoadedUIAb()));
        return true;
    }
};

std::shared_ptr<LoadingUI::LayoutRequest> OpenInstalledLayout() {
    auto facade = AppFacade::GetApp(FaceType::ePlat);
    if (LoadedUIAb()) {
        // With the bundle already open, the caller gets a request that is finished before its
        // first poll.
        auto done = std::make_shared<LoadingUI::LayoutRequest>();
        done->Finish(LayoutOf(LoadedUIAb()));
        return done;
    }
    const std::string abName = "loading" + facade->PackExtName();
    std::error_code ec;
    // The error_code form does not throw; a path that cannot be examined counts as no installed
    // layout, and null is returned.
    if (!std::filesystem::exists(facade->DataPath() + "/" + abName, ec)) return nullptr;
    auto request = std::make_shared<BundleLayoutRequest>();
    request->abName = abName;
    request->read = engine::WebRequest::Get(facade->GetRelativePath() + "/" + abName);
    request->read->Send();
    return request;
}

}  // namespace

void LoadingBundle::Install() {
    static bool bInstalled = false;
    if (bInstalled) return;
    bInstalled = true;
    LoadingUI::SetInstalledLayoutSource(&OpenInstalledLayout);
}

// After this the next layout request reads the file again. Install's registration stays in place.
void LoadingBundle::Reset() {
    if (LoadedUIAb()) LoadedUIAb()->Unload(true);
    LoadedUIAb().reset();
}

}  // namespace kestrel
