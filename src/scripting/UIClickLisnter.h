#pragma once
#include <limits>
#include <optional>

#include "engine/Behaviour.h"
#include "engine/EventHandlers.h"
#include "engine/PrefabProperties.h"
#include "engine/Ref.h"
#include "lua/LuaRef.h"

namespace kestrel {

class UIDragListener;

// Forwards the pointer events of its object to script functions, with the shell's gesture
// rules: in double-click mode (onDoubleClick set, shieldDoubleClick off) a single click is
// reported doubleClickInterval ms late and two clicks within the window give one double click;
// a held press repeats onLongPress(go, 2) every longPressInterval ms of game time between
// phase 1 at the press and phase 3 at the release; clicks are ignored while the linked drag
// listener reports a drag. The double-click window runs on the real-time clock, the same clock
// the click times are taken from, so clicks keep working while the game clock is paused.
class UIClickLisnter : public engine::Behaviour,
                       public engine::PrefabSerializable,
                       public engine::IPointerDownHandler,
                       public engine::IPointerUpHandler,
                       public engine::IPointerClickHandler,
                       public engine::IPointerEnterHandler,
                       public engine::IPointerExitHandler,
                       public engine::ISelectHandler,
                       public engine::IUpdateSelectedHandler,
                       public engine::IDropHandler {
    KESTREL_COMPONENT(UIClickLisnter, engine::Behaviour)

public:
    lua::LuaFunction onClickPoint, onClick, onDoubleClick;
    lua::LuaFunction onDown, onEnter, onExit, onUp, onSelect, onUpdateSelect, onDrop, onPress, onLongPress;
    int doubleClickInterval = 400;     // ms
    float longPressInterval = 1000;    // ms
    engine::RoutineHandle corObj;      // the pending single click
    bool shieldDoubleClick = false;
    engine::Ref<UIDragListener> dragListner;
    std::optional<double> m_firstTime, m_secondTime;  // real time, seconds
    float mDownTime = std::numeric_limits<float>::max();  // game time, seconds
    bool isPress = true;

    void OnPointerDown(engine::PointerEventData& e) override;
    void OnPointerUp(engine::PointerEventData& e) override;
    void OnPointerClick(engine::PointerEventData& e) override;
    void OnPointerEnter(engine::PointerEventData& e) override;
    void OnPointerExit(engine::PointerEventData& e) override;
    void OnSelect(engine::PointerEventData& e) override;
    void OnUpdateSelected(engine::PointerEventData& e) override;
    void OnDrop(engine::PointerEventData& e) override;
    void Update() override;
    void OnDestroy() override;

    void CopyFrom(const engine::Component& source) override;
    void ReadProperties(engine::PropertyReader& in) override;
    void WriteProperties(engine::PropertyWriter& out) const override;

private:
    engine::Routine WaitFoResetTime();
};

}  // namespace kestrel
