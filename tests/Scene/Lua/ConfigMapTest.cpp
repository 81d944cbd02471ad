// The settings store and its Lua class: typed access without conversion between
// groups, Lua values in and out, persistent against temporary keys, the argument
// rules and their texts, and the keys a client's scripts may not change.

#include "SceneLuaSupport.h"

#include "Core/CommandLine.h"
#include "Core/CoreTypes.h"
#include "Core/Script/CoreLuaReg.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaState.h"
#include "Core/Script/Script.h"
#include "Core/Thread/AppTime.h"
#include "Scene/ConfigMap.h"
#include "Scene/SceneTestSupport.h"
#include "Studio/App/MemoryReportCollect.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <string>

namespace {

using namespace yq;
using namespace yq::scene;

using scenetest::RegisterTypesOnce;

// A Lua state with the core classes and Config bound, its global on `store`.
struct ConfigState {
    ConfigState(ConfigMap& store, bool client) {
        L = state.Get();
        luaL_openlibs(L);
        LuaDocClass::LuaDocBegin();
        LuaReg_Core(L, client);
        ConfigMap::LuaReg(L, client);
        lua::Push(L, &store);
        lua_setglobal(L, "Config");
    }
    ~ConfigState() { LuaDocClass::LuaDocBegin(); }
    // The chunk's first result as text, "error: <message>" when it raised.
    std::string Run(const std::string& code) {
        if (luaL_loadbufferx(L, code.data(), code.size(), "=test", "t") != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
            std::string msg = std::string("error: ") + luaL_tolstring(L, -1, nullptr);
            lua_settop(L, 0);
            return msg;
        }
        std::string out = luaL_tolstring(L, -1, nullptr);
        lua_settop(L, 0);
        return out;
    }
    lua::OwnedState state;
    lua_State* L = nullptr;
};

class ConfigMapTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterTypesOnce(); }
    ConfigMapBasic persistent;
    ConfigMap store{&persistent};
};

TEST_F(ConfigMapTest, TypedGettersTakeOnlyTheirOwnGroup) {
    store.SetInt("i", 5);
    store.SetFloat("f", 5.0);
    store.SetBool("b", true);
    store.SetString("s", "text");
    store.SetVec3("v", TVector3<float>{1, 2, 3});
    EXPECT_EQ(store.GetFloat("i", 1.5), 1.5);
    EXPECT_EQ(store.GetInt("f", 7), 7);
    EXPECT_EQ(store.GetInt("b", 3), 3);
    EXPECT_EQ(store.GetBool("i", false), false);
    EXPECT_EQ(store.GetString("i", "d"), "d");
    EXPECT_EQ(store.GetVec2("v").x, 0.0f);
    EXPECT_EQ(store.GetVec3("v").z, 3.0f);
    EXPECT_EQ(store.GetInt("missing"), 0);
    EXPECT_EQ(store.GetString("s"), "text");

    // The narrower integers widen by their own sign; floats widen to double.
    YQAny v;
    v.Set<std::uint32_t>(4294967295u);
    persistent.SetValue("u32", v);
    v.Set<std::int8_t>(-1);
    persistent.SetValue("i8", v);
    v.Set<float>(0.1f);
    persistent.SetValue("f32", v);
    EXPECT_EQ(store.GetInt("u32"), 4294967295);
    EXPECT_EQ(store.GetInt("i8"), -1);
    EXPECT_EQ(store.GetFloat("f32"), static_cast<double>(0.1f));

    // A setter replaces a value of another type.
    store.SetBool("k", true);
    store.SetString("k", "now text");
    EXPECT_FALSE(store.GetBool("k", false));
    EXPECT_EQ(store.GetString("k"), "now text");
}

