// The voxel queries as scripts call them, against a renderer that holds one surface:
// reach, units, the hit's fields, visibility classes and the filter lists.
//
// The world: one entity whose root holds a floor facing up with its top at 704 fixed
// units (0.0859375 world units at 8192 fixed units per world unit). Expected values are
// worked out from that geometry alone:
//   ray from (100, 100, 3000)/8192 straight down: contact at z = 704/8192, distance
//   (3000 - 704)/8192 = 0.2802734375; a direction shorter than that reaches nothing.
//   capsule along +x at z = 754/8192 of radius 200/8192: it sinks 150 fixed units into
//   the floor, so its distance (the collision result's, not pos1 to the contact) is
//   -150/8192 = -0.018310546875.

#include "Core/Script/LuaBind.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/ShapeLua.h"
#include "Scene/VoxelApi.h"
#include "kqRendScene/kqRendYQVVCDWithVV/YQVVRendererWithCD.h"

#include "SceneLuaSupport.h"
#include "Scene/SceneTestSupport.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace yq;
using namespace yq::scene;
using namespace YQRendVolume;
using Coder = _PrecompiledRAtomManag;

// A stored gelm: cell (x, y, z), extent, orientation, side.
std::uint64_t GElm(int x, int y, int z, int w, int h, int o, int side) {
    const std::uint32_t w0 = std::uint32_t(x) | std::uint32_t(y) << 6 | std::uint32_t(z) << 12 |
                             std::uint32_t(w - 1) << 19 | std::uint32_t(o) << 24 | std::uint32_t(side) << 26;
    const std::uint32_t w1 = std::uint32_t(h - 1) << 26;
    return std::uint64_t(w0) | std::uint64_t(w1) << 32;
}

class VoxelQueryLua : public ::testing::Test {
protected:
    void SetUp() override {
        scenetest::RegisterTypesOnce();
        L = state.Get();
        scenetest::OpenSceneState(L);
        LuaReg_VoxelApi(L);
        Scene::LuaReg(L);
        ServerScene::LuaReg(L, true);
        lua::Push(L, static_cast<ServerScene*>(&server));
        lua_setglobal(L, "Scene");

        r.Init(&rv, nullptr);
        source = r.CreateSource();
        r.GetSource(source)->coder = &coder;
        entity = r.CreateEntity(source, 12);
        _Entity* e = r.GetEntity(entity);
        e->ag_elm.aabb = AABBi::Make(0, 0, 0, 4096, 4096, 4096);
        for (RootCell& c : e->rootCells->cells)
            c.node->setStatus(NODE_STATUS_EMPTY);
        _RendYQVVGraphNode* root = e->rootCells->cells[RootCellIndex(0, 0, 0, 12)].node;
        root->setStatus(NODE_STATUS_DATA);
        root->setOctEmpty(0xFF);
        StoreFloor();
        SetVoxelCollisionRenderer(&r);

        RunOk("x, z0 = 100 / 8192, 3000 / 8192; eye = Vec3(x, x, z0); c = VVCollision()");
    }
    void TearDown() override {
        SetVoxelCollisionRenderer(nullptr);
        server.ForceDestroyAllObjects();
        LuaDocClass::LuaDocBegin();
    }

    // The floor: cells z = 10 across the root, facing up (top face at 11 x 64 = 704).
    void StoreFloor() {
        const int t = coder.GetOrAlloc(Coder::_RAtomPos(0, 0, 0, -1, entity));
        YQVVStateRecord h;
        h.start = 0;
        h.end = 100;
        h.tsegm.width = h.tsegm.height = 64;
        h.tsegm.bitsPerTexel = 32;
        h.tsegm.count = 1;
        h.tsegm.sampleFormat = FORMAT_R8G8B8A8;
        h.tsegm.decodedSize = 64 * 64 * 4;
        h.geom.gelmsPerGChunk = 1024;
        h.geom.bytesPerGElm = 8;
        h.geom.gelmCount = 1;
        h.geom.gchunkCount = 1;
        h.geomDecodedSize = 8;
        const int s = coder.AddRAtomStateHeader(255, t, h);
        Coder::_RAtomStateRec* st = coder.GetState(t, s);
        std::vector<std::uint32_t> texels(64 * 64, 0xFFFFFFFFu);
        ASSERT_EQ(st->tsegm.InsertFromBuffer(coder.Pool(), texels.data(), std::int64_t(texels.size() * 4), false), 0);
        const std::uint64_t floor = GElm(0, 0, 10, 32, 32, 0, 1);
        ASSERT_EQ(st->geom.InsertFromBuffer(coder.Pool(), &floor, 8, false), 0);
        st->dataLoaded = 1;
    }

