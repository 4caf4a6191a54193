#pragma once
#include <string>

#include "engine/Component.h"

namespace kestrel {

// Receiver that lets native code write into the engine log; native code addresses it by the
// method name "AndLog".
class NativeLogAgent : public engine::Component {
    KESTREL_COMPONENT(NativeLogAgent, engine::Component)
public:
    static constexpr const char* METHOD_NAME = "AndLog";
    void AndLog(const std::string& text);
    unsigned WantedFrameSteps() const override { return eNone; }
};

}  // namespace kestrel
