#include "engine/Selectable.h"

namespace engine {

void Selectable::CopyFrom(const Component& source) {
    if (auto* s = dynamic_cast<const Selectable*>(&source)) interactable = s->interactable;
}

void Selectable::ReadProperties(PropertyReader& in) { in.Read("interactable", interactable); }

void Selectable::WriteProperties(PropertyWriter& out) const { out.Write("interactable", interactable); }

}  // namespace engine
