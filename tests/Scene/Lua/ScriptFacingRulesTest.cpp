// What scripts see of the scene, the settings store and the server references once the
// program's own registration pass has filled a state: orders, argument rules, id texts
// and the answers hostile scripts get.

#include "Core/Script/LuaRef.h"
#include "Core/Script/Script.h"
#include "Scene/ConfigMap.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/SceneTypes.h"
#include "Scene/Script.h"
#include "Core/Asset/AssetLink.h"
#include "Core/Guid.h"
#include "Core/YQType.h"
#include "Studio/App/LuaRegStudio.h"

#include "SceneLuaSupport.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace yq;
using namespace yq::scene;

// Gives each test its own Lua state, filled by the studio registration, and an empty client scene
// bound to the global Scene, with the settings store bound to Config. Type registration is the
// exception: it runs once per process and is shared by the tests.
class ScriptFacing : public ::testing::Test {
protected:
    void SetUp() override {
        scenetest::RegisterTypesOnce();
        L = state.Get();
        luaL_openlibs(L);
        LuaDocClass::LuaDocBegin();
        studio::LuaReg_Studio(L, true, false);
        // The registration has just written its documentation entries into the shared record.
        // Beginning a new record drops them, so a later test that inspects the record sees only
        // what it registers itself.
        LuaDocClass::LuaDocBegin();
        scene = std::make_shared<Scene>("ClientScene", nullptr, nullptr, nullptr, nullptr, false, nullptr);
        Scene::SetLuaGlobal(L, scene);
        ConfigMap::SetGlobal(L);
    }
    void TearDown() override {
        // Removes the two keys the tests write from both the persisted and the temporary map.
        // ConfigArgumentRules and ConfigValuesThroughScripts expect keys to be absent at their
        // start, so a value left over would change their answers. This has to run while Config can
        // still be reached through the state.
        Run("for _, k in ipairs({'sf/a', 'sf/b'}) do Config:Del(k) Config:TempDel(k) end");
        // The global is cleared and the garbage collected first, so that Lua lets go of the scene
        // before its objects are destroyed. Test globals such as A or P may still refer to
        // objects, which is why the objects are destroyed explicitly instead of being left to
        // their last reference.
        lua_pushnil(L);
        lua_setglobal(L, "Scene");
        lua_gc(L, LUA_GCCOLLECT);
        scene->ForceDestroyAllObjects();
    }
    // Returns all results of the chunk joined with ", " and leaves the stack empty. A chunk
    // without results gives an empty string, which is what rows that only prepare data expect.
    std::string Run(const std::string& code) { return scenetest::RunAll(L, code); }
    // An expected text starting "error: " matches any error whose message holds the rest.
    void Check(const std::vector<std::pair<std::string, std::string>>& cases) {
        // The rows run in order in one state, so a global that one row assigns is visible to the
        // rows after it. Moving or removing a row can therefore change the result of later ones.
        for (const auto& [code, want] : cases) {
            SCOPED_TRACE(code);
            const std::string got = Run(code);
            if (want.rfind("error: ", 0) == 0) {
                EXPECT_EQ(got.rfind("error: ", 0), 0u) << got;
                // substr(7) cuts off the seven characters of "error: ". A row that expects just
                // "error: " leaves an empty text to search for, which is found in any message, so
                // such a row asks only that the call fails.
                EXPECT_NE(got.find(want.substr(7)), std::string::npos) << got;
            } else {
                EXPECT_EQ(got, want);
            }
        }
    }

    // Members are destroyed in reverse order of declaration, so the scene pointer goes before the
    // Lua state. L is borrowed from the state and is not closed separately.
    lua::OwnedState state;
    lua_State* L = nullptr;
    std::shared_ptr<Scene> scene;
};

// The answer of an overloaded method when no form fits the arguments. A wrong receiver gets this
// text as well, because the receiver is matched together with the other arguments.
const std::string kNoMatch = "sol: no matching function call takes this number of arguments and the specified types";
// The answer of a method with a single form when its receiver is missing or is something else.
// With Config.Exists('sf/a') the key itself stands where the store is expected, and the text still
// speaks of a nil self.
const std::string kNoSelf = "sol: received nil for 'self' argument (use ':' for accessing member functions, make "
                            "sure member variables are preceeded by the actual object with '.' syntax)";
// 32 hexadecimal digits in the plain form in which an id reads back: lower case, without braces or
// hyphens. Inputs in other spellings are expected to come back as exactly this text.
const std::string kDigits = "0123456789abcdef0123456789abcdef";

