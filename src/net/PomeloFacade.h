#pragma once
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/Behaviour.h"
#include "engine/Ref.h"
#include "net/PomeloClient.h"

namespace kestrel {

// The scripts' one Pomelo connection, on the scene object "PomeloFacade" (created on first
// use, kept for the process). Scripts register route and push names under integer ids; every
// callback of the client (on the I/O thread) becomes a queued message, delivered once per
// frame on the main thread as the bus event of that id with [id, request id, JSON text]:
// NetWorkSate (1) with {"state": n}, HandShaked (2) with the server's handshake reply,
// responses under their route's id with their request's id, pushes under their event's id.
//
// Each Connect tags the callbacks of its client with its connect id; messages of a client that
// Close or a later Connect replaced are never delivered.
class PomeloFacade : public engine::Behaviour {
    KESTREL_COMPONENT(PomeloFacade, engine::Behaviour)

public:
    struct MsgStruct {
        int evtId = 0;
        std::string result;  // JSON text
        int reqId = 0;
        int connectId = 0;
    };

    PomeloFacade();
    ~PomeloFacade() override;

    static PomeloFacade* Inst();

    void RegEvent(int evtId, std::string eventName);
    std::string GetEvtName(int evtId) const;
    // Closes the current connection and opens a new one; returns its connect id (0, 1, 2...).
    int Connect(const std::string& host, int port);
    // Disconnects and drops the client; messages not yet delivered are discarded.
    void Close();
    void Disconnect() { Close(); }
    bool IsConnected() const;
    void On(int evtId);
    void CancelOn(int evtId);
    // -1 before the handshake completed, 0 for an id without a registered name, otherwise the
    // request's id. msg: a JSON object's text, or "" for {}; anything else raises ShellError.
    int Request(int routeId, const std::string& msg);

    // Messages queued and not yet delivered (for tests and diagnostics).
    size_t PendingCount() const;
    PomeloClient* GetClient() const { return mPc.get(); }

    void Update() override;
    void OnDestroy() override;

    // The queue the client's callbacks fill; shared with them, so a callback that runs after
    // the facade is gone still finds it.
    struct Link {
        mutable std::mutex locker;
        std::vector<MsgStruct> mMsgsWrite;
        int liveConnectId = -1;               // the connect id whose messages are kept
        std::atomic<bool> mConnected{false};  // written on the I/O thread, read on the main thread
        std::atomic<bool> bHasMsgs{false};
        // Appends when connectId is still live; returns whether it did.
        bool Push(int connectId, int evtId, std::string result, int reqId);

        // The client's state notification: queues NetWorkSate {"state": n}; a connection that
        // ended no longer counts as connected.
        void NetworkStateChange(int connectId, PomeloClient::NetWorkState state);
    };

private:
    std::shared_ptr<PomeloClient> mPc;
    int mConnectId = 0;
    std::map<int, std::string> mId2Name;
    std::map<int, int> mOnEvts;  // subscribed ids -> the client's subscription token
    std::shared_ptr<Link> mLink;
    std::vector<MsgStruct> mMsgsWait;

    static engine::Ref<PomeloFacade> s_inst;
};

}  // namespace kestrel
