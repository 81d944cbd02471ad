// Script components in real Lua states: the compile contract, hook order over frames,
// variables and overrides, the stored record, replication and RPC between a server and
// a client scene in one process, the argument buffer byte for byte and hostile buffers.

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/Script/FrameClock.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaState.h"
#include "Core/Script/Script.h"
#include "Core/Script/ScriptSync.h"
#include "Core/Script/ScriptVars.h"
#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Core/UI/Input.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/SceneTypes.h"
#include "Scene/Script.h"
#include "Studio/App/LuaRegStudio.h"

#include "SceneLuaSupport.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace yq;
using namespace yq::scene;

// One side: its Lua state (fully registered, error handler bound) and its scene.
struct Side {
    // The ids of the connected clients. The Lua state receives the address of this vector, so it
    // is declared before the state and is destroyed after it.
    std::vector<std::uint64_t> clients;
    std::unique_ptr<LuaState> lua;
    std::shared_ptr<Scene> scene;

    // The order matters: the types must be registered before the state is opened, and the open
    // state is needed before the scene can be bound to its global. A server side knows the clients
    // 3 and 9, while a client side passes no list at all.
    Side(bool server, const fs::path& root) {
        scenetest::RegisterTypesOnce();
        if (server)
            clients = {3, 9};
        lua = std::make_unique<LuaState>(server, server ? &clients : nullptr);
        Open(server, root);
        if (server)
            scene = std::make_shared<ServerScene>(lua.get(), nullptr, nullptr, nullptr, nullptr);
        else
            scene = std::make_shared<Scene>("ClientScene", lua.get(), nullptr, nullptr, nullptr, false, nullptr);
        Scene::SetLuaGlobal(lua->L(), scene);
    }
    // Opens the Lua state (again, after a close) with the program's registration.
    void Open(bool server, const fs::path& root) {
        // Project and ScriptSys are the folders that the fixture creates below root, so a Side can
        // only be made after SetUp has filled them. Failures are recorded as test failures but do
        // not stop the constructor.
        EXPECT_TRUE(lua->OpenLua(FilePath::FromUtf8((root / "Project").generic_string()),
                                 FilePath::FromUtf8((root / "ScriptSys").generic_string())));
        LuaDocClass::LuaDocBegin();
        studio::LuaReg_Studio(lua->L(), !server, server);
        LuaDocClass::LuaDocBegin();
        EXPECT_TRUE(lua->InitLua());
        lua->ExitSystemScriptMode();
        // Begins with empty outgoing buffers, so what a test finds in them later was sent by its
        // own steps.
        lua->Sync().SyncReset(1);
    }
    // Tears down from the inside out: objects go while their Lua state is still open, then the
    // global gives up Lua's hold on the scene, then the C++ reference goes, and only then is the
    // state closed. Closing it earlier would leave scripts with references into a closed state.
    ~Side() {
        scene->ForceDestroyAllObjects();
        lua_State* L = lua->L();
        lua_pushnil(L);
        lua_setglobal(L, "Scene");
        scene.reset();
        lua->CloseLua();
    }
    // The first result of the code as text ("error: <message>" when it raised).
    std::string Eval(const std::string& code) {
        // Only one result is requested, so a chunk that returns nothing reads as "nil" and further
        // results are dropped. The stack goes back to its former height instead of being emptied,
        // so the call is usable while other values lie on the stack.
        lua_State* L = lua->L();
        const int top = lua_gettop(L);
        std::string out;
        if (luaL_loadstring(L, code.c_str()) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
            out = std::string("error: ") + lua_tostring(L, -1);
        } else {
            // The length is taken along with the pointer, so a result that contains zero bytes
            // arrives whole.
            std::size_t n = 0;
            const char* t = luaL_tolstring(L, -1, &n);
            out.assign(t, n);
        }
        lua_settop(L, top);
        return out;
    }
    // Runs one frame in the engine's order as the tests expect it. OnUpdate attaches, starts and
    // activates scripts; the three passes that follow call the matching hooks. Tests that need
    // only part of a frame call these steps one by one.
    void Frame() {
        scene->OnUpdate();
        scene->FixedUpdate();
        scene->Update();
        scene->LateUpdate();
    }
};

class ScriptLua : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name make the folder unique, so tests running in parallel
        // processes do not touch each other's files. A folder left behind by an earlier run is
        // removed before use.
        root = fs::temp_directory_path() / ("yq_scriptlua_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "ScriptSys");
        fs::create_directories(root / "Project");
        for (const char* f : {"errorHandler.lua", "bootstrap.lua"})
            fs::copy_file(fs::path(YQ_TEST_DATA_DIR) / "ScriptSys" / f, root / "ScriptSys" / f);
        // The asset sources are shared by the process, so those of an earlier test are cleared
        // first. Project must be a source before Write can find the files it creates there.
        Assets::ClearSources();
        Assets::AddSource((root / "ScriptSys").generic_string(), "ScriptSys", false, false, true, true);
        Assets::AddSource((root / "Project").generic_string(), "Project", false, false, true, true);
        // The frame clock is shared as well and starts afresh here. A step of 0.25 has an exact
        // binary form, so sums of it bring no rounding into a test.
        GetFrameClock() = FrameClock{};
        GetFrameClock().deltaTime = 0.25;
        GetFrameClock().realDeltaTime = 0.25;
    }
    void TearDown() override {
        Assets::ClearSources();
        fs::remove_all(root);
    }
    // Writes the file into the Project folder and returns the asset found under that path. Both
    // sides of a replication test can use this one asset, because the sources belong to the
    // process and not to a scene.
    std::shared_ptr<Asset> Write(const std::string& name, const std::string& text) {
        const std::string path = (root / "Project" / name).generic_string();
        EXPECT_TRUE(Assets::WriteBinaryFile(path, text));
        return Assets::FindAssetByFullPath(path);
    }
    // Adds a component and links the file without asking for a compile. Tests call Compile
    // themselves, so they can set a priority or look at the state before the file runs.
    std::shared_ptr<Script> AddScript(Side& side, Object& o, const std::shared_ptr<Asset>& file) {
        auto s = o.AddComponent<Script>();
        s->SetLuaFileAsset(file);
        return s;
    }

    fs::path root;
};

// ---- compile contract -------------------------------------------------------------------

