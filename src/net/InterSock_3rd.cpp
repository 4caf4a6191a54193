/*
 * Passes calls down to one socket client and its events up to the facade. Before Init, Connect,
 * Close and SendData do nothing.
 */
#include "net/InterSock_3rd.h"

#include "boot/MiscCTool.h"
#include "net/Net3rdFacade.h"

namespace kestrel::net {

void InterSock_3rd::Init(Net3rdFacade* f) {
    c = std::make_unique<SimpleScoket::SocketClient>(4096);
    // The handlers keep the raw facade pointer, so it must stay valid while they can run.
    c->onConnect.push_back([f] { f->OnConnected(); });
    c->onDis.push_back([f] { f->OnDisconnected(); });
    c->onRev.push_back([f](const uint8_t* data, int size) { f->OnReceived(data, size); });
    c->onExcept.push_back([f](const std::string& text) { f->OnException(text); });
    c->revcMode = MiscCTool::GetSckRevMode("3rd");
}

void InterSock_3rd::Connect(const std::string& ip, int port) {
    if (c) c->Connect(ip, port);
}

// Update is a static function, so it runs even without a client.
void InterSock_3rd::Update() { SimpleScoket::SocketClient::Update(); }

void InterSock_3rd::Close() {
    if (c) c->Close();
}

void InterSock_3rd::SendData(const uint8_t* data, int len) {
    if (c) c->SendData(data, len);
}

bool InterSock_3rd::IsConnected() const { return c && c->IsConnected(); }

}  // namespace kestrel::net
