/*
 * Plays sprite animations from frame lists baked once per clip, so playback needs no clip
 * sampling. Awake sizes the slots and calls Bake, which poses a sample object and collects its
 * sprites. RegAnim then ties a target object to a baked list and returns the id that the other
 * calls take. Play and Stop keep the list of running ids, and UpdateAnim advances those by the
 * elapsed time, showing a sprite and calling back when the frame changes.
 */
#include "scene/AimManager.h"

#include <cmath>

#include "boot/TextUtil.h"
#include "engine/Log.h"
#include "scene/DynLoadManager.h"

namespace kestrel {

namespace {
using Frames = std::vector<std::shared_ptr<engine::Sprite>>;
}  // namespace

void AimManager::Awake() {
    anims.resize(size_t(spriteCap > 0 ? spriteCap : 0));
    updateAnims.resize(anims.size());
    nextSptId = 0;
    updateCnt = 0;
    // Clips already set take precedence over the recorded names. A name that isn't found still
    // adds a null entry, which Bake handles.
    if (clips.empty())
        for (auto& name : m_clipNames) {
            clips.push_back(DynLoadManager::FindAnimClip(name));
            if (!clips.back()) engine::Log::Error("AimManager: no DynLoadManager holds the clip '" + name + "'");
        }
    Bake();
}

// Rebuilds the frame lists and the name table from clips. Position i means the same clip in clips,
// spriteGroupList and name2ClipId. Animations registered earlier share ownership of their old
// lists and keep playing those.
void AimManager::Bake() {
    if (!sampleGo && !m_sampleGoPath.empty()) sampleGo = GetSceneObject().Find(m_sampleGoPath);
    name2ClipId.clear();
    name2ClipId.reserve(20);
    spriteGroupList.clear();
    spriteGroupList.reserve(clips.size());
    engine::SceneObject* sample = sampleGo.Get();
    engine::Image* sampleImg = sample ? sample->GetComponent<engine::Image>() : nullptr;
    engine::SpriteRenderer* sampleRdr = sample ? sample->GetComponent<engine::SpriteRenderer>() : nullptr;
    if (!clips.empty() && (bUseImgType ? !sampleImg : !sampleRdr))
        engine::Log::Error(std::string("AimManager: sampleGo has no ") + (bUseImgType ? "Image" : "SpriteRenderer") +
                           ", its clips bake to empty frames");
    for (size_t i = 0; i < clips.size(); ++i) {
        const engine::AnimationClip* clip = clips[i].get();
        auto frames = std::make_shared<Frames>();
        if (!clip || clip->IsEmpty()) engine::Log::Error("clip is empty");
        const float rate = clip ? clip->GetFrameRate() : 0;
        // An empty clip, or one without a usable frame rate, bakes to no frames.
        if (clip && !clip->IsEmpty() && std::isfinite(rate) && rate > 0) {
            // Rounds to the nearest whole frame: 0.5 s at 12 frames per second gives 6, and a
            // product of 5.98 gives 6 too. A count of a million or more bakes to no frames.
            const double count = std::floor(double(clip->GetLength()) * rate + 0.5);
            const int n = count > 0 && count < 1e6 ? int(count) : 0;
            frames->reserve(size_t(n));
            for (int j = 0; j < n; ++j) {
                // Samples the middle of the frame, away from the key boundaries: at 10 frames per
                // second, frame 0 is read at 0.05 s and frame 1 at 0.15 s.
                if (sample) clip->SampleAnimation(*sample, (1 / rate) * (float(j) + 0.5f));
                if (bUseImgType) frames->push_back(sampleImg ? sampleImg->GetSprite() : nullptr);
                else frames->push_back(sampleRdr ? sampleRdr->GetSprite() : nullptr);
            }
        }
        // Added even when empty, because skipping a clip would shift the later lists away from
        // their clip indexes.
        spriteGroupList.push_back(std::move(frames));
        const std::string name = clip ? clip->GetName() : std::string();
        if (!clip) continue;
        // The first clip with a name keeps it; a later duplicate is baked but can't be reached by
        // name.
        if (!name2ClipId.emplace(name, int(i)).second) engine::Log::Error("-------重复 clip： " + name);
    }
}

// Hands out ids from 0 upwards, and a failed call returns -1 without using one up. With spriteCap
// 3 the ids are 0, 1 and 2. The animation starts stopped, and its target's sprite is left alone
// until a frame is shown.
int AimManager::RegAnim(engine::SceneObject* sptTrans, const std::string& animName) {
    const int id = nextSptId;
    if (id > spriteCap - 1) {
        engine::Log::Error("--------RegAnim---Out of array!! " + std::to_string(id));
        return -1;
    }
    const auto it = name2ClipId.find(Trim(animName));
    if (it == name2ClipId.end()) {
        engine::Log::Error("AimManager RegAnim: no clip named '" + Trim(animName) + "'");
        return -1;
    }
    const engine::AnimationClip& clip = *clips[size_t(it->second)];
    SpriteAnim& a = anims[size_t(id)];
    a.sprites = spriteGroupList[size_t(it->second)];
    a.frameNum = int(a.sprites->size());
    a.frameDelta = clip.GetFrameRate() > 0 ? 1 / clip.GetFrameRate() : 0;
    a.curTime = 0;
    a.bLoop = clip.IsLooping();
    a.bPlaying = false;
    // The mode at registration decides which component is driven; a later SetUseImgType doesn't
    // change it here. Without a target, time and callbacks still run.
    a.img = bUseImgType && sptTrans ? sptTrans->GetComponent<engine::Image>() : nullptr;
    a.rdr = !bUseImgType && sptTrans ? sptTrans->GetComponent<engine::SpriteRenderer>() : nullptr;
    ++nextSptId;
    return id;
}

std::shared_ptr<engine::AnimationClip> AimManager::GetAnimClip(const std::string& animName) const {
    const auto it = name2ClipId.find(Trim(animName));
    return it == name2ClipId.end() ? nullptr : clips[size_t(it->second)];
}

// Accepts registered ids, not the whole capacity, so the -1 of a failed RegAnim gives null. The
// pointer is into anims and may dangle once SetSpriteCap resizes it.
SpriteAnim* AimManager::Slot(int id) { return id >= 0 && id < nextSptId ? &anims[size_t(id)] : nullptr; }
const SpriteAnim* AimManager::Slot(int id) const { return id >= 0 && id < nextSptId ? &anims[size_t(id)] : nullptr; }

// The frame must lie in 0..frameNum-1; callers see to that.
void AimManager::Show(SpriteAnim& a, int frame) {
    const auto& sprite = (*a.sprites)[size_t(frame)];
    if (auto* img = a.img.Get()) img->SetSprite(sprite);
    else if (auto* rdr = a.rdr.Get()) rdr->SetSprite(sprite);
}

int AimManager::GetFrame(int id) const {
    const SpriteAnim* a = Slot(id);
    return a ? a->curFrame : 0;
}

// Shows the frame at once, playing or not, and restarts its time. The script callback isn't run.
void AimManager::SetFrame(int id, int frameIdx) {
    SpriteAnim* a = Slot(id);
    if (!a) return;
    if (frameIdx < 0 || frameIdx >= a->frameNum) {
        engine::Log::Error("AimManager SetFrame: frame " + std::to_string(frameIdx) + " of animation " + std::to_string(id) +
                           " is outside 0.." + std::to_string(a->frameNum - 1));
        return;
    }
    Show(*a, frameIdx);
    a->curFrame = frameIdx;
    a->curTime = 0;
}

float AimManager::GetCurFrameTime(int id) const {
    const SpriteAnim* a = Slot(id);
    return a ? a->curTime : 0;
}

// Time spent in the current frame; a value above frameDelta moves the animation on at the next
// UpdateAnim.
void AimManager::SetCurFrameTime(int id, float t) {
    if (SpriteAnim* a = Slot(id)) a->curTime = t;
}

void AimManager::SetFps(int id, float fps) {
    SpriteAnim* a = Slot(id);
    // The bound rules out zero and negative rates. 20 frames per second gives 0.05 s, for this
    // animation alone.
    if (a && fps > 0.001f) a->frameDelta = 1 / fps;
}

int AimManager::GetFrameNum(int id) const {
    const SpriteAnim* a = Slot(id);
    return a ? a->frameNum : 0;
}

bool AimManager::IsPlaying(int id) const {
    const SpriteAnim* a = Slot(id);
    return a && a->bPlaying;
}

bool AimManager::IsLoop(int id) const {
    const SpriteAnim* a = Slot(id);
    return a && a->bLoop;
}

void AimManager::SetLoop(int id, bool bLoop) {
    if (SpriteAnim* a = Slot(id)) a->bLoop = bLoop;
}

// Resumes from curFrame rather than rewinding. The bPlaying test keeps an id from entering the
// update list twice.
void AimManager::Play(int id) {
    SpriteAnim* a = Slot(id);
    if (!a || a->bPlaying || updateCnt >= spriteCap || size_t(updateCnt) >= updateAnims.size()) return;
    // A looping step takes the frame modulo frameNum, so a count of zero must not reach the update
    // list.
    if (a->frameNum <= 0) {
        engine::Log::Error("AimManager Play: animation " + std::to_string(id) + " has no frames");
        return;
    }
    a->bPlaying = true;
    updateAnims[size_t(updateCnt++)] = id;
}

void AimManager::Stop(int id) {
    SpriteAnim* a = Slot(id);
    if (!a || !a->bPlaying) return;
    for (int i = 0; i < updateCnt; ++i)
        if (updateAnims[size_t(i)] == id) {
            // The last entry fills the gap, so order isn't kept: stopping 4 in [4, 7, 9] leaves
            // [9, 7].
            updateAnims[size_t(i)] = updateAnims[size_t(updateCnt - 1)];
            --updateCnt;
            a->bPlaying = false;
            return;
        }
}

void AimManager::ClearUpdate() {
    // The animations leave the update list, so they are no longer playing either.
    for (int i = 0; i < updateCnt; ++i) anims[size_t(updateAnims[size_t(i)])].bPlaying = false;
    updateCnt = 0;
}

void AimManager::UpdateAnim(float dt) {
    // An infinite or NaN step would leave curTime unusable for later updates.
    if (!std::isfinite(dt)) return;
    // From the last entry down: a Stop during the walk moves the last entry into the freed
    // place. When a callback stops an entry not yet visited, that last entry (visited already)
    // comes round again: the walk's stamp skips it.
    const unsigned walk = ++m_walk;
    for (int i = updateCnt - 1; i >= 0; --i) {
        if (i >= updateCnt) continue;  // a callback emptied the list under us
        const int id = updateAnims[size_t(i)];
        SpriteAnim& a = anims[size_t(id)];
        // Example: in [A, B, C], C runs first, then B's callback stops A. C moves to place 0 and
        // would advance twice without this test.
        if (a.walk == walk) continue;
        a.walk = walk;
        const int start = a.curFrame;
        int frame = start;
        float t = a.curTime + dt;
        if (a.bLoop) {
            // Whole cycles come back to the same frame: drop them, so a long step costs no more
            // than two cycles of frames.
            const float cycle = a.frameDelta * float(a.frameNum);
            // With 4 frames of 0.1 s, t = 1.35 becomes 0.15 + 0.4 = 0.55. That is 5 steps with
            // 0.05 left, the same frame as the 13 steps of the full time.
            if (cycle > 0 && t > 2 * cycle) t = std::fmod(t, cycle) + cycle;
            while (t > a.frameDelta) {
                frame = (frame + 1) % a.frameNum;
                t -= a.frameDelta;
            }
        } else {
            while (frame < a.frameNum && t > a.frameDelta) {
                ++frame;
                t -= a.frameDelta;
            }
            if (frame >= a.frameNum) {
                // curFrame isn't written on this path, so it stays a valid index.
                Stop(id);
                continue;
            }
        }
        // Stored before the frame test, so that steps shorter than a frame add up over several
        // calls.
        a.curTime = t;
        if (frame == start) continue;
        a.curFrame = frame;
        Show(a, frame);
        if (a.luaFunc) {
            const SpriteAnimCallback f = a.luaFunc;  // the callback may replace itself
            // Nothing uses the reference a after this call, since a callback that changes the
            // capacity may move anims.
            f(a.frameNum, frame);
        }
    }
}

void AimManager::SetLuaCbFunc(int id, SpriteAnimCallback f) {
    SpriteAnim* a = Slot(id);
    if (!a) {
        engine::Log::Error("AimManager SetLuaCbFunc: no animation " + std::to_string(id));
        return;
    }
    a->luaFunc = std::move(f);
}

void AimManager::SetSpriteCap(int cap) {
    // Never goes below the number of ids handed out, so registered slots survive. Before Awake the
    // value is just recorded, and Awake does the sizing.
    spriteCap = cap < nextSptId ? nextSptId : cap;
    if (!HasAwoken()) return;
    anims.resize(size_t(spriteCap));
    updateAnims.resize(size_t(spriteCap));
}

void AimManager::SetSampleGo(engine::SceneObject* go) {
    sampleGo = go;
    if (HasAwoken()) Bake();
}

void AimManager::SetClips(std::vector<std::shared_ptr<engine::AnimationClip>> c) {
    clips = std::move(c);
    // name2ClipId holds indexes into clips, so the table must be rebuilt whenever the clips are
    // replaced.
    if (HasAwoken()) Bake();
}

void AimManager::SetUseImgType(bool b) {
    bUseImgType = b;
    if (HasAwoken()) Bake();
}

// Copies the settings, not the slots or running animations; those come from this component's own
// Awake. A source of another type is ignored.
void AimManager::CopyFrom(const engine::Component& source) {
    if (auto* s = dynamic_cast<const AimManager*>(&source)) {
        spriteCap = s->spriteCap;
        sampleGo = s->sampleGo;
        clips = s->clips;
        bUseImgType = s->bUseImgType;
        m_sampleGoPath = s->m_sampleGoPath;
        m_clipNames = s->m_clipNames;
    }
}

// The sample object and clips arrive as a path and names; Bake and Awake resolve them later.
void AimManager::ReadProperties(engine::PropertyReader& in) {
    in.Read("spriteCap", spriteCap);
    in.Read("bUseImgType", bUseImgType);
    in.Read("sampleGo", m_sampleGoPath);
    in.Read("clips", m_clipNames);
}

void AimManager::WriteProperties(engine::PropertyWriter& out) const {
    out.Write("spriteCap", spriteCap);
    out.Write("bUseImgType", bUseImgType);
    if (!m_sampleGoPath.empty()) out.Write("sampleGo", m_sampleGoPath);
    if (!m_clipNames.empty()) out.Write("clips", m_clipNames);
}

}  // namespace kestrel
