#include "platform/AndroidShareData.h"
#include "scripting/Bindings.h"

namespace kestrel::lua {

// AndroidShareData.New(packName, fileName); obj:GetString(key) gives nil for a key never saved.
// IsInstallApp needs no store: AndroidShareData.IsInstallApp(name) works as well.
KESTREL_LUA_BINDING(AndroidShareData) {
    using A = kestrel::AndroidShareData;
    b.Class<A>("AndroidShareData")
        .Constructor<std::string, std::string>()
        .Function("IsInstallApp", &A::IsInstallApp)
        .Method("GetString", &A::GetString)
        .Method("SetString", &A::SetString)
        .Method("StartActivity", &A::StartActivity)
        .Method("IsInstallApp", [](A&, const std::string& name) { return A::IsInstallApp(name); })
        .ReadOnlyField("PackName", &A::PackName)
        .ReadOnlyField("FileName", &A::FileName);
}

}  // namespace kestrel::lua
