#pragma once
// The audio system on OpenAL (OpenAL Soft): the default output device with HRTF asked
// for, the listener following the camera, a registry of live sources and musics
// started together at the end of the frame, streamed musics, and one decoded buffer
// per sound asset shared by its sources.
//
// Index: AudioOpenAL (the system), AudioSourceOpenAL (an effect), AudioMusicOpenAL (a
// streamed music), SetAlcProcAddressLookup (how the device-change extensions are found).
//
// Every playback object keeps a weak token of the system that made it: once the system
// is gone (the context with it, and a later system's names may mean other objects)
// the object's operations do nothing and answer base values.

#include "Audio/AudioStream.h"
#include "Audio/AudioTypes.h"

#include "Core/Guid.h"

#include <AL/alc.h>

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace yq::audio {

// Looks up an ALC extension entry point by name (alcGetProcAddress by default). Tests
// hand in their own to play a library that has the device-change extensions.
using AlcProcLookup = void* (*)(ALCdevice* device, const ALCchar* name);
void SetAlcProcAddressLookup(AlcProcLookup lookup);

// The OpenAL Soft device-change extensions (ALC_SOFT_reopen_device, ALC_SOFT_system_events).
inline constexpr ALCenum kAlcPlaybackDeviceSoft = 0x19D4;
inline constexpr ALCenum kAlcEventTypeDefaultDeviceChangedSoft = 0x19D6;
inline constexpr ALCenum kAlcEventSupportedSoft = 0x19D9;
using AlcEventProcSoft = void (*)(ALCenum eventType, ALCenum deviceType, ALCdevice* device, ALCsizei length,
                                  const ALCchar* message, void* userParam);
using AlcReopenDeviceSoft = ALCboolean (*)(ALCdevice* device, const ALCchar* name, const ALCint* attribs);
using AlcEventIsSupportedSoft = ALCenum (*)(ALCenum eventType, ALCenum deviceType);
using AlcEventControlSoft = ALCboolean (*)(ALCsizei count, const ALCenum* events, ALCboolean enable);
using AlcEventCallbackSoft = void (*)(AlcEventProcSoft callback, void* userParam);

// The soft limit of registered sources: past it a request without force gets a silent
// source. The hard cap holds for forced (looping) sources too; past it a request gets
// no source and the error text kSourceCapText.
inline constexpr int kSourceLimit = 32;
inline constexpr int kSourceHardCap = 128;
inline constexpr const char* kSourceCapText = "too many audio sources (128 at most)";

// A decoded effect's OpenAL buffer, deleted when its last holder (the cache or a
// source playing it) lets go, unless its system has ended.
struct AlBuffer {
    ALuint name = 0;
    std::weak_ptr<void> life;
    ~AlBuffer();
};

class AudioOpenAL;

class AudioSourceOpenAL final : public AudioSource {
public:
    explicit AudioSourceOpenAL(std::weak_ptr<void> life);
    ~AudioSourceOpenAL() override;
    // False when alGenSources gave no source.
    bool Valid() const { return source_ != 0; }
    void SetBuffer(std::shared_ptr<AlBuffer> buffer);
    ALuint GetSourceName() const { return source_; }

    void Play() override;
    void Pause() override;
    void Stop() override;
    PlaybackState GetState() const override;
    void SetLoop(bool loop) override;
    bool GetLoop() const override;
    void SetVolume(float volume) override;
    float GetVolume() const override { return volume_; }
    void SetPitch(float pitch) override;
    float GetPitch() const override;
    float GetPlaybackPos() const override;
    void SetPlaybackPos(float seconds) override;
    float GetPlaybackLength() const override;
    void SetPos(const TVector3<float>& p) override;
    TVector3<float> GetPos() const override;
    void SetVelocity(const TVector3<float>& v) override;
    TVector3<float> GetVelocity() const override;
    void SetRelativePos(bool relative) override;
    bool GetRelativePos() const override;
    void SetMinDistance(float d) override;
    float GetMinDistance() const override;
    void SetMaxDistance(float d) override;
    float GetMaxDistance() const override;
    void SetAttenuation(float r) override;
    float GetAttenuation() const override;

private:
    friend class AudioOpenAL;
    bool Live() const { return !life_.expired(); }
    float GetSourceFloat(ALenum param, float fallback) const;
    TVector3<float> GetSourceVec(ALenum param) const;

    std::weak_ptr<void> life_;
    ALuint source_ = 0;
    float volume_ = 1.0f;
    float soundVolume_ = 1.0f;
    bool startPending_ = false;
    std::shared_ptr<AlBuffer> buffer_;
};

class AudioMusicOpenAL final : public AudioMusic {
public:
    AudioMusicOpenAL(AudioOpenAL* owner, std::weak_ptr<void> life);
    ~AudioMusicOpenAL() override;
    void SetStream(std::unique_ptr<AudioStream> stream) { stream_ = std::move(stream); }
    // Refills the buffers that finished playing; false when the stream has run dry.
    bool StreamBuffers(bool force);
    ALuint GetSourceName() const { return source_; }

    void Play() override;
    void Pause() override;
    void Stop() override;
    PlaybackState GetState() const override;
    void SetLoop(bool loop) override { loop_ = loop; }
    bool GetLoop() const override { return loop_; }
    void SetVolume(float volume) override;
    float GetVolume() const override;
    void SetPitch(float pitch) override;
    float GetPitch() const override;
    float GetPlaybackPos() const override;
    void SetPlaybackPos(float seconds) override;
    float GetPlaybackLength() const override;

private:
    friend class AudioOpenAL;
    bool Live() const { return !life_.expired(); }
    PlaybackState SourceState() const;

    std::weak_ptr<void> life_;
    ALuint source_ = 0;
    ALuint buffers_[kStreamBuffers] = {};
    std::unique_ptr<AudioStream> stream_;
    bool loop_ = false;
    AudioOpenAL* owner_ = nullptr; // kept for the record, never called
    PlaybackState state_ = PlaybackState::Stopped;
    bool fresh_ = true;
    bool startPending_ = false;
};

class AudioOpenAL final : public Audio {
public:
    AudioOpenAL();
    ~AudioOpenAL() override;
    bool HasDevice() const { return device_ != nullptr && context_ != nullptr; }

    void UpdateListener(const TVector3<float>& position, const TVector3<float>& up,
                        const TVector3<float>& forward) override;
    void SetMasterVolume(float v) override;
    float GetMasterVolume() const override;
    void SetSoundVolume(float v) override;
    float GetSoundVolume() const override { return soundVolume_; }
    void SetMusicVolume(float v) override;
    float GetMusicVolume() const override { return musicVolume_; }
    void PauseAudio() override;
    void ResumeAudio() override;
    void StopAudio() override;
    void GetMemoryUsage(MemoryUsageReport& report) override;
    std::shared_ptr<AudioSource> CreateSource(const std::shared_ptr<Asset>& asset, std::string* error,
                                              bool force) override;
    std::shared_ptr<AudioMusic> CreateMusic(Asset* asset) override;
    void Update() override;
    bool IsSilent() const override { return false; }

    // A new OpenAL buffer of the whole asset, or null with `error` set.
    static std::shared_ptr<AlBuffer> DecodeAudioAsset(Asset* asset, std::string* error, std::weak_ptr<void> life);

    std::size_t GetSourceCount();
    std::size_t GetMusicCount();
    std::size_t GetCachedBufferCount();
    ALCdevice* GetDevice() const { return device_; }

private:
    static void SystemEventCallback(ALCenum eventType, ALCenum deviceType, ALCdevice* device, ALCsizei length,
                                    const ALCchar* message, void* userParam);
    // The cached buffer of the asset when it still holds the bytes it was decoded from.
    std::shared_ptr<AlBuffer> CachedBuffer(const Asset& asset);
    // Drops the entries of assets that are gone, unloaded or reloaded.
    void SweepCache();

    ALCdevice* device_ = nullptr;
    ALCcontext* context_ = nullptr;
    std::mutex lock_;
    std::vector<std::shared_ptr<AudioMusicOpenAL>> musics_;
    std::vector<std::shared_ptr<AudioSourceOpenAL>> sources_;
    std::atomic<int> reopenRequested_{0};
    float soundVolume_ = 1.0f;
    float musicVolume_ = 1.0f;
    struct CacheEntry {
        std::shared_ptr<AlBuffer> buffer;
        std::weak_ptr<Asset> asset;
        std::weak_ptr<const std::string> bytes; // the load the buffer was decoded from
        std::uint32_t revision = 0;
    };
    std::unordered_map<Guid, CacheEntry> cache_;
    // What the playback objects and buffers check before touching OpenAL.
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

} // namespace yq::audio
