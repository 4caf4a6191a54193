#pragma once
#include <memory>

#include "engine/Behaviour.h"
#include "engine/Ref.h"

namespace kestrel {

class AppFacade;
class LuaManager;
class ResourceManager;
class TimerManager;
class ThreadManager;

// Base of the managers and the script behaviours: finds the owning facade through the
// AppFacadeWrapper on its own scene object and caches the facade's managers.
class Base : public engine::Behaviour {
    KESTREL_COMPONENT(Base, engine::Behaviour)

public:
    // The owning facade, or nullptr when the object carries no AppFacadeWrapper.
    std::shared_ptr<AppFacade> GetFacade();
    // The facade's managers ("LuaManager", "ResourceManager", "TimeManager", "ThreadManager"),
    // nullptr when not registered. Without a facade: ShellError.
    LuaManager* GetLuaManager();
    ResourceManager* GetResManager();
    TimerManager* GetTimerManager();
    ThreadManager* GetThreadManager();

protected:
    std::shared_ptr<AppFacade> m_Facade;
    engine::Ref<LuaManager> m_LuaMgr;
    engine::Ref<ResourceManager> m_ResMgr;
    engine::Ref<TimerManager> m_TimerMgr;
    engine::Ref<ThreadManager> m_ThreadMgr;

private:
    AppFacade& RequireFacade();
    // The cached manager, looked up again when the cache is empty or its component is gone.
    template <class T>
    T* CachedManager(engine::Ref<T>& cache, const char* registryName);
};

}  // namespace kestrel
