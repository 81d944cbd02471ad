// The audio module's Lua classes, bound in client states only (servers play no sound).

#include "Audio/AudioTypes.h"

#include "Core/Script/LuaClass.h"

namespace yq::audio {

void AudioSource::LuaReg(lua_State* L, bool client) {
    if (!client)
        return;
    // Scripts hold sources and music and hand them on: no members yet.
    LuaClass<AudioSource>(L, "AudioSource", LuaSides::Client).Register();
    LuaClass<AudioMusic>(L, "AudioMusic", LuaSides::Client).Register();
}

void Audio::LuaReg(lua_State* L, bool client) {
    if (client)
        LuaClass<Audio>(L, "Audio", LuaSides::Client).Register();
}

} // namespace yq::audio
