// The class "Scene" as scripts see it through the global `Scene`, and the server
// scene's settings record: each function with its errors, the physics properties and
// the profiling statistics.

#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaRef.h"
#include "Core/Script/Script.h"
#include "Core/Thread/MemoryReport.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/SceneTypes.h"
#include "Scene/Script.h"
#include "Studio/App/LuaRegStudio.h"
#include "game_core/PhysicsState.h"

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

// Runs short Lua snippets against a live scene and compares the text they return, once with a
// plain Scene on the client side and once with a ServerScene. The test parameter picks both the
// bindings and the scene class, and the scene is then published to the state as the global
// `Scene`. Within a test the snippets share one state and one scene, so a case may rely on globals
// and objects left by the cases before it, and their order matters. The C++ checks after them look
// at the same scene from the other side. The last test stands outside the fixture and drives the
// server scene's settings record with its own state.
class SceneClass : public ::testing::TestWithParam<bool> {
protected:
    // The types are registered before any scene exists, and the standard libraries are opened
    // because the snippets use functions such as type, next, tostring and math.abs.
    void SetUp() override {
        scenetest::RegisterTypesOnce();
        L = state.Get();
        luaL_openlibs(L);
        LuaDocClass::LuaDocBegin();
        // Exactly one of the two flags is true, and it has to agree with the scene class made
        // below.
        studio::LuaReg_Studio(L, !Server(), Server());
        LuaDocClass::LuaDocBegin();
        if (Server())
            scene = std::make_shared<ServerScene>(nullptr, nullptr, nullptr, nullptr, nullptr);
        else
            scene = std::make_shared<Scene>("ClientScene", nullptr, nullptr, nullptr, nullptr, false, nullptr);
        Scene::SetLuaGlobal(L, scene);
    }
    // The script side lets go of the scene first, then its objects are destroyed while the state
    // is still open.
    void TearDown() override {
        lua_pushnil(L);
        lua_setglobal(L, "Scene");
        // Setting the global to nil only makes the handle unreachable; the full collection
        // finalizes it now. Handles in other globals, such as `src`, stay until the state goes.
        lua_gc(L, LUA_GCCOLLECT);
        scene->ForceDestroyAllObjects();
        // The profiling switch is set through a free function and not through this scene, so it
        // would carry over into the next test, which expects it to be off.
        SetProfileScriptsUpdateFlag(false);
    }
    bool Server() const { return GetParam(); }
    // Several return values come back as one text joined by a comma and a space: a name and a
    // count give "New, 1". A snippet that returns nothing gives an empty text.
    std::string Run(const std::string& code) { return scenetest::RunAll(L, code); }
    // Runs the cases in order and goes on after a mismatch, so one failed case can make later ones
    // that use its objects fail too; the first failure reported is the one to look at.
    void Check(const std::vector<std::pair<std::string, std::string>>& cases) {
        for (const auto& [code, want] : cases) {
            SCOPED_TRACE(code);
            const std::string got = Run(code);
            // This is a starts-with test. The seven characters of "error: " are cut off and the
            // rest need only occur somewhere in the result, which leaves room for the chunk
            // position Lua puts before a message. Other expectations must match in full.
            if (want.rfind("error: ", 0) == 0)
                EXPECT_NE(got.find(want.substr(7)), std::string::npos) << got;
            else
                EXPECT_EQ(got, want);
        }
    }

    lua::OwnedState state;
    // Borrowed from the state above, which owns it; it must not be closed here.
    lua_State* L = nullptr;
    std::shared_ptr<Scene> scene;
};

