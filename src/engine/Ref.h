#pragma once
#include <cstddef>
#include <memory>
#include <type_traits>

#include "engine/Object.h"

namespace engine {

// A non-owning handle to an engine object that reads as empty once the object is destroyed.
// Comparing a destroyed handle with nullptr yields true, like asking "is it gone?".
template <class T>
class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    Ref(T* target) : m_target(target) {
        if (target) m_life = target->Life();
    }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Ref(const Ref<U>& other) : m_target(other.Get()), m_life(other.LifeHandle()) {}

    // The target, or nullptr when it never existed or has been destroyed.
    T* Get() const { return (m_life && m_life->bAlive) ? m_target : nullptr; }
    explicit operator bool() const { return Get() != nullptr; }
    T* operator->() const { return Get(); }
    T& operator*() const { return *Get(); }

    void Reset() {
        m_target = nullptr;
        m_life.reset();
    }
    const std::shared_ptr<ObjectLife>& LifeHandle() const { return m_life; }

    // Two handles are equal when they name the same live object, or when both are empty.
    template <class U>
    bool operator==(const Ref<U>& other) const {
        return static_cast<const void*>(Get()) == static_cast<const void*>(other.Get());
    }
    bool operator==(std::nullptr_t) const { return Get() == nullptr; }

private:
    T* m_target = nullptr;
    std::shared_ptr<ObjectLife> m_life;
};

template <class T, class U>
Ref<T> RefCast(const Ref<U>& ref) {
    return Ref<T>(dynamic_cast<T*>(ref.Get()));
}

}  // namespace engine
