/*
 * Drives the loading screen with a worker whose progress, step and text the tests set by hand, and
 * checks the bar, texts, nodes and log lines that result. A test writes a layout into the package
 * and restarts the engine, sets statics such as the relay or the load mode, then starts the screen
 * under a parent tagged Loading and runs frames so that the screen picks its values up. Relay,
 * cached bundle and load switches are static and outlive a screen, so the fixture resets them
 * before each test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "boot/AppConst.h"
#include "boot/MiscCTool.h"
#include "engine/Application.h"
#include "engine/BundleFile.h"
#include "engine/Button.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Prefs.h"
#include "engine/Time.h"
#include "facades/AppFacade.h"
#include "facades/LoadWorker.h"
#include "resources/ResUtil.h"
#include "support/EngineFixture.h"
#include "ui/LoadingUI.h"

using namespace kestrel;
using engine::Ref;
using engine::SceneObject;

namespace {

// A worker that does no loading: GetProgress() returns whatever the test last wrote to progress,
// as a fraction of 1.
class FakeWorker : public LoadWorker {
    KESTREL_COMPONENT(FakeWorker, LoadWorker)
public:
    float GetProgress() override { return progress; }
    float progress = 0;
};

// A layout with the given language roots; each root has the description, percentage, panel and
// the given tips (no "Tip" node when tips is null).
std::string Layout(const std::vector<std::string>& langs, const std::vector<std::string>* tips, bool bPanel = true) {
    // The strings are pasted into the JSON unescaped, so names and texts here must hold no quotes
    // or backslashes.
    auto text = [](const std::string& name, const std::string& s) {
        return R"({"name":")" + name + R"(","components":[{"type":"Text","properties":{"text":")" + s + R"("}}]})";
    };
    std::string langNodes;
    for (auto& code : langs) {
        std::string kids = text("Text", "x") + "," + text("percent", "x");
        if (bPanel)
            kids += R"(,{"name":"NoNetTip","children":[)" + text("Text", "") +
                    R"(,{"name":"btnRetry","components":[{"type":"Button"}]},{"name":"btnQuit","components":[{"type":"Button"}]}]})";
        if (tips) {
            std::string t;
            for (size_t i = 0; i < tips->size(); ++i) t += (i ? "," : "") + text("tip" + std::to_string(i), (*tips)[i]);
            // One more child without a Text follows the tips, so with six tips index 6 exists as a
            // node but has no text.
            t += R"(,{"name":"untexted"})";
            kids += R"(,{"name":"Tip","active":false,"children":[)" + t + "]}";
        }
        kids += R"(,{"name":"extra"},{"name":"hideMe"})";
        langNodes += (langNodes.empty() ? "" : ",") + (R"({"name":")" + code + R"(","children":[)" + kids + "]}");
    }
    // Scale 3 and position 5 differ from the defaults, so a test can tell that the screen resets
    // them. The blanks and the capital in " Android " check that platform names are matched
    // without regard to either.
    return R"({"version":1,"root":{"name":"Layout","scale":[3,3,3],"position":[5,5,5],"children":[{"name":"root","children":[
        {"name":"Slider","components":[{"type":"Slider"}]},
        {"name":"Lang","children":[)" + langNodes + R"(]},
        {"name":"asyncOnly"},{"name":"syncOnly"},
        {"name":"spec","children":[{"name":"plat","children":[{"name":" Android "},{"name":"ios"}]}]}]}]}})";
}

// Holds the parent and the worker's object as Refs, which turn false once the object is destroyed.
// m_all collects the whole log and m_errors the messages at error level or above; a test clears
// m_errors before a step whose errors it wants apart.
class LoadingUITest : public test::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        LoadingUI::Relay_Progress = 0;
        LoadingUI::Relay_Time = 0;
        LoadingUI::bCanLoadNew = true;
        // A bundle left open by an earlier test could otherwise supply the layout in place of the
        // test's own file.
        LoadingUI::loadedUIAb.reset();
        AppFacade::ClearAll();
        MiscCTool::ResetPackResInfo();
        AppConst::bAbAsyncLoad = false;
        ResUtil::Reset();
        m_hook = engine::Log::AddHook([this](const std::string& c, const std::string&, engine::LogLevel l) {
            if (l >= engine::LogLevel::eError) m_errors.push_back(c);
            m_all.push_back(c);
        });
    }
    void TearDown() override {
        // The hook captures this, so it goes first, and log lines from the rest of the teardown
        // are not collected.
        engine::Log::RemoveHook(m_hook);
        LoadingUI::loadedUIAb.reset();
        AppFacade::ClearAll();
        MiscCTool::ResetPackResInfo();
        AppConst::bAbAsyncLoad = false;
        EngineFixture::TearDown();
    }

    void UseLayout(const std::string& json) {
        WritePackageFile("Resources/Loading/LoadingUI2.json", json);
        RestartEngine();
    }
    void UseBuiltInLayout() {
        UseLayout(test::ReadFileBytes(std::string(KESTREL_SOURCE_DIR) + "/examples/demo/package/Resources/Loading/LoadingUI2.json"));
    }
    // The tagged parent, the facade root with a worker, and the worker's screen up and running.
    FakeWorker* StartScreen(float progress = 0) {
        m_parent = SceneObject::Create("UIRoot");
        m_parent->SetTag("Loading");
        m_owner = SceneObject::Create("AppGameManager");
        auto* w = m_owner->AddComponent<FakeWorker>();
        // The progress is set before ShowUI(), and two frames give the screen time to start and
        // update; a test that changes the worker later runs further frames before looking.
        w->progress = progress;
        w->ShowUI();
        E().RunFrames(2);
        return w;
    }
    LoadingUI* Screen() { return m_owner ? m_owner->GetComponent<LoadingUI>() : nullptr; }
    float Bar() { return Screen()->mSlider->GetValue(); }

    Ref<SceneObject> m_parent, m_owner;
    int m_hook = 0;
    std::vector<std::string> m_errors, m_all;
};

}  // namespace

TEST_F(LoadingUITest, BuiltInLayoutShowsTheWorkerThroughTheRelay) {
    UseBuiltInLayout();
    // The relay carries 0.4 over from an earlier stage, and the new worker fills the remaining
    // part: 0.4 + 0.5 * (1 - 0.4) = 0.7. It lasts 3 s, so it is still valid when the screen
    // starts.
    LoadingUI::Relay(0.4f, float(engine::Time::GetTime() + 3));
    auto* w = StartScreen(0.5f);
    w->describeText = "checking";
    E().RunFrames(1);
    auto* ui = Screen();
    ASSERT_TRUE(ui && ui->mUI);
    EXPECT_EQ(ui->mUI->GetParent(), m_parent.Get());
    EXPECT_NEAR(Bar(), 0.7f, 1e-6);
    EXPECT_EQ(ui->mPercentText->GetText(), "70.00%");
    EXPECT_EQ(ui->mText->GetText(), "checking");
    EXPECT_EQ(LoadingUI::Relay_Time, 0);  // consumed by this screen
    // Tips 0-6 of the shown language, tip 5 the percentage format; the platform variant.
    EXPECT_EQ(ui->tips->size(), 7u);
    EXPECT_EQ(ui->GetTip(3), "正在校验资源 {0} / {1}");
    EXPECT_EQ(ui->mPercentFormat, ui->GetTip(5));
    EXPECT_TRUE(ui->mUI->Find("root/Lang/ch")->IsActiveSelf());
    EXPECT_FALSE(ui->mUI->Find("root/Lang/en")->IsActiveSelf());
    EXPECT_TRUE(ui->mUI->Find("root/spec/plat/android")->IsActiveSelf());
    EXPECT_FALSE(ui->mUI->Find("root/spec/plat/ios")->IsActiveSelf());

    LoadingUI::DisplayState d;
    ASSERT_TRUE(LoadingUI::GetActiveDisplay(d));
    EXPECT_NEAR(d.bar, 0.7f, 1e-6);
    EXPECT_EQ(d.percent, "70.00%");
    EXPECT_EQ(d.describe, "checking");
    EXPECT_FALSE(d.bNetTipShown);

    // A stored "en" picks the English root.
    engine::Prefs::Current().SetString("Plat_Lang", "en");
    auto second = SceneObject::Create("other");
    auto* w2 = second->AddComponent<FakeWorker>();
    w2->ShowUI();
    E().RunFrames(2);
    auto* ui2 = second->GetComponent<LoadingUI>();
    EXPECT_TRUE(ui2->mUI->Find("root/Lang/en")->IsActiveSelf());
    EXPECT_EQ(ui2->GetTip(3), "Checking resources {0} / {1}");
    EXPECT_TRUE(m_errors.empty());
}

// After the worker reports eFinish the screen waits through two checks, 0.3 s in all, before the
// bar moves, then climbs at a fixed speed and removes itself on reaching about 0.95. The test
// measures these times on the engine's clock with ticks of 10 ms.
TEST_F(LoadingUITest, FinishedWorkerIsConfirmedTwiceThenTheBarRisesToTheEnd) {
    UseBuiltInLayout();
    auto* w = StartScreen(0.5f);
    E().RunFrames(1);
    ASSERT_NEAR(Bar(), 0.5f, 1e-6);
    // Kept apart from the screen, because Screen() is null by the time the layout's destruction is
    // checked.
    auto layout = Screen()->mUI;

    const double dt = 0.01;
    w->step = LoadWorker::Step::eFinish;
    const double finishedAt = engine::Time::GetTime();
    double firstRise = -1, removedAt = -1;
    float last = Bar();
    // 200 ticks of 0.01 s are 2 s, well past the expected 0.525 s; if the screen stayed, removedAt
    // would remain -1 and fail the check below.
    for (int i = 0; i < 200 && removedAt < 0; ++i) {
        E().Tick(dt);
        // The tick may have removed the screen, and Bar() would then follow a null pointer.
        if (!Screen()) {
            removedAt = engine::Time::GetTime() - finishedAt;
            break;
        }
        const float now = Bar();
        if (now != last) {
            if (firstRise < 0) firstRise = engine::Time::GetTime() - finishedAt;
            EXPECT_NEAR(now - last, 2 * dt, 1e-4);  // two units per second
        }
        last = now;
    }
    EXPECT_NEAR(firstRise, 0.3, 0.015);             // two checks 0.15 s apart
    EXPECT_NEAR(removedAt, 0.3 + 0.45 / 2, 0.025);  // from 0.5 to 0.95 at 2 per second
    // 22 ticks of 0.02 from 0.5 reach 0.94, the last step below 0.95.
    EXPECT_GE(last, 0.94f);
    EXPECT_FALSE(layout);  // removing the screen destroys its layout
    EXPECT_NE(std::find(m_all.begin(), m_all.end(), "-------LoadingUI-OnDestroy------"), m_all.end());
    LoadingUI::DisplayState d;
    EXPECT_FALSE(LoadingUI::GetActiveDisplay(d));
}

TEST_F(LoadingUITest, RelayHoldsAFinishedScreenUntilTheNextWorkerContinuesIt) {
    UseBuiltInLayout();
    auto* first = StartScreen(0.5f);
    E().RunFrames(1);
    auto layout = Screen()->mUI;
    // The update worker ends: it relays its progress for 3 s.
    first->step = LoadWorker::Step::eFinish;
    // No frame runs between the finish and the relay, so the screen sees both together. The
    // relay's end lies 3 s ahead, and the one second run below stays inside it.
    LoadingUI::Relay(0.5f, float(engine::Time::GetTime() + 3));
    E().RunSeconds(1);
    EXPECT_NEAR(Bar(), 0.5f, 1e-6);  // unchanged while the relay holds
    EXPECT_NE(std::find(m_all.begin(), m_all.end(), "------Time.time < LoadingUI.Relay_Time----"), m_all.end());
    // The worker goes but its object and the screen stay, so the next worker's ShowUI() finds a
    // screen to take over.
    engine::DestroyImmediate(first);

    // The next worker on the same object: same screen, same layout, continuing from the relay.
    auto* next = m_owner->AddComponent<FakeWorker>();
    next->progress = 0.2f;
    next->ShowUI();
    E().RunFrames(3);
    ASSERT_TRUE(Screen());
    EXPECT_EQ(Screen()->mUI, layout);
    EXPECT_EQ(m_parent->GetChildCount(), 1u);
    EXPECT_EQ(next->loadingUI.Get(), Screen());
    EXPECT_EQ(Screen()->mWorker.Get(), next);
    EXPECT_NEAR(Bar(), 0.5f + 0.2f * 0.5f, 1e-6);

    // A relay that has run out when the next screen is shown is dropped.
    LoadingUI::Relay(0.9f, float(engine::Time::GetTime() + 3));
    E().RunSeconds(3.5);
    auto other = SceneObject::Create("late");
    auto* late = other->AddComponent<FakeWorker>();
    late->progress = 0.2f;
    late->ShowUI();
    E().RunFrames(3);
    // Had the old relay still counted, the bar would show 0.9 + 0.2 * 0.1 = 0.92.
    EXPECT_NEAR(other->GetComponent<LoadingUI>()->mSlider->GetValue(), 0.2f, 1e-6);
}

TEST_F(LoadingUITest, StoredLanguageWithoutARootFallsBackToChinese) {
    const std::vector<std::string> tips = {"t0"};
    UseLayout(Layout({"ch"}, &tips));
    // The layout has a ch root and no en, so the screen logs one error, writes ch back to the
    // stored setting and shows that root.
    engine::Prefs::Current().SetString("Plat_Lang", "en");
    StartScreen();
    auto* ui = Screen();
    ASSERT_TRUE(ui && ui->mUI);
    ASSERT_EQ(m_errors.size(), 1u);
    EXPECT_EQ(m_errors[0], "找不到设置的语言:en");
    EXPECT_EQ(engine::Prefs::Current().GetString("Plat_Lang"), "ch");
    EXPECT_TRUE(ui->mUI->Find("root/Lang/ch")->IsActiveSelf());
    // The layout is placed as it is, not as the prefab positioned it.
    EXPECT_EQ(ui->mUI->GetTransform().localScale, engine::Vector3::One());
    EXPECT_EQ(ui->mUI->GetTransform().localPosition, engine::Vector3{});
    EXPECT_EQ(ui->mText->GetText(), "");  // cleared at start

    // No root for the code and none for the default: "root" itself.
    m_errors.clear();
    UseLayout(Layout({}, nullptr));
    // An unknown code, one with a slash that reads as a node path, and an empty one must end
    // alike: ch is stored, and as root has no Text child of its own, mText stays unset.
    for (const char* code : {"fr", "ch/Text", ""}) {
        engine::Prefs::Current().SetString("Plat_Lang", code);
        StartScreen();
        ASSERT_TRUE(Screen() && Screen()->mUI) << code;
        EXPECT_EQ(engine::Prefs::Current().GetString("Plat_Lang"), "ch") << code;
        EXPECT_NE(std::find(m_all.begin(), m_all.end(), "--------GetLangRoot----------10"), m_all.end());
        EXPECT_FALSE(Screen()->mText);
        // StartScreen() makes a new owner and parent each time; the old ones go first so that two
        // tagged parents do not stand side by side.
        engine::DestroyImmediate(m_owner.Get());
        engine::DestroyImmediate(m_parent.Get());
    }
}

TEST_F(LoadingUITest, TipsAndThePercentFormat) {
    // The format gets the percentage and not the fraction: 0.5 becomes 50, and N0 prints it
    // without decimals.
    const std::vector<std::string> tips = {"t0", "t1", "t2", "t3", "t4", "{0:N0} pct"};
    UseLayout(Layout({"ch"}, &tips));
    StartScreen(0.5f);
    E().RunFrames(1);
    auto* ui = Screen();
    EXPECT_EQ(ui->mPercentText->GetText(), "50 pct");
    EXPECT_EQ(ui->GetTip(6), "no tip");  // the untexted child
    EXPECT_EQ(ui->GetTip(7), "no tip");
    EXPECT_EQ(ui->GetTip(-1), "no tip");
    EXPECT_TRUE(LoadingUI::IsNoTip(ui->GetTip(6)));
    EXPECT_TRUE(LoadingUI::IsNoTip(""));
    EXPECT_TRUE(LoadingUI::IsNoTip(nullptr));
    EXPECT_FALSE(LoadingUI::IsNoTip("t0"));

    // Without a "Tip" node every tip is "no tip" and the default format stays.
    UseLayout(Layout({"ch"}, nullptr));
    StartScreen(0.25f);
    E().RunFrames(1);
    EXPECT_EQ(Screen()->GetTip(0), "no tip");
    EXPECT_EQ(Screen()->mPercentText->GetText(), "25.00%");

    // An empty tip 5 keeps the default.
    const std::vector<std::string> blank5 = {"", "", "", "", "", ""};
    UseLayout(Layout({"ch"}, &blank5));
    StartScreen(0.25f);
    E().RunFrames(1);
    EXPECT_EQ(Screen()->mPercentFormat, "{0:N2}%");

    // A malformed tip 5 is reported and the default kept.
    const std::vector<std::string> broken5 = {"", "", "", "", "", "{0:N2%"};
    UseLayout(Layout({"ch"}, &broken5));
    // Cleared after the restart, so the single error counted below comes from starting the screen.
    m_errors.clear();
    StartScreen(0.25f);
    E().RunFrames(1);
    EXPECT_EQ(Screen()->mPercentText->GetText(), "25.00%");
    ASSERT_EQ(m_errors.size(), 1u);
    EXPECT_NE(m_errors[0].find("tip 5 is not a percent format"), std::string::npos);
}

TEST_F(LoadingUITest, NetworkPanelRetriesOnceAndQuits) {
    const std::vector<std::string> tips = {"default tip"};
    UseLayout(Layout({"ch"}, &tips));
    StartScreen();
    auto* ui = Screen();
    ASSERT_TRUE(ui->mBadNetTip);
    EXPECT_FALSE(ui->mBadNetTip->IsActiveSelf());
    int retries = 0;
    // With an empty message the panel shows tip 0.
    ui->ShowNetTip([&] { ++retries; }, "");
    EXPECT_TRUE(ui->mBadNetTip->IsActiveSelf());
    EXPECT_EQ(ui->mRetryText->GetText(), "default tip");
    LoadingUI::DisplayState d;
    ASSERT_TRUE(LoadingUI::GetActiveDisplay(d));
    EXPECT_TRUE(d.bNetTipShown);
    EXPECT_EQ(d.netTip, "default tip");

    auto* retry = ui->mBadNetTip->Find("btnRetry")->GetComponent<engine::Button>();
    EXPECT_TRUE(retry->Click());
    EXPECT_EQ(retries, 1);
    EXPECT_FALSE(ui->mBadNetTip->IsActiveSelf());
    // Clicking clears the callback but leaves the button's single listener in place, so the panel
    // can be shown again below.
    EXPECT_EQ(retry->OnClick().GetListenerCount(), 1u);
    ui->Retry();  // the callback ran once and was cleared
    EXPECT_EQ(retries, 1);

    ui->ShowNetTip([&] { ++retries; }, "can't load: timeout");
    EXPECT_EQ(ui->mRetryText->GetText(), "can't load: timeout");
    EXPECT_FALSE(engine::Application::IsQuitRequested());
    ui->mBadNetTip->Find("btnQuit")->GetComponent<engine::Button>()->Click();
    EXPECT_TRUE(engine::Application::IsQuitRequested());

    // A layout without the panel gets the shell's own, so that the question can still be
    // answered (and, headless, times out).
    UseLayout(Layout({"ch"}, &tips, /*bPanel=*/false));
    StartScreen();
    ASSERT_TRUE(Screen()->mBadNetTip);
    bool bCalled = false;
    Screen()->ShowNetTip([&] { bCalled = true; }, "x");
    EXPECT_TRUE(Screen()->mBadNetTip->IsActiveSelf());
    EXPECT_EQ(Screen()->mRetryText->GetText(), "x");
    Screen()->mBadNetTip->Find("btnRetry")->GetComponent<engine::Button>()->Click();
    EXPECT_TRUE(bCalled);
    EXPECT_FALSE(Screen()->mBadNetTip->IsActiveSelf());
}

