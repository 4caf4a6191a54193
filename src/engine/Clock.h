#pragma once
#include <chrono>
#include <cstdint>

namespace engine {

// Engine time. Game time advances by the frame duration times the time scale; real time comes
// from a source that is the steady clock in a running host and a virtual clock in tests.
class Clock {
public:
    Clock();

    // Real time: by default the steady clock. With a virtual real-time source, real time
    // advances only through AdvanceFrame (by the unscaled frame duration) and AdvanceRealTime.
    void UseVirtualRealTime(bool bVirtual);
    bool IsVirtualRealTime() const { return m_bVirtualReal; }
    void AdvanceRealTime(double seconds) { m_virtualReal += seconds; }

    // Begins a new frame lasting dt seconds of unscaled time.
    void AdvanceFrame(double dt);

    double GetTime() const { return m_time; }                 // scaled game time since start
    double GetUnscaledTime() const { return m_unscaledTime; }  // sum of unscaled frame durations
    double GetDeltaTime() const { return m_deltaTime; }       // scaled duration of this frame
    double GetUnscaledDeltaTime() const { return m_unscaledDelta; }
    double GetRealtimeSinceStartup() const;
    uint64_t GetFrameCount() const { return m_frameCount; }

    double GetTimeScale() const { return m_timeScale; }
    void SetTimeScale(double s) { m_timeScale = s < 0 ? 0 : s; }
    double GetFixedDeltaTime() const { return m_fixedDelta; }
    void SetFixedDeltaTime(double s) { m_fixedDelta = s > 0 ? s : m_fixedDelta; }
    int GetTargetFrameRate() const { return m_targetFrameRate; }
    void SetTargetFrameRate(int fps) { m_targetFrameRate = fps; }

    // Fixed steps: AdvanceFrame adds the scaled duration to an accumulator that the frame loop
    // drains one fixed step at a time.
    bool TakeFixedStep();
    double GetFixedTime() const { return m_fixedTime; }

private:
    std::chrono::steady_clock::time_point m_start;
    bool m_bVirtualReal = false;
    double m_virtualReal = 0;
    double m_time = 0, m_unscaledTime = 0, m_deltaTime = 0, m_unscaledDelta = 0;
    double m_timeScale = 1, m_fixedDelta = 0.02, m_fixedAccumulator = 0, m_fixedTime = 0;
    uint64_t m_frameCount = 0;
    int m_targetFrameRate = 30;
};

}  // namespace engine
