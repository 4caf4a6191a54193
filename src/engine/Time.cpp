/*
 * Forwards static calls to the clock of the current engine, so callers need no engine reference.
 * No time is stored here, and SetTimeScale changes that clock itself.
 */
#include "engine/Time.h"

#include "engine/Engine.h"

namespace engine {

namespace {
// Looked up on each call, so the result follows whichever engine is current.
Clock& C() { return Engine::Current().GetClock(); }
}

double Time::GetTime() { return C().GetTime(); }
double Time::GetDeltaTime() { return C().GetDeltaTime(); }
double Time::GetUnscaledTime() { return C().GetUnscaledTime(); }
double Time::GetUnscaledDeltaTime() { return C().GetUnscaledDeltaTime(); }
double Time::GetRealtimeSinceStartup() { return C().GetRealtimeSinceStartup(); }
double Time::GetFixedDeltaTime() { return C().GetFixedDeltaTime(); }
double Time::GetFixedTime() { return C().GetFixedTime(); }
int Time::GetTargetFrameRate() { return C().GetTargetFrameRate(); }
uint64_t Time::GetFrameCount() { return C().GetFrameCount(); }
double Time::GetTimeScale() { return C().GetTimeScale(); }
void Time::SetTimeScale(double s) { C().SetTimeScale(s); }

}  // namespace engine
