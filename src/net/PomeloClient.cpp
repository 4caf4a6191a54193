/*
 * Speaks the Pomelo protocol over one TCP connection per client object. The public methods only
 * post work to the I/O thread, where Core moves through resolving, connecting, connected,
 * handshaking and working to ended, which it never leaves. InitClient opens the socket and Connect
 * performs the handshake; requests, notifies and data pass only once that is complete. Received
 * bytes run from OnRead through the package reader to OnPackage, outgoing ones through SendPackage
 * and Flush. Posted tasks and pending operations share ownership of Core, so it can outlive its
 * PomeloClient.
 */
#include "net/PomeloClient.h"

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <vector>

#include "engine/Log.h"
#include "net/IoService.h"
#include "net/PomeloMessage.h"

namespace kestrel {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kEmptyObject = "{}";

std::span<const uint8_t> AsBytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }
std::string_view AsText(std::span<const uint8_t> b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// Is the text one JSON object (what bodies and user data must be)?
bool IsJsonObject(std::string_view text) {
    // The first character is tested because accept alone also passes arrays and plain values:
    // "[1]" is valid JSON but refused here. Empty or blank text finds no character and fails.
    size_t i = text.find_first_not_of(" \t\r\n");
    return i != std::string_view::npos && text[i] == '{' && nlohmann::json::accept(text);
}

Clock::duration Seconds(double s) { return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s)); }

std::string SecondsText(double s) {
    char buf[32];
    // Three significant digits: 0.25 gives "0.25 s", 1234 gives "1.23e+03 s".
    std::snprintf(buf, sizeof buf, "%.3g s", s);
    return buf;
}

// Heartbeats are never sent more often than this, whatever interval a server announces.
constexpr double kMinHeartbeatSeconds = 0.01;

}  // namespace

const char* PomeloClient::StateName(NetWorkState s) {
    switch (s) {
        case CLOSED: return "CLOSED";
        case CONNECTING: return "CONNECTING";
        case CONNECTED: return "CONNECTED";
        case DISCONNECTED: return "DISCONNECTED";
        case TIMEOUT: return "TIMEOUT";
        case ERROR: return "ERROR";
    }
    return "?";
}

// Everything below runs on the I/O thread, one handler at a time: no member needs a lock but
// the reported state, which other threads read.
class PomeloClient::Core : public std::enable_shared_from_this<PomeloClient::Core> {
public:
    // The reader takes its limit from m_opt, as o has been moved from by then. Members are built
    // in declaration order, so m_opt must stay declared before m_reader.
    explicit Core(Options o)
        : m_opt(std::move(o)),
          m_socket(net::IoService::Context()),
          m_resolver(net::IoService::Context()),
          m_deadline(net::IoService::Context()),
          m_beat(net::IoService::Context()),
          m_reader(m_opt.maxBodySize) {}

    std::atomic<NetWorkState> state{CLOSED};

    // Makes the single connection attempt of this Core. done runs once the socket is connected; if
    // the attempt fails it is dropped uncalled, and only onState tells of the failure.
    void Start(std::string host, int port, StateCallback onState, std::function<void()> done) {
        if (m_phase != eIdle) {
            engine::Log::Warning("Pomelo: InitClient called twice on one client; ignored");
            return;
        }
        m_onState = std::move(onState);
        m_onConnected = std::move(done);
        m_endpoint = host + ":" + std::to_string(port);
        m_phase = eResolving;
        SetState(CONNECTING);
        // Checked after the callbacks are stored, so a bad port such as 0 or 65536 is still
        // reported, as CONNECTING followed by ERROR.
        if (port < 1 || port > 65535) return End(ERROR, "bad port " + std::to_string(port));
        // The timer keeps running through the handshake until OnHandshakeReply cancels it. A
        // caller who waits too long with Connect on an open socket therefore also ends in TIMEOUT.
        ArmDeadline(m_opt.connectTimeoutSeconds, "connecting");
        auto self = shared_from_this();
        m_resolver.async_resolve(host, std::to_string(port), [self](const asio::error_code& ec, tcp::resolver::results_type results) {
            // A cancel cannot recall a completion that is already queued, so the handler checks
            // whether the connection ended meanwhile.
            if (self->m_phase != eResolving) return;
            if (ec) return self->End(ERROR, "cannot resolve the host: " + ec.message());
            self->m_phase = eConnecting;
            // Tries the resolved addresses in turn until one accepts.
            asio::async_connect(self->m_socket, results, [self](const asio::error_code& ec2, const tcp::endpoint&) {
                self->OnConnected(ec2);
            });
        });
    }

