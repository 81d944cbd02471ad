#pragma once
// The Lua state of the UI benchmarks: opened with the math values and the UI's classes
// registered, as a window script's state has them.

#include "../../tests/MUI/UITestSupport.h"
#include "Core/File/FilePath.h"
#include "Core/Script/LuaMathReg.h"
#include "Core/Script/LuaState.h"
#include "MUI/UITypes.h"

#include <benchmark/benchmark.h>

#include <lua.hpp>

namespace yq::ui::bench {

// The opened state's lua_State, or null (the benchmark is then skipped with the reason).
inline lua_State* OpenUILua(LuaState& lua, benchmark::State& state) {
    test::EnsureUITypes();
    if (!lua.OpenLua(FilePath(), FilePath())) {
        state.SkipWithError("no Lua state");
        return nullptr;
    }
    lua_State* L = lua.L();
    LuaReg_MathValues(L);
    UI::LuaReg(L, true);
    return L;
}

} // namespace yq::ui::bench