TEST_F(LoadingUITest, PackageNodesFollowTheConfigurationAndTheLoadMode) {
    UseLayout(Layout({"ch"}, nullptr));
    // Lists are split at semicolons, blanks around a name are ignored, and a name without a node
    // or an empty entry after the last semicolon does no harm. extra is in both loading lists and
    // must end up visible, so hiding comes before showing.
    MiscCTool::InitPackResInfo(nlohmann::json{{"loading_hide", "hideMe; extra ;missing/node"},
                                              {"loading_show", "extra"},
                                              {"asyncload_hide", "syncOnly"},
                                              {"asyncload_show", "asyncOnly;"}});
    for (bool bAsync : {false, true}) {
        // With the flag clear the asyncload lists act in reverse: asyncOnly is off and syncOnly
        // on. The flag is set before StartScreen() so that the new screen sees it.
        AppConst::bAbAsyncLoad = bAsync;
        StartScreen();
        auto* ui = Screen()->mUI.Get();
        EXPECT_FALSE(ui->Find("root/Lang/ch/hideMe")->IsActiveSelf());
        EXPECT_TRUE(ui->Find("root/Lang/ch/extra")->IsActiveSelf());  // hidden, then shown
        EXPECT_EQ(ui->Find("root/syncOnly")->IsActiveSelf(), !bAsync) << bAsync;
        EXPECT_EQ(ui->Find("root/asyncOnly")->IsActiveSelf(), bAsync) << bAsync;
        EXPECT_TRUE(ui->Find("root/spec/plat/ Android ")->IsActiveSelf());
        EXPECT_FALSE(ui->Find("root/spec/plat/ios")->IsActiveSelf());
        engine::DestroyImmediate(m_owner.Get());
        engine::DestroyImmediate(m_parent.Get());
    }
}

