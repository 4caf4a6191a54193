#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "engine/Behaviour.h"
#include "engine/Ref.h"
#include "facades/EventValue.h"
#include "net/InterSock.h"

namespace kestrel::net {

// The scripts' light-protocol connection. Every message carries a one-byte type before its
// body; received messages and state changes are raised as bus event Game3rdNet (27): [0]
// connected, [1] disconnected, [2, type, body, body length] received. A singleton component
// on its own scene object "Net3rdFacade", created on first use.
class Net3rdFacade : public engine::Behaviour {
    KESTREL_COMPONENT(Net3rdFacade, engine::Behaviour)

public:
    enum class evt : int { connect = 0, disconnect = 1, rev = 2 };
    enum class protype : int { bytes = 0, lua = 1 };
    enum class wayType : int { tcp = 0, max = 1 };

    static Net3rdFacade& Inst();
    static Net3rdFacade* InstIfAny() { return s_inst.Get(); }

    // 0 selects TCP; other values are ignored (TCP is the only transport).
    void SwitchWay(int w);
    // Closes the current transport and connects a new one; a host that does not resolve
    // raises ShellError. Returns 0.
    int Connect(const std::string& host, int post);
    // Sends type 1 (lua) and the text's bytes. Returns 0.
    int Request(const std::string& msg);
    // Sends type 0 (bytes), or the low 8 bits of cmd, and the first size bytes of data. A size
    // beyond the data, or a message that does not fit a frame, raises ShellError.
    void Send(const uint8_t* data, size_t dataLen, int size);
    void Send(int cmd, const uint8_t* data, size_t dataLen, int size);
    bool IsConnected() const;
    // Logs "接收最大包长:{0},发送最大包长:{1}", closes and drops the transport.
    void Close();

    // The transport's handlers (main thread, from its dispatch).
    void OnConnected();
    void OnDisconnected();
    void OnReceived(const uint8_t* data, int size);
    void OnException(const std::string& text);

    InterSock* Transport() const { return c.get(); }
    int SendMaxSize() const { return mSendMaxSize; }
    int RevMaxSize() const { return mRevMaxSize; }

    void Update() override;
    void OnDestroy() override;

private:
    void SendTyped(uint8_t type, const uint8_t* data, size_t n);

    static inline engine::Ref<Net3rdFacade> s_inst;
    std::unique_ptr<InterSock> c;
    int mSendMaxSize = 0;
    int mRevMaxSize = 0;
    wayType mWay = wayType::tcp;
    // The body area every received message is handed over in (overwritten by the next one;
    // handlers copy what they keep). Its capacity is kept; its size is the body's length.
    EventBytes tmpData;
    std::vector<uint8_t> m_frame;  // recycled send buffer
    EventArgs m_args;
};

}  // namespace kestrel::net
