/*
 * Drives one TCP socket for the protocol classes derived from it, from name lookup to teardown.
 * Socket work is posted to the IoService context, so that options, connects and writes follow the
 * order of the calls; the optional receive thread is the exception and reads the descriptor
 * itself. Both receive paths end in Consume, which hands the buffered bytes to the derived Unpack
 * and keeps the unused tail. The order is OpenSocket, StartConnect, then StartReceive once
 * bConneted is set. Posted work holds shared_from_this, so a session must be owned by a
 * shared_ptr.
 */
#include "net/TcpSession.h"

#include <asio/connect.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "boot/ShellError.h"
#include "boot/TextUtil.h"
#include "engine/Log.h"
#include "net/IoService.h"

namespace kestrel::net {

namespace {
bool IsDottedQuad(const std::string& ip) {
    int parts = 0;
    size_t start = 0;
    for (;;) {
        size_t dot = ip.find('.', start);
        std::string part = ip.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (!TryParseInt32(part)) return false;
        ++parts;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts == 4;
}
}  // namespace

TcpSession::TcpSession(size_t capacity) : m_socket(IoService::Context()), m_buf(capacity) {}

TcpSession::~TcpSession() = default;

asio::ip::tcp::endpoint TcpSession::ResolveIPv4(const std::string& host, int port) {
    if (port < 0 || port > 65535) throw ShellError("Connect: port " + std::to_string(port) + " is out of range");
    std::error_code ec;
    if (IsDottedQuad(host)) {
        auto addr = asio::ip::make_address_v4(Trim(host), ec);
        if (ec) throw ShellError("Connect: " + host + " is not an IPv4 address");
        return {addr, uint16_t(port)};
    }
    asio::ip::tcp::resolver resolver(IoService::Context());
    // Blocks the caller until the lookup ends. No service is given, so the port is filled in by
    // hand below.
    auto results = resolver.resolve(host, "", ec);
    if (ec) throw ShellError("Connect: cannot resolve " + host + ": " + ec.message());
    for (const auto& r : results)
        if (r.endpoint().address().is_v4()) return {r.endpoint().address(), uint16_t(port)};
    throw ShellError("Connect: " + host + " has no IPv4 address");
}

bool TcpSession::OpenSocket() {
    std::error_code ec;
    m_socket.open(asio::ip::tcp::v4(), ec);
    if (ec) {
        engine::Log::Error("socket: cannot create a TCP socket: " + ec.message());
        return false;
    }
    m_fd = m_socket.native_handle();
    return true;
}

void TcpSession::SetOption(int level, int name, int value) {
    asio::post(IoService::Context(), [self = shared_from_this(), level, name, value] {
        if (self->m_bDisposed || !self->m_socket.is_open()) return;
        if (::setsockopt(self->m_fd, level, name, &value, sizeof value) != 0)
            engine::Log::Warning(std::string("socket: option not set: ") + std::strerror(errno));
    });
}

void TcpSession::StartConnect(const asio::ip::tcp::endpoint& endpoint) {
    asio::post(IoService::Context(), [self = shared_from_this(), endpoint] {
        if (self->m_bDisposed) return;
        self->m_socket.async_connect(endpoint, [self](const std::error_code& ec) { self->OnConnectDone(ec); });
    });
}

void TcpSession::StartReceive(int mode) {
    if (mode == 0) {
        asio::post(IoService::Context(), [self = shared_from_this()] { self->ArmReceive(); });
    } else if (mode == 1) {
        {
            // Settles the race with Dispose under the lock: either the close was wanted first and
            // no thread starts, or Dispose sees an active reader and leaves the close to it.
            std::lock_guard<std::mutex> lock(m_closeLock);
            if (m_bCloseWanted) return;
            m_bReaderActive = true;
        }
        m_bReaderThread = true;
        // The thread holds the session; it ends when the socket is shut down or the peer goes.
        std::thread([self = shared_from_this()] { self->ReceiveLoop(); }).detach();
    }
}

// --- Receiving ---------------------------------------------------------------------------------

void TcpSession::ArmReceive() {
    if (m_bDisposed) return;
    // Stays above 0 because Consume fails the connection when the buffer is full and nothing could
    // be taken from it.
    size_t room = std::min(kChunk, m_buf.size() - m_held);
    m_socket.async_read_some(asio::buffer(m_buf.data() + m_held, room),
                             [self = shared_from_this()](const std::error_code& ec, size_t n) { self->OnReceived(ec, n); });
}

void TcpSession::OnReceived(const std::error_code& ec, size_t n) {
    // Step 1: a connection closed here meanwhile ends quietly.
    if (!bConneted) return;
    if (ec == asio::error::eof || (!ec && n == 0)) {
        OnPeerClosed();
        return;
    }
    if (ec) {
        if (ec == asio::error::operation_aborted) return;  // closed locally
        OnReceiveError(1, ec.message());
        return;
    }
    // Step 2.
    if (!Consume(n, 2)) return;
    // Step 3.
    if (bConneted) ArmReceive();
}

// With 10 bytes held and 20 new ones, Unpack sees 30; if it uses 24, the last 6 move to the front
// for the next read. Returns false once a ProtocolError has been reported, and the caller must
// then stop reading.
bool TcpSession::Consume(size_t n, int step) {
    totalRevSize += int64_t(n);
    m_held += n;
    size_t used;
    try {
        used = Unpack(m_buf.data(), m_held);
        if (used == 0 && m_held == m_buf.size()) throw ProtocolError("receive area full");  // cannot happen with valid sizes
    } catch (const ProtocolError& e) {
        OnProtocolError(step, e.what());
        return false;
    }
    if (used > 0) {
        m_held -= used;
        if (m_held > 0) std::memmove(m_buf.data(), m_buf.data() + used, m_held);
    }
    return true;
}

void TcpSession::ReceiveLoop() {
    bool bQuiet = false;
    while (bConneted && !m_bDisposed) {
        pollfd p{m_fd, POLLIN, 0};
        // Waits without a timeout; the shutdown in Dispose is what wakes it for a local close.
        int pr = ::poll(&p, 1, -1);
        if (pr < 0 && errno == EINTR) continue;
        if (pr < 0) break;
        size_t room = std::min(kChunk, m_buf.size() - m_held);
        ssize_t r = ::recv(m_fd, m_buf.data() + m_held, room, 0);
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (r <= 0) break;
        if (!bConneted) {
            bQuiet = true;  // closed here while the bytes arrived
            break;
        }
        if (!Consume(size_t(r), 2)) {
            bQuiet = true;  // the protocol error has ended the connection already
            break;
        }
    }
    // Reached on a peer close, a receive error and a local shutdown alike, so a derived class that
    // needs the difference must look at bConneted.
    if (!bQuiet) OnPeerClosed();
    ReaderEnded();
}

// The close is left until the thread has stopped using m_fd; closed earlier, the number could be
// given to another socket while poll or recv still had it.
void TcpSession::ReaderEnded() {
    bool bClose;
    {
        std::lock_guard<std::mutex> lock(m_closeLock);
        m_bReaderActive = false;
        bClose = m_bCloseWanted;
    }
    if (bClose)
        asio::post(IoService::Context(), [self = shared_from_this()] {
            std::error_code ignored;
            self->m_socket.close(ignored);
        });
}

// --- Sending -----------------------------------------------------------------------------------

void TcpSession::Send(std::vector<uint8_t> bytes) {
    if (m_bDisposed) return;
    asio::post(IoService::Context(), [self = shared_from_this(), b = std::move(bytes)]() mutable {
        if (self->m_bDisposed) return;
        self->m_writes.push_back(std::move(b));
        // Size 1 means no write was running, so this one starts it; otherwise WriteNext's handler
        // picks the packet up. Two async_write calls at once could mix their bytes.
        if (self->m_writes.size() == 1) self->WriteNext();
    });
}

void TcpSession::WriteNext() {
    // The buffer only refers to the front element, which therefore stays queued until the handler
    // pops it.
    asio::async_write(m_socket, asio::buffer(m_writes.front()), [self = shared_from_this()](const std::error_code& ec, size_t) {
        if (ec) {
            // The loss of the connection reaches the owner through the receive path.
            self->m_writes.clear();
            return;
        }
        if (self->bConneted) ++self->completSendCnt;
        self->m_writes.pop_front();
        if (!self->m_writes.empty() && !self->m_bDisposed) self->WriteNext();
    });
}

// --- Teardown ----------------------------------------------------------------------------------

void TcpSession::Dispose() {
    // Calls may come from several threads; the first one does the work. bConneted is left alone,
    // so callers clear it themselves.
    if (m_bDisposed.exchange(true)) return;
    bool bCloseNow;
    {
        std::lock_guard<std::mutex> lock(m_closeLock);
        m_bCloseWanted = true;
        bCloseNow = !m_bReaderActive;
    }
    asio::post(IoService::Context(), [self = shared_from_this(), bCloseNow] {
        std::error_code ignored;
        // The shutdown ends pending reads and wakes the receive thread's poll, which a close from
        // another thread would not reliably do.
        if (self->m_socket.is_open()) self->m_socket.shutdown(asio::socket_base::shutdown_both, ignored);
        // With a receive thread, the close waits for its end (ReaderEnded).
        if (bCloseNow) self->m_socket.close(ignored);
    });
}

}  // namespace kestrel::net