// The first row builds the tree A(A1(t), t), B(t). A's own t is created last, so it follows A1
// among A's children. This makes the two search orders differ: the pre-order list meets the t
// below A1 first, while GetObjectByName looks through A's children before going deeper and returns
// the t whose parent is A.
TEST_F(ScriptFacing, SceneOrdersAndCounts) {
    // Later rows rely on earlier ones. The object count of 7 is the six objects of the first row
    // plus the root, so it must be read before other rows add more. The Camera added to A in one
    // row is the active camera in the next, and a camera is still returned after
    // SetActiveCamera(nil).
    Check({
        {"A = Scene:CreateObject('A') A1 = Scene:CreateObject('A1', A) Scene:CreateObject('t', A1) "
         "B = Scene:CreateObject('B') Scene:CreateObject('t', B) Scene:CreateObject('t', A)",
         ""},
        // Pre-order: an object, then its subtree, children in their order.
        {"local s = {} for _, o in ipairs(Scene:GetAllObjects()) do s[#s + 1] = o.name end "
         "return table.concat(s, ' ')",
         "A A1 t t B t"},
        {"local s = {} for _, o in ipairs(Scene:GetObjectsByName('t')) do s[#s + 1] = o.parent.name end "
         "return table.concat(s, ' ')",
         "A1 A B"},
        // The root's children first, then below each child: its children, then deeper.
        {"return Scene:GetObjectByName('t').parent.name", "A"},
        {"local r = Scene:GetRootObjects() return #r, r[1].name, r[2].name", "2, A, B"},
        // The tree's objects with the root itself.
        {"return Scene:GetSimpleStats()['Objects Cnt']", "7"},
        {"local n = 0 for _ in pairs(Scene:GetSimpleStats()) do n = n + 1 end return n", "7"},
        {"return Scene:GetSimpleStats().UsedVoxelDBs, Scene:GetSimpleStats().ClientElmLists, "
         "Scene:GetSimpleStats().InvalidatedMeshes",
         "0, 0, 0"},
        {"return math.type(Scene:GetCurrentFrame()), math.type(Scene:GetTime()), math.type(Scene:GetDeltaTime()), "
         "Scene:GetDebugTime() > 0",
         "integer, float, float, true"},
        {"return Scene:GetObjectById(string.rep('0', 32))", "error: invalid id"},
        {"return Scene:GetObjectById('{' .. string.upper(A.id) .. '}') == A", "true"},
        {"local c = A:AddComponent('Camera') return Scene:GetComponentById(c.id) == c, "
         "type(Scene:GetComponentById(string.rep('0', 32)))",
         "true, nil"},
        {"return Scene:GetActiveCamera() == A:GetComponent('Camera')", "true"},
        {"Scene:SetActiveCamera(nil) return Scene:GetActiveCamera() ~= nil", "true"},
        {"return Scene:IsComponentOnePerObject('Camera'), Scene:IsComponentOnePerObject('Mesh'), "
         "Scene:IsComponentOnePerObject('Object')",
         "false, false, false"},
        {"local o = Scene:CreateObject('f', nil, false, false) return o.parent == nil or o.parent.name ~= 'A', "
         "o.active, o.save",
         "true, false, false"},
        // A clone without a target goes beside its source.
        {"local p = Scene:CreateObject('cp') local c = Scene:CreateObject('cc', p) "
         "return Scene:CloneObject(c).parent == p, Scene:CloneObject(c, 'n2').parent == p, "
         "Scene:CloneObject(c, true).parent == p, Scene:CloneObject(c, 'n3', false).parent == p",
         "true, true, true, true"},
    });
}