TEST_P(SceneClass, CreatingAndFindingObjects) {
    // The counts depend on every case before them. New, flags, p, c, d and the second New make 6
    // objects, 2 of them called New; the refused ' lead' adds none and the root is not counted.
    // Without a parent the two booleans are active and save; with one they follow the parent. A
    // malformed id is an error for objects but nil for components, while a well-formed unknown
    // object id gives nil.
    Check({
        {"return getmetatable(Scene).__name", Server() ? "ServerScene" : "Scene"},
        {"local o = Scene:CreateObject() return o.name, #Scene:GetRootObjects()", "New, 1"},
        {"return Scene:CreateObject(' lead')", "error: Failed to create object. Given name was invalid."},
        {"local o = Scene:CreateObject('flags', false, true) return o.active, o.save", "false, true"},
        {"local p = Scene:CreateObject('p') local c = Scene:CreateObject('c', p) return c.parent == p", "true"},
        {"local p = Scene:GetObjectByName('p') local c = Scene:CreateObject('d', p, false, false) "
         "return c.parent == p, c.active, c.save",
         "true, false, false"},
        {"local c = Scene:CreateObject(Scene:GetObjectByName('p')) return c.name, c.parent.name", "New, p"},
        {"return #Scene:GetAllObjects(), #Scene:GetObjectsByName('New')", "6, 2"},
        {"return Scene:GetObjectById('not a guid')", "error: invalid id"},
        {"return Scene:GetObjectById('0123456789abcdef0123456789abcdef')", "nil"},
        {"return Scene:GetComponentById('not a guid')", "nil"},
        {"local o = Scene:GetObjectByName('p') return Scene:GetObjectById(o.id) == o", "true"},
        {"return Scene:IsComponentOnePerObject('Script'), Scene:IsComponentOnePerObject('RigidBody'), "
         "Scene:IsComponentOnePerObject('VoxelData'), Scene:IsComponentOnePerObject('Nope')",
         "false, true, true, false"},
        {"return Scene:IsNameValid('ok'), Scene:IsNameValid(' no')", "true, false"},
        {"return type(Scene:GetSimpleStats()['Objects Cnt']), next(Scene:GetVDRStats())", "number, nil"},
        {"return #Scene:GetMissingAssetRefs()", "0"},
        {"return Scene:DestroyObject(nil)", "error: Nil Object passed."},
        {"return Scene:GetProcessState()", "none"},
        {"return Scene:NoSuchFunction()", "error: "},
    });
    // A match among the root's children wins over an earlier deeper one.
    Check({
        {"local a = Scene:CreateObject('A') local deep = Scene:CreateObject('target', a) "
         "local top = Scene:CreateObject('target') return Scene:GetObjectByName('target') == top",
         "true"},
    });
}

TEST_P(SceneClass, CloneSaveFlags) {
    // The source and its child are both saved, so a false on a clone shows that the flag was set
    // anew and not copied. It defaults to false and reaches the children. The second argument may
    // be the flag or a name, and after a name the flag comes third.
    Check({
        {"src = Scene:CreateObject('src') src.save = true Scene:CreateObject('kid', src).save = true", ""},
        {"local c = Scene:CloneObject(src) return c.name, c.save", "src, false"},
        {"local c = Scene:CloneObject(src, true) return c.save, c:GetChild('kid').save", "true, true"},
        {"local c = Scene:CloneObject(src, false) return c.save, c:GetChild('kid').save", "false, false"},
        {"local c = Scene:CloneObject(src, 'copy') return c.name, c.save", "copy, false"},
        {"local c = Scene:CloneObject(src, 'copy2', true) return c.name, c.save", "copy2, true"},
        {"return Scene:CloneObject(nil)", "error: Nil Object passed."},
        {"return Scene:CloneObject(nil, src)", "nil"},
    });
}

// A clone goes into a tree or is not made: a destroyed target gets nil like a destroyed
// source, a nil one an error, and nothing is left registered outside the tree.
TEST_P(SceneClass, CloneTargetsMustBeInTheTree) {
    // An explicit nil target is not the same as leaving the target out: it counts as an argument
    // and fits no overload. The handle of a destroyed object still has its type, so that call is
    // matched and then answers nil.
    Check({
        {"src = Scene:CreateObject('src') Scene:CreateObject('kid', src) gone = Scene:CreateObject('gone') "
         "Scene:DestroyObject(gone)",
         ""},
        {"return Scene:CloneObject(src, gone)", "nil"},
        {"return Scene:CloneObject(src, nil)", "error: no matching function"},
        {"local d = Scene:CreateObject('d') local c = Scene:CloneObject(src, d) return c.parent == d, c:GetChild('kid') ~= nil",
         "true, true"},
    });
    // The first number counts registrations, the second walks the tree. A clone of src left
    // outside the tree would make the first two higher, for itself and its kid.
    EXPECT_EQ(scene->GetObjectCount(), scene->GetRoot()->CountObjects()) << "every registered object is in the tree";
}

