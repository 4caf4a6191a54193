/*
 * Provides two observers for engine tests: a component that journals its lifecycle calls and a
 * capture of log messages. Several recorders can write to one journal, so the order of entries
 * shows the order of calls across objects. The test owns the journal, and it must outlive the
 * recorders that point to it.
 */
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "engine/Behaviour.h"
#include "engine/Log.h"

namespace kestrel::test {

// Every call of every lifecycle step, as "Name.Step", in one shared journal.
class Recorder : public engine::Behaviour {
    KESTREL_COMPONENT(Recorder, Behaviour)

public:
    Recorder() = default;
    // Without a journal, as after the default constructor, Note does nothing.
    Recorder(std::string label, std::vector<std::string>* journal) : m_label(std::move(label)), m_journal(journal) {}
    // The added mark tells a copy's entries from the original's: "r" becomes "r'". The onUpdate
    // callback is not carried over.
    void CopyFrom(const Component& source) override {
        auto& r = static_cast<const Recorder&>(source);
        m_label = r.m_label + "'";
        m_journal = r.m_journal;
    }

    void Awake() override { Note("Awake"); }
    void OnEnable() override { Note("OnEnable"); }
    void Start() override { Note("Start"); }
    void FixedUpdate() override { Note("FixedUpdate"); }
    void Update() override {
        // Noted before the callback, so that steps the callback triggers come after it in the
        // journal.
        Note("Update");
        if (onUpdate) onUpdate();
    }
    void LateUpdate() override { Note("LateUpdate"); }
    void OnGUI() override { Note("OnGUI"); }
    void OnDisable() override { Note("OnDisable"); }
    void OnDestroy() override { Note("OnDestroy"); }

    void Note(const std::string& step) {
        if (m_journal) m_journal->push_back(m_label + "." + step);
    }
    std::function<void()> onUpdate;

private:
    std::string m_label;
    std::vector<std::string>* m_journal = nullptr;
};

// Collects the log messages handed to the hooks while it lives.
class LogCapture {
public:
    struct Message {
        std::string condition, stackTrace;
        engine::LogLevel level;
    };
    LogCapture() {
        // The hook keeps a pointer to this object, so the destructor has to remove it.
        m_id = engine::Log::AddHook([this](const std::string& c, const std::string& t, engine::LogLevel l) {
            messages.push_back({c, t, l});
        });
    }
    ~LogCapture() { engine::Log::RemoveHook(m_id); }
    int Count(engine::LogLevel level) const {
        int n = 0;
        for (auto& m : messages) n += m.level == level;
        return n;
    }
    std::vector<Message> messages;

private:
    int m_id;
};

}  // namespace kestrel::test
