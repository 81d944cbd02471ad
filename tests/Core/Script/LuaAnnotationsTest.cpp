// The annotation writer: the text it makes of doc records (as tables of cases), the
// definitions it refuses with their exact texts, the merge of both sides' records, and
// the member forms it reads from a state.
#include "Core/Script/LuaAnnotations.h"
#include "Core/Script/LuaBind.h"
#include "Core/YQType.h"

#include "LogLines.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

namespace {

using yq::LuaDocClass;
using yq::LuaDocFunction;
using yq::LuaFunctionForm;
using yq::LuaMemberForms;
using Strings = std::vector<std::string>;

// A record as the registry keeps it (registered), built by the case.
LuaDocClass Record(const std::string& name, bool server = true, bool client = true, bool deprecated = false) {
    LuaDocClass c(name, server, client, deprecated);
    c.registered = true;
    return c;
}

LuaDocFunction Fn(const std::string& name, Strings params, Strings returns, const std::string& text = "",
                  bool deprecated = false) {
    return LuaDocFunction{name, std::move(params), std::move(returns), text, deprecated};
}

// Whether Lua accepts the text as a chunk (what luac -p checks).
std::string CompileError(const std::string& text) {
    yq::lua::OwnedState owned;
    lua_State* L = owned.Get();
    if (luaL_loadbufferx(L, text.data(), text.size(), "=api", "t") == LUA_OK)
        return {};
    return lua_tostring(L, -1);
}

enum class Usage2 { A = 0, B = 5 };
constexpr std::uint16_t kEnumId = 1001;

void RegisterEnumOnce() {
    static bool done = [] {
        // "and" is a keyword; "Also" names the value of "A" a second time.
        yq::YQTypeRegEnum<Usage2>(kEnumId, "A", Usage2::A, "B", Usage2::B, "and", Usage2::B, "Also", Usage2::A);
        return true;
    }();
    (void)done;
}

struct WriteCase {
    const char* what;
    LuaDocClass (*record)();
    LuaMemberForms forms;
    std::string expected; // a run of whole lines the text must hold
};

const WriteCase kWriteCases[] = {
    {"readonly and deprecated properties",
     [] {
         auto c = Record("T");
         c.Properties({{"clientID : int : readonly", "The id."}, {"old : float : deprecated", "Gone soon."}});
         return c;
     },
     {},
     "---@class T\n---@field clientID integer readonly The id.\n---@field old number deprecated Gone soon.\nT = {}\n"},
    {"function-typed properties keep their return type, with Lua's type names",
     [] {
         auto c = Record("T");
         c.Properties({{"onDragStartEx : fun(widget : Widget) : any", "Called on drag."},
                       {"onStep : fun(dt : float, n : int) : bool", ""}});
         return c;
     },
     {},
     "---@field onDragStartEx fun(widget:Widget):any Called on drag.\n---@field onStep fun(dt:number, n:integer):boolean\n"},
    {"unions holding float are normalised member by member",
     [] {
         auto c = Record("T");
         c.Properties({{"size : float|Vec2", ""}, {"maybe : string|float?", ""}});
         c.Functions({Fn("Set", {"v : Vec2 | float[]"}, {"int|bool"})});
         return c;
     },
     {},
     "---@field size number|Vec2\n---@field maybe string|number?\n"},
    {"optional parameters and union parameters",
     [] {
         auto c = Record("T");
         c.Functions({Fn("Turn", {"maxAngle : float?", "v : Vec2 | float[]"}, {})});
         return c;
     },
     {},
     "---@param maxAngle number?\n---@param v Vec2|number[]\nfunction T:Turn(maxAngle, v) end\n"},
    {"named and unnamed returns",
     [] {
         auto c = Record("T");
         c.Functions({Fn("Try", {}, {"ok : bool", "string"}, "Tries.")});
         return c;
     },
     {},
     "--- Tries.\n---@return boolean ok\n---@return string\nfunction T:Try() end\n"},
    {"constructors with results (Vec2) and without (Vec2i)",
     [] {
         auto c = Record("Vec2");
         c.Constructors({Fn("Vec2", {"x : number", "y : number"}, {"Vec2"}), Fn("Vec2", {"xy : number?"}, {"Vec2"}),
                         Fn("Vec2", {"v : Vec2i"}, {}, "From an integer vector.")});
         return c;
     },
     {},
     "---@overload fun(x: number, y: number): Vec2\n---@overload fun(xy: number?): Vec2\n"
     "---@overload fun(v: Vec2i) # From an integer vector.\nVec2 = {}\n"},
    {"operators: the class first is tagged, the other order is a comment",
     [] {
         auto c = Record("V");
         c.Operators({Fn("__add", {"a : V", "b : float"}, {"V"}, "Adds a number."),
                      Fn("__add", {"a : float", "b : V"}, {"V"}, "Adds to a number."),
                      Fn("__unm", {"a : V"}, {"V"}), Fn("__eq", {"a : V", "b : V"}, {"bool"}, "Equal.")});
         return c;
     },
     {},
     "---@operator add(number): V # Adds a number.\n-- operator __add(a: number, b: V): V # Adds to a number.\n"
     "---@operator unm: V\n-- operator __eq(a: V, b: V): boolean # Equal.\nV = {}\n"},
    {"same-name entries are one stub with overload lines",
     [] {
         auto c = Record("T");
         c.Functions({Fn("Set", {"x : float", "y : float"}, {}, "Sets both."), Fn("Get", {}, {"float"}),
                      Fn("Set", {"v : Vec2"}, {}, "Sets from a vector.")});
         return c;
     },
     {},
     "--- Sets both.\n---\n--- Sets from a vector.\n---@param x number\n---@param y number\n"
     "---@overload fun(v: Vec2)\nfunction T:Set(x, y) end\n\n---@return number\nfunction T:Get() end\n"},
    {"keyword and odd names stay valid Lua",
     [] {
         auto c = Record("T");
         c.Properties({{"end : int", "A keyword field."}});
         c.Functions({Fn("end", {}, {}), Fn("Stop", {"end : int", "self : T", "2nd : int", " : int"}, {}),
                      Fn("and", {"x : int"}, {})});
         return c;
     },
     LuaMemberForms{{"T", {{"and", LuaFunctionForm::Static}}}},
     "T[\"end\"] = function(self) end\n\n---@param end_ integer\n---@param self_ T\n---@param _2nd integer\n"
     "---@param arg4 integer\nfunction T:Stop(end_, self_, _2nd, arg4) end\n\n---@param x integer\n"
     "T[\"and\"] = function(x) end\n"},
    {"static and method forms from the member walk",
     [] {
         auto c = Record("Quat");
         c.Functions({Fn("Lerp", {"a : Quat", "b : Quat", "t : float"}, {"Quat"}), Fn("Copy", {}, {"Quat"})});
         return c;
     },
     LuaMemberForms{{"Quat", {{"Lerp", LuaFunctionForm::Static}, {"Copy", LuaFunctionForm::Method}}}},
     "function Quat.Lerp(a, b, t) end\n\n---@return Quat\nfunction Quat:Copy() end\n"},
    {"a last parameter of type ... is the vararg",
     [] {
         auto c = Record("T");
         c.Functions({Fn("RPC", {"funcName : string", "args : ..."}, {"int"})});
         return c;
     },
     {},
     "---@param funcName string\n---@param ... any\n---@return integer\nfunction T:RPC(funcName, ...) end\n"},
    {"side lines and a deprecated class",
     [] {
         auto c = Record("Old", true, false, true);
         c.Functions({Fn("Go", {}, {}, "", true)});
         return c;
     },
     {},
     "-- Available on the server only.\n---@deprecated\n---@class Old\nOld = {}\n\n---@deprecated\nfunction Old:Go() end\n"},
    {"client-only side line",
     [] { return Record("Pad", false, true); },
     {},
     "-- Available on the client only.\n---@class Pad\nPad = {}\n"},
    {"line breaks: doc lines for functions, blanks in fields",
     [] {
         auto c = Record("T");
         c.Properties({{"x : float", "First line.\nSecond line."}});
         c.Functions({Fn("Do", {}, {}, "One.\r\nTwo.\n\nFour.")});
         return c;
     },
     {},
     "---@field x number First line. Second line.\nT = {}\n\n--- One.\n--- Two.\n---\n--- Four.\nfunction T:Do() end\n"},
};

class WriteLuaAnnotationsCases : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteLuaAnnotationsCases, WritesTheExpectedLinesAsValidLua) {
    const WriteCase& c = GetParam();
    const std::string text = yq::WriteLuaAnnotations({c.record()}, {}, c.forms);
    EXPECT_NE(text.find("\n" + c.expected), std::string::npos) << c.what << "\n--- text:\n" << text;
    EXPECT_EQ(CompileError(text), "") << c.what << "\n" << text;
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteLuaAnnotationsCases, ::testing::ValuesIn(kWriteCases));

