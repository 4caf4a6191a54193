-- The demo hall's entry file. The shell runs this file, then calls the global Main().
-- Every step logs a line starting with "demo: " so a run can be followed in the host's log.

local Log = require("Demo.Log")

-- Behaviours (panels) ask for their script table through this global, by object name.
function NewMonoLuaObj(name, go)
    return require("Demo.Panels").New(name, go)
end

function Main()
    Log.Say("Main called")
    require("Demo.Tour").Run()
end
