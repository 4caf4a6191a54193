#pragma once

namespace kestrel {

// Registers the shell's UI components (TextSpacing, FontGradient, GraphicRaycaster3d,
// HyperlinkText, PageCurlBook) by class name, so that prefabs and AddComponent can create
// them. Called when a LuaManager registers its bindings; more calls do nothing.
void RegisterUiComponents();

}  // namespace kestrel
