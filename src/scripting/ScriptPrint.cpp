/*
 * Holds the print switch in one atomic flag that threads may read and write without locking.
 */
#include "scripting/ScriptPrint.h"

#include <atomic>

namespace kestrel {

namespace {
std::atomic<bool> g_bEnabled{true};
}

bool ScriptPrint::IsEnabled() { return g_bEnabled.load(std::memory_order_relaxed); }
void ScriptPrint::SetEnabled(bool bEnabled) { g_bEnabled.store(bEnabled, std::memory_order_relaxed); }

}  // namespace kestrel