    // May come before the socket is connected, even before Start; the text is then kept. done
    // receives the server's whole reply and is dropped uncalled if the connection ends first.
    void Handshake(std::string user, JsonCallback done) {
        if (m_phase == eEnded) return;
        if (m_bHandshakeAsked) {
            engine::Log::Warning("Pomelo: Connect called twice on one client; ignored");
            return;
        }
        if (user.empty()) user = kEmptyObject;
        if (!IsJsonObject(user)) {
            engine::Log::Error("Pomelo: the handshake's user data is not a JSON object; {} sent instead");
            user = kEmptyObject;
        }
        m_bHandshakeAsked = true;
        m_onHandshake = std::move(done);
        nlohmann::json sys = {{"type", m_opt.clientType}, {"version", m_opt.clientVersion}};
        // The user text was checked above, so it can be inserted as it stands: {"a":1} ends up as
        // "user":{"a":1}.
        m_handshake = "{\"sys\":" + sys.dump() + ",\"user\":" + user + "}";
        if (m_phase == eConnected) SendHandshake();  // otherwise sent once the socket stands
    }

    void SendRequest(uint32_t id, std::string route, std::string body, JsonCallback done) {
        if (!Working("request", route)) return;
        m_body.clear();
        if (!PomeloMessage::Encode(PomeloMessageType::eRequest, id, route, AsBytes(body), &m_dict, m_body)) {
            engine::Log::Error("Pomelo: the route \"" + route + "\" is longer than 255 bytes and not in the server's dictionary; request dropped");
            return;
        }
        // Stored only after the message was encoded, so a route that cannot be encoded leaves no
        // entry. Without a callback nothing is stored, and the response is later logged as not
        // waiting.
        if (done) m_responses[id] = std::move(done);
        SendPackage(PomeloPackageType::eData, m_body);
    }

    void SendNotify(std::string route, std::string body) {
        if (!Working("notify", route)) return;
        m_body.clear();
        // A notify has no response, so it carries id 0 and registers nothing.
        if (!PomeloMessage::Encode(PomeloMessageType::eNotify, 0, route, AsBytes(body), &m_dict, m_body)) {
            engine::Log::Error("Pomelo: the route \"" + route + "\" is longer than 255 bytes and not in the server's dictionary; notify dropped");
            return;
        }
        SendPackage(PomeloPackageType::eData, m_body);
    }

    void AddPush(int token, std::string route, JsonCallback handler) {
        // Handlers are accepted in every phase but the last, so they can be in place before the
        // connection is. An empty handler is ignored, though its token was already given out.
        if (m_phase == eEnded || !handler) return;
        m_pushes[std::move(route)].push_back({token, std::move(handler)});
    }
    // The token does not tell the route, so the lists are searched. Returning right after the
    // erase matters: both iterators may be invalid by then.
    void RemovePush(int token) {
        for (auto it = m_pushes.begin(); it != m_pushes.end(); ++it) {
            auto& list = it->second;
            for (auto h = list.begin(); h != list.end(); ++h) {
                if (h->token == token) {
                    list.erase(h);
                    if (list.empty()) m_pushes.erase(it);
                    return;
                }
            }
        }
    }
    void RemovePush(const std::string& route) { m_pushes.erase(route); }

    // Disconnect: a live connection closes and reports CLOSED; an ended one stays as it is.
    void Close() {
        if (m_phase == eEnded) return;
        // A client that was never started is ended too, and Start then refuses it.
        Shut();
        SetState(CLOSED);
        // Cleared only after the final report, which also releases whatever the callback captured.
        m_onState = nullptr;
    }

private:
    // Finer than the public state: resolving and connecting both show as CONNECTING, and
    // connected, handshaking and working as CONNECTED.
    enum Phase { eIdle, eResolving, eConnecting, eConnected, eHandshaking, eWorking, eEnded };
    struct Push {
        int token;
        JsonCallback fn;
    };

    void SetState(NetWorkState s) {
        // Stored before the callback runs, so a callback that asks for State() already sees the
        // new value.
        state.store(s, std::memory_order_release);
        if (m_onState) m_onState(s);
    }

