// Voxel data, the voxel queries and the rigid body as scripts see them: members and
// their server-only errors and clamps, filters and hits, query counters, rigid-body
// defaults and fallbacks, records of hits, and the exact error texts.

#include "Core/Script/CoreLuaReg.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaRef.h"
#include "Core/Script/Script.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"
#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Core/YQAny.h"
#include "Scene/Object.h"
#include "Scene/RigidBody.h"
#include "Scene/Scene.h"
#include "Scene/VoxelApi.h"
#include "Scene/VoxelData.h"
#include "Scene/VoxelDataResource.h"
#include "Scene/VoxelInspectData.h"

#include "SceneLuaSupport.h"
#include "support/LegacyBodySupport.h"
#include "Scene/SceneTestSupport.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace yq;
using namespace yq::scene;

// A tree built by writing, turned into one to read from (every node).
void ToReadMode(XNode& node) {
    // The flag sits on each node and is not inherited from the parent, so every level has to be
    // visited. A node without children ends the recursion after its own flag is set.
    node.readMode = 1;
    for (std::size_t i = 0; i < node.ChildCount(); ++i)
        ToReadMode(*node.Child(i));
}

// Fixture for the tests that run scripts: one Lua state with the scene types registered, plus a
// server scene and a client scene. Scripts reach the server through the global Scene; client
// components are handed to them one by one as globals, so a single script state can compare both
// sides.
class VoxelLua : public ::testing::Test {
protected:
    // L has to be taken from the state before any registration. UseScene comes last because it
    // pushes a ServerScene, whose type is registered just before it.
    void SetUp() override {
        scenetest::RegisterTypesOnce();
        L = state.Get();
        scenetest::OpenSceneState(L);
        VoxelData::LuaReg(L);
        RigidBody::LuaReg(L);
        VoxelDataResource::LuaReg(L);
        LuaReg_VoxelApi(L);
        VoxelInspectData::LuaReg(L);
        Scene::LuaReg(L);
        ServerScene::LuaReg(L, true);
        UseScene(server);
    }
    // The objects of both scenes go while the Lua state is still open, since the state is a member
    // and closes only when the fixture itself is destroyed. Scripts may still have globals that
    // refer to those objects at this point.
    void TearDown() override {
        server.ForceDestroyAllObjects();
        client.ForceDestroyAllObjects();
        LuaDocClass::LuaDocBegin();
    }
    // The address decides the pointer type that is pushed: the server goes in as a ServerScene,
    // any other scene as a plain Scene.
    void UseScene(Scene& s) {
        if (&s == &server)
            lua::Push(L, static_cast<ServerScene*>(&server));
        else
            lua::Push(L, &s);
        lua_setglobal(L, "Scene");
    }
    void SetGlobal(const char* name, Component& c) { scenetest::SetGlobal(L, name, c); }
    // Results are compared as text, and only the first return value counts. That keeps number
    // kinds apart ("4" is an integer, "4.0" a float), turns a script without a return value into
    // "" and a raised error into a text that starts with "error: ".
    std::string Run(const std::string& code) { return scenetest::RunFirst(L, code); }
    // The rows share one Lua state and run in order, so a row sees the globals and member values
    // that earlier rows left behind. Moving or removing a row can change what later rows read. A
    // failing row does not stop the rest.
    void RunTable(const std::vector<std::pair<std::string, std::string>>& cases) {
        for (const auto& [code, want] : cases) {
            SCOPED_TRACE(code);
            EXPECT_EQ(Run(code), want);
        }
    }

    // Members are destroyed in reverse order, so the state, declared first, outlives both scenes.
    lua::OwnedState state;
    lua_State* L = nullptr;
    ServerScene server{nullptr, nullptr, nullptr, nullptr, nullptr};
    Scene client{"ClientScene", nullptr, nullptr, nullptr, nullptr, false, nullptr};
};