TEST_F(ConfigMapTest, PersistentAndTemporaryKeysStayApartAndSaveRunsTheListeners) {
    int saves = 0;
    persistent.changed.connect([&] { ++saves; });
    ConfigState s(store, false);
    EXPECT_EQ(s.Run("Config:TempSet('t', 1) return tostring(Config:Exists('t')) .. tostring(Config:TempExists('t'))"),
              "falsetrue");
    EXPECT_EQ(s.Run("Config:Set('p', 'x') return tostring(Config:TempGet('p'))"), "nil");
    EXPECT_EQ(s.Run("local n = 0 for k, v in pairs(Config:GetAllValuesStringified()) do n = n + 1 end return n"), "1");
    EXPECT_EQ(store.ValueCount(), 2);
    EXPECT_EQ(s.Run("Config:Save()"), "nil");
    EXPECT_EQ(saves, 1);
    // A script's saves run at most once a second (each writes the whole settings file):
    // a burst of them runs the listeners no more often than the seconds it took allow.
    const double start = GetAppTime();
    EXPECT_EQ(s.Run("for i = 1, 1000 do Config:Save() end"), "nil");
    const double took = GetAppTime() - start;
    EXPECT_LE(saves, 1 + 1 + static_cast<int>(took / ConfigMap::kScriptSaveInterval));
    // The interval on the clock the caller gives: due again one interval after the last.
    ConfigMap fresh{&persistent};
    EXPECT_TRUE(fresh.SaveFromScript(10.0));
    EXPECT_FALSE(fresh.SaveFromScript(10.5));
    EXPECT_FALSE(fresh.SaveFromScript(10.999));
    EXPECT_TRUE(fresh.SaveFromScript(11.0));
    EXPECT_FALSE(fresh.SaveFromScript(11.2));
    EXPECT_TRUE(fresh.SaveFromScript(20.0));
    const int before = saves;
    store.Save(); // the engine's own saves are not limited
    store.Save();
    EXPECT_EQ(saves, before + 2);
    EXPECT_EQ(s.Run("Config:Del('p') Config:Del('p') Config:TempDel('t') return tostring(Config:Exists('p'))"),
              "false");
    EXPECT_EQ(store.ValueCount(), 0);
    EXPECT_GT(store.MemoryUsage(), 0);
}

TEST_F(ConfigMapTest, LuaValuesInAndOut) {
    ConfigState s(store, false);
    const std::pair<const char*, std::string> cases[] = {
        {"Config:Set('a', 2.0) return Config:GetInt('a', 9)", "9"},
        {"Config:Set('a', 2.0) return Config:GetFloat('a')", "2.0"},
        {"Config:Set('a', 2) return Config:GetInt('a')", "2"},
        {"Config:Set('a', 0.1) return Config:GetFloat('a') == 0.1", "false"},
        {"Config:SetFloat('a', 0.1) return Config:GetFloat('a') == 0.1", "true"},
        {"Config:Set('a', Vec2(1, 2)) return Config:GetVec2('a').y", "2.0"},
        {"Config:Set('a', true) return Config:GetBool('a')", "true"},
        {"return Config:Get('missing')", "nil"},
        {"return Config:Get('missing', 'x')", "x"},
        {"Config:SetString('a', 'text') return Config:Get('a', 0)", "text"},
        {"Config:SetInt('a', 3) Config:Set('a', function() end) return Config:GetInt('a')", "3"},
        {"Config:SetVec3('a', Vec4(1, 2, 3, 4)) local v = Config:GetVec3('a') return v.x + v.y + v.z", "6.0"},
        {"Config:SetVec3('a', Color(0.5, 0.25, 1, 0)) return Config:GetVec3('a').y", "0.25"},
        {"local t = {} t.self = t Config:Set('a', t) return Config:Get('a') ~= nil", "true"},
        // Linear in distinct tables, however often one holds itself.
        {"local t = {} for i = 1, 64 do t[i] = t end Config:Set('a', t) return Config:Exists('a')", "true"},
        {"Config:Set('a', ServerComponent('0123456789abcdef0123456789abcdef', 706)) return Config:Get('a').type",
         "706"},
        {"Config:TempSet('a', Vec3(1, 2, 3)) return Config:TempGet('a').z", "3.0"},
        // The store itself is no settings value: nothing is stored, the old value stays.
        {"Config:SetInt('a', 1) Config:Set('a', Config) return Config:GetInt('a')", "1"},
        // Stringified values: every persistent key as its value's text.
        {"Config:SetInt('a', 5) return Config:GetAllValuesStringified().a", "5"},
        {"Config:SetBool('a', true) return Config:GetAllValuesStringified().a", "true"},
        {"Config:SetString('a', 'x y') return Config:GetAllValuesStringified().a", "x y"},
        {"Config:TempSet('t', 1) return tostring(Config:GetAllValuesStringified().t)", "nil"},
        {"return type(Config)", "userdata"},
        {"return getmetatable(Config).__name", "Config"},
    };
    for (const auto& [code, want] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(s.Run(code), want);
    }
}

