// The audio system on OpenAL Soft's wave writer: creation and the silent fallback,
// volumes, the source limits, deferred starts, release, the buffer cache, musics,
// device changes, OpenAL errors, objects that outlive the system, and what the
// capture holds.

#include "AudioTestSupport.h"

#include "Core/File/LogCapture.h"

#include <AL/al.h>

#include <cfloat>

namespace yq::audio {
namespace {

using namespace audiotest;

const TVector3<float> kOrigin{0.0f, 0.0f, 0.0f};
const TVector3<float> kUp{0.0f, 0.0f, 1.0f};
const TVector3<float> kForward{0.0f, 1.0f, 0.0f};

float SourceGain(const AudioSource& s) {
    float g = -1.0f;
    alGetSourcef(static_cast<const AudioSourceOpenAL&>(s).GetSourceName(), AL_GAIN, &g);
    return g;
}

TEST(AudioSystem, WithoutDeviceFallsBackToSilence) {
    test::LogCapture log;
    std::unique_ptr<Audio> audio;
    {
        NoDevice none;
        audio = Audio::Create();
    }
    // A chosen driver that opens nothing is said once.
    EXPECT_TRUE(log.Contains("warning|OpenAL: no audio playback device available, audio disabled"));
    EXPECT_FALSE(log.Contains("falling back"));
    ASSERT_TRUE(audio->IsSilent());
    // A plain system answers base values whatever it is told.
    audio->SetMasterVolume(0.2f);
    audio->SetSoundVolume(0.3f);
    audio->SetMusicVolume(0.4f);
    EXPECT_EQ(audio->GetMasterVolume(), 1.0f);
    EXPECT_EQ(audio->GetSoundVolume(), 1.0f);
    EXPECT_EQ(audio->GetMusicVolume(), 1.0f);
    auto asset = SoundAsset("tone440.ogg");
    std::shared_ptr<AudioSource> s = audio->StartSound(asset, {1, 2, 3}, 0.5f, true);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->IsStopped());
    EXPECT_FALSE(s->IsPlaying());
    EXPECT_EQ(s->GetVolume(), 1.0f);
    EXPECT_EQ(s->GetPitch(), 1.0f);
    EXPECT_FALSE(s->GetLoop());
    EXPECT_EQ(s->GetMaxDistance(), FLT_MAX);
    EXPECT_EQ(s->GetMinDistance(), 1.0f);
    EXPECT_EQ(s->GetAttenuation(), 1.0f);
    EXPECT_EQ(s->GetPos().x, 0.0f);
    std::shared_ptr<AudioMusic> m = audio->LoadMusic(asset.get(), 0.5f, true);
    ASSERT_NE(m, nullptr);
    m->Play();
    EXPECT_TRUE(m->IsStopped());
    EXPECT_EQ(m->GetPlaybackLength(), 0.0f);
    MemoryUsageReport report;
    audio->GetMemoryUsage(report);
    EXPECT_TRUE(report.bytes.empty());
}

TEST(AudioSystem, OpensTheDeviceAndLogsItsExtensions) {
    test::LogCapture log;
    std::unique_ptr<Audio> audio = Audio::Create();
    EXPECT_FALSE(audio->IsSilent());
    EXPECT_TRUE(log.Contains("info|Initializing OpenAL audio. Extensions AL_"));
    EXPECT_TRUE(log.Contains("debug|Default device: "));
    // OpenAL Soft 1.19 has no device-change extensions: nothing is said about them.
    EXPECT_FALSE(log.Contains("reopen device"));
}

TEST(AudioSystem, Volumes) {
    auto audio = OpenAudio();
    audio->SetMasterVolume(0.2f);
    EXPECT_FLOAT_EQ(audio->GetMasterVolume(), 0.2f) << "the listener's gain";
    auto asset = SoundAsset("tone440.ogg");
    auto s = audio->CreateSource(asset, nullptr, false);
    ASSERT_NE(s, nullptr);
    s->SetVolume(0.8f);
    audio->SetSoundVolume(0.5f);
    EXPECT_FLOAT_EQ(SourceGain(*s), 0.4f);
    EXPECT_FLOAT_EQ(s->GetVolume(), 0.8f);
    auto later = audio->CreateSource(asset, nullptr, false);
    EXPECT_FLOAT_EQ(SourceGain(*later), 0.5f) << "a new source starts at the sound volume";

    // The music volume replaces every registered music's own volume.
    Asset file;
    auto m1 = audio->CreateMusic(&file);
    auto m2 = audio->CreateMusic(&file);
    m1->SetVolume(0.9f);
    audio->SetMusicVolume(0.3f);
    EXPECT_FLOAT_EQ(m1->GetVolume(), 0.3f);
    EXPECT_FLOAT_EQ(m2->GetVolume(), 0.3f);

    const struct {
        float asked, volume;
    } loads[] = {{2.0f, 1.0f}, {0.3f, 0.3f}, {-0.5f, -0.5f}};
    auto music = SoundAsset("music.ogg");
    for (const auto& c : loads) {
        auto m = audio->LoadMusic(music.get(), c.asked, true);
        ASSERT_NE(m, nullptr);
        EXPECT_FLOAT_EQ(audio->GetMusicVolume(), c.volume) << c.asked;
        EXPECT_TRUE(m->GetLoop());
        if (c.volume >= 0) {
            EXPECT_FLOAT_EQ(m->GetVolume(), c.volume) << c.asked;
        }
    }
    CheckOpenALError(); // the negative gain OpenAL refused
}

TEST(AudioSystem, SourceLimitAndHardCap) {
    auto audio = OpenAudio();
    auto asset = SoundAsset("tone440.ogg");
    std::vector<std::shared_ptr<AudioSource>> held;
    for (int i = 0; i < kSourceLimit; ++i)
        held.push_back(audio->CreateSource(asset, nullptr, false));
    EXPECT_EQ(audio->GetSourceCount(), std::size_t(kSourceLimit));
    // Past the soft limit without force: a silent source, no error.
    std::string error;
    auto silent = audio->StartSound(asset, kOrigin, 1.0f, false);
    ASSERT_NE(silent, nullptr);
    EXPECT_EQ(dynamic_cast<AudioSourceOpenAL*>(silent.get()), nullptr);
    silent->Play();
    EXPECT_TRUE(silent->IsStopped());
    EXPECT_EQ(audio->GetSourceCount(), std::size_t(kSourceLimit));
    // A looping sound comes with force: registered past the soft limit (33 here) ...
    held.push_back(audio->StartSound(asset, kOrigin, 1.0f, true));
    EXPECT_EQ(audio->GetSourceCount(), std::size_t(kSourceLimit + 1));
    EXPECT_TRUE(held.back()->GetLoop());
    while (audio->GetSourceCount() < std::size_t(kSourceHardCap))
        held.push_back(audio->CreateSource(asset, nullptr, true));
    // ... but not past the hard cap, with force or without.
    EXPECT_EQ(audio->CreateSource(asset, &error, true), nullptr);
    EXPECT_EQ(error, kSourceCapText);
    try {
        audio->StartSound(asset, kOrigin, 1.0f, true);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), std::string("Failed to load sound: tone440.ogg (") + kSourceCapText + ")");
    }
    EXPECT_EQ(audio->GetSourceCount(), std::size_t(kSourceHardCap));
}

