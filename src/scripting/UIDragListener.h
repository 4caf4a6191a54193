#pragma once
#include "engine/Behaviour.h"
#include "engine/EventHandlers.h"
#include "lua/LuaRef.h"

namespace kestrel {

// Forwards the drags of its object to script functions: onBeginDrag(event data) as the drag
// begins (then it counts as dragging), onDrag(event data) while it moves, onEndDrag(event
// data) at its end (then it no longer counts as dragging). A linked UIClickLisnter ignores
// clicks while a drag is running.
class UIDragListener : public engine::Behaviour,
                       public engine::IBeginDragHandler,
                       public engine::IDragHandler,
                       public engine::IEndDragHandler {
    KESTREL_COMPONENT(UIDragListener, engine::Behaviour)

public:
    lua::LuaFunction onDrag, onBeginDrag, onEndDrag;
    bool isDrag = false;

    bool GetIsDraging() const { return isDrag; }

    void OnBeginDrag(engine::PointerEventData& e) override;
    void OnDrag(engine::PointerEventData& e) override;
    void OnEndDrag(engine::PointerEventData& e) override;
    void OnDestroy() override;
    unsigned WantedFrameSteps() const override { return eNone; }
};

}  // namespace kestrel
