#pragma once

namespace kestrel {

// Registers the scene helpers' components by class name, so that prefabs can create them.
// Called when a LuaManager starts; more calls do nothing.
void RegisterSceneComponents();

}  // namespace kestrel
