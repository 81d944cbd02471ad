// The audio module's Lua classes, bound in client states only (servers play no sound).

#include "Audio/AudioTypes.h"

#include "Core/Script/LuaBareClass.h"

namespace yq::audio {

void AudioSource::LuaReg(lua_State* L, bool client) {
    if (!client)
        return;
    LuaRegBareClass<AudioSource>(L, "AudioSource", 500, false, true);
    LuaRegBareClass<AudioMusic>(L, "AudioMusic", 501, false, true);
}

void Audio::LuaReg(lua_State* L, bool client) {
    if (client)
        LuaRegBareClass<Audio>(L, "Audio", 503, false, true);
}

} // namespace yq::audio