TEST(WriteLuaAnnotations, HeaderClassesSortedThenEnumsWithTheirValues) {
    RegisterEnumOnce();
    const std::string enumName = yq::YQTypeGetInfo(kEnumId)->name;
    std::vector<LuaDocClass> records{Record("Zed"), Record("Alpha"), Record("Mid")};
    const std::string text = yq::WriteLuaAnnotations(records, {kEnumId, kEnumId}, {});
    EXPECT_EQ(text.rfind("---@meta\n", 0), 0u);
    EXPECT_NE(text.find("generated, do not edit"), std::string::npos);
    EXPECT_NE(text.find("\n---@alias keyCode string|integer\n"), std::string::npos);
    const auto alpha = text.find("---@class Alpha"), mid = text.find("---@class Mid"), zed = text.find("---@class Zed");
    ASSERT_NE(zed, std::string::npos);
    EXPECT_LT(alpha, mid);
    EXPECT_LT(mid, zed);
    // Values in registration order, names of one value sorted; the id listed twice once.
    const std::string expected = "---@enum " + enumName + "\n" + enumName + " = { A = 0, Also = 0, B = 5, [\"and\"] = 5 }";
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    EXPECT_EQ(text.find(expected), text.rfind(expected));
    EXPECT_GT(text.find(expected), zed);
    EXPECT_EQ(CompileError(text), "");
    EXPECT_EQ(yq::WriteLuaAnnotations(records, {kEnumId}, {}), text) << "the same records write the same text";

    // Of two records of one name the last holds, in its place by name.
    records.insert(records.begin() + 1, Record("Mid", false, true));
    records.push_back(Record("Mid", true, false, true));
    records.push_back(Record("Beta"));
    const std::string twice = yq::WriteLuaAnnotations(records, {}, {});
    const auto beta = twice.find("---@class Beta"), lastMid = twice.find("---@class Mid");
    ASSERT_NE(lastMid, std::string::npos);
    EXPECT_EQ(lastMid, twice.rfind("---@class Mid")) << twice;
    EXPECT_NE(twice.find("-- Available on the server only.\n---@deprecated\n---@class Mid\n"), std::string::npos)
        << twice;
    EXPECT_LT(twice.find("---@class Alpha"), beta);
    EXPECT_LT(beta, lastMid);
    EXPECT_LT(lastMid, twice.find("---@class Zed"));
}

