/*
 * Passes drag events to script functions, each with its own copy of the event data, and tracks in
 * isDrag whether a drag is running.
 */
#include "scripting/UIDragListener.h"

#include "scripting/UiHandlerCall.h"

namespace kestrel {

void UIDragListener::OnBeginDrag(engine::PointerEventData& e) {
    CallUiHandler(*this, "onBeginDrag", onBeginDrag, ScriptEventData(e));
    isDrag = true;
}

void UIDragListener::OnDrag(engine::PointerEventData& e) { CallUiHandler(*this, "onDrag", onDrag, ScriptEventData(e)); }

void UIDragListener::OnEndDrag(engine::PointerEventData& e) {
    CallUiHandler(*this, "onEndDrag", onEndDrag, ScriptEventData(e));
    // Cleared after the call, so onEndDrag still sees the object as dragging.
    isDrag = false;
}

void UIDragListener::OnDestroy() {
    onDrag.Release();
    onBeginDrag.Release();
    onEndDrag.Release();
}

}  // namespace kestrel
