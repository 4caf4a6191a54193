-- The demo's small game. The hall updates it (Util.UpdateRes) and starts it beside itself
-- (Util.StartGame); this machine has its own scripts and sees CurAppType 1. It drives the
-- hall's switch screen with SwitchProgress (16) events, ends it with code 3, and talks to the
-- hall over the bus: P2G (23) from the hall, G2P (24) to it.

local SWITCH, P2G, G2P = 16, 23, 24

local function Say(fmt, ...)
    print("demo: game: " .. string.format(fmt, ...))
end

function Main()
    local bus = EventManager.Inst
    Say("Main called, CurAppType %d, start argument %s", CurAppType, tostring(GlobalShare.smallGameStartArg))
    bus:_Register(P2G, function(args)
        Say("P2G received: %s", tostring(args[1]))
        bus:Send(G2P, "pong", tostring(args[1]))
    end)
    coroutine.start(function()
        bus:Send(SWITCH, 2, "Loading the demo game")
        bus:Send(SWITCH, 1, 0.6)
        WaitForSeconds(0.5)
        bus:Send(SWITCH, 1, 1.0)
        WaitForSeconds(0.3)
        Say("switch screen done, sending code 3")
        bus:Send(SWITCH, 3, 0)
        bus:Send(G2P, "ready", CurAppType)
    end)
end
