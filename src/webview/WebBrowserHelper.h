#pragma once
#include <functional>
#include <string>

#include "engine/Ref.h"

namespace engine {
class SceneObject;
}

namespace kestrel {

// An embedded-browser interface that the supported platforms do not offer: every operation
// does nothing, IsLoaded stays false, and the profile and cache calls answer true. Scripts use
// WebViewHelper for pages; making one logs a warning saying so.
class WebBrowserHelper {
public:
    using WebBrowserHelper_Callback = std::function<void(std::string text)>;

    explicit WebBrowserHelper(engine::SceneObject* transform);

    void Resize(int /*width*/, int /*height*/) {}
    void LoadHTML(const std::string& /*url*/, const std::string& /*html*/) {}
    void RegisterFunction(const std::string& /*funcname*/, WebBrowserHelper_Callback /*call*/) {}
    void EvalJS(const std::string& /*script*/, WebBrowserHelper_Callback /*call*/) {}
    void Stop() {}
    void Reload() {}
    void ForceReload() {}
    void Dispose() {}
    bool SetProfilePath(const std::string& /*path*/) { return true; }
    bool ClearCache(const std::string& /*path*/) { return true; }
    bool IsLoaded() const { return false; }

private:
    engine::Ref<engine::SceneObject> m_transform;
};

}  // namespace kestrel
