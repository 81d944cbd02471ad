// Engine values in Lua: the hand-over conversion, the script-variable form (plain Lua
// tables become VarTable / VarList), the plain Lua form, and typed access texts.

#include "Support.h"

#include "Core/Asset/AssetLink.h"
#include "Core/CommandLine/LogCapture.h"
#include "Core/Script/ScriptVars.h"
#include "Core/YQAny.h"

#include <algorithm>
#include <memory>

using yq::YQAny;
using yq::lua::LuaRef;
using namespace yq::scene;

namespace {

// Checks how a YQAny takes over Lua values and turns them back. Most tests evaluate a Lua
// expression with Eval, pass the result to FromSolObject or FromLuaValue and look at the type it
// was given; ToLuaValue covers the way back. These conversions report failure by returning false,
// whereas typed access with the wrong type throws, which Thrown turns into a text. The checks for
// a stack height of 0 make sure that the conversions leave nothing behind.
class YQAnyFormsTest : public yqtest::LuaValuesTest {
protected:
    void SetUp() override {
        LuaValuesTest::SetUp();
        // SetUp runs before each test of the fixture, and the static flag lets these two
        // registrations happen only once in the process. The usertypes below stay outside it and
        // are registered for every test.
        static std::once_flag once;
        std::call_once(once, [] {
            RegisterScriptVarTypes();
            yq::RegisterAssetLinkType();
        });
        RegisterValueUsertypes();
    }

