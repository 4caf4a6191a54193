/*
 * Drives a row of bars from an audio spectrum. Awake turns the prefab's paths into bar references,
 * and Visulization, run by Update, fills musicData from the audio source and gives each band's
 * level to a bar as height and hue. The buffer is allocated once, in the first call that finds
 * both an audio source and a valid sampleLen. CopyFrom carries over settings, bars and paths, but
 * neither the audio source nor the buffer, so a copy needs its own SetAudio call.
 */
#include "scene/BarVisulization.h"

#include <algorithm>
#include <cmath>

#include "engine/Log.h"
#include "engine/SceneObject.h"
#include "engine/media/Spectrum.h"

namespace kestrel {

namespace {
// Into [0, 1] by whole turns, as repeated steps of 1 would bring it (1 stays 1, 1.25 becomes
// 0.25, -0.25 becomes 0.75), in one step, so that infinities, NaN and huge values end too.
float Wrap(float x) {
    if (!std::isfinite(x)) return 0;
    // Taking off ceil(x) − 1 instead of floor(x) lets whole numbers end at 1: 3 has ceil 3, loses
    // 2 and gives 1.
    if (x > 1) return x - (std::ceil(x) - 1);
    if (x < 0) return x - std::floor(x);
    return x;
}
}  // namespace

engine::Color BarVisulization::HSVtoRGB(float h, float s, float v, float a) {
    h = Wrap(h);
    s = Wrap(s);
    v = Wrap(v);
    s = std::min(s, 0.999f);
    // Below this saturation the result is a grey of value v and the hue plays no part.
    if (s < 0.001f) return {v, v, v, a};
    // Hue is kept under 1 so that h stays under 6 and sector within 0 .. 5. Hue 0.5 gives h = 3,
    // sector 3 and f = 0, so q equals v and the colour is {p, v, v}, a cyan.
    h = std::clamp(h, 0.001f, 0.999f) * 6;
    const int sector = int(h);
    const float f = h - float(sector);
    v = std::clamp(v, 0.001f, 0.999f);
    const float p = (1 - s) * v, q = (1 - f * s) * v, t = (1 - (1 - f) * s) * v;
    switch (sector) {
        case 0: return {v, t, p, a};
        case 1: return {q, v, p, a};
        case 2: return {p, v, t, a};
        case 3: return {p, q, v, a};
        case 4: return {t, p, v, a};
        default: return {v, p, q, a};
    }
}

void BarVisulization::Awake() {
    engine::SceneObject& self = GetSceneObject();
    // Bars already in the list are kept; the paths are looked up only while it is empty.
    if (barsSprites.empty())
        for (auto& path : m_spritePaths) {
            engine::SceneObject* o = self.Find(path);
            // A path that finds no object still takes its place as an empty reference, so the bars
            // after it keep their index.
            barsSprites.emplace_back(o ? o->GetComponent<engine::SpriteRenderer>() : nullptr);
        }
    if (imgs.empty())
        for (auto& path : m_imgPaths) {
            engine::SceneObject* o = self.Find(path);
            imgs.emplace_back(o ? o->GetComponent<engine::Image>() : nullptr);
        }
}

void BarVisulization::Visulization() {
    engine::media::AudioSource* audio = mAudio.Get();
    if (!audio) return;
    if (!m_bAllocated) {
        // The spectrum analysis takes a power of two from 64 to 8192 bands; said once per value.
        if (!engine::media::SpectrumAnalyzer::IsValidBandCount(sampleLen)) {
            if (m_reportedLen != sampleLen)
                engine::Log::Error("BarVisulization: sampleLen " + std::to_string(sampleLen) +
                                   " is not a power of two from 64 to 8192; no spectrum is read");
            m_reportedLen = sampleLen;
            return;
        }
        musicData.assign(size_t(sampleLen), 0.0f);
        m_bAllocated = true;
    }
    // The fallback goes into a local, so sampleType keeps the configured value and WriteProperties
    // writes that back.
    int type = sampleType;
    if (type < 0 || type >= engine::media::kFFTWindowCount) {
        if (m_reportedType != sampleType)
            engine::Log::Error("BarVisulization: sampleType " + std::to_string(sampleType) + " is not a window (0..5); using 1 (triangle)");
        m_reportedType = sampleType;
        type = 1;
    }
    audio->GetSpectrumData(musicData, 0, engine::media::FFTWindow(type));
    // Taking the smaller of the two lengths lets a lowered sampleLen draw fewer bars, while a
    // raised one cannot read past musicData.
    const size_t bands = std::min(musicData.size(), size_t(std::max(sampleLen, 0)));
    // Sprite bars from band 0 to the first missing one, then the image bars from that band on.
    size_t i = 0;
    auto draw = [&](auto& bars) {
        // i is captured by reference, so the second call goes on where the first one stopped.
        for (; i < bars.size() && i < bands && bars[i]; ++i) {
            const float level = musicData[i];
            auto* bar = bars[i].Get();
            // The whole scale is replaced, x and z by 1. A level of 0.2 with heighMultiplyer 5
            // gives a height of 1.
            bar->GetSceneObject().GetTransform().localScale = {1, level * heighMultiplyer, 1};
            bar->color = HSVtoRGB(level * colorMultiplyer, s, v, 1);
        }
    };
    draw(barsSprites);
    draw(imgs);
}

void BarVisulization::CopyFrom(const engine::Component& source) {
    if (auto* o = dynamic_cast<const BarVisulization*>(&source)) {
        barsSprites = o->barsSprites;
        imgs = o->imgs;
        sampleType = o->sampleType;
        sampleLen = o->sampleLen;
        heighMultiplyer = o->heighMultiplyer;
        colorMultiplyer = o->colorMultiplyer;
        s = o->s;
        v = o->v;
        m_spritePaths = o->m_spritePaths;
        m_imgPaths = o->m_imgPaths;
    }
}

void BarVisulization::ReadProperties(engine::PropertyReader& in) {
    in.Read("sampleType", sampleType);
    in.Read("sampleLen", sampleLen);
    in.Read("heighMultiplyer", heighMultiplyer);
    in.Read("colorMultiplyer", colorMultiplyer);
    in.Read("s", s);
    in.Read("v", v);
    in.Read("barsSprites", m_spritePaths);
    in.Read("imgs", m_imgPaths);
}

void BarVisulization::WriteProperties(engine::PropertyWriter& out) const {
    out.Write("sampleType", sampleType);
    out.Write("sampleLen", sampleLen);
    out.Write("heighMultiplyer", heighMultiplyer);
    out.Write("colorMultiplyer", colorMultiplyer);
    out.Write("s", s);
    out.Write("v", v);
    // Only the path lists are written, so bars put straight into barsSprites or imgs are not
    // saved.
    if (!m_spritePaths.empty()) out.Write("barsSprites", m_spritePaths);
    if (!m_imgPaths.empty()) out.Write("imgs", m_imgPaths);
}

}  // namespace kestrel
