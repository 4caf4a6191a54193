/*
 * Exposes the clock, the stored preferences, the application and the screen to scripts as static
 * classes, which have no instance. Each entry forwards to a static engine function or to the
 * current Prefs object, so no state is kept here. Lambdas stand where a value must be converted or
 * an argument fixed.
 */
#include "engine/Application.h"
#include "engine/Prefs.h"
#include "engine/Time.h"
#include "lua/EngineBindings.h"

namespace kestrel::lua {

// Time, prefs, the application and the screen: static classes.
KESTREL_LUA_BINDING(EngineServices) {
    using engine::Prefs;
    using engine::Time;
    // frameCount is turned into a double, which holds whole numbers exactly up to 2^53. timeScale
    // is the one entry here with a setter.
    b.EngineStaticClass("Time")
        .StaticProperty("time", &Time::GetTime)
        .StaticProperty("deltaTime", &Time::GetDeltaTime)
        .StaticProperty("unscaledTime", &Time::GetUnscaledTime)
        .StaticProperty("unscaledDeltaTime", &Time::GetUnscaledDeltaTime)
        .StaticProperty("realtimeSinceStartup", &Time::GetRealtimeSinceStartup)
        .StaticProperty("fixedDeltaTime", &Time::GetFixedDeltaTime)
        .StaticProperty("frameCount", [] { return double(Time::GetFrameCount()); })
        .StaticProperty("timeScale", &Time::GetTimeScale, &Time::SetTimeScale);
    // Prefs::Current() is asked on each call and not captured once, so scripts follow whichever
    // store is current. The getters take the caller's own fallback as second argument. Save has an
    // empty body, so calling it changes nothing.
    b.EngineStaticClass("Prefs")
        .Function("GetString", [](std::string k, std::string fallback) { return Prefs::Current().GetString(k, fallback); })
        .Function("SetString", [](std::string k, std::string v) { Prefs::Current().SetString(k, v); })
        .Function("GetInt", [](std::string k, int fallback) { return Prefs::Current().GetInt(k, fallback); })
        .Function("SetInt", [](std::string k, int v) { Prefs::Current().SetInt(k, v); })
        .Function("GetFloat", [](std::string k, float fallback) { return Prefs::Current().GetFloat(k, fallback); })
        .Function("SetFloat", [](std::string k, float v) { Prefs::Current().SetFloat(k, v); })
        .Function("HasKey", [](std::string k) { return Prefs::Current().HasKey(k); })
        .Function("DeleteKey", [](std::string k) { Prefs::Current().DeleteKey(k); })
        .Function("DeleteAll", [] { Prefs::Current().DeleteAll(); })
        .Function("Save", [] {});
    // The platform reaches scripts as its name, a string, not as an enum number. Quit passes exit
    // code 0, so a script cannot choose another one. Of the properties, targetFrameRate alone can
    // be assigned.
    b.EngineStaticClass("Application")
        .StaticProperty("platform", [] { return std::string(engine::PlatformName(engine::Application::GetPlatform())); })
        .StaticProperty("isMobilePlatform", &engine::Application::IsMobilePlatform)
        .StaticProperty("persistentDataPath", [] { return engine::Application::GetPersistentDataPath(); })
        .StaticProperty("dataPath", [] { return engine::Application::GetDataPath(); })
        .StaticProperty("targetFrameRate", &engine::Application::GetTargetFrameRate, &engine::Application::SetTargetFrameRate)
        .Function("Quit", [] { engine::Application::Quit(0); });
    // The screen in pixels: a window's size follows it, and a resized window changes it.
    b.EngineStaticClass("Screen")
        .StaticProperty("width", &engine::Screen::GetWidth)
        .StaticProperty("height", &engine::Screen::GetHeight)
        .StaticProperty("fullScreen", &engine::Screen::IsFullScreen)
        .Function("SetResolution", &engine::Screen::SetResolution);
}

}  // namespace kestrel::lua