// Broken links in pre-order of objects, per object in its components' order; links
// without an id are no rows.
TEST_F(ScriptFacing, MissingAssetRowsInTreeOrder) {
    // Builds a link to an asset that the test does not create, so it counts as broken. The fixed
    // first half of the id and the small second half make the expected text easy to form: link(1)
    // ends in 15 zeros and a 1.
    auto link = [](std::uint64_t low) {
        AssetLink l;
        l.id = Guid{0x00112233445566aaULL, low};
        l.assetType = 617;
        return l;
    };
    // b is a child of a although it is created before c, so the walk a, b, c follows the tree. The
    // second script on a gets no link and must leave no gap: a yields rows 1 and 2, then b yields
    // 3 and c yields 4.
    auto a = scene->CreateObject(nullptr, "a");
    auto b = scene->CreateObject(a.get(), "b");
    auto c = scene->CreateObject(nullptr, "c");
    a->AddComponent<Script>()->SetLuaFileLink(link(1));
    a->AddComponent<Script>();
    a->AddComponent<Script>()->SetLuaFileLink(link(2));
    b->AddComponent<Script>()->SetLuaFileLink(link(3));
    c->AddComponent<Script>()->SetLuaFileLink(link(4));
    // Joins the fields of a row with '|' and the rows with a space, so that order, count and
    // content are checked by one comparison.
    const std::string rows = Run(
        "local out = {} for _, r in ipairs(Scene:GetMissingAssetRefs()) do "
        "out[#out + 1] = table.concat({r.object, r.objectId, r.component, r.assetType, r.assetId}, '|') end "
        "return table.concat(out, ' ')");
    // Builds the expected row from the live object, because its id is not known in advance. The
    // component name is looked up from the type number instead of being spelled out. The text ends
    // in 15 zeros plus the number, so low has to be a single digit.
    auto row = [](const std::shared_ptr<Object>& o, int low) {
        return o->GetName() + "|" + o->GetId().ToString() + "|" + YQTypeGetName(703) + "|Prefab|00112233445566aa000000000000000" +
               std::to_string(low);
    };
    EXPECT_EQ(rows, row(a, 1) + " " + row(a, 2) + " " + row(b, 3) + " " + row(c, 4));
}

// Entries by script name, sorted by their four times together, largest first, with the
// traffic of the last second and the count of components of that name.
TEST_F(ScriptFacing, ScriptProfilesSortByAllFourTimes) {
    // Fast has 0.5 in slot 0, which scripts read as time; Slow has 0.75 in slot 1, which they read
    // as late. Slow must come first because the sum decides: sorted by time alone, its 0.0 would
    // put it behind Fast.
    auto o = scene->CreateObject(nullptr, "holder");
    auto fast = o->AddComponent<Script>();
    fast->SetName("Fast");
    fast->AddUpdateTime(0, 0.5);
    auto slow = o->AddComponent<Script>();
    slow->SetName("Slow");
    slow->AddUpdateTime(1, 0.75);
    // A second component with the same name on another object must join the existing entry instead
    // of adding one, hence a cnt of 2 and still only two entries. It brings traffic but no time,
    // so it does not alter the order.
    auto slow2 = scene->CreateObject(nullptr, "other")->AddComponent<Script>();
    slow2->SetName("Slow");
    // Slot 0 of the traffic is what scripts read as netInB and slot 3 is what they read as
    // netOutN, so 100 and 2 must appear in those two fields.
    slow2->AddTraffic(0, 100);
    slow2->AddTraffic(3, 2);
    Check({
        {"local p = Scene:GetScriptsProfiling() return #p, p[1].name, p[1].cnt, p[1].late, p[1].lateAvg, "
         "p[1].time, p[1].netInB, p[1].netOutN, p[2].name, p[2].time, p[2].late",
         "2, Slow, 2, 0.75, 0.75, 0.0, 100, 2, Fast, 0.5, 0.0"},
    });
}

// Calls with wrong receivers, wrong argument types or destroyed objects must end as Lua errors and
// leave the scene usable. A number is refused as an object name even though Lua could convert it
// to a string.
TEST_F(ScriptFacing, SceneRefusesHostileCalls) {
    // P and C are globals on purpose. Moving P below its own child C would close a loop:
    // CanMoveObject answers false, while MoveObject raises. The later row that reads C.parent
    // shows that the two refused moves changed nothing. A Lua variable keeps its value after
    // DestroyObject, so using it again has to be answered with the destroyed message.
    Check({
        {"return Scene.new()", "error: sol: cannot call this constructor (tagged as non-constructible)"},
        {"local m = getmetatable(Scene) return m.__name, m.yqtype, m.yqtypestr", "Scene, 609, Scene"},
        {"local m = getmetatable(Config) return m.__name, m.yqtype, m.yqtypestr", "Config, 614, Config"},
        {"return Scene.GetAllObjects()", "error: "},
        {"return Scene.CreateObject(Config)", "error: "},
        {"return Scene:CreateObject(5)", "error: "},
        {"return Scene:CreateObject('x', 'y')", "error: "},
        {"local o = Scene:CreateObject('o') Scene:DestroyObject(o) return Scene:DestroyObject(o)",
         "error: Object is destroyed already."},
        {"local o = Scene:CreateObject('o2') Scene:DestroyObject(o) return Scene:CloneObject(o)",
         "error: Object is destroyed already."},
        {"local o = Scene:CreateObject('o3') Scene:DestroyObject(o) return Scene:CreateObject('k', o)",
         "error: Object is destroyed already."},
        {"P = Scene:CreateObject('p') C = Scene:CreateObject('c', P) return Scene:CanMoveObject(P, C)", "false"},
        {"return Scene:MoveObject(P, C)", "error: Unable to move this Object to specified Object, parenting mismatch."},
        {"return Scene:MoveObject(P, P)", "error: Unable to move this Object to specified Object."},
        {"return C.parent == P", "true"},
        {"return Scene:MoveObject(nil, nil)", "error: "},
        {"return Scene:SetActiveCamera(Scene:CreateObject('notcam'))", "error: "},
        {"return Scene:GetObjectsByName(nil)", "error: "},
        {"return Scene:CloneObject(Config)", "error: "},
        {"Scene.simulationSpeed = 'fast'", "error: "},
    });
}

