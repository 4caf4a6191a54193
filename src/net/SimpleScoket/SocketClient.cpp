/*
 * Carries length-prefixed frames over a TcpSession and moves everything that happens on it to the
 * main thread through a queue. LightSession works on the receiving side: it cuts the bytes into
 * bodies and pushes them, together with connect, error and close events, into the queue it shares
 * with its SocketClient. Update walks the registered clients, and Dispatch empties each one's
 * queue into the callback lists. Both sides share bConneted, which gates sending and shows whether
 * a local close or the remote end came first.
 */
#include "net/SimpleScoket/SocketClient.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "boot/ShellError.h"
#include "engine/Log.h"
#include "net/TcpSession.h"
#include "scripting/Util.h"
#include "ui/LogManager.h"

namespace kestrel::net::SimpleScoket {

class LightSession final : public TcpSession {
public:
    // The receive buffer gets the same size as the frame limit, so the longest frame Unpack
    // accepts can be held whole before it is cut out.
    LightSession(int maxPacketSize, std::shared_ptr<MsgQueue<MsgStruct>> queue)
        : TcpSession(size_t(maxPacketSize)), m_max(maxPacketSize), m_queue(std::move(queue)) {}

    void Queue(EvtType t, std::vector<uint8_t> data = {}, bool bHasData = false) {
        m_queue->Push(MsgStruct{int(t), std::move(data), bHasData});
    }

    // Runs on the receiving side, so callbacks are reached through the queue alone. With a text,
    // the Exception goes in before the Disconnect, for example "step 2 msg: pack size short, 1".
    void OnDisconnected(int step, const std::string* text) {
        if (text) {
            std::string m = "step " + std::to_string(step) + " msg: " + *text;
            Queue(EvtType::Exception, std::vector<uint8_t>(m.begin(), m.end()), true);
        }
        if (bConneted.exchange(false)) Dispose();
        Queue(EvtType::Disconnect);
    }

    int revcMode = 0;

protected:
    void OnConnectDone(const std::error_code& ec) override {
        if (ec) {
            Dispose();
            m_queue->Push(MsgStruct{MsgStruct::eConnectFailed, {}, false});
            return;
        }
        bConneted = true;
        Queue(EvtType::Connect);
        totalRevSize = 0;
        totalSendSize = 0;
        // StartReceive acts on 0 and 1 alone, so a nonzero revcMode is folded to 1.
        StartReceive(revcMode == 0 ? 0 : 1);
    }

    size_t Unpack(uint8_t* data, size_t held) override {
        return SocketClient::Unpack(data, held, m_max, [this](std::vector<uint8_t>&& body) {
            Queue(EvtType::Rev, std::move(body), true);
        });
    }

