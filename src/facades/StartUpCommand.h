#pragma once

namespace kestrel {

class AppFacade;

// Registers a facade's six managers in their order: the script machine host first, the game
// manager (whose creation begins the facade's lifecycle) last. A facade that is already started
// finds every name registered and gets nothing new.
struct StartUpCommand {
    static void Execute(AppFacade& app);
};

}  // namespace kestrel