// OpenAL's own source limit reached: the system gives no source (it once handed out
// a source with no name, whose every call failed).
TEST(AudioSystem, FailedSourceGenerationGivesNoSource) {
    auto audio = OpenAudio();
    auto asset = SoundAsset("tone440.ogg");
    std::vector<ALuint> taken;
    for (int i = 0; i < 1000; ++i) {
        ALuint name = 0;
        alGenSources(1, &name);
        if (alGetError() != AL_NO_ERROR)
            break;
        taken.push_back(name);
    }
    ASSERT_LT(taken.size(), 1000u) << "the context's limit was reached";
    std::string error;
    EXPECT_EQ(audio->CreateSource(asset, &error, true), nullptr);
    EXPECT_EQ(error, "OpenAL failed to create a source");
    EXPECT_EQ(audio->GetSourceCount(), 0u);
    EXPECT_THROW(audio->StartSound(asset, kOrigin, 1.0f, false), std::runtime_error);
    alDeleteSources(static_cast<ALsizei>(taken.size()), taken.data());
    EXPECT_NE(audio->CreateSource(asset, nullptr, false), nullptr);
}

TEST(AudioSystem, DeferredStartAndCancel) {
    auto audio = OpenAudio();
    auto asset = SoundAsset("tone440.ogg");
    auto s = audio->StartSound(asset, {1, 0, 0}, 1.0f, false);
    const ALuint name = static_cast<AudioSourceOpenAL&>(*s).GetSourceName();
    ALint state = 0;
    EXPECT_TRUE(s->IsPlaying()) << "playing at once";
    alGetSourcei(name, AL_SOURCE_STATE, &state);
    EXPECT_EQ(state, AL_INITIAL) << "but started only at the end of the frame";
    s->SetPitch(1.5f); // a change in the same frame applies before the first sample
    audio->UpdateListener(kOrigin, kUp, kForward);
    alGetSourcei(name, AL_SOURCE_STATE, &state);
    EXPECT_EQ(state, AL_PLAYING);
    EXPECT_FLOAT_EQ(s->GetPitch(), 1.5f);

    auto cancelled = audio->StartSound(asset, kOrigin, 1.0f, false);
    cancelled->Stop();
    EXPECT_TRUE(cancelled->IsStopped());
    audio->UpdateListener(kOrigin, kUp, kForward);
    alGetSourcei(static_cast<AudioSourceOpenAL&>(*cancelled).GetSourceName(), AL_SOURCE_STATE, &state);
    EXPECT_NE(state, AL_PLAYING) << "nothing was heard";
    auto paused = audio->StartSound(asset, kOrigin, 1.0f, false);
    paused->Pause();
    EXPECT_FALSE(paused->IsPlaying());
}

