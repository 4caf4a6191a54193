/*
 * Keeps skeleton data registered by name and plays it on scene objects. Data reaches a component
 * either directly through SetSkeletonData, as the factory does, or by the name read from a prefab,
 * which Awake looks up; in that case it must be registered before the component wakes. Play then
 * fills track 0, Update advances it by the frame's time, and Dispose ends playback for good.
 */
#include "engine/ArmatureComponent.h"

#include <map>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/SceneObject.h"
#include "engine/Time.h"

namespace engine {

namespace {
std::map<std::string, std::shared_ptr<SkeletonData>>& Registry() {
    // Built on first use, so registration also works during static initialization of other files.
    static std::map<std::string, std::shared_ptr<SkeletonData>> registry;  // main thread only
    return registry;
}
}  // namespace

void ArmatureFactory::AddSkeletonData(std::shared_ptr<SkeletonData> data) {
    if (data) Registry()[data->GetName()] = std::move(data);
}

std::shared_ptr<SkeletonData> ArmatureFactory::GetSkeletonData(const std::string& name) {
    auto it = Registry().find(name);
    return it == Registry().end() ? nullptr : it->second;
}

// Components already playing this data hold their own shared pointer and are not affected.
void ArmatureFactory::RemoveSkeletonData(const std::string& name) { Registry().erase(name); }
void ArmatureFactory::Clear() { Registry().clear(); }

ArmatureComponent* ArmatureFactory::BuildArmatureComponent(const std::string& armatureName, SceneObject* parent) {
    auto data = GetSkeletonData(armatureName);
    if (!data) {
        Log::Warning("ArmatureFactory: no armature named '" + armatureName + "'");
        return nullptr;
    }
    Ref<SceneObject> object = SceneObject::Create(armatureName, parent);
    auto* armature = object->AddComponent<ArmatureComponent>();
    armature->SetSkeletonData(std::move(data));
    return armature;
}

void ArmatureComponent::SetSkeletonData(std::shared_ptr<const SkeletonData> data) {
    // Read the name before data is moved from below; null data also clears it.
    m_armatureName = data ? data->GetName() : std::string();
    m_state.ClearTracks();
    m_state.SetData(std::move(data));
}

bool ArmatureComponent::Play(const std::string& name, int playTimes) {
    if (m_bDisposed) return false;
    // A failed start leaves the last animation's name unchanged.
    if (!m_state.SetAnimation(0, name, playTimes)) return false;
    m_lastAnimation = name;
    return true;
}

bool ArmatureComponent::IsPlaying() const {
    const TrackEntry* e = m_state.GetCurrent(0);
    return e && !m_bDisposed && !e->IsComplete();
}

void ArmatureComponent::Dispose() {
    if (m_bDisposed) return;
    // Set first: the object survives until the end of the frame, and meanwhile the flag makes Play
    // refuse, Update idle and a second Dispose return.
    m_bDisposed = true;
    m_state.ClearTracks();
    Destroy(&GetSceneObject());
}

void ArmatureComponent::Awake() {
    // Data set directly takes precedence over the name, and a component with neither wakes
    // silently.
    if (!m_state.GetData() && !m_armatureName.empty()) {
        if (auto data = ArmatureFactory::GetSkeletonData(m_armatureName)) m_state.SetData(std::move(data));
        else Log::Warning("ArmatureComponent (" + GetSceneObject().GetPath() + "): no armature named '" + m_armatureName + "'");
    }
}

void ArmatureComponent::Update() {
    if (!m_bDisposed) m_state.Update(float(Time::GetDeltaTime()));
}

void ArmatureComponent::CopyFrom(const Component& source) {
    if (auto* s = dynamic_cast<const ArmatureComponent*>(&source)) {
        // Copies the setup, not the playback: last animation and disposed flag stay this
        // component's own, and the skeleton data is shared.
        m_armatureName = s->m_armatureName;
        m_state.SetData(s->m_state.GetData());
        m_state.timeScale = s->m_state.timeScale;
    }
}

void ArmatureComponent::ReadProperties(PropertyReader& in) {
    // Only the name is read here; the data itself is resolved in Awake.
    in.Read("armatureName", m_armatureName);
    in.Read("timeScale", m_state.timeScale);
}

void ArmatureComponent::WriteProperties(PropertyWriter& out) const {
    out.Write("armatureName", m_armatureName);
    out.Write("timeScale", m_state.timeScale);
}

}  // namespace engine
