#include "scene/AnimcurveListWrapper.h"

namespace kestrel {

std::shared_ptr<engine::AnimationCurve> AnimcurveListWrapper::GetCurve(int index) const {
    if (index < 0 || size_t(index) >= curves.size()) return nullptr;
    return curves[size_t(index)];
}

void AnimcurveListWrapper::CopyFrom(const engine::Component& source) {
    // A copy of the tree gets curves of its own, so that changing one does not change the other.
    if (auto* s = dynamic_cast<const AnimcurveListWrapper*>(&source)) {
        curves.clear();
        for (auto& c : s->curves) curves.push_back(c ? std::make_shared<engine::AnimationCurve>(*c) : nullptr);
    }
}

}  // namespace kestrel
