/*
 * Plays decoded effects and streamed musics through one OpenAL context. An effect goes from asset
 * bytes through decoding into a cached buffer, then to a source in a registry; a music cycles a
 * fixed set of buffers between its stream and its source. Play on either only marks the object,
 * and Update, which UpdateListener runs after moving the listener, starts the marked ones, refills
 * musics, drops finished entries and sweeps the cache. The registries are walked and changed under
 * one non-recursive mutex, so code running under it must not call a system method that locks
 * again. Destruction releases OpenAL objects first, then the life token, then context and device.
 */
#include "Audio/AudioOpenAL.h"

#include "Core/Asset/Asset.h"
#include "Core/Thread/Logging.h"

#include <AL/al.h>

#include <cfloat>
#include <cstring>

namespace yq::audio {

namespace {

void* DefaultLookup(ALCdevice* device, const ALCchar* name) { return alcGetProcAddress(device, name); }
// Read once per construction of the system, so a replacement affects only systems built
// afterwards.
std::atomic<AlcProcLookup> gLookup{&DefaultLookup};

// Process-wide, looked up again by every construction (null when absent).
AlcReopenDeviceSoft gReopenDevice = nullptr;
AlcEventIsSupportedSoft gEventIsSupported = nullptr;
AlcEventControlSoft gEventControl = nullptr;
AlcEventCallbackSoft gEventCallback = nullptr;

// Key and value pairs ended by a zero. Context creation and device reopening both pass this list,
// so the HRTF request survives a change of output device.
constexpr ALCint kAttributes[] = {0x1992 /* ALC_HRTF_SOFT */, ALC_TRUE, 0};

// Folds OpenAL's four states into three: a source that never played (AL_INITIAL) and one that
// ended both read as Stopped. A query that writes nothing leaves the preset AL_INITIAL and so
// gives Stopped too.
PlaybackState StateOfSource(ALuint source) {
    ALint state = AL_INITIAL;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    if (state == AL_PLAYING)
        return PlaybackState::Playing;
    if (state == AL_PAUSED)
        return PlaybackState::Paused;
    return PlaybackState::Stopped;
}

// Keeps the objects alive while a call on each may release registry entries elsewhere.
template <class List, class Fn>
void ForEachHeld(const List& list, Fn fn) {
    // The temporary copy lives for the whole loop, so a change to the original list cannot
    // invalidate this iteration.
    for (const auto& item : List(list))
        fn(*item);
}

} // namespace

// Null restores the default lookup, so the constructor can call the stored pointer without a
// check.
void SetAlcProcAddressLookup(AlcProcLookup lookup) { gLookup = lookup ? lookup : &DefaultLookup; }

// Name 0 means no buffer was generated. With the token expired the name is left alone, since its
// context is gone and the number could belong to another object.
AlBuffer::~AlBuffer() {
    if (name != 0 && !life.expired()) {
        alDeleteBuffers(1, &name);
        CheckOpenALError();
    }
}

// ---- sources ---------------------------------------------------------------------------------

AudioSourceOpenAL::AudioSourceOpenAL(std::weak_ptr<void> life) : life_(std::move(life)) {
    CheckOpenALError(); // an error left by earlier calls is reported, not taken for this one's
    ALuint name = 0;
    alGenSources(1, &name);
    // On failure source_ stays 0, which Valid() reports and CreateSource turns into an error for
    // its caller.
    if (CheckOpenALError())
        return;
    source_ = name;
}

AudioSourceOpenAL::~AudioSourceOpenAL() {
    YQ_LOG_TRACE("Destr Source");
    if (source_ != 0 && Live()) {
        alDeleteSources(1, &source_);
        CheckOpenALError();
    }
    // The buffer goes after the source that used it: OpenAL refuses to delete a
    // buffer still attached.
    buffer_.reset();
}

// The new buffer is attached before buffer_ is replaced, so the old handle is let go only once the
// source no longer refers to it. OpenAL accepts this change only on a source that is not playing
// or paused; CreateSource calls it before any Play.
void AudioSourceOpenAL::SetBuffer(std::shared_ptr<AlBuffer> buffer) {
    if (!Live() || !buffer)
        return;
    YQ_LOG_DEBUG("Set buffer {}", buffer->name);
    alSourcei(source_, AL_BUFFER, static_cast<ALint>(buffer->name));
    CheckOpenALError();
    buffer_ = std::move(buffer);
}

// Nothing sounds yet: Update issues the alSourcePlay, so sources marked during one frame start
// together.
void AudioSourceOpenAL::Play() {
    YQ_LOG_TRACE("Source Play (deferred)");
    if (Live())
        startPending_ = true;
}

void AudioSourceOpenAL::Pause() {
    // Cancels a start still waiting for Update; otherwise Play followed by Pause in the same frame
    // would still sound.
    startPending_ = false;
    if (Live())
        alSourcePause(source_);
}

void AudioSourceOpenAL::Stop() {
    YQ_LOG_TRACE("Source Stop");
    startPending_ = false;
    if (Live())
        alSourceStop(source_);
}

PlaybackState AudioSourceOpenAL::GetState() const {
    if (!Live())
        return PlaybackState::Stopped;
    // A marked source already answers Playing, so a caller that asks right after Play does not
    // take it for finished. Update clears the mark before it asks for the state.
    if (startPending_)
        return PlaybackState::Playing;
    return StateOfSource(source_);
}

void AudioSourceOpenAL::SetLoop(bool loop) {
    if (Live())
        alSourcei(source_, AL_LOOPING, loop ? AL_TRUE : AL_FALSE);
}

bool AudioSourceOpenAL::GetLoop() const {
    ALint v = 0;
    if (Live())
        alGetSourcei(source_, AL_LOOPING, &v);
    return v != 0;
}

// volume_ keeps the caller's value and only the OpenAL gain is scaled. With volume 0.5 and a sound
// volume of 0.4 the gain is 0.2, while GetVolume still answers 0.5.
void AudioSourceOpenAL::SetVolume(float volume) {
    volume_ = volume;
    if (Live())
        alSourcef(source_, AL_GAIN, volume * soundVolume_);
}

// The fallbacks handed in by the getters equal OpenAL's initial source values, such as pitch 1 and
// a maximum distance of FLT_MAX, so an ended system answers like an untouched source.
float AudioSourceOpenAL::GetSourceFloat(ALenum param, float fallback) const {
    // A query that writes nothing (no context, an error) leaves the fallback.
    float v = fallback;
    if (Live())
        alGetSourcef(source_, param, &v);
    return v;
}

TVector3<float> AudioSourceOpenAL::GetSourceVec(ALenum param) const {
    float v[3] = {0.0f, 0.0f, 0.0f};
    if (Live())
        alGetSourcefv(source_, param, v);
    return {v[0], v[1], v[2]};
}

void AudioSourceOpenAL::SetPitch(float pitch) {
    if (Live())
        alSourcef(source_, AL_PITCH, pitch);
}
float AudioSourceOpenAL::GetPitch() const { return GetSourceFloat(AL_PITCH, 1.0f); }
float AudioSourceOpenAL::GetPlaybackPos() const { return GetSourceFloat(AL_SEC_OFFSET, 0.0f); }
void AudioSourceOpenAL::SetPlaybackPos(float seconds) {
    if (Live())
        alSourcef(source_, AL_SEC_OFFSET, seconds);
}

// Derives seconds from the attached buffer, without regard to pitch. A mono 16-bit buffer of 88200
// bytes at 44100 Hz gives 88200 / (1 * 2 * 44100) = 1 second.
float AudioSourceOpenAL::GetPlaybackLength() const {
    if (!Live())
        return 0.0f;
    ALint buffer = 0;
    alGetSourcei(source_, AL_BUFFER, &buffer);
    if (buffer == 0)
        return 0.0f;
    ALint size = 0, frequency = 0, bits = 0, channels = 0;
    const ALuint b = static_cast<ALuint>(buffer);
    alGetBufferi(b, AL_SIZE, &size);
    alGetBufferi(b, AL_FREQUENCY, &frequency);
    alGetBufferi(b, AL_BITS, &bits);
    alGetBufferi(b, AL_CHANNELS, &channels);
    // These three form the divisor; a query that failed leaves its zero, and the length is then
    // given as 0.
    if (frequency == 0 || bits == 0 || channels == 0)
        return 0.0f;
    return static_cast<float>(static_cast<double>(size) / (static_cast<double>(channels) * (bits / 8) * frequency));
}

void AudioSourceOpenAL::SetPos(const TVector3<float>& p) {
    if (Live())
        alSource3f(source_, AL_POSITION, p.x, p.y, p.z);
}
TVector3<float> AudioSourceOpenAL::GetPos() const { return GetSourceVec(AL_POSITION); }
void AudioSourceOpenAL::SetVelocity(const TVector3<float>& v) {
    if (Live())
        alSource3f(source_, AL_VELOCITY, v.x, v.y, v.z);
}
TVector3<float> AudioSourceOpenAL::GetVelocity() const { return GetSourceVec(AL_VELOCITY); }
// When set, OpenAL reads the position as an offset from the listener instead of a point in the
// world.
void AudioSourceOpenAL::SetRelativePos(bool relative) {
    if (Live())
        alSourcei(source_, AL_SOURCE_RELATIVE, relative ? AL_TRUE : AL_FALSE);
}
bool AudioSourceOpenAL::GetRelativePos() const {
    ALint v = 0;
    if (Live())
        alGetSourcei(source_, AL_SOURCE_RELATIVE, &v);
    return v != 0;
}
void AudioSourceOpenAL::SetMinDistance(float d) {
    if (Live())
        alSourcef(source_, AL_REFERENCE_DISTANCE, d);
}
float AudioSourceOpenAL::GetMinDistance() const { return GetSourceFloat(AL_REFERENCE_DISTANCE, 1.0f); }
void AudioSourceOpenAL::SetMaxDistance(float d) {
    if (Live())
        alSourcef(source_, AL_MAX_DISTANCE, d);
}
float AudioSourceOpenAL::GetMaxDistance() const { return GetSourceFloat(AL_MAX_DISTANCE, FLT_MAX); }
void AudioSourceOpenAL::SetAttenuation(float r) {
    if (Live())
        alSourcef(source_, AL_ROLLOFF_FACTOR, r);
}
float AudioSourceOpenAL::GetAttenuation() const { return GetSourceFloat(AL_ROLLOFF_FACTOR, 1.0f); }

// ---- musics ----------------------------------------------------------------------------------

AudioMusicOpenAL::AudioMusicOpenAL(AudioOpenAL* owner, std::weak_ptr<void> life)
    : life_(std::move(life)), owner_(owner) {
    alGenSources(1, &source_);
    // These names serve the music for its whole life; refilling changes their contents and queue
    // order, not the set of names.
    alGenBuffers(kStreamBuffers, buffers_);
    // A music plays at the listener; it is never positioned.
    alSourcei(source_, AL_SOURCE_RELATIVE, AL_TRUE);
    CheckOpenALError();
}

AudioMusicOpenAL::~AudioMusicOpenAL() {
    if (Live()) {
        // The source goes first because OpenAL refuses to delete buffers that are still in a
        // source's queue.
        alDeleteSources(1, &source_);
        CheckOpenALError();
        alDeleteBuffers(kStreamBuffers, buffers_);
        CheckOpenALError();
    }
    YQ_LOG_TRACE("Desructor AudioMusic");
}

// Tells what OpenAL is doing, whereas state_ holds what was last asked for. The two part when the
// queue runs empty under a music that should be playing, and StreamBuffers relies on that
// difference.
PlaybackState AudioMusicOpenAL::SourceState() const {
    return Live() ? StateOfSource(source_) : PlaybackState::Stopped;
}

void AudioMusicOpenAL::Play() {
    YQ_LOG_DEBUG("Music Play");
    if (!Live())
        return;
    // Only a start from Stopped prepares data. After Pause the queue and the stream position are
    // kept, so playback goes on where it was.
    if (stream_ && state_ == PlaybackState::Stopped) {
        if (fresh_) {
            // The first start has nothing in the queue to recycle, so all buffers are filled
            // directly. Only the number reported as filled is queued: with 2 filled, the first two
            // names go in.
            const int filled = stream_->FillBuffers(kStreamBuffers, buffers_, loop_);
            if (filled > 0)
                alSourceQueueBuffers(source_, filled, buffers_);
            fresh_ = false;
        } else {
            stream_->Rewind();
            // Force is needed because state_ is still Stopped here and the call would otherwise
            // return at once. A stopped source reports its queued buffers as processed, which lets
            // them be taken back and refilled from the start of the stream.
            StreamBuffers(true);
        }
    }
    startPending_ = true;
    state_ = PlaybackState::Playing;
}

void AudioMusicOpenAL::Pause() {
    // Besides recording the request, this keeps Update from refilling the queue while paused and
    // tells the next Play not to rewind.
    state_ = PlaybackState::Paused;
    startPending_ = false;
    if (Live())
        alSourcePause(source_);
}

void AudioMusicOpenAL::Stop() {
    YQ_LOG_DEBUG("Music Stop");
    // Makes the next Play take the branch that prepares data again.
    state_ = PlaybackState::Stopped;
    startPending_ = false;
    if (Live())
        alSourceStop(source_);
}

PlaybackState AudioMusicOpenAL::GetState() const {
    if (!Live())
        return PlaybackState::Stopped;
    if (startPending_)
        return PlaybackState::Playing;
    // Asks the source rather than state_, so a music whose queue has run out reads as Stopped
    // although Stop was never called.
    return SourceState();
}

void AudioMusicOpenAL::SetVolume(float volume) {
    if (Live())
        alSourcef(source_, AL_GAIN, volume);
}
float AudioMusicOpenAL::GetVolume() const {
    float v = 1.0f;
    if (Live())
        alGetSourcef(source_, AL_GAIN, &v);
    return v;
}
void AudioMusicOpenAL::SetPitch(float pitch) {
    if (Live())
        alSourcef(source_, AL_PITCH, pitch);
}
float AudioMusicOpenAL::GetPitch() const {
    float v = 1.0f;
    if (Live())
        alGetSourcef(source_, AL_PITCH, &v);
    return v;
}
float AudioMusicOpenAL::GetPlaybackPos() const {
    float v = 0.0f;
    if (Live())
        alGetSourcef(source_, AL_SEC_OFFSET, &v);
    return v;
}

// Moves the stream by emptying the queue and filling it again from the new position; without a
// stream it does nothing.
void AudioMusicOpenAL::SetPlaybackPos(float seconds) {
    if (!stream_ || !Live())
        return;
    // Must be read before the stop below, which would turn Playing into Stopped and lose the
    // reason to restart.
    const PlaybackState was = SourceState();
    // OpenAL releases only processed buffers from a queue, and stopping a playing or paused source
    // marks all of its queued ones as processed.
    alSourceStop(source_);
    ALint queued = 0;
    alGetSourcei(source_, AL_BUFFERS_QUEUED, &queued);
    if (queued > 0) {
        ALuint names[kStreamBuffers];
        // The returned names are dropped on purpose, as buffers_ already lists them for the
        // refill. The minimum keeps the call within the local array.
        alSourceUnqueueBuffers(source_, std::min<ALint>(queued, kStreamBuffers), names);
    }
    stream_->Seek(seconds);
    // The buffers are about to be queued here, so a later Play must not take the first-start path
    // and queue them a second time.
    fresh_ = false;
    const int filled = stream_->FillBuffers(kStreamBuffers, buffers_, loop_);
    if (filled > 0)
        alSourceQueueBuffers(source_, filled, buffers_);
    // A music that was sounding resumes at once; one still marked for start is left to Update, so
    // it is started only there.
    if (was == PlaybackState::Playing && !startPending_)
        alSourcePlay(source_);
    CheckOpenALError();
}

float AudioMusicOpenAL::GetPlaybackLength() const { return stream_ && Live() ? stream_->GetLength() : 0.0f; }

// True also covers having nothing to do: not playing and not forced, no finished buffer, or no
// stream. False means that the system has ended or that FillBuffers delivered nothing.
bool AudioMusicOpenAL::StreamBuffers(bool force) {
    if (!Live())
        return false;
    if (state_ != PlaybackState::Playing && !force)
        return true;
    ALint processed = 0;
    alGetSourcei(source_, AL_BUFFERS_PROCESSED, &processed);
    if (processed <= 0 || !stream_)
        return true;
    ALuint names[kStreamBuffers];
    // Bounds the count by the size of names. With 2 buffers processed and only 1 filled, 2 leave
    // the queue and 1 returns to it.
    const int n = std::min<ALint>(processed, kStreamBuffers);
    alSourceUnqueueBuffers(source_, n, names);
    const int filled = stream_->FillBuffers(n, names, loop_);
    if (filled == 0) {
        YQ_LOG_DEBUG("stream buffers stopped?");
        return false;
    }
    alSourceQueueBuffers(source_, filled, names);
    // If every queued buffer finished before this refill, OpenAL stopped the source by itself, and
    // new data alone does not restart it. In a forced call from Play state_ is still Stopped, so
    // the start stays deferred to Update.
    if (GetState() == PlaybackState::Stopped && state_ == PlaybackState::Playing)
        alSourcePlay(source_);
    CheckOpenALError();
    return true;
}

// ---- the system ------------------------------------------------------------------------------

AudioOpenAL::AudioOpenAL() {
    const ALCchar* def = alcGetString(nullptr, ALC_DEFAULT_ALL_DEVICES_SPECIFIER);
    YQ_LOG_DEBUG("Default device: {}", def ? def : "(null)");
    // A list of "A" and "BC" is stored as A, zero, B, C, zero, zero: the steps are 2 and 3
    // characters, and the loop then meets the final zero.
    if (const ALCchar* list = alcGetString(nullptr, ALC_ALL_DEVICES_SPECIFIER)) {
        // Names follow each other, each ended by a zero, the list by a second zero.
        for (const ALCchar* name = list; *name; name += std::strlen(name) + 1)
            YQ_LOG_DEBUG("{}", name);
    }
    // Null asks for the default device. If none opens, both handles stay null, HasDevice answers
    // false and the destructor has nothing to close.
    device_ = alcOpenDevice(nullptr);
    if (!device_) {
        YQ_LOG_WARN("OpenAL: no audio playback device available, audio disabled");
        return;
    }
    context_ = alcCreateContext(device_, kAttributes);
    if (!context_) {
        YQ_LOG_WARN("OpenAL: failed to create audio context (alc error {}), audio disabled", alcGetError(device_));
        alcCloseDevice(device_);
        // Cleared after closing so that the destructor does not close the same device again.
        device_ = nullptr;
        return;
    }
    // The alGetString call below, like every al call of the playback objects, works on the current
    // context, so this has to come first.
    alcMakeContextCurrent(context_);
    const ALchar* alExt = alGetString(AL_EXTENSIONS);
    const ALCchar* alcExt = alcGetString(device_, ALC_EXTENSIONS);
    YQ_LOG_INFO("Initializing OpenAL audio. Extensions {} # {}", alExt ? alExt : "none", alcExt ? alcExt : "none");
    CheckOpenALError();

    // Loaded once so that all four entry points come from the same lookup, even if another is set
    // meanwhile.
    const AlcProcLookup lookup = gLookup.load();
    gReopenDevice = reinterpret_cast<AlcReopenDeviceSoft>(lookup(device_, "alcReopenDeviceSOFT"));
    gEventIsSupported = reinterpret_cast<AlcEventIsSupportedSoft>(lookup(device_, "alcEventIsSupportedSOFT"));
    gEventControl = reinterpret_cast<AlcEventControlSoft>(lookup(device_, "alcEventControlSOFT"));
    gEventCallback = reinterpret_cast<AlcEventCallbackSoft>(lookup(device_, "alcEventCallbackSOFT"));
    // Following the default device needs all four functions; with any of them absent no event is
    // requested and the output stays on the opened device.
    if (gReopenDevice && gEventIsSupported && gEventControl && gEventCallback) {
        if (gEventIsSupported(kAlcEventTypeDefaultDeviceChangedSoft, kAlcPlaybackDeviceSoft) ==
            kAlcEventSupportedSoft) {
            YQ_LOG_INFO("OpenAL reopen device and system events supported");
            const ALCenum events[] = {kAlcEventTypeDefaultDeviceChangedSoft};
            gEventControl(1, events, ALC_TRUE);
            // Hands over this object as the user parameter, which is why the destructor has to
            // unregister the callback before anything else.
            gEventCallback(&AudioOpenAL::SystemEventCallback, this);
        } else {
            YQ_LOG_INFO("OpenAL reopen device and system events not supported");
        }
    }
    CheckOpenALError();
}

// The order matters: registries and cache are emptied while the token is alive and the context
// current, so objects held by nobody else delete their OpenAL names. Objects still held elsewhere
// find the token expired afterwards and skip their OpenAL calls.
AudioOpenAL::~AudioOpenAL() {
    // No event may reach this object once it is gone.
    if (device_ && context_ && gEventCallback)
        gEventCallback(nullptr, nullptr);
    {
        std::lock_guard lock(lock_);
        musics_.clear();
        sources_.clear();
    }
    cache_.clear();
    // From here, what scripts still hold does nothing: its names belong to this context.
    life_.reset();
    if (context_) {
        // A context must not be current when it is destroyed, and the device can be closed only
        // after its contexts are gone.
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(context_);
    }
    if (device_)
        alcCloseDevice(device_);
}

// May run on a thread of the OpenAL library, so it only raises an atomic flag; the reopening waits
// for UpdateListener.
void AudioOpenAL::SystemEventCallback(ALCenum eventType, ALCenum deviceType, ALCdevice*, ALCsizei length,
                                      const ALCchar* message, void* userParam) {
    // The text comes with an explicit length, so the string is built from that instead of relying
    // on a terminating zero.
    YQ_LOG_DEBUG("{} {} {}", eventType, deviceType,
                 message && length > 0 ? std::string(message, static_cast<std::size_t>(length)) : std::string());
    if (eventType == kAlcEventTypeDefaultDeviceChangedSoft && userParam)
        static_cast<AudioOpenAL*>(userParam)->reopenRequested_.store(1);
}

void AudioOpenAL::UpdateListener(const TVector3<float>& position, const TVector3<float>& up,
                                 const TVector3<float>& forward) {
    // Suspending holds the listener changes back until alcProcessContext, so the mixer does not
    // hear the new orientation with the old position.
    alcSuspendContext(context_);
    // OpenAL expects the forward vector first and the up vector second, the reverse of this
    // method's parameter order.
    const float orientation[6] = {forward.x, forward.y, forward.z, up.x, up.y, up.z};
    alListenerfv(AL_ORIENTATION, orientation);
    alListener3f(AL_POSITION, position.x, position.y, position.z);
    alcProcessContext(context_);
    // The exchange reads and clears the request in one step: several events since the last call
    // cause one reopening, and an event arriving later is kept for the next call. The null name
    // selects the current default device.
    if (reopenRequested_.exchange(0) != 0 && gReopenDevice && device_)
        gReopenDevice(device_, nullptr, kAttributes);
    Update();
    CheckOpenALError();
}

// The listener gain scales everything in the context, on top of the gains of the single sources.
void AudioOpenAL::SetMasterVolume(float v) { alListenerf(AL_GAIN, v); }

float AudioOpenAL::GetMasterVolume() const {
    float v = 1.0f;
    alGetListenerf(AL_GAIN, &v);
    return v;
}

// Remembers the value for sources created later and reapplies each registered source's own volume,
// so the gain is recomputed instead of multiplied again. For a source at 0.5, setting 0.8 and then
// 0.4 gives gains of 0.4 and 0.2.
void AudioOpenAL::SetSoundVolume(float v) {
    std::lock_guard lock(lock_);
    soundVolume_ = v;
    for (const auto& s : sources_) {
        s->soundVolume_ = v;
        s->SetVolume(s->volume_);
    }
}

// Sets each registered music's gain outright: one that had been given 0.3 is at 0.8 after a call
// with 0.8. Musics created later start with the stored value.
void AudioOpenAL::SetMusicVolume(float v) {
    std::lock_guard lock(lock_);
    musicVolume_ = v;
    for (const auto& m : musics_)
        m->SetVolume(v);
}

void AudioOpenAL::PauseAudio() {
    std::lock_guard lock(lock_);
    ForEachHeld(sources_, [](AudioSourceOpenAL& s) { s.Pause(); });
    ForEachHeld(musics_, [](AudioMusicOpenAL& m) { m.Pause(); });
}

// Play only marks the objects, so the sound returns with the next Update. Paused musics continue
// from their place, while stopped ones that have played before are rewound.
void AudioOpenAL::ResumeAudio() {
    std::lock_guard lock(lock_);
    ForEachHeld(sources_, [](AudioSourceOpenAL& s) { s.Play(); });
    ForEachHeld(musics_, [](AudioMusicOpenAL& m) { m.Play(); });
}

void AudioOpenAL::StopAudio() {
    std::lock_guard lock(lock_);
    ForEachHeld(sources_, [](AudioSourceOpenAL& s) { s.Stop(); });
    ForEachHeld(musics_, [](AudioMusicOpenAL& m) { m.Stop(); });
}

// Sums the sizes OpenAL reports for cached buffers. Buffers kept only by a source, after their
// cache entry was dropped, and the streaming buffers of musics are not in the figure.
void AudioOpenAL::GetMemoryUsage(MemoryUsageReport& report) {
    std::lock_guard lock(lock_);
    std::uint64_t bytes = 0;
    for (const auto& [id, entry] : cache_) {
        ALint size = 0;
        alGetBufferi(entry.buffer->name, AL_SIZE, &size);
        bytes += size > 0 ? static_cast<std::uint64_t>(size) : 0u;
    }
    report.AddBytes("Audio Buffers", bytes);
    report.AddCount("Audio Buffers", static_cast<std::uint64_t>(cache_.size()));
    report.AddCount("Audio Sources", static_cast<std::uint64_t>(sources_.size()));
}

// Loads, decodes and uploads in turn, and each failure returns null. A null asset takes the same
// path as a failed load, with an empty file name in the message.
std::shared_ptr<AlBuffer> AudioOpenAL::DecodeAudioAsset(Asset* asset, std::string* error, std::weak_ptr<void> life) {
    const std::string p = asset ? asset->relativePath : std::string();
    std::shared_ptr<const std::string> bytes = asset ? GetAudioFileData(*asset) : nullptr;
    if (!bytes) {
        YQ_LOG_ERROR("Failed to load audio file '{}'", p);
        if (error)
            *error = "Failed to load audio file: " + p;
        return nullptr;
    }
    DecodedSound sound;
    if (!DecodeAudioBytes(*bytes, p, sound, error))
        return nullptr;
    auto buffer = std::make_shared<AlBuffer>();
    CheckOpenALError(); // an error left by earlier calls is reported, not taken for this one's
    alGenBuffers(1, &buffer->name);
    if (const char* e = CheckOpenALError()) {
        if (error)
            *error = "OpenAL failed to create buffer for " + p + ": " + e;
        // Keeps the destructor from deleting a name that was never generated.
        buffer->name = 0;
        return nullptr;
    }
    // Set before the upload, because a handle without its token counts as ended and would not
    // delete the buffer if the upload fails.
    buffer->life = std::move(life);
    // The size is in bytes and a 16-bit mono sample takes two: 1000 samples are uploaded as 2000
    // bytes.
    alBufferData(buffer->name, AL_FORMAT_MONO16, sound.samples.data(),
                 static_cast<ALsizei>(sound.samples.size() * 2), sound.rate);
    if (const char* e = CheckOpenALError()) {
        if (error)
            *error = "OpenAL failed to upload audio data for " + p + ": " + e;
        return nullptr; // the handle deletes the buffer
    }
    return buffer;
}

std::shared_ptr<AlBuffer> AudioOpenAL::CachedBuffer(const Asset& asset) {
    auto it = cache_.find(asset.id);
    if (it == cache_.end())
        return nullptr;
    const CacheEntry& e = it->second;
    const std::shared_ptr<const std::string> now = PeekAudioFileData(asset);
    const std::shared_ptr<const std::string> then = e.bytes.lock();
    // All conditions must hold: the same asset object, the same revision and the same loaded
    // bytes. The test of now matters for unloaded data, where both pointers are null and would
    // otherwise compare equal.
    const bool same = e.asset.lock().get() == &asset && e.revision == asset.revision && now && then == now;
    if (same)
        return e.buffer;
    // Another asset with this id, or this one unloaded or reloaded: the sound may differ.
    cache_.erase(it);
    return nullptr;
}

void AudioOpenAL::SweepCache() {
    for (auto it = cache_.begin(); it != cache_.end();) {
        const std::shared_ptr<Asset> asset = it->second.asset.lock();
        // The expired() test excludes the case of two null pointers comparing equal. An entry
        // therefore lasts no longer than the loaded bytes it came from, and a later request
        // decodes again.
        const bool keep = asset && asset->revision == it->second.revision && !it->second.bytes.expired() &&
                          PeekAudioFileData(*asset) == it->second.bytes.lock();
        it = keep ? std::next(it) : cache_.erase(it);
    }
}

// Checks the limits, finds or decodes the buffer, then creates and registers the source. The lock
// is held only for the limit check and the registration, not during decoding.
std::shared_ptr<AudioSource> AudioOpenAL::CreateSource(const std::shared_ptr<Asset>& asset, std::string* error,
                                                       bool force) {
    if (!asset) {
        if (error)
            *error = "audio asset not found";
        YQ_LOG_WARN("audio asset not found");
        return nullptr;
    }
    {
        std::lock_guard lock(lock_);
        // Musics hold OpenAL sources too: they count.
        const int registered = static_cast<int>(sources_.size() + musics_.size());
        // With 32 registered, a request without force gets a plain AudioSource that is not
        // registered and so does not count; a forced one goes on until 128 are registered.
        if (!force && registered >= kSourceLimit)
            return std::make_shared<AudioSource>();
        // Looping sounds come with force: without a cap of their own a script could
        // create sources until OpenAL or memory gives out.
        if (registered >= kSourceHardCap) {
            if (error)
                *error = kSourceCapText;
            return nullptr;
        }
    }
    std::shared_ptr<AlBuffer> buffer = CachedBuffer(*asset);
    if (!buffer) {
        std::string decodeError;
        buffer = DecodeAudioAsset(asset.get(), &decodeError, life_);
        if (!buffer) {
            if (error)
                *error = "failed to decode audio asset: " + asset->relativePath + " (" + decodeError + ")";
            return nullptr;
        }
        // Records the bytes and revision along with the buffer, which CachedBuffer and SweepCache
        // compare later to notice a reload.
        cache_[asset->id] = {buffer, asset, PeekAudioFileData(*asset), asset->revision};
    }
    auto source = std::make_shared<AudioSourceOpenAL>(life_);
    if (!source->Valid()) {
        if (error)
            *error = "OpenAL failed to create a source";
        return nullptr;
    }
    source->SetBuffer(buffer);
    // Has to precede SetVolume, which multiplies by this value; the new source would otherwise
    // ignore the current sound volume.
    source->soundVolume_ = soundVolume_;
    source->SetVolume(source->volume_);
    std::lock_guard lock(lock_);
    // The registry's reference keeps a sound playing to its end even if the caller drops the
    // returned pointer.
    sources_.push_back(source);
    CheckOpenALError();
    return source;
}

// Musics are subject to the hard cap alone, counted together with the effects, and a refusal gives
// null instead of a silent object.
std::shared_ptr<AudioMusic> AudioOpenAL::CreateMusic(Asset* asset) {
    if (!asset)
        return nullptr;
    {
        std::lock_guard lock(lock_);
        if (sources_.size() + musics_.size() >= std::size_t(kSourceHardCap)) {
            YQ_LOG_WARN("Failed to load music: {} ({})", asset->relativePath, kSourceCapText);
            return nullptr;
        }
    }
    auto music = std::make_shared<AudioMusicOpenAL>(this, life_);
    music->SetStream(std::make_unique<AudioStream>(asset));
    music->SetVolume(musicVolume_);
    std::lock_guard lock(lock_);
    musics_.push_back(music);
    CheckOpenALError();
    return music;
}

// Starts, refills and removes under one lock. Starts come first so that the state checks below see
// a started source instead of a pending mark.
void AudioOpenAL::Update() {
    std::lock_guard lock(lock_);
    for (auto it = musics_.begin(); it != musics_.end();) {
        AudioMusicOpenAL& m = **it;
        if (m.startPending_) {
            m.startPending_ = false;
            alSourcePlay(m.source_);
        }
        // A music only this list holds goes once it ran dry or stopped (a replaced
        // music is stopped): nobody can start it again, and its source counts.
        const bool streaming = m.StreamBuffers(false);
        // A use count of 1 means that only this registry holds the music. One held elsewhere stays
        // even when stopped, because its holder may play it again.
        if (it->use_count() == 1 && (!streaming || m.GetState() == PlaybackState::Stopped))
            it = musics_.erase(it);
        else
            ++it;
    }
    for (auto it = sources_.begin(); it != sources_.end();) {
        AudioSourceOpenAL& s = **it;
        if (s.startPending_) {
            s.startPending_ = false;
            alSourcePlay(s.source_);
        }
        // Playing keeps an effect registered without an outside holder, and an outside holder
        // keeps it registered without playing; with neither, its source is released here and frees
        // a place under the limits.
        if (s.GetState() == PlaybackState::Playing || it->use_count() > 1) {
            s.UpdateFollow();
            ++it;
        } else {
            it = sources_.erase(it);
        }
    }
    // Comes after the removals and touches only the cache's own references, so a buffer still used
    // by a registered source survives the sweep.
    SweepCache();
}

// Silent sources handed out past the soft limit are never registered and are missing from this
// count.
std::size_t AudioOpenAL::GetSourceCount() {
    std::lock_guard lock(lock_);
    return sources_.size();
}
std::size_t AudioOpenAL::GetMusicCount() {
    std::lock_guard lock(lock_);
    return musics_.size();
}
std::size_t AudioOpenAL::GetCachedBufferCount() {
    std::lock_guard lock(lock_);
    return cache_.size();
}

} // namespace yq::audio
