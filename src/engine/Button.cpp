/*
 * Runs a button's click listeners only while it is interactable.
 */
#include "engine/Button.h"

namespace engine {

// Returns true even with no listeners.
bool Button::Click() {
    if (!IsInteractable()) return false;
    m_onClick.Invoke();
    return true;
}

}  // namespace engine
