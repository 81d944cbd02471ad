// Clients' events that hit a dynamic legacy object: a crate of an atlas collection
// placed by one object of the legacy scene, which is also the wheel of a vehicle. The
// events go through the executor's own entry and its own ray intersection.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "AtlasCrate.h"
#include "InteractEvents.h"
#include "game_core/PrimVolumeIsect.h"
#include "game_volume/kqProjCore.h"
#include "game_volume/kqVolumeAgentRCollection.h"
#include "game_volume/kqVolumeInteract.h"
#include "game_volume/kqVolumeInteractExec.h"
#include "kqPhys/KqPhysWorld.h"
#include "kqRendScene/LegacyScene/SceneCell.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "support/LegacyLogCapture.h"

namespace yq::volume {
namespace {

using interact_test::Down;

void* Value(std::int32_t v) { return reinterpret_cast<void*>(std::intptr_t(v)); }

// Collection 0: a static floor far below; collection 1: an atlas collection whose
// geometry holds a 16-voxel crate at (0, 100, 0) placed by the object `crate`. The crate
// is wheel 0 of a vehicle whose body carries car props.
class DynamicHit : public ::testing::Test {
 protected:
  void SetUp() override {
    legacy = GetLegacySceneWorld();
    physics = GetKqPhysWorld();
    interact_test::BuildAtlasCrate(world, *legacy);
    for (int i = 0; i < 2; ++i) world.Head(i).SetViewBounds({0, 0, 0}, {1, 1, 1}, 1);

    core.collections.Destroy();
    for (int i = 0; i < 2; ++i) core.collections.heads[std::size_t(i)] = std::move(world.table.heads[std::size_t(i)]);
    core.collections.count = 2;
    world.table.count = 0;
    clients.gid[3] = 77;
    ResetStrokeSlots();
    SetInteractVerboseCountdown(1000);  // quiet unless a test asks
    _DemoInteract::masksReported = true;

    crate = interact_test::AddAtlasObject(*legacy, {8, 108, 8}, {0, 100, 0});

    body = AddObject({8, 300, 8});
    car = physics->AddCarProps(true);
    group = physics->AddJointGroup();
    body->AddSpecialProps(kSpecialCarProps, Value(car));
    crate->AddSpecialProps(kSpecialJointGroup, Value(group));
    physics->jointGroups.Find(group)->AddJoint(kKqJointWheel)->SetObjects(body->oidx, crate->oidx);
    for (auto& wheel : physics->FindCarProps(car)->wheels) wheel.wakeFlag = 1;
  }
  void TearDown() override {
    physics->RemoveJointGroup(group);
    physics->RemoveCarProps(car);
    legacy->Destroy(false);
    core.collections.Destroy();
  }
  _ZdObj2_* AddObject(std::array<std::int32_t, 3> position) {
    return interact_test::AddLegacyObject(*legacy, position);
  }
  // From 200 units above the crate's top, straight down.
  void Send(ClientInteractEvent e) {
    e.origin[1] = 200;
    e.length = 400;
    std::uint8_t bytes[ClientInteractEvent::kBytes];
    e.Encode(bytes);
    DemoExecuteClientInteractEvent(&core, clients, 77, bytes);
  }
  // The same event through turns of `units` each, as the streaming runs it; the turns.
  int SendInTurns(ClientInteractEvent e, std::int64_t units) {
    e.origin[1] = 200;
    e.length = 400;
    std::uint8_t bytes[ClientInteractEvent::kBytes];
    e.Encode(bytes);
    bool resume = false;
    for (int turns = 1; turns < 1'000'000; ++turns) {
      const InteractPieceEnd end = DemoRunClientInteractPiece(&core, clients, 77, bytes, resume, units);
      EXPECT_NE(end, InteractPieceEnd::kWaiting);
      if (end != InteractPieceEnd::kPartial) return turns;
      resume = true;
    }
    ADD_FAILURE() << "the event never ended";
    return -1;
  }
  std::uint8_t WakeFlag() { return physics->FindCarProps(car)->wheels[0].wakeFlag; }

