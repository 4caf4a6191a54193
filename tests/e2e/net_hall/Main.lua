-- The networking hall of the end-to-end run: connection 1 with "jp1" and connection 2 with the
-- deployment's byte maps to the game-server peer, and the light peer through Net3rdFacade.
-- Every step logs a "net: " line; the run quits with 0 once every answer has come back.
local function say(fmt, ...)
    print("net: " .. string.format(fmt, ...))
end

local want = { conn1 = false, conn2 = false, lightText = false, lightBytes = false }
local finished = false

local function quit(code)
    finished = true
    NetFacade.Inst:Disconnect(1)
    NetFacade.Inst:Disconnect(2)
    Net3rdFacade.Inst:Close()
    if code == 0 then
        say("done, quitting with 0")
        Kestrel.Util.QuitApp()
    else
        say("quitting with %d", code)
        MiscCTool.CsQuit(code)
    end
end

local function fail(fmt, ...)
    say("FAILED " .. fmt, ...)
    quit(1)
end

local function checkDone()
    for _, got in pairs(want) do
        if not got then return end
    end
    quit(0)
end

-- What each connection sends: an int, a counted UTF-16 text, a big-endian double, a byte.
local function payload(n)
    local b = Kestrel.ByteBuffer.New()
    b:WriteInt(n * 1000)
    b:WriteString("你好" .. n)
    b:WriteDouble(1.5 * n)
    b:WriteByte(255)
    local bytes = b:ToBytes()
    b:Close()
    return bytes
end

local function onNetMsg(a)
    local n, kind, main, sub, body, len = a[1], a[2], a[3], a[4], a[5], a[6]
    if finished then return end
    if kind == 101 then
        say("connection %d connected", n)
        local p = payload(n)
        NetFacade.Inst:SendData(n, 10 + n, 20, p, #p)
    elseif kind == 100 then
        local r = Kestrel.ByteBuffer.New(body)
        local i, s, d, tail = r:ReadInt(), r:ReadString(), r:ReadDouble(), r:ReadByte()
        say("connection %d answer %d/%d: %d %s %s %d (%d bytes)", n, main, sub, i, s, tostring(d), tail, len)
        if main == 10 + n and sub == 21 and i == n * 1000 + 1 and s == "你好" .. n .. "!" and d == 3 * n and tail == 255
            and len == #body then
            want["conn" .. n] = true
            checkDone()
        else
            fail("connection %d: unexpected answer", n)
        end
    else
        fail("connection %d lost (%d)", n, kind)
    end
end

local function on3rd(a)
    if finished then return end
    if a[1] == 0 then
        say("light connected")
        Net3rdFacade.Inst:Request("ok")
        Net3rdFacade.Inst:Send(7, "\1\2\3", 3)
    elseif a[1] == 2 then
        local t, body, n = a[2], string.sub(a[3], 1, a[4]), a[4]
        say("light message type %d, %d bytes", t, n)
        if t == 1 and body == "re:ok" then
            want.lightText = true
        elseif t == 7 and body == "\3\2\1" then
            want.lightBytes = true
        else
            fail("light: unexpected message")
        end
        checkDone()
    else
        fail("light connection lost")
    end
end

function Main()
    local port = tonumber(MiscCTool.GetPackResVal("netGamePort"))
    local lightPort = tonumber(MiscCTool.GetPackResVal("netLightPort"))
    say("Main called, peers on %s and %s", tostring(port), tostring(lightPort))
    EventManager.Inst:_Register(1, onNetMsg)
    EventManager.Inst:_Register(27, on3rd)
    NetFacade.Inst:Connect(1, "127.0.0.1", port, "jp1")
    NetFacade.Inst:Connect(2, "127.0.0.1", port)
    Net3rdFacade.Inst:Connect("127.0.0.1", lightPort)
    coroutine.start(function()
        WaitForSeconds(20)
        if not finished then fail("timed out") end
    end)
end
