// Object as scripts see it in a state set up by the program's own registration order:
// objects made and destroyed through the `Scene` global, then compared and documented
// as the annotation file lists them.

#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaRef.h"
#include "Core/Script/Script.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/SceneTypes.h"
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

class ObjectLuaRegistered : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        scenetest::RegisterTypesOnce();
        L = state.Get();
        luaL_openlibs(L);
        studio::LuaReg_Studio(L, !Server(), Server());
        if (Server())
            scene = std::make_shared<ServerScene>();
        else
            scene = std::make_shared<Scene>("ClientScene", nullptr, nullptr, nullptr, nullptr, false, nullptr);
        Scene::SetLuaGlobal(L, scene);
    }
    void TearDown() override {
        lua_pushnil(L);
        lua_setglobal(L, "Scene");
        lua_gc(L, LUA_GCCOLLECT);
        scene->ForceDestroyAllObjects();
        LuaDocClass::LuaDocBegin();
    }
    bool Server() const { return GetParam(); }
    std::string Run(const std::string& code) { return scenetest::RunAll(L, code); }

    lua::OwnedState state;
    lua_State* L = nullptr;
    std::shared_ptr<Scene> scene;
};

// Equality is object identity through the program's own registration, for live and
// destroyed objects alike.
TEST_P(ObjectLuaRegistered, EqualityFollowsTheSelfReference) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"x = Scene:CreateObject('X'); y = Scene:CreateObject('Y'); x2 = Scene:GetObjectByName('X'); "
         "return x == x2, x == y",
         "true, false"},
        {"x:Destroy(); return x == x2, x == y, y == x", "true, false, false"},
        // Two different destroyed objects stay unequal although neither holds itself
        // any more: identity is the held object's, not the emptied self reference.
        {"y:Destroy(); return x.isDestroyed, y.isDestroyed, x == y, y == x, y == y", "true, true, false, false, true"},
        {"local z = Scene:CreateObject('Z'); return z == x, x == z", "false, false"},
    };
    for (const auto& [code, want] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(Run(code), want);
    }
}

// The two script searches return a script's own instance, which the annotation file
// documents as the class "ScriptInstance".
TEST_P(ObjectLuaRegistered, ScriptSearchesAreDocumentedAsScriptInstances) {
    const LuaDocClass* object = nullptr;
    bool instanceDocumented = false;
    for (const LuaDocClass& rec : LuaDocClass::Records()) {
        if (rec.name == "Object")
            object = &rec;
        if (rec.name == "ScriptInstance")
            instanceDocumented = true;
    }
    ASSERT_NE(object, nullptr);
    ASSERT_TRUE(instanceDocumented);
    for (const char* fn : {"FindScript", "FindScriptWithChildren"}) {
        SCOPED_TRACE(fn);
        const LuaDocFunction* found = nullptr;
        for (const LuaDocFunction& f : object->functions)
            if (f.name == fn)
                found = &f;
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->params, std::vector<std::string>{"name : string"});
        EXPECT_EQ(found->returns, std::vector<std::string>{"ScriptInstance"});
    }
}

INSTANTIATE_TEST_SUITE_P(ClientAndServer, ObjectLuaRegistered, ::testing::Bool());

} // namespace
