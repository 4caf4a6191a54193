#pragma once
#include <memory>

namespace engine {

// Something that finishes later: a web request, a bundle being opened, an asset being loaded.
// Routines wait for it with `co_await WaitFor(op)`; the engine polls IsDone once per frame.
class AsyncOperation {
public:
    virtual ~AsyncOperation() = default;
    virtual bool IsDone() const = 0;
    // 0..1; 1 when done.
    virtual float GetProgress() const { return IsDone() ? 1.0f : 0.0f; }

    int priority = 0;
};

// An operation completed by whoever owns it, for simple producers and tests.
class ManualOperation : public AsyncOperation {
public:
    bool IsDone() const override { return m_bDone; }
    float GetProgress() const override { return m_bDone ? 1.0f : m_progress; }
    void SetProgress(float p) { m_progress = p; }
    void Complete() { m_bDone = true; }

private:
    bool m_bDone = false;
    float m_progress = 0.0f;
};

}  // namespace engine