    // The text of the runtime error `f` throws; "" when it does not throw.
    template <class F>
    static std::string Thrown(F&& f) {
        // Only runtime errors become text; another kind of exception passes through and fails the
        // test.
        try {
            f();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "";
    }
};

TEST_F(YQAnyFormsTest, FromSolObjectChangesTheDestinationOnlyOnSuccess) {
    YQAny v;
    // The 9 is a marker: it can still be read after the refused function value, so the failed
    // conversion did not clear or overwrite v.
    v.SetInt32(9);
    EXPECT_FALSE(YQAny::FromSolObject(v, Eval("print")));
    EXPECT_EQ(v.As<int32_t>(), 9);
    EXPECT_TRUE(YQAny::FromSolObject(v, Eval("3")));
    // A Lua integer becomes an int64 although v held an int32 before: a success replaces the type
    // along with the value.
    EXPECT_TRUE(v.Is<int64_t>());
    EXPECT_TRUE(YQAny::FromSolObject(v, Eval("3.5")));
    EXPECT_TRUE(v.IsTypeName("float"));
    EXPECT_TRUE(YQAny::FromSolObject(v, Eval("nil")));
    // Lua's nil is a successful conversion to a value of its own type, not a failure and not an
    // empty YQAny.
    EXPECT_TRUE(v.IsTypeName("LuaNil"));
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(YQAnyFormsTest, ScriptVariableFormOfTables) {
    struct Case {
        const char* expr;
        const char* type;
    };
    // One string key is enough for a VarTable, even beside a positional element. A VarList needs
    // its elements from index 1 on, so a lone key 2 or a key of 1.5 leaves the table as a
    // LuaTable, and so does an empty table, which gives nothing to decide by. The yqtype in a
    // metatable outweighs the string key.
    const Case cases[] = {
        {"{}", "LuaTable"},
        {"{speed = 1, 2}", "VarTable"},
        {"{5, 6, 7}", "VarList"},
        {"{[2] = 5}", "LuaTable"},
        {"{[1.5] = 1}", "LuaTable"},
        {"setmetatable({speed = 1}, {yqtype = 133})", "LuaTable"},
        {"5", "int64"},
        {"'text'", "string"},
        {"Vec3(1, 2, 3)", "Vec3f"},
    };
    for (const Case& c : cases) {
        YQAny v;
        EXPECT_TRUE(v.FromLuaValue(Eval(c.expr))) << c.expr;
        // GetType can be null when no type was set, so the failure text tests it before reading
        // the name.
        EXPECT_TRUE(v.IsTypeName(c.type)) << c.expr << " became " << (v.GetType() ? v.GetType()->name : "nothing");
    }
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(YQAnyFormsTest, ListsTakeTheirTemplateFromTheFirstElement) {
    YQAny v;
    ASSERT_TRUE(v.FromLuaValue(Eval("{5, 6, 7}")));
    auto list = ListOf(v);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->byVar.Is<int64_t>());
    EXPECT_EQ(list->byVar.As<int64_t>(), 5);
    // The 5 serves only as the template; none of the three numbers is taken over as an element.
    EXPECT_TRUE(list->values.empty()) << "the template holds no elements yet";
}

TEST_F(YQAnyFormsTest, NestedTablesBecomeNestedContainers) {
    YQAny v;
    ASSERT_TRUE(v.FromLuaValue(Eval("{speed = 2.5, inner = {name = 'x', list = {true}}}")));
    auto table = TableOf(v);
    ASSERT_NE(table, nullptr);
    const YQAny* inner = table->Find("inner");
    // An ASSERT and not an EXPECT, since the pointer is dereferenced right after and the test must
    // stop when the entry is absent.
    ASSERT_NE(inner, nullptr);
    auto innerTable = TableOf(*inner);
    ASSERT_NE(innerTable, nullptr);
    ASSERT_NE(innerTable->Find("list"), nullptr);
    EXPECT_TRUE(innerTable->Find("list")->Is<VarList>());
    EXPECT_TRUE(table->Find("speed")->IsTypeName("float"));
}

TEST_F(YQAnyFormsTest, AFailedConversionKeepsTheValue) {
    YQAny v;
    v.SetInt32(4);
    yqtest::LogCapture log;
    EXPECT_FALSE(v.FromLuaValue(Eval("coroutine.create(print)")));
    // A yqtype in the metatable does not settle the outcome by itself: 133 gives a LuaTable in the
    // table of cases above, while 109 makes the conversion fail.
    EXPECT_FALSE(v.FromLuaValue(Eval("setmetatable({}, {yqtype = 109})")));
    EXPECT_EQ(v.As<int32_t>(), 4);
}

TEST_F(YQAnyFormsTest, ATableHoldingItselfIsEmptyWhereItRecurs) {
    // Three ways to recur: through one string key, through two keys that hold the same table, and
    // through the first list element, which is where a list takes its template from. Each
    // conversion has to end and succeed.
    for (const char* code : {"(function() local t = {}; t.self = t; return t end)()",
                             "(function() local t = {}; t.a = t; t.b = t; return t end)()",
                             "(function() local t = {}; t[1] = t; return t end)()"}) {
        YQAny v;
        EXPECT_TRUE(v.FromLuaValue(Eval(code))) << code;
        EXPECT_TRUE(v.HasValue()) << code;
        EXPECT_EQ(lua_gettop(L), 0);
    }
}

TEST_F(YQAnyFormsTest, PlainLuaForm) {
    YQAny empty;
    EXPECT_EQ(empty.ToLuaValue(L).State(), nullptr) << "no value is nil";

    auto e = std::make_shared<VarEnum>();
    e->values = {"a", "b"};
    e->value = "b";
    const YQAny en = MakeEnumValue(e);
    LuaRef r = en.ToLuaValue(L);
    ASSERT_EQ(r.Type(), LUA_TSTRING);
    r.Push(L);
    // An enum goes to Lua as its selected text only; the list of choices is not passed on.
    EXPECT_STREQ(lua_tostring(L, -1), "b");
    lua_pop(L, 1);

    yq::AssetLink link;
    link.id = yq::Guid(0x1234, 0x5678); // no loaded asset has this id
    YQAny lv;
    lv.Set(link);
    // A link whose id finds no asset becomes nil, not a link object.
    EXPECT_TRUE(lv.ToLuaValue(L).IsNil());

    YQAny t;
    ASSERT_TRUE(t.FromLuaValue(Eval("{speed = 1, inner = {name = 'x'}, list = {3}}")));
    t.ToLuaValue(L).Push(L);
    lua_setglobal(L, "plain");
    // The tables that come back are ordinary ones without a metatable. The list is empty although
    // the source was {3}, because the 3 had become the template and not an element.
    EXPECT_EQ(Run("assert(getmetatable(plain) == nil and plain.speed == 1 and plain.inner.name == 'x')\n"
                  "assert(type(plain.list) == 'table' and #plain.list == 0)"),
              "");

    YQAny num;
    num.SetInt32(7);
    r = num.ToLuaValue(L);
    r.Push(L);
    EXPECT_EQ(lua_tointeger(L, -1), 7);
    lua_pop(L, 1);
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(YQAnyFormsTest, TypedAccessTexts) {
    YQAny empty;
    YQAny table = MakeTableValue(std::make_shared<VarTable>());
    YQAny list = MakeListValue(std::make_shared<VarList>());
    YQAny text;
    text.Set(std::string("s"));
    EXPECT_EQ(Thrown([&] { (void)empty.As<yq::AssetLink>(); }), "Type mismatch - no value");
    // The held table is asked for another type by copy, and the text speaks of the missing copy
    // op, not of the types differing.
    EXPECT_EQ(Thrown([&] { (void)table.As<yq::AssetLink>(); }), "Type mismatch - no copy op, use AsRef() instead.");
    EXPECT_EQ(Thrown([&] { (void)text.AsRef<VarTable>(); }), "Type mismatch - no shared ref op, use As() instead.");
    // A list and a table can both be shared by reference, so only the types differ here and the
    // bare text remains.
    EXPECT_EQ(Thrown([&] { (void)list.AsRef<VarTable>(); }), "Type mismatch");
    EXPECT_EQ(Thrown([&] { (void)empty.AsRef<VarTable>(); }), "Type mismatch - no value");

    // Asking for the type of an empty value is allowed and answers false, where As and AsRef
    // throw.
    EXPECT_FALSE(empty.Is<int32_t>());
    EXPECT_TRUE(table.Is<VarTable>());
    EXPECT_FALSE(table.Is<VarList>());
    EXPECT_FALSE(text.Is<VarTable>());
    EXPECT_TRUE(text.Is<std::string>());
}

} // namespace
