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
    if (!m_Facade)
        if (auto* w = GetSceneObject().GetComponent<AppFacadeWrapper>()) m_Facade = w->appFacade;
    return m_Facade;
}

AppFacade& Base::RequireFacade() {
    auto f = GetFacade();
    if (!f) throw ShellError(GetSceneObject().GetPath() + " has no AppFacadeWrapper: no facade to ask for its managers");
    return *f;
}

LuaManager* Base::GetLuaManager() {
    if (!m_LuaMgr) m_LuaMgr = RequireFacade().GetManager<LuaManager>(ManagerName::Lua);
    return m_LuaMgr.Get();
}

ResourceManager* Base::GetResManager() {
    if (!m_ResMgr) m_ResMgr = RequireFacade().GetManager<ResourceManager>(ManagerName::Resource);
    return m_ResMgr.Get();
}

TimerManager* Base::GetTimerManager() {
    if (!m_TimerMgr) m_TimerMgr = RequireFacade().GetManager<TimerManager>(ManagerName::Timer);
    return m_TimerMgr.Get();
}

ThreadManager* Base::GetThreadManager() {
    if (!m_ThreadMgr) m_ThreadMgr = RequireFacade().GetManager<ThreadManager>(ManagerName::Thread);
    return m_ThreadMgr.Get();
}

}  // namespace kestrel