TEST_F(ConfigMapTest, ArgumentRulesRefuseBeforeTheStoreChanges) {
    ConfigState s(store, false);
    store.SetInt("k", 1);
    const std::string noMatch = "sol: no matching function call takes this number of arguments and the specified types";
    const std::pair<const char*, std::string> cases[] = {
        {"Config:SetInt('k', 2.0)", "not a numeric type that fits exactly an integer"},
        {"Config:GetInt('k', 1.5)", noMatch},
        {"Config.GetInt('k')", "sol: "},
        {"Config:SetVec3('k', 5)", "expected Vec3, Vec4 or Color"},
        {"Config:SetString('k', 5)", "string"},
        {"Config:SetInt(5, 2)", "string"},
        {"Config:GetBool('k', 'x')", noMatch},
        {"Config:GetInt('k', 1, 2)", noMatch},
        {"Config.new()", "sol: cannot call this constructor (tagged as non-constructible)"},
    };
    for (const auto& [code, want] : cases) {
        SCOPED_TRACE(code);
        const std::string got = s.Run(code);
        EXPECT_EQ(got.rfind("error: ", 0), 0u) << got;
        EXPECT_NE(got.find(want), std::string::npos) << got;
    }
    EXPECT_EQ(store.GetInt("k"), 1);
}

// An engine object held by reference is no setting: the persistent map (the settings
// file) refuses it with a log line and keeps what the key held; the temporary map, which
// is never written out, takes it.
TEST_F(ConfigMapTest, ThePersistentMapTakesNoEngineObjects) {
    ConfigState s(store, false);
    lua::Push(s.L, std::make_shared<CommandLine>());
    lua_setglobal(s.L, "cmd");
    store.SetInt("a", 1);
    scenetest::LogCapture log;
    EXPECT_EQ(s.Run("Config:Set('a', cmd) return Config:GetInt('a')"), "1");
    EXPECT_EQ(s.Run("Config:Set('b', cmd) return Config:Exists('b')"), "false");
    EXPECT_GE(log.Count("Config: a CommandLine is no settings value; nothing stored"), 1);
    EXPECT_EQ(s.Run("Config:TempSet('b', cmd) return Config:TempGet('b'):HasOption('none')"), "false");
    // Values (the typed ones, a colour, a server reference) still go in.
    EXPECT_EQ(s.Run("Config:Set('c', Color(1, 0, 0, 1)) return Config:Get('c').r"), "1.0");
    EXPECT_EQ(s.Run("Config:Set('d', ServerObject('0123456789abcdef0123456789abcdef', 'n')) return Config:Get('d').name"),
              "n");
}

// A table whose metatable claims an engine type ("yqtype") is not that type's value: the
// conversion refuses it and nothing is stored, whichever id it names (masked ones too),
// and a metatable whose own metatable raises is never read through.
TEST_F(ConfigMapTest, ClaimedTypesAreNotTakenOnTrust) {
    ConfigState s(store, false);
    for (const char* id : {"600", "609", "614", "105", "109", "113", "101", "12", "6", "154", "155", "136", "0",
                           "-1", "65535", "(1 << 40) + 105"}) {
        SCOPED_TRACE(id);
        const std::string code = std::string("local t = setmetatable({x = 1, y = 2, z = 3, w = 4}, {yqtype = ") + id +
                                 "}) Config:TempSet('claimed', t) Config:Set('claimed', t) "
                                 "local v = Config:TempGet('claimed') "
                                 "return tostring(v) .. ' ' .. tostring(Config:Exists('claimed'))";
        EXPECT_EQ(s.Run(code), "nil false");
        store.Del("claimed");
        store.TempDel("claimed");
    }
    EXPECT_EQ(s.Run("local mt = setmetatable({}, {__index = function() error('read through') end}) "
                    "Config:TempSet('m', setmetatable({}, mt)) return Config:TempExists('m')"),
              "true");
}

