// Clients' interaction events end to end: a server streaming object on 127.0.0.1 (a
// free port) with the project core installed as its interaction tool, and two client
// streaming objects over real loopback TCP. One client sends Blob, Removal and
// Explosion events; the server's voxels change, the coarser LOD follows, the server's
// renderer nodes of the edited collection are invalidated, and the other client keeps
// receiving the server's render data. Events of a client that has left are dropped.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "InteractEvents.h"
#include "InteractWorld.h"
#include "game_core/StreamingLoopback.h"
#include "game_core/kqStreaming.h"
#include "game_core/kqStreamingDataLoader.h"
#include "game_volume/kqProjCore.h"
#include "game_volume/kqVolumeInteract.h"
#include "game_volume/kqVolumeInteractExec.h"
#include "support/LegacyLogCapture.h"

namespace yq::volume {
namespace {

using kqstreaming::_KqStreaming;
using kqstreaming::MessageLoader;
using streamtest::ServerWorld;
using streamtest::WaitFor;

using interact_test::Down;

// Set voxels of LOD `lod` in [lo, hi) (base units) of the collection's geometry.
int CountSet(_KqVPlotterHead& head, int lod, int x0, int y0, int z0, int x1, int y1, int z1) {
  yq::database::LayerLod& g = *head.GetView(lod).slots[0].lod;
  const int step = 1 << g.voxelShift;
  int n = 0;
  for (int z = z0; z < z1; z += step)
    for (int y = y0; y < y1; y += step)
      for (int x = x0; x < x1; x += step) n += g.IsVoxelSet({x, y, z});
  return n;
}

TEST(InteractLoopback, OneClientsEventsEditTheServersVoxelsWhileTheOtherKeepsReceiving) {
  // The server's voxel world: a floor y in [0, 8) over x in [0, 320), z in [0, 64).
  interact_test::World voxels;
  voxels.Fill(0, 0, 0, 320, 8, 64);
  voxels.Rebuild();
  voxels.head->SetViewBounds({0, 0, 0}, {1, 1, 1}, 1);
  voxels.head->GetView(0).slots[6].lod->WriteVoxel32({319, 0, 63}, 5);
  _KqProjCore core;
  core.collections.Destroy();
  core.collections.heads[0] = std::move(voxels.table.heads[0]);
  core.collections.count = 1;
  voxels.table.count = 0;
  _KqVPlotterHead& head = *core.collections.heads[0];
  _DemoInteract::masksReported = true;
  SetInteractVerboseCountdown(1000);
  ResetStrokeSlots();

  // The server's renderer; its source stands for collection 0, so edits reach its nodes.
  ServerWorld world;
  world.r.streaming.server = 1;
  world.r.GetSource(world.source)->collectionIndex = 0;
  // The renderer only asks whether a source has a collection.
  world.r.GetSource(world.source)->collection = reinterpret_cast<YQRendVolume::VoxelCollection*>(&head);
  core.voxelRenderer = &world.r;

  MessageLoader serverLoader(256 * 2048), loaderA(256 * 2048), loaderB(256 * 2048);
  _KqStreaming server, editor, watcher;
  server.SetMessageLoader(&serverLoader);
  editor.SetMessageLoader(&loaderA);
  watcher.SetMessageLoader(&loaderB);
  server.AttachRenderer(&world.r);
  InstallInteractionTool(server, core);
  RendVars rvA, rvB;
  YQRendVolume::_YQVVRenderer rendererA, rendererB;
  rendererA.Init(&rvA, nullptr);
  rendererB.Init(&rvB, nullptr);
  editor.AttachRenderer(&rendererA);
  watcher.AttachRenderer(&rendererB);
  // Every state the watching client's renderer takes in.
  int watcherStates = 0;
  auto store = rendererB.storeReceivedState;
  rendererB.storeReceivedState = [&](std::int32_t entity, const YQRendVolume::RAPayloadView& v) {
    ++watcherStates;
    return store(entity, v);
  };
  editor.adoptReceivedCamera = watcher.adoptReceivedCamera = 0;

  streamtest::LoopbackServer tcp(server);
  ASSERT_TRUE(tcp.tcp);
  streamtest::LoopbackClient linkA(editor, tcp.port), linkB(watcher, tcp.port);
  linkA.Connect();
  linkB.Connect();
  std::int64_t frame = 0;
  // One frame of each process in the world scene's order: the server takes in, runs the
  // queued events and sends, then its renderer runs; the clients take in.
  auto frames = [&] {
    linkA.RunUpdates();
    linkB.RunUpdates();
    server.DoServerClientStreaming(true, frame);
    server.ExecuteClientInteracionEventsMessages();
    world.Frame(ServerWorld::ConnectedSlots(server));
    editor.DoServerClientStreaming(false, frame);
    watcher.DoServerClientStreaming(false, frame);
    ++frame;
  };
  ASSERT_TRUE(WaitFor(
      [&] {
        frames();
        return linkA.Connected() && linkB.Connected() && server.connectedClients.count == 2;
      },
      60.0));
  ASSERT_TRUE(WaitFor(
      [&] {
        frames();
        return streamtest::ClientHasFinestState(rendererB, world.entity, true) &&
               streamtest::ClientHasFinestState(rendererA, world.entity, true);
      },
      60.0))
      << "frames run: " << frame;

  // Each event goes out in the editor's next frame; the server runs it in one of its own.
  auto send = [&](const ClientInteractEvent& e, const std::function<bool()>& done) {
    std::uint8_t bytes[ClientInteractEvent::kBytes];
    e.Encode(bytes);
    EXPECT_TRUE(editor.QueueInteractionEvent(bytes));
    return WaitFor(
        [&] {
          frames();
          return done();
        },
        60.0);
  };

  // Without edits the watcher's renderer holds what it has: no state comes again.
  const int settled = watcherStates;
  for (int k = 0; k < 40; ++k) frames();
  EXPECT_EQ(watcherStates, settled);
  legacy_test::LegacyLogCapture log;
  // Blob: matter on the floor, at LOD 0 and at LOD 1.
  EXPECT_TRUE(send(Down(40, 40, 2, 6, 1), [&] { return head.GetView(0).slots[0].lod->IsVoxelSet({40, 12, 40}); }));
  EXPECT_TRUE(head.GetView(1).slots[0].lod->IsVoxelSet({40, 12, 40})) << "LOD 1 follows the added matter";
  // Removal: a hole in the floor.
  EXPECT_TRUE(send(Down(120, 40, 3, 5, 2), [&] { return !head.GetView(0).slots[0].lod->IsVoxelSet({120, 7, 40}); }));
  EXPECT_FALSE(head.GetView(1).slots[0].lod->IsVoxelSet({120, 6, 40})) << "LOD 1 follows the removed matter";
  // Explosion: erosion around the hit takes matter away.
  const int beforeBlast = CountSet(head, 0, 180, 0, 20, 220, 8, 60);
  ClientInteractEvent blast = Down(200, 40, 6, 8, 3);
  blast.r[1] = 16384;
  // Its erosions run one a turn after the removal.
  EXPECT_TRUE(send(blast, [&] { return log.Count("EXPLOSION: Erosion") == 3; }));
  EXPECT_LT(CountSet(head, 0, 180, 0, 20, 220, 8, 60), beforeBlast);

  // The edits invalidated the server's renderer nodes over collection 0: the watching
  // client takes in the renewed states.
  EXPECT_TRUE(WaitFor(
      [&] {
        frames();
        return watcherStates > settled;
      },
      60.0));
  EXPECT_EQ(log.Count("already disconnected"), 0u);

  // The editor leaves; an event of its that was still queued is dropped with a report.
  const std::uint64_t editorGid = linkA.stream->GetClientId();
  linkA.Retire();
  ASSERT_TRUE(WaitFor(
      [&] {
        frames();
        return server.connectedClients.count == 1;
      },
      60.0));
  const int floorBefore = CountSet(head, 0, 250, 0, 20, 290, 16, 60);
  std::uint8_t late[ClientInteractEvent::kBytes];
  Down(270, 40, 2, 6, 4).Encode(late);
  const std::int64_t gid = std::int64_t(editorGid);
  std::memcpy(late, &gid, 8);
  std::memcpy(server.interactEvents.events[0], late, sizeof late);
  server.interactEvents.started[0] = 0;  // a new event (the Explosion's place was started)
  server.interactEvents.count = 1;
  SetInteractVerboseCountdown(0);  // the report is the verbose event's
  server.ExecuteClientInteracionEventsMessages();
  EXPECT_EQ(server.interactEvents.count, 0);
  EXPECT_EQ(log.Count("It seems Server tries to execute an interaction event coming from Client that has already "
                      "disconnected: client_GID="),
            1u);
  EXPECT_EQ(CountSet(head, 0, 250, 0, 20, 290, 16, 60), floorBefore);
  EXPECT_TRUE(linkB.Connected());

  linkB.Retire();
  ASSERT_TRUE(WaitFor(
      [&] {
        frames();
        return server.connectedClients.count == 0;
      },
      60.0));
  RemoveInteractionTool(server, core);
  tcp.Close();
  rendererA.Clear();
  rendererB.Clear();
  core.voxelRenderer = nullptr;
  core.collections.Destroy();
}

}  // namespace
}  // namespace yq::volume