TEST(WriteLuaAnnotations, LongStubsWrapAndStayValid) {
    auto c = Record("T");
    Strings params;
    for (int i = 0; i < 30; ++i)
        params.push_back("parameterNumber" + std::to_string(i) + " : int");
    c.Functions({Fn("Many", params, {})});
    const std::string text = yq::WriteLuaAnnotations({c}, {}, {});
    const std::size_t start = text.find("function T:Many(");
    const std::size_t stop = text.find(") end\n", start);
    ASSERT_NE(stop, std::string::npos);
    const std::string stub = text.substr(start, stop + 5 - start);
    EXPECT_NE(stub.find('\n'), std::string::npos) << "a stub this long is broken into lines";
    for (std::size_t pos = 0, end; pos < stub.size(); pos = end + 1) {
        end = std::min(stub.find('\n', pos), stub.size());
        EXPECT_LE(end - pos, 120u) << stub.substr(pos, end - pos);
    }
    EXPECT_NE(stub.find("parameterNumber29) end"), std::string::npos);
    EXPECT_EQ(CompileError(text), "");
}

struct BadCase {
    const char* what;
    void (*fill)(LuaDocClass&);
    std::string logLine; // the error line, exactly (or its start, when `prefix`)
    bool prefix = false;
};

const BadCase kBadCases[] = {
    {"a property without a type", [](LuaDocClass& c) { c.Properties({{"x", ""}}); },
     "LuaBindClass - Invalid property definition. Class T - property definition: x"},
    {"a property with an empty piece", [](LuaDocClass& c) { c.Properties({{"x : number : : readonly", ""}}); },
     "LuaBindClass - Invalid property definition, empty string. Class T - property definition: x : number : : readonly"},
    {"a parameter without a type", [](LuaDocClass& c) { c.Functions({Fn("Do", {"count"}, {})}); },
     "LuaBindClass - Invalid parameter definition. Class T - parameter definition: count"},
    {"a constructor parameter without a type", [](LuaDocClass& c) { c.Constructors({Fn("T", {"v"}, {"T"})}); },
     "LuaBindClass - Invalid parameter definition. Class T - parameter definition: v"},
    {"an operator parameter without a type", [](LuaDocClass& c) { c.Operators({Fn("__add", {"a : T", "b"}, {})}); },
     "LuaBindClass - Invalid parameter definition. Class T - parameter definition: b"},
    {"a return of three pieces", [](LuaDocClass& c) { c.Functions({Fn("Do", {}, {"a : b : c"})}); },
     "LuaBindClass - Invalid return value definition. Class T - return definition: a : b : c"},
    {"an empty return", [](LuaDocClass& c) { c.Functions({Fn("Do", {}, {""})}); },
     "LuaBindClass - Invalid return value definition. Class T - return definition: "},
    {"a function type without its closing parenthesis",
     [](LuaDocClass& c) { c.Properties({{"cb : fun(a : int : any", ""}}); },
     "LuaDocClass - Invalid function definition: ", true},
};