    std::string Run(const std::string& code) { return scenetest::RunFirst(L, code); }
    void RunOk(const std::string& code) { ASSERT_EQ(Run(code), "") << code; }

    lua::OwnedState state;
    lua_State* L = nullptr;
    ServerScene server{nullptr, nullptr, nullptr, nullptr, nullptr};
    RendVars rv;
    YQVVRendererWithCD r;
    Coder coder;
    std::int32_t source = -1, entity = -1;
};

// One row: a chunk returning the query's table as `h`, and what the script reads of it.
struct QueryCase {
    const char* query;
    bool hit;
    double z, distance; // world units, when hit
    bool ray = true;
};

TEST_F(VoxelQueryLua, RaysReachAsFarAsTheirDirectionAndReportWorldUnits) {
    const double hitZ = 704.0 / 8192.0, rayDistance = (3000.0 - 704.0) / 8192.0;
    const QueryCase cases[] = {
        {"return c:Raycast(eye, Vec3(0, 0, -1))", true, hitZ, rayDistance},
        {"return c:Raycast(eye, Vec3(0, 0, -0.3))", true, hitZ, rayDistance},
        {"return c:Raycast(eye, Vec3(0, 0, -0.25))", false, 0, 0},
        {"return c:Raycast(eye, Vec3(0, 0, 1))", false, 0, 0},
        {"return c:RaycastTo(eye, Vec3(x, x, 0.08))", true, hitZ, rayDistance},
        {"return c:RaycastTo(eye, Vec3(x, x, 0.1))", false, 0, 0},
        {"c.rayPos = eye; c.rayDir = Vec3(0, 0, -2); return c:Raycast()", true, hitZ, rayDistance},
        // The Vec3 argument rule: a Vec4 or a Color stands for its first three values.
        {"return c:Raycast(Vec4(x, x, z0, 7), Color(0, 0, -1, 1))", true, hitZ, rayDistance},
        {"return c:CapsuleOverlap(Vec3(x, x, 754 / 8192), Vec3(x + 300 / 8192, x, 754 / 8192), 200 / 8192)", true,
         hitZ, -150.0 / 8192.0, false},
        {"return c:CapsuleOverlap(Vec3(x, x, 1004 / 8192), Vec3(x + 300 / 8192, x, 1004 / 8192), 200 / 8192)", false,
         0, 0},
    };
    for (const QueryCase& q : cases) {
        SCOPED_TRACE(q.query);
        RunOk(std::string("h = (function() ") + q.query + " end)()");
        if (!q.hit) {
            EXPECT_EQ(Run("return #h"), "0");
            continue;
        }
        ASSERT_EQ(Run("return #h"), "1");
        lua_settop(L, 0);
        ASSERT_EQ(luaL_dostring(L, "return h[1].pos.x, h[1].pos.y, h[1].pos.z, h[1].distance"), LUA_OK);
        // A ray's contact lies under its origin; a capsule's anywhere under its segment
        // (x from 100 to 400 fixed units).
        EXPECT_GE(lua_tonumber(L, 1), 99.5 / 8192.0);
        EXPECT_LE(lua_tonumber(L, 1), (q.ray ? 100.5 : 400.5) / 8192.0);
        EXPECT_NEAR(lua_tonumber(L, 2), 100.0 / 8192.0, 0.5 / 8192.0);
        EXPECT_NEAR(lua_tonumber(L, 3), q.z, 0.5 / 8192.0);
        EXPECT_NEAR(lua_tonumber(L, 4), q.distance, 0.5 / 8192.0);
        lua_settop(L, 0);
        EXPECT_EQ(Run("return h[1].type"), "0");
        EXPECT_EQ(Run("return h[1].obj"), "nil");
        EXPECT_EQ(Run("return h[1].normal"), "error: hit.normal is not available on the client - normal/color/material "
                                             "are read by the server raycast only");
        EXPECT_EQ(Run("return h[1].material"), "error: hit.material is not available on the client - "
                                               "normal/color/material are read by the server raycast only");
    }
}

