// The global YQ: calling conventions, the entries of the side, time, collector, log,
// statistics and application queries with their results and argument errors, and the
// class's documentation record.

#include "LuaSupport.h"

#include "Core/CommandLine.h"
#include "Core/Script/Script.h"
#include "Core/System/System.h"
#include "Core/Thread/YQLog.h"
#include "Studio/App/BuildInfo.h"
#include "Studio/App/BuildSwitches.h"
#include "Studio/App/Context.h"
#include "Studio/App/LuaRegStudio.h"
#include "Studio/App/YQ.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace yq::test {
namespace {

// The length test has to come first: with a longer tail the unsigned subtraction would wrap
// around, and compare would throw for a position past the end.
bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

class YQEntriesTest : public ::testing::Test {
protected:
    SidesFixture f;
    // Tests point the context at objects on their own stack, which are gone by the time this runs.
    // Clearing the pointers keeps the next test from reaching them.
    void TearDown() override {
        studio::GetContext().appClient = nullptr;
        studio::GetContext().commandLine = nullptr;
    }
};

// One failing script and the error it must give. A row is either compared as a whole or searched
// for the part that matters.
struct ErrorRow {
    const char* code;
    const char* expected; // exact text, or (with prefix) what the text must contain
    bool exact;
};

TEST_F(YQEntriesTest, CallingConventionAndArgumentErrors) {
    // The row that passes YQ:GetCommandLine() to OnClient needs a real object of another class.
    // Without a command line in the context it would pass nil and meet a different error.
    const CommandLine cl("", "/prog");
    studio::GetContext().commandLine = &cl;
    // A dot call shifts the arguments, so the first one lands where the object belongs. In the
    // overloaded entry that merely leaves no matching form, and three arguments after the object
    // are likewise more than its name and default can take.
    const ErrorRow rows[] = {
        // Plain member functions check 'self' first.
        {"YQ.GetLogs(0)",
         "sol: received nil for 'self' argument (use ':' for accessing member functions, make sure member "
         "variables are preceeded by the actual object with '.' syntax)",
         true},
        {"YQ.GetVersion()",
         "sol: received nil for 'self' argument (use ':' for accessing member functions, make sure member "
         "variables are preceeded by the actual object with '.' syntax)",
         true},
        // The overloaded entry has no 'self' check of its own.
        {"YQ.GetLogValue('x')", "test:1: sol: no matching function call takes this number of arguments and the "
                                "specified types",
         true},
        {"YQ:GetLogValue('x', 1, 2)", "test:1: sol: no matching function call takes this number of arguments and "
                                      "the specified types",
         true},
        // Function objects take the object as an ordinary first argument.
        {"YQ.OnServer()", "stack index 1, expected userdata, received no value: value is not a valid userdata",
         false},
        {"YQ.OnServer(nil)", "stack index 1, expected userdata, received nil: value is not a valid userdata", false},
        {"YQ.GetLuaGCMode(5)", "stack index 1, expected userdata, received number: value is not a valid userdata",
         false},
        {"YQ.TypeInt('YQ')", "stack index 1, expected userdata, received string: value is not a valid userdata", false},
        {"YQ.OnClient(YQ:GetCommandLine())", "value at this index does not properly reflect the desired type", false},
        {"YQ.clientID = 3", "sol: cannot write to a readonly property", true},
        // Argument kinds: integers only of the integer subtype, strings never from numbers.
        {"YQ:GetLogs(1.0)", "not a numeric type that fits exactly an integer", false},
        {"YQ:GetLogs('1')", "stack index 2, expected number", false},
        {"YQ:GetLogTime(5)", "stack index 2, expected string, received number", false},
        {"YQ:SetLuaGCMode(5)", "stack index 2, expected string, received number", false},
        {"YQ:SetLogValue('x', 'y')", "stack index 3, expected number, received string", false},
        {"YQ:TypeInt(setmetatable({}, {__index = function() error('boom') end}))", "expected string, received table",
         false},
    };
    // The rows run on both states, since the binding must report the same errors on the client and
    // on the server.
    for (lua_State* L : {f.C(), f.S()}) {
        for (const ErrorRow& row : rows) {
            const std::string error = RunLua(L, row.code);
            if (row.exact) {
                EXPECT_EQ(error, row.expected) << row.code;
            } else {
                // For the inexact rows only the telling part is searched for, and the last two
                // characters, a quote and a bracket, are checked apart. The text between them is
                // left open.
                EXPECT_NE(error.find(row.expected), std::string::npos) << row.code << " -> " << error;
                EXPECT_TRUE(EndsWith(error, "')")) << row.code << " -> " << error;
            }
        }
    }
}

// The side entries answer by the state that calls them, not by what the process holds. Both states
// share one context here, which makes the difference visible.
TEST_F(YQEntriesTest, SideEntriesAnswerForTheirState) {
    EXPECT_EQ(RunLua(f.C(), "assert(YQ:OnClient() == true and YQ:OnServer() == false)"), "");
    EXPECT_EQ(RunLua(f.S(), "assert(YQ:OnClient() == false and YQ:OnServer() == true)"), "");
    EXPECT_EQ(RunLua(f.C(), "assert(YQ.clientID == nil)"), "") << "no application client";
    // The context stores this object's address, so it has to live until the last chunk that reads
    // clientID.
    studio::Client client;
    client.SetClientID(42);
    studio::GetContext().appClient = &client;
    EXPECT_EQ(RunLua(f.C(), "assert(math.type(YQ.clientID) == 'integer' and YQ.clientID == 42)"), "");
    // The client with ID 42 is still set in the shared context, so the nil comes from asking on
    // the server's state.
    EXPECT_EQ(RunLua(f.S(), "assert(YQ.clientID == nil)"), "") << "never on the server's state";
}

// The steps build on each other: the default is generational, the switch to incremental must
// survive each refused name, and the last call switches back.
TEST_F(YQEntriesTest, GarbageCollectorMode) {
    lua_State* L = f.C();
    EXPECT_EQ(RunLua(L, "assert(YQ:GetLuaGCMode() == 'generational')"), "");
    EXPECT_EQ(RunLua(L, "YQ:SetLuaGCMode('incremental') assert(YQ:GetLuaGCMode() == 'incremental')"), "");
    // Asked of the C++ state object as well, so the setter and getter cannot merely agree with
    // each other inside Lua.
    EXPECT_EQ(f.client.GetGCMode(), LuaGCMode::Incremental);
    // Names are matched exactly, with no trimming and no folding of case. The last one holds a Lua
    // escape, so the script passes 13 characters, the valid 12 and a NUL; a comparison that
    // stopped at the NUL would wrongly accept it.
    for (const char* bad : {"Generational", " incremental", "incremental ", "", "generational\\0"}) {
        // The message repeats the rejected name with its NUL, so the expected text needs the
        // explicit length 13. Built from a plain C string it would end after 12 characters.
        EXPECT_EQ(RunLua(L, fmt::format("YQ:SetLuaGCMode('{}')", bad)),
                  fmt::format("YQ:SetLuaGCMode: unknown mode '{}', expected 'generational' or 'incremental'",
                              std::string(bad) == "generational\\0" ? std::string("generational\0", 13) : bad));
        EXPECT_EQ(f.client.GetGCMode(), LuaGCMode::Incremental) << "unchanged after " << bad;
    }
    EXPECT_EQ(RunLua(L, "YQ:SetLuaGCMode('generational') assert(YQ:GetLuaGCMode() == 'generational')"), "");

    // A Lua state the engine did not open: both entries refuse before looking at the mode.
    lua_State* raw = luaL_newstate();
    ASSERT_NE(raw, nullptr);
    // Registers the class and then sets the global, so scripts on this bare state can reach the
    // entries although no engine state object stands behind it.
    studio::YQ::LuaReg(raw, false);
    studio::YQ::SetGlobal(raw);
    EXPECT_EQ(RunLua(raw, "YQ:GetLuaGCMode()"), "YQ:GetLuaGCMode: not an engine Lua state");
    // The name is invalid too, yet the error is about the state. That shows which check runs
    // first.
    EXPECT_EQ(RunLua(raw, "YQ:SetLuaGCMode('bogus')"), "YQ:SetLuaGCMode: not an engine Lua state");
    // The fixture knows nothing of this state, so it is closed here.
    lua_close(raw);
}

// Log ids serve as marks: a script takes one with NewLogId and later asks for the entries made
// since. The log is shared by the process, so the first half uses a mark to keep entries of other
// tests out.
TEST_F(YQEntriesTest, LogMessages) {
    lua_State* L = f.C();
    EXPECT_EQ(RunLua(L, "local t = YQ:GetLogs(YQ:NewLogId()) assert(type(t) == 'table' and #t == 0)"), "");
    // The mark is a Lua global on purpose, because the chunk that uses it runs after the C++ code
    // has added its two entries.
    EXPECT_EQ(RunLua(L, "mark = YQ:NewLogId() assert(math.type(mark) == 'integer')"), "");
    YQLog::Get().AddEntry("first line");
    YQLog::Get().AddErrorEntry("broken line");
    // Entries come oldest first, with typ 2 for an ordinary line and 4 for an error line. A mark
    // 100 beyond the newest id gives an empty table, not an error.
    EXPECT_EQ(RunLua(L, R"(
        local t = YQ:GetLogs(mark)
        assert(#t == 2, #t)
        assert(t[1].msg == 'first line' and t[1].typ == 2)
        assert(t[2].msg == 'broken line' and t[2].typ == 4)
        assert(#YQ:GetLogs(YQ:NewLogId() + 100) == 0)
    )"),
              "");
    // More entries than one call returns. The answer is limited to the newest 500, so of 600 lines
    // the first 100 drop out and the list starts at 'bulk 101'.
    for (int i = 1; i <= 600; ++i)
        YQLog::Get().AddEntry(fmt::format("bulk {}", i));
    // Marks of -5 and 0 lie before the entries and are accepted as they are: both give as much as
    // the limit allows.
    EXPECT_EQ(RunLua(L, R"(
        local t = YQ:GetLogs(-5)
        assert(#t == 500, #t)
        assert(t[1].msg == 'bulk 101' and t[500].msg == 'bulk 600')
        assert(#YQ:GetLogs(0) == 500)
    )"),
              "");
}

// The values are written from C++ and read in Lua, except for one that goes the other way. The
// names share a test prefix because the log may hold entries of other code.
TEST_F(YQEntriesTest, TimersAndValues) {
    YQLog& log = YQLog::Get();
    // The three names differ by one letter at the end, so the prefix 'yqtest/abc' must match
    // itself and 'yqtest/abcd' but leave out the shorter 'yqtest/ab'.
    log.SetTimerValue("yqtest/abc", 1.5);
    log.SetTimerValue("yqtest/ab", 0.25);
    log.SetTimerValue("yqtest/abcd", 2.0);
    log.SetValue("yqtest/v1", 3.0f);
    log.SetValue("yqtest/v2", -1.0f);
    log.SetStrValue("yqtest/s", "two\nlines");
    // Log values are 32-bit floats. The nearest one to 0.1 is slightly larger and reads back as
    // 0.10000000149011612, for a stored value and for a default alike. Timer names are sorted
    // first, since their order is not relied on, and the empty prefix is counted by name because
    // other timers may be present.
    EXPECT_EQ(RunLua(f.S(), R"(
        assert(YQ:GetLogTime('yqtest/abc') == 1.5 and YQ:GetLogTime('yqtest/none') == 0)
        local names = YQ:GetLogTimers('yqtest/abc')
        table.sort(names)
        assert(#names == 2 and names[1] == 'yqtest/abc' and names[2] == 'yqtest/abcd')
        local all = YQ:GetLogTimers('')
        local seen = 0
        for _, n in ipairs(all) do if n:sub(1, 7) == 'yqtest/' then seen = seen + 1 end end
        assert(seen == 3)

        assert(YQ:GetLogValue('yqtest/v1') == 3 and YQ:GetLogValue('yqtest/v1', 7) == 3)
        assert(YQ:GetLogValue('yqtest/missing') == 0)
        assert(YQ:GetLogValue('yqtest/missing', 0.1) == 0.10000000149011612)
        YQ:SetLogValue('yqtest/set', 0.1)
        local v = YQ:GetLogValue('yqtest/set')
        assert(v > 0.1 and v == 0.10000000149011612)
        local t = YQ:GetLogValuesWithPrefix('yqtest/v')
        local n = 0
        for k, x in pairs(t) do n = n + 1 end
        assert(n == 2 and t['yqtest/v1'] == 3 and t['yqtest/v2'] == -1)

        assert(YQ:GetStrLogValue('yqtest/s') == 'two\nlines')
        assert(YQ:GetStrLogValue('yqtest/none') == '')
    )"),
              "");
    // The value the script set is seen by C++ under the same name, so both sides use one store.
    EXPECT_FLOAT_EQ(log.GetValue("yqtest/set", 0.0f), 0.1f);
}

// The expected answers come from the build's own constants and functions, so the test holds for
// any build that has the same platform and type numbers.
TEST_F(YQEntriesTest, ApplicationAndSystemQueries) {
    const CommandLine cl("--colour=teal", "/prog");
    // Runs before the pointer is set, since it checks that a missing command line gives nil and
    // does not raise an error.
    EXPECT_EQ(RunLua(f.C(), "assert(YQ:GetCommandLine() == nil)"), "") << "before the application keeps one";
    studio::GetContext().commandLine = &cl;
    // The placeholders are filled in order, and C++ booleans are printed as true or false, which
    // Lua reads as its own. Braces belong to the formatter here, so a Lua table constructor would
    // need doubled ones. TypeInt is case-sensitive, gives 0 for unknown names and reads up to a
    // NUL, so 'YQ\0tail' still yields 803.
    const std::string checks = fmt::format(R"(
        assert(YQ:IsClientApp() == {} and YQ:IsServerApp() == {} and YQ:IsStudioApp() == {})
        local a, b = YQ:GetCommandLine(), YQ:GetCommandLine()
        assert(a:GetOption('colour', '') == 'teal' and b:GetOption('colour', '') == 'teal')
        local v = YQ:GetVersion()
        assert(v.version == '{}' and select(2, v.version:gsub('%.', '')) == 2)
        assert(v.branch == '{}' and v.hash == '{}' and v.time == '{}' and v.config == '{}')
        assert(#v.hash == 40 and v.hash:match('^[0-9a-f]+$'))
        assert(YQ:GetSystem() == 2 and YQ:GetSystem() == System.Linux and YQ:GetHostSystem() == YQ:GetSystem())
        assert(math.type(YQ:GetSystem()) == 'integer')
        assert(YQ:GetDevice() == 0 and YQ:GetDevice() == Device.Generic)
        assert(YQ:IsDebuggerPresent() == {})
        local t1 = YQ:GetDebugTime()
        local t2 = YQ:GetDebugTime()
        assert(t1 > 0 and t2 >= t1)
        assert(YQ:TypeInt('YQ') == 803 and YQ:TypeInt('yq') == 0 and YQ:TypeInt('') == 0)
        assert(YQ:TypeInt('VoxelObject') == 151 and YQ:TypeInt('VoxelFile') == 151)
        assert(YQ:TypeInt('YQ\0tail') == 803 and YQ:TypeInt('NoSuchType') == 0)
    )",
                                           studio::kHasClient && !studio::kHasServer,
                                           studio::kHasServer && !studio::kHasClient,
                                           studio::kHasClient && studio::kHasServer, studio::build::VersionText(),
                                           studio::build::GitBranch(), studio::build::GitHash(),
                                           studio::build::BuildTime(), studio::build::ConfigurationText(),
                                           system::IsDebuggerAttached());
    // The same text runs on both states, because none of these answers may depend on the side that
    // asks.
    EXPECT_EQ(RunLua(f.C(), checks), "");
    EXPECT_EQ(RunLua(f.S(), checks), "");
}

TEST_F(YQEntriesTest, EnumValuesAndTheBindingsTable) {
    // GetEnumValues returns one flat list in which a name is followed by its value as text. The
    // fourth pair therefore sits at 7 and 8, as with 'Adaptive' and '3'. Unknown names and types
    // that are no enumeration give an empty list. The bindings table holds the enum values as
    // numbers instead.
    EXPECT_EQ(RunLua(f.C(), R"(
        local t = YQ:GetEnumValues('System')
        assert(t[1] == 'Unknown' and t[2] == '0' and t[3] == 'Windows' and t[4] == '1')
        assert(t[5] == 'Linux' and t[6] == '2' and t[7] == 'WebBrowser' and t[8] == '3')
        assert(#t % 2 == 0)
        for i = 1, #t do assert(type(t[i]) == 'string') end
        assert(#YQ:GetEnumValues('YQ') == 0, 'not an enumeration')
        assert(#YQ:GetEnumValues('NoSuchEnum') == 0 and #YQ:GetEnumValues('') == 0)
        local v = YQ:GetEnumValues('VSyncMode')
        assert(v[1] == 'Default' and v[7] == 'Adaptive' and v[8] == '3')

        local b = YQ:GetYQLuaBindings()
        assert(type(b.Classes) == 'table' and type(b.Enums) == 'table')
        local yq = b.Classes.YQ
        assert(yq.name == 'YQ' and yq.onServer == true and yq.onClient == true and yq.isDeprecated == false)
        assert(yq.properties[1].name == 'clientID' and yq.properties[1].readonly == true)
        assert(yq.functions[1].name == 'GetLogs' and yq.functions[1].params[1].type == 'number')
        assert(b.Enums.VSyncMode.Adaptive == 3 and b.Enums.System.Linux == 2)
        -- The last pass was the client state's, which documents the server's class too.
        assert(b.Classes.Client ~= nil and b.Classes.Server ~= nil)
        assert(b.Classes.Server.onServer == true and b.Classes.Server.onClient == false)
        assert(#b.Classes.Server.functions == 57 and b.Classes.Server.functions[1].name == 'GetClients')
    )"),
              "");
}

TEST_F(YQEntriesTest, MemoryUsageHasItsFixedRows) {
    // The new tables hang on the global keep, so the collector cannot free them before the second
    // reading. The bound of 100000 bytes asks for just 5 bytes for each of the 20000 tables, far
    // less than one takes, so the check does not depend on exact sizes.
    EXPECT_EQ(RunLua(f.S(), R"(
        local n = select('#', YQ:GetMemoryUsage())
        assert(n == 3, n)
        local mem, cnt, typ = YQ:GetMemoryUsage()
        for _, k in ipairs({'Lua VM', 'Assets - Cache', 'Assets - Resources', 'Assets - Sys', 'UI', 'Log System'}) do
            assert(math.type(mem[k]) == 'integer', k)
        end
        assert(mem['Lua VM'] > 0)
        for _, k in ipairs({'Assets - All', 'Assets - Cached', 'Assets - Loaded', 'Log Entries'}) do
            assert(math.type(cnt[k]) == 'integer', k)
        end
        assert(type(typ) == 'table')
        -- the state's own heap: more after it holds more
        local before = select(1, YQ:GetMemoryUsage())['Lua VM']
        keep = {}
        for i = 1, 20000 do keep[i] = {i} end
        assert(select(1, YQ:GetMemoryUsage())['Lua VM'] > before + 100000)
    )"),
              "");
}

// The settings' row of the report: each entry of either map adds 64 bytes and its key's
// length (an integer owns nothing more), and a deleted entry takes its bytes away again.
TEST_F(YQEntriesTest, MemoryUsageConfigRowCountsEachEntryOfBothMaps) {
    // A three-letter key adds 64 + 3 = 67 bytes in either map, so two give 134, and the
    // nine-letter key adds 73 more for 207. The first assert matters because overwriting an
    // existing key would not add an entry. Differences are used since other settings may be
    // present, and the brackets around the call keep just its first result.
    EXPECT_EQ(RunLua(f.S(), R"(
        local function config() return (YQ:GetMemoryUsage())['Config'] end
        assert(not Config:Exists('q7z') and not Config:TempExists('q8z'))
        local before = config()
        Config:SetInt('q7z', 1)
        assert(config() - before == 67, config() - before)
        Config:TempSet('q8z', 5)
        assert(config() - before == 134, config() - before)
        Config:SetInt('q7zlonger', 2)
        assert(config() - before == 134 + 73, config() - before)
        Config:Del('q7z')
        Config:Del('q7zlonger')
        Config:TempDel('q8z')
        assert(config() == before, config() - before)
    )"),
              "");
}

TEST_F(YQEntriesTest, DocumentationRecordListsTheBoundEntriesInDocumentationOrder) {
    // A fresh pass of its own, so the record list is this pass's.
    LuaState state(true, nullptr);
    // The state has to be open before its classes can be registered, so the test stops here if
    // that fails.
    ASSERT_TRUE(state.OpenLua(SystemScripts(), SystemScripts()));
    bool pending = false;
    FillState(state, false, true, pending);
    // The record list is static and is filled while a state is being registered, so it is read
    // after FillState.
    const auto& records = LuaDocClass::Records();
    auto it = std::find_if(records.begin(), records.end(), [](const LuaDocClass& r) { return r.name == "YQ"; });
    // The iterator is dereferenced right below, which is why a missing record ends the test.
    ASSERT_NE(it, records.end());
    EXPECT_TRUE(it->onServer && it->onClient && !it->isDeprecated);
    ASSERT_EQ(it->properties.size(), 1u);
    // A property is documented as one text holding its name, type and access, separated by colons.
    EXPECT_EQ(it->properties[0].first, "clientID : number : readonly");
    EXPECT_EQ(it->properties[0].second,
              "The connected client's ID when accessed from a client Lua state; nil on the server.");

    std::vector<std::string> names;
    for (const LuaDocFunction& fn : it->functions) {
        names.push_back(fn.name);
        EXPECT_FALSE(fn.isDeprecated) << fn.name;
        EXPECT_FALSE(fn.description.empty()) << fn.name;
    }
    // All 55, in documentation order (not the binding order).
    const std::vector<std::string> expected = {
        "GetLogs", "NewLogId", "IsClientApp", "IsServerApp", "IsStudioApp", "OnServer", "OnClient", "GetDebugTime",
        "GetLuaGCMode", "SetLuaGCMode", "GetDisplayScale", "GetSafeArea", "GetDisplayUsableArea", "GetCommandLine",
        "GetScript", "GetVersion", "GetFolders", "GetSystem", "GetHostSystem", "GetDevice", "IsDebuggerPresent",
        "GetLogTime", "GetLogTimers", "GetLogValue", "SetLogValue", "GetLogValuesWithPrefix", "GetStrLogValue",
        "GetAssetsFiltered", "GetAssets", "GetDefaultBrushImages", "GetAssetSources", "GetScriptMetadata",
        "SaveScriptMetadata", "AssetPathInTessary", "GetBuiltinMaterial", "GetTextureForImage", "MakeTextureForImage",
        "GetImageSupport", "CopyAssetToTessary", "GetThumbnailForAsset", "GetAssetsChangeCounter", "TypeInt",
        "GetEnumValues", "GetYQLuaBindings", "GetMemoryUsage", "GetAssetsMemUsage", "GetGpuTextures", "ReloadGeometry",
        "YQVV_InvalidateData", "ToggleFullScreen", "GetVideoModes", "GetVSyncMode", "SetVSyncMode", "GetVideoMode",
        "SetVideoMode"};
    // Guards the list above: a name added or dropped there by mistake is noticed before the
    // comparison.
    ASSERT_EQ(expected.size(), 55u);
    // Compares the whole sequence, so a missing, extra or moved entry fails. A new entry has to be
    // added here at its documented place and counted above.
    EXPECT_EQ(names, expected);
    // Every documented entry is documented once and callable on the state's YQ.
    lua_State* L = state.L();
    for (const std::string& name : names) {
        EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
        // The object and the looked-up member are both pushed, so two values are popped at the end
        // of each round to leave the stack as it was.
        lua_getglobal(L, "YQ");
        lua_getfield(L, -1, name.c_str());
        EXPECT_EQ(lua_type(L, -1), LUA_TFUNCTION) << name;
        lua_pop(L, 2);
    }

    // The overloaded entry has a single record. Its forms with and without a default are expressed
    // by the question mark on the second parameter's type.
    const auto& log = *std::find_if(it->functions.begin(), it->functions.end(),
                                    [](const LuaDocFunction& fn) { return fn.name == "GetLogValue"; });
    EXPECT_EQ(log.params, (std::vector<std::string>{"name : string", "defaultVal : number?"}));
    EXPECT_EQ(log.returns, (std::vector<std::string>{"number"}));
}

} // namespace
} // namespace yq::test
