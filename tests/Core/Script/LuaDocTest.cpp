// Doc records, the definition grammar, the registration pass, enum tables, the bindings
// table, the class registry guards and the usertype creator.
#include "Core/Script/LuaUsertype.h"
#include "Core/Script/Script.h"
#include "Core/Thread/Logging.h"
#include "Core/YQType.h"

#include "LogLines.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using yq::LuaDocClass;
using yq::LuaDocFunction;
using Pieces = std::vector<std::string>;

// Bound to type id 116 by RegisterFixtureTypes, so CreateYQUsertype can find its id without being
// given one.
struct RectLike {
    float x = 0, y = 0, xx = 0, yy = 0;
};
// Gets no type id from RegisterFixtureTypes; the last test passes ids for it explicitly and
// expects them to be refused.
struct RangeLike {
    int a = 0, b = 0;
};
// The gap between 0 and 5 shows that exported tables carry the enumerator's value and not its
// position.
enum class Usage { Static = 0, Dynamic = 5 };

// Registers the fixture types once per process (the registry never forgets a type).
void RegisterFixtureTypes() {
    // The static initialiser runs on the first call only, so each test can call this function
    // without depending on test order.
    static bool done = [] {
        yq::YQTypeInfo& r = yq::YQTypeRegType(116);
        // Ties the C++ type to id 116. The usertype tests rely on this link when they call
        // CreateYQUsertype without an id.
        yq::YQTypeSetTagId(yq::YQTypeTagOf<RectLike>(), 116);
        r.id = 116;
        r.name = yq::YQTypeGetName(116);
        // Only the id and the labels are given here. The tests find the enum in Lua under the name
        // ResourceUsage.
        yq::YQTypeRegEnum<Usage>(1000, "Static", Usage::Static, "Dynamic", Usage::Dynamic);
        return true;
    }();
    (void)done;
}

using scripttest::LogLines;

