#pragma once

namespace engine {
class Engine;
}

namespace kestrel {

// Builds the start scene of the shell in the given engine: one root object "GameManager"
// carrying the boot component.
void BuildStartScene(engine::Engine& engine);

}  // namespace kestrel
