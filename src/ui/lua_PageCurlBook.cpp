/*
 * Binds PageCurlBook to Lua, so that scripts can fill a book, turn its pages and receive its page
 * events.
 */
#include "lua/engine/EngineStack.h"
#include "scripting/Bindings.h"
#include "ui/PageCurlBook.h"
#include "ui/UiComponents.h"

namespace kestrel::lua {

KESTREL_LUA_BINDING(PageCurlBook) {
    using kestrel::PageCurlBook;
    RegisterUiComponents();
    // The pages getter returns a copy of the list, so a script changes the book by assigning a
    // whole list back. Setting currentPage goes through SetCurrentPage and so jumps without a
    // turn, while pageCount, isTurning and progress have no setter. Assigning nil to onPageEvent
    // stores an empty LuaFunction.
    b.Class<PageCurlBook, engine::Graphic>("PageCurlBook")
        .Property("pages", [](PageCurlBook& k) { return k.GetPages(); },
                  [](PageCurlBook& k, std::vector<std::shared_ptr<engine::Sprite>> pages) { k.SetPages(std::move(pages)); })
        .Property("pageCount", &PageCurlBook::GetPageCount)
        .Property("currentPage", &PageCurlBook::GetCurrentPage, &PageCurlBook::SetCurrentPage)
        .Property("isTurning", &PageCurlBook::IsTurning)
        .Property("progress", &PageCurlBook::GetProgress)
        .Field("turnDuration", &PageCurlBook::turnDuration)
        .Field("interactable", &PageCurlBook::interactable)
        .Field("backColor", &PageCurlBook::backColor)
        .Property("onPageEvent", [](PageCurlBook& k) { return k.onPageEvent; },
                  [](PageCurlBook& k, std::optional<LuaFunction> f) { k.onPageEvent = f ? std::move(*f) : LuaFunction(); })
        .PropertyType("onPageEvent", "fun(event: string, from: integer, to: integer)?")
        .Method("FlipForward", &PageCurlBook::FlipForward)
        .Method("FlipBackward", &PageCurlBook::FlipBackward)
        .Method("FlipTo", &PageCurlBook::FlipTo);
}

}  // namespace kestrel::lua
