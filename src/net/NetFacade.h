#pragma once
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/Behaviour.h"
#include "engine/Ref.h"
#include "facades/EventValue.h"
#include "net/MsgQueue.h"
#include "net/MsgStruct.h"
#include "net/PayloadPool.h"
#include "net/SocketClient.h"

namespace kestrel::net {

// The scripts' game-server connections, numbers 1-3, and the per-frame delivery of everything
// they produce as bus event NetMsg (1): [number, evtId, main command, sub command, payload or
// nil, payload length]. A singleton component on its own scene object "NetFacade", created on
// first use. Each number has its own locked, double-buffered queue: socket threads append, the
// main thread swaps once per frame and raises the events without holding the lock.
class NetFacade : public engine::Behaviour {
    KESTREL_COMPONENT(NetFacade, engine::Behaviour)

public:
    static constexpr int SOCKST = 1;
    static constexpr int SOCKNUM = 4;

    static inline bool bDestroy = false;  // the scripts' flag; the facade never reads it

    static NetFacade& Inst();
    static NetFacade* InstIfAny() { return s_inst.Get(); }

    // Numbers outside 1-3 log "Connect:暂不支持第{0}链接" and do nothing. Otherwise the number's
    // connection is closed (as Close) and a new one connects; a host that does not resolve
    // raises ShellError.
    void Connect(int serverType, const std::string& host, int port, const std::optional<std::string>& encryptType);
    // Numbers above 3 log "Close:暂不支持第{0}链接". A local close raises no event (but a
    // receive thread, mode 1, reports its end as Disconnect).
    void Close(int serverType);
    void Disconnect(int serverType) { Close(serverType); }
    // Numbers above 3 raise ShellError.
    bool IsConnected(int serverType) const;
    // wDataSize is the payload's size. A payload over 65527 bytes (the packet's 16-bit size
    // would wrap), a negative size, or pData shorter than declared raise ShellError and send
    // nothing. An empty slot or a closed connection sends nothing.
    void SendData(int serverType, int wMainCmdID, int wSubCmdID, const uint8_t* pData, size_t pDataLen, bool bHasData,
                  int wDataSize);
    // Queues a message for number serverType from any thread; data, when given, is a whole
    // packet (8-byte header first). Numbers outside 1-3 have no queue: ShellError.
    void AddMsg(int evtId, int serverType, const std::optional<std::vector<uint8_t>>& data);
    static void OnClose(int evtId, int serverType, const std::optional<std::vector<uint8_t>>& data);

    // The per-number queue a SocketClient appends to (tests and the facade itself).
    SocketClient::Sink SinkFor(int serverType);
    SocketClient* Client(int serverType) const;
    // Whether messages for that number wait for the next frame (tests, diagnostics).
    bool HasQueued(int serverType) const;

    NetFacade();
    ~NetFacade() override;
    void Update() override;
    void OnDestroy() override;

private:
    struct Queues {
        std::array<MsgQueue<MsgStruct>, SOCKNUM> lists;
    };
    static void CheckNumber(const char* op, int serverType);
    void Drain(int n);

    static inline engine::Ref<NetFacade> s_inst;
    std::shared_ptr<Queues> m_queues = std::make_shared<Queues>();
    // Shared so that a client stays alive while a script hook it called closes its number.
    std::array<std::shared_ptr<SocketClient>, SOCKNUM> sockectList;
    // The id of the client that last took each number: late messages of a replaced client are
    // dropped. Closing leaves it, so a closed client's own late events still arrive.
    std::array<uint64_t, SOCKNUM> m_current{};
    std::shared_ptr<PayloadPool> m_pool = std::make_shared<PayloadPool>();
    PayloadPool::Cache m_recycled;      // payload arrays delivered and free again
    std::vector<MsgStruct> m_draining;  // recycled wait list
    EventArgs m_args;                   // recycled event array
};

}  // namespace kestrel::net