  interact_test::World world{2};
  _KqProjCore core;
  InteractClientTable clients;
  LegacySceneWorld* legacy = nullptr;
  _KqPhysWorld* physics = nullptr;
  _ZdObj2_* crate = nullptr;
  _ZdObj2_* body = nullptr;
  std::int32_t car = -1, group = -1;
};

// Matter added to or removed from an object wakes the wheel that object is: a Blob and a
// Removal on the crate reset its wheel's flag in the car props.
TEST_F(DynamicHit, EditingAnObjectWakesItsVehicleWheel) {
  struct Case {
    int tool;
    bool (*changed)(yq::database::LayerLod&);
  } cases[] = {
      {2, [](yq::database::LayerLod& g) { return g.IsVoxelSet({8, 117, 8}); }},
      {3, [](yq::database::LayerLod& g) { return !g.IsVoxelSet({8, 114, 8}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    for (auto& wheel : physics->FindCarProps(car)->wheels) wheel.wakeFlag = 1;
    Send(Down(8, 8, c.tool, 3, std::uint32_t(c.tool)));
    yq::database::LayerLod& g = *core.collections.heads[1]->GetView(0).slots[0].lod;
    ASSERT_TRUE(c.changed(g)) << "the tool edits the crate's voxels";
    EXPECT_EQ(WakeFlag(), 0) << "the edited wheel is woken";
    EXPECT_EQ(physics->FindCarProps(car)->wheels[1].wakeFlag, 1) << "other wheels keep their flag";
  }
}

// The same edits run in pieces wake the wheel once their walk is done.
TEST_F(DynamicHit, EditingAnObjectInPiecesWakesItsVehicleWheel) {
  for (int tool : {2, 3}) {
    SCOPED_TRACE(tool);
    for (auto& wheel : physics->FindCarProps(car)->wheels) wheel.wakeFlag = 1;
    EXPECT_GT(SendInTurns(Down(8, 8, tool, 3, std::uint32_t(tool)), 1), 1) << "the edit runs in pieces";
    EXPECT_EQ(PendingInteractEvents(), 0);
    EXPECT_EQ(WakeFlag(), 0) << "the edited wheel is woken";
    EXPECT_EQ(physics->FindCarProps(car)->wheels[1].wakeFlag, 1) << "other wheels keep their flag";
  }
}

// A verbose event names the hit's world position: the object moved 1000 units along x
// from its element, so the hit at (8, 115, 8) of the element is at (1008, 115, 8).
TEST_F(DynamicHit, VerboseEventNamesTheWorldPositionOfTheHit) {
  crate->position[0] += 1000;
  SceneCell::InsertObject(*legacy, legacy->root, crate, false);
  SetInteractVerboseCountdown(0);
  legacy_test::LegacyLogCapture log;
  Send(Down(1008, 8, 5, 3));  // the colour picker: a hit, no edit
  const std::string text = log.Text();
  EXPECT_NE(text.find("Volume intersection info:\n"), std::string::npos);
  EXPECT_NE(text.find("  pos=(1008,115,8) ([m]:"), std::string::npos) << text;
}

// The object search of a verbose event names, for each examined object, its target size
// after its atlas LOD.
TEST_F(DynamicHit, VerboseObjectSearchNamesTheTargetSize) {
  legacy->voxelSegments[crate->oidx].targetSdp = 5;
  SetInteractVerboseCountdown(0);
  legacy_test::LegacyLogCapture log;
  Send(Down(8, 8, 5, 3));
  const std::string text = log.Text();
  const std::size_t at = text.find(" lod_i=0");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_NE(text.find(" target_sdp=", at), std::string::npos) << text;
  EXPECT_NE(text.find(" lod_i=0 target_sdp=5"), std::string::npos) << text;
}

}  // namespace
}  // namespace yq::volume