// In Lua 2 and 2.0 are different kinds of number. GetInt therefore rejects 2.0 as a default, and
// SetInt rejects it as a value with a message of its own. The typed setters do not convert
// strings, numbers and booleans into each other either.
TEST_F(ScriptFacing, ConfigArgumentRules) {
    // The row that reads Exists and TempExists comes after the refused setters, so its "false,
    // false" also proves that none of them stored a value before raising. SetVec3 takes a vector
    // with more parts but not one with fewer, as its message for the Vec2 shows.
    Check({
        // No receiver, or a value that is not the store, in a method of one form.
        {"Config.SetBool('sf/a', true)", "error: " + kNoSelf},
        {"Config.Exists('sf/a')", "error: " + kNoSelf},
        {"Config.TempExists('sf/a')", "error: " + kNoSelf},
        {"Config.Save()", "error: " + kNoSelf},
        // In the overloaded methods.
        {"return Config.GetInt('sf/a')", "error: " + kNoMatch},
        {"return Config.Get('sf/a')", "error: " + kNoMatch},
        {"return Config:GetInt('sf/a', 2.0)", "error: " + kNoMatch},
        {"return Config:GetBool('sf/a', 1)", "error: " + kNoMatch},
        {"return Config:GetString('sf/a', 5)", "error: " + kNoMatch},
        {"return Config:GetVec2('sf/a', Vec3(1, 2, 3))", "error: " + kNoMatch},
        {"return Config:Get()", "error: " + kNoMatch},
        {"return Config:Get('sf/a', 1, 2)", "error: " + kNoMatch},
        {"return Config:GetInt(1)", "error: " + kNoMatch},
        {"Config:SetInt('sf/a', 2.0)",
         "error: not a numeric type that fits exactly an integer (number maybe has significant decimals)"},
        {"Config:SetFloat('sf/a', '3')", "error: not a numeric type"},
        {"Config:SetFloat('sf/a', true)", "error: not a numeric type"},
        {"Config:SetBool('sf/a', 1)", "error: "},
        {"Config:SetString('sf/a', 5)", "error: "},
        {"Config:SetVec2('sf/a', Vec3(1, 2, 3))", "error: "},
        {"Config:SetVec3('sf/a', Vec2(1, 2))", "error: expected Vec3, Vec4 or Color"},
        {"Config:Set(5, 1)", "error: "},
        {"return Config:Exists('sf/a'), Config:TempExists('sf/a')", "false, false"},
        {"return Config.new()", "error: sol: cannot call this constructor (tagged as non-constructible)"},
    });
}

