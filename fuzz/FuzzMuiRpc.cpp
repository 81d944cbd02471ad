// Fuzz target: the argument bytes of a remote window call, as a server (or a client,
// on the server) sends them, read into a Lua state inside a protected call as the
// receivers read them; what reads is written back and read again, and the plain
// reader's values are the full reader's wherever it takes the bytes. Each input either
// reads or is refused with its error; a crash, a hang, an unbounded allocation or a
// sanitizer report is a fault of the reader.

#include "Core/CoreTypes.h"
#include "Core/Script/LuaBindCore.h"
#include "Core/Script/LuaMathReg.h"
#include "Core/Script/LuaRef.h"
#include "Core/YQType.h"
#include "MUI/MuiRpc.h"

#include <cstddef>
#include <cstdint>
#include <lua.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace yq;

struct Ctx {
    std::string bytes;
};

// The plain reader (nil, booleans, numbers, read outside protection by the server)
// either refuses or pushes what the full reader pushes.
void CheckPlainReader(lua_State* L, const std::string& bytes) {
    const int top = lua_gettop(L);
    const int plain = ui::MuiRpcPushPlainArgs(L, bytes);
    if (plain < 0) {
        if (lua_gettop(L) != top)
            __builtin_trap(); // a refusal leaves nothing
        return;
    }
    if (lua_gettop(L) != top + plain)
        __builtin_trap();
    int full = 0;
    try {
        full = ui::MuiRpcPushArgs(L, bytes);
    } catch (const std::exception&) {
        if (lua::IsLuaUnwind())
            throw;
        __builtin_trap(); // the plain reader took bytes the full one refuses
    }
    if (full != plain)
        __builtin_trap();
    for (int i = 1; i <= plain; ++i) {
        const int a = top + i, b = top + plain + i;
        if (lua_type(L, a) != lua_type(L, b) || lua_isinteger(L, a) != lua_isinteger(L, b) ||
            (lua_rawequal(L, a, b) == 0 && !(lua_type(L, a) == LUA_TNUMBER && lua_tonumber(L, a) != lua_tonumber(L, a) &&
                                              lua_tonumber(L, b) != lua_tonumber(L, b))))
            __builtin_trap();
    }
    lua_settop(L, top);
}

int ReadArgs(lua_State* L) {
    auto* c = static_cast<Ctx*>(lua_touserdata(L, 1));
    CheckPlainReader(L, c->bytes);
    try {
        std::vector<lua::LuaRef> values;
        ui::MuiRpcReadArgs(L, c->bytes, values);
        // What was read must write and read again.
        const int top = lua_gettop(L);
        for (const lua::LuaRef& v : values)
            v.Push(L);
        std::string again;
        ui::MuiRpcWriteArgs(L, top + 1, static_cast<int>(values.size()), again);
        lua_settop(L, top);
        std::vector<lua::LuaRef> second;
        ui::MuiRpcReadArgs(L, again, second);
    } catch (const std::exception&) {
        if (lua::IsLuaUnwind())
            throw;
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static lua::OwnedState state;
    static const bool ready = [] {
        YQTypeBuildNameMaps();
        RegisterCoreTypes();
        LuaReg_Vec3(state.Get());
        return true;
    }();
    (void)ready;
    Ctx ctx{std::string(reinterpret_cast<const char*>(data), size)};
    lua::ProtectedRun(state.Get(), &ReadArgs, &ctx);
    lua_settop(state.Get(), 0);
    lua_gc(state.Get(), LUA_GCCOLLECT);
    return 0;
}
