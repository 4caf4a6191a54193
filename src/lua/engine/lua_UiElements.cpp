/*
 * Registers the engine's graphic, text, image, slider and button classes with Lua so that scripts
 * can read, change and listen to them. Within this binding a base class comes before the classes
 * that name it: Graphic before Text and Image, Selectable before Slider and Button. Script
 * callbacks pass through Listener, which wraps a Lua function as a std::function for the element's
 * event. Adding a listener returns an id, which the script hands back to remove it.
 */
#include "engine/Button.h"
#include "engine/Graphic.h"
#include "engine/Image.h"
#include "engine/Selectable.h"
#include "engine/Slider.h"
#include "engine/Text.h"
#include "lua/EngineBindings.h"
#include "lua/LuaState.h"
#include "lua/engine/EngineStack.h"

namespace kestrel::lua {

namespace {
// A script listener of a UI event; its error is logged and does not reach the element.
template <class... A>
std::function<void(A...)> Listener(LuaFunction fn, const char* what) {
    // The closure owns fn, so the script function stays held as long as the event keeps the
    // listener. The text behind what is not copied and must outlive the closure; the callers pass
    // string literals.
    return [fn = std::move(fn), what](A... args) {
        try {
            fn.Call(args...);
        } catch (const std::exception& e) {
            LogScriptError(std::string(what) + " listener", e.what());
        }
    };
}
}  // namespace

// The engine's UI elements: texts, images, sliders, buttons.
KESTREL_LUA_BINDING(UiElements) {
    using namespace engine;
    b.EngineClass<Graphic, Behaviour>("Graphic")
        .Field("color", &Graphic::color)
        .Field("raycastTarget", &Graphic::raycastTarget);
    // The preferred size is read only after GetMesh, whose result is dropped: it is called for its
    // effect alone, so keep the two in that order.
    b.EngineClass<Text, Graphic>("Text")
        .Property("text", [](Text& t) { return t.GetText(); }, [](Text& t, std::string s) { t.SetText(std::move(s)); })
        .Field("fontSize", &Text::fontSize)
        .Field("font", &Text::font)
        .Property("alignment", [](Text& t) { return int(t.alignment); },
                  [](Text& t, int a) {
                      // The cast below would take any int, so the range is checked first: 8
                      // passes, while 9 or -1 throws and leaves the alignment unchanged.
                      if (a < 0 || a > 8) throw std::invalid_argument("Text.alignment: 0 (upper left) to 8 (lower right)");
                      t.alignment = TextAnchor(a);
                  })
        .Property("preferredWidth", [](Text& t) { t.GetMesh(); return double(t.GetPreferredSize().x); })
        .Property("preferredHeight", [](Text& t) { t.GetMesh(); return double(t.GetPreferredSize().y); });
    // fillAmount is stored as a float, so a script that writes 0.1 reads back about 0.1000000015.
    b.EngineClass<Image, Graphic>("Image")
        .Property("spriteName", [](Image& i) { return i.GetSpriteName(); })
        .Property("fillAmount", [](Image& i) { return double(i.fillAmount); }, [](Image& i, double v) { i.fillAmount = float(v); });
    b.EngineClass<Selectable, Behaviour>("Selectable")
        .Field("interactable", &Selectable::interactable)
        .Method("IsInteractable", &Selectable::IsInteractable);
    // Forms spells out what the bare LuaFunction parameter does not show: the listener gets one
    // number, and the integer returned is the id for RemoveValueChangedListener.
    b.EngineClass<Slider, Selectable>("Slider")
        .Property("value", &Slider::GetValue, &Slider::SetValue)
        .Property("normalizedValue", &Slider::GetNormalizedValue, &Slider::SetNormalizedValue)
        .Property("minValue", &Slider::GetMinValue, &Slider::SetMinValue)
        .Property("maxValue", &Slider::GetMaxValue, &Slider::SetMaxValue)
        .Property("wholeNumbers", &Slider::GetWholeNumbers, &Slider::SetWholeNumbers)
        .Method("SetValueWithoutNotify", &Slider::SetValueWithoutNotify)
        .Method("AddValueChangedListener",
                [](Slider& s, LuaFunction fn) { return s.OnValueChanged().AddListener(Listener<float>(std::move(fn), "Slider")); })
        .Forms("AddValueChangedListener", {"(listener: fun(value: number)): integer"})
        .Method("RemoveValueChangedListener", [](Slider& s, int id) { return s.OnValueChanged().RemoveListener(id); })
        .Method("RemoveAllValueChangedListeners", [](Slider& s) { s.OnValueChanged().RemoveAllListeners(); });
    b.EngineClass<Button, Selectable>("Button")
        .Method("AddClickListener", [](Button& btn, LuaFunction fn) { return btn.OnClick().AddListener(Listener<>(std::move(fn), "Button")); })
        .Forms("AddClickListener", {"(listener: fun()): integer"})
        .Method("RemoveClickListener", [](Button& btn, int id) { return btn.OnClick().RemoveListener(id); })
        .Method("RemoveAllClickListeners", [](Button& btn) { btn.OnClick().RemoveAllListeners(); })
        .Method("Click", &Button::Click);
}

}  // namespace kestrel::lua