// Ends the pass and turns its outcome into a string: the message of a std::runtime_error, or an
// empty result when nothing was thrown. Other exception types pass through to the test.
std::string EndError() {
    try {
        LuaDocClass::LuaDocEnd();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// One pass: a record with the given properties and one function with params/returns.
std::string Pass(const std::vector<LuaDocClass::PropertyDef>& props, const Pieces& params = {},
                 const Pieces& returns = {}, const char* other = nullptr) {
    // Beginning a pass drops the records of the one before, so each call is checked on its own.
    LuaDocClass::LuaDocBegin();
    // The flags are server, client and deprecated, in that order. A record has to be registered
    // before it is destroyed, otherwise its destructor ends the program.
    LuaDocClass c("Thing", true, true, false);
    c.Properties(props).Functions({LuaDocFunction{"Do", params, returns, "", false}});
    // The type checks need no Lua state, so null is enough here.
    c.Register(nullptr);
    if (other != nullptr) {
        LuaDocClass o(other, true, true, false);
        o.Register(nullptr);
    }
    return EndError();
}

TEST(LuaDoc, DefinitionsSplitAndNormalise) {
    // A ':' separates the pieces, the spaces around it go, and int, float and bool become integer,
    // number and boolean.
    EXPECT_EQ(LuaDocClass::CompileDefinition("clientID : int : readonly"), (Pieces{"clientID", "integer", "readonly"}));
    EXPECT_EQ(LuaDocClass::CompileDefinition("Key : table<string, boolean>"), (Pieces{"Key", "table<string,boolean>"}));
    // The alias is replaced even with a suffix attached: float? becomes number?, and bool[] below
    // becomes boolean[].
    EXPECT_EQ(LuaDocClass::CompileDefinition("maxAngle : float?"), (Pieces{"maxAngle", "number?"}));
    EXPECT_EQ(LuaDocClass::CompileDefinition("Quat"), (Pieces{"Quat"}));
    EXPECT_EQ(LuaDocClass::CompileDefinition("bool[]"), (Pieces{"boolean[]"}));
    // A ':' inside parentheses does not split, so the three inner ones stay within a single type
    // piece.
    EXPECT_EQ(LuaDocClass::CompileDefinition("onResponse : fun(success : boolean, response : string, statusCode : integer)"),
              (Pieces{"onResponse", "fun(success:boolean, response:string, statusCode:integer)"}));
    // The ':' after the closing parenthesis does split. The return type therefore lands in the
    // third piece, the place where other definitions carry readonly.
    EXPECT_EQ(LuaDocClass::CompileDefinition("onDragStartEx : fun(widget : Widget) : any"),
              (Pieces{"onDragStartEx", "fun(widget:Widget)", "any"}));
    // The doubled ':' keeps an empty piece, which moves readonly from the third place to the
    // fourth.
    EXPECT_EQ(LuaDocClass::CompileDefinition("x : number :: readonly"), (Pieces{"x", "number", "", "readonly"}));
    EXPECT_EQ(LuaDocClass::CompileDefinition(""), Pieces{});
    LogLines log;
    EXPECT_THROW(
        {
            try {
                LuaDocClass::CompileDefinition("cb : fun(a : int : x");
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "LuaDocClass - Invalid definition.");
                // Rethrown so that EXPECT_THROW still sees the exception after its message was
                // compared.
                throw;
            }
        },
        std::runtime_error);
    // The logged text has lost its spaces but still says int, not integer.
    EXPECT_EQ(log.Count("LuaDocClass - Invalid function definition: fun(a:int:x"), 1);
}

TEST(LuaDoc, TypeChecksOfTheRegistrationPass) {
    EXPECT_EQ(Pass({{"clientID : int : readonly", ""}, {"Key : table<string, boolean>", ""}, {"a : float?", ""}}), "");
    // Neither Asset nor AssetLink is registered in this pass, so string alone does not make the
    // union valid.
    EXPECT_EQ(Pass({{"asset : Asset|AssetLink|string", ""}}, {}, {}, nullptr), "Property has invalid type");
    {
        LuaDocClass::LuaDocBegin();
        LuaDocClass c("Thing", true, true, false);
        c.Properties({{"asset : Asset|AssetLink|string", ""}, {"v : string|Asset?", ""}, {"later : Later", ""}});
        c.Register(nullptr);
        // These names are registered after the record that uses them. That works because types are
        // resolved in LuaDocEnd and not in Register.
        for (const char* n : {"Asset", "AssetLink", "Later"}) {
            LuaDocClass o(n, true, true, false);
            o.Register(nullptr);
        }
        EXPECT_EQ(EndError(), ""); // a class registered later in the pass counts
    }
    // Suffixes have a fixed form: one [] and then an optional '?'. Thus number[][] and number?[]
    // are refused, while number[]? passes.
    EXPECT_EQ(Pass({{"a : number[][]", ""}}), "Property has invalid type");
    EXPECT_EQ(Pass({{"a : number?[]", ""}}), "Property has invalid type");
    EXPECT_EQ(Pass({{"a : number[]?", ""}}), "");
    {
        LogLines log;
        EXPECT_EQ(Pass({{"a : string|", ""}}), "Property has invalid type");
        // The trailing '|' leaves an empty alternative. Its empty name is what puts two spaces in
        // a row into the message.
        EXPECT_EQ(log.Count("Lua reg. invalid type:  in class Thing"), 1);
    }
    EXPECT_EQ(Pass({{"", ""}}), "Property has no type");
    // A lone piece in a parameter is its name, so the type is missing. In a return value a lone
    // piece is the type, as the "number" case below shows.
    EXPECT_EQ(Pass({}, {"x"}), "Function parameter has no type");
    // Parameters go through the same type check as properties and so report the property message.
    EXPECT_EQ(Pass({}, {"x : Nope"}), "Property has invalid type");
    EXPECT_EQ(Pass({}, {}, {""}), "Function return value has no type");
    {
        LogLines log;
        EXPECT_EQ(Pass({}, {}, {"number", "string"}), "");
        // Unnamed values among several returns only cause a log line, one for each value, and the
        // pass still succeeds. The named pair afterwards leaves the count at 2.
        EXPECT_EQ(log.Count("Function Do, class Thing has more than one return value, all have to be named"), 2);
        EXPECT_EQ(Pass({}, {}, {"a : number", "b : string"}), "");
        EXPECT_EQ(log.Count("Function Do, class Thing has more than one return value, all have to be named"), 2);
    }
    // constructors are not verified by the pass
    LuaDocClass::LuaDocBegin();
    LuaDocClass c("Ctor", true, true, false);
    c.Constructors({LuaDocFunction{"new", {"x"}, {}, "", false}});
    c.Register(nullptr);
    c.Register(nullptr);
    // Registering the same record twice stores two entries and is not an error.
    EXPECT_EQ(LuaDocClass::Records().size(), 2u);
    EXPECT_EQ(EndError(), "");
}

TEST(LuaDoc, EnumTablesAndTheBindingsTable) {
    RegisterFixtureTypes();
    yq::lua::OwnedState st;
    lua_State* L = st.Get();
    luaL_openlibs(L);
    LuaDocClass::LuaDocBegin();
    // an enum named by a property only passes after it was exported in this pass
    LuaDocClass c("Thing", true, false, true);
    // Widget is not registered in this pass, yet LuaDocEnd accepts the callback, so types inside
    // fun(...) are not looked up. The return type Thing is the record's own class.
    c.Properties({{"usage : ResourceUsage", "how"}, {"cb : fun(w : Widget) : any", ""}, {"old : int : deprecated", ""}})
        .Functions({LuaDocFunction{"Get", {"a : int", "b : string : extra"}, {"Thing", "n : number"}, "d", true}})
        .Constructors({LuaDocFunction{"new", {"x : number"}, {}, "", false}});
    c.Register(L);
    // Exported after the record was registered but before LuaDocEnd, which is early enough for the
    // check of the usage property.
    yq::LuaRegEnumType(L, 1000);
    EXPECT_EQ(EndError(), "");
    lua_getglobal(L, "ResourceUsage");
    lua_getfield(L, -1, "Dynamic");
    EXPECT_EQ(lua_tointeger(L, -1), 5);
    lua_pop(L, 2);
    try {
        // Enum names share the guard used for classes: the global exists already, so the export is
        // refused.
        yq::LuaRegEnumType(L, 1000);
        FAIL() << "second export must fail";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "LuaBindClass: class already registered: ResourceUsage");
    }
    yq::lua::LuaRef t = LuaDocClass::BindingsToTable(L);
    t.Push(L);
    lua_setglobal(L, "b");
    // luaL_tolstring pushes a string besides the result, hence the two pops after copying it. The
    // call is unprotected, so snippets must not raise errors.
    auto eval = [&](const char* code) {
        luaL_loadstring(L, code);
        lua_call(L, 0, 1);
        std::string s = luaL_tolstring(L, -1, nullptr);
        lua_pop(L, 2);
        return s;
    };
    EXPECT_EQ(eval("return b.Classes.Thing.onServer and not b.Classes.Thing.onClient and b.Classes.Thing.isDeprecated"),
              "true");
    EXPECT_EQ(eval("local p = b.Classes.Thing.properties[1] return p.name .. ':' .. p.type .. ':' .. tostring(p.readonly) .. ':' .. p.description"),
              "usage:ResourceUsage:false:how");
    // The signature and the return type, split into two pieces, are joined again with ':'.
    EXPECT_EQ(eval("return b.Classes.Thing.properties[2].type"), "fun(w:Widget):any");
    EXPECT_EQ(eval("return b.Classes.Thing.properties[3].isDeprecated"), "true");
    // The expected text reads integer, b, 2, nil, Thing, n, true: an unnamed return has a nil
    // name, and the extra third piece of b does no harm.
    EXPECT_EQ(eval("local f = b.Classes.Thing.functions[1] return f.params[1].type .. f.params[2].name .. #f.returns .. "
                   "tostring(f.returns[1].name) .. f.returns[1].type .. f.returns[2].name .. tostring(f.isDeprecated)"),
              "integerb2nilThingntrue");
    // Two lengths side by side: one constructor and no operators.
    EXPECT_EQ(eval("return #b.Classes.Thing.constructors .. #b.Classes.Thing.operators"), "10");
    EXPECT_EQ(eval("return b.Enums.ResourceUsage.Static"), "0");
    EXPECT_EQ(lua_gettop(L), 0);

    // a doubled ':' passes the pass but not the table; the stack is left as it was
    LuaDocClass::LuaDocBegin();
    LuaDocClass bad("Bad", true, true, false);
    bad.Properties({{"x : number :: readonly", ""}});
    bad.Register(L);
    EXPECT_EQ(EndError(), "");
    EXPECT_THROW(LuaDocClass::BindingsToTable(L), std::runtime_error);
    EXPECT_EQ(lua_gettop(L), 0);
    // a constructor parameter without a type fails here too
    LuaDocClass::LuaDocBegin();
    LuaDocClass ctor("Ctor", true, true, false);
    ctor.Constructors({LuaDocFunction{"new", {"x"}, {}, "", false}});
    ctor.Register(L);
    EXPECT_THROW(LuaDocClass::BindingsToTable(L), std::runtime_error);
    // enums exported in earlier passes stay; two exports list it once in the table
    LuaDocClass::LuaDocBegin();
    yq::lua::LuaRef t2 = LuaDocClass::BindingsToTable(L);
    t2.Push(L);
    lua_getfield(L, -1, "Enums");
    lua_getfield(L, -1, "ResourceUsage");
    EXPECT_EQ(lua_type(L, -1), LUA_TTABLE);
    // Removes the enum table, Enums and the bindings table itself.
    lua_pop(L, 3);
}

