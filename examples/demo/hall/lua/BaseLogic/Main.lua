-- The demo hall's entry file. The shell runs this file, then calls the global Main().
-- Every step logs a line starting with "demo: " so a run can be followed in the host's log.

local Log = require("Demo.Log")

-- Behaviours (panels) ask for their script table through this global, by object name.
function NewMonoLuaObj(name, go)
    return require("Demo.Panels").New(name, go)
end

function Main()
    local ok, when = pcall(function()
        return string.format(" at frame %d, %.3f s of game time, %.3f s of real time",
            Time.frameCount, Time.time, Time.realtimeSinceStartup)
    end)
    Log.Say("Main called%s", ok and when or "")
    require("Demo.Tour").Run()
end
