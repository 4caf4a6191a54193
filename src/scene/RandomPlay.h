#pragma once
#include <string>
#include <vector>

#include "engine/Behaviour.h"
#include "engine/PrefabProperties.h"
#include "engine/Ref.h"
#include "engine/SceneObject.h"

namespace kestrel {

// Shows one of its candidates at a time, a different one at random every playInterval seconds
// of game time (with two candidates it alternates). Without candidates it removes itself.
class RandomPlay : public engine::Behaviour, public engine::PrefabSerializable {
    KESTREL_COMPONENT(RandomPlay, engine::Behaviour)
public:
    std::vector<engine::Ref<engine::SceneObject>> playObjs;  // a prefab names them by path below this object
    float playInterval = 1;

    int GetLastPlayIdx() const { return lastPlayIdx; }
    double GetPlayNextTime() const { return playNextTime; }

    void Start() override;
    void Update() override;
    void CopyFrom(const engine::Component& source) override;
    void ReadProperties(engine::PropertyReader& in) override;
    void WriteProperties(engine::PropertyWriter& out) const override;

private:
    void _playNext();
    double playNextTime = 0;
    int lastPlayIdx = -1;
    std::vector<std::string> m_paths;
};

}  // namespace kestrel
