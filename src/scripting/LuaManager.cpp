#include "scripting/LuaManager.h"

namespace kestrel {

void LuaManager::InitStart() { m_bStarted = true; }

void LuaManager::Close() { m_bClosed = true; }

}  // namespace kestrel
