#pragma once
#include <cstdint>

namespace kestrel {

// The ids of the event bus that the shell sends or handles (the scripts may use any id 0-500).
enum class EEvent : int32_t {
    NetMsg = 1,             // game-server connection messages
    NetWorkSate = 1,        // Pomelo network state (same id; told apart by the array's shape)
    HandShaked = 2,         // Pomelo handshake done
    Login = 5,
    SwitchProgress = 16,    // switch-screen progress: [code, value]
    LoadFile = 18,          // single-file download request [0, url, path] and its reports
    Excute = 19,            // share an image [1, path, tip1, tip2] / install a package [0, path]
    InstallFail = 20,
    ShareFail = 21,
    P2G = 23,               // hall to game
    G2P = 24,               // game to hall
    Exception = 25,         // logged errors [stackTrace, 0] and exceptions [stackTrace]
    UpdateRes = 26,         // game resource update stages
    Game3rdNet = 27,        // light socket connection
    Game3rdNet2State = 28,
    Game3rdNet2Data = 29,
    LuaMsgBegin = 31,
    PoEnd = 100,
    StartGame = 101,        // [facade name, 1] at game manager creation, [name, 7] before the main script
    EndGame = 102,
    MAX = 500,
};

}  // namespace kestrel