// A typed getter answers only for a stored value of its own group and otherwise returns the
// default. With the integer 5 stored, GetFloat gives back its default 1.5 and GetBool its default
// true. The untyped Get returns what is stored, whatever default it is given.
TEST_F(ScriptFacing, ConfigValuesThroughScripts) {
    // A key holds one value, so storing a string over a boolean makes GetBool answer false, as for
    // a missing key. Storing a function or a coroutine is ignored and the earlier 1 stays.
    // Persisted and temporary values are separate: after TempSet, Exists and Get still find
    // nothing. Zero bytes count, both in a value of length 3 and in a key. The deeply nested table
    // only has to leave the script running.
    Check({
        {"Config:SetFloat('sf/a', 3) local v = Config:GetFloat('sf/a') return math.type(v), v", "float, 3.0"},
        {"return math.type(Config:GetFloat('sf/b', 2)), Config:GetFloat('sf/b', 2)", "float, 2.0"},
        {"local v = Config:GetVec3('sf/b', Vec4(1, 2, 3, 4)) return getmetatable(v).__name, v.x, v.y, v.z", "Vec3, 1.0, 2.0, 3.0"},
        {"local v = Config:GetVec3('sf/b', Color(0.5, 0.25, 1, 0)) return v.x, v.y, v.z", "0.5, 0.25, 1.0"},
        {"local v = Config:GetVec2('sf/b') return getmetatable(v).__name, v.x, v.y", "Vec2, 0.0, 0.0"},
        {"local v = Config:GetVec4('sf/b') return getmetatable(v).__name, v.w", "Vec4, 0.0"},
        {"Config:SetInt('sf/a', 5) return Config:GetFloat('sf/a', 1.5), Config:GetBool('sf/a', true)", "1.5, true"},
        {"Config:SetString('sf/a', 'x') return Config:Get('sf/a', 0), Config:GetString('sf/a', 'd')", "x, x"},
        {"Config:SetBool('sf/a', true) Config:SetString('sf/a', 't') return Config:GetBool('sf/a'), "
         "Config:GetString('sf/a')",
         "false, t"},
        {"Config:Del('sf/a') Config:Del('sf/a') return Config:Exists('sf/a'), Config:Get('sf/a')", "false, nil"},
        {"Config:TempSet('sf/a', 7) return Config:Exists('sf/a'), Config:Get('sf/a'), Config:TempGet('sf/a')",
         "false, nil, 7"},
        {"Config:TempDel('sf/a') return Config:TempExists('sf/a'), Config:TempGet('sf/a', 'd')", "false, d"},
        {"Config:SetInt('sf/a', 1) Config:Set('sf/a', print) return Config:GetInt('sf/a')", "1"},
        {"Config:Set('sf/a', coroutine.create(print)) return Config:GetInt('sf/a')", "1"},
        {"Config:Set('sf/b', 'a\\0b') return #Config:GetString('sf/b'), Config:Exists('sf/b\\0')", "3, false"},
        {"return type(Config:GetAllValuesStringified()['sf/b'])", "string"},
        // nil is a value of its own type: the key is there, and its value comes back as the
        // registry's nil marker (a userdata), not as the default.
        {"Config:TempSet('sf/a', nil) return Config:TempExists('sf/a'), type(Config:TempGet('sf/a', 'd'))",
         "true, userdata"},
        {"Config:Set('sf/a', nil) return Config:Exists('sf/a'), type(Config:Get('sf/a', 'd'))", "true, userdata"},
        {"local t = {} for i = 1, 100000 do t = {t} end Config:TempSet('sf/b', t) return 'survived'", "survived"},
        {"Config:TempSet('sf/b', 7) return Config:TempGet('sf/b', Vec2(1, 2))", "7"},
    });
}

// A table that claims an engine type through its metatable, or a metatable a script
// changes, never turns a script value into an engine object.
TEST_F(ScriptFacing, ConfigAndReferencesUnderHostileMetatables) {
    // The first row guards its tampering with a type check and pcall, so it holds whether the
    // metatable is hidden, protected or writable; the stored reference must read back as a
    // ServerObject in each case. The second row accepts three outcomes: nothing stored, a value of
    // another kind, or a reference of type 0. The third has an __index that raises, which must not
    // end the calling script.
    Check({
        {"local mt = getmetatable(ServerObject()) if type(mt) == 'table' then pcall(rawset, mt, 'yqtype', 600) end "
         "Config:TempSet('sf/a', ServerObject('" + kDigits + "', 'n')) "
         "return getmetatable(Config:TempGet('sf/a')).__name, Config:TempGet('sf/a').name",
         "ServerObject, n"},
        {"Config:TempSet('sf/b', setmetatable({}, {yqtype = 155})) return Config:TempGet('sf/b') == nil or "
         "getmetatable(Config:TempGet('sf/b')).__name ~= 'ServerComponent' or Config:TempGet('sf/b').type == 0",
         "true"},
        {"Config:TempSet('sf/b', setmetatable({}, {__index = function() error('boom') end, yqtype = 109})) "
         "return 'survived'",
         "survived"},
    });
}

