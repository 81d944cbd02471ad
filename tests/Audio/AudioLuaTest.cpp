// The audio classes as scripts see them: the global Audio's functions and their call
// forms, the properties of sources and musics, errors, the silent system, and the
// registration (client states bind, every state documents).

#include "AudioTestSupport.h"

#include "Core/File/LogCapture.h"
#include "Core/Script/CoreLuaReg.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/Script.h"
#include "Scene/Object.h"
#include "Scene/Transform.h"

#include <lua.hpp>

namespace yq::audio {
namespace {

using namespace audiotest;

// Each test gets its own Lua state with the audio classes bound as a client has them. A test opens
// an audio system, publishes it and its assets as globals, then runs short scripts and compares
// their results as text: values joined by ", ", failures starting with "error: ".
class AudioLua : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterTypesOnce();
        L_ = luaL_newstate();
        scenetest::OpenSceneState(L_);
        AudioSource::LuaReg(L_, true);
        Audio::LuaReg(L_, true);
    }
    // The test's own handle on the audio system is gone by now, so sources and musics that scripts
    // still hold may be finalised here, after it.
    void TearDown() override { lua_close(L_); }
    // Hands Lua a bare pointer, so the audio system must stay alive for as long as scripts use the
    // global. Binding again replaces the previous system.
    void Bind(Audio& audio) {
        lua::Traits<Audio*>::Push(L_, &audio);
        lua_setglobal(L_, "Audio");
    }
    void SetAsset(const char* name, const std::shared_ptr<Asset>& asset) {
        lua::Traits<std::shared_ptr<Asset>>::Push(L_, asset);
        lua_setglobal(L_, name);
    }
    std::string Run(const std::string& code) { return scenetest::RunAll(L_, code); }
    // For errors whose full text is not pinned down: looks for a part of the result. It records
    // the failure itself, with the script and what it gave, so callers can ignore the returned
    // value.
    bool Has(const std::string& code, const std::string& part) {
        const std::string r = Run(code);
        const bool found = r.find(part) != std::string::npos;
        EXPECT_TRUE(found) << code << " -> " << r;
        return found;
    }

    lua_State* L_ = nullptr;
};

TEST_F(AudioLua, SoundForms) {
    auto audio = OpenAudio();
    Bind(*audio);
    SetAsset("tone", SoundAsset("tone440.ogg"));
    // Values read back are mostly exact binary fractions (0.5, 0.125, 1.25), so they print without
    // rounding noise. A colour serves as a position through its first three components: Color(0.5,
    // 0.25, 0.125, 0.9) gives x 0.5, y 0.25, z 0.125.
    const struct {
        const char* call;
        const char* expect;
    } cases[] = {
        // Without a position the sound plays at the listener.
        {"local s = Audio:PlaySound(tone) return s.relativePos, s.playing, s.loop, s.volume", "true, true, false, 1.0"},
        {"local s = Audio:PlaySoundRelative(tone) return s.relativePos", "true"},
        {"local s = Audio:PlaySound(tone, Vec3(1, 2, 3)) return s.relativePos, s.pos.x, s.pos.z", "false, 1.0, 3.0"},
        {"local s = Audio:PlaySound(tone, Color(0.5, 0.25, 0.125, 0.9)) return s.pos.x, s.pos.y, s.pos.z",
         "0.5, 0.25, 0.125"},
        {"local s = Audio:PlaySound(tone, Vec3(0, 0, 0), 0.5, true) return s.volume, s.loop", "0.5, true"},
        {"local s = Audio:PlaySoundRelative(tone, Vec3(0, 1, 0), 0.25) return s.relativePos, s.volume, s.pos.y",
         "true, 0.25, 1.0"},
        {"local s = Audio:PlaySound(tone) s:Stop() return s.playing, s.stopped", "false, true"},
        {"local s = Audio:PlaySound(tone) local was = s.playing s:Pause() return was, s.playing", "true, false"},
        {"local s = Audio:PlaySound(tone) s.pitch = 1.25 s.minDistance = 2 s.maxDistance = 50 s.attenuation = 0.5 "
         "s.velocity = Vec3(1, 0, 0) return s.pitch, s.minDistance, s.maxDistance, s.attenuation, s.velocity.x",
         "1.25, 2.0, 50.0, 0.5, 1.0"},
        {"local s = Audio:PlaySound(tone) return math.abs(s.playbackLength - 0.5) < 0.05, s.playbackPos", "true, 0.0"},
        {"local s = Audio:PlaySound(tone) return s.followObject", "nil"},
    };
    // The whole text must match, so the number of results and their kind count too: a float prints
    // as "1.0", not "1".
    for (const auto& c : cases)
        EXPECT_EQ(Run(c.call), c.expect) << c.call;
}

