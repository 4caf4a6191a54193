/*
 * Converts vectors, colours and rectangles between engine structs and Lua tables through
 * specialisations of Stack. Each one tests for a table with Is, reads components in Get through
 * the shared TableNumber, and writes a new table with named keys in Push. Is does not look inside
 * the table, so missing components are filled with defaults in Get and are not refused.
 */
#pragma once
// Marshalling of the engine's small value types: vectors and colours cross as tables
// {x=, y=, z=} / {r=, g=, b=, a=} (array forms {1, 2, 3} are accepted as input).
#include "engine/Vector3.h"
#include "lua/Stack.h"

namespace kestrel::lua {

// Tries the named key first and then the position, so the two forms can mix: {x = 5, 1, 2} read as
// a Vector3 gives 5, 2, 0.
float TableNumber(lua_State* L, int idx, const char* key, int pos, float fallback);

template <>
struct Stack<engine::Vector3> {
    static bool Is(lua_State* L, int i) { return lua_istable(L, i); }
    static engine::Vector3 Get(lua_State* L, int i) {
        return {TableNumber(L, i, "x", 1, 0), TableNumber(L, i, "y", 2, 0), TableNumber(L, i, "z", 3, 0)};
    }
    static int Push(lua_State* L, const engine::Vector3& v);
    static const char* Expected() { return "table {x, y, z}"; }
};

template <>
struct Stack<engine::Vector2> {
    static bool Is(lua_State* L, int i) { return lua_istable(L, i); }
    static engine::Vector2 Get(lua_State* L, int i) { return {TableNumber(L, i, "x", 1, 0), TableNumber(L, i, "y", 2, 0)}; }
    static int Push(lua_State* L, const engine::Vector2& v);
    static const char* Expected() { return "table {x, y}"; }
};

template <>
struct Stack<engine::Color> {
    static bool Is(lua_State* L, int i) { return lua_istable(L, i); }
    // Missing components default to 1 here, not 0: {r = 0.5} reads as 0.5, 1, 1, 1, so a colour
    // given without alpha gets an alpha of 1.
    static engine::Color Get(lua_State* L, int i) {
        return {TableNumber(L, i, "r", 1, 1), TableNumber(L, i, "g", 2, 1), TableNumber(L, i, "b", 3, 1), TableNumber(L, i, "a", 4, 1)};
    }
    static int Push(lua_State* L, const engine::Color& v);
    static const char* Expected() { return "table {r, g, b, a}"; }
};

// Rectangles cross as {x=, y=, width=, height=} (an array {x, y, width, height} is accepted).
template <>
struct Stack<engine::Rect> {
    static bool Is(lua_State* L, int i) { return lua_istable(L, i); }
    static engine::Rect Get(lua_State* L, int i) {
        return {TableNumber(L, i, "x", 1, 0), TableNumber(L, i, "y", 2, 0), TableNumber(L, i, "width", 3, 0),
                TableNumber(L, i, "height", 4, 0)};
    }
    static int Push(lua_State* L, const engine::Rect& r) {
        // The size hint reserves four named slots and no array part.
        lua_createtable(L, 0, 4);
        lua_pushnumber(L, r.x);
        lua_setfield(L, -2, "x");
        lua_pushnumber(L, r.y);
        lua_setfield(L, -2, "y");
        lua_pushnumber(L, r.width);
        lua_setfield(L, -2, "width");
        lua_pushnumber(L, r.height);
        lua_setfield(L, -2, "height");
        return 1;
    }
    static const char* Expected() { return "table {x, y, width, height}"; }
};

}  // namespace kestrel::lua