// An id that cannot be read becomes 32 zeros instead of an error. Hyphens between digits are
// skipped, but a doubled opening brace, a leading space or a closing brace among the digits spoils
// the whole id. Text after the last needed digit is not looked at, so "ff" or "}" at the end does
// no harm.
TEST_F(ScriptFacing, ServerReferenceIdsAndTypes) {
    // The type is kept in 16 bits: -1 and math.maxinteger both have their low 16 bits set and so
    // read back as 65535. An unassigned number such as 60000 is kept and only its name becomes
    // "Invalid". The constructors take either nothing or two arguments of the right types, and the
    // fields cannot be assigned afterwards.
    Check({
        // Reading stops after the 32nd digit.
        {"return ServerObject('" + kDigits + "ff', 'x').id", kDigits},
        {"return ServerObject('" + kDigits + "}', 'x').id", kDigits},
        {"return ServerObject('{{" + kDigits + "', 'x').id", std::string(32, '0')},
        {"return ServerObject('01234567-89ab-cdef-0123-456789abcdef', 'x').id", kDigits},
        {"return ServerObject(' " + kDigits + "', 'x').id", std::string(32, '0')},
        {"return ServerObject('0123}456789abcdef0123456789abcdef', 'x').id", std::string(32, '0')},
        {"return ServerComponent('" + kDigits + "', -1).type", "65535"},
        {"return ServerComponent('" + kDigits + "', math.maxinteger).type", "65535"},
        {"return math.type(ServerComponent('" + kDigits + "', 706).type)", "integer"},
        {"return ServerComponent('" + kDigits + "', 706).typeStr", "VoxelData"},
        {"return ServerComponent('" + kDigits + "', 60000).typeStr", "Invalid"},
        {"return ServerComponent('" + kDigits + "', 2.0)",
         "error: not a numeric type that fits exactly an integer (number maybe has significant decimals)"},
        {"return ServerObject(1, 'x')", "error: " + kNoMatch},
        {"return ServerObject('a')", "error: " + kNoMatch},
        {"return ServerObject('a', 'b', 'c')", "error: " + kNoMatch},
        {"return ServerComponent('a')", "error: " + kNoMatch},
        {"return ServerComponent(nil, 706)", "error: " + kNoMatch},
        {"return ServerComponent.new()", "error: sol: cannot call this constructor (tagged as non-constructible)"},
        {"local c = ServerComponent() c.type = 5", "error: "},
        {"local c = ServerComponent() c.typeStr = 'x'", "error: "},
        {"local c = ServerComponent() c.id = 'x'", "error: "},
        {"local o = ServerObject() o.id = 'x'", "error: "},
        {"return getmetatable(ServerComponent()).yqtypestr, getmetatable(ServerObject()).yqtype",
         "ServerComponent, 154"},
    });
}

} // namespace

