// The core registration step of a Lua state: what it creates and in which order, the
// doc record of Time, the exported core enums and the CommandLine usertype.

#include "Support.h"

#include "Core/CommandLine.h"
#include "Core/Script/CoreLuaReg.h"
#include "Core/Script/Script.h"
#include "Core/YQAny.h"

#include <algorithm>
#include <memory>

namespace {

// Runs the core registration on a fresh Lua state and looks for its outcome in two places: the
// globals of that state, read through GlobalType and short Lua chunks, and the LuaDocClass
// records, read through LastDoc. The records are shared by the whole process and outlive a state,
// so the tests look at the newest entries and not at the whole list. The derived fixture further
// down registers just the value classes and CommandLine, then stores one parsed command line in
// the global cl for its chunks to query.
class CoreLuaRegTest : public yqtest::LuaValuesTest {
protected:
    const yq::LuaDocClass* LastDoc(const std::string& name) {
        const auto& records = yq::LuaDocClass::Records();
        // Searches from the back, because an earlier test in the same process may have left a
        // record of the same name. The result points at the list's own element, so callers read it
        // before they register anything more; null means no match.
        auto it = std::find_if(records.rbegin(), records.rend(),
                               [&](const yq::LuaDocClass& r) { return r.name == name; });
        return it == records.rend() ? nullptr : &*it;
    }
    int GlobalType(const char* name) {
        // lua_getglobal returns the type of what it pushed, and a missing global gives LUA_TNIL.
        // The pop keeps the stack level, so the helper can be called anywhere.
        const int t = lua_getglobal(L, name);
        lua_pop(L, 1);
        return t;
    }
};

TEST_F(CoreLuaRegTest, RegistersCommandLineTimeDocAndTheExportedEnums) {
    yq::LuaReg_Core(L, false);
    EXPECT_EQ(Run("assert(CommandLine.yqtype == 121 and CommandLine.yqtypestr == 'CommandLine')"), "");
    EXPECT_EQ(GlobalType("Input"), LUA_TNIL) << "the input table only with withInput";
    EXPECT_EQ(GlobalType("Time"), LUA_TNIL) << "the Time doc record defines no values";
    for (const char* e : {"PixelFormat", "Space", "System", "DisplayMode", "CpuArch", "Device", "VRControllerButton",
                          "Side", "GamepadButton", "GamepadAxis"})
        EXPECT_EQ(GlobalType(e), LUA_TTABLE) << e;
    EXPECT_EQ(GlobalType("CoreMessageLevel"), LUA_TNIL);
    EXPECT_EQ(Run("assert(Space.World == 1 and Side.Right == 1 and DisplayMode.Fullscreen == 2)"), "");

    // Exported in the fixed order, the last ten of the process-wide list.
    const auto& ids = yq::LuaDocClass::ExportedEnumIds();
    // Must stop the test here: with fewer than ten ids, end() - 10 would point before the start of
    // the list.
    ASSERT_GE(ids.size(), 10u);
    const std::vector<uint16_t> tail(ids.end() - 10, ids.end());
    // The order is not numeric: 208 stands between 202 and 203, so sorting the export would break
    // this.
    EXPECT_EQ(tail, (std::vector<uint16_t>{200, 201, 202, 208, 203, 204, 205, 206, 209, 210}));

    try {
        yq::LuaReg_Core(L, false);
        ADD_FAILURE() << "a second core registration in one state";
    } catch (const std::runtime_error& e) {
        // The value classes come first in the core step.
        EXPECT_STREQ(e.what(), "LuaBindClass: class already registered: Vec2");
    }
}

TEST_F(CoreLuaRegTest, WithInputTheInputTableIsThere) {
    yq::LuaReg_Core(L, true);
    EXPECT_NE(GlobalType("Input"), LUA_TNIL);
}

TEST_F(CoreLuaRegTest, TimeDocRecord) {
    yq::LuaReg_TimeDoc(L);
    const yq::LuaDocClass* doc = LastDoc("Time");
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(doc->onServer && doc->onClient && !doc->isDeprecated);
    ASSERT_EQ(doc->properties.size(), 17u);
    EXPECT_EQ(doc->properties[0].first, "time : number : readonly");
    EXPECT_EQ(doc->properties[7].first, "timeScale : number");
    EXPECT_EQ(doc->properties[7].second, "Time scale factor.");
    EXPECT_EQ(doc->properties[13].second, "Fixed frequency (1 / mFixedDeltaTime).");
    // The texts are compared exactly, spacing included: this one has no space before its colon,
    // unlike the entries at 0 and 7.
    EXPECT_EQ(doc->properties[16].first, "fps: number : readonly");
    EXPECT_TRUE(doc->functions.empty());
}

class CommandLineLuaTest : public CoreLuaRegTest {
protected:
    void SetUp() override {
        CoreLuaRegTest::SetUp();
        // The Vec getters take and return these classes, so the chunks need them in the state
        // beside CommandLine itself.
        RegisterValueUsertypes();
        yq::LuaReg_CommandLine(L);
        yq::YQAny v;
        v.SetShared(std::make_shared<yq::CommandLine>("-level=5 -flag -tint=0.5,0.25,1 -name=abc", "/bin/x"));
        // PushToLua yields a reference and leaves the stack alone; Push puts the value on top,
        // where lua_setglobal takes it off again.
        v.PushToLua(L).Push(L);
        lua_setglobal(L, "cl");
    }
};

TEST_F(CommandLineLuaTest, GettersReadTheOptions) {
    EXPECT_EQ(Run("assert(cl:HasOption('flag') and not cl:HasOption('nope'))"), "");
    EXPECT_EQ(Run("assert(cl:GetOptionInt('level', 0) == 5 and cl:GetOptionInt('nope', 2) == 2)"), "");
    // Lua compares 5 and 5.0 as equal, so this holds for the text "5" read as a float.
    EXPECT_EQ(Run("assert(cl:GetOptionFloat('level', 0) == 5 and cl:GetOptionFloat('nope', 1.5) == 1.5)"), "");
    EXPECT_EQ(Run("assert(cl:GetOption('name', '') == 'abc' and cl:GetOption('nope', 'd') == 'd')"), "");
    EXPECT_EQ(Run("local v = cl:GetOptionVec3('tint', Vec3(0, 0, 0)); assert(v.x == 0.5 and v.y == 0.25 and v.z == 1)"),
              "");
    EXPECT_EQ(Run("local v = cl:GetOptionVec4('nope', Vec4(1, 2, 3, 4)); assert(v.w == 4)"), "");
    EXPECT_EQ(Run("local all = cl:GetAll(); assert(all.level == '5' and all.flag == '' and all.name == 'abc')"), "");
}

TEST_F(CommandLineLuaTest, DefaultsFollowTheArgumentRules) {
    // A Vec4 default loses its last component: (1, 2, 3, 4) comes back as (1, 2, 3). A Color is
    // cut the same way.
    EXPECT_EQ(Run("local v = cl:GetOptionVec3('nope', Vec4(1, 2, 3, 4)); assert(v.x == 1 and v.z == 3)"), "");
    EXPECT_EQ(Run("local v = cl:GetOptionVec3('nope', Color(0.5, 0.5, 0.5, 0)); assert(v.y == 0.5)"), "");
    std::string err = Run("cl:GetOptionVec3('nope', 5)");
    EXPECT_NE(err.find("expected Vec3, Vec4 or Color"), std::string::npos) << err;
    // 2.0 is whole but has Lua's float subtype, and an integer parameter refuses it.
    err = Run("cl:GetOptionInt('nope', 2.0)");
    EXPECT_NE(err.find("not a numeric type that fits exactly an integer (number maybe has significant decimals)"),
              std::string::npos)
        << err;
    // With the colon call the object is argument 1 and the option name 2, so the default is at
    // index 3. The widening does not work in this direction: a Vec3 has no fourth component to
    // give.
    err = Run("cl:GetOptionVec4('nope', Vec3(1, 2, 3))");
    EXPECT_NE(err.find("stack index 3"), std::string::npos) << "a Vec4 default must be a Vec4: " << err;
    EXPECT_EQ(Run("CommandLine.new()"), "sol: cannot call this constructor (tagged as non-constructible)");
}

TEST_F(CommandLineLuaTest, DocRecordHasOneEntryPerMember) {
    const yq::LuaDocClass* doc = LastDoc("CommandLine");
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(doc->functions.size(), 8u);
    EXPECT_EQ(doc->functions[2].name, "GetOptionInt");
    EXPECT_EQ(doc->functions[2].params, (std::vector<std::string>{"option : string", "defaultValue : int"}));
    EXPECT_EQ(doc->functions[7].returns, (std::vector<std::string>{"any[]"}));
    for (const auto& f : doc->functions)
        EXPECT_TRUE(f.description.empty()) << f.name;
}

} // namespace
