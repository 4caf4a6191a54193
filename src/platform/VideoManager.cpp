/*
 * Runs the start-up clip as a small state machine, one step at most per Update, while static
 * GameManager flags hold updating and loading back. Awake sets the flags, borrows a render target
 * and starts preparing the player. The normal end, a failed start and an early destruction all go
 * through ReleaseGameManager, which acts once. The panel is torn down in a later Update than the
 * one that released the managers.
 */
#include "platform/VideoManager.h"

#include <cstdio>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Time.h"
#include "engine/media/VideoPlayer.h"
#include "facades/AppFacade.h"
#include "facades/EEvent.h"
#include "facades/EventManager.h"
#include "facades/GameManager.h"
#include "facades/ManagerName.h"
#include "scripting/Util.h"
#include "ui/LoadingUI.h"

namespace kestrel {

namespace {
// Null when the platform facade or its game manager does not exist, so callers check before use.
GameManager* PlatformGameManager() {
    auto plat = AppFacade::PeekApp(FaceType::ePlat);
    return plat ? plat->GetManager<GameManager>(ManagerName::Game) : nullptr;
}
}  // namespace

// Restarting the clock on each change lets waitEnd measure its time limit from the moment playing
// began.
void VideoManager::SetStep(Step s) {
    step = s;
    stepTime = 0;
}

VideoManager* VideoManager::CreateInScene(engine::SceneObject* parent, const engine::media::MediaSource& clip,
                                          float videoTime, float fadeTime) {
    auto panel = engine::SceneObject::Create("VideoPanel", parent);
    panel->SetActive(false);  // the manager's creation step runs with everything in place
    auto bg = engine::SceneObject::Create("bg", panel.Get());
    bg->AddComponent<engine::RawImage>()->color = {0, 0, 0, 1};
    auto image = engine::SceneObject::Create("VideoImage", panel.Get());
    auto* raw = image->AddComponent<engine::RawImage>();
    auto* video = panel->AddComponent<engine::media::VideoPlayer>();
    video->SetSource(clip);
    auto* vm = panel->AddComponent<VideoManager>();
    vm->player = video;
    vm->panelGo = panel.Get();
    vm->img = raw;
    vm->bgGo = bg.Get();
    vm->VideoTime = videoTime;
    vm->FadeTime = fadeTime;
    // Activated last, so Awake finds the player, image and panel already set and skips its own
    // lookups.
    panel->SetActive(true);
    return vm;
}

void VideoManager::Awake() {
    if (!player) {
        player = GetSceneObject().GetComponent<engine::media::VideoPlayer>();
        if (!player) player = GetSceneObject().GetComponentInChildren<engine::media::VideoPlayer>(true);
    }
    if (!img) img = GetSceneObject().GetComponentInChildren<engine::RawImage>(true);
    if (!panelGo) panelGo = &GetSceneObject();

    // These flags are static and outlive this component, so whatever path ends the clip has to set
    // canUpdate and canLoad back to true.
    LoadingUI::bCanLoadNew = true;
    GameManager::canUpdate = false;
    GameManager::canLoad = false;
    SetStep(Step::waitStart);
    // Hidden until the player reports that it is playing, so the target is not shown before it
    // holds a picture.
    if (img) img->SetEnabled(false);
    rt = engine::RenderTexture::GetTemporary(RT_WIDTH, RT_HEIGHT);
    if (img) img->texture = rt;
    if (!player) {
        GiveUp("no video player");
        return;
    }
    player->targetTexture = rt;
    player->Prepare();
}

// Callable from several paths; the flag keeps the switch screen and its progress event from being
// raised twice.
void VideoManager::ReleaseGameManager() {
    if (m_bReleased) return;
    m_bReleased = true;
    GameManager::canUpdate = true;
    GameManager::canLoad = true;
    GameManager* gm = PlatformGameManager();
    if (gm && gm->IsInitedOk()) {
        Util::ShowSwitchUI();
        EventManager::Inst().Send(EEvent::SwitchProgress, EventArgs{2, ""});
    }
}

// Only the managers are released here. The step is left at end, so the next Update loads, gives
// the target back and destroys the panel as after a normal finish.
void VideoManager::GiveUp(const std::string& why) {
    engine::Log::Error("VideoManager: the intro video " + why + "; the start goes on without it");
    if (img) img->color = {0, 0, 0, 1};
    SetStep(Step::end);
    ReleaseGameManager();
}

// The image and the player let go of the target before it is given back, so neither keeps using a
// texture that may be handed out again.
void VideoManager::ReleaseTarget() {
    if (img) img->texture = nullptr;
    if (player) player->targetTexture = nullptr;
    engine::RenderTexture::ReleaseTemporary(rt);
    rt = nullptr;
}

void VideoManager::Update() {
    const float dt = static_cast<float>(engine::Time::GetDeltaTime());
    stepTime += dt;
    engine::media::VideoPlayer* p = player.Get();
    // Shared by waitStart and Start; true means the clip was given up and the step must not go on.
    // m_startWait is not reset between the two: with VideoTime 8 and StartMargin 2 the limit is 10
    // s, so 6 s of preparing leave 4 s to start playing.
    auto failed = [&]() -> bool {
        if (!p) {
            GiveUp("lost its player");
            return true;
        }
        if (p->HasError()) {
            GiveUp("cannot be played (" + p->GetError() + ")");
            return true;
        }
        m_startWait += dt;
        if (m_startWait > VideoTime + StartMargin) {
            char limit[32];
            std::snprintf(limit, sizeof limit, "%g", VideoTime + StartMargin);
            GiveUp(std::string(step == Step::waitStart ? "was not prepared" : "did not start playing") + " within " +
                   limit + " s");
            return true;
        }
        return false;
    };
    switch (step) {
        case Step::waitStart:
            if (failed()) return;
            if (p->IsPrepared()) {
                SetStep(Step::Start);
                p->Play();
            }
            break;
        case Step::Start:
            if (failed()) return;
            if (p->IsPlaying()) {
                if (img) img->SetEnabled(true);
                SetStep(Step::waitEnd);
            }
            break;
        case Step::waitEnd: {
            // Without a player the remaining time comes out as 0, which ends the clip in this same
            // Update.
            const float remaining = VideoTime - static_cast<float>(p ? p->GetTime() : VideoTime);
            // With VideoTime 8 and FadeTime 1, a clip at 7.75 s has 0.25 s left and is tinted to a
            // quarter of its brightness.
            if (remaining > 0 && remaining < FadeTime && img) {
                const float grey = remaining / FadeTime;
                img->color = {grey, grey, grey, 1};
            }
            // The player's position normally ends the clip; stepTime ends it when that position
            // stops advancing, for instance because the clip is shorter than VideoTime.
            if (remaining < 0.01f || stepTime > VideoTime) {
                if (img) img->color = {0, 0, 0, 1};  // the last picture is black, however the steps fell
                if (p) {
                    char played[160];
                    std::snprintf(played, sizeof played,
                                  "VideoManager: the intro video has ended after %.2f s (%lld pictures shown, %lld dropped)",
                                  p->GetTime(), static_cast<long long>(p->PresentedFrames()),
                                  static_cast<long long>(p->DroppedFrames()));
                    engine::Log::Info(played);
                }
                SetStep(Step::end);
                ReleaseGameManager();
            }
            break;
        }
        // The step becomes none first, so this block runs once. Loading must be allowed before
        // OnLoad is called.
        case Step::end:
            SetStep(Step::none);
            GameManager::canLoad = true;
            if (GameManager* gm = PlatformGameManager()) gm->OnLoad();
            ReleaseTarget();
            if (panelGo) engine::Destroy(panelGo.Get());
            break;
        case Step::none: break;
    }
}

// Does not release the game managers itself; if the clip is still running, OnDestroy does that
// when this component goes with its panel.
engine::Routine VideoManager::WillEnd() {
    co_await engine::WaitForSeconds(0.2);
    ReleaseTarget();
    if (panelGo) engine::Destroy(panelGo.Get());
}

void VideoManager::OnDestroy() {
    // Destroyed before its end (a scene change): never leave the game managers held.
    if (!m_bReleased && step != Step::none) {
        // Step none is excluded above because then either Awake never ran and nothing was held, or
        // the end step has already done this work.
        engine::Log::Error("VideoManager: destroyed before the intro video ended; the start goes on");
        ReleaseGameManager();
        GameManager::canLoad = true;
        if (GameManager* gm = PlatformGameManager()) gm->OnLoad();
    }
    ReleaseTarget();
}

}  // namespace kestrel
