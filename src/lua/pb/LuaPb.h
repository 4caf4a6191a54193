#pragma once
#include "lua/Lua.h"

// The "pb" module: protocol buffers for the scripts, with the API of the widely used Lua
// protobuf module (pb.load, encode, decode, options, states, hooks, type information) and its
// low-level companions "pb.slice", "pb.buffer", "pb.conv" and "pb.io", which opening "pb"
// also makes require-able. docs/pb.md is the reference for hall authors.
extern "C" int luaopen_pb(lua_State* L);