TEST(AudioSystem, ReleaseOfFinishedAndDroppedPlaybacks) {
    auto audio = OpenAudio();
    auto asset = SoundAsset("tone440.ogg");
    auto held = audio->StartSound(asset, kOrigin, 1.0f, false);
    std::weak_ptr<AudioSource> dropped = audio->StartSound(asset, kOrigin, 1.0f, false);
    auto frame = [&] { audio->UpdateListener(kOrigin, kUp, kForward); };
    frame();
    EXPECT_EQ(audio->GetSourceCount(), 2u);
    EXPECT_FALSE(dropped.expired()) << "a dropped sound plays to its end";
    ASSERT_TRUE(WaitFor([&] { return dropped.expired(); }, frame)) << "and is released after it stopped";
    ASSERT_TRUE(WaitFor([&] { return held->IsStopped(); }, frame));
    EXPECT_EQ(audio->GetSourceCount(), 1u) << "the held one stays registered, stopped";
    // Resume starts again what is registered, also what had finished.
    audio->PauseAudio();
    audio->ResumeAudio();
    EXPECT_TRUE(held->IsPlaying());

    // Stop all: unheld sources and musics go at the next frame; a held music stays.
    std::weak_ptr<AudioSource> loose = audio->StartSound(asset, kOrigin, 1.0f, true);
    auto musicAsset = SoundAsset("music.ogg");
    std::shared_ptr<AudioMusic> heldMusic = audio->CreateMusic(musicAsset.get());
    std::weak_ptr<AudioMusic> looseMusic = audio->CreateMusic(musicAsset.get());
    looseMusic.lock()->SetLoop(true);
    looseMusic.lock()->Play();
    frame();
    EXPECT_FALSE(loose.expired());
    EXPECT_FALSE(looseMusic.expired()) << "an unheld music plays on";
    audio->StopAudio();
    frame();
    EXPECT_TRUE(loose.expired());
    EXPECT_TRUE(looseMusic.expired());
    EXPECT_EQ(audio->GetMusicCount(), 1u);
    EXPECT_TRUE(heldMusic->IsStopped());
}