    void OnReceiveError(int step, const std::string& text) override { OnDisconnected(step, &text); }
    void OnProtocolError(int step, const std::string& text) override { OnDisconnected(step, &text); }
    void OnPeerClosed() override { OnDisconnected(1, nullptr); }

private:
    int m_max;
    std::shared_ptr<MsgQueue<MsgStruct>> m_queue;
};

size_t SocketClient::Unpack(const uint8_t* data, size_t held, int maxPacketSize,
                            const std::function<void(std::vector<uint8_t>&&)>& out) {
    size_t at = 0;
    while (held - at >= 2) {
        const uint8_t* p = data + at;
        // High byte first: 0x01 0x2C gives 300, a frame with a 298-byte body.
        int L = (p[0] << 8) | p[1];
        if (L > maxPacketSize) throw ProtocolError("pack size long, " + std::to_string(L));
        // The length counts its own two bytes, so 2 is an empty body and the smallest legal frame;
        // a 0 would also keep the loop from advancing.
        if (L <= 1) throw ProtocolError("pack size short, " + std::to_string(L));
        if (held - at < size_t(L)) break;
        out(std::vector<uint8_t>(p + 2, p + L));
        at += size_t(L);
    }
    return at;
}

std::vector<SocketClient*>& SocketClient::updateList() {
    static std::vector<SocketClient*> list;
    return list;
}

// Limits below K32 are raised to it: 1000 becomes 32768, while 40000 stays.
SocketClient::SocketClient(int maxPacketSize) : MaxPacketSize(std::max(maxPacketSize, K32)) {
    updateList().push_back(this);
    stSumTime = Util::GetTime();
}

SocketClient::~SocketClient() {
    *m_alive = false;
    Dispose();
}

void SocketClient::Leave() {
    auto& list = updateList();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void SocketClient::Connect(const std::string& ip, int port) {
    // Resolved first because it may throw; the current session and its queue are then still
    // untouched.
    auto endpoint = TcpSession::ResolveIPv4(ip, port);
    if (m_session) m_session->Dispose();
    m_queue = std::make_shared<MsgQueue<MsgStruct>>();  // an earlier session's late messages stay out
    m_session = std::make_shared<LightSession>(MaxPacketSize, m_queue);
    m_session->revcMode = revcMode;
    stSumTime = Util::GetTime();
    if (!m_session->OpenSocket()) return;
    m_session->StartConnect(endpoint);
}

int SocketClient::SendData(const uint8_t* data, int size) {
    if (!data || size <= 0) return 0;
    if (size > 65535 - SOCKET_TCP_HEADSIZE)
        throw ShellError("SendData: a body of " + std::to_string(size) +
                         " bytes does not fit the frame's 16-bit length (at most 65533); nothing sent");
    int L = size + SOCKET_TCP_HEADSIZE;
    std::vector<uint8_t> frame(static_cast<size_t>(L));
    frame[0] = uint8_t(L >> 8);
    frame[1] = uint8_t(L & 0xFF);
    std::memcpy(frame.data() + 2, data, size_t(size));
    if (m_session && m_session->bConneted) {
        m_session->totalSendSize += L;
        ++m_session->toSendCnt;
        m_session->Send(std::move(frame));
    }
    return L;
}

bool SocketClient::Close() {
    bool bHadSocket = m_session && !m_session->IsDisposed();
    // With a receive thread, the shutdown wakes it and its loop normally ends in OnPeerClosed,
    // which queues the Disconnect that later takes the client out of the list. In asynchronous
    // mode OnReceived returns silently once the flag is cleared.
    if (m_session && m_session->bConneted.exchange(false)) {
        bool bThread = m_session->HasReaderThread();
        m_session->Dispose();
        // Without a receive thread no Disconnect follows: leave the dispatch now.
        if (!bThread) Leave();
    }
    return bHadSocket;
}

bool SocketClient::IsConnected() const { return m_session && m_session->bConneted; }

void SocketClient::Dispose() {
    if (m_bDisposed) return;
    m_bDisposed = true;
    Leave();
    if (m_session) {
        m_session->bConneted = false;
        m_session->Dispose();
    }
}

void SocketClient::Sum() {
    // The clock is divided as milliseconds: 125000 elapsed gives s = 125, logged as 2分5秒. Byte
    // counts are cut to whole K, so 1535 shows as 1K.
    long long s = static_cast<long long>((Util::GetTime() - stSumTime) / 1000);
    int64_t rev = m_session ? m_session->totalRevSize.load() : 0, sent = m_session ? m_session->totalSendSize.load() : 0;
    LogManager::MustLog("结算：网络数据收" + std::to_string(rev / 1024) + "K, 发" + std::to_string(sent / 1024) + "K, 耗时:" +
                            std::to_string(s / 60) + "分" + std::to_string(s % 60) + "秒",
                        1);
    if (m_session) {
        m_session->totalRevSize = 0;
        m_session->totalSendSize = 0;
    }
    stSumTime = Util::GetTime();
}

void SocketClient::Update() {
    // Callbacks may create, close or destroy clients: walk a snapshot, skip those that left.
    std::vector<SocketClient*> snapshot = updateList();
    for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
        auto& list = updateList();
        // Compares the pointer without following it, since an earlier callback may have destroyed
        // that client.
        if (std::find(list.begin(), list.end(), *it) == list.end()) continue;
        (*it)->Dispatch();
    }
}

void SocketClient::Dispatch() {
    // The batch is taken into a local vector, so a handler that calls Connect and replaces m_queue
    // does not disturb the messages being walked.
    std::vector<MsgStruct> msgs;
    if (!m_queue->Swap(msgs)) return;
    // Goes stale when the client is destroyed, not when it is merely disposed; after a Dispose the
    // remaining messages of the batch are still delivered.
    std::weak_ptr<bool> alive = m_alive;
    // A handler may close or destroy this client: ask before each touch of its members.
    auto gone = [&] { return alive.expired() || !*alive.lock(); };
    for (auto& m : msgs) {
        switch (m.evtId) {
            case int(EvtType::Connect):
                for (size_t i = 0; !gone() && i < onConnect.size(); ++i) onConnect[i]();
                break;
            case int(EvtType::Disconnect):
                for (size_t i = 0; !gone() && i < onDis.size(); ++i) onDis[i]();
                if (!gone()) Leave();
                break;
            case int(EvtType::Rev):
                if (m.bHasData)
                    for (size_t i = 0; !gone() && i < onRev.size(); ++i) onRev[i](m.data.data(), int(m.data.size()));
                break;
            case int(EvtType::Exception): {
                std::string text(m.data.begin(), m.data.end());
                for (size_t i = 0; !gone() && i < onExcept.size(); ++i) onExcept[i](text);
                break;
            }
            // No callback runs for a failed connect; the client just leaves the list.
            case MsgStruct::eConnectFailed: Dispose(); break;
            default: break;
        }
        if (gone()) return;
    }
}

}  // namespace kestrel::net::SimpleScoket
