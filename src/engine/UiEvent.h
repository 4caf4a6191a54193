#pragma once
#include <functional>
#include <utility>
#include <vector>

namespace engine {

// A list of listeners of a UI element (a button's clicks, a slider's value changes). Adding
// returns an id that removes the listener again. Listeners added or removed while the event is
// being invoked take effect from the next invocation.
template <class... Args>
class UiEvent {
public:
    using Listener = std::function<void(Args...)>;
    using ListenerId = int;

    ListenerId AddListener(Listener listener) {
        const ListenerId id = m_nextId++;
        m_listeners.emplace_back(id, std::move(listener));
        return id;
    }
    // Returns whether a listener with this id was registered.
    bool RemoveListener(ListenerId id) {
        return std::erase_if(m_listeners, [id](const auto& l) { return l.first == id; }) > 0;
    }
    void RemoveAllListeners() { m_listeners.clear(); }
    size_t GetListenerCount() const { return m_listeners.size(); }

    void Invoke(Args... args) const {
        auto snapshot = m_listeners;  // a listener may add or remove listeners
        for (auto& [id, fn] : snapshot)
            if (fn) fn(args...);
    }

private:
    std::vector<std::pair<ListenerId, Listener>> m_listeners;
    ListenerId m_nextId = 1;
};

}  // namespace engine
