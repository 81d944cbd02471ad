#pragma once
// The audio module's registered types and the client's audio system.
//
// This build has no sound output of its own yet: `Audio::Create` always answers the
// silent implementation, which keeps every setting a script or the client makes (so
// they read back) and plays nothing.

#include <memory>

struct lua_State;

namespace yq::audio {

class AudioSource {
public:
    // Binds AudioSource and AudioMusic in a client state; nothing otherwise.
    static void LuaReg(lua_State* L, bool client);
};
class AudioMusic {};

struct ListenerVec {
    float x = 0, y = 0, z = 0;
};

// The audio system behind the client's Lua global `Audio`.
class Audio {
public:
    virtual ~Audio() = default;

    // The device's audio system, or the silent one when no device opens (logged:
    // "Audio device unavailable, falling back to silent audio"). Never empty.
    static std::unique_ptr<Audio> Create();

    virtual void UpdateListener(const ListenerVec& position, const ListenerVec& forward, const ListenerVec& up);
    virtual void SetMasterVolume(float volume) { masterVolume_ = volume; }
    virtual void SetSoundVolume(float volume) { soundVolume_ = volume; }
    virtual void SetMusicVolume(float volume) { musicVolume_ = volume; }
    // Stops every source and music stream.
    virtual void StopAll() { ++stopAllCount_; }
    // True for the implementation that plays nothing.
    virtual bool IsSilent() const { return true; }

    float GetMasterVolume() const { return masterVolume_; }
    float GetSoundVolume() const { return soundVolume_; }
    float GetMusicVolume() const { return musicVolume_; }
    const ListenerVec& GetListenerPosition() const { return listenerPosition_; }
    unsigned GetStopAllCount() const { return stopAllCount_; }

    // Binds the global Audio table (class Audio) in a client state; nothing otherwise.
    static void LuaReg(lua_State* L, bool client);

protected:
    Audio() = default;

private:
    float masterVolume_ = 1.0f;
    float soundVolume_ = 1.0f;
    float musicVolume_ = 1.0f;
    ListenerVec listenerPosition_;
    ListenerVec listenerForward_{0, 0, 1};
    ListenerVec listenerUp_{0, 1, 0};
    unsigned stopAllCount_ = 0;
};

} // namespace yq::audio
