#pragma once
#include <array>
#include <cstdint>
#include <memory>

#include "net/EncryptData.h"

namespace kestrel::net {

// The game-server packet header, all fields little-endian. Bytes 0-3 (TCP_Info) travel plain;
// bytes 4 on are ciphered with the default cipher.
#pragma pack(push, 1)
struct TCP_Info {
    uint8_t cbDataKind;    // kind tag written by the cipher's header routine
    uint8_t cbCheckCode;   // check byte written by the cipher's header routine
    uint16_t wPacketSize;  // the whole packet, header included
};
struct TCP_Command {
    uint16_t wMainCmdID;
    uint16_t wSubCmdID;
};
struct TCP_Head {
    TCP_Info TCPInfo;
    TCP_Command CommandInfo;
};
#pragma pack(pop)
static_assert(sizeof(TCP_Head) == 8);

// The first value of every message a game-server connection queues to NetFacade.
enum class Protocal : int { Msg = 100, Connect = 101, Exception = 102, Disconnect = 103 };
// How a connection ended.
enum class DisType : int { Exception = 0, Disconnect = 1 };

// The protocol's vocabulary. The client itself uses the header size, MDM_KN_COMMAND, DK_MAPPED
// and the byte maps; the rest travels with the class for the scripts and the servers' sake.
class ClientSystemInfo {
public:
    static constexpr uint8_t SOCKET_TCP_HEADSIZE = 8;
    static constexpr int32_t MDM_KN_COMMAND = 0;
    static constexpr uint8_t DK_MAPPED = 1;
    static constexpr int32_t SOCKET_TCP_BUFFER = 16384;
    static constexpr int32_t SOCKET_TCP_PACKET = 16370;
    static constexpr int32_t MAX_ASYNCHRONISM_DATA = 16384;
    static constexpr uint32_t VERSION = 101122049;
    static constexpr uint16_t INVALID_WORD = 65535;
    static constexpr uint8_t PLATFORMID = 5;
    static constexpr std::array<uint8_t, 5> DEVICE_TYPE_LIST = {0x00, 0x11, 0x31, 0x41, 0x10};

    // Received packets are at most this big (the accumulation area's size).
    static constexpr int MaxPacketSize = 32768;
    // Packets above this size are logged as big ones, both ways.
    static constexpr int MINBIGSIZE = 3000;

    // The byte maps of the default cipher, taken from the deployment settings on first use
    // and fixed from then on (every connection of the process speaks the same pair).
    static std::shared_ptr<const ByteMaps> Maps();
    static const std::array<uint8_t, 256>& g_SendByteMap() { return Maps()->send; }
    static const std::array<uint8_t, 256>& g_RecvByteMap() { return Maps()->recv; }
};

}  // namespace kestrel::net
