#pragma once
#include <asio/ip/tcp.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace kestrel::net {

// A framing error in received data; ends the connection.
struct ProtocolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The I/O half of one TCP connection, shared by both socket clients: an IPv4 socket on the
// shared I/O thread (IoService), the connect, the two receive modes, an ordered send queue and
// the teardown. Subclasses frame and unpack the bytes and turn the outcomes into messages.
//
// Threads: the owner's calls come from the main thread; every socket operation runs on the
// I/O thread (the calls post there), except the blocking receive of mode 1, which runs on a
// thread of its own. The socket is closed only once no receive thread uses it, so a descriptor
// is never reused under a blocked receive. The session lives while any handler or the receive
// thread holds it (it is shared), so the owner may go at any time.
//
// Received bytes accumulate in an area of fixed capacity; each receive reads at most 4096
// bytes and never more than the free space, so a stream of valid frames never overflows it.
class TcpSession : public std::enable_shared_from_this<TcpSession> {
public:
    static constexpr size_t kChunk = 4096;

    explicit TcpSession(size_t capacity);
    virtual ~TcpSession();
    TcpSession(const TcpSession&) = delete;
    TcpSession& operator=(const TcpSession&) = delete;

    // The endpoint for host:port: a dotted IPv4 literal of four numeric parts is used as it
    // stands; any other host is resolved and its first IPv4 address taken. No IPv4 address, or
    // a failed resolution: ShellError.
    static asio::ip::tcp::endpoint ResolveIPv4(const std::string& host, int port);

    // Main thread. Creates the IPv4 stream socket (before StartConnect; the script hook that
    // may set options runs in between). False (logged) when the system refuses a socket.
    bool OpenSocket();
    // Socket options, applied on the I/O thread in call order (so before a later connect).
    void SetOption(int level, int name, int value);
    void StartConnect(const asio::ip::tcp::endpoint& endpoint);
    // 0: asynchronous receives on the I/O thread; 1: a receive thread of its own; anything
    // else: no reader.
    void StartReceive(int mode);
    // Queues bytes for sending, in call order. Nothing happens after Dispose.
    void Send(std::vector<uint8_t> bytes);
    // Shuts the socket down both ways and closes it; once, from any thread. A blocked receive
    // thread wakes and ends.
    void Dispose();
    bool IsDisposed() const { return m_bDisposed.load(); }
    bool HasReaderThread() const { return m_bReaderThread.load(); }

    // Set while the connection is established and not yet closed (the subclasses set and clear
    // it; every path checks it).
    std::atomic<bool> bConneted{false};
    std::atomic<int64_t> totalSendSize{0}, totalRevSize{0}, toSendCnt{0}, completSendCnt{0};

protected:
    // I/O thread: the connect finished (ec clear) or failed.
    virtual void OnConnectDone(const std::error_code& ec) = 0;
    // The receiving thread: consumes the complete frames at the start of data[0, held) and
    // returns the bytes consumed; ProtocolError ends the connection.
    virtual size_t Unpack(uint8_t* data, size_t held) = 0;
    // The receiving thread, at most one of these per connection:
    virtual void OnReceiveError(int step, const std::string& text) = 0;   // a socket error
    virtual void OnProtocolError(int step, const std::string& text) = 0;  // from Unpack
    virtual void OnPeerClosed() = 0;  // end of stream, or the receive thread's loop ended

private:
    void ArmReceive();
    void OnReceived(const std::error_code& ec, size_t n);
    bool Consume(size_t n, int step);  // false: a protocol error ended the connection
    void ReceiveLoop();
    void WriteNext();
    void ReaderEnded();

    asio::ip::tcp::socket m_socket;
    int m_fd = -1;  // the socket's descriptor, for the receive thread
    std::vector<uint8_t> m_buf;
    size_t m_held = 0;
    std::deque<std::vector<uint8_t>> m_writes;  // I/O thread only; front is being written
    std::atomic<bool> m_bDisposed{false};
    std::atomic<bool> m_bReaderThread{false};
    std::mutex m_closeLock;  // whichever of Dispose and the receive thread's end comes last closes
    bool m_bReaderActive = false;
    bool m_bCloseWanted = false;
};

}  // namespace kestrel::net
