// YQ's display and video entries: copies of the published platform state, and
// platform requests for the window's video mode and the presentation sync mode.

#include "Studio/App/YQ.h"

#include "Core/Script/ConfigMapBasic.h"
#include "Core/Script/LuaBind.h"
#include "Studio/App/PlatformRequests.h"
#include "Studio/App/ShellOps.h"

#include <limits>

namespace yq::studio {

namespace {

void PushArea(lua_State* L, const PlatformArea& a) {
    lua::EnsureStack(L, 3);
    lua_createtable(L, 0, 4);
    lua_pushinteger(L, a.x0);
    lua_setfield(L, -2, "x");
    lua_pushinteger(L, a.y0);
    lua_setfield(L, -2, "y");
    lua_pushinteger(L, static_cast<lua_Integer>(a.x1) - a.x0);
    lua_setfield(L, -2, "w");
    lua_pushinteger(L, static_cast<lua_Integer>(a.y1) - a.y0);
    lua_setfield(L, -2, "h");
}

// Fields of SetVideoMode's table, read in protected mode (an index metamethod may
// raise). Index 1 of the protected call is this record.
struct VideoModeFields {
    lua::LuaRef table;
    bool readRest = false;
    lua_Integer mode = 0;
    lua_Integer width = 0;
    lua_Integer height = 0;
    lua_Number refreshRate = 0;
};

// An integer field, or `def` when it is absent or not of the integer subtype.
lua_Integer IntegerField(lua_State* L, const char* key, lua_Integer def) {
    lua_getfield(L, -1, key);
    const lua_Integer v = lua_isinteger(L, -1) ? lua_tointeger(L, -1) : def;
    lua_pop(L, 1);
    return v;
}

int ReadVideoModeFields(lua_State* L) {
    auto* f = static_cast<VideoModeFields*>(lua_touserdata(L, 1));
    f->table.Push(L);
    if (!f->readRest) {
        f->mode = IntegerField(L, "mode", f->mode);
        return 0;
    }
    f->height = IntegerField(L, "height", 0);
    f->width = IntegerField(L, "width", 0);
    lua_getfield(L, -1, "refreshRate");
    f->refreshRate = lua_type(L, -1) == LUA_TNUMBER ? lua_tonumber(L, -1) : 0;
    return 0;
}

void ReadProtected(lua_State* L, VideoModeFields& f) {
    std::string error;
    if (!lua::ProtectedRun(L, &ReadVideoModeFields, &f, &error))
        throw lua::LuaErrorText{error};
}

} // namespace

double YQ::GetDisplayScale() { return GetPlatformState().displayScale; }

void YQ::PushSafeArea(lua_State* L) { PushArea(L, GetPlatformState().safeArea); }

void YQ::PushDisplayUsableArea(lua_State* L) { PushArea(L, GetPlatformState().usableArea); }

void YQ::PushVideoModes(lua_State* L) {
    const std::vector<VideoMode>& modes = GetPlatformState().videoModes;
    lua::EnsureStack(L, 4);
    lua_createtable(L, static_cast<int>(modes.size()), 0);
    lua_Integer row = 0;
    for (const VideoMode& m : modes) {
        lua_createtable(L, 0, 4);
        lua_pushinteger(L, m.width);
        lua_setfield(L, -2, "width");
        lua_pushinteger(L, m.height);
        lua_setfield(L, -2, "height");
        lua_pushnumber(L, m.refreshRate);
        lua_setfield(L, -2, "refreshRate");
        lua_createtable(L, static_cast<int>(m.refreshRates.size()), 0);
        lua_Integer i = 0;
        for (float rate : m.refreshRates) {
            lua_pushnumber(L, rate);
            lua_rawseti(L, -2, ++i);
        }
        lua_setfield(L, -2, "refreshRates");
        lua_rawseti(L, -2, ++row);
    }
}

void YQ::PushVideoMode(lua_State* L) {
    const PlatformState& s = GetPlatformState();
    lua::EnsureStack(L, 3);
    lua_createtable(L, 0, 4);
    lua_pushinteger(L, s.displayMode);
    lua_setfield(L, -2, "mode");
    lua_pushinteger(L, s.currentMode.width);
    lua_setfield(L, -2, "width");
    lua_pushinteger(L, s.currentMode.height);
    lua_setfield(L, -2, "height");
    lua_pushnumber(L, s.currentMode.refreshRate);
    lua_setfield(L, -2, "refreshRate");
}

bool YQ::ToggleFullScreen() { return RequestToggleFullScreen(); }

bool YQ::SetVideoMode(lua_State* L, int optsIndex) {
    const PlatformState& s = GetPlatformState();
    if (!s.windowPresent)
        return false;
    VideoModeFields f;
    f.table = lua::LuaRef(L, optsIndex);
    f.mode = s.displayMode;
    ReadProtected(L, f);
    if (static_cast<std::uint64_t>(f.mode) > 2)
        return false;
    f.readRest = true;
    ReadProtected(L, f);
    if (!HasPlatformRequestSink())
        return false;
    // A size beyond 32 bits must not wrap into a valid one: it becomes a negative
    // size, which the application refuses.
    const auto size32 = [](lua_Integer v) {
        return v < 0 || v > std::numeric_limits<std::int32_t>::max() ? std::int32_t(-1) : std::int32_t(v);
    };
    return RequestVideoMode(static_cast<std::uint32_t>(f.mode), size32(f.width), size32(f.height),
                            static_cast<float>(f.refreshRate));
}

std::int64_t YQ::GetVSyncMode() {
    // Every integer type's value comes back whole; anything else answers Enabled.
    return ConfigMapBasic::GetGlobal()->GetInt64(kVSyncModeSetting, 1);
}

bool YQ::SetVSyncMode(std::int32_t mode) {
    // A negative mode becomes a word above 3, which the application refuses.
    return RequestVSyncMode(static_cast<std::uint32_t>(mode));
}

} // namespace yq::studio
