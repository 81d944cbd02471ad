// The registration order of the client's and the server's Lua states: what each side
// holds, the exported enum tables, and where a failing registration stops the pass.

#include "LuaSupport.h"

#include "Core/CommandLine.h"
#include "Core/Script/Script.h"
#include "Studio/App/Context.h"
#include "Core/YQType.h"
#include "Scene/Scene.h"
#include "Studio/App/LuaRegStudio.h"
#include "Studio/App/YQ.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace yq::test {
namespace {

// Drives `LuaReg_Studio` for a client's and a server's state and reads the outcome back through
// global types, script asserts, the documentation records and the captured log. Tests either build
// a `SidesFixture`, which registers the engine types, opens both states and runs the server's pass
// before the client's, or open their own states after calling `RegisterTypesOnce`. The
// documentation records and the settings store are shared by both sides, while globals belong to
// one state. While the value classes are pending, a pass throws at its closing documentation
// check; tests that need a complete pass skip then, the others examine what was registered before
// that point.
struct SideRow {
    const char* global;
    // `LUA_TNIL` in either column demands that the name is absent on that side, so a class leaking
    // to the wrong side fails as surely as a missing one.
    int onClient; // Lua type in the client's state
    int onServer; // Lua type in the server's state
};

TEST(LuaRegStudio, EachSideHoldsItsClassesTheEnumTablesAndYQ) {
    // The fixture tolerates a pass that stops at its documentation check because of pending value
    // classes; the globals below are set before that check, so this test needs no skip.
    SidesFixture f;
    const SideRow rows[] = {
        {"CommandLine", LUA_TTABLE, LUA_TTABLE}, {"Input", LUA_TTABLE, LUA_TNIL},
        {"Gamepad", LUA_TTABLE, LUA_TNIL},       {"Image", LUA_TTABLE, LUA_TTABLE},
        {"VarTable", LUA_TTABLE, LUA_TTABLE},    {"VarList", LUA_TTABLE, LUA_TTABLE},
        {"VarEnum", LUA_TTABLE, LUA_TTABLE},     {"YQ", LUA_TUSERDATA, LUA_TUSERDATA},
        {"Server", LUA_TNIL, LUA_TTABLE},        {"Client", LUA_TTABLE, LUA_TNIL},
        {"Time", LUA_TTABLE, LUA_TTABLE},        {"System", LUA_TTABLE, LUA_TTABLE},
        // rows 4 to 19 on both sides (the component base has no class yet)
        {"Config", LUA_TUSERDATA, LUA_TUSERDATA}, {"Object", LUA_TTABLE, LUA_TTABLE},
        {"Camera", LUA_TTABLE, LUA_TTABLE},      {"Script", LUA_TTABLE, LUA_TTABLE},
        {"AnyVar", LUA_TTABLE, LUA_TTABLE},      {"Mesh", LUA_TTABLE, LUA_TTABLE},
        {"VoxelData", LUA_TTABLE, LUA_TTABLE},   {"VoxelDataParams", LUA_TTABLE, LUA_TTABLE},
        {"RigidBody", LUA_TTABLE, LUA_TTABLE},   {"VoxelDataResource", LUA_TTABLE, LUA_TTABLE},
        {"Filter", LUA_TTABLE, LUA_TTABLE},      {"Hit", LUA_TTABLE, LUA_TTABLE},
        {"Overlap", LUA_TTABLE, LUA_TTABLE},     {"PhysSimEvent", LUA_TTABLE, LUA_TTABLE},
        {"VVCollision", LUA_TTABLE, LUA_TTABLE}, {"Shape", LUA_TTABLE, LUA_TTABLE},
        {"Box", LUA_TTABLE, LUA_TTABLE},         {"Sphere", LUA_TTABLE, LUA_TTABLE},
        {"Capsule", LUA_TTABLE, LUA_TTABLE},     {"Cylinder", LUA_TTABLE, LUA_TTABLE},
        {"Polygon", LUA_TTABLE, LUA_TTABLE},     {"Polyhedron", LUA_TTABLE, LUA_TTABLE},
        {"VoxelInspectData", LUA_TTABLE, LUA_TTABLE}, {"Scene", LUA_TTABLE, LUA_TTABLE},
        // rows 20 to 26
        {"ServerSceneSettings", LUA_TNIL, LUA_TTABLE}, {"ServerScene", LUA_TNIL, LUA_TTABLE},
        {"AudioSource", LUA_TTABLE, LUA_TNIL},   {"AudioMusic", LUA_TTABLE, LUA_TNIL},
        {"Audio", LUA_TTABLE, LUA_TNIL},         {"UI", LUA_TTABLE, LUA_TNIL},
        {"UINoValue", LUA_TTABLE, LUA_TNIL},     {"UIRelativeTo", LUA_TTABLE, LUA_TNIL},
        {"WidgetEvent", LUA_TTABLE, LUA_TNIL},   {"Texture", LUA_TTABLE, LUA_TTABLE},
        {"Material", LUA_TTABLE, LUA_TTABLE},
    };
    // `<<` names the global in the failure text, since the loop reports the same source position
    // for each row.
    for (const SideRow& row : rows) {
        EXPECT_EQ(GlobalType(f.C(), row.global), row.onClient) << "client: " << row.global;
        EXPECT_EQ(GlobalType(f.S(), row.global), row.onServer) << "server: " << row.global;
    }
    // Driven by the export list itself, so an enum added to that list is checked here on both
    // sides without a new row.
    for (std::uint16_t id : studio::ExportedAppEnumIds()) {
        const std::string name = YQTypeGetName(id);
        EXPECT_EQ(GlobalType(f.C(), name.c_str()), LUA_TTABLE) << name;
        EXPECT_EQ(GlobalType(f.S(), name.c_str()), LUA_TTABLE) << name;
    }
    // Both sides document Input and Gamepad (the server's pass registered last).
    std::vector<std::string> docs;
    // The records are static and not tied to a state: what is read here is what both of the
    // fixture's passes left behind, not the content of one `lua_State`.
    for (const LuaDocClass& d : LuaDocClass::Records())
        docs.push_back(d.name);
    for (const char* name : {"CommandLine", "Input", "Gamepad", "Image", "Time", "VarTable", "Shape", "Box", "Audio",
                             "UI", "Texture", "YQ", "Client"})
        EXPECT_NE(std::find(docs.begin(), docs.end(), name), docs.end()) << name;
    // The last pass was the client's, yet the server's class is documented there too,
    // flagged as server-only, with its 57 functions.
    auto server = std::find_if(LuaDocClass::Records().begin(), LuaDocClass::Records().end(),
                               [](const LuaDocClass& d) { return d.name == "Server"; });
    // Fatal on purpose: the checks below dereference the iterator, which must not be the end.
    ASSERT_NE(server, LuaDocClass::Records().end());
    EXPECT_TRUE(server->onServer);
    EXPECT_FALSE(server->onClient);
    // Exact counts: binding or removing a function or property of `Server` has to be matched here.
    EXPECT_EQ(server->functions.size(), 57u);
    EXPECT_EQ(server->properties.size(), 2u);
    // `RunLua` answers the empty string when the chunk ran and the error text otherwise, so
    // comparing with "" makes a failed Lua assert print its message in the test's output.
    EXPECT_EQ(RunLua(f.S(), R"(
        assert(Server.yqtype == 800 and YQ.yqtype == 803 and Config.yqtype == 614 and Config.yqtypestr == 'Config')
        assert(Box.yqtype == 715 and Hit.yqtype == 602 and ServerScene.yqtype == 613 and Texture.yqtype == 901)
    )"),
              "");
    EXPECT_EQ(RunLua(f.C(), "assert(Client.yqtype == 801 and UI.yqtype == 314 and AudioMusic.yqtype == 501)"), "");
    // `pcall` answers false both when `Object.new` is nil and when it raises, so the check holds
    // for either way of refusing construction.
    EXPECT_EQ(RunLua(f.C(), "assert(not pcall(Object.new))"), "") << "no construction where none is bound";
}

// The globals one pass adds to a freshly opened state, without the value classes
// (which join the core step on their own).
std::set<std::string> AddedByThePass(bool client) {
    // The state's first argument is its server flag, the reverse of `client`; it has to agree with
    // the pair of flags given to the pass below.
    LuaState state(!client, nullptr);
    EXPECT_TRUE(state.OpenLua(SystemScripts(), SystemScripts()));
    // Taken after `OpenLua`, so the standard library and whatever opening the state defines drop
    // out of the difference. A name that existed before and is merely overwritten by the pass is
    // not counted either.
    const std::set<std::string> before = GlobalNames(state.L());
    try {
        studio::LuaReg_Studio(state.L(), client, !client);
    } catch (const std::runtime_error& e) {
        // A throw is accepted only while `Vec2`, `Vec3`, `Vec4` or `Quat` is missing. The names
        // are collected in both cases, because a stopped pass keeps what it had registered.
        if (!ValueClassesPending(state.L()))
            ADD_FAILURE() << e.what();
    }
    std::set<std::string> added;
    for (const std::string& name : GlobalNames(state.L()))
        if (before.count(name) == 0)
            added.insert(name);
    return added;
}

// Compares whole sets, so an unexpected extra global fails just like a missing one. A new class or
// table must be entered in `common` or in the set of its side.
TEST(LuaRegStudio, EachSideGetsExactlyItsClassesAndTables) {
    // No fixture does it here, and the type names looked up further down as well as the passes
    // come after it.
    RegisterTypesOnce();
    const std::set<std::string> common = {
        "Vec2", "Vec2i", "Vec3", "Vec3i", "Vec4", "Vec4i", "Mat3", "Mat4", "Quat", "Random", "Rect", "Recti",
        "Range", "Rangei", "Color", "Asset", "AssetLink", "CommandLine", "Image", "PixelFormat", "Space", "System", "DisplayMode", "CpuArch", "Device",
        "VRControllerButton", "GamepadButton", "GamepadAxis", "Side", "Config", "Object", "Component", "Camera", "Script",
        "ServerObject", "ServerComponent",
        "AnyVar", "VarTable", "VarList", "VarEnum", "Mesh", "VoxelData", "VoxelDataParams", "RigidBody",
        "VoxelDataResource", "Filter", "Hit", "Overlap", "PhysSimEvent", "VVCollision", "Shape", "Box", "Sphere", "Capsule",
        "Cylinder", "Polygon", "Polyhedron", "VoxelInspectData", "Scene", "Texture", "Material", "YQ",
        "ResourceUsage", "PrimitiveTopology", "BlendMode", "ClientPermission", "SkyTextureType", "RemoveType",
        "TmpLayerFlags", "HitType", "VSyncMode"};
    std::set<std::string> client = common;
    client.insert({"Input", "Gamepad", "AudioSource", "AudioMusic", "Audio", "UI", "UINoValue", "UIRelativeTo",
                   "UISizeType", "UIPropertyMode", "UITextAlign", "UIInputType", "UIButtonType", "UISliderType",
                   "UILabelType", "WidgetEvent", "Window", "Label", "UIConfig", "Client", "Button", "Panel", "Header",
                   "Checkbox", "Inputbox", "Vectorbox", "Slider", "Selectbox", "Colorbox", "ButtonPanel", "Separator",
                   "Graph", "Widget", "UIPosType", "UIFrame",
                   "WidgetLuaEvent", "UIKey", "UIKeyDown", "UIKeyUp", "UISize"});
    std::set<std::string> server = common;
    server.insert({"ServerSceneSettings", "ServerScene", "Server"});
    // Exported enums come on top of the names written out above; one that appears in both places
    // is merged by the set and does no harm.
    for (std::uint16_t id : studio::ExportedAppEnumIds()) {
        client.insert(YQTypeGetName(id));
        server.insert(YQTypeGetName(id));
    }
    EXPECT_EQ(AddedByThePass(true), client);
    EXPECT_EQ(AddedByThePass(false), server);
}

TEST(LuaRegStudio, ExportedEnumTablesCarryTheValues) {
    SidesFixture f;
    // Each state has its own copy of the enum tables, so the values are read in both.
    for (lua_State* L : {f.C(), f.S()}) {
        EXPECT_EQ(RunLua(L, R"(
            assert(BlendMode.Luminosity == 25 and BlendMode.Normal == 0)
            assert(TmpLayerFlags.Atlas == 2)
            assert(ResourceUsage.Stream == 2 and PrimitiveTopology.Triangles == 5)
            assert(VSyncMode.Default == 0 and VSyncMode.Adaptive == 3)
            assert(HitType.Invalid == 0 and ClientPermission.DevDebug ~= nil)
        )"),
                  "");
    }
    // Written out by hand as the reference, in export order: the vector comparison fails on a
    // swapped pair as well as on a missing id.
    const std::vector<std::uint16_t> expected = {1000, 1001, 1002, 331,  905,  1100, 1101, 1102,
                                                 1103, 1104, 1105, 1015, 1018, 1019, 1023};
    EXPECT_EQ(studio::ExportedAppEnumIds(), expected);
    const auto& ids = LuaDocClass::ExportedEnumIds();
    // Guards the `ids.end() - 15` below, which would point before the beginning if fewer ids were
    // recorded.
    ASSERT_GE(ids.size(), expected.size());
    // Looks at the tail only, since other enums may be exported earlier. The 15 is the length of
    // `expected` and has to change with it.
    EXPECT_EQ(std::vector<std::uint16_t>(ids.end() - 15, ids.end()), expected) << "exported in this order, last";
}

TEST(LuaRegStudio, TheClientStateKeepsTheScriptBoundaryProtections) {
    SidesFixture f;
    // Counting the entries of `debug` catches any additional function, whatever its name. The
    // metatable of `YQ` carries its type id but must not show an `__index` to scripts.
    EXPECT_EQ(RunLua(f.C(), R"(
        local n = 0
        for k in pairs(debug) do n = n + 1 end
        assert(n == 1 and type(debug.traceback) == "function", "debug holds more than traceback")
        assert(loadfile == nil)
        assert(getmetatable(YQ).yqtype == 803 and getmetatable(YQ).__index == nil)
    )"),
              "");
}

TEST(LuaRegStudio, ASecondPassOnOneStateFailsAtTheFirstClassAndAddsNothing) {
    SidesFixture f;
    // The fixture has already run the client's pass on this state, so the snapshot holds a filled
    // set of globals.
    const std::set<std::string> before = GlobalNames(f.C());
    try {
        studio::LuaReg_Studio(f.C(), true, false);
        // Reached only when nothing was thrown; without this line a pass that wrongly succeeds
        // could leave the test green.
        ADD_FAILURE() << "a second pass went through";
    } catch (const std::runtime_error& e) {
        // `rfind(prefix, 0)` can match at position 0 only, which makes it a starts-with test. The
        // class name after the prefix is left open, so reordering the first rows does not break
        // it.
        EXPECT_EQ(std::string(e.what()).rfind("LuaBindClass: class already registered: ", 0), 0u) << e.what();
    }
    // Compares names, not values: it shows that the refused pass added and removed no global.
    EXPECT_EQ(GlobalNames(f.C()), before);
}

TEST(LuaRegStudio, ATakenNameStopsThePassAtItsRow) {
    RegisterTypesOnce();
    // Must exist before the pass runs, as its log lines are examined at the end.
    LogCapture capture;
    LuaState state(true, nullptr);
    ASSERT_TRUE(state.OpenLua(SystemScripts(), SystemScripts()));
    lua_State* L = state.L();
    // Row 25 (Texture) finds its name taken: Material, YQ, Server, the enum tables and
    // the final check never run; what came before stays.
    lua_pushboolean(L, 0);
    // The value is `false`, not nil: the name has to count as taken because something is there,
    // even though a truth test in Lua would treat it as absent.
    lua_setglobal(L, "Texture");
    try {
        // The flags are client, then server, matching the server-side state opened above.
        studio::LuaReg_Studio(L, false, true);
        ADD_FAILURE() << "the pass went through";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "LuaBindClass: class already registered: Texture");
    }
    // `ServerScene` is registered before `Texture` and remains: a failed pass is not rolled back.
    EXPECT_EQ(GlobalType(L, "ServerScene"), LUA_TTABLE);
    EXPECT_EQ(GlobalType(L, "Material"), LUA_TNIL);
    EXPECT_EQ(GlobalType(L, "YQ"), LUA_TNIL);
    EXPECT_EQ(GlobalType(L, "Server"), LUA_TNIL);
    EXPECT_EQ(GlobalType(L, "ResourceUsage"), LUA_TNIL);
    EXPECT_EQ(GlobalType(L, "VSyncMode"), LUA_TNIL);
    const auto log = capture.Records();
    const int start = FindRecord(log, "Register Lua Classes");
    EXPECT_GE(start, 0);
    // A negative index means not found. The start is clamped to 0 because the check above is not
    // fatal and may have left `start` negative.
    EXPECT_LT(FindRecord(log, "Checking all lua bindings", start < 0 ? 0 : start), 0);
    EXPECT_FALSE(AnyRecordContains(log, "documentation was not registered"));
}

