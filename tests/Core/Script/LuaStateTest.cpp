// The Lua state: opening, libraries, globals, collector modes, Time and Callbacks,
// running scripts and routing their errors.
#include "Core/Asset/Asset.h"
#include "Core/Script/FrameClock.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaErrorReports.h"
#include "Core/Script/LuaLimits.h"
#include "Core/Script/LuaState.h"
#include "Core/System/ExitSignals.h"
#include "Core/Thread/Logging.h"
#include "Network/MCP/McpRunRecord.h"

#include "LogLines.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <thread>

namespace {

namespace fs = std::filesystem;
using yq::LuaState;
using yq::LuaGCMode;

// Captures log lines (level and text) for the duration of a test.
class LogCapture : public scripttest::LogLines {
public:
    LogCapture() : LogLines(512) {}
};

class LuaStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("yq_luastate_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "ScriptSys");
        fs::create_directories(root / "Project");
        fs::copy_file(fs::path(YQ_TEST_DATA_DIR) / "ScriptSys" / "errorHandler.lua", root / "ScriptSys" / "errorHandler.lua");
        fs::copy_file(fs::path(YQ_TEST_DATA_DIR) / "ScriptSys" / "bootstrap.lua", root / "ScriptSys" / "bootstrap.lua");
        yq::Assets::ClearSources();
        yq::Assets::AddSource(Sys(), "ScriptSys", false, false, true, true);
        yq::Assets::AddSource(Proj(), "Project", false, false, true, true);
        yq::GetFrameClock() = yq::FrameClock{};
    }
    void TearDown() override {
        yq::Assets::ClearSources();
        fs::remove_all(root);
    }
    std::string Sys() const { return (root / "ScriptSys").generic_string(); }
    std::string Proj() const { return (root / "Project").generic_string(); }
    void Write(const std::string& rel, const std::string& text) {
        fs::path p = root / rel;
        fs::create_directories(p.parent_path());
        // Through the registry, as the program writes: the source learns of the file.
        ASSERT_TRUE(yq::Assets::WriteBinaryFile(p.generic_string(), text));
    }
    bool Open(LuaState& s) { return s.OpenLua(yq::FilePath::FromUtf8(Proj()), yq::FilePath::FromUtf8(Sys())); }
    // Runs code in the state and returns its first result as text ("ERROR: ..." on failure).
    std::string Eval(LuaState& s, const std::string& code) {
        lua_State* L = s.L();
        int top = lua_gettop(L);
        std::string out;
        if (luaL_loadstring(L, code.c_str()) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
            out = std::string("ERROR: ") + lua_tostring(L, -1);
        } else {
            size_t n = 0;
            const char* t = luaL_tolstring(L, -1, &n);
            out.assign(t, n);
        }
        lua_settop(L, top);
        return out;
    }

    fs::path root;
};

TEST_F(LuaStateTest, OpensWithTheReducedLibrarySet) {
    LogCapture log;
    LuaState s(false, nullptr);
    ASSERT_TRUE(Open(s));
    EXPECT_TRUE(log.Has(spdlog::level::info, "Open Lua"));
    for (const char* name : {"require", "io", "os", "utf8", "package"})
        EXPECT_EQ(Eval(s, std::string("return ") + name), "nil") << name;
    for (const char* name : {"coroutine", "string", "math", "table", "debug", "Time"})
        EXPECT_EQ(Eval(s, std::string("return type(") + name + ")"), "table") << name;
    Write("ScriptSys/lib.lua", "return 40 + 2");
    EXPECT_EQ(Eval(s, "return dofile('lib.lua')"), "42");
    EXPECT_EQ(Eval(s, "return select('#', dofile('missing.lua'))"), "0");
    EXPECT_EQ(Eval(s, "return dofile(5)").rfind("ERROR: stack index 1, expected string, received number", 0), 0u);
    EXPECT_EQ(LuaState::FromLuaState(s.L()), &s);
    s.ExitSystemScriptMode();
    for (const char* name : {"dofile", "require", "loadfile"})
        EXPECT_EQ(Eval(s, std::string("return ") + name), "nil") << name;
    // a second open fails and leaves the state as it was
    EXPECT_FALSE(Open(s));
    EXPECT_TRUE(log.Has(spdlog::level::err, "Init Lua Error, Lua state already initialized!"));
    EXPECT_TRUE(log.Has(spdlog::level::warn, "Init Lua Error, Lua state already initialized!"));
    s.CloseLua();
    EXPECT_FALSE(s.IsOpen());
    ASSERT_TRUE(Open(s)); // opens again after closing
}

TEST_F(LuaStateTest, DownloadedScriptStatesKeepOnlyTheTraceback) {
    LuaState s(false, nullptr);
    s.SetAllowDebugLibrary(false);
    ASSERT_TRUE(Open(s));
    EXPECT_EQ(Eval(s, "return type(debug.traceback)"), "function");
    EXPECT_EQ(Eval(s, "return debug.getinfo"), "nil");
    EXPECT_EQ(Eval(s, "return debug.sethook"), "nil");
    EXPECT_EQ(Eval(s, "return debug.getregistry"), "nil");
}

TEST_F(LuaStateTest, PrecompiledChunksAreRefusedEverywhere) {
    LuaState s(false, nullptr);
    ASSERT_TRUE(Open(s));
    EXPECT_EQ(Eval(s, "local f, e = load(string.dump(function() return 1 end)) return e"),
              "attempt to load a binary chunk (mode is 't')");
    EXPECT_EQ(Eval(s, "local f, e = load(string.dump(function() return 1 end), 'x', 'b') return e"),
              "attempt to load a binary chunk (mode is 't')");
    EXPECT_EQ(Eval(s, "return load('return 7')()"), "7");
    // a script file holding bytecode does not run either
    lua_State* L = s.L();
    ASSERT_EQ(luaL_loadstring(L, "return 1"), LUA_OK);
    std::string bin;
    lua_dump(
        L,
        [](lua_State*, const void* p, size_t n, void* ud) {
            static_cast<std::string*>(ud)->append(static_cast<const char*>(p), n);
            return 0;
        },
        &bin, 0);
    lua_pop(L, 1);
    Write("ScriptSys/bin.lua", bin);
    EXPECT_FALSE(s.DoFile("bin.lua").Ok());
}

TEST_F(LuaStateTest, TypeGlobalReadsTheEngineTypeName) {
    LuaState s(false, nullptr);
    ASSERT_TRUE(Open(s));
    lua_State* L = s.L();
    lua_newuserdatauv(L, 4, 0);
    lua_createtable(L, 0, 1);
    lua_pushstring(L, "Vec3");
    lua_setfield(L, -2, "yqtypestr");
    lua_setmetatable(L, -2);
    lua_setglobal(L, "vec");
    lua_newuserdatauv(L, 4, 0);
    lua_setglobal(L, "plain");
    lua_pushlightuserdata(L, &s);
    lua_setglobal(L, "light");
    EXPECT_EQ(Eval(s, "return type(vec)"), "Vec3");
    EXPECT_EQ(Eval(s, "return type(plain)"), "userdata");
    EXPECT_EQ(Eval(s, "return type({})"), "table");
    EXPECT_EQ(Eval(s, "return type(light)"), "userdata");
    EXPECT_EQ(Eval(s, "return type(1)"), "number");
}

TEST_F(LuaStateTest, LogGlobalsJoinStringsAndNumbers) {
    LogCapture log;
    LuaState s(false, nullptr);
    ASSERT_TRUE(Open(s));
    Eval(s, "Log('a', 1, nil, true, 'b')");
    EXPECT_TRUE(log.Has(spdlog::level::info, "a1b"));
    Eval(s, "LogErr('x', 2.5, {}, 'y')");
    EXPECT_TRUE(log.Has(spdlog::level::err, "x2.5y"));
    Eval(s, "OnLuaError('boom', 'at line 3')");
    EXPECT_TRUE(log.Has(spdlog::level::debug, "Lua reported: 'boom\nat line 3'"));
    EXPECT_TRUE(log.Has(spdlog::level::warn, "Failed to report Lua error: boom\nat line 3"));
    EXPECT_EQ(Eval(s, "OnLuaError(1, 'x')").rfind("ERROR: stack index 1, expected string", 0), 0u);
}

TEST_F(LuaStateTest, MathRandomFormsAndSeeds) {
    LuaState s(false, nullptr);
    ASSERT_TRUE(Open(s));
    EXPECT_EQ(Eval(s, R"(
        for i = 1, 200 do
            local a = math.random(1, 6)
            if math.type(a) ~= 'integer' or a < 1 or a > 6 then return 'bad range ' .. a end
            local b = math.random(6)
            if math.type(b) ~= 'integer' or b < 1 or b > 6 then return 'bad single ' .. b end
            local c = math.random(1.0, 6)
            if math.type(c) ~= 'float' or c < 1 or c >= 6 then return 'bad real ' .. c end
            local d = math.random()
            if d < 0 or d >= 1 then return 'bad unit ' .. d end
            local e = math.random(6.0)
            if math.type(e) ~= 'integer' or e < 1 or e > 6 then return 'bad integral ' .. e end
        end
        return math.type(math.random(0))
    )"),
              "integer");
    EXPECT_EQ(Eval(s, "return math.type(math.random(math.mininteger, math.maxinteger))"), "integer");
    EXPECT_EQ(Eval(s, "return math.random(2.5)").rfind("ERROR: stack index 1, expected number, received number: not a "
                                                       "numeric type that fits exactly an integer",
                                                       0),
              0u);
    EXPECT_EQ(Eval(s, "return math.random('x')").rfind("ERROR: stack index 1", 0), 0u);
    EXPECT_EQ(Eval(s, "return math.random(1, 2, 3)"), std::string("ERROR: ") + "[string \"return math.random(1, 2, 3)\"]:1: " + yq::lua::kErrNoMatch);
    EXPECT_EQ(Eval(s, "return math.random('a', 'b')"), std::string("ERROR: ") + "[string \"return math.random('a', 'b')\"]:1: " + yq::lua::kErrNoMatch);
    const char* seq = "local t = {} for i = 1, 5 do t[i] = math.random(1000000) end return table.concat(t, ',')";
    Eval(s, "math.randomseed(5.9)");
    std::string a = Eval(s, seq);
    Eval(s, "math.randomseed(5)");
    EXPECT_EQ(Eval(s, seq), a);
    Eval(s, "math.randomseed(2^32 + 5)");
    EXPECT_EQ(Eval(s, seq), a);
    Eval(s, "math.randomseed(6)");
    EXPECT_NE(Eval(s, seq), a);
    EXPECT_EQ(Eval(s, "math.randomseed('x')").rfind("ERROR: stack index 1", 0), 0u);
}

TEST_F(LuaStateTest, CollectorModes) {
    LogCapture log;
    EXPECT_EQ(LuaState::ParseGCMode("generational"), LuaGCMode::Generational);
    EXPECT_EQ(LuaState::ParseGCMode("incremental"), LuaGCMode::Incremental);
    EXPECT_FALSE(LuaState::ParseGCMode("Incremental").has_value());
    EXPECT_EQ(LuaState::GCModeFromOption("fast", LuaGCMode::Generational), LuaGCMode::Generational);
    EXPECT_TRUE(log.Has(spdlog::level::warn,
                        "Unknown Lua GC mode 'fast' (expected 'generational' or 'incremental'), using generational"));
    EXPECT_STREQ(LuaState::GCModeName(LuaGCMode::Incremental), "incremental");

    LuaState s(false, nullptr);
    s.SetGCMode(LuaGCMode::Incremental); // closed: only stored
    EXPECT_FALSE(log.Contains("Lua GC mode: incremental"));
    ASSERT_TRUE(Open(s));
    EXPECT_TRUE(log.Contains("Lua GC mode: incremental ("));
    EXPECT_EQ(s.HeapAtFullCollect() / 1024 > 0, true);
    // the client's growth-gated step leaves an incremental collector alone
    Eval(s, "junk = {} for i = 1, 100000 do junk[i] = {i} end");
    s.StepGCIfGrown(1);
    EXPECT_EQ(s.HeapAtLastStep(), 0);

    LuaState g(false, nullptr);
    ASSERT_TRUE(Open(g));
    std::int64_t h0 = g.HeapAtFullCollect();
    Eval(g, "junk = {} for i = 1, 20000 do junk[i] = {i} end");
    // less than 100 % growth: only a basic step
    g.StepGCIfGrown(2 * 1024 * 1024);
    EXPECT_EQ(g.HeapAtLastStep(), 0);
    EXPECT_EQ(g.HeapAtFullCollect(), h0);
    g.StepGCIfGrown(1); // grown by at least 1 byte: the step runs and a full collection follows
    EXPECT_GT(g.HeapAtLastStep(), 0);
    EXPECT_NE(g.HeapAtFullCollect(), h0);
    g.CollectGarbage();
    EXPECT_EQ(LuaState::FromLuaState(nullptr), nullptr);
    yq::lua::OwnedState foreign;
    EXPECT_EQ(LuaState::FromLuaState(foreign.Get()), nullptr);
}