TEST_F(VoxelLua, VoxelDataMembersClampsAndServerOnlyWrites) {
    auto o = server.CreateObject(nullptr, "rock");
    auto vd = server.AddVoxelData(o.get());
    server.RefreshComponentActivation(vd);
    SetGlobal("vd", *vd);
    // Writing lodBias limits it to -5..5 and also sets prioritizeLod from the result: 7 becomes 5
    // and turns it on, -9 becomes -5 and turns it off, and 0 turns it off even after a script set
    // it to true. NaN is stored as 0. A Vec3 tint gets alpha 1.
    RunTable({
        {"return vd.save and vd.editable and vd.syncToClients and vd.enabled", "true"},
        {"return vd.outline or vd.static or vd.isLoaded or vd.prioritizeLod", "false"},
        {"vd.lodBias = 7; return vd.lodBias", "5.0"},
        {"return vd.prioritizeLod", "true"},
        {"vd.lodBias = -9; return vd.lodBias", "-5.0"},
        {"return vd.prioritizeLod", "false"},
        {"vd.prioritizeLod = true; vd.lodBias = 2; return vd.prioritizeLod", "true"},
        {"vd.lodBias = 0; return vd.prioritizeLod", "false"},
        {"vd.lodBias = 0/0; return vd.lodBias", "0.0"},
        {"vd.tintColor = Vec3(1, 0.5, 0); return vd.tintColor.a", "1.0"},
        {"return vd.size.x + vd.size.y + vd.size.z", "0.0"},
        {"local c, s = vd:GetAABounds(); return c.x + s.z", "0.0"},
        {"local c, r, s = vd:GetBounds(); return r.w", "1.0"},
        {"return vd.contentVersion", "0"},
        {"return vd.isSaved", "false"},
        {"return vd.assetMissing", "false"},
        {"return vd.asset", "nil"},
        {"vd.asset = nil; return vd.asset", "nil"},
        {"return vd == vd and vd ~= nil", "true"},
        {"return VoxelData.new()", "error: sol: cannot call this constructor (tagged as non-constructible)"},
    });
    EXPECT_NE(Run("vd.tintColor = 5").find("expected Color, Vec4 or Vec3"), std::string::npos);
    // The first 30 characters end inside the word "Asset"; the rest, which tells what was passed
    // instead, is left open here.
    EXPECT_EQ(Run("vd.asset = 5").substr(0, 30), "error: expected a VoxelFile As");

    // On the client the members split into two groups: lodBias, prioritizeLod and tintColor refuse
    // a write, while outline and syncToClients accept it. Reading works for all of them, and the
    // zeros read below show that a refused write stored nothing.
    auto co = client.CreateObject(nullptr, "rock");
    auto cv = client.AddVoxelData(co.get());
    SetGlobal("cv", *cv);
    // The three refusals differ only in the member name in front, so a change of wording is made
    // once here.
    const std::string tail = ": not available on the client - set it on the server. Only the server applies it, and "
                             "the value is not replicated to clients, so setting it here would be stored and never "
                             "used.";
    EXPECT_EQ(Run("cv.lodBias = 2"), "error: VoxelData.lodBias" + tail);
    EXPECT_EQ(Run("cv.prioritizeLod = true"), "error: VoxelData.prioritizeLod" + tail);
    EXPECT_EQ(Run("cv.tintColor = Color(1, 0, 0, 1)"), "error: VoxelData.tintColor" + tail);
    RunTable({
        {"return cv.lodBias", "0.0"},
        {"return cv.tintColor.a", "0.0"},
        {"cv.outline = true; cv.syncToClients = false; return cv.outline and not cv.syncToClients", "true"},
        {"return cv:SaveAsFileExists('x')", "error: VoxelData::SaveAsFileExists: Not a server scene"},
    });

    // The script global vd still refers to the component after its removal. Each of these members,
    // read or write, has to notice that and raise instead of answering with old values.
    o->RemoveComponent(vd.get());
    for (const char* code : {"return vd.lodBias", "vd.outline = true", "return vd:GetAABounds()", "vd.static = true",
                             "return vd.isLoaded"}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(Run(code), "error: Component is destroyed");
    }
    EXPECT_EQ(Run("return vd.size.x"), "0.0") << "size has no destroyed check";
}

TEST_F(VoxelLua, ParamsResourceAndInspectData) {
    auto params = std::make_shared<VoxelDataParams>();
    lua::Push(L, params);
    lua_setglobal(L, "p");
    RunTable({
        {"return p.playbackSpeed", "1.0"},
        {"p.potScale = 4; p.paused = true; return p.potScale", "4"},
        {"return VoxelDataParams.new()", "error: sol: cannot call this constructor (tagged as non-constructible)"},
        {"return VoxelDataResource.new()", "nil"},
    });
    // The script wrote through the shared pointer that was pushed, so the change is visible in the
    // C++ object.
    EXPECT_TRUE(params->paused);
    // An explicit nil is not the same as no argument: new() returned nil in the table above, while
    // new(nil) goes through the asset check and raises.
    const std::string nilArg = Run("return VoxelDataResource.new(nil)");
    EXPECT_EQ(nilArg, "error: expected a VoxelFile Asset, got nil");

    auto res = std::make_shared<VoxelDataResource>();
    lua::Push(L, res);
    lua_setglobal(L, "r");
    RunTable({
        {"return r.isEditable and not r.isSaved and not r.hasAnyVoxels", "true"},
        {"return r.volume + r.volumePerc + r.scaleToStatic", "0.0"},
        {"return r.loadLodScale, r.voxelSize", "1.0"},
        {"local c, s = r:GetLocalBounds(); return c.x + s.y", "0.0"},
        {"r:RebuildLighting()", ""},
        {"return r:Duplicate()", "error: [string \"return r:Duplicate()\"]:1: attempt to call a nil value (method "
                                 "'Duplicate')"},
    });
    // The script call returned nothing; its effect is this flag on the shared object. Duplicate,
    // in contrast, is not registered at all, so that row ends in Lua's own error.
    EXPECT_TRUE(res->GetRebuildLighting());

    auto insp = std::make_shared<VoxelInspectData>();
    insp->positions.push_back(TVector3<float>(1, 2, 3));
    insp->colors.push_back(Colorf{0.5f, 0.5f, 0.5f, 1.0f});
    insp->texts.push_back("granite");
    lua::Push(L, insp);
    lua_setglobal(L, "insp");
    // The getters build a new table on each call: writing 9 into t[1].x leaves the next
    // GetPositions() at 1. In the texts row the length operator binds tighter than the
    // concatenation, so one text gives "1" followed by "granite".
    RunTable({
        {"return insp.voxelSize", "0.0"},
        {"return insp.header", ""},
        {"return #insp:GetTexts() .. insp:GetTexts()[1]", "1granite"},
        {"local t = insp:GetPositions(); t[1].x = 9; return insp:GetPositions()[1].x", "1.0"},
        {"return insp:GetColors()[1].r", "0.5"},
        {"insp.header = 'x'", "error: sol: cannot write to a readonly property"},
        {"return VoxelInspectData.new()", "error: sol: cannot call this constructor (tagged as non-constructible)"},
    });
}

