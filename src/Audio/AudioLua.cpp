// The audio module's Lua classes: the global Audio and the AudioSource and AudioMusic
// it hands out. Bound in client states only (servers play no sound); documented in
// every state, so the annotation file always describes them.

#include "Audio/AudioTypes.h"

#include "Core/Asset/Asset.h"
#include "Core/Script/LuaAssetArgs.h"
#include "Core/Script/LuaClass.h"
#include "Core/Script/LuaVectorArgs.h"
#include "Scene/Object.h"

#include <optional>
#include <stdexcept>

namespace yq::audio {

namespace {

// Both PlaySoundForm and MusicForm hand this type to Lua::GetAssetArg, so sounds and music are
// taken from the same kind of asset.
constexpr std::uint16_t kAudioFileType = 502;

// The same row functions run on either result, so the documented members cannot drift from the
// bound ones. With client false the class comes from DocOnly, yet it still carries the Client side
// mark. The caller adds the rows and then calls Register.
template <class T>
LuaClass<T> MakeClass(lua_State* L, const char* name, bool client) {
    return client ? LuaClass<T>(L, name, LuaSides::Client) : LuaClass<T>::DocOnly(L, name, LuaSides::Client);
}

// The descriptions of the rows both playback classes have.
struct PlaybackDocs {
    // Both users fill this struct by position, so the order of the fields is part of the contract:
    // inserting or moving one shifts the texts of both classes without a compile error, as all are
    // plain strings.
    const char* volume;
    const char* loop;
    const char* pitch;
    const char* playing;
    const char* paused;
    const char* stopped;
    const char* play;
};

// The shared rows are split over three templates rather than one so that SourceRows can put its
// own rows in between, such as relativePos between loop and pitch. T needs only the getters and
// setters named in the lambdas; AudioSource and AudioMusic are not converted to a common type
// here.
template <class T>
void VolumeLoopRows(LuaClass<T>& cls, const PlaybackDocs& d) {
    // The script's number reaches SetVolume unchanged; a range given in the description is text
    // and is not applied by this row.
    cls.Prop("volume : number", d.volume, [](const T& p) { return p.GetVolume(); }, [](T& p, float v) { p.SetVolume(v); });
    cls.Prop("loop : boolean", d.loop, [](const T& p) { return p.GetLoop(); }, [](T& p, bool v) { p.SetLoop(v); });
}

template <class T>
void PitchRow(LuaClass<T>& cls, const PlaybackDocs& d) {
    cls.Prop("pitch : number", d.pitch, [](const T& p) { return p.GetPitch(); }, [](T& p, float v) { p.SetPitch(v); });
}

template <class T>
void StateAndControlRows(LuaClass<T>& cls, const PlaybackDocs& d) {
    // The three states have no setter: a script changes them through Play, Pause and Stop below.
    cls.Readonly("playing : boolean : readonly", d.playing, [](const T& p) { return p.IsPlaying(); });
    cls.Readonly("paused : boolean : readonly", d.paused, [](const T& p) { return p.IsPaused(); });
    cls.Readonly("stopped : boolean : readonly", d.stopped, [](const T& p) { return p.IsStopped(); });
    cls.Prop("playbackPos : number", "Current playback position in seconds",
             [](const T& p) { return p.GetPlaybackPos(); }, [](T& p, float t) { p.SetPlaybackPos(t); });
    cls.Readonly("playbackLength : number : readonly", "Total length of the audio in seconds",
                 [](const T& p) { return p.GetPlaybackLength(); });
    cls.Fn("Play", {{}, {}, d.play}, [](T& p) { p.Play(); });
    cls.Fn("Pause", {{}, {}, ""}, [](T& p) { p.Pause(); });
    cls.Fn("Stop", {{}, {}, ""}, [](T& p) { p.Stop(); });
}

void SourceRows(LuaClass<AudioSource>& cls) {
    using V = TVector3<float>;
    cls.Prop("pos : Vec3", "", [](const AudioSource& s) { return s.GetPos(); },
             [](AudioSource& s, const V& p) { s.SetPos(p); });
    cls.Prop("velocity : Vec3", "", [](const AudioSource& s) { return s.GetVelocity(); },
             [](AudioSource& s, const V& v) { s.SetVelocity(v); });
    // The setter gets a raw pointer, which SetFollowObject turns into a shared reference, so the
    // source keeps the followed object alive. A null pointer ends the following. Setting an object
    // with a transform also moves the source there at once, replacing a pos assigned earlier; once
    // that object is destroyed, the next UpdateFollow drops it and stops the source.
    cls.Prop("followObject : Object", "", [](const AudioSource& s) { return s.GetFollowObject(); },
             [](AudioSource& s, scene::Object* o) { s.SetFollowObject(o); });
    // Six empty texts stand for volume, loop, pitch, playing, paused and stopped; the seventh is
    // the one for Play.
    const PlaybackDocs docs{"", "", "", "", "", "",
                            "Starts (or restarts) the sound. Deferred: the voice starts at the end of the current "
                            "frame, so properties set in the same frame apply before the first sample. 'playing' is "
                            "true immediately; Stop/Pause in the same frame cancels the pending start."};
    VolumeLoopRows(cls, docs);
    cls.Prop("relativePos : boolean", "", [](const AudioSource& s) { return s.GetRelativePos(); },
             [](AudioSource& s, bool b) { s.SetRelativePos(b); });
    PitchRow(cls, docs);
    cls.Prop("minDistance : number", "", [](const AudioSource& s) { return s.GetMinDistance(); },
             [](AudioSource& s, float d) { s.SetMinDistance(d); });
    // The plain AudioSource that the silent audio system hands out reads FLT_MAX here, whatever a
    // script has assigned.
    cls.Prop("maxDistance : number", "", [](const AudioSource& s) { return s.GetMaxDistance(); },
             [](AudioSource& s, float d) { s.SetMaxDistance(d); });
    cls.Prop("attenuation : number", "", [](const AudioSource& s) { return s.GetAttenuation(); },
             [](AudioSource& s, float r) { s.SetAttenuation(r); });
    StateAndControlRows(cls, docs);
}

void MusicRows(LuaClass<AudioMusic>& cls) {
    const PlaybackDocs docs{"Music volume, 0..1",
                            "Whether the music should loop when it reaches the end",
                            "Music pitch, 0.5..2.0",
                            "Returns true if the music is currently playing",
                            "Returns true if the music is currently paused",
                            "Returns true if the music is currently stopped",
                            "Starts (or restarts) the music; paused music resumes. Deferred: playback starts at the "
                            "end of the current frame, so properties set in the same frame apply before the first "
                            "sample. 'playing' is true immediately; Stop/Pause in the same frame cancels the pending "
                            "start."};
    VolumeLoopRows(cls, docs);
    PitchRow(cls, docs);
    StateAndControlRows(cls, docs);
}

// Common path of PlaySound and PlaySoundRelative. With no position, both end in a relative sound
// at offset (0, 0, 0). With position (5, 0, 0), PlaySound places it at that point of the world,
// while PlaySoundRelative places it 5 units from the listener along x.
std::shared_ptr<AudioSource> PlaySoundForm(Audio& a, const lua::LuaRef& sound, const std::optional<TVector3<float>>& pos,
                                           std::optional<float> volume, std::optional<bool> loop, bool relative) {
    // A null asset is not refused at this point: it goes on to CreateSource, and StartSoundAt
    // throws if no source comes back.
    const std::shared_ptr<Asset> asset = Lua::GetAssetArg(sound, kAudioFileType);
    const float v = volume.value_or(1.0f);
    const bool l = loop.value_or(false);
    // Without a position the sound plays at the listener.
    if (relative || !pos)
        return a.StartSoundRelative(asset, pos.value_or(TVector3<float>(0.0f, 0.0f, 0.0f)), v, l);
    // The branch above has taken the case without a position, so pos holds a value here.
    return a.StartSound(asset, *pos, v, l);
}

// Common path of PlayMusic and PrepareMusic, which differ only in the play flag.
std::shared_ptr<AudioMusic> MusicForm(Audio& a, const lua::LuaRef& music, std::optional<float> volume,
                                      std::optional<bool> loop, bool play) {
    const std::shared_ptr<Asset> asset = Lua::GetAssetArg(music, kAudioFileType);
    // This check must come before LoadMusic, which stops and drops the current music first: a
    // missing or deleted asset thus raises an error while the old music plays on.
    if (!asset || asset->deleted)
        throw std::runtime_error("Failed to load music: a not available");
    // An omitted volume means the current music volume, not 1 as for sounds. LoadMusic caps the
    // value at 1 and applies it to the music volume as well as to the track, so an argument of 1.5
    // sets both to 1.
    std::shared_ptr<AudioMusic> m = a.LoadMusic(asset.get(), volume.value_or(a.GetMusicVolume()), loop.value_or(false));
    // LoadMusic returns an empty pointer when no music could be created; that goes back to the
    // caller without an error.
    if (m && play)
        m->Play();
    return m;
}

// Names and order must match the lambda parameters in Audio::LuaReg; the question mark goes with a
// std::optional parameter there.
const std::vector<std::string> kSoundParams = {"sound : Asset", "position : Vec3?", "volume : float?", "loop : bool?"};
const std::vector<std::string> kMusicParams = {"music : Asset", "volume : float?", "loop : bool?"};

} // namespace

// Registers AudioMusic as well as AudioSource. The inner block ends the first class object before
// the second is made.
void AudioSource::LuaReg(lua_State* L, bool client) {
    {
        LuaClass<AudioSource> cls = MakeClass<AudioSource>(L, "AudioSource", client);
        SourceRows(cls);
        cls.Register();
    }
    LuaClass<AudioMusic> cls = MakeClass<AudioMusic>(L, "AudioMusic", client);
    MusicRows(cls);
    cls.Register();
}

void Audio::LuaReg(lua_State* L, bool client) {
    using V = std::optional<TVector3<float>>;
    LuaClass<Audio> cls = MakeClass<Audio>(L, "Audio", client);
    cls.Prop("masterVolume : number", "The master volume level.", [](const Audio& a) { return a.GetMasterVolume(); },
             [](Audio& a, float v) { a.SetMasterVolume(v); });
    cls.Prop("soundVolume : number", "The sound effects volume level.",
             [](const Audio& a) { return a.GetSoundVolume(); }, [](Audio& a, float v) { a.SetSoundVolume(v); });
    cls.Prop("musicVolume : number", "The music volume level.", [](const Audio& a) { return a.GetMusicVolume(); },
             [](Audio& a, float v) { a.SetMusicVolume(v); });
    // V is an optional vector, so a call without a position still reaches PlaySoundForm, which
    // picks the listener.
    cls.Fn("PlaySound",
           {kSoundParams,
            {"AudioSource"},
            "Plays an AudioFile Asset at the specified position with the specified volume and loop option. Deferred "
            "start: the voice starts at the end of the current frame, so properties set on the returned AudioSource "
            "in the same frame apply before the first sample plays."},
           [](Audio& a, lua::LuaRef sound, const V& pos, std::optional<float> volume, std::optional<bool> loop) {
               return PlaySoundForm(a, sound, pos, volume, loop, false);
           });
    cls.Fn("PlaySoundRelative",
           {kSoundParams,
            {"AudioSource"},
            "Like PlaySound, but the position is relative to the listener (the sound follows the camera). Same "
            "deferred start."},
           [](Audio& a, lua::LuaRef sound, const V& pos, std::optional<float> volume, std::optional<bool> loop) {
               return PlaySoundForm(a, sound, pos, volume, loop, true);
           });
    cls.Fn("PlayMusic",
           {kMusicParams,
            {"AudioMusic"},
            "Plays a music Asset (AudioFile) with volume and loop options. Deferred start: playback begins at the end "
            "of the current frame, so properties set in the same frame apply first."},
           [](Audio& a, lua::LuaRef music, std::optional<float> volume, std::optional<bool> loop) {
               return MusicForm(a, music, volume, loop, true);
           });
    // Preparing also goes through LoadMusic, so music already playing stops at this call and not
    // at the later Play.
    cls.Fn("PrepareMusic",
           {kMusicParams,
            {"AudioMusic"},
            "Prepares a music Asset with volume and loop options. This will load the music but not play it. Use Play "
            "function on result in the moment when needed."},
           [](Audio& a, lua::LuaRef music, std::optional<float> volume, std::optional<bool> loop) {
               return MusicForm(a, music, volume, loop, false);
           });
    cls.Fn("PauseAudio", {{}, {}, "Pauses all audio playback."}, [](Audio& a) { a.PauseAudio(); });
    cls.Fn("ResumeAudio", {{}, {}, "Resumes all audio playback."}, [](Audio& a) { a.ResumeAudio(); });
    cls.Fn("StopAudio", {{}, {}, "Stops all audio playback."}, [](Audio& a) { a.StopAudio(); });
    cls.Register();
}

} // namespace yq::audio