    // The end of the connection: logged with its reason, reported once, nothing after it.
    void End(NetWorkState s, const std::string& why) {
        // The first reason wins; errors that follow from the closing itself are not reported.
        if (m_phase == eEnded) return;
        std::string line = "Pomelo: connection to " + m_endpoint + " ended (" + StateName(s) + "): " + why;
        if (s == ERROR) engine::Log::Error(line);
        else engine::Log::Warning(line);
        Shut();
        SetState(s);
        m_onState = nullptr;
    }

    // The phase is set first, so handlers completed by the cancels and the close below see eEnded
    // and return. Callbacks still waiting are dropped uncalled: an open request gets no answer
    // when the connection ends, and the state change is the only notice.
    void Shut() {
        m_phase = eEnded;
        asio::error_code ignored;
        m_resolver.cancel();
        m_deadline.cancel();
        m_beat.cancel();
        if (m_socket.is_open()) {
            m_socket.shutdown(tcp::socket::shutdown_both, ignored);
            m_socket.close(ignored);
        }
        m_responses.clear();
        m_pushes.clear();
        m_onConnected = nullptr;
        m_onHandshake = nullptr;
    }

    bool Working(const char* what, const std::string& route) {
        // After the end the message is dropped without a log line, since the end itself was
        // already reported.
        if (m_phase == eWorking) return true;
        if (m_phase != eEnded)
            engine::Log::Warning(std::string("Pomelo: ") + what + " \"" + route + "\" before the handshake completed; dropped");
        return false;
    }

    void OnConnected(const asio::error_code& ec) {
        if (m_phase != eConnecting) return;
        if (ec) return End(ERROR, "cannot connect: " + ec.message());
        asio::error_code ignored;
        // Turns off the delay that gathers small writes, so short packages leave at once. A
        // failure here does not stop the connection.
        m_socket.set_option(tcp::no_delay(true), ignored);
        m_phase = eConnected;
        SetState(CONNECTED);
        m_lastReceived = Clock::now();
        // Reading starts before the handshake is sent, so a server that closes early is noticed
        // while the caller has not yet asked for it.
        Read();
        if (m_onConnected) {
            // Moved out before the call, so it runs once and its captures are released afterwards.
            auto done = std::move(m_onConnected);
            m_onConnected = nullptr;
            done();
        }
        // Sends a handshake that was asked for before the socket stood; one asked for later is
        // sent by Handshake itself.
        if (m_phase == eConnected && m_bHandshakeAsked) SendHandshake();
    }

    void SendHandshake() {
        // OnPackage accepts a handshake reply only in this phase, so it is set before the request
        // goes out.
        m_phase = eHandshaking;
        SendPackage(PomeloPackageType::eHandshake, AsBytes(m_handshake));
        m_handshake.clear();
    }

    void Read() {
        auto self = shared_from_this();
        // Only one read is pending at a time, because OnRead starts the next after it has used
        // m_in. The captured self keeps that buffer alive until the handler runs.
        m_socket.async_read_some(asio::buffer(m_in), [self](const asio::error_code& ec, size_t n) { self->OnRead(ec, n); });
    }

    void OnRead(const asio::error_code& ec, size_t n) {
        if (m_phase == eEnded) return;
        if (ec) {
            // End of file means the server closed in an orderly way and gives DISCONNECTED; other
            // failures give ERROR.
            if (ec == asio::error::eof) return End(DISCONNECTED, "the server closed the connection");
            return End(ERROR, "receive failed: " + ec.message());
        }
        m_lastReceived = Clock::now();
        // TCP keeps no package boundaries, so the bytes of one read may hold part of a package or
        // several.
        bool ok = m_reader.Feed(std::span<const uint8_t>(m_in.data(), n),
                                [this](PomeloPackageType t, std::span<const uint8_t> body) { return OnPackage(t, body); });
        // A package such as a kick may have ended the connection. That is no protocol error, and
        // no further read may start on the closed socket.
        if (m_phase == eEnded) return;
        if (!ok) return End(ERROR, "protocol error: " + m_reader.Error());
        Read();
    }