TEST_F(AudioLua, Errors) {
    auto audio = OpenAudio();
    Bind(*audio);
    SetAsset("tone", SoundAsset("tone440.ogg"));
    // Making the asset succeeds even though its bytes are no audio; the failure surfaces when a
    // sound is started from it.
    SetAsset("bad", MakeAudioAsset("bad.ogg", "no sound here"));
    Has("Audio:PlaySound(nil)", "error: ");
    Has("Audio:PlaySound(tone, 'here')", "expected Vec3, Vec4 or Color");
    Has("Audio:PlaySound(tone, Vec3(0, 0, 0), 'loud')", "error: ");
    // Each layer wraps the message of the one below, and the path is repeated at each. The ".ogg"
    // ending selects the Vorbis decoder named in the innermost part.
    Has("Audio:PlaySound(bad)",
        "Failed to load sound: bad.ogg (failed to decode audio asset: bad.ogg (Failed to decode ogg/vorbis file: "
        "bad.ogg))");
    Has("Audio:PlayMusic(nil)", "error: ");
    // These properties can be read but not assigned: playing changes through calls such as Stop,
    // and the length comes from the asset.
    Has("local s = Audio:PlaySound(tone) s.playing = false", "error: ");
    Has("local s = Audio:PlaySound(tone) s.playbackLength = 3", "error: ");
    Has("return AudioSource.new()", "error: ");
    Has("return Audio.new()", "error: ");
}

TEST_F(AudioLua, MusicFormsAndVolumes) {
    auto audio = OpenAudio();
    Bind(*audio);
    SetAsset("music", SoundAsset("music.ogg"));
    // 0.4 has no exact binary form, so both volumes are formatted to two decimals before
    // comparing.
    EXPECT_EQ(Run("Audio.musicVolume = 0.4 local m = Audio:PlayMusic(music) "
                  "return m.playing, string.format('%.2f %.2f', m.volume, Audio.musicVolume)"),
              "true, 0.40 0.40")
        << "keeps the current music volume";
    // A volume given to PlayMusic also becomes the music volume, and 1.5 is clamped to 1.0 in both
    // places.
    EXPECT_EQ(Run("local m = Audio:PlayMusic(music, 1.5) return m.volume, Audio.musicVolume, m.loop"),
              "1.0, 1.0, false");
    // Preparing leaves the music stopped until it is played. The length is 44100 frames at 22050
    // Hz, about 2 s, hence the tolerance.
    EXPECT_EQ(Run("local m = Audio:PrepareMusic(music, 0.5, true) "
                  "return m.playing, m.stopped, m.loop, math.abs(m.playbackLength - 2) < 0.1"),
              "false, true, true, true");
    // A second music stops the first, which the script still holds.
    EXPECT_EQ(Run("local a = Audio:PlayMusic(music) local b = Audio:PlayMusic(music) return a.stopped, b.playing"),
              "true, true");
    EXPECT_EQ(Run("local a = Audio:PrepareMusic(music) local b = Audio:PrepareMusic(music) Audio.musicVolume = 0.25 "
                  "return a.volume, b.volume"),
              "0.25, 0.25")
        << "every registered music takes the music volume";
    EXPECT_EQ(Run("Audio.masterVolume = 0.5 Audio.soundVolume = 0.75 return Audio.masterVolume, Audio.soundVolume"),
              "0.5, 0.75");
    // Checks just that the three calls raise no error; the literal 1 is an integer and prints
    // without ".0".
    EXPECT_EQ(Run("Audio:PauseAudio() Audio:ResumeAudio() Audio:StopAudio() return 1"), "1");
}

// A value OpenAL refuses is reported once by the end of the frame, also when the
// script goes on to start another sound in that frame (a new source, with or without
// a first decode of its asset, must not swallow the error left before it).
TEST_F(AudioLua, ARefusedValueIsReportedEvenWhenASoundStartsAfterIt) {
    // The rows differ in what follows the refused pitch: a sound whose asset is already decoded,
    // one whose asset is decoded for the first time, or nothing.
    const struct {
        const char* script;
        const char* what;
    } cases[] = {
        {"local s = Audio:PlaySound(tone) s.pitch = -1 Audio:PlaySound(tone)", "a source of a decoded asset"},
        {"local s = Audio:PlaySound(tone) s.pitch = -1 Audio:PlaySound(other)", "a source of a new asset"},
        {"local s = Audio:PlaySound(tone) s.pitch = -1", "no sound after it"},
    };
    const std::string reported = "warning|OpenAL error AL_INVALID_VALUE";
    for (const auto& c : cases) {
        // A new system and new assets for each row, so that "other" is still undecoded when its
        // row runs.
        auto audio = OpenAudio();
        Bind(*audio);
        SetAsset("tone", SoundAsset("tone440.ogg"));
        SetAsset("other", SoundAsset("music.ogg"));
        // Decodes "tone" ahead of the script; the update after it ends that frame before the log
        // capture starts, so warnings from this preparation are not counted.
        Run("local s = Audio:PlaySound(tone)");
        audio->UpdateListener({0, 0, 0}, {0, 0, 1}, {0, 1, 0});
        test::LogCapture log;
        Run(c.script);
        audio->UpdateListener({0, 0, 0}, {0, 0, 1}, {0, 1, 0});
        const std::string text = log.Text();
        const std::size_t first = text.find(reported);
        EXPECT_NE(first, std::string::npos) << c.what << ":\n" << text;
        // Resuming the search one character past the first hit finds a second report, which would
        // mean the same error was logged twice.
        if (first != std::string::npos) {
            EXPECT_EQ(text.find(reported, first + 1), std::string::npos) << c.what << ": once\n" << text;
        }
    }
}