// Scripts come from servers and the persistent map is the user's settings file: what a
// script writes is bounded in key size, text size, key count and the map's bytes, while
// the engine's own writes are not.
TEST_F(ConfigMapTest, ScriptWritesAreBounded) {
    ConfigState s(store, false);
    const std::pair<const char*, std::string> refused[] = {
        {"Config:SetInt(string.rep('k', 1025), 1)", "Config: a key is at most 1024 bytes"},
        {"Config:Set(string.rep('k', 1025), 1)", "Config: a key is at most 1024 bytes"},
        {"Config:TempSet(string.rep('k', 1025), 1)", "Config: a key is at most 1024 bytes"},
        {"Config:SetString('t', string.rep('x', 65537))", "Config: a text value is at most 65536 bytes"},
        {"Config:Set('t', string.rep('x', 65537))", "Config: a text value is at most 65536 bytes"},
        {"Config:TempSet('t', string.rep('x', 65537))", "Config: a text value is at most 65536 bytes"},
    };
    for (const auto& [code, want] : refused) {
        SCOPED_TRACE(code);
        const std::string got = s.Run(code);
        EXPECT_NE(got.find("test:1: " + want), std::string::npos) << got;
    }
    EXPECT_EQ(store.ValueCount(), 0);
    EXPECT_EQ(s.Run("Config:SetInt(string.rep('k', 1024), 1) Config:SetString('t', string.rep('x', 65536)) "
                    "Config:TempSet('t', string.rep('y', 65536)) return #Config:GetString('t') + #Config:TempGet('t')"),
              "131072");
    store.Del(std::string(1024, 'k'));
    store.Del("t");
    store.TempDel("t");

    // Key count: 4,096 keys a map; a key already there can still be written, and the
    // engine may go on adding its own.
    EXPECT_EQ(s.Run("for i = 1, 4096 do Config:SetInt('k' .. i, i) end return Config:GetInt('k4096')"), "4096");
    EXPECT_NE(s.Run("Config:SetBool('one more', true)").find("Config: the map holds 4096 keys; a script cannot add more"),
              std::string::npos);
    EXPECT_EQ(s.Run("Config:Set('k1', 'again') return Config:Get('k1')"), "again");
    EXPECT_EQ(s.Run("Config:TempSet('temporary', 1) return Config:TempGet('temporary')"), "1");
    store.SetInt("engine", 1);
    EXPECT_EQ(store.GetInt("engine"), 1);
    EXPECT_FALSE(store.Exists("one more"));
    for (int i = 1; i <= 4096; ++i)
        store.Del("k" + std::to_string(i));
    store.Del("engine");

    // Bytes: large texts go in while the map's keys and texts stay within 16 MiB; the
    // sums are worked out here from the key and text sizes.
    const std::string fill = s.Run("local n = 0 while true do local ok, e = pcall(Config.SetString, Config, 'big' .. n, "
                                   "string.rep('z', 65536)) if not ok then return n .. ' ' .. e end n = n + 1 end");
    const std::size_t space = fill.find(' ');
    ASSERT_NE(space, std::string::npos) << fill;
    const int written = std::stoi(fill.substr(0, space));
    EXPECT_NE(fill.find("Config: the map's keys and texts would pass 16777216 bytes"), std::string::npos) << fill;
    std::size_t bytes = 0;
    for (int i = 0; i < written; ++i)
        bytes += std::string("big").size() + std::to_string(i).size() + 65536;
    EXPECT_LE(bytes, 16u * 1024 * 1024);
    EXPECT_GT(bytes + std::string("big").size() + std::to_string(written).size() + 65536, 16u * 1024 * 1024);
    EXPECT_EQ(written, 255); // 256 such texts alone are 16 MiB, their keys tip the last one over
    // Small texts need no sum: they still go in.
    EXPECT_EQ(s.Run("Config:SetString('small', 'x') return Config:GetString('small')"), "x");
    EXPECT_EQ(store.ValueCount(), written + 2);
}

TEST_F(ConfigMapTest, ClientScriptsCannotChangeStartUpKeys) {
    store.SetString("StartUp/TessarylLink", "home");
    ConfigState client(store, true);
    for (const char* code : {"Config:SetString('StartUp/TessarylLink', 'elsewhere')",
                             "Config:Set('StartUp/TessarylLink', 'elsewhere')", "Config:Del('StartUp/TessarylLink')",
                             "Config:SetInt('StartUp/Other', 1)"}) {
        SCOPED_TRACE(code);
        const std::string got = client.Run(code);
        EXPECT_NE(got.find("test:1: Config: 'StartUp/"), std::string::npos) << got;
    }
    EXPECT_EQ(store.GetString("StartUp/TessarylLink"), "home");
    EXPECT_FALSE(store.Exists("StartUp/Other"));
    // Temporary values and other keys are the client's to use.
    EXPECT_EQ(client.Run("Config:TempSet('StartUp/X', 1) Config:SetInt('Mine', 1) return Config:TempGet('StartUp/X')"),
              "1");
    // A server's scripts may change them.
    ConfigState server(store, false);
    EXPECT_EQ(server.Run("Config:SetString('StartUp/TessarylLink', 'next') return Config:GetString('StartUp/TessarylLink')"),
              "next");
}

TEST(ConfigStore, OneStoreForTheProcessAndItsMemoryRows) {
    RegisterTypesOnce();
    EXPECT_EQ(&GetConfig(), &GetConfig());
    EXPECT_EQ(&GetConfig().Persistent(), ConfigMapBasic::GetGlobal());
    GetConfig().Temporary().SetInt("probe", 1);
    const MemoryReport report = studio::CollectMemoryReport();
    EXPECT_GT(report.bytes.at("Config"), 0u);
    EXPECT_GE(report.counts.at("Config Values"), 1u);
    GetConfig().TempDel("probe");
}

} // namespace
