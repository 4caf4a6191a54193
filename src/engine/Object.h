#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace engine {

// Shared liveness flag of an engine object. Handles keep it alive after the object itself is
// gone, so "does it still exist?" is a cheap, safe question.
struct ObjectLife {
    bool bAlive = true;
};

// Base of scene objects and components: a name, an instance id and a liveness flag.
class Object {
public:
    Object();
    virtual ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    const std::string& GetName() const { return m_name; }
    virtual void SetName(std::string name) { m_name = std::move(name); }
    uint64_t GetInstanceId() const { return m_instanceId; }

    // True once the engine has destroyed the object (its memory may be released soon after).
    bool IsDestroyed() const { return !m_life->bAlive; }
    // True between a deferred Destroy request and the end of the frame.
    bool IsDestroyPending() const { return m_bDestroyPending; }

    const std::shared_ptr<ObjectLife>& Life() const { return m_life; }

protected:
    void MarkDead() { m_life->bAlive = false; }
    std::string m_name;
    bool m_bDestroyPending = false;

private:
    friend class Scene;
    std::shared_ptr<ObjectLife> m_life;
    uint64_t m_instanceId;
};

}  // namespace engine