// A script that changes the music over and over: every replaced music is stopped and,
// held by nobody, released at the next frame, so OpenAL's sources stay free for the
// effects; musics count into the sources' cap.
TEST(AudioSystem, ReplacedMusicsAreReleasedAndCountIntoTheCap) {
    auto audio = OpenAudio();
    auto frame = [&] { audio->UpdateListener(kOrigin, kUp, kForward); };
    auto musicAsset = SoundAsset("music.ogg");
    auto effect = SoundAsset("tone440.ogg");
    for (int i = 0; i < 300; ++i) {
        std::weak_ptr<AudioMusic> m = audio->LoadMusic(musicAsset.get(), 1.0f, true);
        ASSERT_FALSE(m.expired()) << "music " << i;
        m.lock()->Play();
        frame();
        ASSERT_LE(audio->GetMusicCount(), 2u) << "after music " << i;
    }
    EXPECT_EQ(audio->GetMusicCount(), 1u) << "the current music plays on";
    std::string error;
    auto s = audio->CreateSource(effect, &error, false);
    ASSERT_NE(s, nullptr) << error;
    ASSERT_NE(dynamic_cast<AudioSourceOpenAL*>(s.get()), nullptr) << "a real source, not a silent one";
    s->Play();
    frame();
    EXPECT_TRUE(s->IsPlaying());
    s.reset();

    // Held musics fill the cap with the sources: the soft limit counts them, and past
    // the hard cap neither a source nor a music is given.
    std::vector<std::shared_ptr<AudioMusic>> musics;
    for (int i = 1; i < kSourceLimit; ++i)
        musics.push_back(audio->CreateMusic(musicAsset.get()));
    auto silent = audio->CreateSource(effect, &error, false);
    ASSERT_NE(silent, nullptr);
    EXPECT_EQ(dynamic_cast<AudioSourceOpenAL*>(silent.get()), nullptr) << "past the soft limit: silent";
    for (int i = 0; i < kSourceHardCap; ++i) {
        std::shared_ptr<AudioMusic> m = audio->CreateMusic(musicAsset.get());
        if (!m)
            break;
        musics.push_back(std::move(m));
    }
    EXPECT_EQ(audio->GetMusicCount() + audio->GetSourceCount(), std::size_t(kSourceHardCap));
    EXPECT_EQ(audio->CreateSource(effect, &error, true), nullptr);
    EXPECT_EQ(error, kSourceCapText);
    test::LogCapture log;
    EXPECT_EQ(audio->CreateMusic(musicAsset.get()), nullptr);
    EXPECT_TRUE(log.Contains(std::string("warning|Failed to load music: music.ogg (") + kSourceCapText + ")"))
        << log.Text();
}

TEST(AudioSystem, BufferCacheAndMemoryFigures) {
    auto audio = OpenAudio();
    auto asset = SoundAsset("tone440.ogg");
    test::LogCapture log;
    auto a = audio->CreateSource(asset, nullptr, false);
    auto b = audio->CreateSource(asset, nullptr, false);
    MemoryUsageReport report;
    audio->GetMemoryUsage(report);
    EXPECT_EQ(report.counts["Audio Buffers"], 1u) << "decoded once";
    EXPECT_EQ(report.counts["Audio Sources"], 2u);
    EXPECT_NEAR(static_cast<double>(report.bytes["Audio Buffers"]), 22050.0 * 2, 4000.0) << "mono 16-bit";
    EXPECT_NEAR(a->GetPlaybackLength(), 0.5f, 0.05f);
    std::size_t decodes = 0;
    for (std::size_t at = 0; (at = log.Text().find("Loading vorbis file", at)) != std::string::npos; ++at)
        ++decodes;
    EXPECT_EQ(decodes, 1u);

    // A failed decode is reported and not cached: the next request decodes again.
    auto bad = MakeAudioAsset("bad.ogg", "not a sound");
    std::string error;
    EXPECT_EQ(audio->CreateSource(bad, &error, false), nullptr);
    EXPECT_EQ(error, "failed to decode audio asset: bad.ogg (Failed to decode ogg/vorbis file: bad.ogg)");
    EXPECT_EQ(audio->GetCachedBufferCount(), 1u);
    EXPECT_THROW(audio->StartSound(nullptr, kOrigin, 1.0f, false), std::runtime_error);
    EXPECT_EQ(audio->CreateSource(nullptr, &error, false), nullptr);
    EXPECT_EQ(error, "audio asset not found");
}

