/*
 * Runs the binary game protocol over a TcpSession, split between an owner side on the main thread
 * and GameSession on the receiving side. SendConnect opens a session and starts its connect; the
 * completion travels through the sink as eConnectDone, and FinishConnect then marks the connection
 * up and starts the reading. From there each read goes through the static Unpack, which deciphers
 * packets into a batch for the sink, while SendData builds and enciphers the outgoing ones. Both
 * sides share the session's bConneted flag, which gates sending and keeps the closing summary from
 * being logged twice.
 */
#include "net/SocketClient.h"

#include <any>
#include <atomic>
#include <cstring>

#include "boot/MiscCTool.h"
#include "boot/TextUtil.h"
#include "engine/Log.h"
#include "net/ClientSystemInfo.h"
#include "net/EncryptData.h"
#include "net/EncryptJp1.h"
#include "net/SocketHandle.h"
#include "net/TcpSession.h"
#include "scripting/Util.h"
#include "ui/LogManager.h"

namespace kestrel::net {

namespace {
std::atomic<uint64_t> g_nextClientId{1};

std::shared_ptr<const EncryptBase> MakeCipher(bool bJp1) {
    if (bJp1) return std::make_shared<EncryptJp1>();
    return std::make_shared<EncryptData>(ClientSystemInfo::Maps());
}
}  // namespace

// The I/O half of a game-server connection: unpacking, deciphering and queueing.
class GameSession final : public TcpSession {
public:
    GameSession(uint8_t serverType, uint64_t id, std::shared_ptr<const EncryptBase> cipher, SocketClient::Sink sink,
                std::shared_ptr<PayloadPool> pool)
        : TcpSession(ClientSystemInfo::MaxPacketSize), m_serverType(serverType), m_id(id), m_cipher(std::move(cipher)),
          m_sink(std::move(sink)), m_pool(std::move(pool)) {}
    // Written on the main thread in FinishConnect and read by whichever thread ends the
    // connection, hence atomic.
    std::atomic<double> connectTime{0};

    void Queue(int evtId, std::error_code ec = {}) {
        MsgStruct m;
        m.evtId = evtId;
        m.serverType = m_serverType;
        m.client = m_id;
        m.connectError = ec;
        std::vector<MsgStruct> one;
        one.push_back(std::move(m));
        m_sink(one);
    }

    // The summary and disposal; once, whichever thread sees the connection end first.
    void onDisconnect() {
        if (!bConneted.exchange(false)) return;
        long long s = static_cast<long long>((Util::GetTime() - connectTime.load()) / 1000);
        LogManager::MustLog("结算" + std::to_string(m_serverType) + "服：网络数据收" +
                                std::to_string(totalRevSize.load() / 1024) + "K, 发" + std::to_string(totalSendSize.load() / 1024) +
                                "K, 耗时:" + std::to_string(s / 60) + "分" + std::to_string(s % 60) + "秒",
                            1);
        LogManager::MustLog("send " + std::to_string(toSendCnt.load()) + " sended" + std::to_string(completSendCnt.load()), 1);
        Dispose();
    }

    void OnDisconnected(DisType dis, const std::string* msg) {
        if (msg) LogManager::MustLog(*msg, 1);
        // Summary and disposal come first, so the owner finds the session already down when it
        // takes the message. The message is queued even if a local Close has logged the summary
        // already.
        onDisconnect();
        Queue(dis == DisType::Disconnect ? int(Protocal::Disconnect) : int(Protocal::Exception));
    }

protected:
    void OnConnectDone(const std::error_code& ec) override { Queue(MsgStruct::eConnectDone, ec ? ec : std::error_code()); }

    size_t Unpack(uint8_t* data, size_t held) override {
        // The batch is flushed by a destructor so that it also happens when Unpack throws: packets
        // ahead of a bad one reach the sink during unwinding, before OnProtocolError queues the
        // Exception.
        struct Flush {
            GameSession& s;
            ~Flush() { s.m_sink(s.m_batch); }
        } flush{*this};
        return SocketClient::Unpack(*m_cipher, data, held, m_serverType, m_id, m_batch, m_pool.get(), &m_cache);
    }

