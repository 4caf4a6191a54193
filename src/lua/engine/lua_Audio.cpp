#include "engine/ComponentRegistry.h"
#include "engine/media/AudioClip.h"
#include "engine/media/AudioSource.h"
#include "engine/media/VideoPlayer.h"
#include "lua/EngineBindings.h"
#include "engine/Log.h"
#include "lua/LuaState.h"

namespace kestrel::lua {

// Audio clips and sources of the media module.
KESTREL_LUA_BINDING(Audio) {
    using engine::media::AudioClip;
    using engine::media::AudioSource;
    using engine::media::FFTWindow;
    // Scripts and prefabs add sources by name.
    if (!engine::ComponentRegistry::IsRegistered(AudioSource::kTypeName)) engine::ComponentRegistry::Register<AudioSource>();
    // A prefab may carry a video player (the intro video's panel).
    if (!engine::ComponentRegistry::IsRegistered(engine::media::VideoPlayer::kTypeName))
        engine::ComponentRegistry::Register<engine::media::VideoPlayer>();
    b.EngineClass<AudioClip, engine::Object>("AudioClip")
        // A sound file decoded whole; nil (with the reason in the error log) when it is not one.
        .Function("Load",
                  [](std::string path) -> std::shared_ptr<AudioClip> {
                      std::string error;
                      auto clip = AudioClip::LoadFile(path, &error);
                      if (!clip) engine::Log::Error("AudioClip.Load " + path + ": " + error);
                      return clip;
                  })
        // The same from bytes in memory (a bundle's raw asset); nil when they are not a sound.
        .Function("FromBytes",
                  [](std::string name, std::string bytes) -> std::shared_ptr<AudioClip> {
                      std::string error;
                      auto clip = AudioClip::Load(
                          engine::media::MediaSource::FromBytes(name, engine::SharedBytes::FromString(std::move(bytes))), &error);
                      if (!clip) engine::Log::Error("AudioClip.FromBytes " + name + ": " + error);
                      return clip;
                  })
        .Property("length", &AudioClip::GetLength)
        .Property("frequency", &AudioClip::GetFrequency)
        .Property("channels", &AudioClip::GetChannels)
        .Property("samples", [](AudioClip& c) { return double(c.GetSamples()); });
    b.EngineClass<AudioSource, engine::Behaviour>("AudioSource")
        .Property("clip", [](AudioSource& s) { return s.GetClip(); },
                  [](AudioSource& s, std::shared_ptr<AudioClip> c) { s.SetClip(std::move(c)); })
        .Field("loop", &AudioSource::loop)
        .Field("mute", &AudioSource::mute)
        .Field("playOnAwake", &AudioSource::playOnAwake)
        .Field("volume", &AudioSource::volume)
        .Property("isPlaying", &AudioSource::IsPlaying)
        .Property("time", &AudioSource::GetTime, &AudioSource::SetTime)
        .Property("timeSamples", [](AudioSource& s) { return double(s.GetTimeSamples()); },
                  [](AudioSource& s, double frames) { s.SetTimeSamples(int64_t(frames)); })
        .Method("Play", &AudioSource::Play)
        .Method("Pause", &AudioSource::Pause)
        .Method("UnPause", &AudioSource::UnPause)
        .Method("Stop", &AudioSource::Stop)
        // The levels of `bands` bands (a power of two from 64 to 8192) on a channel through a
        // window (0 .. 5); nil when the request is refused.
        .Method("GetSpectrumData", [](AudioSource& s, int bands, int channel, int window) -> std::optional<std::vector<float>> {
            if (window < 0 || window >= engine::media::kFFTWindowCount || bands <= 0) return std::nullopt;
            std::vector<float> out(size_t(bands), 0.0f);
            if (!s.GetSpectrumData(out, channel, FFTWindow(window))) return std::nullopt;
            return out;
        });
}

}  // namespace kestrel::lua
