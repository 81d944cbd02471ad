#pragma once
// A client Lua state with the input usertypes bound and an input object published as
// the global `Input`, plus helpers that drive frames through SDL's real event queue.

#include "Core/CoreTypes.h"
#include "Core/Script/LuaBind.h"
#include "Core/System/SDLPlatform.h"
#include "Core/Thread/Logging.h"
#include "Core/UI/Input.h"

#include "Core/Script/LogLines.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace inputlua {

inline void RegisterTypesOnce() {
    static const bool done = [] {
        yq::RegisterCoreTypes();
        return true;
    }();
    (void)done;
}

inline bool SdlEvents() {
    static const bool ok =
        yq::sdl::Init(yq::sdl::INIT_EVENTS | yq::sdl::INIT_JOYSTICK | yq::sdl::INIT_GAMEPAD);
    return ok;
}

inline void DrainSdl() {
    yq::sdl::Event e;
    while (yq::sdl::PollEvent(&e)) {
    }
}

using scripttest::LogLines;

inline yq::sdl::Event KeyEv(std::uint32_t type, std::uint32_t scancode, bool repeat = false) {
    yq::sdl::Event e = yq::sdl::MakeEvent(type);
    e.key.scancode = scancode;
    e.key.down = type == yq::sdl::EVENT_KEY_DOWN;
    e.key.repeat = repeat;
    return e;
}

class InputLua : public ::testing::Test {
protected:
    // Routing rule of a frame: which records the "client" hands to the game.
    using Router = std::function<bool(const yq::sdl::Event&)>;

    void SetUp() override {
        RegisterTypesOnce();
        L = luaL_newstate();
        luaL_openlibs(L);
        yq::Input::LuaReg(L, true);
        yq::lua::Push(L, &in);
        lua_setglobal(L, "Input");
        in.SetWindowSize(800, 600);
        yq::ScriptCallContext = 0;
    }
    void TearDown() override {
        yq::ScriptCallContext = 0;
        lua_close(L);
    }

    // Runs a chunk; its results stay on the stack. Empty text on success, else the error.
    std::string Run(const std::string& code) {
        lua_settop(L, 0);
        if (luaL_loadstring(L, code.c_str()) != LUA_OK || lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK) {
            std::string err = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(no message)";
            lua_settop(L, 0);
            return err;
        }
        return {};
    }
    bool Bool(const std::string& code) {
        EXPECT_EQ(Run(code), "") << code;
        EXPECT_EQ(lua_type(L, 1), LUA_TBOOLEAN) << code;
        return lua_toboolean(L, 1) != 0;
    }
    std::string Str(const std::string& code) {
        EXPECT_EQ(Run(code), "") << code;
        EXPECT_EQ(lua_type(L, 1), LUA_TSTRING) << code;
        return lua_tostring(L, 1) ? lua_tostring(L, 1) : "";
    }
    double Num(const std::string& code) {
        EXPECT_EQ(Run(code), "") << code;
        EXPECT_EQ(lua_type(L, 1), LUA_TNUMBER) << code;
        return lua_tonumber(L, 1);
    }
    // A result or table field that must be a native value of type T.
    template <class T>
    T ValueAt(int idx) {
        T* v = yq::lua::UsertypeTraits<T>::TryGet(L, idx);
        EXPECT_NE(v, nullptr) << "not a " << typeid(T).name() << " at " << idx;
        return v ? *v : T{};
    }
    template <class T>
    T FieldValue(int tableIdx, const char* key) {
        lua_getfield(L, tableIdx, key);
        T v = ValueAt<T>(-1);
        lua_pop(L, 1);
        return v;
    }

    // One frame whose events travel through SDL's queue first, as the shell feeds them;
    // the router decides which records the game gets.
    void SdlFrame(const std::vector<yq::sdl::Event>& events, const Router& toGame = nullptr) {
        SdlFrameOn(in, events, toGame);
    }
    void SdlFrameOn(yq::Input& target, const std::vector<yq::sdl::Event>& events, const Router& toGame = nullptr) {
        ASSERT_TRUE(SdlEvents()) << yq::sdl::GetError();
        DrainSdl();
        for (const auto& e : events)
            ASSERT_TRUE(yq::sdl::PushEvent(e)) << yq::sdl::GetError();
        target.BeginFrame();
        yq::sdl::Event e;
        while (yq::sdl::PollEvent(&e))
            target.PushPlatformEvent(e);
        Route(target, toGame);
    }
    // One frame fed directly (fields SDL2 cannot carry, such as a wheel direction).
    void DirectFrame(const std::vector<yq::sdl::Event>& events, const Router& toGame = nullptr) {
        in.BeginFrame();
        for (const auto& e : events)
            in.PushPlatformEvent(e);
        Route(in, toGame);
    }
    static void Route(yq::Input& target, const Router& toGame) {
        target.ResetPoll();
        while (yq::InputEventRecord* r = target.PollEvent()) {
            if (toGame && !toGame(r->event))
                continue;
            r->gameFocused = 1;
            target.ApplyEvent(r->event);
        }
    }
    // Names of the functions an object's class offers (its metatable's member table),
    // without "new", the marker that refuses construction.
    std::set<std::string> MethodNames(const std::string& global) {
        std::set<std::string> names;
        lua_settop(L, 0);
        lua_getglobal(L, global.c_str());
        if (!lua_getmetatable(L, 1) || lua_getfield(L, -1, "__index") != LUA_TTABLE) {
            ADD_FAILURE() << global << " has no member table";
            lua_settop(L, 0);
            return names;
        }
        lua_pushnil(L);
        while (lua_next(L, -2) != 0) {
            if (lua_type(L, -2) == LUA_TSTRING && lua_type(L, -1) == LUA_TFUNCTION &&
                std::string(lua_tostring(L, -2)) != "new")
                names.insert(lua_tostring(L, -2));
            lua_pop(L, 1);
        }
        lua_settop(L, 0);
        return names;
    }

    lua_State* L = nullptr;
    yq::Input in;
};

} // namespace inputlua