class WriteLuaAnnotationsBad : public ::testing::TestWithParam<BadCase> {};

TEST_P(WriteLuaAnnotationsBad, LogsTheRuleAndThrowsInvalidDefinition) {
    const BadCase& b = GetParam();
    scripttest::LogLines logs;
    auto c = Record("T");
    c.Functions({Fn("Fine", {}, {})});
    b.fill(c);
    std::string error;
    try {
        yq::WriteLuaAnnotations({c}, {}, {});
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    EXPECT_EQ(error, "LuaDocClass - Invalid definition.") << b.what;
    if (b.prefix)
        EXPECT_TRUE(logs.Contains(b.logLine)) << b.what;
    else
        EXPECT_TRUE(logs.Has(spdlog::level::err, b.logLine)) << b.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteLuaAnnotationsBad, ::testing::ValuesIn(kBadCases));

TEST(MergeLuaDocRecords, GivesTheUnionByName) {
    auto a = Record("A"), b = Record("B"), b2 = Record("B"), c = Record("C", true, false);
    b.Functions({Fn("Len", {}, {"float"}, "Length.")});
    b2.Functions({Fn("Len", {}, {"float"}, "Length.")});
    const std::vector<LuaDocClass> merged = yq::MergeLuaDocRecords({b, a}, {c, b2});
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[0].name, "A");
    EXPECT_EQ(merged[1].name, "B");
    EXPECT_EQ(merged[1].functions.size(), 1u);
    EXPECT_EQ(merged[2].name, "C");
    EXPECT_FALSE(merged[2].onClient);
}

// A record's lists changed after its split was kept: every writer of a list gives it a new
// revision, so the next write splits the record again and shows the change. The text is
// checked against a line written out by hand and against the same record with no split.
struct ListWriterCase {
    const char* what;
    void (*change)(LuaDocClass&);
    std::string seen; // a run of lines only the changed record writes ("": none)
    std::string gone; // a run of lines only the record before the change writes ("": none)
};

LuaDocClass KeptSplitRecord() {
    auto c = Record("T");
    c.Properties({{"x : float", "The x."}});
    c.Constructors({Fn("T", {"v : int"}, {"T"})});
    c.Operators({Fn("__add", {"a : T", "b : float"}, {"T"})});
    c.Functions({Fn("Len", {}, {"float"}), Fn("Scale", {"by : float"}, {})});
    c.split = yq::SplitLuaDocDefinitions(c);
    return c;
}

LuaDocClass OtherRecord() {
    auto o = Record("O");
    o.Functions({Fn("Only", {"n : int"}, {}), Fn("Also", {}, {})}); // as many as T's, so only the revision tells
    o.split = yq::SplitLuaDocDefinitions(o);
    return o;
}