// Trees scripts build stay within what saves, loads and the client sync carry: 256
// levels with the root. Each way of making a tree deeper is refused with an error.
TEST_P(SceneClass, ScriptBuiltTreesStayWithinTheNestingLimit) {
    // The root has depth 0, so c255 at depth 255 is the last level. The pair is two levels tall:
    // under mid (254) its child would land at 256, so it is refused where the single leaf is
    // accepted. Placed after c253 it becomes a sibling at depth 253, with its child at 254. Moving
    // c100 from depth 100 to 2 lifts everything below it by 98, so deep goes from 255 to 157 and
    // can take a child again.
    Check({
        // deep: the deepest object allowed (depth 255 below the root); mid: depth 254.
        {"local p = nil for i = 1, 255 do p = Scene:CreateObject('c' .. i, p) end deep = p mid = p.parent "
         "pair = Scene:CreateObject('pair') Scene:CreateObject('below', pair) leaf = Scene:CreateObject('leaf')",
         ""},
        {"return Scene:CreateObject('x', deep)", "error: deeper than 256 levels"},
        {"return Scene:CreateObject('x', mid).name", "x"},
        {"return Scene:MoveObject(leaf, deep)", "error: deeper than 256 levels"},
        {"return Scene:MoveObject(pair, mid)", "error: deeper than 256 levels"},
        {"leaf.parent = deep", "error: deeper than 256 levels"},
        {"return Scene:MoveObjectAfter(pair, deep)", "error: deeper than 256 levels"},
        {"return Scene:CloneObject(leaf, deep)", "error: deeper than 256 levels"},
        {"return Scene:CloneObject(pair, mid)", "error: deeper than 256 levels"},
        {"return Scene:CloneObject(leaf, mid).parent == mid", "true"},
        {"return Scene:MoveObject(leaf, mid)", "true"},
        {"return Scene:MoveObjectAfter(pair, mid.parent)", "true"},
        // Moving a subtree up frees levels below it.
        {"local top = Scene:GetObjectByName('c1') Scene:MoveObject(Scene:GetObjectByName('c100'), top) "
         "return Scene:CreateObject('y', deep).parent == deep",
         "true"},
    });
    // Depths follow every move without a walk to the root.
    const Object::Ptr c100 = scene->GetRoot()->FindChild("c100", true);
    // The move put c100 under c1, so it is no longer a direct child of the root and the search has
    // to go deeper.
    ASSERT_NE(c100, nullptr);
    EXPECT_EQ(c100->GetDepth(), 2);
    // This is c101, which was not moved itself: its depth changed from 101 to 3 along with its
    // parent's.
    EXPECT_EQ(c100->GetChild(0)->GetDepth(), 3);
}

// A clone into the cloned object doubles its tree with each call, so what scripts create
// and clone is bounded by the scene's object count (40 here, the root included); a
// refused call changes nothing.
TEST_P(SceneClass, ScriptsCannotGrowTheSceneWithoutEnd) {
    // Each clone of a into itself doubles the tree: 1, 2, 4, 8, 16, 32 objects, or 33 with the
    // root. Another would add 32 and pass 40. Seven single objects then bring the scene to exactly
    // 40, which is allowed, while the script's list shows 39 because it leaves out the root. One
    // more is refused until f7 is destroyed and frees a place.
    scene->SetScriptObjectLimit(40);
    const std::string refused = "error: The scene would hold more than 40 objects.";
    Check({
        {"a = Scene:CreateObject('a') for i = 1, 5 do Scene:CloneObject(a, a) end return #Scene:GetAllObjects()", "32"},
        {"return Scene:CloneObject(a, a)", refused},
        {"return Scene:CloneObject(a)", refused},
        {"return Scene:CloneObject(a, 'copy', true)", refused},
        {"return #Scene:GetAllObjects()", "32"},
        {"for i = 1, 7 do Scene:CreateObject('f' .. i) end return #Scene:GetAllObjects()", "39"},
        {"return Scene:CreateObject('over')", refused},
        {"return Scene:CloneObject(Scene:GetObjectByName('f1'), 'x')", refused},
        {"return Scene:CloneObject(Scene:GetObjectByName('f1'), false)", refused},
        {"Scene:DestroyObject(Scene:GetObjectByName('f7')) return Scene:CreateObject('fits').name", "fits"},
    });
    // Both counts include the root. Their agreement at the limit shows that the refused clones
    // left nothing registered behind.
    EXPECT_EQ(scene->GetObjectCount(), 40u);
    EXPECT_EQ(scene->GetRoot()->CountObjects(), 40u);
}

