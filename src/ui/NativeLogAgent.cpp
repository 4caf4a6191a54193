/*
 * Passes received text to the engine log at info level, unchanged.
 */
#include "ui/NativeLogAgent.h"

#include "engine/Log.h"

namespace kestrel {

void NativeLogAgent::AndLog(const std::string& text) { engine::Log::Info(text); }

}  // namespace kestrel
