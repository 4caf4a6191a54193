-- The hall of the window tests: the demo's bundles, with a panel of a button and an input field
-- (WindowPanel, id 1002) over the whole screen's middle. Every step logs a "window: " line; the
-- hall never quits by itself, so the test ends it (by closing the window).
local function say(fmt, ...)
    print("window: " .. string.format(fmt, ...))
end

local WindowPanel = {}
WindowPanel.__index = WindowPanel

function WindowPanel:Start()
    LuaUIEventListener.SetOnClick(self.go:Find("btnOk"), function(go)
        say("button %s clicked", go.name)
    end)
    LuaUIEventListener.SetInputFiledOnValueChanged(self.go:Find("inpName"), function(...)
        local args = { ... }
        say("input %s", tostring(args[#args]))
    end)
    say("panel %s start", self.go.name)
end

function NewMonoLuaObj(name, go)
    if name == "WindowPanel" then
        return setmetatable({ go = go }, WindowPanel)
    end
    return { name = name }
end

function Main()
    say("Main called")
    local pm = Kestrel.LuaHelper.GetPanelManager(CurAppType)
    pm:CreatePanel(1002, function(go, id)
        say("panel %s created for id %d", go.name, id)
    end, nil)
    -- The screen's size, each time it changes (a resized window changes it).
    coroutine.start(function()
        local w, h = -1, -1
        while true do
            if Screen.width ~= w or Screen.height ~= h then
                w, h = Screen.width, Screen.height
                say("screen %d x %d", w, h)
            end
            Yield()
        end
    end)
end