// The cache is keyed by the asset's id and holds only while the asset holds the bytes
// it was decoded from (it was once keyed by the asset's address and never cleared, so
// a new asset at a freed address played the old sound).
TEST(AudioSystem, CacheFollowsReloadUnloadAndIdentity) {
    auto audio = OpenAudio();
    auto frame = [&] { audio->UpdateListener(kOrigin, kUp, kForward); };
    auto asset = SoundAsset("tone440.ogg");
    auto first = audio->CreateSource(asset, nullptr, false);
    EXPECT_NEAR(first->GetPlaybackLength(), 0.5f, 0.05f);

    // Reloaded with other content: decoded anew.
    asset->value = SoundAsset("music.ogg")->value;
    auto reloaded = audio->CreateSource(asset, nullptr, false);
    EXPECT_NEAR(reloaded->GetPlaybackLength(), 2.0f, 0.08f);
    EXPECT_NEAR(first->GetPlaybackLength(), 0.5f, 0.05f) << "a playing source keeps its buffer";

    // Unloaded: the entry goes at the next frame, the source keeps what it plays.
    asset->Unload();
    frame();
    EXPECT_EQ(audio->GetCachedBufferCount(), 0u);
    EXPECT_NEAR(reloaded->GetPlaybackLength(), 2.0f, 0.08f);

    // Another asset object with the same id (the first one freed): its own sound.
    auto again = SoundAsset("tone440.ogg");
    const Guid id = again->id;
    audio->CreateSource(again, nullptr, false);
    again.reset();
    auto other = MakeAudioAsset("music.ogg", ReadFile(DataPath("music.ogg")));
    other->id = id;
    auto s = audio->CreateSource(other, nullptr, false);
    EXPECT_NEAR(s->GetPlaybackLength(), 2.0f, 0.08f);
}

// Playback objects that outlive their system do nothing, even beside a newer system
// whose OpenAL names may be the same numbers.
TEST(AudioSystem, PlaybacksOutlivingTheSystemDoNothing) {
    auto asset = SoundAsset("tone440.ogg");
    std::shared_ptr<AudioSource> old;
    std::shared_ptr<AudioMusic> oldMusic;
    {
        auto audio = OpenAudio();
        old = audio->CreateSource(asset, nullptr, false);
        oldMusic = audio->LoadMusic(SoundAsset("music.ogg").get(), 1.0f, false);
        old->SetVolume(0.5f);
    }
    auto audio = OpenAudio();
    auto fresh = audio->StartSound(asset, kOrigin, 1.0f, true);
    audio->UpdateListener(kOrigin, kUp, kForward);
    old->Stop();
    old->SetLoop(false);
    old->SetPos({5, 5, 5});
    oldMusic->Play();
    oldMusic->SetPlaybackPos(1.0f);
    EXPECT_TRUE(old->IsStopped());
    EXPECT_TRUE(oldMusic->IsStopped());
    EXPECT_EQ(old->GetPos().x, 0.0f);
    EXPECT_EQ(oldMusic->GetPlaybackLength(), 0.0f);
    EXPECT_TRUE(fresh->IsPlaying()) << "the new system's source is untouched";
    EXPECT_TRUE(fresh->GetLoop());
    old.reset();
    oldMusic.reset();
    EXPECT_TRUE(fresh->IsPlaying());
}

TEST(AudioSystem, OpenALErrorsAreReportedAtTheNextFrame) {
    auto audio = OpenAudio();
    auto s = audio->CreateSource(SoundAsset("tone440.ogg"), nullptr, false);
    test::LogCapture log;
    s->SetPitch(-1.0f);
    EXPECT_FALSE(log.Contains("OpenAL error"));
    audio->UpdateListener(kOrigin, kUp, kForward);
    EXPECT_TRUE(log.Contains("warning|OpenAL error AL_INVALID_VALUE"));
    log.Clear();
    audio->UpdateListener(kOrigin, kUp, kForward);
    EXPECT_FALSE(log.Contains("OpenAL error")) << "once";
}

