// Scene services that need the program's type registration: the scene of a Lua state
// and the paint texts per pixel format.

#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaRef.h"
#include "Core/Script/Script.h"
#include "Scene/PaintSupport.h"
#include "Scene/Scene.h"

#include "SceneLuaSupport.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace yq;
using namespace yq::scene;

// Reduces a lookup to a text that the checks can compare: the message when FromLuaState throws a
// std::runtime_error, and an empty string when it returns normally. The returned scene is dropped
// here, so the success cases below call FromLuaState directly to compare the pointer.
std::string ErrorOf(lua_State* L) {
    try {
        Scene::FromLuaState(L);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return {};
}

TEST(SceneLuaServices, FromLuaStateFindsOnlyARealScene) {
    scenetest::RegisterTypesOnce();
    lua::OwnedState state;
    lua_State* L = state.Get();
    luaL_openlibs(L);
    LuaDocClass::LuaDocBegin();
    Scene::LuaReg(L);
    ServerScene::LuaReg(L, true);
    // No "Scene" global exists yet, so the lookup meets nil. It gives the same message as the
    // number, the tables and the strings in the loop; only a userdata of the wrong kind gets a
    // different one.
    EXPECT_EQ(ErrorOf(L), "requires scene");
    for (const char* code : {"Scene = 5", "Scene = {}", "Scene = 'x'"}) {
        SCOPED_TRACE(code);
        ASSERT_EQ(luaL_dostring(L, code), LUA_OK);
        EXPECT_EQ(ErrorOf(L), "requires scene");
    }
    // A userdata of another kind (a script's own) is no scene.
    lua_newuserdatauv(L, 64, 0);
    lua_setglobal(L, "Scene");
    EXPECT_EQ(ErrorOf(L), "invalid server scene");

    Scene scene{"S", nullptr, nullptr, nullptr, nullptr, false, nullptr};
    lua::Push(L, &scene);
    lua_setglobal(L, "Scene");
    EXPECT_EQ(Scene::FromLuaState(L), &scene);
    ServerScene server{nullptr, nullptr, nullptr, nullptr, nullptr};
    lua::Push(L, &server);
    lua_setglobal(L, "Scene");
    EXPECT_EQ(Scene::FromLuaState(L), &server);
    // The seven lookups above, failed and successful, must leave the Lua stack as they found it; a
    // value left behind by one of them would show up here as a top other than 0.
    EXPECT_EQ(lua_gettop(L), 0);
    scene.ForceDestroyAllObjects();
    server.ForceDestroyAllObjects();
    LuaDocClass::LuaDocBegin();
}

TEST(SceneLuaServices, PaintTextsPerPixelFormat) {
    scenetest::RegisterTypesOnce();
    const std::string general = "is not supported yet";
    const std::string sixteen = "16-bit images are not supported yet - re-export as 8-bit";
    const std::string hdr = "floating point (HDR) images are not supported yet";
    struct Case {
        std::uint32_t format;
        std::string text;
    };
    // Texts are compared whole. An empty text means there is no reason to refuse, which holds for
    // 1 and 2. Several formats share the 16-bit or the floating point wording, while 17, 8, 10 and
    // 0 get a sentence that quotes the format's name.
    const std::vector<Case> cases = {
        {1, ""}, {2, ""},
        {16, "grayscale images are not supported yet - re-export as RGB"},
        {17, "the pixel format 'LA88' is not supported yet"},
        {8, "the pixel format 'BGRA8888' is not supported yet"},
        {10, "the pixel format 'SRGB888A8' is not supported yet"},
        {18, sixteen}, {19, sixteen}, {41, sixteen}, {44, sixteen}, {46, sixteen},
        {20, hdr}, {25, hdr},
        {0, "the pixel format 'Unknown' is not supported yet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(GetPaintUnsupportedReason(c.format), c.text);
    }
    // Values outside the enumeration still give the general text.
    for (const std::uint32_t format : {26u, 40u, 47u, 1000u, 0xffffffffu}) {
        // 26, 40 and 47 sit right beside values listed above (25, 41 and 46), so a range check
        // that is off by one would give them the wrong text.
        SCOPED_TRACE(format);
        EXPECT_NE(GetPaintUnsupportedReason(format).find(general), std::string::npos);
    }
}

} // namespace