    // One package from the server; false stops reading (the connection ended).
    bool OnPackage(PomeloPackageType type, std::span<const uint8_t> body) {
        switch (type) {
            case PomeloPackageType::eHandshake:
                // A reply in any other phase, such as a second one while working, is ignored.
                if (m_phase == eHandshaking) OnHandshakeReply(AsText(body));
                break;
            case PomeloPackageType::eHeartbeat:
            case PomeloPackageType::eHandshakeAck:
                break;  // arrival alone keeps the connection alive
            case PomeloPackageType::eData:
                if (m_phase == eWorking) OnData(body);
                break;
            case PomeloPackageType::eKick: {
                std::string reason(AsText(body));
                // With exceptions turned off, unreadable text yields a value that is not an
                // object. A plain text is then logged as it came, while {"reason":"full"} is
                // logged as full.
                auto j = nlohmann::json::parse(reason, nullptr, false);
                if (j.is_object() && j.contains("reason") && j["reason"].is_string()) reason = j["reason"].get<std::string>();
                End(DISCONNECTED, "kicked by the server: " + reason);
                break;
            }
        }
        return m_phase != eEnded;
    }

    void OnHandshakeReply(std::string_view text) {
        auto reply = nlohmann::json::parse(text, nullptr, false);
        if (!reply.is_object()) return End(ERROR, "the handshake reply is not a JSON object");
        // A missing or non-integer code counts as 0 and is refused like any code but 200.
        int code = reply.contains("code") && reply["code"].is_number_integer() ? reply["code"].get<int>() : 0;
        if (code != 200) {
            std::string why = code == 501 ? " (the server refuses this client's version)" : "";
            return End(ERROR, "the server refused the handshake with code " + std::to_string(code) + why);
        }
        // Stays 0 when the server announces no interval; then neither heartbeats nor the receive
        // time-out are started.
        double heartbeat = 0;
        if (reply.contains("sys") && reply["sys"].is_object()) {
            const auto& sys = reply["sys"];
            if (sys.contains("heartbeat") && sys["heartbeat"].is_number()) heartbeat = sys["heartbeat"].get<double>();
            if (sys.contains("dict") && sys["dict"].is_object()) {
                // Entries whose value is not an integer are skipped, the others still count.
                for (auto it = sys["dict"].begin(); it != sys["dict"].end(); ++it)
                    if (it->is_number_integer()) m_dict.Add(it.key(), it->get<int64_t>());
            }
            if (sys.value("useProto", false))
                engine::Log::Warning("Pomelo: the server encodes some routes with protobuf; this client reads JSON bodies only");
        }
        // Queued before the phase allows data, so the acknowledgement goes out ahead of any
        // request.
        SendPackage(PomeloPackageType::eHandshakeAck, {});
        m_phase = eWorking;
        m_deadline.cancel();
        if (heartbeat > 0 && std::isfinite(heartbeat)) {
            // An announced interval of 3 sends a heartbeat every 3 seconds and allows 6 seconds of
            // silence. One of 0.001 is raised to 0.01, giving a time-out of 0.02.
            heartbeat = std::max(heartbeat, kMinHeartbeatSeconds);
            m_beatInterval = Seconds(heartbeat);
            m_timeout = Seconds(2 * heartbeat);
            ArmBeat();
            ArmTimeout();
        }
        // Runs last, when the phase already lets requests through.
        if (m_onHandshake) {
            auto done = std::move(m_onHandshake);
            m_onHandshake = nullptr;
            done(std::string(text));
        }
    }

    void OnData(std::span<const uint8_t> pkg) {
        PomeloMessage m;
        std::string error;
        // A message that cannot be decoded ends the whole connection, unlike a body that cannot be
        // read, which Body replaces.
        if (!PomeloMessage::Decode(pkg, &m_dict, m, error)) return End(ERROR, "protocol error: " + error);
        std::string body = Body(m);
        if (m.type == PomeloMessageType::eResponse) {
            auto it = m_responses.find(m.id);
            if (it == m_responses.end()) {
                engine::Log::Warning("Pomelo: a response to request " + std::to_string(m.id) + ", which is not waiting; dropped");
                return;
            }
            // Taken out of the map before the call, so each response is delivered once and the
            // entry is gone while the callback runs.
            JsonCallback done = std::move(it->second);
            m_responses.erase(it);
            done(body);
        } else if (m.type == PomeloMessageType::ePush) {
            auto it = m_pushes.find(std::string(m.route));
            if (it == m_pushes.end()) return;  // nobody listens
            // Handlers cannot change the list while they run: On and Off reach it as later work
            // on this thread.
            for (auto& h : it->second) h.fn(body);
        } else {
            engine::Log::Warning("Pomelo: the server sent a request or notify message; ignored");
        }
    }