TEST(LuaDoc, UnregisteredRecordsEndTheProgramUnlessUnwinding) {
    EXPECT_DEATH({ LuaDocClass c("Forgotten", true, true, false); }, "");
    // destroyed by a registration that throws: no termination
    EXPECT_THROW(
        {
            LuaDocClass c("Failing", true, true, false);
            throw std::runtime_error("registration failed");
        },
        std::runtime_error);
}

TEST(LuaClassRegistry, NamesTakenOncePerState) {
    yq::lua::OwnedState a;
    yq::lua::OwnedState b;
    luaL_openlibs(a.Get());
    EXPECT_NO_THROW(yq::LuaBindClass(a.Get(), "Vec3"));
    // False is a value too: a name counts as taken unless its global is nil, so a plain truth test
    // would miss this case.
    lua_pushboolean(a.Get(), 0);
    lua_setglobal(a.Get(), "Color");
    EXPECT_THROW(yq::LuaBindClass(a.Get(), "Color"), std::runtime_error);
    EXPECT_THROW(yq::LuaBindClass(a.Get(), "string"), std::runtime_error);
    // Another state has its own globals, so Color is still free there.
    EXPECT_NO_THROW(yq::LuaBindClass(b.Get(), "Color"));
    EXPECT_EQ(lua_gettop(a.Get()), 0);
}

