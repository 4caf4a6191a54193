#pragma once
#include <cstdint>
#include <string>

namespace kestrel::net {

class Net3rdFacade;

// A transport of Net3rdFacade.
class InterSock {
public:
    virtual ~InterSock() = default;
    virtual void Init(Net3rdFacade* f) = 0;
    virtual void Connect(const std::string& ip, int port) = 0;
    virtual void Update() = 0;  // the per-frame pump (main thread)
    virtual void Close() = 0;
    virtual void SendData(const uint8_t* data, int len) = 0;
    virtual bool IsConnected() const = 0;
};

}  // namespace kestrel::net
