#pragma once
#include <vector>

namespace engine {

// One key of a curve: a value at a time, with the slopes the curve leaves and enters it with.
struct Keyframe {
    float time = 0;
    float value = 0;
    float inTangent = 0;
    float outTangent = 0;
};

// A float over time made of cubic Hermite pieces between keys (kept in time order). Before the
// first key and after the last the curve holds the end values; a curve without keys is 0.
class AnimationCurve {
public:
    AnimationCurve() = default;
    explicit AnimationCurve(std::vector<Keyframe> keys);

    // A straight line from (t0, v0) to (t1, v1).
    static AnimationCurve Linear(float t0, float v0, float t1, float v1);
    static AnimationCurve Constant(float t0, float t1, float v);

    float Evaluate(float time) const;
    // Adds a key (replacing one at the same time); returns its index.
    int AddKey(Keyframe key);
    int AddKey(float time, float value) { return AddKey(Keyframe{time, value, 0, 0}); }
    const std::vector<Keyframe>& Keys() const { return m_keys; }
    int Length() const { return int(m_keys.size()); }

private:
    std::vector<Keyframe> m_keys;
};

}  // namespace engine
