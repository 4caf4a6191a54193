-- The hall talks to itself over the shell's numbered event bus.
local Log = require("Demo.Log")

local M = {}
local received = false

function M.Start(eventId)
    local bus = EventManager.Inst
    bus:_Register(eventId, function(args)
        received = true
        Log.Say("bus event %d received: %s %s", eventId, tostring(args[1]), tostring(args[2]))
    end)
    Log.Say("bus handler registered for %d", eventId)
    bus:Send(eventId, "hello", 42)
end

function M.Received()
    return received
end

return M
