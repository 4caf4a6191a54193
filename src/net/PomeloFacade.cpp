/*
 * Carries what a Pomelo client reports on its I/O thread over to the main thread, where it goes
 * out as bus events. The client's callbacks capture the shared Link and a connect id rather than
 * the facade, and Link queues a message only while that id is the live one. Update takes the queue
 * and sends its messages without holding the lock. An id needs a registered name before On or
 * Request can use it, and subscriptions belong to one client, so they must be made again after
 * each Connect.
 */
#include "net/PomeloFacade.h"

#include <nlohmann/json.hpp>

#include "boot/ShellError.h"
#include "engine/SafeCall.h"
#include "engine/SceneObject.h"
#include "facades/EEvent.h"
#include "facades/EventManager.h"

namespace kestrel {

engine::Ref<PomeloFacade> PomeloFacade::s_inst;

// The id check and the append share one lock with Close, so once Close has reset the live id and
// emptied the queue, a late callback cannot slip a message in.
bool PomeloFacade::Link::Push(int connectId, int evtId, std::string result, int reqId) {
    std::lock_guard<std::mutex> lock(locker);
    if (connectId != liveConnectId) return false;
    mMsgsWrite.push_back({evtId, std::move(result), reqId, connectId});
    bHasMsgs.store(true, std::memory_order_release);
    return true;
}

void PomeloFacade::Link::NetworkStateChange(int connectId, PomeloClient::NetWorkState state) {
    std::lock_guard<std::mutex> lock(locker);
    if (connectId != liveConnectId) return;
    if (state == PomeloClient::DISCONNECTED || state == PomeloClient::TIMEOUT || state == PomeloClient::ERROR)
        mConnected.store(false, std::memory_order_release);
    mMsgsWrite.push_back({int(EEvent::NetWorkSate), "{\"state\":" + std::to_string(int(state)) + "}", 0, connectId});
    bHasMsgs.store(true, std::memory_order_release);
}

PomeloFacade::PomeloFacade() : mLink(std::make_shared<Link>()) {}

PomeloFacade::~PomeloFacade() {
    if (mPc) mPc->Disconnect();
}

PomeloFacade* PomeloFacade::Inst() {
    if (!s_inst) {
        auto go = engine::SceneObject::Create("PomeloFacade");
        go->DontDestroyOnLoad();
        s_inst = go->AddComponent<PomeloFacade>();
    }
    return s_inst.Get();
}

void PomeloFacade::RegEvent(int evtId, std::string eventName) { mId2Name[evtId] = std::move(eventName); }

std::string PomeloFacade::GetEvtName(int evtId) const {
    auto it = mId2Name.find(evtId);
    return it == mId2Name.end() ? std::string() : it->second;
}

int PomeloFacade::Connect(const std::string& host, int port) {
    Close();
    // mConnectId is the next id to hand out, so the latest connection's id is mConnectId - 1: the
    // first call returns 0 and leaves 1.
    int id = mConnectId++;
    {
        // The id goes live before the client exists; otherwise the client's first state change
        // would be dropped as stale.
        std::lock_guard<std::mutex> lock(mLink->locker);
        mLink->liveConnectId = id;
    }
    mPc = PomeloClient::Create();
    std::shared_ptr<Link> link = mLink;
    mPc->NetWorkStateChangedEvent = [link, id](PomeloClient::NetWorkState s) { link->NetworkStateChange(id, s); };
    mOnEvts.clear();
    std::weak_ptr<PomeloClient> weak = mPc;
    mPc->InitClient(host, port, [weak, link, id] {
        auto pc = weak.lock();
        if (!pc) return;
        pc->Connect("{}", [link, id](const std::string& reply) {
            // The flag and the message go together, and only for the live connection.
            std::lock_guard<std::mutex> lock(link->locker);
            if (id != link->liveConnectId) return;
            link->mConnected.store(true, std::memory_order_release);
            link->mMsgsWrite.push_back({int(EEvent::HandShaked), reply, 0, id});
            link->bHasMsgs.store(true, std::memory_order_release);
        });
    });
    return id;
}

void PomeloFacade::Close() {
    if (mPc) {
        mPc->Disconnect();
        mPc.reset();
        std::lock_guard<std::mutex> lock(mLink->locker);
        // Connect ids start at 0, so -1 matches no callback still waiting on the I/O thread.
        mLink->liveConnectId = -1;
        mLink->mMsgsWrite.clear();
        mLink->bHasMsgs.store(false, std::memory_order_release);
    }
    // Cleared after the id is reset, so a late handshake reply can no longer set it again.
    mLink->mConnected.store(false, std::memory_order_release);
}

bool PomeloFacade::IsConnected() const { return mLink->mConnected.load(std::memory_order_acquire); }

void PomeloFacade::On(int evtId) {
    if (!mPc || mOnEvts.count(evtId)) return;
    std::string name = GetEvtName(evtId);
    if (name.empty()) return;
    std::shared_ptr<Link> link = mLink;
    int id = mConnectId - 1;
    mOnEvts[evtId] = mPc->On(name, [link, id, evtId](const std::string& body) { link->Push(id, evtId, body, 0); });
}

void PomeloFacade::CancelOn(int evtId) {
    if (GetEvtName(evtId).empty() || !mPc) return;
    auto it = mOnEvts.find(evtId);
    if (it == mOnEvts.end()) return;
    mPc->Off(it->second);
    mOnEvts.erase(it);
}

int PomeloFacade::Request(int routeId, const std::string& msg) {
    if (!mPc || !IsConnected()) return -1;
    std::string route = GetEvtName(routeId);
    if (route.empty()) return 0;
    std::string body = msg.empty() ? std::string("{}") : msg;
    // With exceptions off, malformed text parses to a discarded value and fails the object test
    // just as a valid [1] does.
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (!parsed.is_object())
        throw ShellError("PomeloFacade.Request: the message for route \"" + route + "\" is not a JSON object: " + msg);
    // Read before sending because the callback must carry the id and may run before Request
    // returns. The id is right only while nobody else sends on this client between the two calls.
    int reqId = int(mPc->RequestId());
    std::shared_ptr<Link> link = mLink;
    int id = mConnectId - 1;
    mPc->Request(std::move(route), std::move(body), [link, id, routeId, reqId](const std::string& response) {
        link->Push(id, routeId, response, reqId);
    });
    return reqId;
}

size_t PomeloFacade::PendingCount() const {
    std::lock_guard<std::mutex> lock(mLink->locker);
    return mLink->mMsgsWrite.size();
}

void PomeloFacade::Update() {
    if (!mLink->bHasMsgs.load(std::memory_order_acquire)) return;
    {
        std::lock_guard<std::mutex> lock(mLink->locker);
        // mMsgsWait is empty here, so the swap both drains the queue and gives it spare capacity,
        // and the I/O thread waits no longer than that.
        mMsgsWait.swap(mLink->mMsgsWrite);
        mLink->bHasMsgs.store(false, std::memory_order_release);
    }
    // Handlers run without the lock and may call anything here, Close and Connect included:
    // what the replaced connection still had in this list is then skipped.
    std::vector<MsgStruct> msgs;
    msgs.swap(mMsgsWait);
    for (auto& m : msgs) {
        // Both tests are needed. If a handler of connection 0 calls Connect, mConnectId becomes 2
        // and the rest of the batch is skipped because 0 is not 1; Close alone leaves mConnectId
        // as it was and only clears mPc.
        if (m.connectId != mConnectId - 1 || !mPc) continue;
        // A failing handler is reported and the next message still delivered.
        engine::SafeCall([&] { EventManager::Inst().Send(m.evtId, EventArgs{m.evtId, m.reqId, std::move(m.result)}); },
                         [&] { return "PomeloFacade: handler of event " + std::to_string(m.evtId); });
    }
    msgs.clear();
    if (mMsgsWait.empty()) mMsgsWait.swap(msgs);  // keep the capacity for the next frame
}

void PomeloFacade::OnDestroy() { Close(); }

}  // namespace kestrel
