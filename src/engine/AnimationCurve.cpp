/*
 * Builds keyframe curves and samples them as cubic Hermite pieces. The constructor sorts the keys
 * and AddKey inserts at the sorted place, because the binary searches in AddKey and Evaluate rely
 * on time order.
 */
#include "engine/AnimationCurve.h"

#include <algorithm>
#include <cmath>

namespace engine {

AnimationCurve::AnimationCurve(std::vector<Keyframe> keys) : m_keys(std::move(keys)) {
    // Stable, so keys with equal times keep the order they were given in; unlike AddKey, this does
    // not merge them.
    std::stable_sort(m_keys.begin(), m_keys.end(), [](const Keyframe& a, const Keyframe& b) { return a.time < b.time; });
}

AnimationCurve AnimationCurve::Linear(float t0, float v0, float t1, float v1) {
    // Equal times would divide by zero in the slope, so the later value wins as a single key.
    if (t0 == t1) return Constant(t0, t1, v1);
    const float slope = (v1 - v0) / (t1 - t0);
    return AnimationCurve({{t0, v0, 0, slope}, {t1, v1, slope, 0}});
}

AnimationCurve AnimationCurve::Constant(float t0, float t1, float v) {
    if (t0 == t1) return AnimationCurve({{t0, v, 0, 0}});
    return AnimationCurve({{t0, v, 0, 0}, {t1, v, 0, 0}});
}

int AnimationCurve::AddKey(Keyframe key) {
    auto at = std::lower_bound(m_keys.begin(), m_keys.end(), key.time,
                               [](const Keyframe& k, float t) { return k.time < t; });
    if (at != m_keys.end() && at->time == key.time) {
        *at = key;
    } else {
        at = m_keys.insert(at, key);
    }
    return int(at - m_keys.begin());
}

float AnimationCurve::Evaluate(float time) const {
    if (m_keys.empty()) return 0;
    if (std::isnan(time)) return m_keys.front().value;
    if (time <= m_keys.front().time) return m_keys.front().value;
    if (time >= m_keys.back().time) return m_keys.back().value;
    // The piece whose end key is the first key after time.
    auto hi = std::upper_bound(m_keys.begin(), m_keys.end(), time, [](float t, const Keyframe& k) { return t < k.time; });
    // The early returns leave time strictly between the first and last key, so hi is neither begin
    // nor end, and dt is above zero even among keys of equal time.
    const Keyframe& a = *(hi - 1);
    const Keyframe& b = *hi;
    const float dt = b.time - a.time;
    if (!std::isfinite(a.outTangent) || !std::isfinite(b.inTangent)) return a.value;  // a step
    const float s = (time - a.time) / dt, s2 = s * s, s3 = s2 * s;
    // Linear(0, 0, 2, 10) at time 1: s = 0.5, h00 = h01 = 0.5, h10 = 0.125, h11 = -0.125; with
    // slope 5 the tangent terms cancel and the result is 5.
    const float h00 = 2 * s3 - 3 * s2 + 1, h10 = s3 - 2 * s2 + s, h01 = -2 * s3 + 3 * s2, h11 = s3 - s2;
    return h00 * a.value + h10 * dt * a.outTangent + h01 * b.value + h11 * dt * b.inTangent;
}

}  // namespace engine
