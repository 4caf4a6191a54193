/*
 * Finds a component's facade and managers on first use and keeps them: GetFacade reads the
 * AppFacadeWrapper on the same scene object, and the manager getters look up their registry name
 * through CachedManager.
 */
#include "facades/Base.h"

#include "engine/SceneObject.h"
#include "facades/AppFacade.h"
#include "facades/AppFacadeWrapper.h"
#include "facades/ManagerName.h"
#include "resources/ResourceManager.h"
#include "scripting/LuaManager.h"
#include "scripting/TimerManager.h"
#include "update/ThreadManager.h"

namespace kestrel {

std::shared_ptr<AppFacade> Base::GetFacade() {
    // A miss is not remembered, so a wrapper added later is found by the next call.
    if (!m_Facade)
        if (auto* w = GetSceneObject().GetComponent<AppFacadeWrapper>()) m_Facade = w->appFacade;
    return m_Facade;
}

AppFacade& Base::RequireFacade() {
    auto f = GetFacade();
    if (!f) throw ShellError(GetSceneObject().GetPath() + " has no AppFacadeWrapper: no facade to ask for its managers");
    return *f;
}

template <class T>
T* Base::CachedManager(engine::Ref<T>& cache, const char* registryName) {
    // A filled cache skips RequireFacade, so its throw can come only while the cache is empty.
    if (!cache) cache = RequireFacade().GetManager<T>(registryName);
    return cache.Get();
}

LuaManager* Base::GetLuaManager() { return CachedManager(m_LuaMgr, ManagerName::Lua); }
ResourceManager* Base::GetResManager() { return CachedManager(m_ResMgr, ManagerName::Resource); }
TimerManager* Base::GetTimerManager() { return CachedManager(m_TimerMgr, ManagerName::Timer); }
ThreadManager* Base::GetThreadManager() { return CachedManager(m_ThreadMgr, ManagerName::Thread); }

}  // namespace kestrel