TEST_F(VoxelLua, QueriesCountEvenWithoutAContactAndFiltersCheckTheirLists) {
    // With no collision renderer set, the queries below have nothing to ask and return empty
    // lists, which leaves the counters as the visible effect.
    SetVoxelCollisionRenderer(nullptr);
    YQLog& log = YQLog::Get();
    // The counters belong to the shared log and may already hold counts from earlier tests, so the
    // checks compare against these starting values.
    const float before = log.GetValue("VV-Raycasts-Total", 0.0f);
    const float capsBefore = log.GetValue("CapsuleOverlaps-Total", 0.0f);
    // The long decimals are 0.01 and 0.05 stored as 32-bit floats and printed with 14 digits. Rows
    // that return two values check only the first.
    RunTable({
        {"c = VVCollision(); return c.detectionGeometryDetail", "0.0099999997764826"},
        {"return c.traversalStopVxSize", "0.050000000745058"},
        {"return c.rayDir.x, c.globalVisibleLocalVisible", "1.0"},
        {"return c.filter.useStatic and c.filter.useNotStatic and not c.filter.useTmpStatic", "true"},
        {"return #c:Raycast()", "0"},
        {"return #c:Raycast(Vec3(0,0,0), Vec3(0,0,0))", "0"},
        {"return #c:RaycastTo(Vec3(1,2,3), Vec3(1,2,3))", "0"},
        {"return #c:CapsuleOverlap(Vec3(1,2,3), Vec3(1,2,3), 0.5)", "0"},
        {"return VVCollision.new()", "error: sol: cannot call this constructor (tagged as non-constructible)"},
        {"return Filter.new()", "error: sol: cannot call this constructor (tagged as non-constructible)"},
        {"return Hit.new()", "error: sol: cannot call this constructor (tagged as non-constructible)"},
        {"local f = Filter(false, true); return f.useStatic, f.useNotStatic", "false"},
    });
    // Three ray queries ran: Raycast() without arguments, one with a zero direction and one from a
    // point to itself. The degenerate ones count too, and the capsule query goes to its own
    // counter.
    EXPECT_EQ(log.GetValue("VV-Raycasts-Total", 0.0f), before + 3.0f);
    EXPECT_EQ(log.GetValue("CapsuleOverlaps-Total", 0.0f), capsBefore + 1.0f);
    EXPECT_NE(Run("return c:Raycast(1)").find("sol: no matching function call takes this number of arguments"),
              std::string::npos);

    auto a = server.CreateObject(nullptr, "a");
    auto b = server.CreateObject(nullptr, "b");
    lua::Push(L, a);
    lua_setglobal(L, "a");
    lua::Push(L, b);
    lua_setglobal(L, "b");
    // A list is read up to the first nil, so {a, nil, b} has one entry. Reading f.ignoreList gives
    // a copy, so adding to t does not reach the filter.
    RunTable({
        {"f = Filter({a}, {b}); return f.forceList[1] == a and f.ignoreList[1] == b", "true"},
        {"f.ignoreList = {a, nil, b}; return #f.ignoreList", "1"},
        {"f.forceList = {b, 5}", "error: value of invalid type in table at key : 2 (lua_type : 3)"},
        {"return #f.forceList", "1"},
        {"local t = f.ignoreList; t[2] = b; return #f.ignoreList", "1"},
    });
    // Objects without entities are left out: no error, no filtering.
    RunTable({{"c.filter = f; return #c:Raycast()", "0"}});
    // The refusal to use both lists looks at the entity ids found, not at the lists as written:
    // the query just above had both lists filled and passed because neither object had an entity.
    // With ids 4 and 5 the same kind of filter raises.
    a->SetEntityId(4);
    b->SetEntityId(5);
    EXPECT_EQ(Run("f.forceList = {a}; f.ignoreList = {b}; return c:Raycast()"),
              "error: use either forceList or ignoreList, not both");
    // Both constructors need the Scene global. It stays nil for the next call as well, so these
    // two checks stand at the end of the test.
    EXPECT_EQ(Run("Scene = nil; return Filter()"), "error: requires scene");
    EXPECT_EQ(Run("return VVCollision()"), "error: requires scene");
}