TEST_F(LuaStateTest, FullCollectionThresholdIsDoubleTheLastHeapInStepsOfHundred) {
    // H = 1050 after a full collection: 1050 + (1050 / 100) * 100 = 2050.
    EXPECT_FALSE(LuaState::NeedsFullCollect(2050, 1050));
    EXPECT_TRUE(LuaState::NeedsFullCollect(2051, 1050));
    EXPECT_FALSE(LuaState::NeedsFullCollect(0, 0) );
}

TEST_F(LuaStateTest, ErrorHandlerBinding) {
    LogCapture log;
    {
        LuaState s(false, nullptr);
        ASSERT_TRUE(Open(s));
        EXPECT_TRUE(s.InitLua());
        EXPECT_EQ(s.CallSafely().function.Type(), LUA_TFUNCTION);
        EXPECT_TRUE(s.DoFile("bootstrap.lua").Ok());
    }
    ASSERT_TRUE(yq::Assets::DeletePath((root / "ScriptSys" / "errorHandler.lua").generic_string()));
    {
        LuaState s(false, nullptr);
        ASSERT_TRUE(Open(s));
        EXPECT_FALSE(s.InitLua());
        EXPECT_TRUE(log.Has(spdlog::level::err, "Lua failed to dofile(errorHandler.lua)"));
        EXPECT_TRUE(log.Has(spdlog::level::warn, "Lua error, DoFile - file not found: " + Sys() + "/errorHandler.lua"));
        // callbacks then have no effect
        Eval(s, "Callbacks = { update = function() hit = true end }");
        s.CallbackUpdate(0.1);
        EXPECT_EQ(Eval(s, "return hit"), "nil");
    }
    Write("ScriptSys/errorHandler.lua", "x = 1");
    {
        LuaState s(false, nullptr);
        ASSERT_TRUE(Open(s));
        EXPECT_FALSE(s.InitLua());
        EXPECT_TRUE(log.Has(spdlog::level::err, "Lua __callSafely was not found."));
    }
}

TEST_F(LuaStateTest, TimeTableFollowsTheFrameClock) {
    LuaState s(false, nullptr);
    ASSERT_TRUE(Open(s));
    yq::FrameClock& c = yq::GetFrameClock();
    c.realDeltaTime = 0.05;
    c.unscaledDeltaTime = 0.05;
    c.deltaTime = 0.05;
    c.appFrame = 12;
    s.UpdateTimeTable();
    EXPECT_EQ(Eval(s, "return Time.rdt == 0.05 and Time.udt == 0.05 and math.type(Time.appFrame)"), "integer");
    EXPECT_EQ(Eval(s, "return Time.fps"), "20.0");
    EXPECT_EQ(Eval(s, "return Time.fixedFPS"), "60.0");
    // a scale written by a script is read back at the next update
    Eval(s, "Time.timeScale = 0.5 Time.timeScaleToSet = 3");
    s.UpdateTimeTable();
    EXPECT_EQ(c.timeScale, 0.5);
    EXPECT_EQ(Eval(s, "return Time.timeScaleToSet"), "nil");
    Eval(s, "Time.timeScale = 'x'");
    s.UpdateTimeTable();
    EXPECT_EQ(c.timeScale, 0.5);
    EXPECT_EQ(Eval(s, "return Time.timeScale"), "0.5");
    // TimeScale (capital) is read in the late update only, and never written
    Eval(s, "Time.TimeScale = 2");
    s.UpdateTimeTable();
    EXPECT_EQ(c.timeScale, 0.5);
    s.ReadTimeScale();
    EXPECT_EQ(c.timeScale, 2.0);
    EXPECT_EQ(Eval(s, "return Time.TimeScale"), "2");
    // scales that are not finite numbers leave the clock as it was, on both paths
    for (const char* bad : {"0/0", "math.huge", "-math.huge"}) {
        Eval(s, std::string("Time.timeScale = ") + bad + " Time.TimeScale = " + bad);
        s.UpdateTimeTable();
        s.ReadTimeScale();
        EXPECT_EQ(c.timeScale, 2.0) << bad;
        EXPECT_EQ(Eval(s, "return Time.timeScale"), "2.0") << bad;
    }
    Eval(s, "Time.TimeScale = nil");
    // replaced by a non-table: a fresh table; by another table: that one is filled
    Eval(s, "Time = 5");
    s.UpdateTimeTable();
    EXPECT_EQ(Eval(s, "return type(Time)"), "table");
    Eval(s, "mine = {} Time = mine");
    s.UpdateTimeTable();
    EXPECT_EQ(Eval(s, "return Time == mine and mine.frame ~= nil"), "true");
    c.realDeltaTime = 0;
    s.UpdateTimeTable();
    EXPECT_EQ(Eval(s, "return Time.fps"), "0.0");
    // a Time userdata whose metamethods fail does not break the engine
    Eval(s, "Time = setmetatable({}, {__newindex = function() error('no') end})");
    s.UpdateTimeTable();
    EXPECT_EQ(lua_gettop(s.L()), 0);
}

TEST_F(LuaStateTest, CallbacksAreCalledThroughCallSafely) {
    LogCapture log;
    LuaState s(false, nullptr);
    ASSERT_TRUE(Open(s));
    ASSERT_TRUE(s.InitLua());
    s.CallbackOnClose();
    EXPECT_TRUE(log.Has(spdlog::level::info, "LuaState::CallbackOnClose - callback not found!"));
    Eval(s, "Callbacks = { update = function(dt) got = dt end, onClose = function() closed = true end,"
            "onUniversalLink = function(l) link = l end }");
    EXPECT_TRUE(s.HasCallback("update"));
    s.CallbackUpdate(0.25);
    EXPECT_EQ(Eval(s, "return got"), "0.25");
    s.CallbackOnUniversalLink("halvorn://w/1");
    EXPECT_EQ(Eval(s, "return link"), "halvorn://w/1");
    s.CallbackOnClose();
    EXPECT_TRUE(log.Has(spdlog::level::info, "LuaState::CallbackOnClose - calling the callback now"));
    EXPECT_EQ(Eval(s, "return closed"), "true");
    // an error inside a callback is handled by the script side and logged
    Eval(s, "Callbacks.update = function() error('cb failed') end");
    s.CallbackUpdate(0.1);
    EXPECT_TRUE(log.Contains("cb failed"));
    EXPECT_EQ(lua_gettop(s.L()), 0);
    // not a function, or Callbacks not a table: nothing is called
    Eval(s, "Callbacks = { update = 5 }");
    EXPECT_FALSE(s.HasCallback("update"));
    lua_State* L = s.L();
    lua_newuserdatauv(L, 1, 0);
    lua_createtable(L, 0, 1);
    luaL_loadstring(L, "return {update = function() hit = 1 end}");
    lua_call(L, 0, 1);
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
    lua_setglobal(L, "Callbacks");
    EXPECT_FALSE(s.HasCallback("update"));
    s.CallbackUpdate(0.1);
    EXPECT_EQ(Eval(s, "return hit"), "nil");
}

TEST_F(LuaStateTest, DoFileKeepsInsideTheScriptRoots) {
    LogCapture log;
    LuaState s(false, nullptr);
    ASSERT_TRUE(Open(s));
    Write("ScriptSys/dir/x.lua", "return 'x'");
    Write("Project/p.lua", "return 'p'");
    EXPECT_FALSE(s.DoFile("sub/../x.lua").Ok());
    EXPECT_TRUE(log.Has(spdlog::level::warn, "Lua error, DoFile - relative paths with '..' are not allowed: sub/../x.lua"));
    EXPECT_FALSE(s.DoFile("a..b.lua").Ok());
    EXPECT_FALSE(s.DoFile(Sys() + "/dir/x.lua").Ok());
    EXPECT_TRUE(log.Has(spdlog::level::warn, "Lua error, DoFile - absolute paths are not allowed: " + Sys() + "/dir/x.lua"));
    EXPECT_FALSE(s.DoFile(".").Ok()); // one character: no ".." test, then not found
    EXPECT_TRUE(log.Has(spdlog::level::warn, "Lua error, DoFile - file not found: " + Sys() + "/."));
    {
        yq::ScriptResult r = s.DoFile("dir\\x.lua");
        ASSERT_TRUE(r.Ok());
        ASSERT_EQ(r.Count(), 1);
        EXPECT_STREQ(lua_tostring(s.L(), r.Index(0)), "x");
    }
    EXPECT_EQ(lua_gettop(s.L()), 0);
    Write("ScriptSys/dir/bad.lua", "error('bad file')");
    EXPECT_FALSE(s.DoFile("dir\\bad.lua").Ok());
    EXPECT_TRUE(log.Contains("[string \"dir\\bad.lua\"]:1: bad file\nstack traceback:"));
    // user mode resolves against the project
    s.ExitSystemScriptMode();
    EXPECT_FALSE(s.DoFile("dir/x.lua").Ok());
    EXPECT_TRUE(s.DoFile("p.lua").Ok());
    EXPECT_EQ(s.ReadScriptText("p.lua"), "return 'p'");
    EXPECT_EQ(s.ReadScriptText("dir/x.lua"), "return 'x'"); // falls back to the system folder
    EXPECT_EQ(s.ReadScriptText("../ScriptSys/dir/x.lua"), "");
    EXPECT_EQ(s.ReadScriptText("nothing.lua"), "");
    EXPECT_EQ(lua_gettop(s.L()), 0);
}

TEST_F(LuaStateTest, ScriptAssetsCompileOnceAndRunEachTime) {
    LogCapture log;
    LuaState s(false, nullptr);
    ASSERT_TRUE(Open(s));
    ASSERT_TRUE(s.InitLua());
    s.ExitSystemScriptMode();
    Write("Project/counter.lua", "runs = (runs or 0) + 1 return { n = runs }");
    auto asset = yq::Assets::FindAssetByFullPath(Proj() + "/counter.lua");
    ASSERT_TRUE(asset);
    yq::LuaReference out;
    EXPECT_TRUE(s.DoAssetFile(asset, out, ""));
    EXPECT_EQ(out.Type(), LUA_TTABLE);
    EXPECT_TRUE(s.IsCompiled(asset->fullPath));
    EXPECT_TRUE(s.DoAssetFile(asset, out, ""));
    EXPECT_EQ(Eval(s, "return runs"), "2");
    EXPECT_TRUE(s.IsScriptKnown(asset));
    EXPECT_FALSE(s.IsScriptChanged(asset));
    Write("Project/counter.lua", "return {}");
    EXPECT_TRUE(s.IsScriptChanged(asset));
    s.ForgetCompiledScript(asset);
    EXPECT_FALSE(s.IsCompiled(asset->fullPath));

    Write("Project/number.lua", "return 5");
    auto num = yq::Assets::FindAssetByFullPath(Proj() + "/number.lua");
    EXPECT_FALSE(s.DoAssetFile(num, out, "number"));
    EXPECT_FALSE(s.IsCompiled(num->fullPath));

    const std::string bom = "\xEF\xBB\xBF";
    Write("Project/bom.lua", bom + "return { ok = true }");
    auto b = yq::Assets::FindAssetByFullPath(Proj() + "/bom.lua");
    EXPECT_TRUE(s.DoFile(b, "bom.lua").Ok());
    EXPECT_FALSE(s.PrecompileObjScript(b));
    EXPECT_TRUE(log.Contains("Error precompiling Lua script bom.lua - error: "));
    EXPECT_TRUE(s.DoAssetFile(b, out, ""));

    Write("Project/a/good.lua", "return { }");
    Write("Project/apiEmmyKorvane.lua", "this is not lua");
    s.PrecompileAllScripts();
    EXPECT_TRUE(s.IsCompiled(Proj() + "/a/good.lua"));
    EXPECT_FALSE(log.Contains("Error precompiling Lua script apiEmmyKorvane.lua"));

    EXPECT_FALSE(s.DoAssetFile(nullptr, out, "nul.lua"));
    EXPECT_TRUE(log.Has(spdlog::level::warn, "Lua error, DoFile - null asset! file: nul.lua"));
    EXPECT_EQ(lua_gettop(s.L()), 0);
}

TEST_F(LuaStateTest, ErrorsGoToTheScriptHandlerAndTheLog) {
    LogCapture log;
    LuaState s(false, nullptr);
    ASSERT_TRUE(Open(s));
    ASSERT_TRUE(s.InitLua());
    std::string err;
    EXPECT_FALSE(s.DoScript("error('first')", err).Ok());
    EXPECT_EQ(err.rfind("[string \"error('first')\"]:1: first\nstack traceback:", 0), 0u) << err;
    EXPECT_TRUE(log.Contains("first\nstack traceback:"));
    // recorded by generateError of the error-handler script
    EXPECT_EQ(Eval(s, "return #errHandler.errors"), "1");
    // a script-defined Callbacks.error takes precedence
    Eval(s, "Callbacks = { error = function(t) seen = t end }");
    s.ReportError("custom text");
    EXPECT_EQ(Eval(s, "return seen"), "custom text");
    EXPECT_TRUE(log.Has(spdlog::level::warn, "custom text"));
    {
        yq::ScriptResult r = s.DoScript("return 1 +");
        EXPECT_FALSE(r.Ok());
    }
    EXPECT_EQ(Eval(s, "return seen:find('stack traceback') == nil"), "true"); // compile errors: no traceback
    std::string longCode = "error('x')" + std::string(600, ' ');
    EXPECT_FALSE(s.DoScript(longCode, err).Ok());
    EXPECT_NE(err.find("..."), std::string::npos);
    LuaState closed(false, nullptr);
    EXPECT_FALSE(closed.DoScript("return 1", err).Ok());
    EXPECT_EQ(err, "Lua DoScript error, Lua state is not initialized!");
    EXPECT_EQ(lua_gettop(s.L()), 0);
}

