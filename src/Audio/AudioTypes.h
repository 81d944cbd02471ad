#pragma once
// The audio module's registered types; the audio module grows them in place.

struct lua_State;

namespace yq::audio {

class AudioSource {
public:
    // Binds AudioSource and AudioMusic in a client state; nothing otherwise.
    static void LuaReg(lua_State* L, bool client);
};
class AudioMusic {};
// The audio system itself: scripts hold it, nothing creates or stores one.
class Audio {
public:
    // Binds the global Audio table (class Audio) in a client state; nothing otherwise.
    static void LuaReg(lua_State* L, bool client);
};

} // namespace yq::audio
