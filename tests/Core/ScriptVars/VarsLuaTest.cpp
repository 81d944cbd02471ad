// The script variable types in Lua: constructors, the two declaration forms, members,
// edits through Lua values, plain-table views and the doc records.

#include "VarsTestUtil.h"

#include "Core/Script/AnyVar.h"
#include "Core/Script/LuaRef.h"
#include "Core/Script/Script.h"

#include <gtest/gtest.h>

#include <lua.hpp>

using namespace varstest;

namespace {

// Runs small Lua chunks against the script variable classes and checks the outcome from both
// sides. A test gets its own Lua state with the classes registered; Run executes a chunk and
// returns its error text, Eval and Declare turn a Lua expression into a native value, and Global
// fetches the object behind a Lua global. That object is shared and not copied, so an edit made by
// a script shows in the native pointer and the other way round. Checks inside a chunk use assert,
// so an empty string from Run means that they all held.
class VarsLua : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureTypes();
        static std::once_flag once;
        // The type registration is done once for the whole process, while the LuaReg calls below
        // belong to one Lua state and are repeated for each test.
        std::call_once(once, [] { RegisterAnyVarType(); });
        L = state_.Get();
        luaL_openlibs(L);
        AnyVar::LuaReg(L);
        VarTable::LuaReg(L);
        VarList::LuaReg(L);
        VarEnum::LuaReg(L);
    }

    // Runs a chunk; "" on success, else the error text.
    std::string Run(const std::string& code) {
        if (luaL_loadstring(L, code.c_str()) != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK) {
            // An error value need not be text. lua_tostring then gives null, which must not reach
            // std::string, so a fixed text is used. The value is copied before the pop, because
            // the pointer is only good while the value is on the stack.
            std::string e = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(non-text error)";
            lua_pop(L, 1);
            return e;
        }
        return "";
    }
    lua::LuaRef Eval(const std::string& expr) {
        const std::string chunk = "return " + expr;
        EXPECT_EQ(luaL_loadstring(L, chunk.c_str()), LUA_OK) << expr;
        EXPECT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK) << expr << ": " << lua_tostring(L, -1);
        // Pop takes the result off the stack, so the stack is level again for the next chunk.
        return lua::LuaRef::Pop(L);
    }
    // The shared object behind a global holding a Lua object of type T.
    template <class T>
    std::shared_ptr<T> Global(const char* name) {
        lua_getglobal(L, name);
        YQAny v;
        EXPECT_TRUE(YQAny::FromLuaObj(v, lua::LuaRef::Pop(L))) << name;
        // The helpers give null when the global holds another of these types, so asking for the
        // wrong T yields an empty pointer.
        if constexpr (std::is_same_v<T, VarTable>) return TableOf(v);
        else if constexpr (std::is_same_v<T, VarList>) return ListOf(v);
        else return EnumOf(v);
    }
    // A declaration read natively from the table a chunk returns.
    VarTable Declare(const std::string& tableExpr) { return VarTable::FromLuaTable(Eval(tableExpr)); }

    lua::OwnedState state_;
    lua_State* L = nullptr;
};

TEST_F(VarsLua, ClassTablesCarryTheirIdentity) {
    EXPECT_EQ(Run("assert(VarTable.yqtype == 618 and VarTable.yqtypestr == 'VarTable' and VarTable.__name == 'VarTable')"), "");
    EXPECT_EQ(Run("assert(VarList.yqtype == 619 and VarEnum.yqtype == 620)"), "");
    EXPECT_EQ(Run("local t = VarTable({}); assert(t.yqtype == 618)"), "");
    try {
        // SetUp has already registered the class in this state, so a second call must throw.
        VarTable::LuaReg(L);
        ADD_FAILURE() << "registered twice";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "LuaBindClass: class already registered: VarTable");
    }
}

