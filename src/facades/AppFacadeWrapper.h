#pragma once
#include <memory>

#include "engine/Component.h"

namespace kestrel {

class AppFacade;

// Marks the scene object it sits on as belonging to a facade; managers and script behaviours on
// that object find their facade through it.
class AppFacadeWrapper : public engine::Component {
    KESTREL_COMPONENT(AppFacadeWrapper, engine::Component)

public:
    unsigned WantedFrameSteps() const override { return eNone; }
    void CopyFrom(const engine::Component& source) override;

    std::shared_ptr<AppFacade> appFacade;
};

}  // namespace kestrel