// Another scene's object (the process-wide temporary settings carry engine objects from
// one state to another) is never taken for one of this scene's: no object of this scene is
// made under it, moved into its tree or it into this one, and it is not destroyed from
// here. A clone of it into this scene is a copy and is allowed.
TEST_P(SceneClass, AnotherScenesObjectsAreRefused) {
    // A plain Scene in both runs, so on the server side the two scenes also differ in class.
    auto other = std::make_shared<Scene>("Other", nullptr, nullptr, nullptr, nullptr, false, nullptr);
    Object::Ptr foreign = other->CreateObject(nullptr, "foreign");
    other->CreateObject(foreign.get(), "foreignKid");
    // Pushing from C++ gives this state a handle to an object that its own `Scene` does not hold.
    lua::Push(L, foreign);
    lua_setglobal(L, "foreign");
    const std::string notHere = "error: Object is not in this scene.";
    // Creating, destroying and cloning report that the object is not in this scene, while the
    // moves keep their own general texts. Cloning the foreign object is refused unless a target in
    // this scene is named. The final count of 3 is mine plus the copies of foreign and foreignKid.
    Check({
        {"mine = Scene:CreateObject('mine')", ""},
        {"return Scene:CreateObject('x', foreign)", notHere},
        {"return Scene:CreateObject('x', foreign, true, true)", notHere},
        {"return Scene:CreateObject(foreign)", notHere},
        {"return Scene:DestroyObject(foreign)", notHere},
        {"return Scene:CloneObject(foreign)", notHere},
        {"return Scene:CloneObject(foreign, 'n')", notHere},
        {"return Scene:CloneObject(foreign, true)", notHere},
        {"return Scene:CloneObject(foreign, 'n', false)", notHere},
        {"return Scene:CloneObject(mine, foreign)", notHere},
        {"return Scene:MoveObject(mine, foreign)", "error: Unable to move this Object to specified Object."},
        {"return Scene:MoveObject(foreign, mine)", "error: Unable to move this Object to specified Object."},
        {"return Scene:MoveObjectToRoot(foreign)", "error: Unable to move this Object to specified Object."},
        {"return Scene:MoveObjectAfter(mine, foreign)", "error: Unable to move this Object after specified Object."},
        {"return Scene:MoveObjectBefore(foreign, mine)", "error: Unable to move this Object before specified Object."},
        {"local c = Scene:CloneObject(foreign, mine) return c.name, c.parent == mine, #Scene:GetAllObjects()",
         "foreign, true, 3"},
    });
    // Called directly from C++, where a refusal is a false result and not a raised error.
    EXPECT_FALSE(scene->MoveObjectToFront(foreign.get()));
    EXPECT_FALSE(scene->ResetPrefab(foreign.get()));
    // The root, foreign and foreignKid: the permitted clone copied the objects and took none away.
    EXPECT_EQ(other->GetRoot()->CountObjects(), 3u);
    EXPECT_EQ(foreign->GetParentRaw(), other->GetRoot().get());
    EXPECT_FALSE(foreign->IsDestroyed());
    EXPECT_EQ(other->GetObjectCount(), 3u);
    EXPECT_EQ(scene->GetObjectCount(), scene->GetRoot()->CountObjects());
    // TearDown clears only the global `Scene`, so this handle has to be dropped here, before the
    // objects of its scene are destroyed.
    lua_pushnil(L);
    lua_setglobal(L, "foreign");
    other->ForceDestroyAllObjects();
}