TEST_F(VarsLua, EnumConstruction) {
    ASSERT_EQ(Run("e = VarEnum({'a', 3, 'b'}, 'x')"), "");
    auto e = Global<VarEnum>("e");
    // The number 3 is dropped and not turned into text. The selection 'x' is not among the
    // options, so the first one, 'a', is selected.
    EXPECT_EQ(e->values, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(e->value, "a");
    // Without options there is nothing to fall back on, and the selection is the empty string.
    EXPECT_EQ(Run("local e = VarEnum({}, 'x'); assert(e.value == '')"), "");
    EXPECT_EQ(Run("local e = VarEnum({'a', 'b'}, 'b'); assert(e.value == 'b')"), "");
    EXPECT_NE(Run("VarEnum('abc', 'x')").find("VarEnum: first argument must be a table of strings"), std::string::npos);
    EXPECT_NE(Run("VarEnum({'a'}, 5)"), ""); // the selection must be a Lua string
    // The length operator applies, and its error reaches the script.
    EXPECT_EQ(Run("local o = setmetatable({}, {__len = function() return 2 end, __index = function(_, i) return 'o' .. i end});"
                  "local e = VarEnum(o, 'o2'); assert(#e.values == 2 and e.value == 'o2')"),
              "");
    // A length of 1.5 is no integer and raises an error instead of being rounded.
    EXPECT_NE(Run("VarEnum(setmetatable({}, {__len = function() return 1.5 end}), 'x')"), "");
    EXPECT_NE(Run("VarEnum(setmetatable({}, {__len = function() error('boom') end}), 'x')").find("boom"), std::string::npos);
}

// Declaration lists may be at most 2^20 elements long by their length operator: one
// more is refused with an error naming the list, before any element is read.
TEST_F(VarsLua, DeclarationListsLongerThanTheLimitAreRefused) {
    // The length is 1048577, one above the limit. Reading an element would raise 'element read'
    // and not the expected message, so matching the message also proves that the check comes
    // first.
    const std::string longer = "setmetatable({}, {__len = function() return (1 << 20) + 1 end, "
                               "__index = function() error('element read') end})";
    const struct {
        std::string code;
        const char* error;
    } cases[] = {
        {"VarEnum(" + longer + ", 'a')", "VarEnum: options list is longer than 1048576 elements"},
        {"VarTable({_serialize = " + longer + "})", "VarTable: _serialize list is longer than 1048576 elements"},
        {"VarTable({x = 1, _editOrder = " + longer + "})", "VarTable: _editOrder list is longer than 1048576 elements"},
    };
    for (const auto& c : cases) EXPECT_NE(Run(c.code).find(c.error), std::string::npos) << c.code;
    // Exactly the limit is read, element by element (here none is a string).
    EXPECT_EQ(Run("local n = 0 local o = setmetatable({}, {__len = function() return 1 << 20 end, "
                  "__index = function() n = n + 1 end}) local e = VarEnum(o, 'a') "
                  "assert(n == 1 << 20 and e.value == '')"),
              "");
}

TEST_F(VarsLua, EnumMembers) {
    // Selecting something that is not an option is ignored without an error, whereas assigning to
    // `values` below does raise one.
    EXPECT_EQ(Run("local e = VarEnum({'a'}, 'a'); e.value = 'b'; assert(e.value == 'a')"), "");
    EXPECT_EQ(Run("local e = VarEnum({'a', 'b'}, 'a'); e.value = 'b'; assert(e.value == 'b')"), "");
    // `values` returns a fresh copy, so writing to it leaves the options as they were.
    EXPECT_EQ(Run("local e = VarEnum({'a', 'b'}, 'a'); local v = e.values; v[1] = 'z'; assert(e.values[1] == 'a')"), "");
    EXPECT_NE(Run("local e = VarEnum({'a'}, 'a'); e.values = {}"), "");
}

TEST_F(VarsLua, NameListDeclaration) {
    // The list has four elements, but 'name' has no field and 7 is no string, so both are left
    // out. 'speed' is listed twice and therefore stands twice in the edit order, with one value.
    VarTable t = Declare("{ _serialize = {'speed', 'speed', 'name', 7}, speed = 3 }");
    EXPECT_EQ(t.values.size(), 1u);
    EXPECT_EQ(IntOf(*t.Find("speed")), 3);
    EXPECT_EQ(t.editOrder, (std::vector<std::string>{"speed", "speed"}));

    VarTable tips = Declare("{ _serialize = {'a'}, a = 1.5, b = 2, _tooltip = {a = 'tip', [1] = 'x', c = 5} }");
    EXPECT_EQ(tips.Find("b"), nullptr); // only listed names are read
    EXPECT_FLOAT_EQ(tips.Find("a")->As<float>(), 1.5f);
    // A tooltip needs a text key and a text value: [1] = 'x' fails on the key and c = 5 on the
    // value.
    EXPECT_EQ(tips.tooltips, (VarTable::TooltipMap{{"a", "tip"}}));
    EXPECT_EQ(tips.Find("_tooltip"), nullptr);
}

TEST_F(VarsLua, AllFieldsDeclaration) {
    VarTable t = Declare("{ b = 1, a = 2, _editOrder = {'b', 'ghost', 4} }");
    // The listed names come first, even 'ghost', which has no field. The number 4 is skipped, and
    // 'a', which the list leaves out, is appended.
    EXPECT_EQ(t.editOrder, (std::vector<std::string>{"b", "ghost", "a"}));
    EXPECT_EQ(t.Find("_editOrder"), nullptr);

    VarTable tips = Declare("{ x = 'text', _tooltip = { x = 'about x' } }");
    EXPECT_EQ(tips.tooltips.at("x"), "about x");
    ASSERT_NE(tips.Find("_tooltip"), nullptr); // an entry like any other field
    EXPECT_EQ(YQAny::TypeName(*tips.Find("_tooltip")), "VarTable");

    VarTable nested = Declare("{ inner = { k = true }, list = {5, 6, 7}, e = VarEnum({'p'}, 'p'), f = function() end, [3] = 1 }");
    EXPECT_EQ(YQAny::TypeName(*nested.Find("inner")), "VarTable");
    auto l = ListOf(*nested.Find("list"));
    ASSERT_TRUE(l);
    // A plain array declares a list by its first element: 5 becomes the template for new elements,
    // and neither it nor 6 and 7 are stored as elements.
    EXPECT_EQ(IntOf(l->byVar), 5);
    EXPECT_TRUE(l->values.empty());
    EXPECT_EQ(YQAny::TypeName(*nested.Find("e")), "VarEnum");
    EXPECT_EQ(nested.Find("f"), nullptr); // does not convert: skipped
    // Lua gives no fixed order for the fields of a table, so names without a listed place are
    // sorted. The function and the number key [3] leave no entry.
    EXPECT_EQ(nested.editOrder, (std::vector<std::string>{"e", "inner", "list"}));

    // The Lua constructor needs a table.
    EXPECT_NE(Run("VarTable(5)").find("VarTable: argument must be a table"), std::string::npos);
}

TEST_F(VarsLua, SelfReferencingDeclarationsAreEmptyWhereTheyRecur) {
    // Following t.t would never end, so where a table turns up again inside itself the conversion
    // puts an empty table. The outer n is 1 and the inner n is nil.
    EXPECT_EQ(Run("local t = {n = 1}; t.t = t; local v = VarTable(t);"
                  "assert(v.values.n.value == 1, 'n') assert(v.values.t, 't') assert(v.values.t.value, 'tv')"
                  "assert(v.values.t.value.values.n == nil, tostring(v.values.t.value.values.n))"),
              "");
    // The rule holds for each field separately: both a and b get an empty table.
    EXPECT_EQ(Run("local t = {n = 1}; t.a = t; t.b = t; local v = VarTable(t);"
                  "assert(v.values.a.value.values.n == nil and v.values.b.value.values.n == nil)"),
              "");
    // a shared part is converted where it occurs
    EXPECT_EQ(Run("local s = {x = 2}; local v = VarTable({a = s, b = s});"
                  "assert(v.values.a.value.values.x.value == 2 and v.values.b.value.values.x.value == 2)"),
              "");
}

// Values that would make a table hold itself through shared references are refused:
// such a cycle would never be freed.
TEST_F(VarsLua, CyclesThroughSharedReferencesAreRefused) {
    // Set reports the refusal by returning false. The three chunks reach the table directly,
    // through the template of a list and through the value of an AnyVar, so the search has to look
    // inside all of these.
    EXPECT_EQ(Run("local t = VarTable({}) assert(t:Set('self', t) == false)"), "");
    EXPECT_EQ(Run("local t = VarTable({}) local l = VarList(t) assert(t:Set('l', l) == false)"), "");
    EXPECT_EQ(Run("local t = VarTable({}) local a = AnyVar.new() a.value = t assert(t:Set('a', a) == false)"), "");
    // An AnyVar taken from `values` is the stored value itself, so assigning to it could close a
    // cycle without going through Set. An assignment has no result to return, so this way raises
    // an error.
    const std::string err = Run("local t = VarTable({a = 1}) t.values.a.value = t");
    EXPECT_NE(err.find("AnyVar: the value holds this AnyVar"), std::string::npos) << err;
    EXPECT_EQ(Run("local t = VarTable({a = 1}) t.values.a.value = VarTable({b = 2}) assert(t.values.a.value.values.b.value == 2)"), "");
}

// A script can link any number of tables by shared references; dropping the chain
// frees it without recursing once per link.
TEST_F(VarsLua, AScriptBuiltChainOfAMillionTablesIsFreed) {
    // Each table holds the next under 'next'. The two ends are kept as globals, because the
    // chunk's locals are gone when it returns.
    ASSERT_EQ(Run("local head = VarTable({})\n"
                  "local tail = head\n"
                  "for i = 1, 1000000 do\n"
                  "  local t = VarTable({})\n"
                  "  assert(tail:Set('next', t))\n"
                  "  tail = t\n"
                  "end\n"
                  "chain, last = head, tail"),
              "");
    // A weak pointer watches the tail without keeping it alive; a shared one would make the final
    // check fail.
    std::weak_ptr<VarTable> last = Global<VarTable>("last");
    ASSERT_FALSE(last.expired());
    {
        // The links share the objects the script made.
        const VarTable* at = Global<VarTable>("chain").get();
        int links = 0;
        while (const YQAny* next = at->Find("next")) {
            at = TableOf(*next).get();
            ++links;
        }
        EXPECT_EQ(links, 1000000);
        EXPECT_EQ(at, last.lock().get());
    }
    // With both globals set to nil the script no longer reaches the chain, and full collections
    // then have to release the tables down to the tail.
    ASSERT_EQ(Run("chain, last = nil, nil collectgarbage() collectgarbage()"), "");
    EXPECT_TRUE(last.expired());
}

TEST_F(VarsLua, TableSetRemoveRename) {
    ASSERT_EQ(Run("t = VarTable({ a = 1 })"), "");
    EXPECT_EQ(Run("assert(t:Set('', 1) == false)"), "");
    // A function does not convert to a value, so Set returns false and stores nothing.
    EXPECT_EQ(Run("assert(t:Set('b', function() end) == false)"), "");
    EXPECT_EQ(Run("assert(t:Set('b', 'x') and t:Set('b', 'y') and t:Set('a', 5))"), "");
    auto t = Global<VarTable>("t");
    // 'b' was set twice and 'a' already had its place, so each name stands in the order once.
    EXPECT_EQ(t->editOrder, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(t->Find("b")->As<std::string>(), "y");
    EXPECT_NE(Run("t:Set(1, 2)"), ""); // the key must be a Lua string
    EXPECT_EQ(Run("assert(t:Rename('a', 'a') and not t:Rename('a', 'b') and t:Rename('a', 'c'))"), "");
    // A rename keeps the position: 'c' stands where 'a' was. The refused rename to 'b' changed
    // nothing, since 'b' is taken.
    EXPECT_EQ(t->editOrder, (std::vector<std::string>{"c", "b"}));
    EXPECT_EQ(Run("t:Remove('c'); assert(t.values.c == nil and #t.editOrder == 1)"), "");
    // A plain Lua table is converted on the way in and is stored as a VarTable.
    EXPECT_EQ(Run("local s = t:Set('n', {x = 1}); assert(s and t.values.n.valueType == 'VarTable')"), "");
}

TEST_F(VarsLua, TableViews) {
    ASSERT_EQ(Run("t = VarTable({ speed = 1, name = 'n', _tooltip = { speed = 'fast' } })"), "");
    // An AnyVar from `values` shares the stored value.
    EXPECT_EQ(Run("local v = t.values.speed; v.value = 9; assert(t.values.speed.value == 9)"), "");
    auto t = Global<VarTable>("t");
    EXPECT_EQ(IntOf(*t->Find("speed")), 9);
    // The other views are copies.
    EXPECT_EQ(Run("local o = t.editOrder; o[1] = 'zzz'; local tt = t.tooltips; tt.speed = 'slow'"), "");
    EXPECT_NE(t->editOrder.front(), "zzz");
    EXPECT_EQ(t->tooltips.at("speed"), "fast");
    // The views cannot be replaced as a whole; assigning to one raises an error.
    EXPECT_NE(Run("t.values = {}"), "");
    EXPECT_NE(Run("t.editOrder = {}"), "");
}

TEST_F(VarsLua, ListMembers) {
    ASSERT_EQ(Run("l = VarList(5)"), "");
    // The 5 given to the constructor is only the template, so these two calls make the first two
    // elements, 7 and 8.
    EXPECT_EQ(Run("l:Add(7); l:Add(8)"), "");
    // Text converts but has another type than the template, which is an error. A value that does
    // not convert at all is passed over silently in the next check.
    EXPECT_NE(Run("l:Add('text')").find("VarList.Add: type mismatch with element type"), std::string::npos);
    EXPECT_EQ(Run("l:Add(function() end)"), ""); // does not convert: ignored
    auto l = Global<VarList>("l");
    ASSERT_EQ(l->values.size(), 2u);
    // Positions count from 1. With two elements both 0 and 3 are outside and leave the list alone.
    EXPECT_EQ(Run("l:Remove(0); l:Remove(3); assert(#l.values == 2)"), "");
    EXPECT_NE(Run("l:Remove(1.5)"), "");
    // The position must be a Lua integer; even the float 2.0, which has a whole value, is refused.
    EXPECT_NE(Run("l:Remove(2.0)"), "");
    // Removing the first element moves 8 to position 1. The next write goes through the shared
    // AnyVar, so the native list sees 11.
    EXPECT_EQ(Run("l:Remove(1); assert(#l.values == 1 and l.values[1].value == 8)"), "");
    EXPECT_EQ(Run("l.values[1].value = 11"), "");
    EXPECT_EQ(IntOf(*l->values[0]), 11);
    EXPECT_EQ(Run("assert(l.byVar.value == 5 and l.byVar.valueType == 'int64')"), "");
    EXPECT_EQ(Run("l:AddDefault(); assert(#l.values == 2 and l.values[2].value == 5)"), "");

    ASSERT_EQ(Run("e = VarList(nil)"), "");
    // A template made from nil has no type, so the number 1 does not match it either.
    EXPECT_NE(Run("e:Add(1)").find("type mismatch"), std::string::npos);
    // The tooltips are those of a template that is a table; with the empty template the script
    // gets an empty table and not nil.
    EXPECT_EQ(Run("assert(next(e.byVarTooltips) == nil)"), "");
    EXPECT_EQ(Run("local tl = VarList({ a = 1, _tooltip = { a = 'tip' } }); assert(tl.byVarTooltips.a == 'tip')"), "");
}

TEST_F(VarsLua, PlainViewsOfNestedContainers) {
    auto t = MakeTable({{"n", Int(1)},
                        {"list", Lst(MakeList(Int(0), {Int(4), Empty(), Int(6)}))},
                        {"e", Enm(MakeEnum({"p", "q"}, "q"))},
                        {"inner", Tab(MakeTable({{"s", Text("x")}}))}});
    t->values["none"] = nullptr;
    // This view unwraps everything: an enum becomes its selected text, and nested tables and lists
    // become ordinary Lua tables.
    t->ValuesToLua(L).Push(L);
    lua_setglobal(L, "plain");
    EXPECT_EQ(Run("assert(plain.n == 1 and plain.e == 'q' and plain.inner.s == 'x')"), "");
    // The empty second element leaves a gap, so 6 keeps its position 3 and does not move up.
    EXPECT_EQ(Run("assert(plain.list[1] == 4 and plain.list[2] == nil and plain.list[3] == 6)"), "");
    EXPECT_EQ(Run("assert(plain.none == nil and getmetatable(plain.inner) == nil)"), "");
}

TEST_F(VarsLua, EngineValuesRoundTripThroughLua) {
    auto t = MakeTable({{"a", Int(1)}});
    YQAny v = MakeTableValue(t);
    v.PushToLua(L).Push(L);
    lua_setglobal(L, "shared");
    EXPECT_EQ(Run("shared:Set('b', 2)"), "");
    EXPECT_NE(t->Find("b"), nullptr); // pushing shares the object
    YQAny back;
    lua_getglobal(L, "shared");
    ASSERT_TRUE(YQAny::FromLuaObj(back, lua::LuaRef::Pop(L)));
    // The comparison is between pointers: the value read back is the very table that was pushed,
    // not an equal one.
    EXPECT_EQ(TableOf(back), t);
}

TEST_F(VarsLua, DocRecords) {
    const auto& records = LuaDocClass::Records();
    auto find = [&](const std::string& name) -> const LuaDocClass* {
        // The search runs from the back, so where a name has several records the latest one is
        // found.
        for (auto it = records.rbegin(); it != records.rend(); ++it)
            if (it->name == name) return &*it;
        return nullptr;
    };
    const LuaDocClass* table = find("VarTable");
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(table->onServer && table->onClient && !table->isDeprecated);
    ASSERT_EQ(table->properties.size(), 3u);
    // The checks go by position, so changing the order in which members are documented breaks
    // them.
    EXPECT_EQ(table->properties[1].first, "editOrder : string[] : readonly");
    ASSERT_EQ(table->functions.size(), 3u);
    EXPECT_EQ(table->functions[0].returns, std::vector<std::string>{"bool"});
    const LuaDocClass* list = find("VarList");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->properties[0].first, "byVar : AnyVar : readonly");
    EXPECT_EQ(list->functions[1].name, "AddDefault");
    const LuaDocClass* en = find("VarEnum");
    ASSERT_NE(en, nullptr);
    EXPECT_EQ(en->properties[0].second, "Currently selected enum value.");
    EXPECT_TRUE(en->functions.empty());
}

} // namespace
