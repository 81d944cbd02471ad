// The server's scene: made once on demand, its settings record reached by scripts
// through "settings" (nil without a scene, the scene's own record with one) and the
// benchmark entry that needs a scene.

#include "Studio/Server/Server.h"

#include "Core/Script/LuaBind.h"
#include "Core/Script/Script.h"
#include "Core/Thread/YQLog.h"
#include "Render/PreRender/PreRender.h"
#include "Core/XFile.h"
#include "Core/YQType.h"
#include "Scene/Scene.h"
#include "Scene/SceneTypes.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <mutex>
#include <string>

namespace yq::studio {
namespace {

void EnsureTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (std::uint16_t id : {800, 610}) {
            try {
                YQTypeCheckRegistered(id); // another test of this binary may have made it
            } catch (const std::exception&) {
                YQTypeInfo& t = YQTypeRegType(id);
                t.id = id;
                t.name = YQTypeGetName(id);
            }
        }
        // The Lua classes take their type ids from the registry by the native types.
        YQTypeSetTagId(YQTypeTagOf<Server>(), 800);
        YQTypeSetTagId(YQTypeTagOf<scene::ServerSceneSettings>(), 610);
    });
}

TEST(ServerScene, SettingsAreTheScenesOwnRecord) {
    EnsureTypes();
    Server server;
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    RegisterServerLuaClass(L, true);
    LuaDocClass::LuaDocBegin();
    scene::ServerSceneSettings::LuaReg(L, true);
    LuaDocClass::LuaDocBegin();
    lua::Push(L, &server);
    lua_setglobal(L, "server");
    auto run = [L](const char* code) {
        std::string out;
        if (luaL_dostring(L, code) != LUA_OK)
            out = std::string("error: ") + lua_tostring(L, -1);
        else if (lua_gettop(L) > 0)
            out = luaL_tolstring(L, -1, nullptr);
        lua_settop(L, 0);
        return out;
    };
    EXPECT_EQ(run("return server.settings"), "nil");
    server.RunVoxelServerBenchmark(); // no scene: nothing to run
    server.CreateScene(nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(server.GetScene());
    auto* first = server.GetScene().get();
    server.CreateScene(nullptr, nullptr, nullptr, nullptr); // kept
    EXPECT_EQ(server.GetScene().get(), first);
    EXPECT_EQ(run("local a, b = server.settings, server.settings a.voxelCacheWarningCount = 5 "
                  "return b.voxelCacheWarningCount"),
              "5");
    EXPECT_EQ(server.GetScene()->GetSettings()->voxelCacheWarningCount, 5);
    EXPECT_EQ(run("server.settings = nil").rfind("error: ", 0), 0u);
    server.RunVoxelServerBenchmark();

    // A client's message: a record cut short is dropped and counted, nothing else runs.
    XFile msg;
    msg.Save<std::uint32_t>(0x5c5c5c01u);
    msg.Save<std::uint32_t>(0xFFFFFFFFu);
    msg.Save<std::uint32_t>(static_cast<std::uint32_t>(server.GetLuaResetCount()));
    msg.Save<std::uint16_t>(5);
    msg.Save<std::uint32_t>(7); // a quarter of a component id
    EXPECT_EQ(server.ReceiveSyncMessage(3, msg.Data()), 0u);
    EXPECT_EQ(server.GetDroppedSyncRecords(), 1u);
    EXPECT_EQ(server.ReceiveSyncMessage(0, msg.Data()), 0u); // not from a client
    lua_close(L);
}

// The render phase's call for a server's window: its timer runs every time, and the
// scene renders only once the server has one (the scene publishes how many meshes
// the view sees).
TEST(ServerScene, RenderFrameRendersTheSceneWhenThereIsOne) {
    EnsureTypes();
    Server server;
    render::RendererContext context;
    YQLog& log = YQLog::Get();
    log.SetValue("Scene Render/Visible Meshes", -1.0f);
    const double before = log.GetTimer("Server::RenderFrame").start;
    server.RenderFrame(context, 0);
    EXPECT_FLOAT_EQ(log.GetValue("Scene Render/Visible Meshes", 0.0f), -1.0f) << "no scene, nothing rendered";
    const YQLog::Timer first = log.GetTimer("Server::RenderFrame");
    EXPECT_GE(first.start, before);
    EXPECT_GE(first.duration, 0.0);
    server.CreateScene(nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(server.GetScene());
    server.RenderFrame(context, 0);
    EXPECT_FLOAT_EQ(log.GetValue("Scene Render/Visible Meshes", -1.0f), 0.0f) << "the empty scene rendered";
    EXPECT_GE(log.GetTimer("Server::RenderFrame").start, first.start);
}

} // namespace
} // namespace yq::studio
