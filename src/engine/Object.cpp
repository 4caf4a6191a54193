/*
 * Numbers objects from 1 upwards and clears the shared liveness flag on destruction.
 */
#include "engine/Object.h"

#include <atomic>

namespace engine {

namespace {
std::atomic<uint64_t> g_nextInstanceId{1};
}

Object::Object() : m_life(std::make_shared<ObjectLife>()), m_instanceId(g_nextInstanceId++) {}

Object::~Object() { m_life->bAlive = false; }

}  // namespace engine
