/*
 * Binds HyperlinkText to Lua and defines how a link's data becomes a Lua table. The Stack
 * specialisation builds that table, and the class binding exposes the text's settings, its click
 * callback and its link list.
 */
#include "lua/engine/EngineStack.h"
#include "scripting/Bindings.h"
#include "ui/HyperlinkText.h"
#include "ui/UiComponents.h"

namespace kestrel::lua {

// A link as scripts see it: {name = address, text = ..., startIndex, endIndex (0-based, the
// end excluded), boxes = {{x, y, width, height}, ...}}.
template <>
struct Stack<kestrel::HyperlinkText::HrefInfo> {
    // Describes the table that Push builds, so the two have to change together.
    static const char* Expected() {
        return "{name: string, text: string, startIndex: integer, endIndex: integer, "
               "boxes: {x: number, y: number, width: number, height: number}[]}";
    }
    // Leaves one new table on the stack. Each PushValue puts a value on top and lua_setfield pops
    // it into the table then at -2, so the pushes and sets must stay paired.
    static int Push(lua_State* L, const kestrel::HyperlinkText::HrefInfo& h) {
        lua_createtable(L, 0, 5);
        PushValue(L, h.name);
        lua_setfield(L, -2, "name");
        PushValue(L, h.text);
        lua_setfield(L, -2, "text");
        PushValue(L, h.startIndex);
        lua_setfield(L, -2, "startIndex");
        PushValue(L, h.endIndex);
        lua_setfield(L, -2, "endIndex");
        lua_createtable(L, int(h.boxes.size()), 0);
        for (size_t i = 0; i < h.boxes.size(); ++i) {
            const engine::Rect& r = h.boxes[i];
            lua_createtable(L, 0, 4);
            PushValue(L, double(r.x));
            lua_setfield(L, -2, "x");
            PushValue(L, double(r.y));
            lua_setfield(L, -2, "y");
            PushValue(L, double(r.width));
            lua_setfield(L, -2, "width");
            PushValue(L, double(r.height));
            lua_setfield(L, -2, "height");
            // Pops the finished box into the list. Lua lists start at 1, so box 0 goes to index 1.
            lua_rawseti(L, -2, int(i) + 1);
        }
        lua_setfield(L, -2, "boxes");
        return 1;
    }
};

KESTREL_LUA_BINDING(HyperlinkText) {
    using kestrel::HyperlinkText;
    // Makes the component class known to the engine along with its script binding; repeated calls
    // do nothing.
    RegisterUiComponents();
    // Assigning nil to onHrefClick stores an empty LuaFunction, which drops the former callback.
    // GetHyperlinkInfo is a property despite its name, so scripts read it without calling it.
    b.Class<HyperlinkText, engine::Text>("HyperlinkText", "T3rd")
        .Method("SetVerticesDirty", [](HyperlinkText& h) { h.SetVerticesDirty(); })
        .Method("OnPointerClick", [](HyperlinkText& h, engine::PointerEventData* e) {
            // The event is dereferenced below, so a null one is turned into an error that names
            // the method.
            if (!e) throw std::invalid_argument("HyperlinkText.OnPointerClick: takes a PointerEventData");
            h.OnPointerClick(*e);
        })
        .Property("HrefRegex", &HyperlinkText::GetHrefRegex, &HyperlinkText::SetHrefRegex)
        .Property("bShowUnline", [](HyperlinkText& h) { return h.bShowUnline; },
                  [](HyperlinkText& h, bool v) {
                      h.bShowUnline = v;
                      // A plain field write would not mark the vertices dirty, so this property
                      // has a setter of its own, unlike bAutoJump.
                      h.SetVerticesDirty();
                  })
        .Field("bAutoJump", &HyperlinkText::bAutoJump)
        .Property("onHrefClick", [](HyperlinkText& h) { return h.onHrefClick; },
                  [](HyperlinkText& h, std::optional<LuaFunction> f) { h.onHrefClick = f ? std::move(*f) : LuaFunction(); })
        .PropertyType("onHrefClick", "fun(href: string)?")
        .Property("GetHyperlinkInfo", [](HyperlinkText& h) { return h.GetHyperlinkInfo(); });
}

}  // namespace kestrel::lua
