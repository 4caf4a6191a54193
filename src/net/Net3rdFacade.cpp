/*
 * Owns one replaceable socket transport and turns its traffic into bus events for the scripts.
 * Both Request and Send pass through SendTyped, which puts the type byte in front of the body;
 * OnReceived takes it off again. Update drives the transport, whose handlers raise the events.
 * Connect has to come first, as sends without a transport do nothing.
 */
#include "net/Net3rdFacade.h"

#include <algorithm>

#include "boot/ShellError.h"
#include "engine/Log.h"
#include "engine/SceneObject.h"
#include "facades/EventManager.h"
#include "net/InterSock_3rd.h"
#include "ui/LogManager.h"

namespace kestrel::net {

Net3rdFacade& Net3rdFacade::Inst() {
    if (!s_inst) {
        auto go = engine::SceneObject::Create("Net3rdFacade");
        go->DontDestroyOnLoad();
        s_inst = engine::Ref<Net3rdFacade>(go->AddComponent<Net3rdFacade>());
    }
    return *s_inst;
}

void Net3rdFacade::SwitchWay(int w) {
    if (w == int(wayType::tcp)) mWay = wayType::tcp;
}

int Net3rdFacade::Connect(const std::string& host, int post) {
    // Closing first also logs and resets the size maxima, so they count per connection.
    Close();
    c = std::make_unique<InterSock_3rd>();
    c->Init(this);
    c->Connect(host, post);
    return 0;
}

void Net3rdFacade::SendTyped(uint8_t type, const uint8_t* data, size_t n) {
    // A body of 65532 bytes passes and makes a 65533-byte frame; one of 65533 is refused before
    // the frame buffer is touched.
    if (n > 65533 - 1)
        throw ShellError("Send: a message of " + std::to_string(n) +
                         " bytes does not fit a light frame (at most 65532 after the type byte); nothing sent");
    m_frame.resize(n + 1);
    m_frame[0] = type;
    if (n) std::copy(data, data + n, m_frame.begin() + 1);
    c->SendData(m_frame.data(), int(m_frame.size()));
}

int Net3rdFacade::Request(const std::string& msg) {
    if (!c) return 0;
    SendTyped(uint8_t(protype::lua), reinterpret_cast<const uint8_t*>(msg.data()), msg.size());
    // The maxima count the body without its type byte: a 10-byte text leaves as 11 bytes and
    // counts as 10. A refused message throws above and is not counted.
    mSendMaxSize = std::max(mSendMaxSize, int(msg.size()));
    return 0;
}

void Net3rdFacade::Send(const uint8_t* data, size_t dataLen, int size) { Send(int(protype::bytes), data, dataLen, size); }

void Net3rdFacade::Send(int cmd, const uint8_t* data, size_t dataLen, int size) {
    if (!c) return;
    // Tested before the cast below, which would turn -1 into a huge unsigned number.
    if (size < 0) throw ShellError("Send: negative size " + std::to_string(size));
    if (size_t(size) > dataLen)
        throw ShellError("Send: the data holds " + std::to_string(dataLen) + " bytes, " + std::to_string(size) +
                         " declared; nothing sent");
    SendTyped(uint8_t(cmd & 0xFF), data, size_t(size));
    mSendMaxSize = std::max(mSendMaxSize, size);
}

bool Net3rdFacade::IsConnected() const { return c && c->IsConnected(); }

void Net3rdFacade::Close() {
    if (!c) return;
    LogManager::MustLog("接收最大包长:" + std::to_string(mRevMaxSize) + ",发送最大包长:" + std::to_string(mSendMaxSize), 1);
    mRevMaxSize = 0;
    mSendMaxSize = 0;
    // The member is emptied before the transport closes, so a handler that calls Close again
    // returns at once.
    auto transport = std::move(c);
    transport->Close();
}

void Net3rdFacade::OnConnected() { EventManager::Inst().Send(EEvent::Game3rdNet, EventArgs{EventValue(int(evt::connect))}); }

void Net3rdFacade::OnDisconnected() {
    EventManager::Inst().Send(EEvent::Game3rdNet, EventArgs{EventValue(int(evt::disconnect))});
}

void Net3rdFacade::OnReceived(const uint8_t* data, int size) {
    if (size <= 0) return;
    // The first byte is the type, the rest the body: size 5 gives a body length n of 4, and size 1
    // an empty body that is still delivered.
    int t = data[0];
    int n = size - 1;
    if (!tmpData) {
        tmpData = std::make_shared<std::vector<uint8_t>>();
        tmpData->reserve(65536);
    }
    tmpData->assign(data + 1, data + size);
    mRevMaxSize = std::max(mRevMaxSize, n);
    m_args.assign({EventValue(int(evt::rev)), EventValue(t), EventValue(tmpData), EventValue(n)});
    EventManager::Inst().Send(EEvent::Game3rdNet, m_args);
}

void Net3rdFacade::OnException(const std::string& text) { engine::Log::Warning("Socket: " + text); }

void Net3rdFacade::Update() {
    if (c) c->Update();
}

void Net3rdFacade::OnDestroy() {
    Close();
    if (s_inst.Get() == this) s_inst = engine::Ref<Net3rdFacade>();
}

}  // namespace kestrel::net
