// Scripts written to break the program, each run in a fresh client state and a fresh
// server state as the program opens them (with three small classes more, held by value,
// by pointer and shared): each ends with a Lua error or a normal result, and the state
// stays usable afterwards.

#include "LuaSupport.h"

#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaLimits.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <tuple>

namespace {

using namespace yq::lua;

// The check after each case counts on these defaults: a new Probe holds v = 1, so Get gives 1 and
// the bound __tostring gives "probe 1". Changing the default or the text breaks that check for the
// cases that keep their classes.
struct Probe {
    int v = 1;
    // Bound as a method, while v itself is bound as a property, so scripts reach the same field by
    // two routes: a call that must find its object, and an index through the class's metatable.
    int Get() const { return v; }
};

// In static storage because the states get only its address: it must outlive every state,
// including the finalizers a state runs while closing. It is also the one Probe shared by all the
// tests of the process, so a script that wrote to its v would change what later cases read.
Probe gPointed;

// The table fills this by position, so the order of the members is part of the table's format, and
// a new member belongs at the end with a default. An entry of two strings, such as "plant reserved
// keys", gets keepsClasses true, no required limit and the usual budget.
struct HostileCase {
    // Also the source of the test's name, where each character but letters and digits turns into
    // an underscore. Two names that differ only in punctuation would therefore give the same test
    // name, and GoogleTest wants them distinct.
    const char* name;
    const char* code;
    bool keepsClasses = true; // false: the script takes the classes apart itself
    const char* limit = nullptr; // the limit whose error ends the script, when one must
    std::uint64_t instructions = 0; // the per-call budget when not the table's 50,000,000
};

// The metatable the C API sees, past "__metatable", as trusted code could reach it.
int RawMeta(lua_State* L) {
    // lua_getmetatable pushes nothing when the value has no metatable. Without the nil, the one
    // result returned below would be the argument itself, and a script would take the object for
    // its metatable.
    if (!lua_getmetatable(L, 1))
        lua_pushnil(L);
    return 1;
}

// Gives a table or userdata another metatable (or none) as trusted code could.
int SetRawMeta(lua_State* L) {
    // Only tables and full userdata carry a metatable of their own. For the other types, light
    // userdata among them, lua_setmetatable changes the one metatable that all values of the type
    // share, which would reach far past the object named.
    luaL_argexpected(L, lua_istable(L, 1) || lua_type(L, 1) == LUA_TUSERDATA, 1, "table or userdata");
    luaL_argexpected(L, lua_isnoneornil(L, 2) || lua_istable(L, 2), 2, "nil or table");
    // Makes the stack exactly the object and its new metatable, since lua_setmetatable takes the
    // metatable from the top. setrawmeta(p) becomes p, nil and so removes the metatable; further
    // arguments are dropped.
    lua_settop(L, 2);
    // Unlike the script's setmetatable, the C function does not look at "__metatable", so a
    // protected metatable can be replaced. If the new one has a __gc field, Lua marks the object
    // for finalization at this point, so even a plain table can reach a class's finalizer when it
    // is collected.
    lua_setmetatable(L, 1);
    // The metatable has been popped, so the object is on top and is the result. Scripts use that
    // to pass a changed object straight on, as in get(setrawmeta({}, ...)).
    return 1;
}

// The parameter pairs a case with a side, true for the server. GoogleTest builds a new fixture for
// each pair, so what one script does to its metatables, globals or memory ends with its own state;
// gPointed is the exception, being outside the states.
class HostileScripts : public ::testing::TestWithParam<std::tuple<HostileCase, bool>> {
protected:
    void SetUp() override {
        side = std::make_unique<yq::test::ProgramSide>(std::get<1>(GetParam()));
        // A fatal failure in SetUp returns from it at once and keeps GoogleTest from running the
        // test body, so nothing goes on to use L while it is still null.
        ASSERT_TRUE(side->opened);
        L = side->L();
        // The program's limits, smaller: a script that runs into them ends sooner.
        const std::uint64_t budget = std::get<0>(GetParam()).instructions;
        // Set after the state is opened, so the opening itself runs under the program's own
        // limits. The cap is 256 MB: the memory cases keep strings of a little over 65,536 bytes,
        // so fewer than 4,096 of them fit. Those cases bring a budget of 400,000,000 because they
        // must meet the cap first; a case that leaves instructions at 0 gets 50,000,000.
        SetLimits(L, {std::size_t(256) << 20, budget != 0 ? budget : 50'000'000});
        // Probe() in a script makes an object held by value. The two globals set below are objects
        // of the same class held in other ways, and the cases call Probe.Get on all three kinds,
        // so one bound method has to find its object behind each of them.
        Usertype<Probe>(L, "Probe")
            .Ctor([] { return Probe(); })
            .Property("v", &Probe::v, &Probe::v)
            .Method("Get", &Probe::Get)
            .Meta("__tostring", [](const Probe& p) { return "probe " + std::to_string(p.v); });
        Push(L, &gPointed);
        lua_setglobal(L, "pointed");
        // The shared_ptr is a temporary, so the C++ side keeps no reference after this statement
        // and the object lives by what the state holds. The cases that call its finalizer by hand,
        // even twice, work on that last owner.
        Push(L, std::make_shared<Probe>());
        lua_setglobal(L, "shared");
        // rawmeta and setrawmeta exist only for these tests. The script's getmetatable gives
        // whatever "__metatable" names, so the cases come in two kinds: those that alter what a
        // script can see, and those that alter the metatable Lua itself uses.
        lua_pushcfunction(L, &RawMeta);
        lua_setglobal(L, "rawmeta");
        lua_pushcfunction(L, &SetRawMeta);
        lua_setglobal(L, "setrawmeta");
    }
    // Closes the state inside the test, so finalizers that are still waiting run here and a crash
    // or hang in them falls to this case. L dangles from here on.
    void TearDown() override { side.reset(); }
    // "" on success, else the error text (non-string errors through the layer's text).
    std::string Run(const char* code) {
        // Starts from an empty stack whatever an earlier call left there, and each way out empties
        // it again, so callers never have to balance it.
        lua_settop(L, 0);
        // luaL_loadstring names the chunk after its own text, so messages begin with [string
        // "..."]:1: and a case that wants a plain message strips that part. It also reads the text
        // only up to the first zero byte, which is why the cases write zero bytes as the Lua
        // escape '\0' and not as real ones.
        if (luaL_loadstring(L, code) != LUA_OK) {
            // Copied before the stack is cleared: the pointer from lua_tostring is good only while
            // its string is still on the stack.
            std::string e = lua_tostring(L, -1);
            lua_settop(L, 0);
            return e;
        }
        CallResult r = PCall(L, 0, LuaRef());
        // "" means success to the callers, so an error whose text is empty needs a text of its
        // own; otherwise a script that failed would count as one that ended well. The text is
        // taken before Release, after which r is not read again.
        std::string e = r.Ok() ? "" : (r.Error().empty() ? "<empty error>" : r.Error());
        r.Release();
        lua_settop(L, 0);
        return e;
    }