namespace {

using namespace yq;

// Returns the first record with this name, or nullptr when there is none, so callers assert before
// they use it. The pointer refers into the shared records and must not be used after the next
// LuaDocBegin.
const LuaDocClass* FindRecord(const std::string& name) {
    for (const LuaDocClass& r : LuaDocClass::Records())
        if (r.name == name)
            return &r;
    return nullptr;
}

// Joins the names in stored order with single spaces and keeps repeats. A method documented in
// three forms thus appears three times, and one comparison covers the order, the names and the
// number of forms.
std::string FunctionNames(const LuaDocClass& r) {
    std::string out;
    for (const LuaDocFunction& f : r.functions)
        out += (out.empty() ? "" : " ") + f.name;
    return out;
}

// Joins parameter or return texts with ", ". An empty list gives an empty string.
std::string Joined(const std::vector<std::string>& v) {
    std::string out;
    for (const std::string& s : v)
        out += (out.empty() ? "" : ", ") + s;
    return out;
}

// The records the registration pass writes for the annotation file: entries in their
// order, one per documented form, with their texts.
TEST(ScriptFacingDocs, RecordsOfSceneConfigAndServerReferences) {
    scenetest::RegisterTypesOnce();
    lua::OwnedState state;
    lua_State* L = state.Get();
    luaL_openlibs(L);
    LuaDocClass::LuaDocBegin();
    studio::LuaReg_Studio(L, true, false);

    const LuaDocClass* scene = FindRecord("Scene");
    ASSERT_NE(scene, nullptr);
    // Stops the test when the number differs, because the checks below index the properties
    // directly.
    ASSERT_EQ(scene->properties.size(), 3u);
    EXPECT_EQ(scene->properties[0].first, "simulationPaused : boolean");
    EXPECT_EQ(scene->properties[1].second, "Multiplier on physics simulation speed (1.0 = realtime).");
    EXPECT_EQ(scene->properties[2].first, "gravity : float");
    EXPECT_EQ(FunctionNames(*scene),
              "GetTime GetDeltaTime GetDebugTime GetCurrentFrame GetProcessState CreateObject CreateObject "
              "CreateObject DestroyObject GetObjectsByName GetObjectByName GetObjectById GetComponentById "
              "IsComponentOnePerObject GetStaticVoxelData GetRootObjects GetAllObjects GetMissingAssetRefs "
              "CloneObject CloneObject CloneObject CloneObject CloneObject MoveObject MoveObjectAfter "
              "MoveObjectBefore MoveObjectToRoot CanMoveObject GetActiveCamera SetActiveCamera IsNameValid "
              "MakeNameValid GetLogCounters ResetLogCountersDif ResetPrefab UnpackPrefab RebuildLighting "
              "CreateLighting GetProfileScriptsUpdate SetProfileScriptsUpdate GetSimpleStats GetVDRStats "
              "GetScriptsProfiling");
    // The comparison above reports a difference but lets the test go on, so this guard keeps the
    // indexes in range. The positions count from 0 in the list above: 6 is the second CreateObject
    // form, 22 the last CloneObject form and 28 GetActiveCamera.
    if (scene->functions.size() == 43u) {
        EXPECT_EQ(Joined(scene->functions[6].params), "name : string, parentObj : Object?, active : boolean, save : boolean");
        EXPECT_EQ(Joined(scene->functions[22].params), "obj : Object, name : string, setSaveToFalse : boolean");
        EXPECT_EQ(Joined(scene->functions[28].returns), "Camera?");
    }

    const LuaDocClass* config = FindRecord("Config");
    ASSERT_NE(config, nullptr);
    EXPECT_TRUE(config->onServer);
    EXPECT_TRUE(config->onClient);
    EXPECT_FALSE(config->isDeprecated);
    EXPECT_EQ(FunctionNames(*config),
              "SetInt SetFloat SetBool SetString SetVec2 SetVec3 SetVec4 Get Set TempGet TempSet TempDel TempExists "
              "Del Exists Save GetInt GetFloat GetBool GetString GetVec2 GetVec3 GetVec4 GetAllValuesStringified");
    // Unlike CreateObject, a getter with a default is documented once: GetInt has a single entry
    // whose defaultValue is marked optional with '?', although scripts may call it with or without
    // one.
    for (const LuaDocFunction& f : config->functions) {
        SCOPED_TRACE(f.name);
        EXPECT_FALSE(f.isDeprecated);
        if (f.name == "GetInt") {
            EXPECT_EQ(Joined(f.params), "key : string, defaultValue : number?");
            EXPECT_EQ(Joined(f.returns), "int");
        } else if (f.name == "Save") {
            EXPECT_TRUE(f.params.empty());
            EXPECT_TRUE(f.returns.empty());
            EXPECT_EQ(f.description, "Saves changes to the config map.");
        } else if (f.name == "TempSet") {
            EXPECT_EQ(Joined(f.params), "key : string, value : any");
            EXPECT_EQ(f.description,
                      "Like Set, but writes to the non-persisted temporary config map (cleared on restart, never saved).");
        }
    }

    // Describes the expected record of one reference class. The two classes differ only in these
    // fields, so the loop below can hold the checks they share.
    struct RefRow {
        const char* name;
        std::vector<std::string> ctorParams;
        std::vector<std::pair<std::string, std::string>> props;
    };
    const RefRow rows[] = {
        {"ServerComponent",
         {"idStr : string", "type : int"},
         {{"id : string : readonly", "Component GUID on the server."},
          {"type : int : readonly", "YQType integer of the component."},
          {"typeStr : string : readonly", "Component type name (e.g. 'VoxelData')."}}},
        {"ServerObject",
         {"idStr : string", "name : string"},
         {{"id : string : readonly", "Object GUID on the server."},
          {"name : string : readonly", "Object name on the server."}}},
    };
    for (const RefRow& row : rows) {
        SCOPED_TRACE(row.name);
        const LuaDocClass* r = FindRecord(row.name);
        ASSERT_NE(r, nullptr);
        EXPECT_TRUE(r->onServer);
        EXPECT_TRUE(r->onClient);
        EXPECT_FALSE(r->isDeprecated);
        // Both classes document an empty constructor first and the one with two arguments second.
        // The constructor entries carry the class name as their function name and as their return
        // type.
        ASSERT_EQ(r->constructors.size(), 2u);
        EXPECT_TRUE(r->constructors[0].params.empty());
        EXPECT_EQ(r->constructors[1].params, row.ctorParams);
        for (const LuaDocFunction& c : r->constructors) {
            EXPECT_EQ(c.name, row.name);
            EXPECT_EQ(c.description, "");
            EXPECT_EQ(Joined(c.returns), row.name);
            EXPECT_FALSE(c.isDeprecated);
        }
        ASSERT_EQ(r->properties.size(), row.props.size());
        for (std::size_t i = 0; i < row.props.size(); ++i)
            EXPECT_EQ(r->properties[i], row.props[i]);
    }
    // Empties the shared record for later tests. This must stay last, since scene, config and r
    // point into it.
    LuaDocClass::LuaDocBegin();
}

} // namespace