// A filter list set from a table with an element that is not an object: the log line
// names only the element's type, at the object-list reader's own site; the error names
// the key and the Lua type code; the objects before the bad element stay listed.
TEST_F(VoxelLua, FilterListRefusesANonObjectElementWithItsTypeName) {
    // Owns copies of the text and the source location, because the log message is only valid while
    // the sink handles it.
    struct Site {
        std::string text, file, func;
    };
    // A separate sink is needed because the test checks the source file and function of a line,
    // not only its text.
    class SiteSink : public spdlog::sinks::base_sink<std::mutex> {
    public:
        std::vector<Site> lines;

    protected:
        // The source names can be null when a line was logged without a location, and building a
        // string from null is undefined, so those become "". Only errors are kept, because the
        // lines are later matched to the cases by index.
        void sink_it_(const spdlog::details::log_msg& msg) override {
            if (msg.level == spdlog::level::err)
                lines.push_back({std::string(msg.payload.data(), msg.payload.size()),
                                 msg.source.filename ? msg.source.filename : "",
                                 msg.source.funcname ? msg.source.funcname : ""});
        }
        void flush_() override {}
    };
    auto a = server.CreateObject(nullptr, "a");
    auto b = server.CreateObject(nullptr, "b");
    lua::Push(L, a);
    lua_setglobal(L, "a");
    lua::Push(L, b);
    lua_setglobal(L, "b");
    ASSERT_EQ(Run("f = Filter()"), "");
    scenetest::LogCapture capture;
    auto sink = std::make_shared<SiteSink>();
    ASSERT_NE(Logging::GetLogger(), nullptr);
    // The logger is shared with the whole test program, so the sink is taken out again after the
    // loop.
    Logging::GetLogger()->sinks().push_back(sink);
    // Both 5 and 5.5 have the Lua type code 3; only the logged type name tells them apart. Each
    // type name occurs in one row, and the count of 1 per name below depends on that.
    const struct {
        const char* element;
        const char* typeName; // the registered name of the value's type
        int luaType;          // LUA_TNUMBER 3, LUA_TSTRING 4, LUA_TBOOLEAN 1, LUA_TTABLE 5, LUA_TUSERDATA 7
        const char* list;
    } bad[] = {
        {"5", "int64", 3, "forceList"},     {"5.5", "float", 3, "ignoreList"}, {"'a'", "string", 4, "forceList"},
        {"true", "bool", 1, "ignoreList"}, {"{}", "LuaTable", 5, "forceList"}, {"Vec3()", "Vec3f", 7, "ignoreList"},
    };
    // The bad element is third of four, so the error names key 3, a and b are kept, and the last a
    // is not reached.
    for (const auto& c : bad) {
        SCOPED_TRACE(c.element);
        const std::string list = std::string("f.") + c.list;
        EXPECT_EQ(Run(list + " = {a, b, " + c.element + ", a}"),
                  std::string("error: value of invalid type in table at key : 3 (lua_type : ") +
                      std::to_string(c.luaType) + ")");
        // Several rows write the same list. A length of 2 every time shows that a failing write
        // replaces the earlier content and does not append to it.
        EXPECT_EQ(Run("local l = " + list + "; return #l == 2 and l[1] == a and l[2] == b"), "true");
        EXPECT_EQ(capture.Count(std::string("Unexpected type in table: ") + c.typeName), 1);
    }
    auto& sinks = Logging::GetLogger()->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
    // The loop below uses the case number as an index into the captured lines, so the counts have
    // to match before it runs.
    ASSERT_EQ(sink->lines.size(), std::size(bad));
    for (std::size_t i = 0; i < std::size(bad); ++i) {
        EXPECT_EQ(sink->lines[i].text, std::string("Unexpected type in table: ") + bad[i].typeName);
        EXPECT_EQ(sink->lines[i].func, "yq::Lua::TableToVectorAny");
        EXPECT_EQ(sink->lines[i].file, "Core/Script/Script");
    }
}

// CheckFilter fills its two output lists with entity ids, ignore first and force second. On a
// client scene the server ids of the listed objects are translated through the voxel world first.
TEST_F(VoxelLua, CheckFilterTranslatesOnClientsAndRateLimitsItsWarnings) {
    class Translating : public VoxelWorld {
    public:
        bool LoadStaticVoxelFile(const std::string&, const VoxelDataParams&) override { return false; }
        void ClearStaticVoxels() override {}
        // Server id 7 becomes client id 70; every other id gives -1, which CheckFilter treats as
        // having no client id.
        std::int32_t TranslateServerEntityId(std::int32_t id) override { return id == 7 ? 70 : -1; }
    } world;
    client.SetVoxelWorld(&world);
    auto known = client.CreateObject(nullptr, "known");
    auto unknown = client.CreateObject(nullptr, "unknown");
    known->SetEntityId(7);
    unknown->SetEntityId(8);
    VVCollision c(&client);
    c.filter->forceList = {known, unknown};
    std::vector<std::int32_t> ignore, force;
    c.CheckFilter(ignore, force);
    // The known object goes from 7 to 70. The unknown one, with id 8, translates to -1 and is left
    // out, so -1 never reaches the id list.
    EXPECT_EQ(force, std::vector<std::int32_t>{70});
    EXPECT_TRUE(ignore.empty());

    // Eleven objects without a client id (named apart, so the logger's duplicate filter
    // keeps every line): the window of this warning lets ten through.
    c.filter->forceList.clear();
    c.filter->ignoreList.clear();
    for (int i = 0; i < 11; ++i) {
        auto u = client.CreateObject(nullptr, "unknown" + std::to_string(i));
        u->SetEntityId(8);
        c.filter->ignoreList.push_back(u);
    }
    scenetest::LogCapture log;
    ignore.clear();
    c.CheckFilter(ignore, force);
    EXPECT_TRUE(ignore.empty());
    int written = 0;
    // Adds 1 for each matching line; the searched text ends in the common part of the names, so
    // unknown0 to unknown10 all match.
    for (const std::string& line : log.Lines())
        written += line.find("CheckFilter.ignoreList : no client id found unknown") != std::string::npos;
    // The forceList warning raised by the first call does not use up any of these ten.
    EXPECT_EQ(written, 10);
    // Built in C++, the query object needs no scene, unlike the constructor that scripts call. The
    // mask is 8 by default and drops to 0 once globalVisibleLocalVisible is off.
    EXPECT_EQ(VVCollision{}.VisibilityMask(), 8u);
    VVCollision none;
    none.globalVisibleLocalVisible = false;
    EXPECT_EQ(none.VisibilityMask(), 0u);
}