// Each switch lets one class of entity be hit: 8 globally and locally visible,
// 4 globally visible only, 2 locally visible only, 1 neither.
TEST_F(VoxelQueryLua, EachVisibilitySwitchAdmitsItsOwnEntityClass) {
    const struct {
        std::uint8_t flags;
        const char* admits;
    } classes[] = {
        {_Entity::kGlobalVisibility | _Entity::kLocalVisibility, "globalVisibleLocalVisible"},
        {_Entity::kGlobalVisibility, "globalVisibleLocalInvisible"},
        {_Entity::kLocalVisibility, "globalInvisibleLocalVisible"},
        {0, "globalInvisibleLocalInvisible"},
    };
    const char* switches[] = {"globalVisibleLocalVisible", "globalVisibleLocalInvisible",
                              "globalInvisibleLocalVisible", "globalInvisibleLocalInvisible"};
    _Entity* e = r.GetEntity(entity);
    const std::uint8_t kept = e->entityFlags & ~(_Entity::kGlobalVisibility | _Entity::kLocalVisibility);
    for (const auto& cls : classes) {
        e->entityFlags = std::uint8_t(kept | cls.flags);
        for (const char* on : switches) {
            SCOPED_TRACE(std::string("entity admitted by ") + cls.admits + ", query with " + on);
            std::string code = "local q = VVCollision()";
            for (const char* s : switches)
                code += std::string("; q.") + s + " = " + (s == on ? "true" : "false");
            code += "; return #q:Raycast(eye, Vec3(0, 0, -1))";
            EXPECT_EQ(Run(code), std::string(on) == cls.admits ? "1" : "0");
        }
    }
    e->entityFlags = std::uint8_t(kept | _Entity::kGlobalVisibility | _Entity::kLocalVisibility);
    EXPECT_EQ(Run("local q = VVCollision(); q.globalVisibleLocalVisible = false; "
                  "return #q:CapsuleOverlap(Vec3(x, x, 754 / 8192), Vec3(x + 300 / 8192, x, 754 / 8192), 200 / 8192)"),
              "0")
        << "no switch on: the mask is 0 and nothing qualifies";
}

// On the server an object's entity id is the renderer's own: an ignored object's entity
// is skipped, a forced list tests only its entities.
TEST_F(VoxelQueryLua, FilterListsChooseTheEntitiesTheQueryTests) {
    auto floor = server.CreateObject(nullptr, "floor");
    auto other = server.CreateObject(nullptr, "other");
    floor->SetEntityId(entity);
    other->SetEntityId(entity + 40); // no such entity
    lua::Push(L, floor);
    lua_setglobal(L, "floor");
    lua::Push(L, other);
    lua_setglobal(L, "other");
    const struct {
        const char* filter;
        const char* hits;
    } cases[] = {
        {"Filter()", "1"},
        {"Filter({}, {floor})", "0"},
        {"Filter({}, {other})", "1"},
        {"Filter({floor}, {})", "1"},
        {"Filter({other}, {})", "0"},
        {"Filter({other, floor}, {})", "1"},
    };
    for (const auto& f : cases) {
        SCOPED_TRACE(f.filter);
        EXPECT_EQ(Run(std::string("c.filter = ") + f.filter + "; return #c:Raycast(eye, Vec3(0, 0, -1))"), f.hits);
        EXPECT_EQ(Run(std::string("c.filter = ") + f.filter +
                      "; return #c:CapsuleOverlap(Vec3(x, x, 754 / 8192), Vec3(x + 300 / 8192, x, 754 / 8192), "
                      "200 / 8192)"),
                  f.hits);
    }
}

