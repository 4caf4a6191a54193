#include "engine/Clock.h"

namespace engine {

Clock::Clock() : m_start(std::chrono::steady_clock::now()) {}

void Clock::UseVirtualRealTime(bool bVirtual) {
    // Before the first frame the virtual clock starts at 0, so that tests see exact times; later
    // it carries on from the real reading.
    if (bVirtual && !m_bVirtualReal) m_virtualReal = m_frameCount == 0 ? 0.0 : GetRealtimeSinceStartup();
    m_bVirtualReal = bVirtual;
}

void Clock::AdvanceFrame(double dt) {
    if (dt < 0) dt = 0;
    ++m_frameCount;
    m_unscaledDelta = dt;
    m_deltaTime = dt * m_timeScale;
    m_unscaledTime += dt;
    m_time += m_deltaTime;
    m_fixedAccumulator += m_deltaTime;
    if (m_bVirtualReal) m_virtualReal += dt;
}

double Clock::GetRealtimeSinceStartup() const {
    if (m_bVirtualReal) return m_virtualReal;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
}

bool Clock::TakeFixedStep() {
    // A small tolerance keeps 0.1 s of frames from losing a step to rounding.
    if (m_fixedAccumulator + 1e-9 < m_fixedDelta) return false;
    m_fixedAccumulator -= m_fixedDelta;
    m_fixedTime += m_fixedDelta;
    return true;
}

}  // namespace engine
