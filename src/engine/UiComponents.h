#pragma once

namespace engine {

// Registers the engine's UI element classes (RectTransform, Text, Image, Slider, Button, ...)
// with the ComponentRegistry, once per process. The Engine constructor calls it.
void RegisterEngineUiComponents();

}  // namespace engine