TEST_F(VoxelLua, HitsReadTheirOptionalFieldsAndTravelInBothForms) {
    auto o = server.CreateObject(nullptr, "target");
    Hit h;
    h.pos = TVector3<float>(1, 2, 3);
    h.distance = 4.5f;
    lua::Push(L, h);
    lua_setglobal(L, "h");
    lua::Push(L, o);
    lua_setglobal(L, "o");
    // Only pos and distance were filled in, so normal and color raise instead of returning a zero
    // value that a script could take for real data. HitType is not a global in this state; scripts
    // see the type as a number.
    RunTable({
        {"return h.type", "0"},
        {"return h.obj", "nil"},
        {"return h.distance", "4.5"},
        {"return h.normal", "error: hit.normal is not available on the client - normal/color/material are read by "
                            "the server raycast only"},
        {"return h.color", "error: hit.color is not available on the client - normal/color/material are read by the "
                           "server raycast only"},
        {"h.obj = o; return h.obj == o", "true"},
        {"h.obj = nil; return h.obj", "nil"},
        {"h.pos = Vec3(0,0,0)", "error: sol: cannot write to a readonly property"},
        {"return HitType.ObjectVoxel", "error: [string \"return HitType.ObjectVoxel\"]:1: attempt to index a nil value (global 'HitType')"},
    });

    // Binary form: 44 bytes without the optional fields; the link comes back as its id.
    h.obj = ObjectLink(o);
    XFile out;
    h.XFileWrite(out);
    EXPECT_EQ(out.Data().size(), 44u);
    Hit back;
    XFile in(out.Data());
    back.XFileRead(in);
    EXPECT_EQ(back.pos, h.pos);
    EXPECT_EQ(back.obj.GetId(), o->GetId());
    // Reading a record restores the id alone, because no scene is at hand to look the object up.
    // The lookup happens when a script reads back.obj.
    EXPECT_FALSE(back.obj.GetObject());
    lua::Push(L, back);
    lua_setglobal(L, "back");
    EXPECT_EQ(Run("return back.obj == o"), "true") << "found by id in the state's scene";

    // The three flags decide which optional fields are written, so values without their flag would
    // not travel. With a normal and a colour the record grows from 44 bytes to 44 + 12 + 16,
    // followed by the material.
    Hit full = h;
    full.hasNormal = full.hasColor = full.hasMaterial = true;
    full.normal = TVector3<float>(0, 1, 0);
    full.color = Colorf{0.1f, 0.2f, 0.3f, 0.4f};
    full.material = "granite";
    full.type = HitType::ObjectVoxel;
    XFile fo;
    full.XFileWrite(fo);
    Hit fb;
    XFile fi(fo.Data());
    fb.XFileRead(fi);
    EXPECT_EQ(fb.material, "granite");
    EXPECT_EQ(fb.color.w, 0.4f);
    EXPECT_EQ(fb.type, HitType::ObjectVoxel);

    // Version 1: a colour is three floats, alpha 1.
    std::string v1 = fo.Data();
    // The record starts with a two-byte tag followed by the version, so index 2 is the low byte of
    // the version.
    v1[2] = 1;
    const std::size_t colourAt = 44 + 12; // after the normal
    // The colour starts at 56 and its alpha at 56 + 12 = 68; dropping those 4 bytes leaves the
    // older layout with three floats.
    v1.erase(colourAt + 12, 4);
    Hit old;
    XFile oi(v1);
    old.XFileRead(oi);
    EXPECT_EQ(old.color.w, 1.0f);
    // The material follows the colour, so it comes out whole only if the reader took 12 bytes for
    // the colour and not 16.
    EXPECT_EQ(old.material, "granite");

    // The length has to be given because the last byte is zero; a plain literal would end after
    // three bytes and the record would fail for being short instead of for its tag.
    XFile wrongTag(std::string("\x5b\x02\x02\x00", 4));
    EXPECT_THROW(old.XFileRead(wrongTag), std::runtime_error);
    // The cut leaves the tag and version whole but ends inside the 44 bytes that every hit has.
    XFile shortHit(fo.Data().substr(0, 20));
    try {
        old.XFileRead(shortHit);
        // Without this a read that raises nothing would pass unnoticed, since the only other check
        // sits in the catch block.
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "XFile: File data load failed.");
    }

    XNode node;
    // XSer serves both directions; the read mode of the node decides. Here it fills the tree, and
    // after ToReadMode the same call takes values out of it. The hit type is stored by name, not
    // by number.
    full.XSer(node);
    ASSERT_NE(node.FindChild("HitType"), nullptr);
    EXPECT_EQ(node.FindChild("HitType")->AsString(), "ObjectVoxel");
    Hit fromNode;
    // A value that differs from the written 4.5, so the check below can tell a real read from an
    // untouched field.
    fromNode.distance = 99.0f;
    ToReadMode(node);
    fromNode.XSer(node);
    EXPECT_EQ(fromNode.material, "granite");
    EXPECT_EQ(fromNode.type, HitType::ObjectVoxel);
    EXPECT_EQ(fromNode.distance, 4.5f);
    XNode empty;
    ToReadMode(empty);
    fromNode.XSer(empty);
    EXPECT_EQ(fromNode.distance, 4.5f) << "a missing child keeps the field";

    // As a registry value (what an RPC argument carries).
    XFile ao;
    full.XFileWrite(ao);
    YQAny ab;
    XFile ai(ao.Data());
    ab.XFileReadAs(ai, kHitTypeId);
    // ValueLocation gives an untyped address, so the cast below is only valid once the type id is
    // confirmed.
    ASSERT_EQ(ab.GetTypeId(), kHitTypeId);
    EXPECT_EQ(static_cast<const Hit*>(ab.ValueLocation())->material, "granite");
    XFile written;
    ab.XFileWrite(written);
    // A search instead of an equality check, because the any may write bytes of its own around the
    // hit.
    EXPECT_NE(written.Data().find(ao.Data()), std::string::npos);

    o->Destroy();
    lua::Push(L, o);
    lua_setglobal(L, "dead");
    EXPECT_EQ(Run("h.obj = dead"), "error: Hit::LuaSetObject - can't set destroyed object");
}