const ListWriterCase kListWriters[] = {
    {"properties: Add", [](LuaDocClass& c) { c.properties.Add({"y : int", ""}); }, "---@field y integer\n", ""},
    {"properties: Append", [](LuaDocClass& c) { c.properties.Append({{"z : bool", "Zed."}}); },
     "---@field z boolean Zed.\n", ""},
    {"properties: the builder", [](LuaDocClass& c) { c.Properties({{"w : double", ""}}); }, "---@field w number\n",
     ""},
    {"properties: Edit", [](LuaDocClass& c) { c.properties.Edit([](auto& ps) { ps[0].first = "x : int"; }); },
     "---@field x integer The x.\n", "---@field x number"},
    {"properties: Edit of a description into two lines",
     [](LuaDocClass& c) { c.properties.Edit([](auto& ps) { ps[0].second = "The\nnew x."; }); },
     "---@field x number The new x.\n", "---@field x number The x.\n"},
    {"properties: an Edit cut short by an exception",
     [](LuaDocClass& c) {
         try {
             c.properties.Edit([](auto& ps) {
                 ps[0].first = "x : string";
                 throw std::runtime_error("stopped");
             });
         } catch (const std::runtime_error&) {
         }
     },
     "---@field x string The x.\n", "---@field x number"},
    {"constructors: Edit",
     [](LuaDocClass& c) { c.constructors.Edit([](auto& fs) { fs[0].params[0] = "v : float"; }); },
     "---@overload fun(v: number): T\n", "---@overload fun(v: integer): T\n"},
    {"constructors: Edit of a description into two lines",
     [](LuaDocClass& c) { c.constructors.Edit([](auto& fs) { fs[0].description = "From\r\nan int."; }); },
     "---@overload fun(v: integer): T # From an int.\n", ""},
    {"constructors: Add", [](LuaDocClass& c) { c.constructors.Add(Fn("T", {}, {"T"})); },
     "---@overload fun(v: integer): T\n---@overload fun(): T\n", ""},
    {"constructors: the builder", [](LuaDocClass& c) { c.Constructors({Fn("T", {"s : string"}, {"T"})}); },
     "---@overload fun(s: string): T\n", ""},
    {"operators: Edit", [](LuaDocClass& c) { c.operators.Edit([](auto& os) { os[0].returns[0] = "float"; }); },
     "---@operator add(number): number\n", "---@operator add(number): T\n"},
    {"operators: the builder", [](LuaDocClass& c) { c.Operators({Fn("__unm", {"a : T"}, {"T"})}); },
     "---@operator unm: T\n", ""},
    {"functions: Edit of a name (one stub with an overload)",
     [](LuaDocClass& c) { c.functions.Edit([](auto& fs) { fs[1].name = "Len"; }); },
     "---@overload fun(by: number)\nfunction T:Len() end\n", "function T:Scale("},
    {"functions: Edit of a parameter",
     [](LuaDocClass& c) { c.functions.Edit([](auto& fs) { fs[1].params[0] = "by : int"; }); },
     "---@param by integer\nfunction T:Scale(by) end\n", "---@param by number"},
    {"functions: Edit of a description into two lines",
     [](LuaDocClass& c) { c.functions.Edit([](auto& fs) { fs[0].description = "One.\nTwo."; }); },
     "--- One.\n--- Two.\n---@return number\nfunction T:Len() end\n", ""},
    {"functions: Add", [](LuaDocClass& c) { c.functions.Add(Fn("Grow", {"n : int"}, {})); },
     "---@param n integer\nfunction T:Grow(n) end\n", ""},
    {"functions: the builder", [](LuaDocClass& c) { c.Functions({Fn("Shrink", {}, {"bool"})}); },
     "---@return boolean\nfunction T:Shrink() end\n", ""},
    {"functions: assigned another record's list",
     [](LuaDocClass& c) {
         const LuaDocClass o = OtherRecord();
         c.functions = o.functions;
     },
     "---@param n integer\nfunction T:Only(n) end\n", "function T:Len("},
    {"functions: another record's list moved in",
     [](LuaDocClass& c) {
         LuaDocClass o = OtherRecord();
         c.functions = std::move(o.functions);
     },
     "---@param n integer\nfunction T:Only(n) end\n", "function T:Len("},
    {"functions: moved out",
     [](LuaDocClass& c) {
         const yq::LuaDocList<LuaDocFunction> taken = std::move(c.functions);
         EXPECT_EQ(taken.size(), 2u);
     },
     "", "function T:"},
};

class KeptSplitListWriters : public ::testing::TestWithParam<ListWriterCase> {};

