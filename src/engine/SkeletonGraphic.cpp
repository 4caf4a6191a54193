/*
 * Connects a skeleton animation state to the component life cycle. The prefab supplies a skeleton
 * name, Awake resolves it to data, and Update then feeds the frame time to the state.
 */
#include "engine/SkeletonGraphic.h"

#include "engine/ArmatureComponent.h"
#include "engine/Log.h"
#include "engine/SceneObject.h"
#include "engine/Time.h"

namespace engine {

void SkeletonGraphic::SetSkeletonData(std::shared_ptr<const SkeletonData> data) {
    m_dataName = data ? data->GetName() : std::string();
    // Tracks are cleared before the data changes, so end listeners run while the state still holds
    // the old skeleton.
    m_state.ClearTracks();
    m_state.SetData(std::move(data));
}

void SkeletonGraphic::Awake() {
    // Data set before waking wins over the name.
    if (!m_state.GetData() && !m_dataName.empty()) {
        if (auto data = ArmatureFactory::GetSkeletonData(m_dataName)) m_state.SetData(std::move(data));
        else Log::Warning("SkeletonGraphic (" + GetSceneObject().GetPath() + "): no skeleton named '" + m_dataName + "'");
    }
}

void SkeletonGraphic::Update() { m_state.Update(float(Time::GetDeltaTime())); }

void SkeletonGraphic::CopyFrom(const Component& source) {
    Graphic::CopyFrom(source);
    if (auto* s = dynamic_cast<const SkeletonGraphic*>(&source)) {
        m_dataName = s->m_dataName;
        // The data is shared with the source; its playing tracks and queues are not copied.
        m_state.SetData(s->m_state.GetData());
        m_state.timeScale = s->m_state.timeScale;
    }
}

void SkeletonGraphic::ReadProperties(PropertyReader& in) {
    Graphic::ReadProperties(in);
    in.Read("skeletonDataName", m_dataName);
    in.Read("timeScale", m_state.timeScale);
}

void SkeletonGraphic::WriteProperties(PropertyWriter& out) const {
    Graphic::WriteProperties(out);
    out.Write("skeletonDataName", m_dataName);
    out.Write("timeScale", m_state.timeScale);
}

}  // namespace engine
