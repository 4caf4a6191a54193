#pragma once

namespace kestrel {

// Registry names of a facade's managers. The timer manager is registered as "TimeManager".
struct ManagerName {
    static constexpr const char* Lua = "LuaManager";
    static constexpr const char* Game = "GameManager";
    static constexpr const char* Timer = "TimeManager";
    static constexpr const char* Panel = "PanelManager";
    static constexpr const char* Resource = "ResourceManager";
    static constexpr const char* Thread = "ThreadManager";
};

}  // namespace kestrel