TEST_P(KeptSplitListWriters, AChangeAfterAWriteIsSeenByTheNextWrite) {
    const ListWriterCase& k = GetParam();
    LuaDocClass c = KeptSplitRecord();
    const std::string before = yq::WriteLuaAnnotations({c}, {}, {});
    LuaDocClass unsplit = c;
    unsplit.split.reset();
    ASSERT_EQ(before, yq::WriteLuaAnnotations({unsplit}, {}, {})) << k.what;
    if (!k.seen.empty()) {
        ASSERT_EQ(before.find("\n" + k.seen), std::string::npos) << k.what << "\n" << before;
    }

    k.change(c);
    ASSERT_NE(c.split, nullptr) << "the old split is still kept";
    const std::string after = yq::WriteLuaAnnotations({c}, {}, {});
    if (!k.seen.empty()) {
        EXPECT_NE(after.find("\n" + k.seen), std::string::npos) << k.what << "\n--- text:\n" << after;
    }
    EXPECT_NE(after, before) << k.what;
    if (!k.gone.empty()) {
        EXPECT_NE(before.find(k.gone), std::string::npos) << k.what;
        EXPECT_EQ(after.find(k.gone), std::string::npos) << k.what << "\n--- text:\n" << after;
    }
    unsplit = c;
    unsplit.split.reset();
    EXPECT_EQ(after, yq::WriteLuaAnnotations({unsplit}, {}, {})) << k.what;
    EXPECT_EQ(CompileError(after), "") << k.what;
}

// A record that keeps no split is split by the writer at every write of it or of a copy:
// a change to a list after a write is seen by the next one, and a copy taken before the
// change still writes the old text.
TEST_P(KeptSplitListWriters, ARecordWithoutASplitWritesWhatItsListsHoldAtEveryWrite) {
    const ListWriterCase& k = GetParam();
    LuaDocClass c = KeptSplitRecord();
    const std::string fromKept = yq::WriteLuaAnnotations({c}, {}, {});
    c.split.reset();
    const std::string before = yq::WriteLuaAnnotations({c}, {}, {});
    ASSERT_EQ(before, fromKept) << k.what;
    const LuaDocClass copy = c;
    EXPECT_EQ(yq::WriteLuaAnnotations({c}, {}, {}), before) << k.what;
    EXPECT_EQ(yq::WriteLuaAnnotations({copy}, {}, {}), before) << k.what;

    k.change(c);
    const std::string after = yq::WriteLuaAnnotations({c}, {}, {});
    EXPECT_NE(after, before) << k.what;
    if (!k.seen.empty()) {
        EXPECT_NE(after.find("\n" + k.seen), std::string::npos) << k.what << "\n--- text:\n" << after;
    }
    if (!k.gone.empty()) {
        EXPECT_EQ(after.find(k.gone), std::string::npos) << k.what << "\n--- text:\n" << after;
    }
    EXPECT_EQ(yq::WriteLuaAnnotations({c}, {}, {}), after) << k.what;
    EXPECT_EQ(yq::WriteLuaAnnotations({copy}, {}, {}), before) << k.what;
    // Both in one write: each as its lists hold.
    LuaDocClass other = copy;
    other.name = "U";
    const std::string both = yq::WriteLuaAnnotations({c, other}, {}, {});
    EXPECT_NE(both.find(after.substr(after.find("---@class T"))), std::string::npos) << k.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, KeptSplitListWriters, ::testing::ValuesIn(kListWriters));

// The revision rules themselves: a copy keeps its list's, every writer and a move's source
// take new ones, and no two lists are made with one.
TEST(LuaDocList, CopiesKeepTheRevisionAndEveryChangeTakesANewOne) {
    yq::LuaDocList<int> a(std::vector<int>{1, 2});
    const yq::LuaDocList<int> empty;
    std::set<std::uint64_t> seen{a.Revision(), empty.Revision()};
    EXPECT_EQ(seen.size(), 2u);
    auto fresh = [&](const yq::LuaDocList<int>& list) { return seen.insert(list.Revision()).second; };

    yq::LuaDocList<int> copy = a;
    EXPECT_EQ(copy.Revision(), a.Revision());
    EXPECT_EQ(copy.Items(), (std::vector<int>{1, 2}));
    copy.Add(3);
    EXPECT_TRUE(fresh(copy)) << "Add";
    copy.Append({4});
    EXPECT_TRUE(fresh(copy)) << "Append";
    copy.Edit([](std::vector<int>&) {});
    EXPECT_TRUE(fresh(copy)) << "an Edit that changes nothing still counts";
    EXPECT_EQ(copy.Items(), (std::vector<int>{1, 2, 3, 4}));
    copy = a;
    EXPECT_EQ(copy.Revision(), a.Revision()) << "assigned";

    copy.Add(5);
    EXPECT_TRUE(fresh(copy));
    const std::uint64_t held = copy.Revision();
    yq::LuaDocList<int> taken = std::move(copy);
    EXPECT_EQ(taken.Revision(), held);
    EXPECT_TRUE(fresh(copy)) << "a list moved from holds other items, so not the same revision";
    yq::LuaDocList<int> into;
    EXPECT_TRUE(fresh(into));
    into = std::move(taken);
    EXPECT_EQ(into.Revision(), held);
    EXPECT_EQ(into.Items(), (std::vector<int>{1, 2, 5}));
    EXPECT_TRUE(fresh(taken)) << "moved from by assignment";
}