    void OnReceiveError(int step, const std::string&) override {
        std::string text = "第" + std::to_string(step) + "步接收数据时断线";
        OnDisconnected(DisType::Disconnect, &text);
    }
    void OnProtocolError(int, const std::string& text) override {
        LogManager::MustLog(text, 3);
        OnDisconnected(DisType::Exception, nullptr);
    }
    void OnPeerClosed() override { OnDisconnected(DisType::Disconnect, nullptr); }

private:
    uint8_t m_serverType;
    uint64_t m_id;
    std::shared_ptr<const EncryptBase> m_cipher;
    SocketClient::Sink m_sink;
    std::vector<MsgStruct> m_batch;  // the receiving thread's packets of one read
    std::shared_ptr<PayloadPool> m_pool;
    PayloadPool::Cache m_cache;  // the receiving thread's stock of payload arrays
};

namespace {
[[noreturn]] void Fail(const char* text) {
    engine::Log::Error(text);
    throw ProtocolError(text);
}
}  // namespace

size_t SocketClient::Unpack(const EncryptBase& cipher, uint8_t* data, size_t held, uint8_t serverType, uint64_t client,
                            std::vector<MsgStruct>& out, PayloadPool* pool, PayloadPool::Cache* cache) {
    size_t at = 0;
    while (held - at >= sizeof(TCP_Head)) {
        uint8_t* p = data + at;
        // Low byte first, so 0x2C 0x01 is 300. Size and tag are tested before the packet is
        // complete, so a bad header fails as soon as its 8 bytes are there.
        int wPacketSize = p[2] | (p[3] << 8);
        if (wPacketSize > ClientSystemInfo::MaxPacketSize) Fail("数据包长度太长");
        if (wPacketSize <= 7) Fail("数据包长度太短");
        if (!cipher.CheckRevHeader(p)) Fail("数据包版本不匹配");
        if (held - at < size_t(wPacketSize)) {
            LogManager::MustLog("m_wRecvSize < wPacketSize", 1);
            break;
        }
        // Deciphered in place: the bytes are consumed with this packet.
        uint16_t n = cipher.CrevasseBuffer(p, uint16_t(wPacketSize));
        if (n > ClientSystemInfo::MINBIGSIZE) LogManager::MustLog("----rev big data: " + std::to_string(n) + " ", 1);
        MsgStruct m;
        m.evtId = int(Protocal::Msg);
        m.serverType = serverType;
        m.client = client;
        // The commands lie in the enciphered part, so they can be read only after CrevasseBuffer
        // has run.
        m.wMainCmdID = uint16_t(p[4] | (p[5] << 8));
        m.wSubCmdID = uint16_t(p[6] | (p[7] << 8));
        // Based on the length the cipher returned: n = 20 leaves 12 payload bytes. At 0 no array
        // is attached.
        m.payloadLen = uint16_t(n - sizeof(TCP_Head));
        if (m.payloadLen > 0)
            m.payload = pool && cache ? pool->Make(*cache, p + sizeof(TCP_Head), n - sizeof(TCP_Head))
                                      : std::make_shared<std::vector<uint8_t>>(p + sizeof(TCP_Head), p + n);
        out.push_back(std::move(m));
        // Advances by the size on the wire, not by n, because that is what the packet took up in
        // the buffer.
        at += size_t(wPacketSize);
    }
    return at;
}

// m_bJp1 is declared before m_cipher, so it is set by the time MakeCipher reads it; reordering the
// members would break that.
SocketClient::SocketClient(uint8_t serverType, const std::optional<std::string>& encyptType, Sink sink,
                           std::shared_ptr<PayloadPool> pool)
    : m_serverType(serverType), m_sckTag("SocketClient:" + std::to_string(serverType)), m_id(g_nextClientId++),
      m_bJp1(encyptType && ToLowerAscii(Trim(*encyptType)) == "jp1"), m_cipher(MakeCipher(m_bJp1)), m_sink(std::move(sink)),
      m_pool(std::move(pool)) {}

SocketClient::~SocketClient() { Dispose(); }

void SocketClient::SendConnect(const std::string& host, int port) {
    // A failed lookup throws here, before the existing session is disposed.
    auto endpoint = TcpSession::ResolveIPv4(host, port);
    Dispose();
    m_session = std::make_shared<GameSession>(m_serverType, m_id, m_cipher, m_sink, m_pool);
    if (!m_session->OpenSocket()) return;
    // The hook runs before StartConnect so that the options it sets are posted to the I/O context
    // ahead of the connect.
    MiscCTool::OnInitedSck(std::make_shared<SocketHandle>(m_session, m_sckTag), m_sckTag);
    m_session->StartConnect(endpoint);
}

bool SocketClient::FinishConnect(const std::error_code& ec) {
    if (!m_session || m_session->IsDisposed()) return false;
    // The hook is run for failed connects too, since ec is looked at only afterwards.
    MiscCTool::OnConnectSck(std::make_shared<SocketHandle>(m_session, m_sckTag), m_sckTag);
    m_session->connectTime = Util::GetTime();
    if (ec) {
        m_session->Dispose();
        m_session->bConneted = false;
        return false;
    }
    m_session->totalSendSize = 0;
    m_session->totalRevSize = 0;
    // Must be set before StartReceive, because OnReceived and ReceiveLoop both give up at once
    // while the flag is false. The counters are zeroed earlier so that no received byte is lost
    // from them.
    m_session->bConneted = true;
    int mode = MiscCTool::GetSckRevMode(m_sckTag);
    engine::Log::Info("sk mode: " + std::to_string(mode));
    m_session->StartReceive(mode);
    return true;
}

int SocketClient::SendData(uint16_t wMainCmdID, uint16_t wSubCmdID, const uint8_t* pData, uint16_t wDataSize) {
    // T is the whole packet, so T = 20 carries 12 bytes of pData.
    const uint16_t T = wDataSize;
    if (T < sizeof(TCP_Head)) return 0;
    std::vector<uint8_t> packet(T);
    const EncryptBase& cipher = *m_cipher;
    cipher.EncryptHeader(packet.data());
    packet[2] = uint8_t(T & 0xFF);
    packet[3] = uint8_t(T >> 8);
    packet[4] = uint8_t(wMainCmdID & 0xFF);
    packet[5] = uint8_t(wMainCmdID >> 8);
    packet[6] = uint8_t(wSubCmdID & 0xFF);
    packet[7] = uint8_t(wSubCmdID >> 8);
    if (pData) std::memcpy(packet.data() + sizeof(TCP_Head), pData, T - sizeof(TCP_Head));
    // Comes last, since the cipher must cover the commands and payload just written.
    cipher.EncryptBuffer(packet.data(), T);
    if (T > ClientSystemInfo::MINBIGSIZE) LogManager::MustLog("------------send big Data: " + std::to_string(T), 1);
    // SessionSend: a closed connection drops the packet silently.
    if (!m_session || !m_session->bConneted) return T;
    m_session->totalSendSize += T;
    ++m_session->toSendCnt;
    m_session->Send(std::move(packet));
    return T;
}

bool SocketClient::Close() {
    // Read first, because onDisconnect may dispose the session and would then turn the answer to
    // false.
    bool bHadSocket = m_session && !m_session->IsDisposed();
    if (m_session) m_session->onDisconnect();
    return bHadSocket;
}

bool SocketClient::IsConnected() const { return m_session && m_session->bConneted; }

void SocketClient::CheckWake() const { (void)IsConnected(); }

void SocketClient::Dispose() {
    if (!m_session) return;
    // Cleared before the disposal, so an asynchronous read aborted by it returns from OnReceived
    // without reporting a disconnect.
    m_session->bConneted = false;
    m_session->Dispose();
}

}  // namespace kestrel::net
