#pragma once
#include "lua/Lua.h"

// The "pb" module: protocol buffers for the scripts, on libprotobuf descriptors.
//   pb.load(descriptor_set_bytes) -> true | false, message     (a serialized FileDescriptorSet)
//   pb.loadfile(path)             -> true | false, message
//   pb.loadproto(source [, name]) -> true | false, message     (.proto text compiled at run time)
//   pb.encode(type, table)        -> bytes
//   pb.decode(type, bytes)        -> table
//   pb.clear()
//   pb.types()                    -> iterator of (full name, name, "message" | "enum")
//   pb.type(name)                 -> full name, name, kind | nil
//   pb.fields(type)               -> iterator of (name, number, type, label)
//   pb.enum(type, name | number)  -> number | name | nil
// Enums decode as names, 64-bit integers beyond 2^53 as decimal strings (both forms encode).
// Bad bytes, unknown types and ill-typed values raise Lua errors.
extern "C" int luaopen_pb(lua_State* L);
