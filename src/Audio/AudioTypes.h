#pragma once
// The audio module's interface: the audio system `Audio` and its two kinds of playback
// object, `AudioSource` (a positional effect decoded into one buffer) and `AudioMusic`
// (music streamed while it plays), on the common base `AudioPlayback`.
//
// Every virtual operation has a complete do-nothing body, so these classes are the
// silent implementation themselves: without an audio device the client runs with a
// plain `Audio`, and the objects it hands out stay Stopped and answer base values.
// The OpenAL implementation (Audio/AudioOpenAL.h) overrides them.

#include "Core/Script/Math/TVector3.h"
#include "Core/Thread/MemoryReport.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

struct lua_State;

namespace yq {
class Asset;
namespace scene {
class Object;
}
} // namespace yq

namespace yq::audio {

// The figures the audio system adds to the program's memory report.
using MemoryUsageReport = yq::MemoryReport;

enum class PlaybackState : std::int32_t { Playing = 0, Paused = 1, Stopped = 2 };

class AudioPlayback {
public:
    virtual ~AudioPlayback() = default;

    virtual void Play() {}
    virtual void Pause() {}
    virtual void Stop() {}
    virtual PlaybackState GetState() const { return PlaybackState::Stopped; }
    virtual void SetLoop(bool) {}
    virtual bool GetLoop() const { return false; }
    virtual void SetVolume(float) {}
    virtual float GetVolume() const { return 1.0f; }
    virtual void SetPitch(float) {}
    virtual float GetPitch() const { return 1.0f; }
    // Seconds.
    virtual float GetPlaybackPos() const { return 0.0f; }
    virtual void SetPlaybackPos(float) {}
    virtual float GetPlaybackLength() const { return 0.0f; }

    bool IsPlaying() const { return GetState() == PlaybackState::Playing; }
    bool IsPaused() const { return GetState() == PlaybackState::Paused; }
    bool IsStopped() const { return GetState() == PlaybackState::Stopped; }
};

class AudioSource : public AudioPlayback {
public:
    ~AudioSource() override;

    virtual void SetPos(const TVector3<float>&) {}
    virtual TVector3<float> GetPos() const { return {0.0f, 0.0f, 0.0f}; }
    virtual void SetVelocity(const TVector3<float>&) {}
    virtual TVector3<float> GetVelocity() const { return {0.0f, 0.0f, 0.0f}; }
    // The followed object; the same in every implementation.
    std::shared_ptr<scene::Object> GetFollowObject() const { return followed_; }
    // Follows `object` (null stops following; the position stays where it is) and
    // moves to it at once.
    void SetFollowObject(scene::Object* object);
    virtual void SetRelativePos(bool) {}
    virtual bool GetRelativePos() const { return false; }
    virtual void SetMinDistance(float) {}
    virtual float GetMinDistance() const { return 1.0f; }
    virtual void SetMaxDistance(float) {}
    virtual float GetMaxDistance() const;
    virtual void SetAttenuation(float) {}
    virtual float GetAttenuation() const { return 1.0f; }
    // Moves to the followed object's world position; a destroyed object is released
    // and the source stops.
    void UpdateFollow();

    // Binds AudioSource and AudioMusic in a client state; documents them in every state.
    static void LuaReg(lua_State* L, bool client);

private:
    std::shared_ptr<scene::Object> followed_;
};

class AudioMusic : public AudioPlayback {};

// The audio system behind the client's Lua global `Audio`.
class Audio {
public:
    virtual ~Audio();

    // A new audio system on the default output device; without a device or a context
    // the plain (silent) one, after the warning "Audio device unavailable, falling back
    // to silent audio". Never empty.
    static std::unique_ptr<Audio> Create();

    virtual void UpdateListener(const TVector3<float>& position, const TVector3<float>& up,
                                const TVector3<float>& forward) {}
    virtual void SetMasterVolume(float) {}
    virtual float GetMasterVolume() const { return 1.0f; }
    virtual void SetSoundVolume(float) {}
    virtual float GetSoundVolume() const { return 1.0f; }
    virtual void SetMusicVolume(float) {}
    virtual float GetMusicVolume() const { return 1.0f; }
    virtual void PauseAudio() {}
    virtual void ResumeAudio() {}
    virtual void StopAudio() {}
    virtual void GetMemoryUsage(MemoryUsageReport&) {}
    // A source of the asset, or empty with `error` (when given) saying why. `force`
    // lets a source past the soft limit of sources that are playing at once.
    virtual std::shared_ptr<AudioSource> CreateSource(const std::shared_ptr<Asset>& asset, std::string* error,
                                                      bool force);
    virtual std::shared_ptr<AudioMusic> CreateMusic(Asset* asset);
    // End-of-frame work: deferred starts, streaming, release of finished playbacks.
    virtual void Update() {}
    // True for the plain implementation, which plays nothing.
    virtual bool IsSilent() const { return true; }

    // Stops and replaces the current music with one of `asset` (not started); the music
    // volume of the whole system becomes `volume`, at most 1. Empty for a null asset or
    // when the back end gives no music; never throws.
    std::shared_ptr<AudioMusic> LoadMusic(Asset* asset, float volume, bool loop);
    // A started source of `asset` at `position`; throws std::runtime_error "Failed to
    // load sound: <path> (<reason>)" when the back end gives none. A looping sound is
    // created with force.
    std::shared_ptr<AudioSource> StartSound(const std::shared_ptr<Asset>& asset, const TVector3<float>& position,
                                            float volume, bool loop);
    // As StartSound, the position an offset from the listener.
    std::shared_ptr<AudioSource> StartSoundRelative(const std::shared_ptr<Asset>& asset,
                                                    const TVector3<float>& position, float volume, bool loop);
    const std::shared_ptr<AudioMusic>& GetCurrentMusic() const { return music_; }

    // Binds the class Audio in a client state; documents it in every state.
    static void LuaReg(lua_State* L, bool client);

protected:
    Audio() = default;

private:
    friend std::unique_ptr<Audio> MakeSilentAudio();
    std::shared_ptr<AudioSource> StartSoundAt(const std::shared_ptr<Asset>& asset, const TVector3<float>& position,
                                              float volume, bool loop, bool relative);

    std::shared_ptr<AudioMusic> music_;
};

// The plain audio system (what Create falls back to).
std::unique_ptr<Audio> MakeSilentAudio();

} // namespace yq::audio
