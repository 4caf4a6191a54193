-- The C modules the shell opens in every VM: cjson, lpeg and pb.
local Log = require("Demo.Log")

local M = {}

local function Json()
    local cjson = require("cjson")
    local text = cjson.encode({ hall = "demo", players = { 3, 1, 4 } })
    local back = cjson.decode(text)
    assert(back.hall == "demo" and #back.players == 3, "cjson round trip")
    local safe = require("cjson.safe")
    assert(safe.decode("{broken") == nil, "cjson.safe returns nil on bad input")
    Log.Say("cjson ok: %s", text)
end

local function Peg()
    local lpeg = require("lpeg")
    local digit = lpeg.R("09")
    local number = lpeg.C(digit ^ 1) / tonumber
    local list = lpeg.Ct(number * ("," * number) ^ 0) * -1
    local t = assert(list:match("10,20,12"), "lpeg list")
    assert(t[1] + t[2] + t[3] == 42, "lpeg sum")
    Log.Say("lpeg ok: %d numbers", #t)
end

local SEAT_PROTO = [[
syntax = "proto3";
package demo;
message Seat {
    string player = 1;
    int32 chips = 2;
    repeated int32 cards = 3;
}
]]

local function Protobuf()
    local pb = require("pb")
    assert(pb.loadproto(SEAT_PROTO, "demo.proto"))
    local bytes = pb.encode("demo.Seat", { player = "kestrel", chips = 1200, cards = { 3, 1, 4 } })
    local seat = pb.decode("demo.Seat", bytes)
    assert(seat.player == "kestrel" and seat.chips == 1200 and #seat.cards == 3, "pb round trip")
    Log.Say("pb ok: %d bytes for demo.Seat", #bytes)
end

function M.Run()
    Json()
    Peg()
    Protobuf()
end

return M