namespace {

using namespace yq;

// Every integer width the typed getter accepts, widened by its own sign; no other
// group answers it.
TEST(ConfigTypedReads, EveryIntegerWidthAndNothingElse) {
    scenetest::RegisterTypesOnce();
    // The store is given the address of this map, so the map is declared first and outlives it.
    ConfigMapBasic persistent;
    scene::ConfigMap store{&persistent};
    // Writes straight into the persisted map under the exact C++ type of the argument. The
    // parameter is taken by value, so decltype names the plain type, and std::int8_t{-128} is
    // stored as an 8-bit value.
    auto put = [&](const char* key, auto value) {
        YQAny v;
        v.Set<decltype(value)>(value);
        persistent.SetValue(key, v);
    };
    put("i8", std::int8_t{-128});
    put("i16", std::int16_t{-32768});
    // The smallest 32-bit value is formed by a subtraction because 2147483648 does not fit an int,
    // so its negation would not be an int constant.
    put("i32", std::int32_t{-2147483647 - 1});
    put("i64", std::int64_t{-5});
    put("u8", std::uint8_t{255});
    put("u16", std::uint16_t{65535});
    put("u32", std::uint32_t{4294967295u});
    put("u64", std::uint64_t{0xffffffffffffffffULL});
    put("d", 2.5);
    put("f", 0.5f);
    store.SetVec2("v2", TVector2<float>{1, 2});
    store.SetVec4("v4", TVector4<float>{1, 2, 3, 4});
    // 9 is the default handed to GetInt, so a 9 in this table means that the stored value was not
    // accepted as an integer; that is the case for both floating point widths and for the vectors.
    // Widening follows the source type: the 8-bit 255 stays 255, while the largest 64-bit unsigned
    // value has no room in the signed result and reads as -1.
    const std::pair<const char*, std::int64_t> ints[] = {
        {"i8", -128}, {"i16", -32768}, {"i32", -2147483648LL}, {"i64", -5},
        {"u8", 255},  {"u16", 65535},  {"u32", 4294967295LL},  {"u64", -1},
        {"d", 9},     {"f", 9},        {"v2", 9},              {"v4", 9},
    };
    for (const auto& [key, want] : ints)
        EXPECT_EQ(store.GetInt(key, 9), want) << key;
    EXPECT_EQ(store.GetFloat("d", 9.0), 2.5);
    EXPECT_EQ(store.GetFloat("f", 9.0), 0.5);
    // The separation works in the other direction too: a stored integer is not offered as a float.
    // Vectors are matched by their exact size, so a Vec4 read as a Vec2 or a Vec3 gives the
    // default 7.
    EXPECT_EQ(store.GetFloat("u8", 9.0), 9.0);
    EXPECT_EQ(store.GetVec2("v2").y, 2.0f);
    EXPECT_EQ(store.GetVec2("v4", TVector2<float>{7, 7}).x, 7.0f);
    EXPECT_EQ(store.GetVec4("v4").w, 4.0f);
    EXPECT_EQ(store.GetVec3("v4", TVector3<float>{7, 7, 7}).x, 7.0f);
    EXPECT_EQ(store.GetVec4("v2", TVector4<float>{7, 7, 7, 7}).x, 7.0f);
    // Ten values went in through put and two through the store's own setters, and all of them have
    // different keys. Adding one to the temporary map raises the count to 13, so the count covers
    // both maps.
    EXPECT_EQ(store.ValueCount(), 12);
    YQAny t;
    t.Set<std::int64_t>(1);
    store.Temporary().SetValue("t", t);
    EXPECT_EQ(store.ValueCount(), 13);
}

} // namespace
