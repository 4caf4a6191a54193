#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "net/PomeloPackage.h"

namespace kestrel {

// A client of the Pomelo protocol over TCP, on the shell's one I/O thread (net::IoService).
//
//   auto pc = PomeloClient::Create();
//   pc->NetWorkStateChangedEvent = [](PomeloClient::NetWorkState s) { ... };
//   pc->InitClient("127.0.0.1", 3010, [weak] { if (auto p = weak.lock()) p->Connect("{}", onHandshake); });
//   uint32_t id = pc->RequestId();
//   pc->Request("connector.entryHandler.entry", R"({"uid":"1"})", onResponse);  // answered as id
//
// Every callback runs on the I/O thread: copy what you keep, and hand work for the main thread
// over through a locked queue. After Disconnect (or the handle's destruction) the connection
// closes; callbacks already queued on the I/O thread may still run once.
//
// The connection: TCP connect (CONNECTED), handshake with the client's "sys" block and the
// user data, the server's reply (its heartbeat interval and route dictionary), handshake ack,
// then heartbeats every interval; nothing received for twice the interval ends it as TIMEOUT.
// A kick ends it as DISCONNECTED with the server's reason in the log, the server closing it as
// DISCONNECTED, a socket failure or a protocol error (a malformed package or message) as ERROR.
// No state follows the end but CLOSED, reported when Disconnect closes a live connection.
class PomeloClient {
public:
    enum NetWorkState { CLOSED = 0, CONNECTING = 1, CONNECTED = 2, DISCONNECTED = 3, TIMEOUT = 4, ERROR = 5 };
    static const char* StateName(NetWorkState s);

    struct Options {
        // The largest package body taken from the server; a larger announced length ends the
        // connection as ERROR.
        size_t maxBodySize = PomeloPackage::MAX_BODY_SIZE;
        // TCP connect and handshake together must finish within this (TIMEOUT otherwise).
        double connectTimeoutSeconds = 15.0;
        // The "sys" block of the handshake.
        std::string clientType = "kestrel-cpp";
        std::string clientVersion = "1.0.0";
    };

    // JSON text: a response's or push's body, or the whole handshake reply.
    using JsonCallback = std::function<void(const std::string& json)>;
    using StateCallback = std::function<void(NetWorkState state)>;

    static std::shared_ptr<PomeloClient> Create();
    static std::shared_ptr<PomeloClient> Create(Options options);
    ~PomeloClient();  // Disconnect
    PomeloClient(const PomeloClient&) = delete;
    PomeloClient& operator=(const PomeloClient&) = delete;

    // Raised on the I/O thread at every state change. Set it before InitClient.
    StateCallback NetWorkStateChangedEvent;

    // Resolves host and opens the TCP connection (CONNECTING, then CONNECTED); calls done when
    // the connection stands. Failures are reported only through the state. Once per client.
    void InitClient(std::string host, int port, std::function<void()> done);
    // Sends the handshake with the user data (a JSON object's text; "" for {}). done receives
    // the server's reply once it accepted the handshake and the ack is on its way.
    void Connect(std::string userJson, JsonCallback done);

    // The id the next Request gets (ids run from 1 and wrap to 1 after 2^31 - 1).
    uint32_t RequestId() const { return m_nextId.load(std::memory_order_relaxed); }
    // Sends a request; its response body reaches done. Returns the request's id.
    uint32_t Request(std::string route, std::string bodyJson, JsonCallback done);
    // Sends a notify (no answer).
    void Notify(std::string route, std::string bodyJson);

    // Subscribes to pushes of a route; returns a token for Off. Several subscriptions of one
    // route are each called.
    int On(std::string route, JsonCallback handler);
    void Off(int token);
    // Drops every subscription of a route.
    void Off(const std::string& route);

    void Disconnect();

    // The last state reported (readable from any thread).
    NetWorkState State() const;

    class Core;

private:
    explicit PomeloClient(Options options);
    std::shared_ptr<Core> m_core;  // the connection, on the I/O thread; its handlers share it
    std::atomic<uint32_t> m_nextId{1};
    std::atomic<int> m_nextToken{1};
};

}  // namespace kestrel