TEST_F(ScriptLua, CompileContract) {
    Side side(false, root);
    auto obj = side.scene->CreateObject(nullptr, "holder");
    struct Case {
        const char* file;
        const char* body;
        bool ok;
    } cases[] = {
        {"number.lua", "return 42", false},
        {"raises.lua", "error('boom')", false},
        {"table.lua", "runs = (runs or 0) + 1 return { hp = 3 }", true},
    };
    // The two failing files differ in cause: one returns a number, the other raises. Both end up
    // compiled but not valid, so IsCompiled means that the attempt was made, and IsScriptValid
    // tells whether a table came back.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto s = AddScript(side, *obj, Write(c.file, c.body));
        EXPECT_EQ(s->Compile(), c.ok);
        EXPECT_TRUE(s->IsCompiled());
        EXPECT_EQ(s->IsScriptValid(), c.ok);
        // Every instance is a table carrying the engine's fields, valid or not.
        side.scene->SetProcessState("x");
        s->PushToLua(side.lua->L());
        lua_setglobal(side.lua->L(), "s");
        // The pieces are joined without separators: the type of RPC, the link back to the
        // component, the presence of an object, and the two side flags. On this client scene only
        // the last one is false.
        EXPECT_EQ(side.Eval("local i = s.instance return type(i.RPC) .. tostring(i.com == s) .. tostring(i.obj ~= nil)"
                            " .. tostring(i.onClient) .. tostring(i.onServer)"),
                  "functiontruetruetruefalse");
    }
    // The file ran once; a second compile without an unload runs nothing.
    auto again = obj->GetScripts().back();
    EXPECT_TRUE(again->Compile());
    EXPECT_EQ(side.Eval("return runs"), "1");
    // An empty link fails without running anything; a compiled-but-invalid script is never attached.
    auto empty = obj->AddComponent<Script>();
    EXPECT_FALSE(empty->Compile());
    side.Frame();
    // The first script is the one that returned a number. The frame attaches the valid script on
    // the same object and passes over this one.
    EXPECT_FALSE(obj->GetScripts()[0]->IsAttached());
    EXPECT_TRUE(again->IsAttached());
    EXPECT_EQ(side.Eval("return errHandler.errors[#errHandler.errors].message:find(\"did not return a table "
                        "instance\", 1, true) ~= nil"),
              "true");
}

// ---- hooks ------------------------------------------------------------------------------

