/*
 * Checks the queue between posted asset URL events and the Lua callbacks registered under a key.
 * Posting only stores an event; Drain runs the callbacks, progress before finish, and a finish
 * also removes the key's pair. The tests read the order and arguments of the calls from the text
 * that the Lua functions build up.
 */
#include "Studio/Server/AssetUrlCallbacks.h"

#include <gtest/gtest.h>

namespace yq::studio {
namespace {

// A Lua state whose callbacks append to the global text `log`.
class AssetUrlCallbacksTest : public ::testing::Test {
protected:
    AssetUrlCallbacksTest() {
        L = state_.Get();
        luaL_openlibs(L);
        EXPECT_EQ(luaL_dostring(L, "log = ''"), LUA_OK);
    }
    lua::LuaRef Fn(const char* code) {
        // The chunk must return one value, which stays on the stack for Pop to take.
        EXPECT_EQ(luaL_dostring(L, code), LUA_OK) << code;
        return lua::LuaRef::Pop(L);
    }
    std::string Log() {
        lua_getglobal(L, "log");
        // Copied before the pop, since Lua may free the string once it has left the stack.
        std::string s = lua_tostring(L, -1);
        lua_pop(L, 1);
        return s;
    }
    // The tag tells keys apart in the log: tag "a" writes "au" plus the progress, or "af" plus the
    // success flag and URL.
    void Add(AssetUrlCallbacks& r, uint64_t key, const std::string& tag) {
        r.AddCallbacks(key,
                       Fn(("return function(p) log = log .. '" + tag + "u' .. p .. ';' end").c_str()),
                       Fn(("return function(ok, url) log = log .. '" + tag +
                           "f' .. tostring(ok) .. ':' .. url .. ';' end")
                              .c_str()));
    }

    lua::OwnedState state_;
    lua_State* L = nullptr;
};

TEST_F(AssetUrlCallbacksTest, UpdateBeforeFinishThenForgotten) {
    AssetUrlCallbacks r;
    Add(r, 7, "a");
    r.PostProgress(7, 0.5f, "p");
    r.PostFinish(7, true, "p", "https://cdn/x");
    r.Drain();
    EXPECT_EQ(Log(), "au0.5;aftrue:https://cdn/x;");
    EXPECT_EQ(r.FindCallbacks(7), nullptr);
    EXPECT_TRUE(r.TakeProgressEvents().empty());
    EXPECT_TRUE(r.TakeFinishEvents().empty());
}

TEST_F(AssetUrlCallbacksTest, FailureHidesTheUrlAndUnknownKeysAreDropped) {
    AssetUrlCallbacks r;
    Add(r, 1, "a");
    Add(r, 2, "b");
    // Posted before key 2's progress, yet expected after it in the log, which shows that Drain
    // handles progress first across keys. The URL is blank because the finish failed.
    r.PostFinish(1, false, "p", "https://cdn/should-not-show");
    r.PostFinish(99, true, "p", "u");
    r.PostProgress(2, 1.0f, "p");
    r.Drain();
    EXPECT_EQ(Log(), "bu1.0;affalse:;");
    EXPECT_EQ(r.FindCallbacks(1), nullptr);
    ASSERT_NE(r.FindCallbacks(2), nullptr);
}

TEST_F(AssetUrlCallbacksTest, ClearDropsCallbacksAndEventsAndErrorsDoNotStopOthers) {
    AssetUrlCallbacks r;
    Add(r, 1, "a");
    r.PostProgress(1, 0.25f, "p");
    r.Clear();
    // Key 1 has no callbacks left after Clear, so neither this finish nor the earlier progress
    // reaches the log.
    r.PostFinish(1, true, "p", "u");
    r.Drain();
    EXPECT_EQ(Log(), "");

    // One callback raises an error and the other is a number, not a function. Neither may keep key
    // 6 from being served.
    r.AddCallbacks(5, Fn("return function() error('boom') end"), Fn("return 42"));
    Add(r, 6, "c");
    r.PostProgress(5, 0.1f, "p");
    r.PostProgress(6, 0.2f, "p");
    r.PostFinish(5, true, "p", "u");
    r.Drain();
    // Searches for a prefix because 0.2f is not exact in binary and may print with more digits.
    EXPECT_NE(Log().find("cu0.2"), std::string::npos);
    EXPECT_EQ(r.FindCallbacks(5), nullptr);
    // Only key 6 remains, as it had progress but no finish; key 5 is forgotten although its finish
    // value could not be called.
    EXPECT_EQ(r.CallbackCount(), 1u);
}

} // namespace
} // namespace yq::studio