TEST_F(VoxelLua, RigidBodyDefaultsFallbacksAndErrors) {
    // Without a physics backend the members fall into two groups: values kept in the component,
    // such as mass, can be written and read back, while values that live in the physics fall back,
    // so velocity stays 0 and sleeping reads true.
    SetRigidBodyPhysics(nullptr);
    auto o = server.CreateObject(nullptr, "body");
    auto rb = o->AddRigidBody();
    SetGlobal("rb", *rb);
    // inertiaMul has a lower limit of 0.001, printed here as the nearest float; both 0 and -2 end
    // there. Torque calls do nothing and stay silent without a body, but GetCollisions raises.
    // Writing mass leaves massByObject on here, which differs from the case with a linked body.
    RunTable({
        {"return rb.simulate and rb.allowSleeping and not rb.startSleeping and rb.massByObject", "true"},
        {"return rb.mass + rb.volume", "0.0"},
        {"local i = rb.inertia; return i.x + i.y + i.z", "3.0"},
        {"return rb.inertiaMul * rb.gravityScale", "1.0"},
        {"return rb.sleeping", "true"},
        {"rb.velocity = Vec3(1,2,3); return rb.velocity.x", "0.0"},
        {"rb.mass = 4; return rb.mass, rb.massByObject", "4.0"},
        {"return rb.massByObject", "true"},
        {"rb.inertiaMul = 0; return rb.inertiaMul", "0.0010000000474975"},
        {"rb.inertiaMul = -2; return rb.inertiaMul", "0.0010000000474975"},
        {"rb:AddTorque(Vec3(1,0,0)); rb:AddAngularImpulse(Vec3(1,0,0))", ""},
        {"return rb:GetCollisions()", "error: Not a valid RigidBody"},
        {"return RigidBody.new()", "error: sol: cannot call this constructor (tagged as non-constructible)"},
        {"rb.volume = 1", "error: sol: cannot write to a readonly property"},
    });
    o->SetOwner(3);
    EXPECT_EQ(Run("rb.simulate = false; rb.simulate = true"),
              "error: Clear Object.owner and enable Object.receiveTransform before enabling RigidBody simulation");
    // The first assignment of the script took effect and the second was refused, so the body stays
    // unsimulated.
    EXPECT_EQ(Run("return rb.simulate"), "false");

    o->RemoveComponent(rb.get());
    EXPECT_EQ(Run("return rb.mass"), "error: Component is destroyed");
    // Member access raises after removal, but the torque call is silently dropped and comparison
    // still works.
    EXPECT_EQ(Run("rb:AddTorque(Vec3(1,0,0)); return rb == rb"), "true");
}

