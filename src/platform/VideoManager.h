#pragma once
#include <memory>
#include <string>

#include "engine/Behaviour.h"
#include "engine/RawImage.h"
#include "engine/Ref.h"
#include "engine/RenderTexture.h"
#include "engine/Routine.h"
#include "engine/SceneObject.h"

namespace engine::media {
class VideoPlayer;
struct MediaSource;
}  // namespace engine::media

namespace kestrel {

// The intro video: plays a short clip full screen at start-up and holds every facade's update
// and resource loading back until it has ended. The picture goes into a 1280 x 720 render
// target shown by an image on its panel and fades to black over the last FadeTime seconds;
// then the game managers are released, the switch screen is shown if the hall's files are
// ready, and the panel goes.
//
//   waitStart (prepared?) -> Start (playing?) -> waitEnd (played VideoTime?) -> end -> none
//
// A clip that cannot be opened releases the game managers at once, one that never becomes
// prepared or never plays after VideoTime + StartMargin seconds, each with an error log: a
// start is never held for good.
class VideoManager : public engine::Behaviour {
    KESTREL_COMPONENT(VideoManager, engine::Behaviour)
public:
    enum class Step { none = -1, waitStart = 1, Start = 2, waitEnd = 3, end = 4 };

    static constexpr int RT_WIDTH = 1280, RT_HEIGHT = 720;

    // Scene content. Unset ones are looked up at creation: the player on this object or below
    // it, the image below it, the panel is this object.
    engine::Ref<engine::media::VideoPlayer> player;
    engine::Ref<engine::SceneObject> panelGo;
    engine::Ref<engine::RawImage> img;
    engine::Ref<engine::SceneObject> bgGo;
    float FadeTime = 1;
    float VideoTime = 8;
    // How much longer than VideoTime the clip may take to become prepared and start playing.
    float StartMargin = 2;
    std::shared_ptr<engine::RenderTexture> rt;

    Step GetStep() const { return step; }
    float GetStepTime() const { return stepTime; }
    void SetStep(Step s);
    // Waits 0.2 seconds, then releases the render target and destroys the panel.
    engine::Routine WillEnd();

    // Builds the panel of an intro clip under parent (the UI root): "VideoPanel" with a black
    // background "bg", the image "VideoImage", the player and this component, which starts at
    // once.
    static VideoManager* CreateInScene(engine::SceneObject* parent, const engine::media::MediaSource& clip,
                                       float videoTime = 8, float fadeTime = 1);

    void Awake() override;
    void Update() override;
    void OnDestroy() override;
    unsigned WantedFrameSteps() const override { return eUpdate; }

private:
    // Lets the game managers go on (once): canUpdate and canLoad, and the switch screen with
    // an empty description when the hall's files are ready.
    void ReleaseGameManager();
    // The clip failed or stalled: say why, release at once and end.
    void GiveUp(const std::string& why);
    void ReleaseTarget();

    Step step = Step::none;
    float stepTime = 0;
    float m_startWait = 0;  // time in waitStart and Start together
    bool m_bReleased = false;
};

}  // namespace kestrel
