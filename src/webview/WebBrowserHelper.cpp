/*
 * Keeps the scene object it is given and logs a warning each time a helper is made.
 */
#include "webview/WebBrowserHelper.h"

#include "engine/Log.h"
#include "engine/SceneObject.h"

namespace kestrel {

WebBrowserHelper::WebBrowserHelper(engine::SceneObject* transform) : m_transform(transform) {
    engine::Log::Warning("WebBrowserHelper does nothing on this platform: pages are shown with WebViewHelper");
}

}  // namespace kestrel