TEST_P(SceneClass, PhysicsProperties) {
    // The speed is clamped to 0 through 5, so 7 reads back as 5.0 and -1 as 0.0. It is kept as a
    // float, which is why an assigned 1 reads as "1.0".
    Check({
        {"Scene.simulationSpeed = 7 return Scene.simulationSpeed", "5.0"},
        {"Scene.simulationSpeed = -1 return Scene.simulationSpeed", "0.0"},
        {"Scene.simulationSpeed = 1 return Scene.simulationSpeed", "1.0"},
        {"Scene.simulationPaused = true return Scene.simulationPaused", "true"},
        {"Scene.simulationPaused = false return Scene.simulationPaused", "false"},
        {"Scene.gravity = 9.5 return Scene.gravity", "9.5"},
    });
    // Scripts give gravity as a downward pull, while the physics holds a vector whose y points up,
    // so the sign is turned: 9.5 becomes -9.5.
    EXPECT_FLOAT_EQ(GetLegacyGravity().y, -9.5f);
    // This value is also the old one that must survive the four refused assignments below.
    Run("Scene.gravity = -9.5");
    EXPECT_FLOAT_EQ(GetLegacyGravity().y, 9.5f);
    // Values the physics cannot integrate: NaN leaves the speed as it was, the infinities
    // clamp; a gravity that is not finite or past 10^6 is refused and the old one stays.
    Check({
        {"Scene.simulationSpeed = 2 Scene.simulationSpeed = 0/0 return Scene.simulationSpeed", "2.0"},
        {"Scene.simulationSpeed = 1/0 return Scene.simulationSpeed", "5.0"},
        {"Scene.simulationSpeed = -1/0 return Scene.simulationSpeed", "0.0"},
        {"Scene.simulationSpeed = 1e300 return Scene.simulationSpeed", "5.0"},
        {"Scene.gravity = 0/0", "error: Scene.gravity must be a finite number from -1000000 to 1000000"},
        {"Scene.gravity = 1/0", "error: Scene.gravity must be a finite number from -1000000 to 1000000"},
        {"Scene.gravity = -1e300", "error: Scene.gravity must be a finite number from -1000000 to 1000000"},
        {"Scene.gravity = 1000001", "error: Scene.gravity must be a finite number from -1000000 to 1000000"},
        {"return Scene.gravity", "-9.5"},
        {"Scene.gravity = -1000000 return Scene.gravity", "-1000000.0"},
    });
    // The limit itself is accepted; 1000001 above was just past it.
    EXPECT_FLOAT_EQ(GetLegacyGravity().y, 1.0e6f);
    // Gravity is read through a free function that takes no scene, so the extreme value could
    // reach later tests if it were left in place.
    Run("Scene.gravity = 0");
    Run("Scene.simulationSpeed = 1");
}

TEST_P(SceneClass, ScriptProfilingSmoothsPerCall) {
    auto o = scene->CreateObject(nullptr, "holder");
    auto s = o->AddComponent<Script>();
    s->SetName("Mover");
    s->AddUpdateTime(0, 0.6);
    // Each call fills a new report, so figures from an earlier collection cannot add to the
    // result.
    auto sysBytes = [&] {
        MemoryReport report;
        scene->CollectMemoryUsage(report);
        return report.bytes["Scene - Sys"];
    };
    // Measured before the first profiling call, because that call creates the entry whose size is
    // checked.
    const std::uint64_t before = sysBytes();
    Check({
        {"local p = Scene:GetScriptsProfiling()[1] return p.name, p.time, p.avg, p.max, p.cnt", "Mover, 0.6, 0.6, 0.6, 1"},
    });
    // The running statistics the call keeps count in the scene's memory: the name's
    // length and 160 per name.
    EXPECT_EQ(sysBytes(), before + std::string("Mover").size() + 160u);
    // Times add up until they are cleared, so the total becomes 1.2, and the maximum follows the
    // total and not the single 0.6. The average moves one sixtieth of the way to the new total:
    // 0.6 + (1.2 - 0.6) / 60 = 0.61. Switching profiling off when it is already off keeps the
    // time; switching it on and off again sets it to 0.
    s->AddUpdateTime(0, 0.6);
    Check({
        {"local p = Scene:GetScriptsProfiling()[1] return p.time, p.max, math.abs(p.avg - 0.61) < 1e-9",
         "1.2, 1.2, true"},
        {"return Scene:GetProfileScriptsUpdate()", "false"},
        {"Scene:SetProfileScriptsUpdate(false) return Scene:GetScriptsProfiling()[1].time", "1.2"},
        {"Scene:SetProfileScriptsUpdate(true) Scene:SetProfileScriptsUpdate(false) "
         "return Scene:GetScriptsProfiling()[1].time",
         "0.0"},
    });
}

