/*
 * Forwards a fatal boot reason to the engine's quit request.
 */
#include "boot/BootFailure.h"

#include "engine/Application.h"

namespace kestrel {

void BootFailure::Fatal(std::string reason) { engine::Application::Quit(EXIT_CODE, std::move(reason)); }

}  // namespace kestrel