TEST(LuaRegStudio, ClientAndServerSetUpFillTheirStates) {
    RegisterTypesOnce();
    studio::Client client;
    studio::Server server;
    // The context keeps a plain pointer to this local, so it has to outlive both `InitLua` calls
    // and be cleared before the test ends.
    const CommandLine options("--lua-gc-mode=incremental", "/prog");
    studio::GetContext().commandLine = &options;
    // The results are stored and judged later: a fatal assertion here would return from the test
    // with the context still pointing at `options`.
    const bool clientOk = client.InitLua(SystemScripts(), SystemScripts());
    const bool serverOk = server.InitLua(SystemScripts(), SystemScripts());
    studio::GetContext().commandLine = nullptr;
    EXPECT_EQ(client.GetLuaState()->GetGCMode(), LuaGCMode::Incremental) << "the command line's collector mode";
    EXPECT_EQ(server.GetLuaState()->GetGCMode(), LuaGCMode::Incremental);
    ASSERT_NE(client.GetLuaState(), nullptr);
    ASSERT_NE(server.GetLuaState(), nullptr);
    lua_State* C = client.GetLuaState()->L();
    lua_State* S = server.GetLuaState()->L();
    EXPECT_FALSE(client.GetLuaState()->IsServerSide());
    EXPECT_TRUE(server.GetLuaState()->IsServerSide());
    // Each state holds its side itself under its class's name.
    EXPECT_EQ(GlobalType(C, "Client"), LUA_TUSERDATA);
    EXPECT_EQ(GlobalType(S, "Server"), LUA_TUSERDATA);
    // A pending class makes `InitLua` itself report failure on both sides, unlike `FillState`,
    // which tolerates it.
    if (ValueClassesPending(C)) {
        // The pass stops at its documentation check; YQ stays the class table.
        EXPECT_FALSE(clientOk);
        EXPECT_FALSE(serverOk);
        GTEST_SKIP() << "the value classes are not registered by the core step yet";
    }
    ASSERT_TRUE(clientOk);
    ASSERT_TRUE(serverOk);
    EXPECT_EQ(RunLua(C, "assert(YQ:OnClient() and type(__callSafely) == 'function')"), "");
    EXPECT_EQ(RunLua(S, "assert(YQ:OnServer() and type(__callSafely) == 'function')"), "");
}