// The generator names the runs Client and Server in the test list in place of the indexes 0 and 1.
INSTANTIATE_TEST_SUITE_P(Sides, SceneClass, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Server" : "Client"; });

TEST(ServerSceneSettings, DefaultsAndIntegerOnlyWrites) {
    scenetest::RegisterTypesOnce();
    lua::OwnedState state;
    lua_State* L = state.Get();
    luaL_openlibs(L);
    LuaDocClass::LuaDocBegin();
    studio::LuaReg_Studio(L, false, true);
    LuaDocClass::LuaDocBegin();
    auto scene = std::make_shared<ServerScene>(nullptr, nullptr, nullptr, nullptr, nullptr);
    lua::Push(L, scene->GetSettings());
    lua_setglobal(L, "s");
    // Unlike the fixture's Run, this keeps only the last returned value. The text is copied into a
    // std::string before the stack is cleared, since Lua may free its own copy afterwards.
    auto run = [L](const std::string& code) {
        std::string out;
        if (luaL_dostring(L, code.c_str()) != LUA_OK)
            out = std::string("error: ") + lua_tostring(L, -1);
        else if (lua_gettop(L) > 0)
            out = luaL_tolstring(L, -1, nullptr);
        // Without this, a snippet that returns nothing would find an earlier result on the stack
        // and report it as its own.
        lua_settop(L, 0);
        return out;
    };
    // The names are listed by hand to fix the order, and tostring is needed because table.concat
    // does not accept booleans. The text "2000" without a decimal part also shows that the numbers
    // are integers.
    EXPECT_EQ(run("local t = {} for _, k in ipairs({'voxelCacheWarningCount', 'enableLuaVoxelOpCallstack', "
                  "'enableVoxelOpBoundsDraw', 'voxelOpBoundsDrawDuration', 'voxelOpBoundsShowVMask', "
                  "'voxelOpBoundsShowAlbedo', 'voxelOpBoundsShowColor', 'voxelOpBoundsShowNormal', "
                  "'voxelOpBoundsShowRoughness', 'voxelOpBoundsShowMetallicity', 'voxelOpBoundsShowMaterials', "
                  "'enableVoxelCacheDraw', 'enableVoxelObjectBoundsDraw', 'voxelCacheDrawDuration'}) do "
                  "t[#t+1] = tostring(s[k]) end return table.concat(t, ' ')"),
              "2000 false false 2000 true true true true true true true false false 2000");
    // Even 3.0 is refused: the number's Lua subtype decides, not whether its value is whole. The
    // literal 3 below is an integer and passes.
    for (const char* code : {"s.voxelOpBoundsDrawDuration = 2.5", "s.voxelOpBoundsDrawDuration = 3.0"}) {
        const std::string e = run(code);
        EXPECT_NE(e.find("not a numeric type that fits exactly an integer (number maybe has significant decimals)"),
                  std::string::npos)
            << e;
    }
    EXPECT_EQ(run("s.voxelOpBoundsDrawDuration = 3 return s.voxelOpBoundsDrawDuration"), "3");
    // A number is not taken as a truth value for a boolean field, and the refused write leaves the
    // field as it was.
    EXPECT_EQ(run("s.enableVoxelCacheDraw = 1").rfind("error: ", 0), 0u);
    EXPECT_FALSE(scene->GetSettings()->enableVoxelCacheDraw);
    // The script's write is visible here, so `s` refers to the scene's own record and not to a
    // copy.
    EXPECT_EQ(scene->GetSettings()->voxelOpBoundsDrawDuration, 3);
    // A record made from nothing has the same defaults.
    ServerSceneSettings fresh;
    EXPECT_EQ(fresh.voxelCacheDrawDuration, 2000);
    EXPECT_TRUE(fresh.voxelOpBoundsShowMaterials);
    // There is no fixture here, so the handle and the scene's objects are released by hand, in the
    // same order as in TearDown.
    lua_pushnil(L);
    lua_setglobal(L, "s");
    scene->ForceDestroyAllObjects();
}

} // namespace
