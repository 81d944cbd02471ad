// The agent's object search: objects of the legacy scene whose voxels live in an atlas
// collection, searched in their element's frame, against the static collections.
#include <gtest/gtest.h>

#include <cstring>

#include "AtlasCrate.h"
#include "InteractWorld.h"
#include "game_volume/kqProjCore.h"
#include "game_volume/kqVolumeInteract.h"
#include "game_volume/kqVolumeInteractExec.h"
#include "kqPhys/KqPhysWorld.h"
#include "game_core/PrimVolumeIsect.h"
#include "game_volume/kqVolumeAgentRCollection.h"
#include "kqRendScene/LegacyScene/SceneCell.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "support/LegacyLogCapture.h"

namespace YQPlotterAgent {
namespace {

using Info = YQSceneIsect::_VolumeIsectInfo;
constexpr const char* kMissing = "Error: _PrimVolumeIsectAgent::_GetIsect(..): db_segm_ptr points to non-existent atlas elm!\n";

ZdCDRaySegm Down(float x, float y, float z, float length) {
  ZdCDRaySegm r;
  r.origin[0] = x, r.origin[1] = y, r.origin[2] = z;
  r.dir[0] = 0, r.dir[1] = -1, r.dir[2] = 0;
  r.length = length;
  return r;
}

// Collection 0: a static floor; collection 1: an atlas collection whose geometry holds
// a 16-voxel crate at (0, 100, 0), placed by one object of the legacy scene.
class Objects : public ::testing::Test {
 protected:
  void SetUp() override {
    w = GetLegacySceneWorld();
    interact_test::BuildAtlasCrate(world, *w);
    crate = AddObject({8, 108, 8}, {0, 100, 0});
  }
  void TearDown() override { w->Destroy(false); }

  void WriteElement(std::array<int32_t, 3> at, uint8_t kind, uint8_t lodCount, uint8_t lodOffset, const AABBi& box) {
    interact_test::WriteAtlasElement(world, at, kind, lodCount, lodOffset, box);
  }
  _ZdObj2_* AddObject(std::array<int32_t, 3> position, std::array<int32_t, 3> element) {
    return interact_test::AddAtlasObject(*w, position, element);
  }

