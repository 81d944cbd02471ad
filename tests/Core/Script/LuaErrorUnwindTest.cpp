// Lua errors raised inside bound C++ code (out of memory on a push, a failing metamethod,
// error()) leave through C++ frames: every object those frames own must be destroyed,
// the error must reach the script as Lua's own error, and the state must stay usable.
#include "Core/Script/LuaBind.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace yq::lua;

// An allocator that refuses every allocation while `failing` is set (frees and shrinks
// always succeed, as Lua requires).
struct FailingAlloc {
    bool failing = false;
    int refused = 0;

    static void* Alloc(void* ud, void* ptr, size_t osize, size_t nsize) {
        auto* self = static_cast<FailingAlloc*>(ud);
        if (nsize == 0) {
            std::free(ptr);
            return nullptr;
        }
        if (self->failing && (ptr == nullptr || nsize > osize)) {
            ++self->refused;
            return nullptr;
        }
        return std::realloc(ptr, nsize);
    }
};

FailingAlloc* gAlloc = nullptr;
int gAlive = 0;
int gDestroyed = 0;

// A C++ object owned by a bound call's frame.
struct Tracker {
    std::string payload = std::string(64, 'x'); // heap memory a skipped destructor would leak
    Tracker() { ++gAlive; }
    Tracker(const Tracker& o) : payload(o.payload) { ++gAlive; }
    ~Tracker() {
        --gAlive;
        ++gDestroyed;
    }
};

struct Widget {
    Tracker held;
    std::string name;
};

void StartFailing() { gAlloc->failing = true; }

class LuaErrorUnwindTest : public ::testing::Test {
protected:
    void SetUp() override {
        gAlloc = &alloc_;
        gAlive = 0;
        gDestroyed = 0;
        L = lua_newstate(&FailingAlloc::Alloc, &alloc_);
        ASSERT_NE(L, nullptr);
        luaL_openlibs(L);
        Usertype<Widget>(L, "Widget")
            .Ctor([](const std::string& name) {
                Tracker t;
                Widget w{t, name};
                if (name == "oom")
                    StartFailing(); // the userdata for the result cannot be made
                return w;
            })
            .Method("LongText",
                    [](const Widget&) {
                        Tracker t;
                        std::string text(4096, 'y');
                        StartFailing(); // pushing the result needs memory
                        return text;
                    })
            .Method("Tracked",
                    [](const Widget&) {
                        Tracker t;
                        StartFailing();
                        return t; // a userdata of an unbound class: pushing it allocates
                    })
            .Method("ReadField",
                    [](const Widget&, const LuaRef& table) {
                        Tracker t;
                        lua_State* S = table.State();
                        table.Push(S);
                        lua_getfield(S, -1, "key"); // runs the table's __index
                        std::string got = lua_tostring(S, -1) ? lua_tostring(S, -1) : "";
                        lua_pop(S, 2);
                        return got;
                    })
            .Property(
                "text",
                [](const Widget& w) {
                    Tracker t;
                    StartFailing();
                    return w.name + std::string(1024, 'z');
                },
                [](Widget& w, const std::string& v) { w.name = v; });
    }
    void TearDown() override {
        alloc_.failing = false;
        if (L != nullptr)
            lua_close(L);
        EXPECT_EQ(gAlive, 0) << "every Tracker is destroyed once the state is closed";
        gAlloc = nullptr;
    }

    // Runs `code` protected; the status and the error text (empty on success).
    std::pair<int, std::string> Run(const std::string& code) {
        const int top = lua_gettop(L);
        if (luaL_loadstring(L, code.c_str()) != LUA_OK) {
            std::string e = lua_tostring(L, -1);
            lua_settop(L, top);
            return {LUA_ERRSYNTAX, e};
        }
        const int status = lua_pcall(L, 0, 0, 0);
        std::string text;
        if (status != LUA_OK && lua_type(L, -1) == LUA_TSTRING)
            text = lua_tostring(L, -1);
        lua_settop(L, top);
        alloc_.failing = false;
        return {status, text};
    }

    FailingAlloc alloc_;
    lua_State* L = nullptr;
};

TEST_F(LuaErrorUnwindTest, OutOfMemoryInsideBoundCodeDestroysTheFramesItLeaves) {
    struct Case {
        const char* what;
        const char* setup; // runs with memory available
        const char* code;  // runs until the bound code turns memory off
    };
    const std::vector<Case> cases = {
        {"method result push", "w = Widget('a')", "local s = w:LongText()"},
        {"userdata result push", "w = Widget('a')", "local t = w:Tracked()"},
        {"property getter", "w = Widget('a')", "local s = w.text"},
        {"constructor result", "", "local v = Widget('oom')"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Run(c.setup).first, LUA_OK);
        const int aliveBefore = gAlive;
        const int destroyedBefore = gDestroyed;
        const auto [status, text] = Run(c.code);
        EXPECT_EQ(status, LUA_ERRMEM) << text;
        EXPECT_EQ(text, "not enough memory");
        EXPECT_GT(alloc_.refused, 0);
        EXPECT_EQ(gAlive, aliveBefore) << "no Tracker of the failed call is left alive";
        EXPECT_GT(gDestroyed, destroyedBefore);
        // The state goes on: allocations, bound calls and the collector work.
        EXPECT_EQ(Run("local t = {} for i = 1, 1000 do t[i] = tostring(i) end\n"
                      "if w then w.text = 'after' end collectgarbage()"),
                  std::make_pair(LUA_OK, std::string()));
        alloc_.refused = 0;
    }
    Run("w = nil");
    lua_gc(L, LUA_GCCOLLECT);
    EXPECT_EQ(gAlive, 0);
}

TEST_F(LuaErrorUnwindTest, ScriptErrorsRaisedInsideBoundCodeKeepTheirTextAndUnwind) {
    const auto [status, text] = Run("local w = Widget('a')\n"
                                    "local t = setmetatable({}, {__index = function() error('index refused', 0) end})\n"
                                    "return w:ReadField(t)");
    EXPECT_EQ(status, LUA_ERRRUN);
    EXPECT_EQ(text, "index refused") << "Lua's error passes through the layer unchanged";
    lua_gc(L, LUA_GCCOLLECT);
    EXPECT_EQ(gAlive, 0);
    // The same call without a failing metamethod works, also after the error.
    EXPECT_EQ(Run("local w = Widget('a')\n"
                  "assert(w:ReadField(setmetatable({}, {__index = function() return 'v' end})) == 'v')"),
              std::make_pair(LUA_OK, std::string()));
}

TEST_F(LuaErrorUnwindTest, AnErrorRaisedByLuaRunsTheDestructorsOfTheCFrame) {
    // The guarantee the layer relies on: Lua is the C++ build, whose errors unwind.
    PushFunction(L, [](VarArgs args) {
        Tracker t;
        lua_pushliteral(args.L, "raised with a Tracker alive");
        lua_error(args.L);
        return 0;
    });
    lua_setglobal(L, "raise");
    const auto [status, text] = Run("raise()");
    EXPECT_EQ(status, LUA_ERRRUN);
    EXPECT_EQ(text, "raised with a Tracker alive");
    EXPECT_EQ(gAlive, 0);
    EXPECT_EQ(gDestroyed, 1);
}

} // namespace