// The server's scripts reach its scene as `Scene`, before and after the state is
// reopened; a client has no scene of its own.
TEST(LuaRegStudio, TheServersSceneIsItsScriptsSceneAfterEveryOpen) {
    RegisterTypesOnce();
    studio::Client client;
    studio::Server server;
    const bool clientOk = client.InitLua(SystemScripts(), SystemScripts());
    server.InitLua(SystemScripts(), SystemScripts());
    if (ValueClassesPending(client.GetLuaState()->L()))
        GTEST_SKIP() << "the value classes are not registered by the core step yet";
    ASSERT_TRUE(clientOk);
    // The pass registers a `Scene` class table on both sides, yet after the full set-up the name
    // is nil: on the client for good, on the server until a scene exists.
    EXPECT_EQ(GlobalType(client.GetLuaState()->L(), "Scene"), LUA_TNIL);
    EXPECT_EQ(GlobalType(server.GetLuaState()->L(), "Scene"), LUA_TNIL) << "no scene yet";
    server.CreateScene(nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(server.GetScene());
    // Set from C++ and read back from Lua, the text proves that the global is this very scene and
    // not merely some object of the class.
    server.GetScene()->SetProcessState("made");
    EXPECT_EQ(RunLua(server.GetLuaState()->L(), "assert(Scene:GetProcessState() == 'made')"), "");
    // Reopening discards the script globals while the scene lives on, so the server has to publish
    // `Scene` again without another `CreateScene`.
    server.ReloadLua();
    ASSERT_TRUE(server.GetLuaState()->IsOpen());
    // A new text, so the answer can only come from the live scene through the reopened state.
    // `L()` is asked again rather than kept from before the reload.
    server.GetScene()->SetProcessState("reopened");
    EXPECT_EQ(RunLua(server.GetLuaState()->L(), "assert(Scene:GetProcessState() == 'reopened')"), "");
}

TEST(LuaRegStudio, ACompletePassLogsItsCheckLines) {
    RegisterTypesOnce();
    // Declared ahead of the fixture, whose constructor runs the passes; the other way round the
    // log would miss them.
    LogCapture capture;
    SidesFixture f;
    if (f.pending)
        GTEST_SKIP() << "the value classes are not registered by the core step yet";
    const auto log = capture.Records();
    // Each search begins where the previous one hit, so the three lines must appear in the order
    // start, check, OK. A missing line gives a negative index, which fails the comparison too.
    const int start = FindRecord(log, "Register Lua Classes");
    ASSERT_GE(start, 0);
    const int check = FindRecord(log, "Checking all lua bindings", start);
    ASSERT_GT(check, start);
    EXPECT_GT(FindRecord(log, "Lua bindings checked OK.", check), check);
}

TEST(LuaRegStudio, TheProgramRegistersItsStateAtStartUp) {
    TempDir home;
    // Runs the real program without a window and lets it exit at once; its own log shows whether
    // start-up registered the classes.
    const ProgramRun run = RunProgram(home.Path(), {"--auto-exit-after=0", "--windowless"});
    ASSERT_EQ(run.exitCode, 0);
    {
        // Built only to learn whether the value classes are pending, in a scope of its own so that
        // its states are gone before the log is judged. The exit code is checked even when the
        // rest is skipped.
        SidesFixture f;
        if (f.pending)
            GTEST_SKIP() << "the value classes are not registered by the core step yet";
    }
    const int start = FindRecord(run.log, "Register Lua Classes");
    ASSERT_GE(start, 0);
    const int check = FindRecord(run.log, "Checking all lua bindings", start);
    ASSERT_GT(check, start);
    EXPECT_GT(FindRecord(run.log, "Lua bindings checked OK.", check), check);
    EXPECT_FALSE(AnyRecordContains(run.log, "Lua registration failed"));
}

// Both sides' scripts reach the one settings store; only the client's are kept off the
// keys that steer the next start.
TEST(LuaRegStudio, BothSidesShareOneConfigStore) {
    SidesFixture f;
    // Covers both kinds of entry, a temporary one and a stored integer, written by the server and
    // read by the client in the next line.
    EXPECT_EQ(RunLua(f.S(), "Config:TempSet('shared/probe', 41) Config:SetInt('shared/p', 2)"), "");
    EXPECT_EQ(RunLua(f.C(), "assert(Config:TempGet('shared/probe') == 41 and Config:GetInt('shared/p') == 2)"), "");
    // Any error text will do: what counts is that the client's script is refused.
    EXPECT_NE(RunLua(f.C(), "Config:SetString('StartUp/TessarylLink', 'x')"), "");
    // The store outlives the two states, so the probes are removed for the tests that follow.
    EXPECT_EQ(RunLua(f.S(), "Config:Del('shared/p') Config:TempDel('shared/probe')"), "");
    // The state's `type` names the store by its class, on both sides.
    EXPECT_EQ(RunLua(f.S(), "assert(type(Config) == 'Config')"), "");
    EXPECT_EQ(RunLua(f.C(), "assert(type(Config) == 'Config')"), "");
}

// References to server objects and components made by scripts travel in script
// variables and settings like any engine value.
TEST(LuaRegStudio, ServerReferencesTravelInBoxesAndSettings) {
    SidesFixture f;
    // The id is normalised on the way: `{0123456789ABCDEF-0123456789abcdef}` goes in with braces,
    // dash and capitals and comes back as 32 lower-case digits. Giving the same `AnyVar` first an
    // object and then a component shows that its type follows the last value assigned.
    const char* code =
        "local o = ServerObject('{0123456789ABCDEF-0123456789abcdef}', 'door')\n"
        "local c = ServerComponent('0123456789abcdef0123456789abcdef', 706)\n"
        "local a = AnyVar.new() a.value = o\n"
        "assert(a:IsServerObject() and a.value.name == 'door')\n"
        "a.value = c assert(a:IsServerComponent() and a.value.typeStr == 'VoxelData')\n"
        "Config:TempSet('refs/o', o)\n"
        "local back = Config:TempGet('refs/o')\n"
        "assert(type(back) == 'ServerObject' and back.id == '0123456789abcdef0123456789abcdef')\n"
        "Config:TempDel('refs/o')";
    EXPECT_EQ(RunLua(f.S(), code), "");
    // Runs the same text again in the client's state: `ServerObject` and `ServerComponent` are
    // references available on both sides. The `TempDel` at the end of the first run keeps its
    // entry from satisfying this one.
    EXPECT_EQ(RunLua(f.C(), code), "");
}

} // namespace
} // namespace yq::test
