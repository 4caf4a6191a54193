#pragma once
#include <memory>
#include <string>

namespace kestrel::net {

class TcpSession;

// The socket as the scripts' socket hooks see it (MiscCTool.SetSckLuaCb): options that a hook
// may set on a new socket before its connect starts, or once it has connected. The options are
// applied on the I/O thread in call order; after the connection is gone they do nothing.
class SocketHandle {
public:
    SocketHandle(std::weak_ptr<TcpSession> session, std::string tag) : m_session(std::move(session)), m_tag(std::move(tag)) {}
    void SetNoDelay(bool bOn);
    void SetKeepAlive(bool bOn);
    void SetReceiveBufferSize(int bytes);
    void SetSendBufferSize(int bytes);
    const std::string& GetTag() const { return m_tag; }

private:
    void Set(int level, int name, int value);
    std::weak_ptr<TcpSession> m_session;
    std::string m_tag;
};

}  // namespace kestrel::net