// On a client the warning about an object the client's renderer does not know is
// written from the filter check's own site, naming the object.
TEST_F(VoxelQueryLua, AnUntranslatableObjectIsWarnedAboutFromTheFilterCheck) {
    struct Line {
        std::string text, file, func;
    };
    class SiteSink : public spdlog::sinks::base_sink<std::mutex> {
    public:
        std::vector<Line> lines;

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            if (msg.level == spdlog::level::warn)
                lines.push_back({std::string(msg.payload.data(), msg.payload.size()),
                                 msg.source.filename ? msg.source.filename : "",
                                 msg.source.funcname ? msg.source.funcname : ""});
        }
        void flush_() override {}
    };
    Scene client{"ClientScene", nullptr, nullptr, nullptr, nullptr, false, nullptr};
    auto ghost = client.CreateObject(nullptr, "ghost-of-the-floor");
    ghost->SetEntityId(entity);
    VVCollision c(&client);
    c.filter->forceList = {ghost};
    scenetest::LogCapture capture;
    auto sink = std::make_shared<SiteSink>();
    ASSERT_NE(Logging::GetLogger(), nullptr);
    Logging::GetLogger()->sinks().push_back(sink);
    const std::optional<Hit> hit = c.CastRay(TVector3<float>(100.0f / 8192, 100.0f / 8192, 3000.0f / 8192),
                                             TVector3<float>(0, 0, -1));
    auto& sinks = Logging::GetLogger()->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
    EXPECT_TRUE(hit) << "a force list that yields no client id tests every entity";
    ASSERT_EQ(sink->lines.size(), 1u);
    EXPECT_EQ(sink->lines[0].text, "CheckFilter.forceList : no client id found ghost-of-the-floor");
    EXPECT_EQ(sink->lines[0].func, "yq::scene::VVCollision::CheckFilter");
    EXPECT_NE(sink->lines[0].file.find("Scene/VoxelApi"), std::string::npos) << sink->lines[0].file;
    ghost->SetEntityId(-1);
    client.ForceDestroyAllObjects();
}

// The records' Lua faces: no constructor, Overlap's four read-write fields with the
// shape as its own Lua type, PhysSimEvent's read-only fields with their defaults.
TEST_F(VoxelQueryLua, OverlapAndCollisionEventRecordsAsScriptsSeeThem) {
    LuaReg_Shapes(L);
    auto rock = server.CreateObject(nullptr, "rock");
    lua::Push(L, rock);
    lua_setglobal(L, "rock");
    lua::Push(L, std::make_shared<Overlap>());
    lua_setglobal(L, "ov");
    lua::Push(L, std::make_shared<PhysSimEvent>());
    lua_setglobal(L, "ev");
    const std::pair<const char*, const char*> cases[] = {
        {"return Overlap.new()", "error: sol: cannot call this constructor (tagged as non-constructible)"},
        {"return PhysSimEvent.new()", "error: sol: cannot call this constructor (tagged as non-constructible)"},
        {"return ov.radius, ov.center.x", "0.0"},
        {"return ov.obj", "nil"},
        {"return ov.shape", "nil"},
        {"ov.center = Vec3(1, 2, 3); ov.radius = 2.5; ov.obj = rock; return ov.center.z + ov.radius", "5.5"},
        {"return ov.obj == rock", "true"},
        {"ov.shape = Box(Vec3(1, 2, 3), Vec3(4, 5, 6)); return ov.shape", "Box(pos=[1, 2, 3], size=[4, 5, 6], rot={ 1, [0, 0, 0] })"},
        {"return ev.size + ev.pos.x + ev.impactNormal.y + ev.cldeeNormal.z", "0.0"},
        {"return ev.eventType, ev.targetType", "0"},
        {"return ev.cldr, ev.cldee", "nil"},
        {"return ev.cldeeMaterial", ""},
        {"ev.size = 1", "error: sol: cannot write to a readonly property"},
        {"ev.cldr = rock", "error: sol: cannot write to a readonly property"},
    };
    for (const auto& [code, want] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(Run(code), want);
    }
    EXPECT_NE(Run("return VVCollision(5)")
                  .find("sol: no matching function call takes this number of arguments and the specified types"),
              std::string::npos);
    EXPECT_EQ(Run("return pcall(Hit)"), "false") << "Hit's table cannot be called";
    EXPECT_EQ(Run("return pcall(Overlap)"), "false");
    EXPECT_EQ(Run("return pcall(PhysSimEvent)"), "false");
    EXPECT_NE(Run("ov.shape = 5").find("error: "), std::string::npos) << "a non-shape value is refused";
}

} // namespace
