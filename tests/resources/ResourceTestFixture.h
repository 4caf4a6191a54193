#pragma once
#include <map>
#include <string>
#include <vector>

#include "boot/AppConst.h"
#include "boot/DeploymentSettings.h"
#include "engine/AssetBundle.h"
#include "engine/BundleFile.h"
#include "engine/SceneObject.h"
#include "facades/AppFacade.h"
#include "facades/AppFacadeWrapper.h"
#include "facades/ManagerName.h"
#include "resources/ResUtil.h"
#include "resources/ResourceManager.h"
#include "support/BundleFixtures.h"
#include "support/ShellFixture.h"

namespace kestrel::test {

// A facade object carrying only a ResourceManager, with helpers that install bundles, the
// manifest and the index into the facade's data folder.
class ResourceTest : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        DeploymentSettings::Reset();
        ResUtil::Reset();
        MakeManager(FaceType::ePlat);
    }
    void TearDown() override {
        m_obj.Reset();
        ResUtil::Reset();
        ShellFixture::TearDown();
    }

    void MakeManager(FaceType type) {
        if (m_obj) engine::DestroyImmediate(m_obj.Get());
        m_facade = AppFacade::GetApp(type);
        m_obj = &m_facade->AppGameManager();
        m_obj->AddComponent<AppFacadeWrapper>()->appFacade = m_facade;
        m_facade->AddManager<ResourceManager>(ManagerName::Resource);
        m_res = engine::Ref<ResourceManager>(m_facade->GetManager<ResourceManager>(ManagerName::Resource));
        m_ext = m_facade->PackExtName();
    }
    std::string Data() { return m_facade->DataPath(); }

    // A bundle of text assets (name -> bytes) at the bundle path, scrambled when bWork is on.
    void WriteBundle(const std::string& path, const std::map<std::string, std::string>& texts) {
        engine::BundleBuilder b;
        for (const auto& [n, bytes] : texts) b.AddTextAsset(n, bytes);
        WriteRaw(path, b.Build());
    }
    void WriteRaw(const std::string& path, std::string bytes) {
        if (ResUtil::bWork) ResUtil::Encypt2(bytes);
        WriteFileBytes(Data() + path, bytes);
    }
    // The manifest bundle with these bundles and direct dependencies.
    void WriteManifest(const std::vector<std::pair<std::string, std::vector<std::string>>>& bundles) {
        engine::ManifestData m;
        for (const auto& [name, deps] : bundles) m.bundles.push_back({name, deps, {}});
        std::string err;
        ASSERT_TRUE(m.ComputeAllDependencies(&err)) << err;
        engine::BundleBuilder b;
        ASSERT_TRUE(b.AddManifest("AssetBundleManifest", m, &err)) << err;
        WriteRaw("StreamingAssets" + m_ext, b.Build());
    }
    void WriteIndex(const std::string& text) { WriteFileBytes(Data() + "AbAssetsId.txt", text); }

    // Runs Initialize to its completion (or a frame limit).
    bool Initialize() {
        bool bDone = false;
        m_res->Initialize("StreamingAssets", [&] { bDone = true; });
        E().RunUntil([&] { return bDone; }, 200);
        return bDone;
    }

    // Texts of a LoadResource result, "null" for a missing asset.
    static std::vector<std::string> Texts(const ResourceManager::Objects& objs) {
        std::vector<std::string> out;
        for (const auto& o : objs) {
            auto t = std::dynamic_pointer_cast<engine::TextAsset>(o);
            out.push_back(t ? std::string(t->GetText()) : std::string("null"));
        }
        return out;
    }
    int Count(const std::string& key) {
        auto it = m_res->LoadedAssetBundles().find(key);
        return it == m_res->LoadedAssetBundles().end() ? -1 : it->second->m_ReferencedCount;
    }

    AppFacade::Ptr m_facade;
    engine::Ref<engine::SceneObject> m_obj;
    engine::Ref<ResourceManager> m_res;
    std::string m_ext;
};

}  // namespace kestrel::test
