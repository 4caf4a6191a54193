/*
 * Sends control values of several types through one template to the stored script function.
 */
#include "scripting/UIValueChangeEvent.h"

#include "scripting/UiHandlerCall.h"

namespace kestrel {

template <class V>
void UIValueChangeEvent::Relay(const V& v) {
    CallUiHandler(*this, "UIValueChangeEvent", luaCallBack, v);
}

// The header's inline callers need these instantiations to link; a new value type needs its own
// line.
template void UIValueChangeEvent::Relay(const int&);
template void UIValueChangeEvent::Relay(const float&);
template void UIValueChangeEvent::Relay(const bool&);
template void UIValueChangeEvent::Relay(const std::string&);
template void UIValueChangeEvent::Relay(const engine::Vector2&);

}  // namespace kestrel