    // Returns text that parses as JSON in every case: an empty, compressed or malformed body
    // becomes {}. The compressed case is tested first, or it would be logged as not being JSON.
    std::string Body(const PomeloMessage& m) {
        if (m.body.empty()) return kEmptyObject;
        if (m.bGzip) {
            engine::Log::Warning("Pomelo: a compressed body on \"" + std::string(m.route) + "\" cannot be read; {} delivered instead");
            return kEmptyObject;
        }
        std::string_view text = AsText(m.body);
        if (!nlohmann::json::accept(text)) {
            engine::Log::Warning("Pomelo: a body on \"" + std::string(m.route) + "\" is not JSON; {} delivered instead");
            return kEmptyObject;
        }
        return std::string(text);
    }

    void SendPackage(PomeloPackageType type, std::span<const uint8_t> body) {
        if (!PomeloPackage::Encode(type, body, m_out)) {
            engine::Log::Error("Pomelo: a package of " + std::to_string(body.size()) + " bytes is too large to send; dropped");
            return;
        }
        // While a write is running the package just waits in m_out, and the completion of that
        // write sends it.
        if (!m_bWriting) Flush();
    }

    void Flush() {
        // The buffer given to async_write must not change until it completes, so new packages
        // gather in the other one. If B and C are queued while A is being written, they leave
        // together in the next write.
        m_flight.swap(m_out);
        m_out.clear();
        m_bWriting = true;
        auto self = shared_from_this();
        asio::async_write(m_socket, asio::buffer(m_flight), [self](const asio::error_code& ec, size_t) {
            self->m_bWriting = false;
            if (self->m_phase == eEnded) return;
            if (ec) return self->End(ERROR, "send failed: " + ec.message());
            if (!self->m_out.empty()) self->Flush();
        });
    }

    void ArmDeadline(double seconds, const char* what) {
        // Written this way round so that NaN, like 0 or a negative number, means no deadline.
        if (!(seconds > 0)) return;
        m_deadline.expires_after(Seconds(seconds));
        auto self = shared_from_this();
        std::string label = what;
        m_deadline.async_wait([self, seconds, label](const asio::error_code& ec) {
            // Cancelling or re-arming the timer completes the wait with an error. The phase tests
            // cover a wait that had already expired when the handshake completed and the timer
            // passed to ArmTimeout.
            if (ec || self->m_phase == eEnded || self->m_phase == eWorking) return;
            self->End(TIMEOUT, label + " took longer than " + SecondsText(seconds));
        });
    }

    // Heartbeats go out at the fixed interval whatever else is sent; each wait arms the next until
    // the phase leaves working.
    void ArmBeat() {
        m_beat.expires_after(m_beatInterval);
        auto self = shared_from_this();
        m_beat.async_wait([self](const asio::error_code& ec) {
            if (ec || self->m_phase != eWorking) return;
            self->SendPackage(PomeloPackageType::eHeartbeat, {});
            self->ArmBeat();
        });
    }

    // Ends the connection as TIMEOUT once nothing arrived for twice the heartbeat interval.
    void ArmTimeout() {
        // Counted from the last arrival, not from now. Reads only update m_lastReceived and leave
        // the timer alone. With a time-out of 6 s and the last bytes at second 4, a timer set for
        // second 6 finds 2 s of silence and is armed again for second 10.
        m_deadline.expires_at(m_lastReceived + m_timeout);
        auto self = shared_from_this();
        m_deadline.async_wait([self](const asio::error_code& ec) {
            if (ec || self->m_phase != eWorking) return;
            if (Clock::now() - self->m_lastReceived >= self->m_timeout) {
                return self->End(TIMEOUT, "nothing received for " + SecondsText(std::chrono::duration<double>(self->m_timeout).count()));
            }
            self->ArmTimeout();
        });
    }