TEST(LuaClassRegistry, TypeOfLuaValues) {
    RegisterFixtureTypes();
    yq::lua::OwnedState st;
    lua_State* L = st.Get();
    luaL_openlibs(L);
    auto typeOf = [&](const char* code) {
        luaL_loadstring(L, code);
        lua_call(L, 0, 1);
        return yq::Lua::GetTypeFromSolObj(yq::lua::LuaRef::Pop(L));
    };
    // The Lua number subtype decides, not the value: 3 gives 6, but 3.0 gives 1 just like 0.5.
    EXPECT_EQ(typeOf("return 3"), 6);
    EXPECT_EQ(typeOf("return 3.0"), 1);
    EXPECT_EQ(typeOf("return 0.5"), 1);
    EXPECT_EQ(typeOf("return 's'"), 12);
    EXPECT_EQ(typeOf("return false"), 11);
    EXPECT_EQ(typeOf("return nil"), 135);
    EXPECT_EQ(typeOf("return {}"), 133);
    EXPECT_EQ(typeOf("return {yqtype = 116}"), 133); // a field of a plain table is no engine type
    EXPECT_EQ(typeOf("return setmetatable({}, {yqtype = 116})"), 116);
    // Only an integer yqtype counts. The float 116.0 and the string '116' fall back to the plain
    // table type 133.
    EXPECT_EQ(typeOf("return setmetatable({}, {yqtype = 116.0})"), 133);
    EXPECT_EQ(typeOf("return setmetatable({}, {yqtype = '116'})"), 133);
    // The id is cut to 16 bits: 116 + 65536 = 65652, which leaves 116.
    EXPECT_EQ(typeOf("return setmetatable({}, {yqtype = 116 + 65536})"), 116);
    EXPECT_EQ(typeOf("return print"), 0);
    // An empty reference is treated like nil.
    EXPECT_EQ(yq::Lua::GetTypeFromSolObj(yq::lua::LuaRef()), 135);
    yq::CreateYQUsertype<RectLike>(L, "Rect").Ctor([] { return RectLike{}; });
    EXPECT_EQ(typeOf("return Rect()"), 116);
    EXPECT_EQ(yq::Lua::GetTypeNameOfObj([&] {
                  luaL_loadstring(L, "return Rect()");
                  lua_call(L, 0, 1);
                  return yq::lua::LuaRef::Pop(L);
              }()),
              "Rect");
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST(LuaClassRegistry, UsertypeCreatorMarksAndGuards) {
    RegisterFixtureTypes();
    yq::lua::OwnedState st;
    lua_State* L = st.Get();
    luaL_openlibs(L);
    yq::CreateYQUsertype<RectLike>(L, "Rect")
        .Ctor([] { return RectLike{}; }, [](float x, float y, float xx, float yy) { return RectLike{x, y, xx, yy}; })
        .Property("x", &RectLike::x, &RectLike::x);
    // Errors come back as text here because the call is protected. On success the converted string
    // is popped first; the last pop then removes the result, or the error message on failure.
    auto eval = [&](const char* code) {
        std::string s;
        if (luaL_loadstring(L, code) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK)
            s = std::string("ERROR: ") + lua_tostring(L, -1);
        else
            s = luaL_tolstring(L, -1, nullptr), lua_pop(L, 1);
        lua_pop(L, 1);
        return s;
    };
    // Objects are made by calling the class itself; new is refused even though constructors were
    // given.
    EXPECT_EQ(eval("return Rect.new()"), std::string("ERROR: ") + yq::lua::kErrNonConstructible);
    // The integer arguments are stored in float members, so 1 is read back as 1.0.
    EXPECT_EQ(eval("return Rect(1, 2, 3, 4).x"), "1.0");
    EXPECT_EQ(eval("return getmetatable(Rect()).yqtype"), "116");
    EXPECT_EQ(eval("return getmetatable(Rect()).yqtypestr"), "Rect");
    EXPECT_EQ(eval("return getmetatable(Rect()).__name"), "Rect");
    // One string argument fits neither the empty nor the four-float constructor. The prefix is the
    // chunk name, which luaL_loadstring takes from the source text, plus the line.
    EXPECT_EQ(eval("return Rect('a')"), std::string("ERROR: ") + "[string \"return Rect('a')\"]:1: " + yq::lua::kErrNoMatch);
    try {
        yq::CreateYQUsertype<RectLike>(L, "Rect");
        FAIL() << "second registration must fail";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "LuaBindClass: class already registered: Rect");
    }
    EXPECT_EQ(eval("return Rect(5, 0, 0, 0).x"), "5.0"); // the first class is untouched
    // an unregistered type id stops before any global is set
    EXPECT_THROW(yq::CreateYQUsertype<RangeLike>(L, "Rangei", 1250), std::runtime_error);
    EXPECT_THROW(yq::CreateYQUsertype<RangeLike>(L, "Rangei", 1300), std::runtime_error);
    // The name is still nil after both refusals, so a failed creation leaves nothing behind in the
    // globals.
    EXPECT_EQ(eval("return Rangei"), "nil");
    EXPECT_EQ(lua_gettop(L), 0);
}

} // namespace
