/*
 * Sends one echo request from the constructor and looks for its reply whenever IsDone or GetTime
 * is called. Every outcome, including a failure in the constructor, goes through Finish, which
 * stores the result and closes the socket; from then on the answer stays fixed. Polling happens
 * inside const methods, so the result fields are mutable, and they have no lock: a Ping shared
 * between threads needs outside synchronisation.
 */
#include "engine/Ping.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace engine {

namespace {

double Now(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Adds big-endian 16-bit words, an odd last byte counting as a high byte, and folds the carries
// back in. One fold may not be enough: 0x2FFFF becomes 0x10001 and then 2. The result is in
// network order, ready to be copied into the packet.
uint16_t Checksum(const uint8_t* data, size_t len) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < len; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    if (len & 1) sum += static_cast<uint32_t>(data[len - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return htons(static_cast<uint16_t>(~sum));
}

std::atomic<uint16_t> g_nextId{static_cast<uint16_t>(getpid() * 31)};

}  // namespace

Ping::Ping(std::string address, double timeoutSeconds) : m_address(std::move(address)), m_timeout(timeoutSeconds) {
    in_addr addr{};
    if (inet_pton(AF_INET, m_address.c_str(), &addr) != 1) {
        Finish(false, -1, "not an IPv4 address: " + m_address);
        return;
    }
    m_target = addr.s_addr;
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (m_fd < 0) {
        m_fd = socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
        m_bRaw = m_fd >= 0;
    }
    if (m_fd < 0) {
        Finish(false, -1, std::string("no ICMP socket: ") + std::strerror(errno));
        return;
    }
    int on = 1;
    // A failure here is tolerated: without a kernel stamp, Poll falls back to the monotonic clock.
    setsockopt(m_fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);

    m_id = g_nextId.fetch_add(1);
    m_seq = static_cast<uint16_t>(m_id ^ 0x5A5A);
    uint8_t packet[8 + 16] = {};
    packet[0] = ICMP_ECHO;
    packet[4] = static_cast<uint8_t>(m_id >> 8);
    packet[5] = static_cast<uint8_t>(m_id);
    packet[6] = static_cast<uint8_t>(m_seq >> 8);
    packet[7] = static_cast<uint8_t>(m_seq);
    std::memcpy(packet + 8, "kestrel-echo-req", 16);
    // The sum is taken while its own field, bytes 2 and 3, is still zero, as the ICMP checksum
    // requires, and copied in afterwards.
    uint16_t sum = Checksum(packet, sizeof packet);
    std::memcpy(packet + 2, &sum, 2);

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = addr;
    m_sentWall = Now(CLOCK_REALTIME);
    m_sentSteady = Now(CLOCK_MONOTONIC);
    if (sendto(m_fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
        Finish(false, -1, std::string("echo request not sent: ") + std::strerror(errno));
}

Ping::~Ping() {
    if (m_fd >= 0) close(m_fd);
}

bool Ping::IsDone() const {
    if (!m_bDone && m_fd >= 0) Poll();
    return m_bDone;
}

// Asks IsDone first, so this call may itself read the socket. Rounds to the nearest millisecond:
// 0.0123 s gives 12, and 0.0004 s gives 0.
int Ping::GetTime() const {
    if (!IsDone() || !m_bOk) return -1;
    return static_cast<int>(std::lround(m_rtt * 1000.0));
}

void Ping::Finish(bool bOk, double rtt, std::string error) const {
    m_bDone = true;
    m_bOk = bOk;
    m_rtt = rtt;
    m_error = std::move(error);
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
}

void Ping::Poll() const {
    // Drains the queue until the matching reply turns up, so unrelated packets ahead of it do not
    // delay the result to a later poll.
    for (;;) {
        uint8_t buf[1500];
        sockaddr_in from{};
        char control[256];
        iovec iov{buf, sizeof buf};
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t n = recvmsg(m_fd, &msg, MSG_DONTWAIT);
        if (n < 0) break;  // nothing more now (EAGAIN) or a transient error
        const uint8_t* icmp = buf;
        size_t len = static_cast<size_t>(n);
        if (m_bRaw) {
            if (len < sizeof(iphdr)) continue;
            // A raw socket delivers the IP header too. The low four bits of its first byte give
            // the length in 32-bit words: 0x45 means 5 * 4 = 20 bytes to skip.
            size_t ihl = static_cast<size_t>(buf[0] & 0x0F) * 4;
            if (ihl < sizeof(iphdr) || len < ihl) continue;
            icmp += ihl;
            len -= ihl;
        }
        if (len < 8 || icmp[0] != ICMP_ECHOREPLY || from.sin_addr.s_addr != m_target) continue;
        uint16_t id = static_cast<uint16_t>(icmp[4] << 8 | icmp[5]);
        uint16_t seq = static_cast<uint16_t>(icmp[6] << 8 | icmp[7]);
        // A ping socket's kernel owns the identifier (and filters by it); a raw socket sees all.
        if (seq != m_seq || (m_bRaw && id != m_id)) continue;
        double rtt = -1;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec ts{};
                std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                rtt = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9 - m_sentWall;
            }
        }
        // Negative when no stamp came, or when the wall clock was set back after sending. The
        // fallback also counts the time the reply waited for this poll.
        if (rtt < 0) rtt = Now(CLOCK_MONOTONIC) - m_sentSteady;
        Finish(true, rtt, {});
        return;
    }
    // Tested only after the queue is drained, so a reply already waiting still counts when the
    // poll itself comes late.
    if (Now(CLOCK_MONOTONIC) - m_sentSteady > m_timeout) Finish(false, -1, "no echo reply in time");
}

}  // namespace engine
