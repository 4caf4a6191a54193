/*
 * Translates text commands into calls on a skeleton's animation state. Awake resolves the
 * skeleton, an animation event passes its text through OnAnimationEvent to DoAnimEvent, and that
 * splits the text and calls one of the four operations, which code can also call directly. The
 * operations test the reference on each call, so a command that comes before Awake or after the
 * skeleton is gone has no effect.
 */
#include "scene/SkeletonAnim.h"

#include <vector>

#include "boot/TextUtil.h"
#include "engine/SceneObject.h"

namespace kestrel {

namespace {
// Keeps empty parts: "a;;b" gives "a", "" and "b". Empty text gives one empty part, which is why
// DoAnimEvent can read p[0] without a test.
std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(sep, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}
// Unreadable numbers become 0, so a bad track means track 0 and a bad time scale means scale 0.
int IntOf(const std::string& s) { return TryParseInt32(s).value_or(0); }
float FloatOf(const std::string& s) { return float(TryParseReal(s).value_or(0)); }
bool BoolOf(const std::string& s) { return ToLowerAscii(Trim(s)) == "true"; }
}  // namespace

void SkeletonAnim::Play(int index, const std::string& name, bool loop) {
    if (auto* s = skeleton.Get()) s->GetAnimationState().SetAnimation(index, name, loop);
}

void SkeletonAnim::Add(int index, const std::string& name, bool loop, float delay) {
    if (auto* s = skeleton.Get()) s->GetAnimationState().AddAnimation(index, name, loop, delay);
}

void SkeletonAnim::TimeScale(float scale) {
    if (auto* s = skeleton.Get()) s->SetTimeScale(scale);
}

void SkeletonAnim::EmptyAnim(int index, float du) {
    if (auto* s = skeleton.Get()) s->GetAnimationState().SetEmptyAnimation(index, du);
}

void SkeletonAnim::DoAnimEvent(const std::string& param) {
    const std::vector<std::string> p = Split(param, ';');
    const std::string& cmd = p[0];
    // The command word must match exactly, without spaces or capitals, while the animation name is
    // trimmed. Too few parts or an unknown word do nothing; surplus parts are ignored.
    if (cmd == "play" && p.size() >= 4) Play(IntOf(p[1]), Trim(p[2]), BoolOf(p[3]));
    else if (cmd == "add" && p.size() >= 5) Add(IntOf(p[1]), Trim(p[2]), BoolOf(p[3]), FloatOf(p[4]));
    else if (cmd == "timescale" && p.size() >= 2) TimeScale(FloatOf(p[1]));
    else if (cmd == "emptyanim" && p.size() >= 3) EmptyAnim(IntOf(p[1]), FloatOf(p[2]));
}

bool SkeletonAnim::OnAnimationEvent(const engine::AnimationEvent& e) {
    if (e.functionName != "DoAnimEvent") return false;
    DoAnimEvent(e.stringParameter);
    // The event counts as handled even when its text matched no command.
    return true;
}

void SkeletonAnim::Awake() {
    // A prefab names the skeleton's object by its path below this one; without a path, the
    // skeleton on this object (if any).
    if (skeleton) return;
    if (engine::SceneObject* o = GetSceneObject().Find(m_skeletonPath)) skeleton = o->GetComponent<engine::SkeletonGraphic>();
}

void SkeletonAnim::CopyFrom(const engine::Component& source) {
    if (auto* s = dynamic_cast<const SkeletonAnim*>(&source)) m_skeletonPath = s->m_skeletonPath;
}

void SkeletonAnim::ReadProperties(engine::PropertyReader& in) { in.Read("skeleton", m_skeletonPath); }

void SkeletonAnim::WriteProperties(engine::PropertyWriter& out) const {
    if (!m_skeletonPath.empty()) out.Write("skeleton", m_skeletonPath);
}

}  // namespace kestrel