// The warning names the function that checked, the frame's or a music's constructor,
// as every other record names its own function.
TEST(AudioSystem, OpenALErrorsNameTheFunctionThatChecked) {
    auto audio = OpenAudio();
    Asset file;
    auto s = audio->CreateSource(SoundAsset("tone440.ogg"), nullptr, false);
    const struct {
        const char* function;
        std::function<void()> check;
    } cases[] = {
        {"yq::audio::AudioOpenAL::UpdateListener", [&] { audio->UpdateListener(kOrigin, kUp, kForward); }},
        {"yq::audio::AudioMusicOpenAL::AudioMusicOpenAL", [&] { audio->CreateMusic(&file); }},
    };
    for (const auto& c : cases) {
        test::LogCapture log("%l|%!|%v");
        s->SetPitch(-1.0f); // refused by OpenAL: an error waits for the next check
        c.check();
        EXPECT_TRUE(log.Contains(std::string("warning|") + c.function + "|OpenAL error AL_INVALID_VALUE\n"))
            << c.function << "\n" << log.Text();
        EXPECT_FALSE(log.Contains("CheckOpenALError")) << log.Text();
    }
}

// ---- device changes, through a library that has the extensions --------------------

struct FakeEvents {
    static inline AlcEventProcSoft callback = nullptr;
    static inline void* user = nullptr;
    static inline int reopens = 0;
    static inline ALCenum supported = kAlcEventSupportedSoft;
    static inline bool withReopen = true;
    static ALCboolean Reopen(ALCdevice*, const ALCchar*, const ALCint* attribs) {
        ++reopens;
        EXPECT_EQ(attribs[0], 0x1992);
        return ALC_TRUE;
    }
    static ALCenum IsSupported(ALCenum type, ALCenum device) {
        EXPECT_EQ(type, kAlcEventTypeDefaultDeviceChangedSoft);
        EXPECT_EQ(device, kAlcPlaybackDeviceSoft);
        return supported;
    }
    static ALCboolean Control(ALCsizei count, const ALCenum* events, ALCboolean enable) {
        EXPECT_EQ(count, 1);
        EXPECT_EQ(events[0], kAlcEventTypeDefaultDeviceChangedSoft);
        EXPECT_EQ(enable, ALC_TRUE);
        return ALC_TRUE;
    }
    static void Callback(AlcEventProcSoft cb, void* u) {
        callback = cb;
        user = u;
    }
    static void* Lookup(ALCdevice*, const ALCchar* name) {
        const std::string n = name;
        if (n == "alcReopenDeviceSOFT")
            return withReopen ? reinterpret_cast<void*>(&Reopen) : nullptr;
        if (n == "alcEventIsSupportedSOFT")
            return reinterpret_cast<void*>(&IsSupported);
        if (n == "alcEventControlSOFT")
            return reinterpret_cast<void*>(&Control);
        if (n == "alcEventCallbackSOFT")
            return reinterpret_cast<void*>(&Callback);
        return nullptr;
    }
};

class DeviceChange : public ::testing::Test {
protected:
    void SetUp() override {
        FakeEvents::callback = nullptr;
        FakeEvents::reopens = 0;
        FakeEvents::supported = kAlcEventSupportedSoft;
        FakeEvents::withReopen = true;
        SetAlcProcAddressLookup(&FakeEvents::Lookup);
    }
    void TearDown() override { SetAlcProcAddressLookup(nullptr); }
};

TEST_F(DeviceChange, DefaultDeviceChangeReopensAtTheNextFrame) {
    test::LogCapture log;
    auto audio = OpenAudio();
    EXPECT_TRUE(log.Contains("info|OpenAL reopen device and system events supported"));
    ASSERT_NE(FakeEvents::callback, nullptr);
    audio->UpdateListener(kOrigin, kUp, kForward);
    EXPECT_EQ(FakeEvents::reopens, 0);
    // Another kind of event changes nothing.
    FakeEvents::callback(0x19D5, kAlcPlaybackDeviceSoft, audio->GetDevice(), 5, "added", FakeEvents::user);
    audio->UpdateListener(kOrigin, kUp, kForward);
    EXPECT_EQ(FakeEvents::reopens, 0);
    // OpenAL's own thread says the default output changed.
    std::thread([&] {
        FakeEvents::callback(kAlcEventTypeDefaultDeviceChangedSoft, kAlcPlaybackDeviceSoft, audio->GetDevice(), 7,
                             "changed", FakeEvents::user);
    }).join();
    EXPECT_TRUE(log.Contains("debug|6614 6612 changed"));
    EXPECT_EQ(FakeEvents::reopens, 0) << "not on the event's thread";
    audio->UpdateListener(kOrigin, kUp, kForward);
    EXPECT_EQ(FakeEvents::reopens, 1);
    audio->UpdateListener(kOrigin, kUp, kForward);
    EXPECT_EQ(FakeEvents::reopens, 1) << "once per change";
    audio.reset();
    EXPECT_EQ(FakeEvents::callback, nullptr) << "no event reaches a system that is gone";
}