    Options m_opt;
    tcp::socket m_socket;
    tcp::resolver m_resolver;
    asio::steady_timer m_deadline;  // connect and handshake, then the heartbeat time-out
    asio::steady_timer m_beat;
    PomeloPackageReader m_reader;
    Phase m_phase = eIdle;
    std::string m_endpoint;
    StateCallback m_onState;
    std::function<void()> m_onConnected;
    JsonCallback m_onHandshake;
    bool m_bHandshakeAsked = false;
    std::string m_handshake;
    PomeloRouteDict m_dict;
    std::unordered_map<uint32_t, JsonCallback> m_responses;
    std::unordered_map<std::string, std::vector<Push>> m_pushes;
    Clock::duration m_beatInterval{}, m_timeout{};
    Clock::time_point m_lastReceived{};
    std::array<uint8_t, 65536> m_in;
    std::vector<uint8_t> m_body;            // the message being encoded
    std::vector<uint8_t> m_out, m_flight;  // packages waiting to be written, and being written
    bool m_bWriting = false;
};

std::shared_ptr<PomeloClient> PomeloClient::Create() { return Create(Options{}); }

std::shared_ptr<PomeloClient> PomeloClient::Create(Options options) {
    return std::shared_ptr<PomeloClient>(new PomeloClient(std::move(options)));
}

PomeloClient::PomeloClient(Options options) : m_core(std::make_shared<Core>(std::move(options))) {}

// Only posts the closing; the task holds the Core, so it can run after this object is gone.
PomeloClient::~PomeloClient() { Disconnect(); }

PomeloClient::NetWorkState PomeloClient::State() const { return m_core->state.load(std::memory_order_acquire); }

void PomeloClient::InitClient(std::string host, int port, std::function<void()> done) {
    // The state callback is copied at this moment, so it must be set before InitClient; a later
    // change is not seen. The callbacks run on the I/O thread.
    net::IoService::Post([core = m_core, host = std::move(host), port, cb = NetWorkStateChangedEvent, done = std::move(done)]() mutable {
        core->Start(std::move(host), port, std::move(cb), std::move(done));
    });
}

// Needs no wait for InitClient's callback: a handshake asked for early is kept until the socket is
// connected.
void PomeloClient::Connect(std::string userJson, JsonCallback done) {
    net::IoService::Post([core = m_core, user = std::move(userJson), done = std::move(done)]() mutable {
        core->Handshake(std::move(user), std::move(done));
    });
}

uint32_t PomeloClient::Request(std::string route, std::string bodyJson, JsonCallback done) {
    uint32_t id = m_nextId.load(std::memory_order_relaxed);
    // Takes an id without a lock: if another thread was faster, the failed exchange reloads id and
    // the loop tries again. The id after MAX_ID is 1, so the count does not wrap to 0.
    while (!m_nextId.compare_exchange_weak(id, id >= PomeloMessage::MAX_ID ? 1 : id + 1, std::memory_order_relaxed)) {
    }
    if (bodyJson.empty()) bodyJson = kEmptyObject;
    net::IoService::Post([core = m_core, id, route = std::move(route), body = std::move(bodyJson), done = std::move(done)]() mutable {
        core->SendRequest(id, std::move(route), std::move(body), std::move(done));
    });
    // The id is returned even if the I/O thread later drops the request, for instance because the
    // handshake is not complete.
    return id;
}

void PomeloClient::Notify(std::string route, std::string bodyJson) {
    if (bodyJson.empty()) bodyJson = kEmptyObject;
    net::IoService::Post([core = m_core, route = std::move(route), body = std::move(bodyJson)]() mutable {
        core->SendNotify(std::move(route), std::move(body));
    });
}

int PomeloClient::On(std::string route, JsonCallback handler) {
    int token = m_nextToken.fetch_add(1, std::memory_order_relaxed);
    net::IoService::Post([core = m_core, token, route = std::move(route), handler = std::move(handler)]() mutable {
        core->AddPush(token, std::move(route), std::move(handler));
    });
    // The token is returned before the handler is registered on the I/O thread, so a push handled
    // in between does not reach it.
    return token;
}

void PomeloClient::Off(int token) {
    // The handler can still run until this task is carried out, so what it uses must stay valid
    // beyond the call.
    net::IoService::Post([core = m_core, token] { core->RemovePush(token); });
}

void PomeloClient::Off(const std::string& route) {
    net::IoService::Post([core = m_core, route] { core->RemovePush(route); });
}

void PomeloClient::Disconnect() {
    // Returns before the socket is closed. Packages still waiting in m_out at that point are not
    // written.
    net::IoService::Post([core = m_core] { core->Close(); });
}

}  // namespace kestrel
