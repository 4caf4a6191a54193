-- A hall that drives PomeloFacade against the real Pomelo server, booted by the kestrel host
-- (tests/net/PomeloHallTest.cpp publishes it with the ports filled in). Every check logs
-- "pomelo-hall: ok ..." or "pomelo-hall: FAILED ..."; the run quits with 0 when all held.
local cjson = require("cjson")

local HOST = "127.0.0.1"
local PORT = @PORT@            -- the server with a route dictionary
local STOP_PORT = @STOP_PORT@  -- a server the test stops when asked
local WAIT_MS = 10000

local ENTRY, JOIN, CHAT, KICK, ECHO, ON_CHAT, NAMELESS, UNREGISTERED = 10, 11, 12, 13, 14, 20, 21, 99
local NET_STATE, HANDSHAKED = 1, 2

local P, bus
local got = {}
local failures = 0

local function say(fmt, ...) print("pomelo-hall: " .. string.format(fmt, ...)) end
local function check(cond, what)
    if cond then say("ok %s", what) else failures = failures + 1; say("FAILED %s", what) end
    return cond
end
local function listen(id)
    got[id] = {}
    bus:_Register(id, function(args) table.insert(got[id], args) end)
end
local function waitFor(pred, ms)
    local since = Kestrel.Util.GetTime()
    while not pred() do
        if Kestrel.Util.GetTime() - since > (ms or WAIT_MS) then return false end
        Yield()
    end
    return true
end
local function lastState()
    local list = got[NET_STATE]
    if #list == 0 then return nil end
    return cjson.decode(list[#list][3]).state
end
local function request(id, body)
    local before = #got[id]
    local reqId = P:Request(id, body)
    return reqId, waitFor(function() return #got[id] > before end)
end

local function Run()
    P = PomeloFacade.Inst
    bus = EventManager.Inst
    for _, id in ipairs({NET_STATE, HANDSHAKED, ENTRY, JOIN, CHAT, ECHO, ON_CHAT, NAMELESS}) do listen(id) end
    P:RegEvent(ENTRY, "connector.entryHandler.entry")
    P:RegEvent(JOIN, "connector.entryHandler.join")
    P:RegEvent(CHAT, "connector.entryHandler.chat")
    P:RegEvent(KICK, "connector.entryHandler.kick")
    P:RegEvent(ECHO, "connector.entryHandler.echo")
    P:RegEvent(ON_CHAT, "onChat")
    check(P:GetEvtName(ON_CHAT) == "onChat" and P:GetEvtName(UNREGISTERED) == "", "RegEvent and GetEvtName")
    check(P:Request(ENTRY, "{}") == -1, "Request without a connection returns -1")

    local ids = {P:Connect(HOST, PORT), P:Connect(HOST, PORT), P:Connect(HOST, PORT)}
    check(ids[1] == 0 and ids[2] == 1 and ids[3] == 2, "Connect returns 0, 1, 2: " .. table.concat(ids, ","))
    check(P:Request(ENTRY, "{}") == -1, "Request before the handshake returns -1")
    check(waitFor(function() return #got[HANDSHAKED] > 0 end), "HandShaked arrives")
    local hs = got[HANDSHAKED][1]
    check(hs[1] == 2 and hs[2] == 0 and cjson.decode(hs[3]).code == 200, "HandShaked carries 2, 0 and the reply")
    check(P:IsConnected(), "IsConnected after the handshake")
    check(P:Request(UNREGISTERED, "{}") == 0, "Request with an unregistered id returns 0")

    local a = P:Request(ENTRY, '{"n":1}')
    local b = P:Request(ENTRY, '{"n":2}')
    check(a > 0 and b == a + 1, string.format("two requests get consecutive ids %d, %d", a, b))
    check(waitFor(function() return #got[ENTRY] == 2 end), "both responses arrive")
    for _, r in ipairs(got[ENTRY]) do
        local n = cjson.decode(r[3]).msg.n
        check(r[1] == ENTRY and r[2] == (n == 1 and a or b), string.format("response %d carries its request's id %d", n, r[2]))
    end
    local ok, err = pcall(P.Request, P, ENTRY, "[1,2]")
    check(not ok and tostring(err):find("not a JSON object", 1, true), "a body that is not a JSON object is a script error")

    -- Pushes: On, On again (subscribed once), CancelOn, On again.
    check(select(2, request(JOIN, '{"uid":"hall"}')), "joined the room")
    P:On(ON_CHAT)
    P:On(ON_CHAT)
    P:On(NAMELESS)
    check(select(2, request(CHAT, '{"text":"one"}')) and #got[ON_CHAT] == 1, "a push after On, once")
    check(cjson.decode(got[ON_CHAT][1][3]).text == "one" and got[ON_CHAT][1][2] == 0, "the push carries its body")
    P:CancelOn(ON_CHAT)
    check(select(2, request(CHAT, '{"text":"two"}')) and #got[ON_CHAT] == 1, "no push after CancelOn")
    P:On(ON_CHAT)
    check(select(2, request(CHAT, '{"text":"three"}')) and #got[ON_CHAT] == 2, "a push after On again")
    check(#got[NAMELESS] == 0, "On for an id without a name does nothing")

    -- Close discards what was not delivered.
    P:Request(ECHO, '{"late":true}')
    P:Disconnect()
    check(not P:IsConnected(), "not connected after Disconnect")
    local since = Kestrel.Util.GetTime()
    waitFor(function() return Kestrel.Util.GetTime() - since > 500 end)
    check(#got[ECHO] == 0, "the answer to a request sent before Disconnect is never delivered")

    -- A kick.
    check(P:Connect(HOST, PORT) == 3, "a fourth Connect returns 3")
    check(waitFor(function() return #got[HANDSHAKED] == 2 end), "the new connection handshakes")
    P:Request(KICK, '{"reason":"hall test"}')
    check(waitFor(function() return lastState() == 3 end), "a kick raises NetWorkSate with DISCONNECTED (3)")

    -- The server stops.
    P:Connect(HOST, STOP_PORT)
    check(waitFor(function() return #got[HANDSHAKED] == 3 end), "connected to the server that will stop")
    say("ready for the server stop")
    check(waitFor(function() local s = lastState(); return s == 3 or s == 5 end, 20000),
          "a server stop raises NetWorkSate with DISCONNECTED or ERROR: " .. tostring(lastState()))
    P:Disconnect()

    if failures == 0 then
        say("done, quitting with 0")
        Kestrel.Util.QuitApp()
    else
        say("done with %d failures, quitting with 1", failures)
        MiscCTool.CsQuit(1)
    end
end

function Main()
    coroutine.start(function()
        local ok, err = pcall(Run)
        if not ok then
            say("FAILED with a script error: %s", tostring(err))
            MiscCTool.CsQuit(1)
        end
    end)
end
