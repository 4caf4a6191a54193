/*
 * Runs the numbered server connections and delivers what they queue as NetMsg events. Connect
 * gives a new client a sink into its number's queue and records its id; Drain uses that id to drop
 * messages of a replaced client, and finishes a pending connect before announcing it. Update
 * drains the queues in number order. Payload arrays come from m_pool, travel inside the messages
 * and go back to it after the batch.
 */
#include "net/NetFacade.h"

#include "boot/ShellError.h"
#include "engine/Log.h"
#include "engine/SceneObject.h"
#include "facades/EventManager.h"
#include "net/ClientSystemInfo.h"
#include "ui/LogManager.h"

namespace kestrel::net {

NetFacade::NetFacade() = default;
NetFacade::~NetFacade() = default;

NetFacade& NetFacade::Inst() {
    if (!s_inst) {
        auto go = engine::SceneObject::Create("NetFacade");
        go->DontDestroyOnLoad();
        s_inst = engine::Ref<NetFacade>(go->AddComponent<NetFacade>());
    }
    return *s_inst;
}

// The arrays have a slot 0, but the queue functions refuse it here together with numbers from 4
// up.
void NetFacade::CheckNumber(const char* op, int serverType) {
    if (serverType < SOCKST || serverType >= SOCKNUM)
        throw ShellError(std::string(op) + ": connection number " + std::to_string(serverType) +
                         " has no queue (numbers run from 1 to 3)");
}

SocketClient::Sink NetFacade::SinkFor(int serverType) {
    CheckNumber("SinkFor", serverType);
    // The sink holds the queues by shared pointer and not the facade, so a client that outlives
    // the facade still appends to live memory.
    return [queues = m_queues, serverType](std::vector<MsgStruct>& batch) { queues->lists[serverType].PushAll(batch); };
}

SocketClient* NetFacade::Client(int serverType) const {
    // Number 0 lies in range but gives null, since Connect never fills that slot.
    return serverType >= 0 && serverType < SOCKNUM ? sockectList[serverType].get() : nullptr;
}

bool NetFacade::HasQueued(int serverType) const {
    return serverType >= 0 && serverType < SOCKNUM && !m_queues->lists[serverType].Empty();
}

void NetFacade::Connect(int serverType, const std::string& host, int port, const std::optional<std::string>& encryptType) {
    if (serverType < SOCKST || serverType >= SOCKNUM) {
        engine::Log::Warning("Connect:暂不支持第" + std::to_string(serverType) + "链接");
        return;
    }
    Close(serverType);
    auto client = std::make_shared<SocketClient>(uint8_t(serverType), encryptType, SinkFor(serverType), m_pool);
    // Recorded before the client starts, so its first messages already match in Drain while those
    // still queued from the previous client no longer do.
    m_current[serverType] = client->Id();
    sockectList[serverType] = client;
    client->SendConnect(host, port);  // its hook may close the number again: client holds it
}

void NetFacade::Close(int serverType) {
    if (serverType >= SOCKNUM || serverType < 0) {
        engine::Log::Warning("Close:暂不支持第" + std::to_string(serverType) + "链接");
        return;
    }
    // The slot is emptied before the client closes, so code reached from its Close no longer finds
    // it there. The line is logged only if Close returns true.
    auto client = std::move(sockectList[serverType]);
    if (client && client->Close()) LogManager::MustLog("---前端主动关闭" + std::to_string(serverType) + "服连接", 1);
}

bool NetFacade::IsConnected(int serverType) const {
    if (serverType >= SOCKNUM || serverType < 0)
        throw ShellError("IsConnected: connection number " + std::to_string(serverType) + " is not supported (1-3)");
    auto* c = sockectList[serverType].get();
    return c && c->IsConnected();
}

void NetFacade::SendData(int serverType, int wMainCmdID, int wSubCmdID, const uint8_t* pData, size_t pDataLen, bool bHasData,
                         int wDataSize) {
    if (serverType >= SOCKNUM || serverType < 0)
        throw ShellError("SendData: connection number " + std::to_string(serverType) + " is not supported (1-3)");
    constexpr int kMaxPayload = 65535 - 8;
    // The sizes are checked before the slot is looked at, so a wrong call throws even when the
    // number has no connection. The negative test comes first because the later cast to size_t
    // relies on it.
    if (wDataSize < 0) throw ShellError("SendData: negative payload size " + std::to_string(wDataSize));
    if (wDataSize > kMaxPayload)
        throw ShellError("SendData: a payload of " + std::to_string(wDataSize) +
                         " bytes does not fit the packet's 16-bit size (at most 65527); nothing sent");
    if (bHasData && pDataLen < size_t(wDataSize))
        throw ShellError("SendData: the payload holds " + std::to_string(pDataLen) + " bytes, " + std::to_string(wDataSize) +
                         " declared; nothing sent");
    auto* c = sockectList[serverType].get();
    if (!c) return;
    // The size passed on includes the 8-byte header: a payload of 100 goes as 108, and the
    // largest, 65527, as 65535. Without bHasData the client gets a null pointer with the declared
    // size.
    c->SendData(uint16_t(wMainCmdID), uint16_t(wSubCmdID), bHasData ? pData : nullptr, uint16_t(wDataSize + 8));
}

void NetFacade::AddMsg(int evtId, int serverType, const std::optional<std::vector<uint8_t>>& data) {
    CheckNumber("AddMsg", serverType);
    MsgStruct m;
    m.evtId = evtId;
    m.serverType = uint8_t(serverType);
    if (data) {
        if (data->size() < 8)
            throw ShellError("AddMsg: data of " + std::to_string(data->size()) + " bytes is shorter than the 8-byte packet header");
        const auto& d = *data;
        // Both commands are stored low byte first: bytes 0x34 0x12 at offset 4 give main command
        // 0x1234. The four bytes before them are not read here.
        m.wMainCmdID = uint16_t(d[4] | (d[5] << 8));
        m.wSubCmdID = uint16_t(d[6] | (d[7] << 8));
        m.payloadLen = uint16_t(d.size() - 8);
        // A bare 8-byte header leaves the payload null, which Drain delivers as an empty value
        // with length 0.
        if (m.payloadLen > 0) m.payload = std::make_shared<std::vector<uint8_t>>(d.begin() + 8, d.end());
    }
    m_queues->lists[serverType].Push(std::move(m));
}

void NetFacade::OnClose(int evtId, int serverType, const std::optional<std::vector<uint8_t>>& data) {
    CheckNumber("OnClose", serverType);
    // Without a facade the message is dropped; none is created for it.
    if (auto* f = InstIfAny()) f->AddMsg(evtId, serverType, data);
}

void NetFacade::Update() {
    for (int n = SOCKST; n < SOCKNUM; ++n) Drain(n);
}

void NetFacade::Drain(int n) {
    std::vector<MsgStruct> list;
    // The batch is walked in a local list, so it survives a handler that destroys the facade. The
    // member only lends its storage and gets it back at the end.
    list.swap(m_draining);
    if (!m_queues->lists[n].Swap(list)) {
        list.swap(m_draining);
        // Reached only when nothing was queued for this number.
        if (auto* c = sockectList[n].get()) c->CheckWake();
        return;
    }
    // Handlers may call anything here, even destroy this facade: keep what the walk needs.
    auto queues = m_queues;
    engine::Ref<NetFacade> self(this);
    for (auto& m : list) {
        // Messages with client 0 skip this test and are delivered whoever holds the number.
        if (m.client != 0 && m.client != m_current[n]) continue;  // from a replaced connection
        if (m.evtId == MsgStruct::eConnectDone) {
            auto c = sockectList[n];  // held: the hooks FinishConnect runs may close the number
            // By now the slot may be empty or hold another client. If FinishConnect returns false,
            // no Connect event is raised.
            if (!c || c->Id() != m.client || !c->FinishConnect(m.connectError)) continue;
            // Must come before the next line, which reads a member of a facade that may be gone.
            if (!self) return;
            if (sockectList[n] != c) continue;  // a hook closed or replaced the connection
            m.evtId = int(Protocal::Connect);
        }
        // The array is reused: each value is set in place, the payload moved in (no copies).
        m_args.resize(6);
        m_args[0] = EventValue(uint8_t(n));
        m_args[1] = EventValue(m.evtId);
        m_args[2] = EventValue(m.wMainCmdID);
        m_args[3] = EventValue(m.wSubCmdID);
        m_args[4] = m.payload ? EventValue(m.payload) : EventValue();
        m_args[5] = EventValue(m.payloadLen);
        EventManager::Inst().Send(EEvent::NetMsg, m_args);
        if (!self) return;  // destroyed by a handler
        // Recycle keeps only arrays with a single holder, so the event array's own value is
        // cleared first.
        m_args[4] = EventValue();
        PayloadPool::Recycle(m.payload, m_recycled);
    }
    // Messages skipped above never reach Recycle; their payloads are released by the clear below.
    m_pool->Flush(m_recycled);
    list.clear();
    m_draining.swap(list);
    m_args.clear();
}

void NetFacade::OnDestroy() {
    // Close accepts 0 as well, so the loop can cover the whole array.
    for (int n = 0; n < SOCKNUM; ++n) Close(n);
    if (s_inst.Get() == this) s_inst = engine::Ref<NetFacade>();
}

}  // namespace kestrel::net