TEST_F(VoxelLua, RigidBodyWithPhysicsFollowsTheMassAndInertiaRules) {
    legacy_test::LinkedBody body("body");
    ASSERT_TRUE(body.Valid() && body.Object().kinetic);
    auto o = server.CreateObject(nullptr, "body");
    // The id ties the object to the physics body and is set before the component is added, which
    // then starts out simulated.
    o->SetZdObjId(body.Id());
    auto rb = o->AddRigidBody();
    SetGlobal("rb", *rb);
    EXPECT_TRUE(body.Kinetics().simulated);

    XFile rec;
    {
        RigidBody loaded;
        XFile tmp;
        loaded.XFileWrite(tmp);
        std::string bytes = tmp.Data();
        const float five = 5.0f;
        // The mass follows the 4-byte header, 21 further bytes and the two sleep flags, so it
        // starts at 27. That is not aligned for a float, hence the memcpy.
        std::memcpy(bytes.data() + 4 + 21 + 2, &five, 4); // mass after the two sleep flags
        rec = XFile(bytes);
    }
    rb->XFileRead(rec);
    EXPECT_EQ(rb->GetLoadedMass(), 5.0f);
    // Setting mass turns massByObject off; turning it on again brings back the loaded 5, not the 2
    // just written. Angular velocity is in degrees for scripts and converted for storage, so 1
    // comes back as 0.99999994. AddForce wakes the sleeping body.
    RunTable({
        {"rb.mass = 2; return rb.massByObject", "false"},
        {"rb.massByObject = true; return rb.mass, rb.massByObject", "5.0"},
        {"rb.angularVelocity = Vec3(1, 0, 0); return rb.angularVelocity.x", "0.99999994039536"},
        {"rb.angularVelocity = Vec3(90, 0, 0); return rb.angularVelocity.x", "90.0"},
        {"return rb.sleeping", "false"},
        {"rb.sleeping = true; return rb.sleeping", "true"},
        {"rb:AddForce(Vec3(0, 10, 0)); return rb.sleeping", "false"},
        {"rb.centerOfMass = Vec3(0, 0.5, 0); return rb.centerOfMass.y", "0.5"},
        {"rb.inertia = Vec3(2, 4, 8); return rb.inertiaByObject", "false"},
        {"rb.gravityScale = 0.5", ""},
        {"return #rb:GetCollisions(), #rb:GetCollisions(0), #rb:GetCollisions(1)", "0"},
    });
    // The physics keeps inverses: the restored mass 5 gives 1 / 5 = 0.2, and the third inertia
    // component 8 gives 1 / 8 = 0.125 below.
    EXPECT_EQ(body.Dynamics().invMass, 0.2f);
    EXPECT_EQ(body.Dynamics().centreOffset, 1);
    EXPECT_EQ(body.Dynamics().InertiaForm(), 2);
    EXPECT_EQ(body.Dynamics().invInertia[2], 0.125f);
    EXPECT_EQ(body.Dynamics().scale, 0.5f);
    ASSERT_NE(body.Kinetics().influences, nullptr);
    // The low six bits of the flags tell the kind of influence. AddForce left exactly one entry,
    // so next is null.
    EXPECT_EQ(body.Kinetics().influences->flags & 0x3Fu, 1u);
    EXPECT_EQ(body.Kinetics().influences->next, nullptr);

    // Events of both lists, filtered by type.
    auto impulse = std::make_shared<PhysSimEvent>();
    impulse->eventType = PhysSimEventType::Impulse;
    auto force = std::make_shared<PhysSimEvent>();
    force->eventType = PhysSimEventType::Force;
    server.CollisionEventsA()[body.Id()].push_back(impulse);
    server.CollisionEventsB()[body.Id()].push_back(force);
    // No argument and 0 both mean no filter and return the events of both lists. The "or 2" keeps
    // the row working in a state where PhysSimEventType is not registered.
    RunTable({
        {"return #rb:GetCollisions()", "2"},
        {"return #rb:GetCollisions(0)", "2"},
        {"return #rb:GetCollisions(PhysSimEventType and PhysSimEventType.Force or 2)", "1"},
        {"return rb:GetCollisions(1)[1].eventType", "1"},
        {"return rb:GetCollisions()[2].cldr", "nil"},
    });

    // Impulse at a point: the lever is relative to the world centre of mass (the
    // transform's translation in voxel units plus the rotated centre of mass).
    yq::Mat4f m = yq::Mat4f::Identity();
    // The translation stands in the last row of the matrix; 8192 voxel units are one unit for
    // scripts.
    m(3, 0) = 8192.0f;
    ASSERT_TRUE(body.SetTransform(m));
    // The first argument is the point, the second the impulse. The centre of mass lies at (1, 0,
    // 0) + (0, 0.5, 0) = (1, 0.5, 0), so the point (1, 1, 0) gives the lever (0, 0.5, 0) expected
    // below.
    EXPECT_EQ(Run("rb:AddImpulse(Vec3(1, 1, 0), Vec3(0, 0, 3))"), "");
    const KqPhysStepInfluenceRec* newest = body.Kinetics().influences;
    ASSERT_NE(newest, nullptr);
    // New influences go to the head of the list; the earlier force is still behind this one.
    ASSERT_NE(newest->next, nullptr);
    EXPECT_EQ(newest->flags & 0x3Fu, 4u);
    EXPECT_EQ(TVector3<float>(newest->lever[0], newest->lever[1], newest->lever[2]), TVector3<float>(0.0f, 0.5f, 0.0f));
    EXPECT_EQ(newest->vector[2], 3.0f);
    EXPECT_EQ(newest->magnitude, 1.0f);

    EXPECT_EQ(Run("rb.simulate = false; return rb.velocity.x"), "0.0");
    EXPECT_FALSE(body.Kinetics().simulated);
}