struct ConflictCase {
    const char* what;
    void (*change)(LuaDocClass&);
    std::string at;
};

const ConflictCase kConflicts[] = {
    {"a flag", [](LuaDocClass& c) { c.onClient = false; }, "the onClient flag"},
    {"a property", [](LuaDocClass& c) { c.properties.Edit([](auto& ps) { ps[0].second = "Other."; }); },
     "property 1 (x : float)"},
    {"a description", [](LuaDocClass& c) { c.functions.Edit([](auto& fs) { fs[1].description = "Other."; }); },
     "function 2 (Len)"},
    {"an entry only on one side", [](LuaDocClass& c) { c.functions.Add(Fn("Extra", {}, {})); },
     "function 3 (Extra), only in the server's record"},
    {"an operator", [](LuaDocClass& c) { c.operators.Edit([](auto& os) { os[0].returns = {"int"}; }); },
     "operator 1 (__add)"},
};

class MergeConflicts : public ::testing::TestWithParam<ConflictCase> {};

TEST_P(MergeConflicts, FailNamingTheClassAndTheFirstDifferingEntry) {
    const ConflictCase& k = GetParam();
    auto client = Record("B");
    client.Properties({{"x : float", "X."}});
    client.Functions({Fn("Copy", {}, {"B"}), Fn("Len", {}, {"float"}, "Length.")});
    client.Operators({Fn("__add", {"a : B", "b : B"}, {"B"})});
    LuaDocClass server = client;
    k.change(server);
    std::string error;
    try {
        yq::MergeLuaDocRecords({Record("A"), client}, {server});
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    EXPECT_EQ(error, "Lua API: class B differs between the client's and the server's records at " + k.at) << k.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, MergeConflicts, ::testing::ValuesIn(kConflicts));

struct Base {
    int Id() const { return 1; }
};
struct Derived : Base {
    int Twice() const { return 2; }
};

TEST(CollectLuaMemberForms, TakesStaticAndMethodFormsFromTheBindingsAndBases) {
    yq::lua::OwnedState owned;
    lua_State* L = owned.Get();
    luaL_openlibs(L);
    yq::lua::Usertype<Base>(L, "Base").Method("Id", &Base::Id).Static("Make", [] { return Base(); });
    yq::lua::Usertype<Derived>(L, "Derived").Base<Base>().Method("Twice", &Derived::Twice);
    ASSERT_EQ(luaL_dostring(L, "Plain = { Roll = function() end, value = 3 }"), LUA_OK);
    auto base = Record("Base"), derived = Record("Derived"), plain = Record("Plain"), absent = Record("Absent");
    base.Functions({Fn("Id", {}, {"int"}), Fn("Make", {}, {"Base"}), Fn("Missing", {}, {})});
    derived.Functions({Fn("Twice", {}, {"int"}), Fn("Id", {}, {"int"}), Fn("Make", {}, {"Base"})});
    plain.Functions({Fn("Roll", {}, {})});
    absent.Functions({Fn("Go", {}, {})});
    LuaMemberForms forms;
    yq::CollectLuaMemberForms(L, {base, derived, plain, absent}, forms);
    const LuaMemberForms expected{
        {"Base", {{"Id", LuaFunctionForm::Method}, {"Make", LuaFunctionForm::Static}}},
        {"Derived",
         {{"Twice", LuaFunctionForm::Method}, {"Id", LuaFunctionForm::Method}, {"Make", LuaFunctionForm::Static}}},
        {"Plain", {{"Roll", LuaFunctionForm::Static}}},
    };
    EXPECT_EQ(forms, expected);
    EXPECT_EQ(lua_gettop(L), 0);
}

} // namespace