    std::unique_ptr<yq::test::ProgramSide> side;
    // Borrowed from side and valid only while side lives.
    lua_State* L = nullptr;
};

// The order matters: the script runs, then its garbage is collected, and only then is the state
// used again. Damage that shows up in a finalizer thus comes out before the checks, which then
// also prove that the state survived the collection.
TEST_P(HostileScripts, EndsWithAnErrorOrAResultAndLeavesAUsableState) {
    const HostileCase& c = std::get<0>(GetParam());
    const std::string error = Run(c.code); // an error or a result: either is fine, a crash is not
    // Compares by substring, as the full message also carries the place and the figures. For
    // "endless loop caught" this shows that the script's pcall did not keep the stop from reaching
    // the caller. Cases without a limit accept any ending.
    if (c.limit != nullptr) {
        EXPECT_NE(error.find(c.limit), std::string::npos) << c.name << ": " << error;
    }
    // Twice because Lua keeps an object with a finalizer through the cycle that calls it and frees
    // its memory only in a later one. The first pass runs the finalizers the script left behind;
    // the second frees those objects and collects what the finalizers themselves dropped.
    lua_gc(L, LUA_GCCOLLECT);
    lua_gc(L, LUA_GCCOLLECT);
    // A second entry into the same state, after a script that may have been stopped at its budget
    // or at the memory cap: passing shows that neither the spent budget nor the error carries over
    // to the next call. The collection inside it runs from a script this time, not from C.
    EXPECT_EQ(Run("assert(1 + 1 == 2) collectgarbage()"), "") << c.name;
    // Skipped where the script itself removes what would be checked: "collect with values gone"
    // sets Probe to nil, and the two cases that empty real metatables leave the classes without
    // their members. The checks before and after this one still apply to them.
    if (c.keepsClasses) {
        // Uses locals and existing globals only, because after "strict _G" a read or write of an
        // unknown global raises. The value 1 goes into a VarTable and comes back through its
        // element view. IsType only has to answer: true and false both pass, nil does not.
        EXPECT_EQ(Run("assert(Probe():Get() == 1) assert(tostring(Probe()) == 'probe 1')"
                      "local t = VarTable({a = 1}) assert(t.values.a.value == 1)"
                      "assert(AnyVar.new():IsType('Invalid') ~= nil)"),
                  "")
            << c.name;
    }
    // Holds as long as every path out of Run clears the stack, so a path added later that leaves a
    // value behind shows here.
    EXPECT_EQ(lua_gettop(L), 0) << c.name;
}

// Entries are grouped by what they strain. In the compares of long strings, 1 MB doubled five
// times makes a 32 MB string a, and a:sub(2) .. 'x' builds an equal one as a separate object.
// Neither identity nor length nor an early difference can settle the compare, so each one reads
// the strings to their end inside a single instruction. Shorter or different strings would leave
// the loop to the ordinary instruction count and test nothing new.
const HostileCase kCases[] = {
    // metatable tampering: read, replace, plant, collect
    {"read metatables", "for _, v in ipairs({Probe(), pointed, shared, VarTable({}), AnyVar.new(), Probe, VarTable}) do "
                        "local mt = getmetatable(v) for k, x in pairs(mt) do local _ = tostring(k) .. tostring(x) end end"},
    {"replace public marks", "for _, v in ipairs({Probe(), pointed, shared, VarTable({}), AnyVar.new()}) do "
                             "local mt = getmetatable(v) mt.__index = function() return 1 end mt.__gc = print "
                             "mt.yqtype = 618 mt.__name = 'VarTable' end"},
    {"replace real metatables", "for _, v in ipairs({Probe(), pointed, shared, VarTable({}), AnyVar.new()}) do "
                                "local mt = rawmeta(v) mt.__index = nil mt.__newindex = nil mt.__gc = nil "
                                "for k in pairs(mt) do mt[k] = nil end end", false},
    {"plant members", "Probe.v = pointed Probe.Get = shared VarTable.Set = Probe() VarTable.values = io.stdout "
                      "AnyVar.IsType = 5 local p = Probe() local _ = p.Get, p.v"},
    {"plant reserved keys", "Probe.__gc = print"},
    {"plant metamethods", "Probe.__index = function() error('x') end Probe.__eq = VarTable.Set "
                          "Probe.__add = pointed local a = Probe() == Probe()"},
    {"collect with values gone", "local keep = {} for i = 1, 200 do keep[i] = Probe() keep[i + 200] = VarTable({x = i}) end "
                                 "keep = nil Probe = nil VarTable = nil collectgarbage() collectgarbage()", false},
    // the math value classes: tampering, borrowed members, odd keys and edge values
    {"math marks and metatables", "for _, v in ipairs({Vec2(), Vec3i(), Vec4(), Mat3(), Mat4(), Quat(), Color(), Rect(), "
                                  "Rangei()}) do local mt = getmetatable(v) mt.__index = print mt.yqtype = 1 "
                                  "local _ = v.yqtype, tostring(v) end"},
    {"math real metatables emptied", "for _, v in ipairs({Vec2(), Vec3(), Mat4(), Color(), Rect()}) do "
                                     "local mt = rawmeta(v) for k in pairs(mt) do mt[k] = nil end end "
                                     "return Vec3(1, 2, 3) + Vec3(1, 1, 1)", false},
    {"math members on other classes", "Vec3.Normalize(Mat4()) Mat4.Transpose(Vec3()) Color.ToHslT(Quat()) "
                                      "Rect.ClampPoint(Rect(), Vec3()) Vec3.SmoothDamp(Vec4(), Vec3(), Vec3(), 1, 1)"},
    {"math borrowed metamethods", "local add = rawmeta(Vec3()).__add return add(Mat4(), io.stdout)"},
    {"math odd keys", "local v, m = Vec3(), Mat4() local _ = v[0/0] local _ = m[math.huge] v[nil] = 1 "
                      "Vec3i()[{}] = 2 return Mat3()[true]"},
    {"math edge integers", "local a = Vec3i(math.mininteger, math.maxinteger, -2147483648) "
                           "local _ = a / -1, a % -1, a * a, a ^ 2147483647, a << -1, a >> 99, -a, ~a, a:Dot(a) "
                           "local b = Vec2i(-2147483648, 1) return b / -1, b / Vec2(-1.5, 1), Vec2i(Vec2(0/0, 1e300))"},
    {"math edge floats", "local v = Vec3(0/0, math.huge, -math.huge) local _ = v / v, v % 3, v ^ v, v:Normalize(), "
                         "Mat4(0/0):GetInverted(), Quat(0, 0, 0, 0):GetNormalized(), Range(0/0, 1e300).toRangei, "
                         "Color(0/0).hue, Random.InSphere(0/0), Random.OnBox(Vec3(math.huge, 0/0, 1))"},
    {"math field refs outlive owners", "local p = Rect(1, 2, 3, 4).p1 local q = Recti().p2 collectgarbage() "
                                       "collectgarbage() p.x = 9 q.y = 9 return p, q"},
    {"math raising box", "return Random.OnBox(setmetatable({}, {__index = function() error({}) end}))"},
    // forged userdata
    {"finalizer on foreign userdata", "local gc = rawmeta(Probe()).__gc or rawmeta(shared).__gc "
                                      "gc(io.stdout) gc(VarTable({})) gc(pointed) gc(pointed)"},
    {"finalizer of shared twice", "local gc = rawmeta(shared).__gc gc(shared) gc(shared) return shared.v"},
    {"finalizer of a value then use", "local p = Probe() local gc = rawmeta(VarTable({})).__gc if gc then gc(p) end return p:Get()"},
    {"methods on foreign userdata", "local f = VarTable({}).Set f(io.stdout, 'a', 1)"},
    {"methods on another class", "return Probe.Get(VarTable({}))"},
    {"properties on foreign", "local idx = rawmeta(Probe()).__index return idx(io.stdout, 'v')"},
    {"newindex on foreign", "local ni = rawmeta(Probe()).__newindex ni(io.stdout, 'v', 1)"},
    {"class index on foreign", "local ci = rawmeta(Probe).__index return ci(io.stdout, 'v')"},
    // objects whose metatables trusted code changed after the classes were used: each
    // call finds its argument no object of the class, and the objects work again with
    // their own metatables back
    {"metatables taken off and swapped", "local p, s = Probe(), shared local get = Probe.Get get(p) get(s) "
                                         "local mp, ms = rawmeta(p), rawmeta(s) setrawmeta(p, nil) "
                                         "assert(not pcall(get, p)) setrawmeta(p, {}) assert(not pcall(get, p)) "
                                         "setrawmeta(s, rawmeta(VarTable({}))) assert(not pcall(get, s)) "
                                         "setrawmeta(p, mp) setrawmeta(s, ms) assert(get(p) + get(s) == 2) "
                                         "return 'refused'"},
    {"a table with a class's real metatable", "local get = Probe.Get get(Probe()) "
                                              "assert(not pcall(get, setrawmeta({}, rawmeta(Probe())))) return 'refused'"},
    {"another class's object with this one's metatable", "local get = Probe.Get get(pointed) local a = VarTable({}) "
                                                         "local ma = rawmeta(a) setrawmeta(a, rawmeta(pointed)) "
                                                         "local ok = pcall(get, a) setrawmeta(a, ma) assert(not ok) "
                                                         "return 'refused'"},
    // odd error values
    {"raising tostring", "error(setmetatable({}, {__tostring = function() error('inner') end}))"},
    {"tostring gives a table", "error(setmetatable({}, {__tostring = function() return {} end}))"},
    {"error with nil", "error()"},
    {"error with a userdata", "error(Probe())"},
    // strict globals
    {"strict _G", "setmetatable(_G, {__index = function(_, k) error('no ' .. tostring(k)) end, "
                  "__newindex = function() error('locked') end}) local t = VarTable({a = 1}) local p = Probe()"},
    // raising metamethods inside every reader of script values
    {"index raises in VarTable", "VarTable(setmetatable({}, {__index = function() error('trap') end}))"},
    {"serialize list raises", "VarTable({_serialize = setmetatable({}, {__len = function() error('len') end})})"},
    {"serialize length not integer", "VarTable({_serialize = setmetatable({}, {__len = function() return 0.5 end})})"},
    {"index raises in VarList", "VarList(setmetatable({}, {__index = function() error('trap') end}))"},
    {"index raises in VarEnum", "VarEnum(setmetatable({}, {__index = function() error('trap') end, __len = function() return 3 end}), 'a')"},
    {"index raises in AnyVar", "AnyVar.new().value = setmetatable({}, {__index = function() error('trap') end})"},
    {"set raises", "VarTable({}):Set('k', setmetatable({}, {__index = function() error('trap') end}))"},
    // self references through one and two keys
    {"lua table holding itself once", "local t = {n = 1} t.a = t return VarTable(t)"},
    {"lua table holding itself twice", "local t = {n = 1} t.a = t t.b = t t.c = t return VarTable(t)"},
    {"lua list holding itself", "local t = {} t[1] = t return VarList(t)"},
    {"var table holding itself", "local v = VarTable({}) v:Set('a', v) v:Set('b', v) local _ = v.values.a.value.values "
                                 "local c = VarTable({}) c:Set('x', v) return v"},
    {"element view holding its table", "local t = VarTable({a = 1}) t.values.a.value = t"},
    {"box holding a table holding it", "local a = AnyVar.new() local t = VarTable({}) a.value = t t:Set('a', a) "
                                       "local l = VarList(t) t:Set('l', l) l:Add(t) return a.value"},
    {"any var holding tables", "local t = {} t.a = t t.b = t local a = AnyVar.new() a.value = t return a.value"},
    // deep recursion through bound calls
    {"recursion through a bound call", "local function r(n) return AnyVar.new():IsType(r(n + 1)) end r(1)"},
    {"recursion through tostring", "local p = setmetatable({}, {}) getmetatable(p).__tostring = function(s) return tostring(s) end "
                                   "error(p)"},
    {"deep nesting", "local t = {} local c = t for i = 1, 10000 do c.n = {} c = c.n end return VarTable(t)"},
    // bytecode through every loader
    {"bytecode load", "return load(string.dump(function() return 1 end))"},
    // the file functions of the system scripts are gone once the state is opened
    {"file functions", "return dofile('bootstrap.lua') or require('x') or loadfile('bootstrap.lua')"},
    // the limits of the state: the entry ends, whatever the script catches
    {"endless loop", "while true do end", true, "instruction budget"},
    {"endless loop caught", "while true do pcall(function() while true do end end) end", true, "instruction budget"},
    {"endless loop in a coroutine", "while true do coroutine.resume(coroutine.create(function() while true do end end)) end",
     true, "instruction budget"},
    {"endless loop in a wrapped coroutine", "coroutine.wrap(function() while true do end end)()", true,
     "instruction budget"},
    {"hook taken off", "pcall(debug.sethook) pcall(debug.sethook, function() end, '', 0) while true do end", true,
     "instruction budget"},
    // Lua runs finalizers with hooks off: a script's finalizer still meets the budget.
    {"endless finalizer", "setmetatable({}, {__gc = function() while true do end end}) collectgarbage() "
                          "for i = 1, 1e8 do end",
     true, "instruction budget"},
    {"endless finalizer put in after", "local mt = {__gc = true} setmetatable({}, mt) "
                                       "mt.__gc = function() while true do end end collectgarbage() for i = 1, 1e8 do end",
     true, "instruction budget"},
    {"endless finalizers left for the close", "for i = 1, 5 do setmetatable({}, {__gc = function() while true do end end}) end"},
    // (a budget whose time, 4 s at 10 ns an instruction, outlasts filling the cap)
    {"memory filled", "local t = {} while true do t[#t + 1] = string.rep('x', 1 << 16) .. #t end", true, "memory cap",
     400'000'000},
    {"memory filled and caught", "local t = {} while true do pcall(function() t[#t + 1] = string.rep('y', 1 << 16) .. #t end) end",
     true, "memory cap", 400'000'000},
    // library calls whose work their arguments do not bound meet the same budget
    {"empty repetitions", "for i = 1, 1e12 do local _ = string.rep('', 1 << 40) end", true, "instruction budget"},
    {"repetitions", "while true do local _ = string.rep('ab', 2.5e7, '') end", true, "instruction budget"},
    {"repetitions caught", "while true do pcall(string.rep, 'x', 6e7) end", true, "instruction budget"},
    {"moved range", "table.move({}, 1, 2^26, 2)", true, "instruction budget"},
    {"backtracking pattern", "return string.find(('a'):rep(16), ('a*'):rep(16) .. 'b')", true, "instruction budget"},
    {"backtracking as a method", "local s = ('a'):rep(40) return s:match(('a-'):rep(40) .. 'b')", true, "instruction budget"},
    {"quadratic gsub", "return (('a'):rep(100000)):gsub('.-.-b', '')", true, "instruction budget"},
    {"quadratic gmatch", "for _ in (('a'):rep(100000)):gmatch('a-b') do end", true, "instruction budget"},
    {"plain search", "return string.find(('a'):rep(1000000), ('a'):rep(500000) .. 'b', 1, true)", true, "instruction budget"},
    {"concat of a made range", "return table.concat(setmetatable({}, {__index = rawlen}), '', 1, 1 << 40)", true,
     "instruction budget"},
    {"insert below a made length", "table.insert(setmetatable({}, {__len = function() return 1 << 50 end}), 1, 0)", true,
     "instruction budget"},
    {"remove below a made length", "table.remove(setmetatable({}, {__len = function() return 1 << 50 end}), 1)", true,
     "instruction budget"},
    {"sort a made array", "table.sort(setmetatable({}, {__len = function() return (1 << 31) - 2 end, "
                          "__index = rawlen, __newindex = rawequal}))",
     true, "instruction budget"},
    {"unpack a made range", "return table.unpack({}, 1, 1e7)", true, "too many results to unpack"},
    {"collections", "local t = {} for i = 1, 200000 do t[i] = {} end for i = 1, 1e6 do collectgarbage() end", true,
     "instruction budget"},
    {"padded pack", "return string.pack('c2000000000', '')", true, "instruction budget"},
    {"format widths", "return string.format('%100d', 1)", true, "invalid conversion"},
    {"byte ranges", "return string.byte(('x'):rep(2000000), 1, -1)", true, "string slice too long"},
    {"copies of a long string", "local s = ('x'):rep(1 << 26) while true do local _ = s .. 'y' end", true,
     "instruction budget"},
    // work inside single instructions: a string holds at most 64 MB, and compares of long
    // strings (one instruction each) meet the budget by their time (about 60 ms of
    // compares past the strings' making, the watchdog's pokes making the looks come in
    // time: 6,000,000, and 17,000,000 more where the making of two 32 MB strings is
    // charged by their bytes)
    {"a string past its cap", "local s = ('x'):rep(1 << 20) for i = 1, 7 do s = s .. s end", true,
     "bytes refused: a string holds at most 64 MB"},
    // A refused string is the script's to catch: a loop of them ends at the budget.
    {"strings past their cap caught", "local s = ('x'):rep(1 << 20) for i = 1, 6 do s = s .. s end "
                                      "while true do pcall(function() return s .. s end) end",
     true, "instruction budget"},
    {"a pack past the string cap caught",
     "local s = ('x'):rep(24 << 20) local ok, e = pcall(function() return string.pack('s4s4s4', s, s, s) end) "
     "assert(not ok) error((e:gsub('^%[string.-%]:1: ', 'caught at line 1: ')), 0)",
     true, "caught at line 1: string of"},
    {"orders of long strings", "local a = ('x'):rep(1 << 20) for i = 1, 5 do a = a .. a end local b = a:sub(2) .. 'x' "
                               "local n = 0 while true do if a < b then n = n + 1 end end",
     true, "instruction budget", 23'000'000},
    {"equalities of long strings", "local a = ('x'):rep(1 << 20) for i = 1, 5 do a = a .. a end "
                                   "local b = a:sub(2) .. 'x' while true do local _ = a == b end",
     true, "instruction budget", 23'000'000},
    {"orders of long strings of zero bytes", "local a = ('\\0'):rep(1 << 22) local b = a:sub(2) .. '\\0' "
                                             "while true do local _ = a <= b end",
     true, "instruction budget", 6'000'000},
    {"equalities of long strings in a coroutine", "local a = ('x'):rep(1 << 20) for i = 1, 5 do a = a .. a end "
                                                  "local b = a:sub(2) .. 'x' "
                                                  "coroutine.wrap(function() while true do local _ = a == b end end)()",
     true, "instruction budget", 23'000'000},
    {"equalities of long strings caught", "local a = ('x'):rep(1 << 20) for i = 1, 5 do a = a .. a end "
                                          "local b = a:sub(2) .. 'x' "
                                          "while true do pcall(function() for i = 1, 100 do local _ = a == b end end) end",
     true, "instruction budget", 23'000'000},
};

// Combine pairs each entry with false and true, so one line in the table makes two tests, one on
// the client and one on the server. The prefix Table also serves FramedScripts; the suite's name
// keeps the full test names apart.
INSTANTIATE_TEST_SUITE_P(Table, HostileScripts, ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<HostileCase, bool>>& i) {
                             // Each entry occurs once for each side, so without this prefix both
                             // of its tests would have the same name, which GoogleTest does not
                             // accept.
                             std::string n = std::get<1>(i.param) ? "Server_" : "Client_";
                             // GoogleTest allows only letters, digits and underscores here:
                             // "strict _G" on the server becomes Server_strict__G. The cast to
                             // unsigned char matters because std::isalnum is undefined for
                             // negative values, which a plain char can hold.
                             for (const char* p = std::get<0>(i.param).name; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

} // namespace
