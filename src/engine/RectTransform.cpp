#include "engine/RectTransform.h"

namespace engine {

void RectTransform::CopyFrom(const Component& source) {
    if (auto* s = dynamic_cast<const RectTransform*>(&source)) {
        anchorMin = s->anchorMin;
        anchorMax = s->anchorMax;
        anchoredPosition = s->anchoredPosition;
        sizeDelta = s->sizeDelta;
        pivot = s->pivot;
    }
}

void RectTransform::ReadProperties(PropertyReader& in) {
    in.Read("anchorMin", anchorMin);
    in.Read("anchorMax", anchorMax);
    in.Read("anchoredPosition", anchoredPosition);
    in.Read("sizeDelta", sizeDelta);
    in.Read("pivot", pivot);
}

void RectTransform::WriteProperties(PropertyWriter& out) const {
    out.Write("anchorMin", anchorMin);
    out.Write("anchorMax", anchorMax);
    out.Write("anchoredPosition", anchoredPosition);
    out.Write("sizeDelta", sizeDelta);
    out.Write("pivot", pivot);
}

}  // namespace engine
