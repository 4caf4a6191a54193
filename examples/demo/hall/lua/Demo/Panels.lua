-- Script tables for the behaviours the shell attaches to panels, chosen by object name.
local Log = require("Demo.Log")

local M = {}
M.settled = {}  -- panel name -> true once it has run 30 frames

local DemoPanel = {}
DemoPanel.__index = DemoPanel

function DemoPanel:Awake()
    Log.Say("panel %s awake", self.name)
end

function DemoPanel:Start()
    Log.Say("panel %s start", self.name)
    -- A press of the panel's button (kestrel --input can make one) is logged.
    local button = self.go:Find("btnStart")
    if button ~= nil then
        LuaUIEventListener.SetOnClick(button, function(go)
            Log.Say("button %s clicked", go.name)
        end)
    end
end

function DemoPanel:Update()
    self.frames = self.frames + 1
    if self.frames == 30 then
        Log.Say("panel %s updated 30 frames", self.name)
        M.settled[self.name] = true
    end
end

function DemoPanel:OnDestroy()
    Log.Say("panel %s destroyed", self.name)
end

local kinds = { DemoPanel = DemoPanel }

function M.New(name, go)
    local class = kinds[name]
    if class == nil then
        return { kind = "none", name = name }
    end
    return setmetatable({ kind = name, name = name, go = go, frames = 0 }, class)
end

return M
