#pragma once
#include <cstdint>
#include <string>

#include "engine/AsyncOperation.h"

namespace engine {

// One ICMP echo to an IPv4 address, non-blocking and without a thread: the socket is read
// whenever IsDone is asked (the engine asks once per frame for routines waiting on it). Uses an
// unprivileged ping socket where the system allows one and a raw socket otherwise; the
// round-trip time comes from the kernel's receive time stamp, so it does not depend on when
// the frame loop looks.
//
// GetTime() is the round-trip time in whole milliseconds, -1 while not done and when the
// probe failed (bad address, no socket, no reply within the time limit).
class Ping : public AsyncOperation {
public:
    explicit Ping(std::string address, double timeoutSeconds = 5.0);
    ~Ping() override;
    Ping(const Ping&) = delete;
    Ping& operator=(const Ping&) = delete;

    bool IsDone() const override;
    const std::string& GetAddress() const { return m_address; }
    int GetTime() const;
    double GetTimeSeconds() const { return m_bDone && m_bOk ? m_rtt : -1.0; }
    // Why the probe failed; empty after a reply.
    const std::string& GetError() const { return m_error; }

private:
    void Poll() const;
    void Finish(bool bOk, double rtt, std::string error) const;

    std::string m_address;
    double m_timeout;
    mutable int m_fd = -1;
    bool m_bRaw = false;
    uint16_t m_id = 0;
    uint16_t m_seq = 0;
    uint32_t m_target = 0;  // network order
    double m_sentWall = 0;  // CLOCK_REALTIME seconds, to compare with kernel time stamps
    double m_sentSteady = 0;
    mutable bool m_bDone = false;
    mutable bool m_bOk = false;
    mutable double m_rtt = -1;
    mutable std::string m_error;
};

}  // namespace engine