TEST_F(DeviceChange, UnsupportedOrMissingExtensions) {
    {
        FakeEvents::supported = 0;
        test::LogCapture log;
        auto audio = OpenAudio();
        EXPECT_TRUE(log.Contains("info|OpenAL reopen device and system events not supported"));
        EXPECT_EQ(FakeEvents::callback, nullptr);
    }
    {
        FakeEvents::supported = kAlcEventSupportedSoft;
        FakeEvents::withReopen = false;
        test::LogCapture log;
        auto audio = OpenAudio();
        EXPECT_FALSE(log.Contains("reopen device"));
        EXPECT_EQ(FakeEvents::callback, nullptr);
    }
}

// ---- musics ---------------------------------------------------------------------------

TEST(AudioMusicStream, PlayPauseSeekAndLength) {
    auto audio = OpenAudio();
    auto frame = [&] { audio->UpdateListener(kOrigin, kUp, kForward); };
    auto asset = SoundAsset("music.ogg");
    auto m = audio->LoadMusic(asset.get(), 1.0f, false);
    ASSERT_NE(m, nullptr);
    auto& al = static_cast<AudioMusicOpenAL&>(*m);
    EXPECT_NEAR(m->GetPlaybackLength(), 2.0f, 0.08f);
    EXPECT_TRUE(m->IsStopped());
    m->Play();
    EXPECT_TRUE(m->IsPlaying());
    ALint queued = 0;
    alGetSourcei(al.GetSourceName(), AL_BUFFERS_QUEUED, &queued);
    EXPECT_EQ(queued, 2) << "only the buffers that hold data";
    frame();
    ALint state = 0;
    alGetSourcei(al.GetSourceName(), AL_SOURCE_STATE, &state);
    EXPECT_EQ(state, AL_PLAYING);
    // Seeking a playing music restarts it at once from there.
    m->SetPlaybackPos(1.0f);
    alGetSourcei(al.GetSourceName(), AL_SOURCE_STATE, &state);
    EXPECT_EQ(state, AL_PLAYING);
    alGetSourcei(al.GetSourceName(), AL_BUFFERS_QUEUED, &queued);
    EXPECT_EQ(queued, 1) << "one second left: one buffer";
    // Seeking a paused music leaves it stopped there; Play starts it.
    m->Pause();
    EXPECT_TRUE(m->IsPaused());
    m->SetPlaybackPos(-4.0f); // before the start is the start
    EXPECT_TRUE(m->IsStopped());
    alGetSourcei(al.GetSourceName(), AL_BUFFERS_QUEUED, &queued);
    EXPECT_EQ(queued, 2) << "filled from the start";
    m->Play();
    frame();
    EXPECT_TRUE(m->IsPlaying());
    m->Stop();
    EXPECT_TRUE(m->IsStopped());
}

// A music shorter than its buffers plays to its end and says its stream ran dry.
TEST(AudioMusicStream, ShortMusicRunsDry) {
    auto audio = OpenAudio();
    auto frame = [&] { audio->UpdateListener(kOrigin, kUp, kForward); };
    test::LogCapture log;
    auto m = audio->LoadMusic(SoundAsset("music.ogg").get(), 1.0f, false);
    m->Play();
    frame();
    m->SetPlaybackPos(1.7f); // the last 0.3 s, in one buffer
    ASSERT_TRUE(WaitFor([&] { return log.Contains("debug|stream buffers stopped?"); }, frame));
    ASSERT_TRUE(WaitFor([&] { return m->IsStopped(); }, frame));
}