TEST_F(VoxelLua, RigidBodyReadsTheInertiaFormsAndKeepsInversesFinite) {
    legacy_test::LinkedBody body("spinner");
    ASSERT_TRUE(body.Valid() && body.Object().kinetic);
    auto o = server.CreateObject(nullptr, "spinner");
    o->SetZdObjId(body.Id());
    auto rb = o->AddRigidBody();
    SetGlobal("rb", *rb);
    // A reference into the linked body: the test plants stored forms through it and sees what
    // scripts write.
    _KqPhysDynamicProps& d = body.Dynamics();

    // The inertia read back per stored form, divided by the multiplier.
    struct FormCase {
        // The form says how many of the nine floats count: none for 0, one for 1, three for 2, and
        // a full 3x3 matrix for 3.
        std::int32_t form;
        float inv[9];
        float mul;
        const char* expected;
    };
    // The second component in the third row is 1 / 0.25 = 4, divided by the multiplier 2 to give
    // 2. The 9s in the matrix row are fillers that must not show, as only entries 0, 4 and 8 are
    // read. A stored inverse of 0 reads as 0, not as infinity.
    const FormCase forms[] = {
        {0, {}, 1.0f, "1.0 1.0 1.0"},
        {1, {0.5f}, 1.0f, "2.0 2.0 2.0"},
        {2, {0.5f, 0.25f, 0.125f}, 2.0f, "1.0 2.0 4.0"},
        {3, {0.5f, 9, 9, 9, 0.25f, 9, 9, 9, 0.125f}, 1.0f, "2.0 4.0 8.0"},
        {2, {0.0f, 0.25f, 0.125f}, 1.0f, "0.0 4.0 8.0"},
    };
    scenetest::LogCapture log;
    for (const FormCase& c : forms) {
        rb->SetInertiaMul(c.mul);
        // Only the two form bits are replaced; the other flags of the body stay as they were. The
        // multiplier is set before this so the planted values are the last ones written.
        d.flags = (d.flags & ~3) | c.form;
        std::memcpy(d.invInertia, c.inv, sizeof d.invInertia);
        EXPECT_EQ(Run("local i = rb.inertia; return i.x .. ' ' .. i.y .. ' ' .. i.z"), c.expected) << c.form;
    }
    rb->SetInertiaMul(1.0f);

    // The never-loaded inertia (0, 0, 0) is what inertiaByObject selects: no inverse.
    EXPECT_EQ(Run("rb.inertiaByObject = false; rb.inertiaByObject = true"), "");
    EXPECT_EQ(d.InertiaForm(), 2);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(d.invInertia[k], 0.0f) << k;
    EXPECT_EQ(Run("rb.inertia = Vec3(0, 2, 4)"), "");
    EXPECT_EQ(d.invInertia[0], 0.0f);
    EXPECT_EQ(d.invInertia[1], 0.5f);
    // Mass 0 and a non-finite mass: the member reads the value, the physics gets 0.
    struct MassCase {
        const char* script;
        const char* reads;
    };
    const MassCase masses[] = {{"rb.mass = 0", "0.0"}, {"rb.mass = -1", "-1.0"}, {"rb.mass = 0/0", "nan"},
                               {"rb.mass = 1/0", "inf"}};
    // The search is for a part of the text because a NaN may be printed with a sign in front.
    for (const MassCase& c : masses) {
        EXPECT_EQ(Run(c.script), "");
        EXPECT_EQ(d.invMass, 0.0f) << c.script;
        EXPECT_NE(Run("return rb.mass").find(c.reads), std::string::npos) << c.script;
    }
    EXPECT_EQ(Run("rb.mass = 4"), "");
    // A valid mass after the non-finite ones gives 1 / 4 again, so the earlier values leave no
    // trace in the physics.
    EXPECT_EQ(d.invMass, 0.25f);
    // One warning per object and kind, however often it happens.
    EXPECT_EQ(log.Count("mass of 0, below 0 or not finite has no inverse; the physics takes 0"), 1);
    EXPECT_EQ(log.Count("inertia component of 0, below 0 or not finite has no inverse; the physics takes 0"), 1);
    // The warnings must not print an infinite value; their own word "finite" does not contain
    // "inf".
    for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("inf"), std::string::npos) << line;

    // Instant velocity changes wake the body; the angular one is in degrees.
    RunTable({
        {"rb.sleeping = true; rb:AddAcceleration(Vec3(1, 2, 3)); return rb.velocity.z", "3.0"},
        {"return rb.sleeping", "false"},
        {"rb.sleeping = true; rb:AddAngularAcceleration(Vec3(0, 180, 0)); return rb.angularVelocity.y", "180.0"},
        {"return rb.sleeping", "false"},
    });
    // 180 degrees is stored in radians. AddAcceleration above changed the velocity by the full 3
    // although the mass is 4, so the value is not divided by the mass.
    EXPECT_FLOAT_EQ(body.Kinetics().angularVelocity[1], 3.1415925f);
    EXPECT_EQ(body.Kinetics().awakeLevel, 1.0f);
}

// Runs without the fixture, as the records need neither a Lua state nor a scene, and therefore
// registers the types itself.
TEST(RigidBodyRecords, BothFormsRoundTripAndDamagedRecordsRaise) {
    scenetest::RegisterTypesOnce();
    RigidBody a;
    XNode node;
    a.XSer(node);
    for (const char* key : {"StartSleeping", "AllowSleeping", "Mass", "MassByObject", "InertiaByObject", "Inertia",
                            "InertiaMul", "GravityScale"})
        EXPECT_NE(node.FindChild(key), nullptr) << key;
    RigidBody b;
    XNode partial;
    ToReadMode(partial);
    b.XSer(partial);
    // Nothing was in the tree, yet the loaded copy holds the default (1, 1, 1) and not the (0, 0,
    // 0) of a body that was never read.
    EXPECT_EQ(b.GetLoadedInertia(), TVector3<float>(1, 1, 1)) << "loaded copies are taken after every read";

    XFile out;
    a.XFileWrite(out);
    // In order: header, the 21 bytes ahead of the body's own fields, two sleep flags, mass, two
    // by-object flags, three inertia floats, then the inertia multiplier and gravity scale; 53
    // bytes in total.
    EXPECT_EQ(out.Data().size(), 4u + 21u + 2u + 4u + 2u + 12u + 8u);
    std::string tag = out.Data();
    tag[0] = static_cast<char>(0xC0);
    XFile t(tag);
    EXPECT_THROW(b.XFileRead(t), std::runtime_error);
    std::string ver = out.Data();
    // The tag stays intact so that the read gets as far as the version check, which has its own
    // message.
    ver[2] = 2;
    XFile v(ver);
    try {
        b.XFileRead(v);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "XFile: LoadTypeVer: Serializable version mismatch.");
    }
    // One missing byte is enough: the last float is incomplete, and the read raises instead of
    // filling it up.
    XFile cut(out.Data().substr(0, out.Data().size() - 1));
    try {
        b.XFileRead(cut);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "XFile: File data load failed.");
    }
}

} // namespace
