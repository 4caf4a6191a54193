/*
 * Holds the Lua text that gives scripts their coroutine waits and the frame events UpdateBeat,
 * LateUpdateBeat and FixedUpdateBeat. A wait notes the running coroutine with the id StartWait
 * returns, then yields; calling Wake later resumes it unless it was stopped or is no longer
 * suspended. StopCoroutine cancels the pending wait and also marks the coroutine, so a wake that
 * still arrives does nothing. An event keeps its handlers in the order they were added and runs
 * them through xpcall. Errors in coroutines and in handlers go to LogError and do not spread to
 * the code that resumed or raised.
 */
#include "lua/Prelude.h"

namespace kestrel::lua {

// The wait kinds 0 to 3 are an agreement with the native StartWait, so change both sides together.
// The two coroutine tables have weak keys, so an entry does not keep a coroutine alive.
// Event:__call fixes its loop bound at the start, and Remove only marks entries during a raise: if
// A removes B from A, B, C, the list stays three long, B is skipped, C still runs, and Compact
// then leaves A, C. A nested raise sees wasFiring true and leaves compaction to the outermost one.
// Handing arguments through xpcall relies on LuaJIT; plain Lua 5.1 drops them.
const char kPreludeSource[] = R"LUA(
local StartWait, CancelWait, LogError = ...
local create, resume, running, yield, status = coroutine.create, coroutine.resume, coroutine.running, coroutine.yield, coroutine.status
local traceback, xpcall, setmetatable, tostring, error = debug.traceback, xpcall, setmetatable, tostring, error

-- Script waits: a coroutine yields, a routine of the host's wait component wakes it.
local waits = setmetatable({}, { __mode = "k" })    -- coroutine -> pending wait id
local stopped = setmetatable({}, { __mode = "k" })  -- coroutines stopped by StopCoroutine

local function Resume(co, ...)
    local ok, err = resume(co, ...)
    if not ok then LogError(traceback(co, tostring(err))) end
    return ok
end

local function Wake(co)
    waits[co] = nil
    if not stopped[co] and status(co) == "suspended" then Resume(co) end
end

local function Wait(kind, seconds)
    local co = running()
    if co == nil then error("a script wait must be called inside a coroutine", 3) end
    waits[co] = StartWait(kind, seconds, co)
    return yield()
end

function WaitForSeconds(seconds) return Wait(0, seconds or 0) end
function WaitForFixedUpdate() return Wait(1) end
function WaitForEndOfFrame() return Wait(2) end
function Yield() return Wait(3) end
function StopCoroutine(co)
    if co == nil then return end
    local id = waits[co]
    if id then CancelWait(id) end
    waits[co] = nil
    stopped[co] = true
end

-- coroutine.start(f, ...) runs f as a coroutine up to its first wait and returns it.
function coroutine.start(f, ...)
    local co = create(f)
    Resume(co, ...)
    return co
end
coroutine.wait = WaitForSeconds
coroutine.step = Yield
coroutine.stop = StopCoroutine

-- Frame event tables: ev:Add(fn [, self]), ev:Remove(fn [, self]); the host raises them.
-- A handler added while the event is raised runs from the next raise on; a removed one no
-- longer runs, even later in the same raise. An error in one handler is logged and the others
-- still run.
local Event = {}
Event.__index = Event

function Event:Add(fn, obj)
    if type(fn) ~= "function" then error("function expected", 2) end
    local list = self.list
    for i = 1, #list do
        local e = list[i]
        if not e.removed and e.fn == fn and e.obj == obj then return end
    end
    list[#list + 1] = { fn = fn, obj = obj }
end

local function Compact(self)
    local list, j = self.list, 0
    for i = 1, #list do
        local e = list[i]
        list[i] = nil
        if not e.removed then j = j + 1; list[j] = e end
    end
    self.dirty = false
end

function Event:Remove(fn, obj)
    local list = self.list
    for i = 1, #list do
        local e = list[i]
        if not e.removed and e.fn == fn and e.obj == obj then
            e.removed = true
            if self.firing then self.dirty = true else Compact(self) end
            return
        end
    end
end

function Event:Count()
    local n = 0
    for _, e in ipairs(self.list) do if not e.removed then n = n + 1 end end
    return n
end

local function OnError(err) return traceback(tostring(err), 2) end

function Event:__call(...)
    local list = self.list
    local wasFiring = self.firing
    self.firing = true
    for i = 1, #list do
        local e = list[i]
        if not e.removed then
            local ok, err
            if e.obj ~= nil then ok, err = xpcall(e.fn, OnError, e.obj, ...)
            else ok, err = xpcall(e.fn, OnError, ...) end
            if not ok then LogError(self.name .. ": " .. tostring(err)) end
        end
    end
    self.firing = wasFiring
    if self.dirty and not wasFiring then Compact(self) end
end

local function NewEvent(name) return setmetatable({ name = name, list = {}, firing = false, dirty = false }, Event) end
UpdateBeat = NewEvent("UpdateBeat")
LateUpdateBeat = NewEvent("LateUpdateBeat")
FixedUpdateBeat = NewEvent("FixedUpdateBeat")

return Wake
)LUA";

}  // namespace kestrel::lua
