#pragma once
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/AnimationClip.h"
#include "engine/Behaviour.h"
#include "engine/Image.h"
#include "engine/PrefabProperties.h"
#include "engine/Ref.h"
#include "engine/SceneObject.h"
#include "engine/SpriteRenderer.h"

namespace kestrel {

// Called on every frame change with (frame count, new frame); the script binding puts the
// script's table in front of these.
using SpriteAnimCallback = std::function<void(int frameNum, int frame)>;

// One registered animation: which baked frames it shows on which target, and where it is.
struct SpriteAnim {
    SpriteAnimCallback luaFunc;  // with the script's table (luaChunk) bound in
    int curFrame = 0;
    int frameNum = 0;
    float frameDelta = 0;  // seconds per frame
    float curTime = 0;     // seconds towards the next frame
    bool bLoop = false;
    bool bPlaying = false;
    engine::Ref<engine::Image> img;
    engine::Ref<engine::SpriteRenderer> rdr;
    std::shared_ptr<const std::vector<std::shared_ptr<engine::Sprite>>> sprites;  // shared by the clip's animations
    unsigned walk = 0;  // the UpdateAnim walk that last moved it
};

// Frame-by-frame sprite animations for many objects at once: each clip is baked, when the
// component wakes, into the sprites it shows frame by frame on a sample object; afterwards an
// animation is an index into those frames, moved on by UpdateAnim(dt) from the scripts.
// An id is the slot of a registered animation (0 .. registrations − 1); any other id, −1
// included, names no animation: getters answer 0 / false and setters do nothing.
class AimManager : public engine::Behaviour, public engine::PrefabSerializable {
    KESTREL_COMPONENT(AimManager, engine::Behaviour)
public:
    // Scene settings. Assigning clips, sampleGo or bUseImgType bakes again (animations already
    // registered keep the frames they had); spriteCap never drops below the registrations made.
    int GetSpriteCap() const { return spriteCap; }
    void SetSpriteCap(int cap);
    engine::SceneObject* GetSampleGo() const { return sampleGo.Get(); }
    void SetSampleGo(engine::SceneObject* go);
    const std::vector<std::shared_ptr<engine::AnimationClip>>& GetClips() const { return clips; }
    void SetClips(std::vector<std::shared_ptr<engine::AnimationClip>> c);
    bool GetUseImgType() const { return bUseImgType; }
    void SetUseImgType(bool b);

    int RegAnim(engine::SceneObject* sptTrans, const std::string& animName);
    std::shared_ptr<engine::AnimationClip> GetAnimClip(const std::string& animName) const;
    int GetFrame(int id) const;
    void SetFrame(int id, int frameIdx);
    float GetCurFrameTime(int id) const;
    void SetCurFrameTime(int id, float t);
    void SetFps(int id, float fps);
    int GetFrameNum(int id) const;
    bool IsPlaying(int id) const;
    bool IsLoop(int id) const;
    void SetLoop(int id, bool bLoop);
    void Play(int id);
    void Stop(int id);
    void ClearUpdate();
    void UpdateAnim(float dt);
    void SetLuaCbFunc(int id, SpriteAnimCallback f);

    // The baked frames of a clip, in clips order (empty for a clip that baked none).
    size_t GetClipCount() const { return spriteGroupList.size(); }
    const std::vector<std::shared_ptr<engine::Sprite>>& GetBakedFrames(size_t clipIndex) const { return *spriteGroupList[clipIndex]; }
    int GetUpdateCount() const { return updateCnt; }

    void Awake() override;
    unsigned WantedFrameSteps() const override { return eNone; }
    void CopyFrom(const engine::Component& source) override;
    void ReadProperties(engine::PropertyReader& in) override;
    void WriteProperties(engine::PropertyWriter& out) const override;

private:
    void Bake();
    SpriteAnim* Slot(int id);
    const SpriteAnim* Slot(int id) const;
    void Show(SpriteAnim& a, int frame);

    int spriteCap = 0;
    engine::Ref<engine::SceneObject> sampleGo;
    std::vector<std::shared_ptr<engine::AnimationClip>> clips;
    bool bUseImgType = false;

    std::vector<SpriteAnim> anims;
    int nextSptId = 0;
    std::vector<int> updateAnims;
    int updateCnt = 0;
    unsigned m_walk = 0;
    std::unordered_map<std::string, int> name2ClipId;
    std::vector<std::shared_ptr<const std::vector<std::shared_ptr<engine::Sprite>>>> spriteGroupList;
    std::string m_sampleGoPath;             // from the prefab: the sample object below this one
    std::vector<std::string> m_clipNames;  // from the prefab: clips held by a DynLoadManager
};

}  // namespace kestrel