TEST_F(LoadingUITest, InstalledLayoutIsPreferredAndAnUnusableOneFallsBackToTheShellsOwn) {
    UseBuiltInLayout();
    // The bundle sits under the ePlat app's DataPath(), apart from the layout in the package. Its
    // root is named Layout and the packaged one LoadingUI2, so the root's name tells which of them
    // was used.
    const std::string bundlePath = AppFacade::GetApp(FaceType::ePlat)->DataPath() + "loading_plat.abpack";
    engine::BundleBuilder builder;
    ASSERT_TRUE(builder.AddPrefab("LoadingUI", Layout({"ch"}, nullptr)));
    test::WriteFileBytes(bundlePath, builder.Build());

    auto installedShown = [&] {
        StartScreen();
        EXPECT_TRUE(E().RunUntil([&] { return !Screen() || Screen()->mUI; }, 200));
        return Screen() && Screen()->mUI && Screen()->mUI->GetName() == "Layout";
    };
    EXPECT_TRUE(installedShown());
    ASSERT_TRUE(LoadingUI::loadedUIAb);
    // The bundle stays open for the process: later screens use it without the file.
    std::filesystem::remove(bundlePath);
    engine::DestroyImmediate(m_owner.Get());
    engine::DestroyImmediate(m_parent.Get());
    EXPECT_TRUE(installedShown());

    // With bCanLoadNew clear the installed layout is not used.
    LoadingUI::bCanLoadNew = false;
    engine::DestroyImmediate(m_owner.Get());
    engine::DestroyImmediate(m_parent.Get());
    StartScreen();
    ASSERT_TRUE(Screen()->mUI);
    EXPECT_EQ(Screen()->mUI->GetName(), "LoadingUI2");
    LoadingUI::bCanLoadNew = true;

    // A file that is not a bundle: the error is logged and the built-in layout is used.
    LoadingUI::loadedUIAb.reset();
    // The cached bundle is dropped first, because while it is open a screen uses it without
    // reading this file.
    test::WriteFileBytes(bundlePath, "garbage");
    engine::DestroyImmediate(m_owner.Get());
    engine::DestroyImmediate(m_parent.Get());
    m_errors.clear();
    EXPECT_FALSE(installedShown());
    ASSERT_TRUE(Screen() && Screen()->mUI);
    EXPECT_EQ(Screen()->mUI->GetName(), "LoadingUI2");
    EXPECT_FALSE(LoadingUI::loadedUIAb);
    EXPECT_FALSE(m_errors.empty());
    engine::DestroyImmediate(m_owner.Get());
    std::filesystem::remove(bundlePath);

    // No tagged parent: the screen removes itself at once.
    engine::DestroyImmediate(m_parent.Get());
    // The owner and the tagged parent are both gone by here, so this worker has no place to put a
    // layout, and its loadingUI reference empties with the screen.
    auto lone = SceneObject::Create("lone");
    auto* w = lone->AddComponent<FakeWorker>();
    w->ShowUI();
    E().RunFrames(1);
    EXPECT_FALSE(lone->GetComponent<LoadingUI>());
    EXPECT_FALSE(w->loadingUI);

    // No usable layout at all: the shell's own plain one, with the panel and the tips.
    UseLayout("{ not json");
    m_errors.clear();
    StartScreen();
    ASSERT_TRUE(Screen() && Screen()->mUI && Screen()->mSlider && Screen()->mBadNetTip);
    ASSERT_EQ(m_errors.size(), 1u);
    EXPECT_NE(m_errors[0].find("not valid JSON"), std::string::npos);
    EXPECT_EQ(Screen()->GetTip(1), "当前没有网络，请连接网络后重试。");
}

TEST_F(LoadingUITest, CleanNoticeUIRemovesTheNotice) {
    UseBuiltInLayout();
    // This UIRoot has no Loading tag and holds the notice; StartScreen() makes a second, tagged
    // one for the layout. The notice must go while the layer around it stays.
    auto uiRoot = SceneObject::Create("UIRoot");
    auto layer = SceneObject::Create("LoadingLayer", uiRoot.Get());
    auto notice = SceneObject::Create("Notice", layer.Get());
    StartScreen();  // instantiating the layout cleans the notice
    E().RunFrames(1);
    EXPECT_FALSE(notice);
    EXPECT_TRUE(layer);
}
