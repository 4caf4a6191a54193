#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "net/MsgQueue.h"

namespace kestrel::net::SimpleScoket {

enum class EvtType : int { Connect = 0, Disconnect = 1, Send = 2, Rev = 3, Exception = 4 };

struct MsgStruct {
    // An EvtType, or eConnectFailed: the connect failed on the I/O thread and the main thread
    // disposes the client in its dispatch (the dispatch list is the main thread's).
    static constexpr int eConnectFailed = -1;
    int evtId = 0;
    std::vector<uint8_t> data;
    bool bHasData = false;
};

class LightSession;

// The light TCP client: every frame is a 2-byte big-endian length (counting itself) and a
// body; no cipher. Connection events and received bodies are queued under a lock and handed to
// the four callback lists by the per-frame dispatch (Update) on the main thread.
//
// A client takes part in the dispatch from construction until it is disposed or its Disconnect
// has been dispatched; a local Close without a receive thread (which would report the end)
// leaves the dispatch at once, so no closed client lingers there.
class SocketClient {
public:
    static constexpr int SOCKET_TCP_HEADSIZE = 2;
    static constexpr int K32 = 32768;

    explicit SocketClient(int maxPacketSize);
    ~SocketClient();  // Dispose
    SocketClient(const SocketClient&) = delete;
    SocketClient& operator=(const SocketClient&) = delete;

    // Address choice as the game-server client; resolution failures raise ShellError.
    void Connect(const std::string& ip, int port);
    // Sends one frame of size + 2 bytes; returns its 16-bit length (0 and nothing sent for no
    // data or size <= 0). A body over 65533 bytes would wrap the length: ShellError, nothing
    // sent. Closed connection: the frame is dropped silently.
    int SendData(const uint8_t* data, int size);
    bool Close();
    bool IsConnected() const;
    void Dispose();
    // Logs "结算：网络数据收{0}K, 发{1}K, 耗时:{2}分{3}秒" and restarts the counters.
    void Sum();

    // Takes the complete frames from the start of data[0, held), handing each body to out;
    // returns the bytes consumed. A length above maxPacketSize or below 2 throws ProtocolError
    // ("pack size long, {0}" / "pack size short, {0}").
    static size_t Unpack(const uint8_t* data, size_t held, int maxPacketSize,
                         const std::function<void(std::vector<uint8_t>&&)>& out);

    // Dispatches every registered client, the last registered first (main thread, per frame).
    static void Update();
    static size_t UpdateListSize() { return updateList().size(); }

    int revcMode = 0;  // 0: asynchronous receive; anything else: a receive thread
    int MaxPacketSize;
    std::vector<std::function<void()>> onConnect;
    std::vector<std::function<void()>> onDis;
    std::vector<std::function<void(const uint8_t* data, int size)>> onRev;
    std::vector<std::function<void(const std::string& text)>> onExcept;

private:
    void Dispatch();
    void Leave();
    static std::vector<SocketClient*>& updateList();

    std::shared_ptr<MsgQueue<MsgStruct>> m_queue = std::make_shared<MsgQueue<MsgStruct>>();
    std::shared_ptr<LightSession> m_session;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_bDisposed = false;
    double stSumTime = 0;
};

}  // namespace kestrel::net::SimpleScoket
