#pragma once
#include <string>
#include <vector>

#include "facades/EventValue.h"
#include "support/EngineFixture.h"

namespace kestrel::test {

// An engine fixture that also gives each test a fresh process state of the shell: AppConst and
// the release flag at their defaults, no facades, an empty event bus, the game manager's
// switches on, no package resource configuration.
class ShellFixture : public EngineFixture {
protected:
    void SetUp() override;
    void TearDown() override;
    // Recreates the engine with the shell state reset as in SetUp.
    void RestartShell(engine::Platform platform = engine::Platform::eAndroid);
};

// Records the value arrays of one bus id while it lives.
class EventRecorder {
public:
    explicit EventRecorder(int eventId);
    ~EventRecorder();
    std::vector<EventArgs> calls;

private:
    int m_id;
};

// Records the log messages while it lives.
class LogRecorder {
public:
    LogRecorder();
    ~LogRecorder();
    bool Contains(const std::string& text) const;
    std::vector<std::string> lines;  // "LEVEL message"

private:
    int m_hook;
};

}  // namespace kestrel::test
