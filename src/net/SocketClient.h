#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "net/MsgStruct.h"
#include "net/PayloadPool.h"

namespace kestrel::net {

class EncryptBase;
class GameSession;
class SocketHandle;

// One TCP connection to a game server speaking the binary protocol: an 8-byte TCP_Head, then
// the payload, everything from byte 4 on through the connection's packet cipher. NetFacade owns
// one per numbered connection; a SocketClient is never reconnected.
//
// Received packets and state changes go to the sink as MsgStruct, from the I/O thread or the
// receive thread (mode 1). The connect's completion, too, goes through the sink (eConnectDone):
// the owner calls FinishConnect on the main thread, which runs the script hooks there and
// starts the receiving; no worker ever calls into a script or waits for the main thread.
class SocketClient {
public:
    // Appends the messages of a batch to the owner's queue and empties it (one lock per batch:
    // a receive queues all the packets it completed at once).
    using Sink = std::function<void(std::vector<MsgStruct>& batch)>;

    // The cipher is EncryptJp1 when encyptType, trimmed and lower-cased, is "jp1"; otherwise
    // (also when absent) EncryptData with the deployment's byte maps.
    // pool, when given, supplies the payload arrays (recycled by the owner after delivery).
    SocketClient(uint8_t serverType, const std::optional<std::string>& encyptType, Sink sink,
                 std::shared_ptr<PayloadPool> pool = nullptr);
    ~SocketClient();  // disposes the socket
    SocketClient(const SocketClient&) = delete;
    SocketClient& operator=(const SocketClient&) = delete;

    // Resolves host (ShellError on failure, nothing started), creates the socket, runs the
    // script hook MiscCTool.OnInitedSck and starts the asynchronous connect.
    void SendConnect(const std::string& host, int port);
    // Main thread, for the sink's eConnectDone: runs MiscCTool.OnConnectSck; on a failed
    // connect disposes and returns false (no message); otherwise marks the connection up, asks
    // MiscCTool.GetSckRevMode for the receive mode, starts the reader and returns true (the
    // owner then delivers Connect).
    bool FinishConnect(const std::error_code& ec);
    // Sends one packet of wDataSize bytes in all (header included; 8 to 65535): the cipher's
    // tag, the size, both commands, then the first wDataSize - 8 bytes of pData (zeros when
    // pData is null). Returns wDataSize; on a closed connection nothing is sent.
    int SendData(uint16_t wMainCmdID, uint16_t wSubCmdID, const uint8_t* pData, uint16_t wDataSize);
    // The summary log and disposal when connected; true when a socket existed. Queues nothing.
    bool Close();
    bool IsConnected() const;
    // Kept for the facade's per-frame call. Polling the socket from the main thread would race
    // the I/O thread's close and its result was never used: it only reads the connection flag.
    void CheckWake() const;
    void Dispose();

    // Takes the complete packets from the start of data[0, held): checks each header, deciphers
    // the packet in place and appends it to out as Msg; returns the bytes consumed. A size out
    // of range or a header the cipher rejects throws ProtocolError (after logging its text);
    // the packets before it stay in out.
    static size_t Unpack(const EncryptBase& cipher, uint8_t* data, size_t held, uint8_t serverType, uint64_t client,
                         std::vector<MsgStruct>& out, PayloadPool* pool = nullptr, PayloadPool::Cache* cache = nullptr);

    uint8_t ServerType() const { return m_serverType; }
    const std::string& Tag() const { return m_sckTag; }
    // Identifies the client in the messages it queues (unique in the process).
    uint64_t Id() const { return m_id; }
    bool IsJp1() const { return m_bJp1; }

private:
    uint8_t m_serverType;
    std::string m_sckTag;
    uint64_t m_id;
    bool m_bJp1;
    std::shared_ptr<const EncryptBase> m_cipher;  // stateless; shared with the I/O side
    Sink m_sink;
    std::shared_ptr<PayloadPool> m_pool;
    std::shared_ptr<GameSession> m_session;  // null until SendConnect
};

}  // namespace kestrel::net
