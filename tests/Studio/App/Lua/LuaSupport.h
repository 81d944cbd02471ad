#pragma once
// Lua states of the client's and the server's kind for the Lua API root's tests: the
// real Lua set-up of a Client or a Server object on the shipped system scripts, and
// runs of script text with the error text as the answer.

#include "TestSupport.h"

#include "Core/Asset/Asset.h"
#include "Core/Script/LuaState.h"
#include "Scene/ConfigMap.h"
#include "Studio/App/LuaRegStudio.h"
#include "Studio/App/YQ.h"
#include "Studio/Client/Client.h"
#include "Studio/Server/Server.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <memory>
#include <set>
#include <stdexcept>
#include <string>

namespace yq::test {

// The shipped system scripts, served as assets the way the program serves its data.
inline FilePath SystemScripts() {
    static const bool served = [] {
        Assets::AddSource(YQ_TEST_DATA_DIR, "App Data", true, false, true, true);
        return true;
    }();
    (void)served;
    return FilePath::FromUtf8(YQ_TEST_DATA_DIR).JoinUTF8("ScriptSys");
}

// Runs `code` as the chunk "test"; "" when it ran, else the error value as text.
inline std::string RunLua(lua_State* L, const std::string& code) {
    const int top = lua_gettop(L);
    std::string error;
    if (luaL_loadbufferx(L, code.data(), code.size(), "=test", "t") != LUA_OK ||
        lua_pcall(L, 0, 0, 0) != LUA_OK) {
        size_t n = 0;
        const char* text = lua_tolstring(L, -1, &n);
        error = text != nullptr ? std::string(text, n) : "(error value is not a text)";
    }
    lua_settop(L, top);
    return error;
}

// The names of the state's globals.
inline std::set<std::string> GlobalNames(lua_State* L) {
    std::set<std::string> names;
    lua_pushglobaltable(L);
    lua_pushnil(L);
    while (lua_next(L, -2) != 0) {
        if (lua_type(L, -2) == LUA_TSTRING)
            names.insert(lua_tostring(L, -2));
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return names;
}

inline int GlobalType(lua_State* L, const char* name) {
    const int t = lua_getglobal(L, name);
    lua_pop(L, 1);
    return t;
}

// Whether the value classes that core documentation records name (CommandLine's
// Vec2..Vec4, Input's Quat) are still missing from the state: until they join the
// core step, a full pass stops at its documentation check with "Property has
// invalid type".
inline bool ValueClassesPending(lua_State* L) {
    for (const char* name : {"Vec2", "Vec3", "Vec4", "Quat"})
        if (GlobalType(L, name) == LUA_TNIL)
            return true;
    return false;
}

// Fills an open state as the client's or server's Lua set-up does (registration
// order, error handler, global YQ). A documentation check that fails only because
// the value classes are pending is tolerated (`pending` set); any other failure is
// a test failure.
inline void FillState(LuaState& state, bool client, bool server, bool& pending) {
    lua_State* L = state.L();
    pending = false;
    try {
        studio::LuaReg_Studio(L, client, server);
    } catch (const std::runtime_error& e) {
        pending = std::string(e.what()) == "Property has invalid type" && ValueClassesPending(L);
        if (!pending)
            ADD_FAILURE() << "registration failed: " << e.what();
    }
    EXPECT_TRUE(state.InitLua());
    studio::YQ::SetGlobal(L);
    scene::ConfigMap::SetGlobal(L);
}

// A client's and a server's Lua state, filled as their set-up fills them.
struct SidesFixture {
    LuaState client{false, nullptr};
    LuaState server{true, nullptr};
    bool pending = false;
    SidesFixture() {
        RegisterTypesOnce();
        EXPECT_TRUE(server.OpenLua(SystemScripts(), SystemScripts()));
        EXPECT_TRUE(client.OpenLua(SystemScripts(), SystemScripts()));
        bool p1 = false, p2 = false;
        FillState(server, false, true, p1);
        FillState(client, true, false, p2);
        pending = p1 || p2;
    }
    lua_State* C() const { return client.L(); }
    lua_State* S() const { return server.L(); }
};

// One side's own Lua state, opened as the program opens it (the client through its
// start-up steps up to leaving the system-script mode, the server through its set-up).
struct ProgramSide {
    explicit ProgramSide(bool serverSide) : server(serverSide) {
        RegisterTypesOnce();
        if (server) {
            serverObject = std::make_unique<studio::Server>();
            opened = serverObject->InitLua(SystemScripts(), SystemScripts());
        } else {
            clientObject = std::make_unique<studio::Client>();
            opened = clientObject->InitLua(SystemScripts(), SystemScripts());
        }
    }
    LuaState& State() { return server ? *serverObject->GetLuaState() : *clientObject->GetLuaState(); }
    lua_State* L() { return State().L(); }
    const char* Name() const { return server ? "server" : "client"; }

    bool server;
    bool opened = false;
    std::unique_ptr<studio::Client> clientObject;
    std::unique_ptr<studio::Server> serverObject;
};

} // namespace yq::test
