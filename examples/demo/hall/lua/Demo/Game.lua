-- The hall and its small game: update it from the hall (progress on UpdateRes, 26), start it
-- beside the hall under the switch screen, talk to it over P2G (23) / G2P (24), leave it.
local Log = require("Demo.Log")

local M = {}

local GAME = "demogame"
local UPDATE_RES, P2G, G2P = 26, 23, 24
local CODES = { [1] = "no network", [2] = "progress", [3] = "bad file list", [4] = "begin",
                [5] = "finished", [6] = "end" }

local state = { done = false, failed = nil, updated = false, lastDone = nil }

local function Fail(why)
    if not state.failed then
        state.failed = why
        Log.Fail("game", why)
    end
    state.done = true
end

local function OnUpdateRes(args)
    if args[1] ~= GAME then return end
    local code = args[2]
    if code == 2 then
        -- every 0.3 s: logged when the byte count moved
        if args[3] ~= state.lastDone then
            state.lastDone = args[3]
            Log.Say("game update progress %d / %d bytes", args[3], args[4])
        end
        return
    end
    Log.Say("game update event %d (%s) %s", code, CODES[code] or "?", tostring(args[3]))
    if code == 5 then
        state.updated = true
    elseif code == 1 or code == 3 then
        Fail("the game update failed with event " .. code .. ", " .. tostring(args[3]))
    elseif code == 6 and state.updated then
        local K = Kestrel
        GlobalShare.smallGameStartArg = "from the hall"
        K.Util.ShowSwitchUI()
        Log.Say("switch screen shown, starting %s", GAME)
        K.Util.StartGame(GAME)
    end
end

local function OnG2P(args)
    local bus = EventManager.Inst
    Log.Say("G2P received: %s %s", tostring(args[1]), tostring(args[2]))
    if args[1] == "ready" then
        bus:Send(P2G, "ping")
    elseif args[1] == "pong" then
        Kestrel.Util.QuitGame()
        Log.Say("game quit, the hall goes on")
        state.done = true
    end
end

function M.Start()
    local bus = EventManager.Inst
    bus:_Register(UPDATE_RES, OnUpdateRes)
    bus:_Register(G2P, OnG2P)
    Log.Say("updating %s", GAME)
    Kestrel.Util.UpdateRes(GAME)
end

function M.Done() return state.done end
function M.Failed() return state.failed end

return M