TEST_F(LuaStateTest, LuaToStringForms) {
    LuaState s(false, nullptr);
    EXPECT_EQ(s.LuaToString(yq::LuaReference()), "Lua state not initialized");
    ASSERT_TRUE(Open(s));
    lua_State* L = s.L();
    auto ref = [&](const char* code) {
        luaL_loadstring(L, code);
        lua_call(L, 0, 1);
        return yq::lua::LuaRef::Pop(L);
    };
    EXPECT_EQ(s.LuaToString(ref("return setmetatable({}, {__tostring = function() return 'x' end})")), "x");
    EXPECT_EQ(s.LuaToString(ref("return nil")), "nil");
    EXPECT_EQ(s.LuaToString(ref("return 'abc'")), "abc");
    Eval(s, "tostring = function() return 1.5 end");
    EXPECT_EQ(s.LuaToString(ref("return {}")), "1.500000");
    Eval(s, "tostring = function() return true end");
    EXPECT_EQ(s.LuaToString(ref("return {}")), "true");
    Eval(s, "tostring = function() return {} end");
    EXPECT_EQ(s.LuaToString(ref("return {}")), "Lua tostring returned unexpected type: 5");
    Eval(s, "tostring = function() error('no') end");
    EXPECT_FALSE(s.LuaToString(ref("return {}")).empty());
    Eval(s, "tostring = nil");
    EXPECT_EQ(s.LuaToString(ref("return {}")), "Lua tostring function not found or returned unexpected type");
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(LuaStateTest, McpRunsCollectResultsErrorsAndPrints) {
    LuaState s(false, nullptr);
    yq::McpRunRecord closed;
    s.RunLuaForMcp(closed);
    EXPECT_EQ(closed.errors, std::vector<std::string>{"Error: no lua state, probably in loading state now, try again later"});
    // an errHandler without valueToString: tables come back through tostring
    Write("ScriptSys/errorHandler.lua",
          "errHandler = { errors = {}, prints = '' } function __callSafely(f, ...) return f(...) end");
    ASSERT_TRUE(Open(s));
    ASSERT_TRUE(s.InitLua());
    yq::McpRunRecord empty;
    s.RunLuaForMcp(empty);
    EXPECT_EQ(empty.errors, std::vector<std::string>{"Error: no lua code given to run"});
    yq::McpRunRecord r;
    r.code = "return 1, {a=1}";
    s.RunLuaForMcp(r);
    ASSERT_EQ(r.results.size(), 2u);
    EXPECT_EQ(r.results[0], "1");
    EXPECT_EQ(r.results[1].rfind("table: ", 0), 0u);
    EXPECT_TRUE(r.errors.empty());
    EXPECT_TRUE(s.GetPrintsBySessionId(1).empty());
    yq::McpRunRecord bad;
    bad.code = "return +";
    s.RunLuaForMcp(bad);
    ASSERT_EQ(bad.errors.size(), 1u);
    EXPECT_EQ(bad.errors[0].rfind("[mcp:run_lua]:1:", 0), 0u) << bad.errors[0];
    yq::McpRunRecord fails;
    fails.code = "error('run failed', 0)";
    s.RunLuaForMcp(fails);
    ASSERT_EQ(fails.errors.size(), 1u);
    EXPECT_EQ(fails.errors[0].rfind("run failed\nstack traceback:", 0), 0u);
    EXPECT_EQ(lua_gettop(s.L()), 0);
}

// The error handler may be a userdata: a table returned by an MCP run is still shown by
// its valueToString, called as a method with the table.
TEST_F(LuaStateTest, McpTablesAreShownByTheValueToStringOfAUserdataErrHandler) {
    Write("ScriptSys/errorHandler.lua", "function __callSafely(f, ...) return f(...) end");
    LuaState s(false, nullptr);
    ASSERT_TRUE(Open(s));
    ASSERT_TRUE(s.InitLua());
    lua_State* L = s.L();
    lua_newuserdatauv(L, 1, 0);
    ASSERT_EQ(luaL_loadstring(L, "return {__index = {valueToString = function(self, v) "
                                 "return (self == errHandler and 'shown ' or 'not a method ') .. v.a end}}"),
              LUA_OK);
    lua_call(L, 0, 1);
    lua_setmetatable(L, -2);
    lua_setglobal(L, "errHandler");
    yq::McpRunRecord r;
    r.code = "return {a = 'x'}, 2";
    s.RunLuaForMcp(r);
    EXPECT_EQ(r.results, (std::vector<std::string>{"shown x", "2"}));
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(LuaStateTest, McpRunsThroughTheShippedErrorHandler) {
    LuaState s(false, nullptr);
    ASSERT_TRUE(Open(s));
    ASSERT_TRUE(s.InitLua());
    ASSERT_TRUE(s.DoFile("bootstrap.lua").Ok());
    s.ExitSystemScriptMode();
    yq::McpRunRecord r;
    r.code = "print('hello', 2) return {b = 2, a = 'x'}";
    s.RunLuaForMcp(r);
    EXPECT_EQ(r.results, std::vector<std::string>{"{a = \"x\", b = 2}"});
    EXPECT_EQ(r.prints, std::vector<std::string>{"hello\t2"});
    yq::McpRunRecord e;
    e.code = "local t = nil return t.x";
    s.RunLuaForMcp(e);
    ASSERT_EQ(e.errors.size(), 1u);
    EXPECT_NE(e.errors[0].find("attempt to index a nil value"), std::string::npos);
    EXPECT_TRUE(s.GetErrorsBySessionId(2).empty()); // sessions are cleared after the run
    EXPECT_EQ(lua_gettop(s.L()), 0);
}

TEST_F(LuaStateTest, SessionQueriesFallBackToTheRecords) {
    Write("ScriptSys/errorHandler.lua", R"(
        errHandler = { errors = { {place = 'P', message = 'M', count = 3, values = 'V'}, 'skip', 5,
                                  {message = 'only'} }, prints = '' }
        function __callSafely(f, ...) return f(...) end)");
    LuaState s(false, nullptr);
    ASSERT_TRUE(Open(s));
    ASSERT_TRUE(s.InitLua());
    std::vector<std::string> lines = s.GetErrorsBySessionId(7);
    std::multiset<std::string> got(lines.begin(), lines.end());
    EXPECT_EQ(got, (std::multiset<std::string>{"P: M (3)\nV", "only"}));
    EXPECT_TRUE(s.GetPrintsBySessionId(7).empty());
    Eval(s, "errHandler.prints = 'p1'");
    EXPECT_EQ(s.GetPrintsBySessionId(7), std::vector<std::string>{"p1"});
    EXPECT_TRUE(s.SetErrorSessionId(3)); // no setSessionId function: the failed call is dropped
    Eval(s, "errHandler = nil");
    EXPECT_FALSE(s.SetErrorSessionId(3));
    EXPECT_TRUE(s.GetErrorsBySessionId(7).empty());
}

TEST(LuaErrorReports, LinesOfRecords) {
    yq::lua::OwnedState st;
    lua_State* L = st.Get();
    luaL_openlibs(L);
    auto line = [&](const char* rec) {
        luaL_loadstring(L, (std::string("return ") + rec).c_str());
        lua_call(L, 0, 1);
        std::string s = yq::FormatErrorReport(L, -1);
        lua_pop(L, 1);
        return s;
    };
    EXPECT_EQ(line("{place='P', message='M', count=3, infoStr='', stackTrace='', values='V'}"), "P: M (3)\nV");
    EXPECT_EQ(line("{message='M'}"), "M");
    const char* noSuffix[] = {"1", "0", "-4", "'7'", "1.5", "1/0", "0/0", "2^70"};
    for (const char* c : noSuffix)
        EXPECT_EQ(line((std::string("{message='M', count=") + c + "}").c_str()), "M") << c;
    EXPECT_EQ(line("{message='M', count=2.9}"), "M (2)");
    EXPECT_EQ(line("{place='P', message=42}"), "P: ");
    EXPECT_EQ(line("{stackTrace='T'}"), "\nT");
    EXPECT_EQ(line("{message='M', infoStr='I', values='V', stackTrace='T'}"), "M\nI\nV\nT");
    EXPECT_EQ(line("setmetatable({}, {__index = function(_, k) if k == 'message' then return 'via index' end end})"),
              "via index");
    EXPECT_EQ(line("setmetatable({}, {__index = function() error('boom') end})"), "");

    luaL_loadstring(L, "return { {message='a'}, 'x', 5, {message='b'} }");
    lua_call(L, 0, 1);
    EXPECT_EQ(yq::FormatErrorReports(L, -1).size(), 2u);
    lua_pop(L, 1);
    lua_newtable(L);
    EXPECT_TRUE(yq::FormatErrorReports(L, -1).empty());
    lua_pop(L, 1);
    luaL_loadstring(L, "return { 'a', 5, 'b' }");
    lua_call(L, 0, 1);
    EXPECT_EQ(yq::CollectStringValues(L, -1), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(yq::ReadReportString(L, -1, "missing"), "");
    lua_pop(L, 1);
    EXPECT_EQ(lua_gettop(L), 0);
}

} // namespace

namespace {

class LuaBoundaryTest : public LuaStateTest {};

TEST_F(LuaBoundaryTest, StrictGlobalsAndOddErrorValuesNeverEndTheProgram) {
    LogCapture log;
    LuaState s(false, nullptr);
    ASSERT_TRUE(Open(s));
    ASSERT_TRUE(s.InitLua());
    // a strict _G raises on every unknown global, the engine reads its globals raw
    Eval(s, "setmetatable(_G, {__index = function(_, k) error('no global ' .. tostring(k)) end,"
            " __newindex = function(_, k) error('no new global ' .. tostring(k)) end})");
    s.ReportError("routed");
    EXPECT_TRUE(s.HasCallback("update") == false);
    s.CallbackUpdate(0.1);
    s.UpdateTimeTable();
    (void)s.GetErrorsBySessionId(1);
    (void)s.SetErrorSessionId(2);
    s.ClearErrorSession(2);
    s.ExitSystemScriptMode();
    // Callbacks whose table raises on reads
    Eval(s, "rawset(_G, 'Callbacks', setmetatable({}, {__index = function() error('trap') end}))");
    s.CallbackUpdate(0.1);
    s.ReportError("again");
    // error handler tables removed or replaced by other values
    Eval(s, "rawset(_G, 'errHandler', 5) rawset(_G, 'generateError', nil)");
    s.ReportError("without helpers");
    EXPECT_TRUE(s.GetErrorsBySessionId(3).empty());
    // error values of every odd kind become text
    std::string err;
    const std::pair<const char*, const char*> cases[] = {
        {"error(setmetatable({}, {__tostring = function() error('inner') end}))", "(error object is a table value)"},
        {"error(setmetatable({}, {__tostring = function() return {} end}))", "(error object is a table value)"},
        {"error(setmetatable({}, {__tostring = function() return 'shown' end}))", "shown"},
        {"error(setmetatable({}, {__name = 5}))", "table: "},
        {"error(nil)", "nil"},
        {"error(42)", "42"},
    };
    for (const auto& [code, want] : cases) {
        lua_State* L = s.L();
        ASSERT_EQ(luaL_loadstring(L, code), LUA_OK);
        yq::lua::CallResult r = yq::lua::PCall(L, 0, yq::lua::LuaRef());
        EXPECT_FALSE(r.Ok()) << code;
        EXPECT_EQ(r.Error().rfind(want, 0), 0u) << code << " gave " << r.Error();
    }
    EXPECT_FALSE(s.DoScript("error(setmetatable({}, {__tostring = function() error('x') end}))", err).Ok());
    EXPECT_EQ(lua_gettop(s.L()), 0);
    EXPECT_EQ(Eval(s, "return 1 + 1"), "2");
}

TEST_F(LuaBoundaryTest, LoadersRefuseBytecodeAndLeaveNoFileReader) {
    LuaState s(false, nullptr);
    ASSERT_TRUE(Open(s));
    EXPECT_EQ(Eval(s, "return loadfile"), "nil"); // also in system-script mode
    Write("ScriptSys/bin.lua", "");
    {
        lua_State* L = s.L();
        ASSERT_EQ(luaL_loadstring(L, "return 1"), LUA_OK);
        std::string bin;
        lua_dump(
            L,
            [](lua_State*, const void* p, size_t n, void* ud) {
                static_cast<std::string*>(ud)->append(static_cast<const char*>(p), n);
                return 0;
            },
            &bin, 0);
        lua_pop(L, 1);
        Write("ScriptSys/bin.lua", bin);
    }
    EXPECT_EQ(Eval(s, "return select('#', dofile('bin.lua'))"), "0");
    EXPECT_EQ(Eval(s, "return select(2, load(string.dump(function() end)))"), "attempt to load a binary chunk (mode is 't')");
    EXPECT_EQ(Eval(s, "local parts = {string.dump(function() end)} return select(2, load(function() return table.remove(parts) end))"),
              "attempt to load a binary chunk (mode is 't')");
}

TEST_F(LuaBoundaryTest, DebugLibraryIsReducedUnlessTheStateOptsIn) {
    LuaState plain(false, nullptr);
    ASSERT_TRUE(Open(plain));
    EXPECT_EQ(Eval(plain, "return type(debug.traceback)"), "function");
    for (const char* fn : {"getinfo", "sethook", "getregistry", "getupvalue", "setupvalue", "setmetatable", "getlocal"})
        EXPECT_EQ(Eval(plain, std::string("return debug.") + fn), "nil") << fn;
    LuaState trusted(false, nullptr);
    trusted.SetAllowDebugLibrary(true);
    ASSERT_TRUE(Open(trusted));
    EXPECT_EQ(Eval(trusted, "return type(debug.getinfo)"), "function");
}

TEST_F(LuaBoundaryTest, LinksOutOfTheScriptFoldersAreNotFollowed) {
    LogCapture log;
    Write("outside/secret.lua", "return 'secret'");
    Write("Project/inside.lua", "return 'inside'");
    fs::create_symlink(root / "outside" / "secret.lua", root / "ScriptSys" / "link.lua");
    fs::create_directory_symlink(root / "outside", root / "Project" / "dirlink");
    fs::create_symlink(root / "Project" / "inside.lua", root / "Project" / "ok.lua");
    // The new names reach the asset registry as the file watcher reports them; the
    // sources refuse the ones leading outside their folders.
    for (const char* rel : {"ScriptSys/link.lua", "Project/dirlink/secret.lua", "Project/ok.lua"})
        yq::Assets::UpdateAssetByFile((root / rel).generic_string(), 1, "", yq::Guid(), false);
    LuaState s(false, nullptr);
    ASSERT_TRUE(Open(s));
    EXPECT_FALSE(s.DoFile("link.lua").Ok());
    EXPECT_TRUE(log.Has(spdlog::level::warn, "Lua error, DoFile - the path leads out of the script folder: link.lua"));
    s.ExitSystemScriptMode();
    EXPECT_FALSE(s.DoFile("dirlink/secret.lua").Ok());
    EXPECT_EQ(s.ReadScriptText("dirlink/secret.lua"), "");
    EXPECT_EQ(s.ReadScriptText("ok.lua"), "return 'inside'"); // a link that stays inside is fine
    EXPECT_TRUE(s.DoFile("ok.lua").Ok());
}

} // namespace

namespace {

// Scripts that would freeze or exhaust the program, each ended by the limit it names;
// the state runs the next entry as before.
class LuaLimitsTest : public LuaStateTest {};

TEST_F(LuaLimitsTest, EachEntryEndsAtItsLimitAndTheStateStaysUsable) {
    LuaState s(false, nullptr);
    ASSERT_TRUE(Open(s));
    ASSERT_TRUE(s.InitLua());
    const yq::lua::Limits program = yq::lua::GetLimits(s.L());
    EXPECT_EQ(program.memoryBytes, yq::lua::kStateMemoryCap);
    EXPECT_EQ(program.instructions, yq::lua::kEntryInstructionBudget);
    // Small limits keep the test short; the mechanism is the program's. The budget's time
    // (2 s of the thread's processor time at 10 ns an instruction) leaves the memory cases
    // room to fill the cap on a slow machine or in a sanitizer build, where allocations
    // cost several times more.
    yq::lua::SetLimits(s.L(), {std::size_t(24) * 1024 * 1024, 200'000'000});
    struct Case {
        const char* name;
        const char* code;
        const char* limit;
    };
    const Case cases[] = {
        {"endless loop", "while true do end", "instruction budget"},
        {"caught by pcall", "while true do pcall(function() while true do end end) end", "instruction budget"},
        {"caught by xpcall", "while true do xpcall(function() while true do end end, function(e) return e end) end",
         "instruction budget"},
        {"caught by coroutine.resume",
         "while true do coroutine.resume(coroutine.create(function() while true do end end)) end",
         "instruction budget"},
        {"inside a coroutine", "coroutine.wrap(function() while true do end end)()", "instruction budget"},
        {"endless recursion of calls", "local function f() return f() end f()", "instruction budget"},
        {"growing table", "local t = {} for i = 1, 1e9 do t[i] = i end", "memory cap"},
        {"growing strings", "local t = {} for i = 1, 1e9 do t[#t + 1] = tostring(i) .. string.rep('x', 64) end",
         "memory cap"},
        {"one huge string", "local s = string.rep('x', 1 << 30)", "memory cap"},
        {"growth caught by pcall", "local t = {} while true do pcall(function() t[#t + 1] = string.rep('y', 4096) end) end",
         "memory cap"},
    };
    for (const Case& c : cases) {
        std::string error;
        s.DoScript(c.code, error);
        EXPECT_NE(error.find(c.limit), std::string::npos) << c.name << ": " << error;
        // The next entry runs with a fresh budget and the memory the failed one held freed.
        std::string after;
        yq::ScriptResult r = s.DoScript("local t = {} for i = 1, 100000 do t[i] = i end return #t", after);
        EXPECT_TRUE(r.Ok()) << c.name << ": " << after;
        lua_gc(s.L(), LUA_GCCOLLECT);
        EXPECT_LT(yq::lua::LimitedMemoryInUse(s.L()), std::size_t(16) * 1024 * 1024) << c.name;
    }
    // Callbacks run through the error handler's __callSafely: the call ends there too.
    ASSERT_TRUE(s.DoScript("Callbacks = {update = function() while true do end end}").Ok());
    LogCapture log;
    s.CallbackUpdate(0.1);
    EXPECT_TRUE(log.Contains("instruction budget")) << "the ended callback is reported with its limit";
    EXPECT_TRUE(s.DoScript("Callbacks.update = nil return 1").Ok());
    // Work within the limits is untouched by them.
    EXPECT_EQ(Eval(s, "local n = 0 for i = 1, 1000000 do n = n + i end return n"), "500000500000");
}

// Lua runs no hook while a hook or a finalizer runs, and a state with the whole debug
// library may set hooks: neither takes a script past the budget. Each case ends at the
// budget (or, for a close, in bounded time) and the state runs the next entry.
// The program's kind of state (the debug library reduced) and one with the whole debug
// library, both open.
class LuaLimitsBothTest : public LuaLimitsTest {
protected:
    void SetUp() override {
        LuaLimitsTest::SetUp();
        trusted.SetAllowDebugLibrary(true);
        for (LuaState* s : {&program, &trusted}) {
            ASSERT_TRUE(Open(*s));
            ASSERT_TRUE(s->InitLua());
        }
    }
    LuaState program{false, nullptr};
    LuaState trusted{false, nullptr};
};

TEST_F(LuaLimitsBothTest, NoHookOrFinalizerTakesAScriptPastTheBudget) {
    for (LuaState* s : {&program, &trusted})
        yq::lua::SetLimits(s->L(), {std::size_t(48) * 1024 * 1024, 5'000'000});
    struct Case {
        std::string name;
        bool needsDebug; // the whole debug library
        std::string code;
    };
    // A finalizer that spent the budget ends the entry at the script's next look.
    const std::string spend = " collectgarbage() for i = 1, 100000 do end";
    const Case cases[] = {
        {"hook removed", true, "debug.sethook() while true do end"},
        {"hook replaced", true, "debug.sethook(function() end, '', 0) while true do end"},
        {"hook replaced with a rare count", true, "debug.sethook(function() end, '', 1e12) while true do end"},
        {"hook removed from a coroutine", true,
         "local co = coroutine.create(function() while true do end end) debug.sethook(co) coroutine.resume(co)"},
        {"coroutine made after the hook went", true, "debug.sethook() coroutine.wrap(function() while true do end end)()"},
        {"hook removed inside a coroutine", true, "coroutine.wrap(function() debug.sethook() while true do end end)()"},
        {"hook function that loops", true, "debug.sethook(function() while true do end end, 'l')\nlocal x = 1"},
        {"hook that removes its own thread's count", true,
         "debug.sethook(function() debug.sethook((coroutine.running())) while true do end end, 'l')\nlocal x = 1"},
        {"coroutine looping", false, "coroutine.wrap(function() while true do end end)()"},
        {"coroutines looping in turn", false,
         "local a = coroutine.wrap(function() while true do coroutine.yield() end end) while true do a() end"},
        {"finalizer that loops", false, "setmetatable({}, {__gc = function() while true do end end})" + spend},
        {"finalizer put in after", false,
         "local mt = {__gc = true} setmetatable({}, mt) mt.__gc = function() while true do end end" + spend},
        {"finalizer by debug.setmetatable", true,
         "debug.setmetatable({}, {__gc = function() while true do end end})" + spend},
    };
    for (const Case& c : cases) {
        for (LuaState* s : {&program, &trusted}) {
            if (c.needsDebug && s == &program)
                continue;
            const char* side = s == &program ? "program state" : "whole debug library";
            std::string error;
            s->DoScript(c.code, error);
            EXPECT_NE(error.find("instruction budget"), std::string::npos) << c.name << " (" << side << "): " << error;
            // The script's hook goes (outside an entry, where no script hook runs).
            EXPECT_EQ(Eval(*s, "if debug.sethook then debug.sethook() end return 1"), "1");
            std::string after;
            EXPECT_TRUE(s->DoScript("local n = 0 for i = 1, 100000 do n = n + i end", after).Ok())
                << c.name << " (" << side << "): " << after;
            lua_gc(s->L(), LUA_GCCOLLECT);
        }
    }
    // Finalizers left when the engine collects outside any entry, and when the state
    // closes, share one budget: both end.
    for (LuaState* s : {&program, &trusted}) {
        ASSERT_TRUE(s->DoScript("for i = 1, 3 do setmetatable({}, {__gc = function() while true do end end}) end").Ok());
        lua_gc(s->L(), LUA_GCCOLLECT);
        ASSERT_TRUE(s->DoScript("for i = 1, 3 do setmetatable({}, {__gc = function() while true do end end}) end").Ok());
        s->CloseLua();
        EXPECT_FALSE(s->IsOpen());
    }
}

// A recursion is ended at kMaxCallDepth calls by the budget's look, with an error naming
// the depth, whatever the script catches; recursion within it and tail calls run.
TEST_F(LuaLimitsTest, RecursionEndsAtItsDepthWhateverTheScriptCatches) {
    LuaState s(false, nullptr);
    ASSERT_TRUE(Open(s));
    ASSERT_TRUE(s.InitLua());
    EXPECT_EQ(yq::lua::kMaxCallDepth, 20000);
    struct Case {
        const char* name;
        const char* code;
        const char* result; // the result, or a part of the error's text
    };
    const Case cases[] = {
        {"plain recursion", "local function f() f() end f()", "call depth of 20000 levels exceeded"},
        {"caught again and again", "local function f() f() end for i = 1, 1000 do pcall(f) end return 'caught'",
         "call depth of 20000 levels exceeded"},
        // The entry ends all the same, with the text the script's handler made of the stop.
        {"caught with a handler", "local function f() f() end xpcall(f, function(e) return 'handled by the script' end) "
                                  "return 'caught'",
         "handled by the script"},
        {"in a coroutine", "local function f() f() end return tostring(coroutine.resume(coroutine.create(f)))",
         "call depth of 20000 levels exceeded"},
        // Each level a C call: Lua's own limit of C calls comes first.
        {"through a metamethod", "local t = setmetatable({}, {__index = function(t, k) return t[k + 1] end}) return t[1]",
         "C stack overflow"},
        {"1,000 deep", "local function f(n) if n > 0 then return 1 + f(n - 1) end return 0 end return f(1000)", "1000"},
        {"15,000 deep", "local function f(n) if n > 0 then return 1 + f(n - 1) end return 0 end return f(15000)", "15000"},
        {"tail calls", "local function f(n) if n > 0 then return f(n - 1) end return 'done' end return f(1000000)", "done"},
    };
    for (const Case& c : cases) {
        std::string error;
        const std::string got = s.DoScript(std::string("result = nil result = (function() ") + c.code + " end)()", error).Ok()
                                    ? Eval(s, "return tostring(result)")
                                    : error;
        EXPECT_NE(got.find(c.result), std::string::npos) << c.name << ": " << got.substr(0, 300);
        EXPECT_EQ(Eval(s, "local function f(n) if n > 0 then return 1 + f(n - 1) end return 0 end return f(100)"), "100")
            << c.name;
    }
}

// The thread's processor time.
std::int64_t ThreadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Keeps the thread busy for that much of its processor time (outside any entry: the
// engine's own work, charged to no entry).
void EngineWork(double ms) {
    const std::int64_t until = ThreadCpuNs() + static_cast<std::int64_t>(ms * 1e6);
    volatile std::uint64_t n = 0;
    while (ThreadCpuNs() < until)
        n = n + 1;
}

// burn(ms): the same inside an entry, without a Lua instruction or a charge (a long
// engine call, a library call that charges nothing).
int Burn(lua_State* L) {
    EngineWork(luaL_checknumber(L, 1));
    return 0;
}

// An entry's processor time is charged from its start: one whose first stretch already
// passed the budget's worth is stopped at its first look, and what it is charged follows
// the time it took.
TEST_F(LuaLimitsTest, AnEntrysFirstStretchIsCharged) {
    LuaState s(false, nullptr);
    ASSERT_TRUE(Open(s));
    ASSERT_TRUE(s.InitLua());
    // 4,000,000 instructions: 40 ms of the thread's time at 10 ns an instruction.
    yq::lua::SetLimits(s.L(), {std::size_t(256) << 20, 4'000'000, 4'000'000});
    lua_pushcfunction(s.L(), &Burn);
    lua_setglobal(s.L(), "burn");
    std::string error;
    EXPECT_FALSE(s.DoScript("burn(60) for i = 1, 20000 do end", error).Ok());
    EXPECT_NE(error.find("instruction budget of 4000000 instructions per call exceeded"), std::string::npos) << error;
    EXPECT_TRUE(s.DoScript("burn(10) for i = 1, 20000 do end", error).Ok()) << error;
    // In a frame: the first stretch of 25 ms is charged, some 2,500,000 instructions of it.
    s.BeginFrame();
    ASSERT_TRUE(s.DoScript("Callbacks = Callbacks or {} Callbacks.update = function() burn(25) for i = 1, 20000 do end end").Ok());
    s.BeginFrame();
    s.CallbackUpdate(0.016);
    EXPECT_GE(yq::lua::FrameWorkSpent(s.L()), std::uint64_t(2'500'000));
    EXPECT_LE(yq::lua::FrameWorkSpent(s.L()), std::uint64_t(4'000'000));
    // A second such callback in the frame passes the frame's budget at its first look.
    LogCapture log;
    s.CallbackUpdate(0.016);
    EXPECT_TRUE(log.Contains("instruction budget of 4000000 instructions per frame exceeded"));
}

// block(ms): the thread waits that long without running (as a blocking engine call, or a
// busy machine's other processes taking the core).
int Block(lua_State* L) {
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<std::int64_t>(luaL_checknumber(L, 1) * 1000)));
    return 0;
}

// Only the thread's processor time is charged: time it waits (blocked in a call, or
// descheduled on a busy machine) costs the entry nothing, before its first look as after
// it, while the same time spent running stops it.
TEST_F(LuaLimitsTest, TimeTheThreadDoesNotRunIsNotCharged) {
    LuaState s(false, nullptr);
    ASSERT_TRUE(Open(s));
    ASSERT_TRUE(s.InitLua());
    // 4,000,000 instructions a frame: 40 ms of the thread's time at 10 ns an instruction.
    yq::lua::SetLimits(s.L(), {std::size_t(256) << 20, 40'000'000, 4'000'000});
    lua_pushcfunction(s.L(), &Burn);
    lua_setglobal(s.L(), "burn");
    lua_pushcfunction(s.L(), &Block);
    lua_setglobal(s.L(), "block");
    struct Case {
        const char* name;
        const char* code;
        bool stopped;
    };
    const Case cases[] = {
        {"blocked before its first look", "block(300) for i = 1, 20000 do end", false},
        {"blocked between looks", "for i = 1, 50000 do end block(300) for i = 1, 20000 do end", false},
        {"blocked again and again", "for i = 1, 10 do block(30) end for i = 1, 20000 do end", false},
        {"running before its first look", "burn(60) for i = 1, 20000 do end", true},
        {"running between looks", "for i = 1, 50000 do end burn(60) for i = 1, 20000 do end", true},
    };
    for (const Case& c : cases) {
        s.BeginFrame();
        // Each case a chunk of its own name: a place's stop is logged once.
        ASSERT_TRUE(s.DoScript(std::string("-- ") + c.name + "\nCallbacks = Callbacks or {} Callbacks.update = function() " +
                               c.code + " end")
                        .Ok());
        // A frame's engine work before the callback (more than the budget's time).
        EngineWork(60);
        s.BeginFrame();
        LogCapture log;
        s.CallbackUpdate(0.016);
        const std::uint64_t spent = yq::lua::FrameWorkSpent(s.L());
        EXPECT_EQ(log.Contains("instruction budget of 4000000 instructions per frame exceeded"), c.stopped)
            << c.name << ": " << spent << " charged";
        if (!c.stopped) {
            // Some 70,000 instructions ran (about 1 ms): the 300 ms waited (30,000,000
            // instructions' worth) and the engine's 60 ms are not in the charge.
            EXPECT_LT(spent, std::uint64_t(2'000'000)) << c.name;
        }
    }
}

// The wall clock only guards against a hang: an entry blocked call after call (its
// processor time hardly grows, its count by a few instructions a call) has spent its
// budget once its wall time passes the guard, 2 s for a budget of 40 ms. Each wait
// still costs the thread some processor time (the system call and the wake-up, 14-30 us
// here, more on a loaded machine): the 200 or so waits of 10 ms before the guard cost a
// few milliseconds of it, far from the budget's 40, where 2,000 waits of 1 ms would
// spend it before the guard.
TEST_F(LuaLimitsTest, AnEntryBlockedCallAfterCallEndsAtTheHangGuard) {
    LuaState s(false, nullptr);
    ASSERT_TRUE(Open(s));
    ASSERT_TRUE(s.InitLua());
    yq::lua::SetLimits(s.L(), {std::size_t(256) << 20, 4'000'000});
    lua_pushcfunction(s.L(), &Block);
    lua_setglobal(s.L(), "block");
    const auto t0 = std::chrono::steady_clock::now();
    std::string error;
    // 2,000 waits of 10 ms: some 20 s unguarded.
    EXPECT_FALSE(s.DoScript("n = 0 for i = 1, 2000 do block(10) n = i end", error).Ok());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_NE(error.find("instruction budget of 4000000 instructions per call exceeded"), std::string::npos) << error;
    // Not before the guard: the waits cost next to nothing.
    EXPECT_GE(seconds, 2.0);
    EXPECT_LT(std::stoi(Eval(s, "return n")), 2000);
}

// What an entry does after its last look is charged when it ends: work that no
// instruction follows (an engine call the chunk returns through), and for a stopped entry
// its handler's report (whose looks only count its grace) and the unwinding of its calls.
TEST_F(LuaLimitsTest, TheStretchAfterTheLastLookIsCharged) {
    LuaState s(false, nullptr);
    ASSERT_TRUE(Open(s));
    ASSERT_TRUE(s.InitLua());
    // 4,000,000 instructions a frame (its loads 8,000,000): 40 ms of the thread's time.
    yq::lua::SetLimits(s.L(), {std::size_t(256) << 20, 40'000'000, 4'000'000});
    lua_pushcfunction(s.L(), &Burn);
    lua_setglobal(s.L(), "burn");
    struct Case {
        const char* name;
        const char* code;
        bool callback; // run as the frame's update, else as a load of the frame
        const char* stop; // the stop's text, or nullptr: not stopped
        std::uint64_t budget; // what the stop charges before the handler's 30 ms
    };
    const Case cases[] = {
        // No look at all: the watchdog's pokes during the call mark the entry, and no
        // instruction follows to look.
        {"a load that is one engine call", "return burn(30)", false, nullptr, 0},
        {"an engine call the load returns through", "for i = 1, 20000 do end return burn(30)", false, nullptr, 0},
        {"a stopped load's handler", "xpcall(function() while true do end end, function(e) burn(30) return e end)",
         false, "instruction budget of 8000000 instructions per frame's loads exceeded", 8'000'000},
        {"a stopped callback's handler", "xpcall(function() while true do end end, function(e) burn(30) return e end)",
         true, "instruction budget of 4000000 instructions per frame exceeded", 4'000'000},
        {"a recursion stopped at its depth and its handler",
         "local function f() f() end xpcall(f, function(e) burn(30) return e end)", true,
         "call depth of 20000 levels exceeded", 0},
    };
    for (const Case& c : cases) {
        s.BeginFrame();
        LogCapture log;
        std::string error;
        if (c.callback) {
            ASSERT_TRUE(s.DoScript(std::string("-- ") + c.name +
                                   "\nCallbacks = Callbacks or {} Callbacks.update = function() " + c.code + " end")
                            .Ok());
            s.BeginFrame();
            s.CallbackUpdate(0.016);
            EXPECT_TRUE(c.stop == nullptr || log.Contains(c.stop)) << c.name;
        } else {
            const bool ok = s.DoScript(std::string("-- ") + c.name + "\n" + c.code, error).Ok();
            EXPECT_EQ(ok, c.stop == nullptr) << c.name << ": " << error;
            EXPECT_TRUE(c.stop == nullptr || error.find(c.stop) != std::string::npos) << c.name << ": " << error;
        }
        // The 30 ms burnt after the last look: 3,000,000 instructions' worth.
        const std::uint64_t charged = yq::lua::FrameWorkSpent(s.L()) + yq::lua::FrameLoadSpent(s.L());
        EXPECT_GE(charged, c.budget + 3'000'000) << c.name;
    }
}

// Lua's own string.upper, lower or reverse, then 2 ms of the thread's time: the call on a
// machine whose memory other work keeps busy (there the copy of 1 MB takes two to three
// times as long). The bounded function calls its upvalue's C function directly, on its
// own call frame, so the wrapped function is kept here rather than as an upvalue.
lua_CFunction gOwnByteMap = nullptr;
int SlowByteMap(lua_State* L) {
    const int results = gOwnByteMap(L);
    EngineWork(2);
    return results;
}

// The byte for byte maps are charged their work's measured cost, whatever the thread's
// time: thirty of 1 MB fit in a frame on a slow machine as on a fast one (there 60 ms of
// the thread's time, by which they would be stopped), and a frame of them is charged the
// same either way. The Lua code between the calls is still charged by its time: a stretch
// of engine work before a call stays charged.
TEST_F(LuaLimitsTest, AByteMapIsChargedItsWorkNotItsTime) {
    struct Run {
        std::uint64_t charged = 0;
        bool stopped = false;
    };
    const auto run = [&](const char* fn, bool slow, const char* before) {
        LuaState s(false, nullptr);
        EXPECT_TRUE(Open(s));
        EXPECT_TRUE(s.InitLua());
        yq::lua::SetLimits(s.L(), {std::size_t(256) << 20, 40'000'000, 4'000'000});
        lua_pushcfunction(s.L(), &Burn);
        lua_setglobal(s.L(), "burn");
        if (slow) {
            // The bounded function keeps Lua's own as its first upvalue: wrapped here, so
            // the bounded call runs as it does, only slower.
            lua_getglobal(s.L(), "string");
            lua_getfield(s.L(), -1, fn);
            EXPECT_TRUE(lua_iscfunction(s.L(), -1));
            EXPECT_NE(lua_getupvalue(s.L(), -1, 1), nullptr);
            gOwnByteMap = lua_tocfunction(s.L(), -1);
            EXPECT_NE(gOwnByteMap, nullptr);
            lua_pop(s.L(), 1);
            lua_pushcfunction(s.L(), &SlowByteMap);
            EXPECT_NE(lua_setupvalue(s.L(), -2, 1), nullptr);
            lua_pop(s.L(), 2);
        }
        EXPECT_TRUE(s.DoScript(std::string("s = string.rep('a', 1 << 20) Callbacks = Callbacks or {} "
                                           "Callbacks.update = function() ") +
                               before + " for i = 1, 30 do local u = s:" + fn + "() end end")
                        .Ok());
        LogCapture log;
        s.BeginFrame();
        s.CallbackUpdate(0.016);
        return Run{yq::lua::FrameWorkSpent(s.L()), log.Contains("instruction budget")};
    };
    for (const char* fn : {"upper", "lower", "reverse"}) {
        const Run fast = run(fn, false, "");
        const Run slow = run(fn, true, "");
        EXPECT_FALSE(fast.stopped) << fn;
        EXPECT_FALSE(slow.stopped) << fn << ": thirty calls of 3 ms stopped (charged " << slow.charged << ")";
        // Their charge (about 2,950,000) is the count's: the same however slow the calls.
        EXPECT_GT(fast.charged, 2'500'000u) << fn;
        EXPECT_LT(fast.charged, 3'500'000u) << fn;
        EXPECT_LT(slow.charged, fast.charged + 200'000) << fn;
        // 5 ms of engine work before the first call: charged by its time as before.
        const Run burnt = run(fn, true, "burn(5)");
        EXPECT_FALSE(burnt.stopped) << fn;
        EXPECT_GE(burnt.charged, slow.charged + 450'000) << fn;
    }
}

// Holds the watchdog's rounds while it lives.
struct WatchdogHeld {
    WatchdogHeld() { yq::lua::HoldWatchdogRounds(true); }
    ~WatchdogHeld() { yq::lua::HoldWatchdogRounds(false); }
};

// Once an entry has looked, its next look comes within a poke period of its thread's
// time however late the watchdog's thread is (held here, as a loaded machine may leave it
// waiting while the script's thread runs): a loop of long compares, each one instruction
// of 1-2 ms, ends at the frame's budget and little past it. By the count alone the looks
// would come 10,000 instructions apart, seconds of compares.
TEST_F(LuaLimitsTest, LooksComeByTheThreadsTimeWhenTheWatchdogIsLate) {
    LuaState s(false, nullptr);
    ASSERT_TRUE(Open(s));
    ASSERT_TRUE(s.InitLua());
    yq::lua::SetLimits(s.L(), {std::size_t(256) << 20, 40'000'000, 4'000'000});
    // Two strings of 8 MB that differ in their last byte.
    ASSERT_TRUE(s.DoScript("a = ('x'):rep(1 << 20) for i = 1, 3 do a = a .. a end b = a:sub(2) .. 'x'").Ok());
    struct Case {
        const char* name;
        const char* code;
    };
    const Case cases[] = {
        {"ordered compares", "while true do local _ = a < b end"},
        {"equality compares", "while true do local _ = a == b end"},
        {"ordered compares in a wrapped coroutine",
         "coroutine.wrap(function() while true do local _ = a < b end end)()"},
        {"equality compares in a coroutine",
         "coroutine.resume(coroutine.create(function() while true do local _ = a == b end end))"},
    };
    // What the frame may be charged past its budget: the stretch between the last two
    // looks (a poke period of the thread's time, the kernel's tick that finds the timer
    // expired, the compare under way) and the stopped call's report, each a few ms.
    constexpr std::uint64_t kPastBudget = 3'000'000;
    // What the frame's calls take of the thread's time beyond their charge (the engine's
    // own part of the call).
    constexpr std::int64_t kUnchargedNs = 5'000'000;
    WatchdogHeld held;
    for (const Case& c : cases) {
        s.BeginFrame();
        // A loop of plain instructions first: the entry looks by the count before its
        // compares start.
        ASSERT_TRUE(s.DoScript(std::string("-- ") + c.name +
                               "\nCallbacks = Callbacks or {} Callbacks.update = function() for i = 1, 30000 do end " +
                               c.code + " end")
                        .Ok());
        s.BeginFrame();
        LogCapture log;
        const std::int64_t cpu0 = ThreadCpuNs();
        s.CallbackUpdate(0.016);
        const std::int64_t cpu = ThreadCpuNs() - cpu0;
        std::printf("[ figures  ] %s: %llu charged, %lld us of the thread's time\n", c.name,
                    static_cast<unsigned long long>(yq::lua::FrameWorkSpent(s.L())),
                    static_cast<long long>(cpu / 1000));
        EXPECT_TRUE(log.Contains("instruction budget of 4000000 instructions per frame exceeded")) << c.name;
        EXPECT_LE(yq::lua::FrameWorkSpent(s.L()), yq::lua::kFrameInstructionBudget + kPastBudget) << c.name;
        EXPECT_LE(cpu, static_cast<std::int64_t>((yq::lua::kFrameInstructionBudget + kPastBudget) *
                                                 yq::lua::kNanosecondsPerInstruction) +
                           kUnchargedNs)
            << c.name << ": " << cpu / 1000 << " us of the thread's time";
    }
}

// The reader of a load (upvalue 1 its text, handed over once; upvalue 2 where its time
// goes: 0 nowhere, 1 before its piece, 2 after it, as the parser asks for more, both a
// millisecond of the thread's time, 3 a full collection after it; upvalue 3 its calls).
int TimedReader(lua_State* L) {
    const lua_Integer call = lua_tointeger(L, lua_upvalueindex(3));
    lua_pushinteger(L, call + 1);
    lua_replace(L, lua_upvalueindex(3));
    const lua_Integer slow = lua_tointeger(L, lua_upvalueindex(2));
    if (call == 0) {
        if (slow == 1)
            EngineWork(1.0);
        lua_pushvalue(L, lua_upvalueindex(1));
        return 1;
    }
    if (slow == 2)
        EngineWork(1.0);
    else if (slow == 3)
        lua_gc(L, LUA_GCCOLLECT);
    lua_pushnil(L);
    return 1;
}

// The engine's loads between entries, once the frame's loads spent their budget: each
// still parses its first 2,500 bytes (an interval's worth at 4 a byte), however much of
// the thread's time they take (a collection inside the parse, a machine whose load makes
// every step dearer), and that time is charged; a chunk past those bytes is refused
// before it is parsed, quick or not.
TEST_F(LuaLimitsTest, AShortLoadOfASpentFrameIsParsedHoweverLongItTakes) {
    LuaState s(false, nullptr);
    ASSERT_TRUE(Open(s));
    ASSERT_TRUE(s.InitLua());
    yq::lua::SetLimits(s.L(), {std::size_t(256) << 20, 40'000'000, 4'000'000});
    lua_State* L = s.L();
    // A heap whose full collection takes milliseconds.
    ASSERT_TRUE(s.DoScript("heap = {} for i = 1, 300000 do heap[i] = {} end").Ok());
    s.BeginFrame();
    std::string error;
    EXPECT_FALSE(s.DoScript("while true do end", error).Ok());
    EXPECT_NE(error.find("instruction budget of 8000000 instructions per frame's loads exceeded"), std::string::npos)
        << error;
    ASSERT_GT(yq::lua::FrameLoadSpent(L), yq::lua::kFrameLoadInstructionBudget);
    // A chunk of `bytes` that returns 55.
    const auto chunk = [](std::size_t bytes) {
        std::string text = "local n = 0 while n < 55 do n = n + 1 end return n --";
        text.resize(bytes, 'x');
        return text;
    };
    struct Case {
        const char* name;
        std::size_t bytes;
        int slow;
        bool parsed;
    };
    const Case cases[] = {
        {"quick", 60, 0, true},
        {"its piece slow to come", 60, 1, true},
        {"slow after its piece", 60, 2, true},
        {"a collection after its piece", 60, 3, true},
        {"2,500 bytes, their piece slow to come", 2500, 1, true},
        {"2,500 bytes with a collection", 2500, 3, true},
        {"2,501 bytes", 2501, 0, false},
        {"two pieces", 5000, 0, false},
    };
    for (const Case& c : cases) {
        lua_settop(L, 0);
        const std::string text = chunk(c.bytes);
        lua_pushlstring(L, text.data(), text.size());
        lua_pushinteger(L, c.slow);
        lua_pushinteger(L, 0);
        lua_pushcclosure(L, &TimedReader, 3);
        lua_pushnil(L); // the slot that keeps the last piece
        const std::uint64_t before = yq::lua::FrameLoadSpent(L);
        const int status = yq::lua::LoadChunk(L, nullptr, 0, 1, 2, "=short", "t", false);
        const std::uint64_t charged = yq::lua::FrameLoadSpent(L) - before;
        if (c.parsed) {
            EXPECT_EQ(status, LUA_OK) << c.name << ": " << lua_tostring(L, -1);
            if (status == LUA_OK) {
                EXPECT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK) << c.name;
                EXPECT_EQ(lua_tointeger(L, -1), 55) << c.name;
            }
        } else {
            EXPECT_NE(status, LUA_OK) << c.name;
            const char* e = lua_tostring(L, -1);
            EXPECT_NE(std::string(e != nullptr ? e : "").find("instruction budget of 8000000 instructions per frame's "
                                                               "loads exceeded"),
                      std::string::npos)
                << c.name << ": " << (e != nullptr ? e : "");
        }
        // A slow load's time is charged, past what the bytes are worth (what refused it
        // when the allowance was counted by the charge).
        if (c.slow != 0) {
            EXPECT_GT(charged, static_cast<std::uint64_t>(yq::lua::kBudgetCheckInterval)) << c.name;
        }
    }
    lua_settop(L, 0);
}

// What runs between entries (the finalizers of a collection the engine makes outside any
// entry) has a budget of its own: an entry's spending, within its budget or past it, is
// not carried over to it, and its spending is not carried over to the next entry.
TEST_F(LuaLimitsTest, WorkBetweenEntriesHasABudgetOfItsOwn) {
    LuaState s(false, nullptr);
    ASSERT_TRUE(Open(s));
    ASSERT_TRUE(s.InitLua());
    yq::lua::SetLimits(s.L(), {std::size_t(48) * 1024 * 1024, 5'000'000});
    // About 3,000,000 instructions (a loop step and its body's one): two of them exceed
    // the budget, one fits it.
    const std::string work = "for i = 1, 1500000 do local x = i end";
    struct Case {
        const char* name;
        std::string entry;
    };
    const Case cases[] = {
        {"after an entry within its budget", work},
        {"after an entry stopped by its budget", "while true do end"},
        {"after an entry stopped by its budget inside a pcall", "while true do pcall(function() while true do end end) end"},
    };
    for (const Case& c : cases) {
        // Collections only where the test makes them, so the finalizer runs outside any entry.
        ASSERT_TRUE(s.DoScript("collectgarbage('stop') done = 0 setmetatable({}, {__gc = function() " + work +
                               " done = done + 1 end})")
                        .Ok());
        std::string error;
        s.DoScript(c.entry, error);
        lua_gc(s.L(), LUA_GCCOLLECT);
        EXPECT_EQ(Eval(s, "return done"), "1") << c.name << ": the finalizer was stopped";
        std::string after;
        EXPECT_TRUE(s.DoScript(work, after).Ok()) << c.name << ": " << after;
    }
    // Finalizers of one collection between entries share its budget: the third is stopped.
    ASSERT_TRUE(s.DoScript("done = 0 for i = 1, 3 do setmetatable({}, {__gc = function() " + work +
                           " done = done + 1 end}) end")
                    .Ok());
    lua_gc(s.L(), LUA_GCCOLLECT);
    EXPECT_EQ(Eval(s, "return done"), "1");
    EXPECT_EQ(Eval(s, "collectgarbage('restart') return 1"), "1");
}

// What scripts may do with hooks and finalizers still works under the limits.
int finalized = 0;

// The main thread's hook as an entry from the engine sees it: "<mask> <count>".
int ReadHook(lua_State* L) {
    const std::string text = std::to_string(lua_gethookmask(L)) + " " + std::to_string(lua_gethookcount(L)) +
                             (lua_gethook(L) != nullptr ? "" : " none");
    lua_pushstring(L, text.c_str());
    return 1;
}

std::string HookInEntry(lua_State* L) {
    lua_pushcfunction(L, &ReadHook);
    if (yq::lua::EnginePCall(L, 0, 1, 0) != LUA_OK) {
        lua_pop(L, 1);
        return "failed";
    }
    std::string text = lua_tostring(L, -1);
    lua_pop(L, 1);
    return text;
}

// Every entry on the main thread starts under the plain count hook of the budget's
// interval, whatever the entry before left on the thread (the grace count of a stopped
// entry, a script's hook set and removed), and a script's hook that stays stays beside it.
TEST_F(LuaLimitsBothTest, EachEntryStartsUnderThePlainCountHook) {
    const std::string plain = std::to_string(LUA_MASKCOUNT) + " " + std::to_string(yq::lua::kBudgetCheckInterval);
    lua_State* L = trusted.L();
    yq::lua::SetLimits(L, {std::size_t(48) * 1024 * 1024, 20'000'000});
    EXPECT_EQ(HookInEntry(L), plain);
    EXPECT_EQ(HookInEntry(L), plain) << "again";
    for (int round = 0; round < 2; ++round) {
        std::string error;
        trusted.DoScript("while true do end", error);
        EXPECT_NE(error.find("instruction budget"), std::string::npos) << error;
        EXPECT_EQ(HookInEntry(L), plain) << "after a stopped entry, round " << round;
        EXPECT_EQ(HookInEntry(L), plain) << "and the entry after it";
    }
    ASSERT_TRUE(trusted.DoScript("debug.sethook(function() end, 'l')").Ok());
    EXPECT_EQ(HookInEntry(L), std::to_string(LUA_MASKCOUNT | LUA_MASKLINE) + " " +
                                  std::to_string(yq::lua::kBudgetCheckInterval))
        << "the script's hook stays";
    ASSERT_TRUE(trusted.DoScript("debug.sethook(function() end, '', 7)").Ok());
    EXPECT_EQ(HookInEntry(L), std::to_string(LUA_MASKCOUNT) + " 7") << "its count serves both";
    ASSERT_TRUE(trusted.DoScript("debug.sethook()").Ok());
    EXPECT_EQ(HookInEntry(L), plain) << "removed";
    std::string error;
    trusted.DoScript("while true do end", error);
    EXPECT_NE(error.find("instruction budget"), std::string::npos) << "the budget still ends a loop: " << error;
    EXPECT_EQ(HookInEntry(L), plain);
}

TEST_F(LuaLimitsBothTest, HooksAndFinalizersStillWork) {
    for (LuaState* s : {&program, &trusted}) {
        // A finalizer gets its object, runs once, and the metatable keeps its "__gc".
        ASSERT_TRUE(s->DoScript("got = {} local gc = function(o) got[#got + 1] = o.name end "
                                "local mt = {__gc = gc} sameGc = getmetatable(setmetatable({name = 'a'}, mt)).__gc == gc "
                                "setmetatable({name = 'b'}, mt) collectgarbage() collectgarbage()")
                        .Ok());
        EXPECT_EQ(Eval(*s, "return sameGc"), "true");
        EXPECT_EQ(Eval(*s, "table.sort(got) return table.concat(got, ',')"), "a,b");
        // A finalizer set after setmetatable is not run, as in Lua; one cleared after is not either.
        ASSERT_TRUE(s->DoScript("late = false local mt = {} setmetatable({}, mt) mt.__gc = function() late = true end "
                                "cleared = false local m2 = {__gc = function() cleared = true end} "
                                "setmetatable({}, m2) m2.__gc = nil collectgarbage() collectgarbage()")
                        .Ok());
        EXPECT_EQ(Eval(*s, "return tostring(late) .. ',' .. tostring(cleared)"), "false,false");
        // Lua's own checks of setmetatable.
        EXPECT_NE(Eval(*s, "return setmetatable(setmetatable({}, {__metatable = 1}), {__gc = print})")
                      .find("cannot change a protected metatable"),
                  std::string::npos);
        EXPECT_NE(Eval(*s, "return setmetatable(1, {__gc = print})").find("table expected"), std::string::npos);
        // A finalizer that yields or raises ends; the collection goes on.
        std::string error;
        EXPECT_TRUE(s->DoScript("setmetatable({}, {__gc = function() coroutine.yield() end}) "
                                "setmetatable({}, {__gc = function() error('x') end}) collectgarbage() collectgarbage()",
                                error)
                        .Ok())
            << error;
        // A finalizer left for the close.
        lua_pushcfunction(s->L(), [](lua_State*) {
            ++finalized;
            return 0;
        });
        lua_setglobal(s->L(), "Finalized");
        ASSERT_TRUE(s->DoScript("keep = setmetatable({}, {__gc = function() Finalized() end})").Ok());
    }
    // A script's hooks: line, call and count events, gethook, and clearing.
    std::string error;
    ASSERT_TRUE(trusted
                    .DoScript("lines, calls, counts = 0, 0, 0 "
                              "local function f() return 1 end "
                              "debug.sethook(function(e, line) if e == 'line' then lines = lines + 1 "
                              "elseif e == 'call' then calls = calls + 1 end end, 'lc') "
                              "local a = 1\nlocal b = f()\nlocal c = 3\n"
                              "local fn, mask, count = debug.gethook() hookMask = mask sameHook = type(fn) == 'function' "
                              "debug.sethook(function(e) counts = counts + 1 end, '', 100) "
                              "for i = 1, 10000 do end "
                              "debug.sethook() noHook = debug.gethook() == nil",
                              error)
                    .Ok())
        << error;
    EXPECT_EQ(Eval(trusted, "return hookMask"), "cl");
    EXPECT_EQ(Eval(trusted, "return sameHook"), "true");
    EXPECT_EQ(Eval(trusted, "return noHook"), "true");
    EXPECT_EQ(Eval(trusted, "return lines >= 3 and calls >= 1"), "true");
    EXPECT_EQ(Eval(trusted, "return counts >= 100 and counts <= 400"), "true") << Eval(trusted, "return counts");
    // A hook's error goes into the hooked code.
    trusted.DoScript("debug.sethook(function() debug.sethook() error('from the hook') end, 'l')\nlocal x = 1", error);
    EXPECT_NE(error.find("from the hook"), std::string::npos) << error;
    // A hook function cannot yield (nothing could resume it), as in Lua.
    trusted.DoScript("coroutine.wrap(function() debug.sethook(function() coroutine.yield() end, 'l')\nlocal x = 1 end)()",
                     error);
    EXPECT_NE(error.find("attempt to yield from a hook"), std::string::npos) << error;
    // A hook set on another thread stays with it.
    ASSERT_TRUE(trusted
                    .DoScript("n = 0 co = coroutine.create(function() for i = 1, 3 do coroutine.yield() end end) "
                              "debug.sethook(co, function() n = n + 1 end, 'l') "
                              "while coroutine.resume(co) do end mainHook = debug.gethook() == nil",
                              error)
                    .Ok())
        << error;
    EXPECT_EQ(Eval(trusted, "return n > 0 and mainHook"), "true");
    // The close runs the finalizers left (one per state, set up above).
    finalized = 0;
    for (LuaState* s : {&program, &trusted})
        s->CloseLua();
    EXPECT_EQ(finalized, 2);
}

} // namespace

namespace {

// The library functions that charge their work to the budget give what Lua's own give:
// one script exercising them runs in the program's state and in a plain state with
// Lua's unmodified libraries, and both write the same text (results and error texts).
class LuaLibraryBoundsTest : public LuaStateTest {
protected:
    // Runs `code` under one chunk name and returns its string result or error text.
    static std::string RunIn(lua_State* L, const std::string& code) {
        const int top = lua_gettop(L);
        std::string out;
        if (luaL_loadbuffer(L, code.data(), code.size(), "=probe") != LUA_OK ||
            yq::lua::EnginePCall(L, 0, 1, 0) != LUA_OK)
            out = std::string("ERROR: ") + (lua_tostring(L, -1) ? lua_tostring(L, -1) : "?");
        else
            out = lua_tostring(L, -1) ? lua_tostring(L, -1) : "<no text>";
        lua_settop(L, top);
        return out;
    }
};

// Every call goes through pcall; the script writes each result or error with its type.
const char* const kLibraryProbe = R"lua(
local out = {}
local function put(...)
    local r = table.pack(pcall(...))
    for i = 1, r.n do out[#out + 1] = type(r[i]) .. ":" .. tostring(r[i]) end
    out[#out + 1] = "|"
end
local subjects = {"", "hello world", "  key = value  ", "a,b,,c", "(foo(bar))baz", "THE (quick) fox",
                  "\0a\0b", "aaa", "x=1, y=22, z=333", "[x]%y$", "a.b-c+d*e?f^g"}
local patterns = {"", "o", "l+", "l*", "l-", "l?", "^h", "d$", "^$", "$", "%a+", "%A+", "%d+", "%s*(.-)%s*$",
                  "(%w+)%s*=%s*(%w+)", "[%w_]+", "[^,]*", "[a-c]", "[]]", "[^%]]", "%b()", "%f[%w]%w+",
                  "%f[%W]", "()a()", "(a)%1", "((a)(b))", ".-b", "[%a-]", "%.", "a-b", "[a-]", "%z", "\0", "[\0a]",
                  "(", ")", "%", "[a", "%b", "%bx", "%f", "%1", "(()", "%0", "(a)(a)%2", "x*$", "^(a+)",
                  "[%]]", "[a-%%]", "%x+", "%p", "%c", "%u%l", "[^%s]+", "(h)(e)(l)(l)(o)", "%[(.-)%]",
                  "%$", "%^", "^^", "a$b", ".", "..?.?", "[.]", "%S+$"}
for _, s in ipairs(subjects) do
    for _, p in ipairs(patterns) do
        put(string.find, s, p)
        put(string.find, s, p, 3)
        put(string.find, s, p, -2)
        put(string.find, s, p, 100)
        put(string.find, s, p, 1, true)
        put(string.match, s, p)
        put(string.match, s, p, -4)
        put(string.gsub, s, p, "<%0>")
        put(string.gsub, s, p, "[%1]")
        put(string.gsub, s, p, "%%", 2)
        put(string.gsub, s, p, {hello = "HI", a = false, o = 7})
        put(string.gsub, s, p, function(a, b) if a == "b" then return nil end return (a or "") .. "!" .. tostring(b) end)
        put(function() local r = {} for a, b in string.gmatch(s, p) do r[#r + 1] = tostring(a) .. "/" .. tostring(b)
            if #r > 50 then break end end return table.concat(r, ";") end)
        put(function() local r = {} for a in string.gmatch(s, p, 3) do r[#r + 1] = tostring(a)
            if #r > 50 then break end end return table.concat(r, ";") end)
    end
end
put(string.gsub, "abc", "b", "%2")
put(string.gsub, "abc", "b", "%x")
put(string.gsub, "abc", "b", true)
put(string.gsub, "abc", "b", function() return {} end)
put(string.gsub, "abc", "", "-")
put(string.gsub, "abc", "b*", "-")
put(string.gsub, "hello", "l", "L", 0)
put(string.gsub, "hello", "l", "L", -1)
put(string.rep, "ab", 3, ",")
put(string.rep, "ab", 0, ",")
put(string.rep, "", 5, "")
put(string.rep, "", 3, "-")
put(string.rep, "x", 2^31)
put(string.rep, "x", -1)
put(string.rep, "x", 1.5)
put(string.pack, "i4c5", 7, "ab")
put(string.pack, "c2", "abc")
put(string.pack, "z", "q")
local t = {1, 2, 3, 4, 5}
put(table.concat, t, ",")
put(table.concat, t, ",", 2, 4)
put(table.concat, t, ",", 4, 2)
put(table.concat, {1, {}, 3}, ",")
put(table.concat, {}, ",", 1, 0)
put(table.unpack, t)
put(table.unpack, t, 2, 3)
put(table.unpack, t, 3, 2)
put(table.unpack, t, 1, 1e8)
put(table.unpack, t, math.mininteger, math.maxinteger)
put(function() local a = {1, 2, 3} table.insert(a, 4) table.insert(a, 1, 0) return table.concat(a, ",") end)
put(table.insert, {1, 2}, 5, 9)
put(table.insert, {1, 2}, 1, 2, 3)
put(table.insert, 5, 1)
put(function() local a = {1, 2, 3, 4} local r = table.remove(a, 2) return r .. ":" .. table.concat(a, ",") end)
put(function() local a = {} return table.remove(a), #a end)
put(table.remove, {1, 2}, 7)
put(function() local a = {1, 2, 3, 4, 5} table.move(a, 1, 3, 2) return table.concat(a, ",") end)
put(function() local a = {1, 2, 3, 4, 5} table.move(a, 2, 5, 1) return table.concat(a, ",") end)
put(function() local b = {} table.move({1, 2, 3}, 1, 3, 5, b) return b[5], b[7], #b end)
put(table.move, {}, 1, math.maxinteger, 2)
put(table.move, {}, -1, math.maxinteger, 2)
put(function() local a = {5, 2, 8, 1, 9, 3} table.sort(a) return table.concat(a, ",") end)
put(function() local a = {5, 2, 8, 1, 9, 3} table.sort(a, function(x, y) return x > y end) return table.concat(a, ",") end)
put(function() local a = {"b", "a", "c"} table.sort(a) return table.concat(a) end)
put(table.sort, {1, "x", 2})
put(table.sort, {3, 2, 1}, 5)
put(function() local p = setmetatable({}, {__index = function(_, i) return i * 2 end, __len = function() return 4 end})
    return table.concat(p, "+"), table.unpack(p) end)
put(function() return type(collectgarbage("count")) end)
put(collectgarbage, "isrunning")
put(collectgarbage, "bogus")
put(string.rep, "abc", 7, "--")
put(string.rep, "", 7, "--")
put(string.rep, "xy", 1, "--")
put(function() local r = string.rep("abc", 1001, "-=") return #r, r:sub(1, 12), r:sub(-12), select(2, r:gsub("abc", "")) end)
put(function() local r = string.rep("ab", 4097) return #r, r:sub(8190), select(2, r:gsub("ab", "")) end)
put(string.format, "%q", "a\0b\1c\n\"\\\r\200\0001")
put(string.format, "%5.2s|%-4s|%q|%d|%%|%s|%q", "abc", "x", 1/0, 7, 2.5, math.mininteger)
put(string.format, "%s %s", 1)
put(string.format, "%y", 1)
put(string.format, "%10q", "x")
put(string.format, "%s|%q", setmetatable({}, {__tostring = function() return "T" end}), "%")
put(string.format, "%", 1)
put(string.format, "%q")
put(load, "return 1 +")
put(load, "return ...", "=name")
put(function() return load("return x", "c", "t", {x = 5})() end)
put(function() local n = 0 return load(function() n = n + 1 if n == 1 then return "return " elseif n == 2 then return "42" end end)() end)
put(function() local n = 0 return load(function() n = n + 1 if n == 1 then return 5 end end)() end)
put(load, function() return {} end)
put(load, 12)
put(load, "x = ", "=(chunk)")
put(function() local f = load(string.rep("x = 1\n", 5000) .. "return x + 1") return f() end)
put(function() local parts = {} for i = 1, 3 do parts[i] = string.rep("y = 2 ", 3000) end parts[4] = "return y"
    local i = 0 return load(function() i = i + 1 return parts[i] end)() end)
return table.concat(out, " ")
)lua";

TEST_F(LuaLibraryBoundsTest, GiveWhatLuasOwnLibrariesGive) {
    LuaState s(false, nullptr);
    ASSERT_TRUE(Open(s));
    ASSERT_TRUE(s.InitLua());
    lua_State* plain = luaL_newstate();
    ASSERT_NE(plain, nullptr);
    luaL_openlibs(plain);
    const std::string mine = RunIn(s.L(), kLibraryProbe);
    const std::string lua = RunIn(plain, kLibraryProbe);
    lua_close(plain);
    ASSERT_EQ(mine.rfind("ERROR", 0), std::string::npos) << mine.substr(0, 2000);
    // Compared call by call, so a difference names the call.
    auto calls = [](const std::string& text) {
        std::vector<std::string> out;
        std::size_t at = 0;
        for (std::size_t bar; (bar = text.find(" | ", at)) != std::string::npos; at = bar + 3)
            out.push_back(text.substr(at, bar - at));
        out.push_back(text.substr(at));
        return out;
    };
    const std::vector<std::string> a = calls(mine), b = calls(lua);
    ASSERT_EQ(a.size(), b.size());
    int differences = 0;
    for (std::size_t i = 0; i < a.size() && differences < 10; ++i)
        if (a[i] != b[i]) {
            ++differences;
            ADD_FAILURE() << "call " << i << ": " << a[i] << "\n  Lua's own: " << b[i];
        }
    EXPECT_GT(mine.size(), std::size_t(100000)) << "the probe ran its cases";
}

// Calls whose work their arguments do not bound: each ends with the budget's error
// (or a refusal of Lua's own) within the budget, and the state runs the next call.
TEST_F(LuaLibraryBoundsTest, UnboundedCallsEndAtTheBudget) {
    LuaState s(false, nullptr);
    ASSERT_TRUE(Open(s));
    ASSERT_TRUE(s.InitLua());
    constexpr std::uint64_t kBudget = 20'000'000;
    yq::lua::SetLimits(s.L(), {std::size_t(256) << 20, kBudget});
    struct Case {
        const char* name;
        const char* code;
        const char* error;
    };
    const Case cases[] = {
        {"repetitions", "return string.rep('x', 1.9e8)", "instruction budget"},
        {"repetitions with a separator", "return string.rep('', 2e8, 'y')", "instruction budget"},
        {"long repetitions in a loop", "while true do local _ = ('ab'):rep(16000000) end", "instruction budget"},
        {"quoting a long text in a loop", "local s = ('a'):rep(1 << 20) while true do local _ = ('%q'):format(s) end",
         "instruction budget"},
        {"empty repetitions in a loop", "for i = 1, 1e9 do local _ = string.rep('', 1 << 40) end", "instruction budget"},
        {"too large a result", "return ('x'):rep(1 << 40)", "resulting string too large"},
        {"move a range", "table.move({}, 1, 2^26, 2)", "instruction budget"},
        {"move a huge range", "table.move({}, 1, 1 << 50, 1 << 51)", "instruction budget"},
        {"backtracking find", "return string.find(('a'):rep(16), ('a*'):rep(16) .. 'b')", "instruction budget"},
        {"backtracking match", "return (('a'):rep(30)):match(('a*'):rep(30) .. 'b')", "instruction budget"},
        {"quadratic match", "return string.match(('a'):rep(100000), '.-b')", "instruction budget"},
        {"quadratic gsub", "return string.gsub(('a'):rep(100000), '.-.-b', '')", "instruction budget"},
        {"quadratic gmatch", "for _ in string.gmatch(('a'):rep(100000), 'a-b') do end", "instruction budget"},
        {"balanced backtracking", "return string.find(('('):rep(100000), '%b()')", "instruction budget"},
        {"back references", "return string.find(('a'):rep(200000), '(a+)%1%1b')", "instruction budget"},
        {"plain search", "return string.find(('a'):rep(1000000), ('a'):rep(500000) .. 'b', 1, true)", "instruction budget"},
        {"pattern too deep", "return string.find(('a'):rep(500), ('(a'):rep(32) .. (')'):rep(32) .. ('a?'):rep(300))", ""},
        {"concat of a made range", "return table.concat(setmetatable({}, {__index = rawlen}), '', 1, 1 << 40)", "instruction budget"},
        // Ended by whichever bound it meets first: the memory cap, or on a slower build
        // (a sanitizer's) the time it has been charged.
        {"concat through a long separator", "return table.concat(setmetatable({}, {__index = rawlen}), ('-'):rep(4096), 1, 1e6)",
         "memory cap|instruction budget"},
        {"unpack past the stack", "return table.unpack({}, 1, 1e7)", "too many results to unpack"},
        {"insert below a made length", "table.insert(setmetatable({}, {__len = function() return 1 << 50 end}), 1, 0)",
         "instruction budget"},
        {"remove below a made length", "table.remove(setmetatable({}, {__len = function() return 1 << 50 end}), 1)",
         "instruction budget"},
        {"sort a made array", "table.sort(setmetatable({}, {__len = function() return (1 << 31) - 2 end, "
                              "__index = rawlen, __newindex = rawequal}))",
         "instruction budget"},
        {"collect a held heap again and again",
         "local t = {} for i = 1, 200000 do t[i] = {} end for i = 1, 1e6 do collectgarbage() end", "instruction budget"},
        {"collection steps", "local t = {} for i = 1, 200000 do t[i] = {} end for i = 1, 1e6 do collectgarbage('step', 1 << 20) end",
         "instruction budget"},
        {"pack a padded string", "return string.pack('c2000000000', '')", "instruction budget"},
        {"format widths are Lua's own bound", "return string.format('%100d', 1)", "invalid conversion"},
        {"byte ranges are the stack's", "return string.byte(('x'):rep(2000000), 1, -1)", "string slice too long"},
        {"no utf8 library", "return utf8.char(1)", "attempt to index a nil value"},
        {"copying a huge string", "local s = ('x'):rep(1 << 27) while true do local _ = s .. 'y' end", "instruction budget"},
    };
    for (const Case& c : cases) {
        std::string error;
        s.DoScript(c.code, error);
        // An expected text may name alternatives, "a|b": any of them ends the call.
        bool named = false;
        for (std::size_t from = 0;;) {
            const std::size_t bar = std::string_view(c.error).find('|', from);
            const std::string_view one =
                std::string_view(c.error).substr(from, bar == std::string_view::npos ? bar : bar - from);
            named = named || error.find(one) != std::string::npos;
            if (bar == std::string_view::npos)
                break;
            from = bar + 1;
        }
        EXPECT_TRUE(named) << c.name << ": " << error;
        EXPECT_FALSE(error.empty()) << c.name;
        std::string after;
        EXPECT_TRUE(s.DoScript("assert(('ab'):rep(3) == 'ababab') assert(('x=1'):match('(%w)=(%d)') == 'x') "
                               "local t = {3, 1, 2} table.sort(t) assert(table.concat(t) == '123')",
                               after)
                        .Ok())
            << c.name << ": " << after;
        lua_gc(s.L(), LUA_GCCOLLECT);
    }
}

// What a text conversion of string.format writes is charged before it writes: a quoted
// control character about nine instructions, any other quoted byte one.
TEST_F(LuaLibraryBoundsTest, FormatIsChargedByWhatItWrites) {
    LuaState s(false, nullptr);
    ASSERT_TRUE(Open(s));
    ASSERT_TRUE(s.InitLua());
    yq::lua::SetLimits(s.L(), {std::size_t(512) << 20, 20'000'000});
    struct Case {
        const char* name;
        const char* code;
        const char* result; // or the error's text
    };
    const Case cases[] = {
        // 4 MB of plain bytes quoted: about 4,200,000 of the 20,000,000.
        {"plain bytes quoted", "return #('%q'):format(('a'):rep(4 << 20))", "4194306"},
        // 4 MB of control characters: some 37,000,000 before a byte is written.
        {"control characters quoted", "return #('%q'):format(('\\1'):rep(4 << 20))", "instruction budget"},
        {"16 MB quoted", "local s = ('a'):rep(16 << 20) return #('%q'):format(s)", "instruction budget"},
        {"a long copy", "return #('<%s>'):format(('b'):rep(16 << 20))", "16777218"},
        {"a copy past the budget", "local s = ('b'):rep(32 << 20) return #('%s%s%s'):format(s, s, 'x')",
         "instruction budget"},
        {"formats in a loop", "local s = ('a'):rep(1 << 20) while true do local _ = ('%q'):format(s) end",
         "instruction budget"},
    };
    for (const Case& c : cases) {
        const std::string got = RunIn(s.L(), c.code);
        EXPECT_NE(got.find(c.result), std::string::npos) << c.name << ": " << got;
        EXPECT_EQ(RunIn(s.L(), "return ('%q|%s'):format('a\\0', 1)"), "\"a\\0\"|1") << c.name;
        lua_gc(s.L(), LUA_GCCOLLECT);
    }
}

// Once the program runs frames, the calls of one frame share the frame's budget; a
// callback stopped by it every frame is logged once, with its place; loading a script
// keeps the per-call budget.
TEST_F(LuaLibraryBoundsTest, CallbacksOfOneFrameShareTheFrameBudget) {
    EXPECT_GE(yq::lua::kFrameInstructionBudget, std::uint64_t(1'000'000));
    EXPECT_LT(yq::lua::kFrameInstructionBudget, yq::lua::kEntryInstructionBudget / 100);
    LuaState s(false, nullptr);
    ASSERT_TRUE(Open(s));
    ASSERT_TRUE(s.InitLua());
    EXPECT_EQ(yq::lua::GetLimits(s.L()).frameInstructions, yq::lua::kFrameInstructionBudget);
    constexpr std::uint64_t kFrame = 2'000'000;
    yq::lua::SetLimits(s.L(), {std::size_t(256) << 20, 200'000'000, kFrame});
    s.ExitSystemScriptMode();
    Write("Project/spender.lua", "calls = 0\nCallbacks = {update = function()\n  calls = calls + 1\n"
                                 "  while true do end\nend}\n");
    ASSERT_TRUE(s.DoFile("spender.lua").Ok());
    LogCapture log;
    for (int frame = 0; frame < 5; ++frame) {
        s.BeginFrame();
        s.CallbackUpdate(0.016);
        // What the frame's calls spent stays within the frame budget and the grace of
        // one look.
        EXPECT_LE(yq::lua::FrameWorkSpent(s.L()), kFrame + 2'000'000) << frame;
        // The end of each call charges its work to the frame: the stopped one used it all.
        EXPECT_GE(yq::lua::FrameWorkSpent(s.L()), kFrame) << frame;
        // A second call in a spent frame ends at once.
        s.CallbackUpdate(0.016);
    }
    EXPECT_EQ(Eval(s, "return calls"), "10");
    EXPECT_EQ(log.CountContaining("instruction budget of 2000000 instructions per frame exceeded"), 1)
        << "a callback stopped every frame is logged once";
    EXPECT_TRUE(log.Contains("spender.lua\"]:4: instruction budget")) << "the line names the script and the loop";
    const std::string records = Eval(s, "local n = 0 for _, r in ipairs(errHandler.errors) do "
                                        "if r.message:find('per frame') then n = n + r.count end end return n");
    EXPECT_EQ(records, "10") << "the repeats are counted in the error record";
    // A load is no frame callback: it runs past the frame's budget.
    s.BeginFrame();
    std::string error;
    EXPECT_TRUE(s.DoScript("local n = 0 for i = 1, 3000000 do n = n + 1 end", error).Ok()) << error;
    // A new frame gives the callbacks their budget again; work within it is untouched.
    s.BeginFrame();
    ASSERT_TRUE(s.DoScript("Callbacks.update = function() local n = 0 for i = 1, 100000 do n = n + i end total = n end").Ok());
    s.CallbackUpdate(0.016);
    EXPECT_EQ(Eval(s, "return total"), "5000050000");
}

} // namespace

namespace {

// An exit signal stops the running script at the budget's next look, whatever budget it
// has left and whatever it catches, and what runs after the signal (the shutdown's
// callbacks) has one frame's budget. Run in a child process: the signal stays received
// for the rest of a process.
int RaiseTerm(lua_State*) {
    std::raise(SIGTERM);
    return 0;
}

class LuaExitSignalTest : public LuaStateTest {
protected:
    void StopsAtTheSignal();
};

void LuaExitSignalTest::StopsAtTheSignal() {
    yq::system::InstallExitSignalHandlers();
    LuaState s(false, nullptr);
    if (!Open(s) || !s.InitLua())
        std::_Exit(2);
    lua_register(s.L(), "raiseTerm", &RaiseTerm);
    // Per call, the program's budget: without the stop the loop runs for seconds and
    // ends with the budget's text.
    std::string error;
    s.DoScript("raiseTerm() while true do pcall(function() while true do end end) end", error);
    if (error.find("script stopped: the program is ending") == std::string::npos)
        std::_Exit(3);
    // After the signal a call has one frame's budget, not the whole per-call one.
    s.DoScript("while true do end", error);
    if (error.find("instructions per frame exceeded") == std::string::npos)
        std::_Exit(4);
    if (!s.DoScript("return 1").Ok())
        std::_Exit(5);
    std::_Exit(0);
}

TEST_F(LuaExitSignalTest, StopsTheRunningScript) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        StopsAtTheSignal(),
        ::testing::ExitedWithCode(0), "");
}

} // namespace
