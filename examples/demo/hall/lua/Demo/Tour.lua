-- What the shell offers a hall, one step after another.
local Log = require("Demo.Log")
local Bus = require("Demo.Bus")
local Codec = require("Demo.Codec")
local Panels = require("Demo.Panels")
local Game = require("Demo.Game")

local M = {}

local PANEL_ID = 1001       -- "DemoPanel" in the hall's AbAssetsId.txt
local DEMO_EVENT = 300      -- an event id of the demo's own (scripts may use 0..500)
local QUIT_AFTER = 3        -- seconds of game time before the demo quits
local PANEL_WAIT_MS = 10000 -- real time the demo waits for its panel at most
local GAME_WAIT_MS = 20000  -- real time the demo waits for its game round at most

local failures = 0
local panelCreated = false
local function step(name, fn)
    if not Log.Step(name, fn) then failures = failures + 1 end
end

local function Shell()
    return Kestrel
end

function M.Run()
    local K = Shell()
    step("facade", function()
        Log.Say("facade %s, CurAppType %d", tostring(K.AppConst.PlatGameName), CurAppType)
    end)

    step("bus", function()
        Bus.Start(DEMO_EVENT)
    end)

    step("panel", function()
        local pm = K.LuaHelper.GetPanelManager(CurAppType)
        pm:CreatePanel(PANEL_ID, function(go, id, chunk)
            panelCreated = true
            Log.Say("panel %s created for id %d, script table %s", go.name, id, tostring(chunk and chunk.kind))
        end, nil)
    end)

    step("codecs", function()
        Codec.Run()
    end)

    step("prefs", function()
        local runs = tonumber(K.Util.GetPrefs("demo_runs", "0")) or 0
        runs = runs + 1
        K.Util.SetPrefs("demo_runs", tostring(runs))
        Log.Say("pref demo_runs = %s", K.Util.GetPrefs("demo_runs", ""))
    end)

    step("game", function()
        Game.Start()
    end)

    step("coroutine", function()
        coroutine.start(function()
            Log.Say("coroutine started")
            for i = 1, QUIT_AFTER do
                WaitForSeconds(1)
                Log.Say("coroutine tick %d", i)
            end
            -- The panel's bundle opens in the background; under a fast clock (kestrel --fast)
            -- that can take longer than the ticks. Give the panel up to PANEL_WAIT_MS of real
            -- time to arrive and run its first 30 frames.
            local since = K.Util.GetTime()
            while not Panels.settled.DemoPanel and K.Util.GetTime() - since < PANEL_WAIT_MS do
                Yield()
            end
            since = K.Util.GetTime()
            while not Game.Done() and K.Util.GetTime() - since < GAME_WAIT_MS do
                Yield()
            end
            M.Finish()
        end)
    end)
end

function M.Finish()
    if not Game.Done() then
        Log.Fail("game", "the game round did not end in time")
        failures = failures + 1
    elseif Game.Failed() then
        failures = failures + 1
    end
    if not Bus.Received() then
        Log.Fail("bus", "the event sent to ourselves never arrived")
        failures = failures + 1
    end
    if not panelCreated then
        Log.Fail("panel", "PanelManager.CreatePanel never called back")
        failures = failures + 1
    end
    if failures == 0 and MiscCTool.GetPackResVal("demoStay") == "1" then
        -- A package made to be looked at (scripts/demo --window): the hall stays until the
        -- player closes its window.
        Log.Say("done, staying open until the window is closed")
    elseif failures == 0 then
        Log.Say("done, quitting with 0")
        Kestrel.Util.QuitApp()
    else
        Log.Say("done with %d failed steps, quitting with 1", failures)
        if not pcall(MiscCTool.CsQuit, 1) then
            os.exit(1)  -- the shell offers no way to quit with a code: never end a failed run with 0
        end
    end
end

return M
