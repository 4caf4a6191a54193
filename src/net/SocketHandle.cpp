/*
 * Turns the scripts' option setters into SetOption calls on a session it does not own: the weak
 * reference lets a script keep a handle without keeping the connection alive.
 */
#include "net/SocketHandle.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "net/TcpSession.h"

namespace kestrel::net {

void SocketHandle::Set(int level, int name, int value) {
    if (auto s = m_session.lock()) s->SetOption(level, name, value);
}

void SocketHandle::SetNoDelay(bool bOn) { Set(IPPROTO_TCP, TCP_NODELAY, bOn ? 1 : 0); }
void SocketHandle::SetKeepAlive(bool bOn) { Set(SOL_SOCKET, SO_KEEPALIVE, bOn ? 1 : 0); }
void SocketHandle::SetReceiveBufferSize(int bytes) { Set(SOL_SOCKET, SO_RCVBUF, bytes); }
void SocketHandle::SetSendBufferSize(int bytes) { Set(SOL_SOCKET, SO_SNDBUF, bytes); }

}  // namespace kestrel::net