TEST_F(AudioLua, SilentSystemAnswersBaseValues) {
    auto audio = MakeSilentAudio();
    Bind(*audio);
    SetAsset("tone", SoundAsset("tone440.ogg"));
    SetAsset("music", SoundAsset("music.ogg"));
    // The assignment is accepted without an error but has no effect: 0.2 is written and the base
    // value 1.0 is read.
    EXPECT_EQ(Run("Audio.masterVolume = 0.2 return Audio.masterVolume"), "1.0");
    // A silent system still returns an object rather than nil, so scripts can use the result
    // without checking for a device.
    EXPECT_EQ(Run("local s = Audio:PlaySound(tone) return s.playing, s.stopped"), "false, true");
    EXPECT_EQ(Run("local m = Audio:PlayMusic(music) return m.playing, m.stopped"), "false, true");
}

TEST_F(AudioLua, FollowedObjectMovesTheSourceAndStopsIt) {
    auto audio = OpenAudio();
    Bind(*audio);
    auto asset = SoundAsset("tone440.ogg");
    auto object = std::make_shared<scene::Object>();
    object->SetTransform(std::make_shared<scene::Transform>());
    object->GetTransform()->SetWorldPosition({4, 5, 6});
    // Looping matters: the tone lasts about half a second, and a sound that ended by itself could
    // pass for one stopped by its object's destruction.
    auto s = audio->StartSound(asset, {0, 0, 0}, 1.0f, true);
    s->SetFollowObject(object.get());
    EXPECT_EQ(s->GetPos().x, 4.0f) << "moved at once";
    lua::Traits<std::shared_ptr<AudioSource>>::Push(L_, s);
    lua_setglobal(L_, "s");
    EXPECT_EQ(Run("return s.followObject ~= nil"), "true");
    object->GetTransform()->SetWorldPosition({7, 5, 6});
    audio->UpdateListener({0, 0, 0}, {0, 0, 1}, {0, 1, 0});
    EXPECT_EQ(s->GetPos().x, 7.0f) << "and every frame";
    // The test still holds the object, so its memory stays valid; it is the destruction notice
    // that makes the source stop and drop the link, checked after the next update.
    object->OnDestroy();
    audio->UpdateListener({0, 0, 0}, {0, 0, 1}, {0, 1, 0});
    EXPECT_TRUE(s->IsStopped());
    EXPECT_EQ(Run("return s.followObject"), "nil");
    // Null clears it and leaves the position.
    auto t = audio->StartSound(asset, {0, 0, 0}, 1.0f, true);
    auto other = std::make_shared<scene::Object>();
    other->SetTransform(std::make_shared<scene::Transform>());
    other->GetTransform()->SetWorldPosition({1, 2, 3});
    t->SetFollowObject(other.get());
    t->SetFollowObject(nullptr);
    EXPECT_EQ(t->GetFollowObject(), nullptr);
    // The source started at y 0, so 2 shows that it keeps the place taken from the object instead
    // of returning to its start.
    EXPECT_EQ(t->GetPos().y, 2.0f);
}

// Uses a plain state of its own, since the fixture would bind the classes. With false passed to
// LuaReg the globals stay nil, yet the documentation records are still made.
TEST(AudioLuaRegistration, ServerStatesDocumentButDoNotBind) {
    RegisterTypesOnce();
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    LuaDocClass::LuaDocBegin();
    LuaReg_Core(L, false);
    scene::Object::LuaReg(L);
    AudioSource::LuaReg(L, false);
    Audio::LuaReg(L, false);
    for (const char* name : {"Audio", "AudioSource", "AudioMusic"}) {
        lua_getglobal(L, name);
        EXPECT_TRUE(lua_isnil(L, -1)) << name;
        lua_pop(L, 1);
    }
    std::vector<std::string> documented;
    for (const LuaDocClass& c : LuaDocClass::Records())
        if (c.name.rfind("Audio", 0) == 0) {
            documented.push_back(c.name);
            // The flags describe where scripts can use the class, not the kind of state that
            // registered it: they say client although this state binds nothing.
            EXPECT_TRUE(c.onClient);
            EXPECT_FALSE(c.onServer);
        }
    // The order is part of the check: the source classes registered first come before Audio.
    EXPECT_EQ(documented, (std::vector<std::string>{"AudioSource", "AudioMusic", "Audio"}));
    for (const LuaDocClass& c : LuaDocClass::Records())
        if (c.name == "Audio") {
            // Must stop the test on a mismatch, because the lines below index entries 0 and 6.
            ASSERT_EQ(c.functions.size(), 7u);
            EXPECT_EQ(c.functions[0].name, "PlaySound");
            EXPECT_EQ(c.functions[6].name, "StopAudio");
            ASSERT_EQ(c.properties.size(), 3u);
        }
    lua_close(L);
}

} // namespace
} // namespace yq::audio