// ---- what was played ------------------------------------------------------------------

TEST(AudioCapture, EffectsAndMusicReachTheOutput) {
    {
        auto audio = OpenAudio();
        auto frame = [&] { audio->UpdateListener(kOrigin, kUp, kForward); };
        audio->SetMasterVolume(1.0f);
        auto s = audio->StartSoundRelative(SoundAsset("stereo.mp3"), kOrigin, 1.0f, false);
        frame();
        ASSERT_TRUE(WaitFor([&] { return s->IsStopped(); }, frame));
    }
    Capture c = ReadCapture();
    ASSERT_GT(c.rate, 0);
    ASSERT_GT(c.left.size(), std::size_t(c.rate) / 4);
    const double tone = ToneStrength(c.left, c.rate, 440), other = ToneStrength(c.left, c.rate, 1000);
    EXPECT_GT(tone, 10 * other) << "the effect's left channel, the 440 Hz tone";
    EXPECT_GT(Rms(c.left), 0.01);

    {
        auto audio = OpenAudio();
        auto frame = [&] { audio->UpdateListener(kOrigin, kUp, kForward); };
        auto m = audio->LoadMusic(SoundAsset("music.ogg").get(), 1.0f, false);
        m->Play();
        frame();
        m->SetPlaybackPos(1.5f);
        ASSERT_TRUE(WaitFor([&] { return m->IsStopped(); }, frame));
    }
    c = ReadCapture();
    EXPECT_GT(ToneStrength(c.left, c.rate, 660), 10 * ToneStrength(c.left, c.rate, 440)) << "the music's tone";

    // Silence: a sound at zero volume leaves nothing in the capture.
    {
        auto audio = OpenAudio();
        auto frame = [&] { audio->UpdateListener(kOrigin, kUp, kForward); };
        audio->SetSoundVolume(0.0f);
        auto s = audio->StartSoundRelative(SoundAsset("tone440.ogg"), kOrigin, 1.0f, false);
        frame();
        ASSERT_TRUE(WaitFor([&] { return s->IsStopped(); }, frame));
    }
    c = ReadCapture();
    EXPECT_LT(Rms(c.left), 1e-4);
}

// The listener faces as the client's camera does (up its y axis, forward its -z
// axis): a sound on the listener's right, the forward and up vectors' cross product,
// plays louder on the right channel, one on its left on the left, whichever way the
// listener is turned.
TEST(AudioCapture, ASoundOnTheListenersRightPlaysOnTheRightChannel) {
    struct Case {
        const char* what;
        TVector3<float> forward, up, right;
    };
    const Case cases[] = {
        {"the camera's rest pose", {0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
        {"turned a quarter to the right", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {"looking straight down", {0, -1, 0}, {0, 0, -1}, {1, 0, 0}},
    };
    const TVector3<float> where{3.0f, 1.5f, -2.0f};
    for (const Case& c : cases)
        for (const float side : {1.0f, -1.0f}) {
            SCOPED_TRACE(std::string(c.what) + (side > 0 ? ", sound on the right" : ", sound on the left"));
            {
                auto audio = OpenAudio();
                auto frame = [&] { audio->UpdateListener(where, c.up, c.forward); };
                audio->SetMasterVolume(1.0f);
                frame();
                auto s = audio->StartSound(SoundAsset("tone440.ogg"), where + c.right * (2.0f * side), 1.0f, false);
                frame();
                ASSERT_TRUE(WaitFor([&] { return s->IsStopped(); }, frame));
            }
            const Capture capture = ReadCapture();
            ASSERT_EQ(capture.channels, 2);
            const double left = Rms(capture.left), right = Rms(capture.right);
            ASSERT_GT(left + right, 0.005) << "the sound was played";
            if (side > 0)
                EXPECT_GT(right, 1.5 * left) << "left " << left << ", right " << right;
            else
                EXPECT_GT(left, 1.5 * right) << "left " << left << ", right " << right;
        }
}

} // namespace
} // namespace yq::audio
