#pragma once
#include <memory>

#include "net/InterSock.h"
#include "net/SimpleScoket/SocketClient.h"

namespace kestrel::net {

// The TCP transport of Net3rdFacade: a light socket client.
class InterSock_3rd : public InterSock {
public:
    // A client asking for 4096 bytes (raised to its minimum of 32768), the facade's four
    // handlers subscribed, the receive mode from MiscCTool.GetSckRevMode("3rd").
    void Init(Net3rdFacade* f) override;
    void Connect(const std::string& ip, int port) override;
    void Update() override;
    void Close() override;
    void SendData(const uint8_t* data, int len) override;
    bool IsConnected() const override;

    SimpleScoket::SocketClient* Client() const { return c.get(); }

private:
    std::unique_ptr<SimpleScoket::SocketClient> c;
};

}  // namespace kestrel::net
