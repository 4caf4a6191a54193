#pragma once
#include <string>
#include <vector>

#include "engine/Behaviour.h"
#include "engine/Image.h"
#include "engine/PrefabProperties.h"
#include "engine/Ref.h"
#include "engine/SpriteRenderer.h"
#include "engine/Vector3.h"
#include "engine/media/AudioSource.h"

namespace kestrel {

// A row of bars following the spectrum of a playing audio source: once per frame band i sets
// bar i's height (its local y scale) and colour (hue by level). Sprite bars take the first
// bands; image bars go on from the band after the last sprite bar.
class BarVisulization : public engine::Behaviour, public engine::PrefabSerializable {
    KESTREL_COMPONENT(BarVisulization, engine::Behaviour)
public:
    std::vector<engine::Ref<engine::SpriteRenderer>> barsSprites;
    std::vector<engine::Ref<engine::Image>> imgs;
    int sampleType = 1;  // window: 0 rectangular, 1 triangle, 2 Hamming, 3 Hann, 4 Blackman, 5 Blackman-Harris
    int sampleLen = 64;  // bands: a power of two from 64 to 8192
    float heighMultiplyer = 1;
    float colorMultiplyer = 1;
    float s = 1;
    float v = 1;

    void SetAudio(engine::media::AudioSource* source) { mAudio = source; }
    engine::media::AudioSource* GetAudio() const { return mAudio.Get(); }
    // The spectrum of the last frame, one level per band; null before the first analysed frame.
    const std::vector<float>* GetMusicData() const { return m_bAllocated ? &musicData : nullptr; }

    // The colour of hue, saturation and value (each brought into 0 .. 1 by whole turns, a value
    // that is not a finite number counting as 0), with alpha as it is.
    static engine::Color HSVtoRGB(float hue, float saturation, float value, float alpha);
    // The per-frame step.
    void Visulization();

    void Awake() override;
    void Update() override { Visulization(); }
    void CopyFrom(const engine::Component& source) override;
    void ReadProperties(engine::PropertyReader& in) override;
    void WriteProperties(engine::PropertyWriter& out) const override;

private:
    engine::Ref<engine::media::AudioSource> mAudio;
    std::vector<float> musicData;
    bool m_bAllocated = false;
    int m_reportedLen = 0, m_reportedType = -1;  // settings already reported as unusable
    std::vector<std::string> m_spritePaths, m_imgPaths;  // from the prefab: bars below this object
};

}  // namespace kestrel