TEST_F(ScriptLua, HooksRunInPriorityOrderEditorFormsFirst) {
    Side side(false, root);
    const std::string body = R"(
        log = log or {}
        local self = {}
        for _, h in ipairs({'Attach','Start','Update','LateUpdate','FixedUpdate','OnActivate','OnDeactivate'}) do
            self[h] = function(me, dt) log[#log+1] = me.tag .. h end
            self['Editor' .. h] = function(me) log[#log+1] = me.tag .. 'E' .. h end
        end
        return self)";
    auto obj = side.scene->CreateObject(nullptr, "holder");
    auto late = AddScript(side, *obj, Write("late.lua", body));
    auto early = AddScript(side, *obj, Write("early.lua", body));
    // The component order is late, early, and the priorities reverse it: -1 runs before 5. A log
    // that followed component order in the passes, or priority in the activation, would therefore
    // not match.
    late->SetPriority(5);
    early->SetPriority(-1);
    ASSERT_TRUE(late->Compile());
    ASSERT_TRUE(early->Compile());
    // Both files share one body, so the log can tell the instances apart only by a tag set from
    // outside. It is written after the compile, because the instance table does not exist before,
    // and before the first frame, because the hooks read it.
    for (auto& [s, tag] : {std::pair{late, "b"}, std::pair{early, "a"}}) {
        s->PushInstance(side.lua->L());
        lua_pushstring(side.lua->L(), tag);
        lua_setfield(side.lua->L(), -2, "tag");
        lua_pop(side.lua->L(), 1);
    }
    // Attach, start and the passes follow priority; activation goes object by object in
    // component order.
    side.Frame();
    EXPECT_EQ(side.Eval("return table.concat(log, ' ')"),
              "aEAttach aAttach bEAttach bAttach aEStart aStart bEStart bStart bEOnActivate bOnActivate "
              "aEOnActivate aOnActivate aEFixedUpdate aFixedUpdate bEFixedUpdate bFixedUpdate aEUpdate aUpdate "
              "bEUpdate bUpdate aELateUpdate aLateUpdate bELateUpdate bLateUpdate");
    // Toggling the object: one deactivation, one activation, no second Start.
    side.Eval("log = {}");
    // OnUpdate runs twice after each change; the second run must add nothing to the log, as
    // activation is reported on a change and not on each frame.
    obj->SetActive(false);
    side.scene->OnUpdate();
    side.scene->OnUpdate();
    obj->SetActive(true);
    side.scene->OnUpdate();
    side.scene->OnUpdate();
    EXPECT_EQ(side.Eval("return table.concat(log, ' ')"),
              "bEOnDeactivate bOnDeactivate aEOnDeactivate aOnDeactivate bEOnActivate bOnActivate aEOnActivate "
              "aOnActivate");
    EXPECT_GE(early->GetAttachTime(), 0.0);
}

// The game-input gate: with game input not allowed, a script's runtime Update sees no
// keys while its editor form, run in the same pass, does; the marker is 0 again after
// the pass; with the gate open both see the key.
TEST_F(ScriptLua, GameInputGateHidesKeysFromRuntimeHooksOnly) {
    Side side(false, root);
    Input& in = Input::Get();
    // Scripts see the process-wide input object itself, so the key state and the gate set from C++
    // below apply directly to what the hooks read.
    lua::Push(side.lua->L(), &in);
    lua_setglobal(side.lua->L(), "Input");
    auto obj = side.scene->CreateObject(nullptr, "holder");
    auto s = AddScript(side, *obj, Write("gate.lua", R"(
        seen = {}
        local self = {}
        function self:EditorUpdate() seen[#seen+1] = 'E' .. tostring(Input:Key('W')) end
        function self:Update() seen[#seen+1] = 'R' .. tostring(Input:Key('W')) end
        return self)"));
    ASSERT_TRUE(s->Compile());
    // Starts a new input frame and then presses W. No further input frame begins before the loop
    // ends, so both cases see the same held key and only the gate differs.
    in.BeginFrame();
    sdl::Event down = sdl::MakeEvent(sdl::EVENT_KEY_DOWN);
    down.key.scancode = Input::KeyCodeFromName("W");
    down.key.down = true;
    in.ApplyEvent(down);
    struct Case {
        bool allow;
        const char* seen;
    } cases[] = {{false, "Etrue Rfalse"}, {true, "Etrue Rtrue"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.allow);
        in.SetAllowGameInput(c.allow);
        side.Eval("seen = {}");
        side.Frame();
        EXPECT_EQ(side.Eval("return table.concat(seen, ' ')"), c.seen);
        // Both markers must be back at 0 once the frame is over; one that stayed set would affect
        // input reads made outside the hooks.
        EXPECT_EQ(GetScriptPhase(), 0);
        EXPECT_EQ(ScriptCallContext, 0);
    }
    // The input object outlives this test, so the key is released, a new input frame begins and
    // the gate is opened again. Without this, later tests in the same process would start with W
    // held.
    sdl::Event up = down;
    up.type = sdl::EVENT_KEY_UP;
    up.key.down = false;
    in.ApplyEvent(up);
    in.BeginFrame();
    in.SetAllowGameInput(true);
    lua_pushnil(side.lua->L());
    lua_setglobal(side.lua->L(), "Input");
}

// The reload steps take every script of the tree, inactive subtrees included (the
// update order leaves those out); the load step after a tessary also starts components.
TEST_F(ScriptLua, ReloadStepsCompileAndAttachTheWholeTree) {
    Side side(false, root);
    const std::string body = R"(
        attached = attached or {}
        return { Attach = function(me) attached[#attached+1] = me.__name end })";
    auto on = side.scene->CreateObject(nullptr, "on");
    auto off = side.scene->CreateObject(nullptr, "off");
    auto offChild = side.scene->CreateObject(off.get(), "offChild");
    off->SetActive(false);
    auto a = AddScript(side, *on, Write("a.lua", body));
    auto b = AddScript(side, *offChild, Write("b.lua", body));
    // Only the script on the active object is in the update order. The one below the inactive
    // object is missing there, which is why the load and attach steps cannot rely on that list.
    EXPECT_EQ(side.scene->GetScriptsInUpdateOrder().size(), 1u);
    side.scene->LoadScripts();
    EXPECT_EQ(side.scene->GetProcessState(), "Load Scripts");
    EXPECT_TRUE(a->IsCompiled());
    EXPECT_TRUE(b->IsCompiled()) << "an inactive subtree is compiled too";
    side.scene->AttachAllScripts();
    EXPECT_EQ(side.scene->GetProcessState(), "AttachAllScripts");
    EXPECT_TRUE(a->IsAttached());
    EXPECT_TRUE(b->IsAttached());
    // Detaching reports true for a component and false for nullptr. It leaves b compiled but
    // unattached, so the last check of this test can show that InitRootObject attaches it again.
    EXPECT_TRUE(side.scene->DetachComponent(b));
    EXPECT_FALSE(b->IsAttached());
    EXPECT_FALSE(side.scene->DetachComponent(nullptr));

    // After a load every script of the tree compiles and attaches.
    auto fresh = side.scene->CreateObject(nullptr, "fresh");
    auto c = AddScript(side, *fresh, Write("c.lua", body));
    // c is neither compiled nor attached by hand; this one call has to do both, and it also picks
    // up b, which was detached above.
    side.scene->InitRootObject();
    EXPECT_EQ(side.scene->GetProcessState(), "LoadTessary - init all objects and scripts");
    EXPECT_TRUE(c->IsCompiled());
    EXPECT_TRUE(c->IsAttached());
    EXPECT_TRUE(b->IsAttached()) << "every script of the tree is attached again";
}

// A server's Lua reload: the scene's scripts leave the closing state with it, and the
// reload's compile runs each file in the new state, whose hooks then run (a script
// still taken for compiled would call the closed state's references in the new one).
TEST_F(ScriptLua, ALuaReloadRunsTheScenesScriptsAgainInTheNewState) {
    Side side(true, root);
    auto obj = side.scene->CreateObject(nullptr, "holder");
    // DestroyUnsavedObjects is used below to let go of the closing state. The object is marked as
    // saved so that it survives that call, and only its script is detached and loses its compiled
    // state.
    obj->SetSave(true);
    auto s = AddScript(side, *obj, Write("counted.lua", R"(
        loads = (loads or 0) + 1
        updates = 0
        return { Start = function(self) started = loads end, Update = function(self) updates = updates + 1 end })"));
    ASSERT_TRUE(s->Compile());
    side.Frame();
    ASSERT_EQ(side.Eval("return started"), "1");
    side.scene->DestroyUnsavedObjects(true);
    EXPECT_FALSE(s->IsAttached());
    EXPECT_FALSE(s->IsCompiled());
    // The state is closed and opened again inside the same LuaState object, so the scene's pointer
    // to it stays good. The new state has no globals from before, which is why Scene must be bound
    // again.
    side.lua->CloseLua();
    side.Open(true, root);
    Scene::SetLuaGlobal(side.lua->L(), side.scene);
    // A marker that can exist only in the new state. The file adds 1 when it runs, so a started
    // value of 11 proves that it ran exactly once here and that Start was called afterwards. The
    // file also resets updates to 0, so two frames give 2.
    side.Eval("loads = 10");
    side.scene->LoadScripts();
    side.scene->AttachAllScripts();
    EXPECT_TRUE(s->IsScriptValid());
    side.Frame();
    side.Frame();
    EXPECT_EQ(side.Eval("return started"), "11");
    EXPECT_EQ(side.Eval("return updates"), "2");
    EXPECT_EQ(side.Eval("return #errHandler.errors"), "0");
}

TEST_F(ScriptLua, EditorHookThatDestroysItsComponentStopsTheRuntimeHook) {
    Side side(false, root);
    auto obj = side.scene->CreateObject(nullptr, "holder");
    auto s = AddScript(side, *obj, Write("self_destroy.lua", R"(
        calls = 0
        return {
            EditorUpdate = function(self) self.obj:RemoveComponent(self.com) end,
            Update = function(self) calls = calls + 1 end,
        })"));
    ASSERT_TRUE(s->Compile());
    // OnUpdate attaches and starts the script. In the Update pass the editor form runs first and
    // removes its own component, and the runtime form of that same pass must then be skipped, so
    // calls stays 0. The test's own pointer keeps the C++ object readable for the checks.
    side.scene->OnUpdate();
    side.scene->Update();
    EXPECT_TRUE(s->IsDestroyed());
    EXPECT_EQ(side.Eval("return calls"), "0");
    EXPECT_EQ(s->GetTraffic()[0], 0u);
}

// A script told of its activation may destroy objects the same pass reaches later; the
// pass holds them, so it finds them destroyed rather than freed. "bare" has no script,
// so nothing but the pass can hold it once the script's references are collected.
TEST_F(ScriptLua, AnActivationThatDestroysALaterObjectLeavesThePassOnLiveObjects) {
    Side side(false, root);
    auto first = side.scene->CreateObject(nullptr, "first");
    auto s = AddScript(side, *first, Write("destroy_later.lua", R"(
        activations = 0
        local function destroy(name)
            local o = Scene:GetObjectByName(name)
            if o ~= nil then Scene:DestroyObject(o) end
        end
        return {
            OnActivate = function(self)
                activations = activations + 1
                destroy("later")
                destroy("bare")
                collectgarbage()
                collectgarbage()
            end,
        })"));
    // No weak reference to "bare": its storage must go with it for a memory checker to
    // see a pass that reaches it afterwards.
    std::weak_ptr<Object> later;
    Guid bare;
    {
        // The block limits the life of the C++ references: once it ends, only the scene and the
        // scripts' Lua references keep these two objects. Of "bare" just the id is kept, which
        // holds nothing alive.
        auto o = side.scene->CreateObject(nullptr, "later");
        AddScript(side, *o,
                  Write("counted.lua", "return { OnActivate = function(self) activations = activations + 100 end }"));
        later = o;
        bare = side.scene->CreateObject(nullptr, "bare")->GetId();
    }
    ASSERT_TRUE(s->Compile());
    // Compiles the script on "later" too. Without that its silence would prove nothing. Compiling
    // the first script again has no effect, since it is already compiled.
    for (const auto& sc : side.scene->GetScriptsInUpdateOrder())
        sc->Compile();
    side.scene->OnUpdate();
    // The script on "later" would add 100, so a total of 1 shows that the first hook ran once and
    // the other not at all. Only the object "first" is left below the root at the end.
    EXPECT_EQ(side.Eval("return activations"), "1") << "the destroyed object's script is not told";
    EXPECT_TRUE(later.expired()) << "nothing keeps the destroyed objects once the pass is over";
    EXPECT_EQ(side.scene->GetObjectById(bare), nullptr);
    EXPECT_EQ(side.scene->GetRoot()->GetChildCount(), 1u);
}

// ---- variables --------------------------------------------------------------------------

TEST_F(ScriptLua, VariablesFollowDeclarationAndOverrides) {
    Side side(false, root);
    auto obj = side.scene->CreateObject(nullptr, "holder");
    // _serialize names the fields that become variables. 'missing' has no value in the table, so
    // no variable is made for it.
    auto s = AddScript(side, *obj, Write("vars.lua", R"(
        return { _serialize = {'speed', 'label', 'missing', 'items'}, speed = 1.5, label = 'hi',
                 items = { {hp = 1} } })"));
    ASSERT_TRUE(s->Compile());
    s->PushToLua(side.lua->L());
    lua_setglobal(side.lua->L(), "s");
    // The rows build on each other: a set value counts as an override until it is reset, and a
    // reset returns the declared 1.5. List positions count from 1, so removing at 0 changes
    // nothing and removing at 1 shortens the list. Setting an integer on a float variable is
    // ignored and does not create an override.
    const std::pair<const char*, const char*> cases[] = {
        {"return s.varsTable ~= nil", "true"},
        {"return s.instance.speed", "1.5"},
        {"s:setSerializeVar('speed', 2) return s.instance.speed", "1.5"}, // an integer is no float
        {"return s:isVarOverridden({'speed'})", "false"},
        {"s:setSerializeVar('speed', 2.5) return s.instance.speed", "2.5"},
        {"return s:isVarOverridden({'speed'})", "true"},
        {"s:resetVarByPath({'speed'}) return s.instance.speed", "1.5"},
        {"return s:isVarOverridden({'speed'})", "false"},
        {"s:varListAddByPath({'items'}) s:varListAddByPath({'items'}) return #s.instance.items", "2"},
        {"s:setVarByPath({'items', 2, 'hp'}, 7) return s.instance.items[2].hp", "7"},
        {"return s:isVarOverridden({'items'})", "true"},
        {"s:varListRemoveByPath({'items'}, 0) return #s.instance.items", "2"},
        {"s:varListRemoveByPath({'items'}, 1) return #s.instance.items", "1"},
        {"s:setSerializeVar(5, 1)", "error: "},
    };
    for (const auto& [code, want] : cases) {
        SCOPED_TRACE(code);
        const std::string got = side.Eval(code);
        // Only the beginning is compared, so the expected "error: " accepts any message. The full
        // text is printed when the comparison fails.
        EXPECT_EQ(got.substr(0, std::string(want).size()), want) << got;
    }
    EXPECT_EQ(s->GetVarsTable()->Find("missing"), nullptr);
    EXPECT_EQ(s->GetVarsTable()->editOrder.front(), "speed");
}

// A variable's name is any Lua string: one that holds a zero byte is written to the
// instance under its whole name, at the top and inside a table variable.
TEST_F(ScriptLua, VariableNamesWithAZeroByteKeepTheirWholeName) {
    Side side(false, root);
    auto obj = side.scene->CreateObject(nullptr, "holder");
    // The backslash sequences stand in a raw string and are resolved by Lua, not by C++; the
    // ordinary strings below need a doubled backslash to hand Lua the same text.
    auto s = AddScript(side, *obj, Write("zero.lua", R"(
        return { _serialize = {'a\0b', 'nest'}, ['a\0b'] = 1.5, nest = { ['x\0y'] = 2.5 } })"));
    ASSERT_TRUE(s->Compile());
    s->PushToLua(side.lua->L());
    lua_setglobal(side.lua->L(), "s");
    // If a name were cut at the zero byte, the value would land under 'a' or 'x'. The rows that
    // expect nil read those short names after the declaration, after a set and after a reset, so a
    // cut in any of these steps would be noticed.
    const std::pair<const char*, const char*> cases[] = {
        {"return s.instance['a\\0b']", "1.5"},
        {"return s.instance.nest['x\\0y']", "2.5"},
        {"return s.instance.nest.x", "nil"},
        {"s:setSerializeVar('a\\0b', 7.5) return s.instance['a\\0b']", "7.5"},
        {"return s.instance.a", "nil"},
        {"s:setVarByPath({'nest', 'x\\0y'}, 4.5) return s.instance.nest['x\\0y']", "4.5"},
        {"return s.instance.nest.x", "nil"},
        {"s:resetVarByPath({'a\\0b'}) return s.instance['a\\0b']", "1.5"},
        {"return s.instance.a", "nil"},
    };
    for (const auto& [code, want] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(side.Eval(code), want);
    }
}

// A key path whose metamethods rebuild the variables while the path is read: the edit
// lands in the variables the component holds afterwards (the rebuilt ones), never in
// the table the rebuild released.
TEST_F(ScriptLua, PathEditsSurviveARebuildInsideThePathsMetamethods) {
    Side side(false, root);
    auto obj = side.scene->CreateObject(nullptr, "holder");
    auto s = AddScript(side, *obj, Write("rebuilt.lua", R"(
        return { _serialize = {'speed', 'items'}, speed = 1.5, items = { {hp = 1} } })"));
    ASSERT_TRUE(s->Compile());
    s->PushToLua(side.lua->L());
    lua_setglobal(side.lua->L(), "s");
    // Each path rebuilds the variables once, from its length or from an element read.
    side.Eval(R"(
        function rebuilding(keys, from)
            local done = false
            local mt = {}
            local function rebuild() if not done then done = true s:refreshScriptDefaults() end end
            if from == 'len' then
                mt.__len = function() rebuild() return #keys end
                mt.__index = function(_, i) return keys[i] end
            else
                mt.__len = function() return #keys end
                mt.__index = function(_, i) rebuild() return keys[i] end
            end
            return setmetatable({}, mt)
        end)");
    // Reading the value back from the instance shows that an edit reached the variables in use.
    // The calls to refreshScriptDefaults then show that it was also recorded as an override: an
    // edit that had only touched the instance would be lost in that rebuild.
    const std::pair<const char*, const char*> cases[] = {
        {"s:setVarByPath(rebuilding({'speed'}, 'len'), 2.5) return s.instance.speed", "2.5"},
        {"s:resetVarByPath({'speed'}) s:setVarByPath(rebuilding({'speed'}, 'index'), 3.5) return s.instance.speed",
         "3.5"},
        // The declared list starts with no elements (its first Lua element is the template).
        {"s:varListAddByPath(rebuilding({'items'}, 'len')) return #s.instance.items", "1"},
        {"s:varListAddByPath(rebuilding({'items'}, 'index')) return #s.instance.items", "2"},
        // Both additions were recorded against the rebuilt variables, so a further rebuild keeps them.
        {"s:refreshScriptDefaults() return #s.instance.items", "2"},
        {"s:varListRemoveByPath(rebuilding({'items'}, 'len'), 1) return #s.instance.items", "1"},
        {"s:varListRemoveByPath(rebuilding({'items'}, 'index'), 1) return #s.instance.items", "0"},
        {"s:setVarByPath(rebuilding({'speed'}, 'len'), 4.5) s:refreshScriptDefaults() return s.instance.speed",
         "4.5"},
    };
    for (const auto& [code, want] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(side.Eval(code), want);
    }
    // A path whose metamethods fail raises in the calling script, and nothing changes.
    const std::pair<const char*, const char*> failing[] = {
        {"s:setVarByPath(setmetatable({}, {__len = function() error('no length here') end}), 9.5)", "no length here"},
        {"s:varListAddByPath(setmetatable({}, {__len = function() return 1 end, "
         "__index = function() error('no element here') end}))",
         "no element here"},
        {"s:setVarByPath(setmetatable({}, {__len = function() return 1.5 end}), 9.5)",
         "object length is not an integer"},
    };
    for (const auto& [code, want] : failing) {
        SCOPED_TRACE(code);
        const std::string got = side.Eval(code);
        EXPECT_EQ(got.rfind("error: ", 0), 0u) << got;
        EXPECT_NE(got.find(want), std::string::npos) << got;
    }
    // The speed and the empty list are what the last successful rows left behind, so none of the
    // three failing paths made a partial change.
    EXPECT_EQ(side.Eval("return s.instance.speed .. ' ' .. #s.instance.items"), "4.5 0");
}

// ---- stored forms -----------------------------------------------------------------------

TEST_F(ScriptLua, RecordVersions) {
    scenetest::RegisterTypesOnce();
    // The scripts in this test stand alone, without an object, a scene or a Lua state. Storing and
    // reading a record needs only the registered types.
    Script original;
    original.SetPriority(-4);
    original.SetSyncToClients(false);
    auto overrides = std::make_shared<VarTable>();
    YQAny v;
    v.SetInt64(7);
    overrides->SetValue("n", std::make_shared<YQAny>(v));
    original.SetScriptOverrides(overrides);
    XFile out;
    original.XFileWrite(out);

    Script copy;
    XFile in(out.Data());
    copy.XFileRead(in);
    // The reader must use up exactly what the writer produced. Bytes left over would be taken for
    // the start of the next record in a larger file.
    EXPECT_EQ(in.Remaining(), 0u);
    EXPECT_EQ(copy.GetPriority(), -4);
    EXPECT_FALSE(copy.GetSync());
    ASSERT_TRUE(copy.GetScriptOverrides());
    EXPECT_NE(copy.GetScriptOverrides()->Find("n"), nullptr);

    // Older versions: 3 carries two texts after the link, 1 has no overrides; 5 is refused.
    auto build = [&](std::uint16_t version) {
        XFile f;
        f.SaveTypeVer(kScriptTypeId, version);
        original.XFileWriteBase(f);
        AssetLink{}.XFileWrite(f);
        if (version < 4) {
            f.SaveString("old name");
            f.SaveString("old path");
        }
        f.Save<std::uint8_t>(1);
        f.Save<std::int32_t>(9);
        if (version > 1)
            VarTable{}.XFileWrite(f);
        return f;
    };
    for (std::uint16_t version : {1, 3}) {
        SCOPED_TRACE(version);
        XFile f = build(version);
        Script s;
        s.XFileRead(f);
        EXPECT_EQ(s.GetPriority(), 9);
        // Version 3 stores an empty override table and version 1 stores none. The reader must keep
        // these apart: an empty table gives a non-null pointer, and a missing one gives nullptr.
        EXPECT_EQ(s.GetScriptOverrides() != nullptr, version > 1);
    }
    // The tree form: written with a "ScriptOverrides" child; a node without that child
    // gives its own "Vars" as the overrides.
    XNode node;
    node.Clear(false);
    original.XSer(node);
    // A written tree read back as a loaded document is: every node in read mode.
    auto toRead = [](XNode& top) {
        std::vector<XNode*> todo{&top};
        while (!todo.empty()) {
            XNode* n = todo.back();
            todo.pop_back();
            n->readMode = 1;
            for (auto& c : n->children)
                todo.push_back(c.get());
        }
    };
    Script fromTree;
    toRead(node);
    fromTree.XSer(node);
    EXPECT_EQ(fromTree.GetPriority(), -4);
    EXPECT_FALSE(fromTree.GetSync());
    ASSERT_TRUE(fromTree.GetScriptOverrides());
    EXPECT_NE(fromTree.GetScriptOverrides()->Find("n"), nullptr);
    XNode flat;
    flat.Clear(false);
    // Here the overrides are written straight into the top node, without a script around them,
    // which gives the form that has no "ScriptOverrides" child.
    overrides->XSer(flat);
    toRead(flat);
    Script fromFlat;
    fromFlat.XSer(flat);
    ASSERT_TRUE(fromFlat.GetScriptOverrides());
    EXPECT_NE(fromFlat.GetScriptOverrides()->Find("n"), nullptr);

    // The body of this record is laid out like the newest version, so the version number alone is
    // the reason for the refusal.
    XFile five = build(5);
    Script s5;
    try {
        s5.XFileRead(five);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "XFile: LoadTypeVer: Serializable version mismatch.");
    }
}

// ---- RPC buffers ------------------------------------------------------------------------

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // Reading the characters as unsigned keeps values from 128 up positive, so the shift gives an
    // index from 0 to 15. Each byte takes two digits, with one space between bytes, so ten bytes
    // make 29 characters.
    for (unsigned char c : bytes) {
        if (!out.empty())
            out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Runs code that leaves values on the stack and encodes them as one argument buffer.
std::string Encode(Side& side, const std::string& code, std::string* error = nullptr) {
    // Values already on the stack are left alone: only those the chunk returned, from top + 1
    // upwards, are encoded, and the stack is cut back afterwards. When the writer throws, its
    // message goes to error if the caller passed one, and the bytes written so far are returned.
    lua_State* L = side.lua->L();
    const int top = lua_gettop(L);
    EXPECT_EQ(luaL_loadstring(L, code.c_str()), LUA_OK);
    EXPECT_EQ(lua_pcall(L, 0, LUA_MULTRET, 0), LUA_OK);
    XFile out;
    try {
        Script::LuaArgsToBuffer(L, top + 1, lua_gettop(L), out);
    } catch (const std::exception& e) {
        if (error)
            *error = e.what();
    }
    lua_settop(L, top);
    return out.Data();
}

// These layouts are shared by both ends of a call, so a change in them breaks the exchange with an
// end that still uses the old form. A table that contains itself must come out as a reference to
// the table already written; otherwise the writer would never finish. The cases with 254 and 255
// values lie on either side of the point where the count changes its form.
TEST_F(ScriptLua, ArgumentBufferBytes) {
    Side side(false, root);
    EXPECT_EQ(Hex(Encode(side, "return 1, 2.5, 'a', true, nil")),
              "05 06 00 01 00 00 00 00 00 00 00 01 00 00 00 20 40 0C 00 01 61 0B 00 01 87 00");
    EXPECT_EQ(Hex(Encode(side, "local t = {} t.self = t return t")),
              "01 85 00 00 00 01 00 03 04 73 65 6C 66 86 00 00 00");
    const std::string big = Encode(side, "return 10, 20, 300");
    EXPECT_EQ(Hex(big.substr(0, 1)), "03");
    EXPECT_EQ(Hex(Encode(side, "return {[300] = true}")).substr(0, 29), "01 85 00 01 00 00 00 02 2C 01");
    EXPECT_EQ(Hex(Encode(side, "return table.unpack((function() local t = {} for i = 1, 255 do t[i] = i end "
                               "return t end)())")
                      .substr(0, 5)),
              "FF FF 00 00 00");
    EXPECT_EQ(Hex(Encode(side, "return table.unpack((function() local t = {} for i = 1, 254 do t[i] = i end "
                               "return t end)())")
                      .substr(0, 1)),
              "FE");
    const std::pair<const char*, const char*> errors[] = {
        {"return {[true] = 1}", "Only string or integer are allowed as table keys (boolean)."},
        {"return {[print] = 1}", "Only string or integer are allowed as table keys (function)."},
        {"return print", "Unsupported RPC type : Invalid"},
    };
    for (const auto& [code, want] : errors) {
        std::string error;
        Encode(side, code, &error);
        EXPECT_EQ(error, want) << code;
    }
    // A table nested past the one nesting limit is refused by the writer.
    std::string deep;
    // Builds a chain of 400 tables, one inside the other. The writer has to stop with an error of
    // its own instead of descending until the C++ stack runs out.
    Encode(side, "local t = {} local c = t for i = 1, 400 do c.x = {} c = c.x end return t", &deep);
    EXPECT_EQ(deep, "RPC: table nesting too deep");
}

// Decodes a buffer in a protected call; "error: ..." on failure, else the values as text.
std::string Decode(Side& side, const std::string& bytes) {
    lua_State* L = side.lua->L();
    // The protected function is a plain function pointer and cannot capture anything. Input and
    // output therefore travel through this struct, whose address is handed over as a light
    // pointer.
    struct Ctx {
        std::string bytes;
        Scene* scene;
        std::string out;
    } ctx{bytes, side.scene.get(), {}};
    std::string error;
    const bool ok = lua::ProtectedRun(
        L,
        [](lua_State* S) -> int {
            auto* c = static_cast<Ctx*>(lua_touserdata(S, 1));
            XFile in(c->bytes);
            int n = 0;
            try {
                n = Script::LuaArgsFromBuffer(S, in, c->scene);
            } catch (const std::exception& e) {
                // A Lua error can itself travel as a C++ exception. That one has to go on to the
                // protected call that started this function; only the reader's own exceptions are
                // turned into text here.
                if (lua::IsLuaUnwind())
                    throw;
                c->out = std::string("error: ") + e.what();
                return 0;
            }
            for (int i = 0; i < n; ++i) {
                if (!c->out.empty())
                    c->out += ",";
                // The n decoded values lie on top of the stack, so index -n is the first of them
                // and -1 the last. For n = 3 the loop reads -3, -2 and -1.
                c->out += luaL_typename(S, -n + i);
            }
            return 0;
        },
        &ctx, &error);
    return ok ? ctx.out : "error: " + error;
}

TEST_F(ScriptLua, ArgumentReaderSurvivesHostileBuffers) {
    Side side(false, root);
    // A complete buffer is decoded first. This shows that the helper and the reader work, so the
    // failures below come from the damage and not from the setup.
    const std::string good = Encode(side, "local t = {1, 2, k = 'v'} t.me = t return 1, t, nil");
    EXPECT_EQ(Decode(side, good), "number,table,nil");
    // The first case cuts three bytes off the good buffer. The handwritten ones are given with an
    // explicit length, because they contain zero bytes at which a plain C string would end.
    const std::pair<std::string, const char*> cases[] = {
        {good.substr(0, good.size() - 3), "error: XFile: File data load failed."},
        {std::string("\x01\x85\x00\x00\x00\x00\x00\x04\x00", 9), "error: Unknown LuaTableKeyType: 4."},
        {std::string("\x01\x86\x00\x02.x", 6), "error: Unknown table reference id: .x"},
        {std::string("\xFF\xFF\xFF\xFF\x7F\x87\x00", 7), "error: XFile: File data load failed."},
        {std::string("\x01\x85\x00\xFF\xFF\xFF\xFF\x00", 8), "table"}, // counts are hints only
        {std::string("\x01\x77\x02", 3), "error: XFile: File data load failed."},
    };
    for (const auto& [bytes, want] : cases) {
        SCOPED_TRACE(Hex(bytes));
        EXPECT_EQ(Decode(side, bytes), want);
    }
    // 300 nested tables: past the nesting limit, refused without exhausting the stack.
    std::string deep = "\x01";
    for (int i = 0; i < 300; ++i)
        deep += std::string("\x85\x00\x00\x00\x01\x00\x03\x01x", 9);
    EXPECT_EQ(Decode(side, deep), "error: XFile: File data load failed.");
}

// ---- replication and RPC between two sides ---------------------------------------------------

TEST_F(ScriptLua, ServerReplicatesAndBothHalvesCallEachOther) {
    // The client's Ping stores what it receives and answers with n + 1 through the instance's own
    // RPC. The answer can reach the server only if the table arrived whole and the call back was
    // recorded.
    auto file = Write("pingpong.lua", R"(
        local self = {}
        function self:Ping(t) got = t; self:RPC('Pong', t.n + 1) end
        function self:Pong(n) pong = n end
        return self)");
    Side server(true, root);
    Side client(false, root);
    auto so = server.scene->CreateObject(nullptr, "Pinger");
    auto sscript = so->AddScript(file, true);
    ASSERT_TRUE(sscript);
    // The client knows the object (the object record is the object module's): same id.
    auto co = client.scene->CreateObject(nullptr, "Pinger");
    // Script records name their object by id, and the object itself is not created by them.
    // Without the same id on both sides the receiver could not find a place for the script.
    co->SetId(so->GetId());

    ScriptReceiver atClient;
    const XFile* toClient3 = server.lua->Sync().ClientBuffer(3);
    ASSERT_NE(toClient3, nullptr);
    // AddScript on the server has put the addition into the buffer of client 3. Applying it must
    // give the client a script with the same id that is already compiled and attached, since no
    // frame runs before the calls below.
    EXPECT_EQ(ReceiveScriptSyncMessage(atClient, *client.scene, toClient3->Data(), 0), 1u);
    ASSERT_EQ(co->GetScripts().size(), 1u);
    auto cscript = co->GetScripts()[0];
    EXPECT_EQ(cscript->GetId(), sscript->GetId());
    EXPECT_TRUE(cscript->IsScriptValid());
    EXPECT_TRUE(cscript->IsAttached());

    // Server to client: a self-referencing table arrives whole.
    server.lua->Sync().SyncReset(2);
    sscript->PushToLua(server.lua->L());
    lua_setglobal(server.lua->L(), "s");
    EXPECT_NE(server.Eval("local t = {n = 41} t.me = t return s:RPC(3, 'Ping', t)"), "0");
    EXPECT_EQ(server.Eval("return s:RPC(77, 'Ping', 1)"), "0"); // no such client
    ReceiveScriptSyncMessage(atClient, *client.scene, server.lua->Sync().ClientBuffer(3)->Data(), 0);
    EXPECT_EQ(client.Eval("return got.n, got.me == got"), "41");
    // Eval returns just the first result, so the self-reference needs a line of its own.
    EXPECT_EQ(client.Eval("return got.me == got"), "true");

    // Client to server through the instance's RPC.
    ScriptReceiver atServer;
    // The server reads the client's local buffer as a message from client 3. The 42 is the 41 sent
    // by the server plus the 1 that Ping adds, which proves the whole round trip.
    EXPECT_EQ(ReceiveScriptSyncMessage(atServer, *server.scene, client.lua->Sync().LocalBuffer().Data(), 3), 1u);
    EXPECT_EQ(server.Eval("return pong"), "42");
    EXPECT_EQ(cscript->GetOutCount(), 1u);
    EXPECT_EQ(sscript->GetInCount(), 1u);
}

TEST_F(ScriptLua, ServerRefusesClientCallsToHooksAndUnsyncedScripts) {
    auto file = Write("guarded.lua", "return { Update = function() hit = true end, Open = function() open = true end }");
    Side server(true, root);
    auto o = server.scene->CreateObject(nullptr, "Door");
    auto synced = o->AddScript(file, true);
    auto local = o->AddScript(file, false);
    ScriptReceiver receiver;
    // Builds one call record by hand: the script's id, the function name, a byte that tells
    // whether arguments follow, and then the argument bytes. It is handed over as coming from
    // client 3, and the result tells how the server treated it.
    auto call = [&](const Guid& id, const char* fn, const std::string& args) {
        XFile rec;
        yq::XFileWrite(rec, id);
        rec.SaveString(fn);
        rec.Save<std::uint8_t>(args.empty() ? 0 : 1);
        if (!args.empty())
            rec.WriteString(args);
        XFile in(rec.Data());
        return receiver.ReceiveRpc(*server.scene, in, 3);
    };
    // Hook names are refused to clients by name. EditorStart is refused although the file defines
    // no such function.
    EXPECT_EQ(call(synced->GetId(), "Update", ""), ScriptRecordResult::Refused);
    EXPECT_EQ(call(synced->GetId(), "EditorStart", ""), ScriptRecordResult::Refused);
    // A name with a zero byte is looked up whole: it names no function, least of all Update.
    {
        XFile rec;
        yq::XFileWrite(rec, synced->GetId());
        rec.SaveString(std::string("Update\0x", 8));
        rec.Save<std::uint8_t>(0);
        XFile in(rec.Data());
        EXPECT_EQ(receiver.ReceiveRpc(*server.scene, in, 3), ScriptRecordResult::Applied);
    }
    // Three ways not to run a function have three results. A script that is not synced is Refused,
    // an id that no script has is Skipped, and arguments that cannot be read are Failed. Only the
    // last kind raises the count of failed records checked further down.
    EXPECT_EQ(call(local->GetId(), "Open", ""), ScriptRecordResult::Refused);
    EXPECT_EQ(call(Guid::Generate(), "Open", ""), ScriptRecordResult::Skipped);
    EXPECT_EQ(call(synced->GetId(), "Open", std::string("\x01\x77\x02", 3)), ScriptRecordResult::Failed);
    // Neither function may have run so far, including Open, whose name was right but whose
    // arguments could not be read.
    EXPECT_EQ(server.Eval("return tostring(hit) .. tostring(open)"), "nilnil");
    EXPECT_EQ(call(synced->GetId(), "Open", ""), ScriptRecordResult::Applied);
    EXPECT_EQ(server.Eval("return open"), "true");
    EXPECT_EQ(receiver.FailedRecords(), 1u);
    // Any other record kind from a client ends the message.
    XFile msg;
    server.lua->Sync().BeginSyncBuffer(msg);
    msg.Save<std::uint16_t>(1);
    yq::XFileWrite(msg, synced->GetId());
    EXPECT_EQ(ReceiveScriptSyncMessage(receiver, *server.scene, msg.Data(), 3), 0u);
    EXPECT_FALSE(synced->IsDestroyed());
}

TEST_F(ScriptLua, ClientCallsReachOnlyLuaFunctionsTheInstanceHolds) {
    // The instance passes unknown names on to the globals through __index, and Lib holds a
    // function of the Lua library. A lookup that followed the metatable, or that accepted
    // functions not written in Lua, would let a client call both.
    auto file = Write("leaky.lua", "Boom = function() boom = true end "
                                   "return setmetatable({ Open = function() opened = true end, Lib = string.rep }, "
                                   "{ __index = _G })");
    Side server(true, root);
    auto o = server.scene->CreateObject(nullptr, "Leaky");
    auto synced = o->AddScript(file, true);
    ScriptReceiver receiver;
    auto call = [&](const char* fn) {
        XFile rec;
        yq::XFileWrite(rec, synced->GetId());
        rec.SaveString(fn);
        rec.Save<std::uint8_t>(0);
        XFile in(rec.Data());
        return receiver.ReceiveRpc(*server.scene, in, 3);
    };
    // The results are not compared here; what counts is that Boom left no trace in the global it
    // would set. The call to Open afterwards shows that the same record form does work for a
    // function that the instance itself holds.
    for (const char* fn : {"Boom", "Lib", "print", "error"})
        call(fn);
    EXPECT_EQ(server.Eval("return tostring(boom)"), "nil") << "a global reached through __index";
    call("Open");
    EXPECT_EQ(server.Eval("return tostring(opened)"), "true");
}

// ---- the Lua class ------------------------------------------------------------------------

TEST_F(ScriptLua, ScriptMembers) {
    auto file = Write("member.lua", "return {}");
    auto image = Write("pic.png", "not really a png");
    Side server(true, root);
    auto o = server.scene->CreateObject(nullptr, "Holder");
    auto a = o->AddScript(file, true);
    auto b = o->AddScript(file, true);
    a->PushToLua(server.lua->L());
    lua_setglobal(server.lua->L(), "a");
    b->PushToLua(server.lua->L());
    lua_setglobal(server.lua->L(), "b");
    lua::Push(server.lua->L(), o);
    lua_setglobal(server.lua->L(), "holder");
    // The rows run in order on the same two scripts. Clearing luaFile comes last, because it also
    // removes the name and path that earlier rows read, and it detaches the script, as the check
    // after the loop shows.
    const std::pair<const char*, const char*> cases[] = {
        {"return a.name, a.luaFilePath", "member"},
        {"return a.luaFilePath", "member.lua"},
        {"return a == a.instance.com, a == a.instance.component", "true"},
        {"return a == b", "false"},
        {"return holder:FindScript('member') == a.instance, holder:FindScript('none')", "true"},
        {"return a:GetNetworkFlow()", ""},
        {"return a.priority", "0"},
        {"a.priority = 3 return a.priority", "3"},
        {"return Script.new()", "error: "},
        {"return a.assetMissing", "false"},
        {"a.luaFile = nil return a.name .. '|' .. a.luaFilePath .. '|' .. tostring(a.luaFile)", "||nil"},
    };
    for (const auto& [code, want] : cases) {
        SCOPED_TRACE(code);
        const std::string got = server.Eval(code);
        EXPECT_EQ(got.substr(0, std::string(want).size()), want) << got;
    }
    EXPECT_FALSE(a->IsAttached());
    // syncToClients: an equal value sends nothing, a change sends the removal.
    server.lua->Sync().SyncReset(5);
    server.Eval("b.syncToClients = true");
    EXPECT_EQ(server.lua->Sync().ClientBuffer(3)->Size(), 0u);
    server.Eval("b.syncToClients = false");
    // A size above the header means that at least part of a record follows it. An untouched buffer
    // has size 0, as the check before the change shows.
    EXPECT_GT(server.lua->Sync().ClientBuffer(3)->Size(), ScriptSyncChannel::kHeaderSize);
    // A destroyed component: members fail, the name still reads.
    server.scene->RemoveScript(b);
    EXPECT_EQ(server.Eval("return b.instance"), "error: Component is destroyed");
    EXPECT_EQ(server.Eval("return b.name"), "member");
    (void)image;
}

} // namespace