  interact_test::World world{2};
  LegacySceneWorld* w = nullptr;
  _ZdObj2_* crate = nullptr;
};

TEST_F(Objects, NearerObjectOrStaticByKind) {
  struct Case {
    int32_t kind;
    int collection;
    int y;
  } cases[] = {{0, 1, 115}, {1, 1, 115}, {2, 0, 7}, {3, 1, 115}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    _PrimVolumeIsectAgent a(&world.table, -1);
    ZdCDRaySegm ray = Down(8, 200, 8, 400);
    Info r;
    a.Intersect(r, ray, ~0ull, 0, c.kind);
    EXPECT_EQ(r.collectionId, c.collection);
    EXPECT_EQ(r.pos[1], c.y);
    EXPECT_EQ(r.worldPos[1], c.y);
    EXPECT_NEAR(ray.length, 200.0f - float(c.y), 1e-3f);
    EXPECT_EQ(r.object, c.collection == 1 ? crate : nullptr);
    if (c.collection == 1) {
      EXPECT_EQ(r.transform.id, crate->oidx);
    }
  }
}

// An object moved away from its element: the hit is found in the element's frame and
// its world position follows the object.
TEST_F(Objects, ObjectFrame) {
  crate->position[0] += 1000;
  SceneCell::InsertObject(*w, w->root, crate, false);
  _PrimVolumeIsectAgent a(&world.table, 2);  // only the atlas collection's objects
  ZdCDRaySegm ray = Down(1008, 200, 8, 400);
  Info r;
  a.Intersect(r, ray, ~0ull, 0, 3);
  EXPECT_EQ(r.collectionId, 1);
  EXPECT_EQ(r.pos[0], 8);
  EXPECT_EQ(r.pos[1], 115);
  EXPECT_EQ(r.worldPos[0], 1008);
  EXPECT_EQ(r.worldPos[1], 115);
}

TEST_F(Objects, FartherObjectLeavesTheStaticHit) {
  world.Fill(0, 150, 0, 32, 160, 32, 0);
  world.Rebuild(0);
  for (int32_t kind : {0, 1}) {
    _PrimVolumeIsectAgent a(&world.table, -1);
    ZdCDRaySegm ray = Down(8, 200, 8, 400);
    Info r;
    a.Intersect(r, ray, ~0ull, 0, kind);
    EXPECT_EQ(r.collectionId, 0) << kind;
    EXPECT_EQ(r.pos[1], 159) << kind;
    EXPECT_EQ(r.object, nullptr) << kind;
  }
}

// Elements that are absent or whose stored LOD count or offset leaves the collection's
// range are missing: the error, the object skipped, nothing read past the element.
TEST_F(Objects, MissingAndBrokenElements) {
  const int count = world.Head(1).GetViewCount();
  struct Case {
    const char* what;
    uint8_t kind, lodCount, lodOffset;
    bool write;
  } cases[] = {
      {"absent", 0, 0, 0, false},
      {"not an object element", 1, uint8_t(count + 2), 0, true},
      {"count behind a pointer", 2, 0x80 | 4, 0, true},
      {"count beyond the range", 2, uint8_t(count + 9), 0, true},
      {"offset beyond the range", 2, uint8_t(count + 2), 40, true},
      {"negative offset", 2, uint8_t(count + 2), 0x7F, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::array<int32_t, 3> at{64, 100, 64};
    if (c.write) WriteElement(at, c.kind, c.lodCount, c.lodOffset, AABBi::Make(64, 100, 64, 80, 116, 80));
    world.Fill(64, 100, 64, 80, 116, 80, 1);
    world.Rebuild(1);
    _ZdObj2_* broken = AddObject({72, 108, 72}, at);
    legacy_test::LegacyLogCapture log;
    _PrimVolumeIsectAgent a(&world.table, -1);
    ZdCDRaySegm ray = Down(72, 200, 72, 400);
    Info r;
    a.Intersect(r, ray, ~0ull, 0, 3);
    EXPECT_EQ(log.Count(kMissing), 1u);
    EXPECT_EQ(r.collectionId, -1);
    EXPECT_EQ(r.object, nullptr);
    w->voxelSegments.erase(broken->oidx);
  }
}

TEST_F(Objects, IntervalOutsideTheElementSkipsItUnlessClamped) {
  const int count = world.Head(1).GetViewCount();
  // The element covers LODs 0 to count - 2; a request above that is clamped or skipped.
  for (uint32_t flags : {3u, 0u}) {
    _PrimVolumeIsectAgent a(&world.table, -1);
    a.flags = flags;
    ZdCDRaySegm ray = Down(8, 200, 8, 400);
    Info r;
    a.Intersect(r, ray, PackLodInterval(count - 1, count - 1), 0, 3);
    EXPECT_EQ(r.collectionId, flags ? 1 : -1) << flags;
    if (flags) {
      EXPECT_EQ(r.lod_i, count - 2);
    }
  }
}

// The printing forms: level 1 lists the objects near the prim and each examined object's
// collection and interval, marking the hit; level 2 adds the element frame's prim and
// the element's interval; level 0 prints none of it; every level finds the same hit.
TEST_F(Objects, DebugTextsNameTheObjectsAndTheirIntervals) {
  const int count = world.Head(1).GetViewCount();
  const std::string element = "mask_lod_interval=(0," + std::to_string(count - 2) + ") mask_sdp_interval=(0," +
                              std::to_string(count - 2) + ") sdp_code(NO_MATCH?)=0";
  for (int32_t level : {0, 1, 2}) {
    SCOPED_TRACE(level);
    legacy_test::LegacyLogCapture log;
    _PrimVolumeIsectAgent a(&world.table, -1);
    a.debugLevel = level;
    ZdCDRaySegm ray = Down(8, 200, 8, 400);
    Info r;
    a.Intersect(r, ray, ~0ull, 0, 3);
    EXPECT_EQ(r.collectionId, 1);
    EXPECT_EQ(r.pos[1], 115);
    EXPECT_EQ(r.object, crate);
    const std::string text = log.Text();
    EXPECT_EQ(log.Count("\nFrame #"), level > 0 ? 1u : 0u) << text;
    EXPECT_EQ(log.Count(" objs_on_list: 1 prim=(o=(0.00,0.02,0.00) d=(0.000,-1.000,0.000) l=0.05)  \n\t?\n"),
              level > 0 ? 1u : 0u)
        << text;
    EXPECT_EQ(log.Count("? ph=1 vx_sdp_lo_hi=(-1,-1) lod_i=0"), level > 0 ? 1u : 0u) << text;
    EXPECT_EQ(log.Count(" ISECT! \n"), level > 0 ? 1u : 0u) << text;
    EXPECT_EQ(log.Count("\n?\n\tprim(in)=(o=(0.00,0.02,0.00) d=(0.000,-1.000,0.000) l=0.05) " + element),
              level > 1 ? 1u : 0u)
        << text;
  }
  // An object whose element interval is refused prints its code and no hit.
  _PrimVolumeIsectAgent a(&world.table, -1);
  a.flags = 0;
  a.debugLevel = 2;
  legacy_test::LegacyLogCapture log;
  ZdCDRaySegm ray = Down(8, 200, 8, 400);
  Info r;
  a.Intersect(r, ray, PackLodInterval(count - 1, count - 1), 0, 3);
  EXPECT_EQ(r.collectionId, -1);
  EXPECT_EQ(log.Count("sdp_code(NO_MATCH?)=1"), 1u) << log.Text();
  EXPECT_EQ(log.Count(" ISECT! "), 0u);
}

TEST_F(Objects, NoObjectTreeGivesTheClearedResult) {
  w->Destroy(false);
  _PrimVolumeIsectAgent a(&world.table, -1);
  ZdCDRaySegm ray = Down(8, 200, 8, 400);
  Info r;
  a.Intersect(r, ray, ~0ull, 0, 3);
  EXPECT_EQ(r.collectionId, -1);
  EXPECT_EQ(r.lod_i, -1);
}

// The crate is the second wheel of a vehicle: its object links to a joint group with two
// WHEEL joints of one body, and the body to car props in the process's physics world.
// Matter added to or removed from a hit object by a client's Blob or Removal clears that
// wheel's record flag, so the car looks at the wheel again; the other wheel keeps its flag.
class WheelObject : public Objects {
 protected:
  void SetUp() override {
    Objects::SetUp();
    physics = GetKqPhysWorld();
    ASSERT_NE(physics, nullptr);
    body = AddObject({1000, 1000, 1000}, {0, 100, 0});
    other = AddObject({2000, 1000, 1000}, {0, 100, 0});
    car = physics->AddCarProps(true);
    group = physics->AddJointGroup();
    body->AddSpecialProps(kSpecialCarProps, reinterpret_cast<void*>(std::intptr_t(car)));
    _KqPhysJointGroup* g = physics->jointGroups.Find(group);
    for (_ZdObj2_* wheel : {other, crate}) {
      wheel->AddSpecialProps(kSpecialJointGroup, reinterpret_cast<void*>(std::intptr_t(group)));
      g->AddJoint(kKqJointWheel)->SetObjects(body->oidx, wheel->oidx);
    }
    for (auto& rec : physics->FindCarProps(car)->wheels) rec.wakeFlag = 1;
    // Pens of [-8192, 8192) at LOD 0, each coarser LOD twice that.
    for (int i = 0; i < 2; ++i) world.Head(i).SetViewBounds({0, 0, 0}, {1, 1, 1}, 1);
    core.collections.Destroy();
    for (int i = 0; i < 2; ++i) core.collections.heads[std::size_t(i)] = std::move(world.table.heads[std::size_t(i)]);
    core.collections.count = 2;
    world.table.count = 0;
    for (ToolPreset& p : core.toolPresets) p.flags2 |= 3u;  // static and dynamic targets
    clients.gid[3] = 77;
    yq::volume::ResetStrokeSlots();
    yq::volume::SetInteractVerboseCountdown(1000);  // quiet
    yq::volume::_DemoInteract::masksReported = true;
  }
  void TearDown() override {
    core.collections.Destroy();
    physics->RemoveJointGroup(group);
    physics->RemoveCarProps(car);
    Objects::TearDown();
  }
  std::uint8_t Flag(int k) { return physics->FindCarProps(car)->wheels[k].wakeFlag; }
  void Send(int tool, float r0) {
    yq::volume::ClientInteractEvent e;
    e.origin[0] = 8, e.origin[1] = 200, e.origin[2] = 8;
    e.dir[0] = 0, e.dir[1] = -1, e.dir[2] = 0;
    e.length = 400;
    e.toolId = e.prevToolId = std::int16_t(tool);
    e.strokeId = 1;
    e.r[0] = e.r[1] = r0;
    e.colour[0] = 1, e.colour[3] = 1;
    std::uint8_t bytes[yq::volume::ClientInteractEvent::kBytes];
    e.Encode(bytes);
    yq::volume::DemoExecuteClientInteractEvent(&core, clients, 77, bytes);
  }
  _KqPhysWorld* physics = nullptr;
  _ZdObj2_* body = nullptr;
  _ZdObj2_* other = nullptr;
  std::int32_t car = -1, group = -1;
  _KqProjCore core;
  yq::volume::InteractClientTable clients;
};

TEST_F(WheelObject, AnEditOfTheWheelsVoxelsClearsItsFlag) {
  struct Case {
    int tool;
    float r0;
    const char* name;
  } cases[] = {{yq::volume::kToolBlob, 6, "Blob"}, {yq::volume::kToolRemoval, 6, "Removal"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto& rec : physics->FindCarProps(car)->wheels) rec.wakeFlag = 1;
    auto& g = core.collections.heads[1]->GetView(0).slots[0].lod;
    const bool before = g->IsVoxelSet({8, 115, 8}), above = g->IsVoxelSet({8, 117, 8});
    Send(c.tool, c.r0);
    // The event edited the crate's voxels (so the wheel was edited) ...
    if (c.tool == yq::volume::kToolBlob) {
      EXPECT_TRUE(!above && g->IsVoxelSet({8, 117, 8})) << "the Blob adds matter on the crate";
    } else {
      EXPECT_TRUE(before && !g->IsVoxelSet({8, 115, 8})) << "the Removal takes matter off the crate";
    }
    // ... and the crate is the second wheel joint of the group.
    EXPECT_EQ(Flag(1), 0) << "the edited wheel's flag is cleared";
    EXPECT_EQ(Flag(0), 1) << "the other wheel keeps its flag";
  }
}

}  // namespace
}  // namespace YQPlotterAgent
