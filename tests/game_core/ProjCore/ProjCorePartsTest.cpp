// The project core's parts: demo paths, tool presets, the vehicle manager's slots,
// the worker blocks' release, and the small helpers.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <new>
#include <sstream>
#include <string>

#include "game_core/DemoPathSettings.h"
#include "game_core/ProjCoreHelpers.h"
#include "game_core/ProjCoreIpc.h"
#include "game_core/ToolPresets.h"
#include "game_core/VehicleMan.h"
#include "kq_t/TLogStream.h"
#include "support/LegacyLogCapture.h"

namespace {

// Checks the core's small parts one by one against literal values, mostly by walking a table of
// cases. The shared-memory tests lay out the header and job slots by raw byte offsets, hand the
// mapping to AddBlock and then call ReleaseBlocks; a second view of the same mapping stays open so
// the slots can be read once the block's own view is gone. The HTML log tests share one log object
// between them, so it must be closed after each test. Other tests build their own objects and
// depend on no order.
TEST(DemoPathSettings, Defaults) {
  DemoPathSettings s;
  s.SetDefaults();
  EXPECT_STREQ(s.GetCompiledPath(), "./data/compiled");
  EXPECT_STREQ(s.GetTempPath(), "./data/temp");
  EXPECT_STREQ(s.GetVideoPath(), "./data/video/tga");
  EXPECT_STREQ(s.videoRtDir, "./data/video/tga/rt");
  EXPECT_STREQ(s.shadeVolumesPath, "./data/temp/shade_volumes");
  EXPECT_STREQ(s.camPathFile, "cam_path.ini");
  EXPECT_STREQ(s.raytracingDir, "raytracing");
  EXPECT_STREQ(s.vtexturizerDir, "demo_vtexturizer");
  EXPECT_STREQ(s.rootDir, "");
  EXPECT_STREQ(s.dataSubDir, "");
  EXPECT_EQ(s.flags, 0u);
}

TEST(DemoPathSettings, PathJoins) {
  struct Case {
    const char* root;
    const char* data;
    const char* compiled;
    const char* temp;
    const char* video;
    const char* wantCompiled;
    const char* wantTemp;
    const char* wantVideo;
  } cases[] = {
      {"", "data", "compiled", "temp", "video/tga", "./data/compiled", "./data/temp", "./data/video/tga"},
      {"/x", "", "compiled", "t", "v", "/x/compiled", "/x/t", "/x/v"},
      {"", "d", "", "", "", "./d", "./d", "./d"},
      {"/r", "", "", "", "", "/r", "/r", "/r"},
      {"root", "d", "c", "", "v", "root/d/c", "root/d", "root/d/v"},
  };
  // An empty root turns into ".", and an empty piece adds no slash: root "root", data "d" and temp
  // "" give "root/d", not "root/d/". The getters are read straight after Set, with no
  // ComputeDerived call, so they have to follow the new pieces by themselves.
  for (const auto& c : cases) {
    DemoPathSettings s;
    s.SetDefaults();
    ASSERT_TRUE(s.Set(s.rootDir, c.root, "rootDir"));
    ASSERT_TRUE(s.Set(s.dataDir, c.data, "dataDir"));
    ASSERT_TRUE(s.Set(s.compiledDir, c.compiled, "compiledDir"));
    ASSERT_TRUE(s.Set(s.tempDir, c.temp, "tempDir"));
    ASSERT_TRUE(s.Set(s.videoDir, c.video, "videoDir"));
    EXPECT_STREQ(s.GetCompiledPath(), c.wantCompiled) << c.root << "|" << c.data;
    EXPECT_STREQ(s.GetTempPath(), c.wantTemp);
    EXPECT_STREQ(s.GetVideoPath(), c.wantVideo);
  }
}

TEST(DemoPathSettings, ShadeVolumesPath) {
  struct Case {
    std::uint32_t flags;
    const char* compiledSub;
    const char* dir;
    const char* want;
  } cases[] = {
      {0, "", "shade_volumes", "./data/temp/shade_volumes"},
      {1, "", "shade_volumes", "./data/compiled/shade_volumes"},
      {1, "sub", "sv", "./data/compiled/sub/sv"},
      {0, "sub", "", "./data/temp"},
      {1, "sub", "", "./data/compiled/sub"},
  };
  // Flag value 1 moves the folder from the temp path to the compiled path. The compiled subfolder
  // counts only on that side: with flags 0 and "sub" set, the result is still "./data/temp".
  for (const auto& c : cases) {
    DemoPathSettings s;
    s.SetDefaults();
    s.flags = c.flags;
    s.Set(s.compiledSubDir, c.compiledSub, "compiledSubDir");
    s.Set(s.shadeVolumesDir, c.dir, "shadeVolumesDir");
    // shadeVolumesPath is a stored string and flags is assigned directly, so the path must be
    // recomputed here before it is read.
    s.ComputeDerived();
    EXPECT_STREQ(s.shadeVolumesPath, c.want);
  }
}

TEST(DemoPathSettings, OverlongSettingIsRefusedWithAWarning) {
  legacy_test::LegacyLogCapture log;
  DemoPathSettings s;
  s.SetDefaults();
  // 63 characters is the longest value camPathFile takes. One more is refused whole instead of
  // being cut, which is why the field still holds the 63 characters afterwards.
  const std::string fits(63, 'c');
  const std::string tooLong(64, 'c');
  EXPECT_TRUE(s.Set(s.camPathFile, fits.c_str(), "camPathFile"));
  EXPECT_EQ(log.Count("Warning:"), 0u);
  EXPECT_FALSE(s.Set(s.camPathFile, tooLong.c_str(), "camPathFile"));
  EXPECT_EQ(std::string(s.camPathFile), fits);
  // A find result of 0 means that the yellow text begins with this warning, which is stricter than
  // containing it.
  EXPECT_EQ(log.TextInColour(TLogColor::LightYellow).find("Warning: DemoPathSettings: camPathFile"), 0u);
  // A long root makes a derived path too long for its field: the field keeps its value.
  log.Clear();
  // Puts videoRtDir back to its default, the value that has to survive the failed recomputation
  // below.
  s.SetDefaults();
  const std::string root(200, 'r');
  ASSERT_TRUE(s.Set(s.rootDir, root.c_str(), "rootDir"));
  s.ComputeDerived();
  EXPECT_STREQ(s.videoRtDir, "./data/video/tga/rt");
  EXPECT_EQ(log.Count("Warning: DemoPathSettings: videoRtDir"), 1u);
  // Limits belong to the single field: this path has 200 + 24 = 224 characters and is stored,
  // while videoRtDir is refused at 200 + 18 = 218.
  EXPECT_EQ(std::string(s.shadeVolumesPath), root + "/data/temp/shade_volumes");
}

TEST(ToolPresets, DefaultTable) {
  ToolPreset p[kToolPresetCount];
  SetDefaultToolPresets(p);
  struct Row {
    const char* name;
    float r, g, b, a;
    std::int32_t palette;
    float fa, fb;
    std::uint32_t flags;
    float fc, fd;
  } rows[] = {
      {"none", 1, 0, 0, 1, 0, 0, 0.05f, 0x280000u, 1, 0},
      {"Brush", 0.9f, 0.3f, 0.1f, 1, 2, 0.1f, 0.1f, 0x280000u, 1, 0.5f},
      {"Blob", 0.9f, 0.3f, 0.1f, 1, 2, 0.1f, 0.1f, 0x8280000u, 0.5f, 0.5f},
      {"Removal", 1, 0, 0, 1, 0, 0.2f, 0.2f, 0x280038u, 1, 0.5f},
      {"Erosion", 1, 0, 0, 1, 0, 0.05f, 0.05f, 0x280000u, 1, 0.5f},
      {"Color Picker", 1, 1, 1, 1, 0, 0.05f, 0.05f, 0x280000u, 1, 0.5f},
      {"Explosion", 1, 0, 0, 1, 0, 0.2f, 1.0f, 0x280000u, 1, 0.5f},
      {"PSys int.", 1, 0, 0, 1, 0, 0.05f, 0.05f, 0x280000u, 1, 0.5f},
  };
  // rows is indexed up to kToolPresetCount, so the table needs a row for each preset, in the same
  // order; with fewer rows the loop would read past its end.
  for (int i = 0; i < kToolPresetCount; ++i) {
    const Row& r = rows[i];
    EXPECT_STREQ(p[i].name.GetStr(), r.name);
    EXPECT_FLOAT_EQ(p[i].colour[0], r.r);
    EXPECT_FLOAT_EQ(p[i].colour[1], r.g);
    EXPECT_FLOAT_EQ(p[i].colour[2], r.b);
    EXPECT_FLOAT_EQ(p[i].colour[3], r.a);
    EXPECT_EQ(p[i].paletteIndex, r.palette);
    EXPECT_FLOAT_EQ(p[i].a, r.fa);
    EXPECT_FLOAT_EQ(p[i].b, r.fb);
    EXPECT_EQ(p[i].flags1, r.flags);
    EXPECT_EQ(p[i].flags2, 7u);
    EXPECT_FLOAT_EQ(p[i].c, r.fc);
    EXPECT_FLOAT_EQ(p[i].d, r.fd);
    EXPECT_FLOAT_EQ(p[i].tail[3], -1.0f);
    // The three helpers decode flags1. 0x280000 is 20 << 17, Blob adds 0x8000000, and Removal adds
    // 0x38, which is 7 << 3. Expecting 20 in each row shows that the added bits do not leak into
    // the size.
    EXPECT_EQ(ToolPreset::SizeField(p[i].flags1), 20u) << r.name;
    EXPECT_EQ(ToolPreset::IsBlob(p[i].flags1), i == 2) << r.name;
    EXPECT_EQ(ToolPreset::RemovalShape(p[i].flags1), i == 3 ? 7u : 0u) << r.name;
  }
}

TEST(VehicleMan, InitAndSlotQueries) {
  _VehicleMan v;
  v.Init();
  EXPECT_EQ(v.GetVehicleCount(), 0);
  EXPECT_FLOAT_EQ(v.speedMPerS, 15.0f);
  EXPECT_FLOAT_EQ(v.pathWidthM[19], 5.0f);
  EXPECT_FLOAT_EQ(v.pathSidewaysFreq[0], 1.0f);
  EXPECT_EQ(v.paths[7].interpKind, CamKeyPath::kCatmullRom);
  EXPECT_EQ(v.slots[3].bindTimeMs, -268435455);
  // Slot 1 stays free on purpose. The gap tells the count, which stops at the first free slot,
  // from the lookups by slot and by object, which still reach slot 2.
  v.slots[0].objectId = 11;
  v.slots[2].objectId = 13;
  struct Case {
    int slot, wantObject;
  } objects[] = {{0, 11}, {1, -1}, {2, 13}, {16, -1}, {-1, -1}};
  EXPECT_EQ(v.GetVehicleCount(), 1);  // slot 1 ends the list
  // A free slot and a slot number out of range (16 or -1) both give -1, so a caller can't tell
  // them apart by the result.
  for (const auto& c : objects) EXPECT_EQ(v.GetVehicleObject(c.slot), c.wantObject) << c.slot;
  EXPECT_EQ(v.FindVehicleByObject(13), 2);
  EXPECT_EQ(v.FindVehicleByObject(99), -1);
  EXPECT_EQ(v.SelectVehicle(16), -1);
  EXPECT_EQ(v.selectedVehicle, -1);
  // Success is reported as 0, not as the slot number; the chosen slot is found in selectedVehicle.
  // The refused call above returned -1 and left the selection at -1.
  EXPECT_EQ(v.SelectVehicle(2), 0);
  EXPECT_EQ(v.selectedVehicle, 2);
}

TEST(VehicleMan, ResetReleasesRoadKeysAndRunsTwice) {
  _VehicleMan v;
  v.Init();
  CameraKey keys[5];
  // Gives the path keys, a name and a length, so that Reset has something to clear in each of
  // them. The name ends as a null pointer, not as an empty string.
  ASSERT_TRUE(v.paths[4].SetKeys(keys, 5));
  v.paths[4].name.Set("road");
  v.paths[4].lengthM = 80.0f;
  v.Reset();
  EXPECT_EQ(v.paths[4].keyCount, 0);
  EXPECT_EQ(v.paths[4].keys, nullptr);
  EXPECT_EQ(v.paths[4].name.GetStr(), nullptr);
  EXPECT_FLOAT_EQ(v.paths[4].lengthM, 0.0f);
  // The second run finds the keys already null and has to cope with having nothing to release.
  v.Reset();
  EXPECT_EQ(v.paths[4].keyCount, 0);
}

std::string UniqueName(const char* what) {
  // The process id keeps test runs going on at the same time from opening each other's mappings,
  // and the suffix separates the tests within one run. The leading slash is the POSIX form of a
  // shared memory name.
  return "/yqtest_" + std::to_string(::getpid()) + "_pc_" + what;
}

TEST(KqProjIPCSharedMem, ReleaseUnmapsRealBlocksInItsSection) {
  legacy_test::LegacyLogCapture log;
  KqProjIPCSharedMem mem;
  EXPECT_EQ(mem.CountBlocks(false), 0);
  KqIpcHandle h = KqIpc::CreateMapping(UniqueName("blk").c_str(), 4096);
  ASSERT_NE(h, nullptr);
  void* view = KqIpc::MapView(h);
  ASSERT_NE(view, nullptr);
  static_cast<char*>(view)[100] = 42;
  // From here the block owns both the handle and the view: the release unmaps and closes them, so
  // the test must not do so itself beforehand.
  mem.AddBlock(h, view, 4096);
  mem.AddBlock(nullptr, nullptr, 0);
  // CountBlocks(false) counts each added entry, CountBlocks(true) just those with a mapping, so
  // the empty entry appears in the first number alone.
  EXPECT_EQ(mem.CountBlocks(false), 2);
  EXPECT_EQ(mem.CountBlocks(true), 1);
  // A mapped block was released: the pause asked for is taken.
  EXPECT_EQ(mem.ReleaseBlocks(1000, 1), 1u);
  EXPECT_EQ(mem.CountBlocks(true), 0);
  EXPECT_EQ(mem.blocks[0].mapping, nullptr);
  EXPECT_FALSE(KqIpc::CloseHandle(h));   // closed by the release
  EXPECT_FALSE(KqIpc::UnmapView(view));  // unmapped by the release
  // Only the section title is written (after a line end when a line was open).
  std::string text = log.Text();
  if (!text.empty() && text[0] == '\n') text.erase(0, 1);
  EXPECT_EQ(text, "KqProjIPCSharedMem::ReleaseBlocks\n");
  // Released again: nothing is left to unmap, so nothing is waited for.
  EXPECT_EQ(mem.ReleaseBlocks(1000, 1500), 0u);
}

TEST(KqProjIPCSharedMem, ReleaseWithoutAMappedBlockTakesNoPause) {
  KqProjIPCSharedMem none;
  // The result is the pause taken, not the one asked for. 1500 is requested, but with no mapped
  // block to release the answer is 0, both for an empty list and for an entry without a view.
  EXPECT_EQ(none.ReleaseBlocks(1000, 1500), 0u);
  KqProjIPCSharedMem unmappedOnly;
  unmappedOnly.AddBlock(nullptr, nullptr, 0);
  EXPECT_EQ(unmappedOnly.ReleaseBlocks(1000, 1500), 0u);
}

// Writes a job slot of a view the way a worker leaves it (slot i at 24 + 72 i).
void PutSlot(void* view, int i, std::int32_t state, std::int64_t orderKey) {
  // A 24-byte header comes before slots of 72 bytes. Slot 2 starts at 24 + 144 = 168, so its state
  // lies at 196 and its order key at 232.
  auto* slot = static_cast<std::uint8_t*>(view) + 24 + 72 * i;
  // The 0xAB fill marks fields that nobody has written since: a command field that still reads
  // 0xABABABAB was left alone by the release.
  std::memset(slot, 0xAB, 72);
  std::memcpy(slot + 28, &state, 4);
  std::memcpy(slot + 64, &orderKey, 8);
}

template <typename T>
T At(const void* view, std::size_t offset) {
  T v;
  // Copying the bytes avoids the alignment and aliasing rules that a cast pointer would have to
  // meet. T must be trivially copyable.
  std::memcpy(&v, static_cast<const std::uint8_t*>(view) + offset, sizeof v);
  return v;
}

TEST(KqProjIPCSharedMem, ReleaseWithTheTermFlagPostsTermIntoTheFreeSlotFirst) {
  KqIpcHandle h = KqIpc::CreateMapping(UniqueName("term").c_str(), 4096);
  ASSERT_NE(h, nullptr);
  void* view = KqIpc::MapView(h);
  void* watch = KqIpc::MapView(h); // stays mapped after the release, to read the slots
  ASSERT_NE(view, nullptr);
  ASSERT_NE(watch, nullptr);
  const std::int32_t slots = 3;
  const std::int64_t next = 41;
  // In the header the slot count is at byte 8 and the next job number at byte 16.
  std::memcpy(static_cast<std::uint8_t*>(view) + 8, &slots, 4);
  std::memcpy(static_cast<std::uint8_t*>(view) + 16, &next, 8);
  PutSlot(view, 0, 2, 0);  // posted: taken, whatever its key
  PutSlot(view, 1, 5, 7);  // free, larger key
  PutSlot(view, 2, -1, 3); // free, smallest key: the term command goes here

  KqProjIPCSharedMem mem;
  // This flag value makes the release post a term command before it unmaps the block.
  mem.flags = 2;
  mem.AddBlock(h, view, 4096);
  mem.ReleaseBlocks(1000, 0);
  EXPECT_EQ(mem.blocks[0].view, nullptr);
  EXPECT_EQ(mem.blocks[0].mapping, nullptr);

  // Slot 2 starts at byte 168. It has to be read through watch, because the block's own view is
  // unmapped by now.
  const std::size_t s = 24 + 72 * 2;
  EXPECT_EQ(At<std::int32_t>(watch, s + 28), 2);  // posted
  EXPECT_EQ(At<std::int32_t>(watch, s + 12), 1);  // term command
  EXPECT_EQ(At<std::int32_t>(watch, s + 24), 0);  // kind 0
  EXPECT_EQ(At<std::int64_t>(watch, s + 0), 41);  // the table's next job number
  EXPECT_EQ(At<std::int64_t>(watch, 16), 42);     // raised by one
  EXPECT_GE(At<std::int64_t>(watch, s + 32), 0);  // post time, microseconds since start
  EXPECT_EQ(At<float>(watch, s + 40), 1.0f);
  EXPECT_EQ(At<std::uint32_t>(watch, s + 44), 0u);
  EXPECT_EQ(At<std::uint32_t>(watch, s + 48), 0u);
  EXPECT_EQ(At<std::uint32_t>(watch, s + 52), 0u);
  EXPECT_EQ(At<std::int64_t>(watch, s + 64), 3);  // the order key is the worker's
  EXPECT_EQ(At<std::int32_t>(watch, 24 + 28), 2); // the other slots untouched
  EXPECT_EQ(At<std::int32_t>(watch, 24 + 72 + 28), 5);
  // The release took care of the handle and the first view; this second view was never given to
  // the block, so the test unmaps it.
  EXPECT_TRUE(KqIpc::UnmapView(watch));
}

TEST(KqProjIPCSharedMem, ReleaseWithoutTheTermFlagWritesNoSlot) {
  KqIpcHandle h = KqIpc::CreateMapping(UniqueName("noterm").c_str(), 4096);
  ASSERT_NE(h, nullptr);
  void* view = KqIpc::MapView(h);
  void* watch = KqIpc::MapView(h);
  ASSERT_NE(watch, nullptr);
  const std::int32_t slots = 1;
  std::memcpy(static_cast<std::uint8_t*>(view) + 8, &slots, 4);
  // State 0 counts as free, so a term command would find room here. What holds it back is the
  // flag, which is left as constructed.
  PutSlot(view, 0, 0, 0);
  KqProjIPCSharedMem mem;
  mem.AddBlock(h, view, 4096);
  mem.ReleaseBlocks(1000, 0);
  EXPECT_EQ(At<std::int32_t>(watch, 24 + 28), 0);
  EXPECT_EQ(At<std::int32_t>(watch, 24 + 12), std::int32_t(0xABABABAB));
  EXPECT_TRUE(KqIpc::UnmapView(watch));
}

// The slot count is written by the worker processes: a count far beyond the view
// must not make the release pass read or write past the mapping.
TEST(KqProjIPCSharedMemDeathTest, ReleaseWithTheTermFlagStaysInsideTheView) {
  // In this style the child starts the test program afresh instead of going on from a fork, which
  // is more dependable if other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The release runs in a child process, since an access outside the mapping would kill the
  // process instead of failing a check. With 2147483647 slots of 72 bytes the table would reach
  // about 154 GB, and its size does not fit in 32 bits. Exit code 3 means that the set-up failed,
  // 4 that the block was not released, and 0 that it was.
  EXPECT_EXIT(
      {
        KqIpcHandle h = KqIpc::CreateMapping(UniqueName("hostile").c_str(), 4096);
        void* view = h ? KqIpc::MapView(h) : nullptr;
        if (!view) std::_Exit(3);
        const std::int32_t slots = std::numeric_limits<std::int32_t>::max();
        std::memcpy(static_cast<std::uint8_t*>(view) + 8, &slots, 4);
        KqProjIPCSharedMem mem;
        mem.flags = 2;
        mem.AddBlock(h, view, 4096);
        mem.ReleaseBlocks(1000, 0);
        std::_Exit(mem.blocks[0].view == nullptr && mem.blocks[0].mapping == nullptr ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

// A view that holds three slots exactly: a count of three is used to its last slot,
// a count of four (the fourth slot would lie past the mapping) gets no term command.
TEST(KqProjIPCSharedMem, ReleaseWithTheTermFlagHoldsTheSlotCountToTheMappingSize) {
  // This makes 240 bytes. Memory is mapped in whole pages, so touching a fourth slot need not
  // crash; the checks therefore look at what was written.
  const std::size_t bytes = 24 + 3 * 72;
  struct Case {
    const char* what;
    std::int32_t count;
    bool posted;
  } cases[] = {{"three slots", 3, true}, {"four slots claimed", 4, false}};
  for (const Case& c : cases) {
    KqIpcHandle h = KqIpc::CreateMapping(UniqueName(c.posted ? "fit" : "over").c_str(), bytes);
    ASSERT_NE(h, nullptr);
    void* view = KqIpc::MapView(h);
    void* watch = KqIpc::MapView(h);
    ASSERT_NE(view, nullptr);
    ASSERT_NE(watch, nullptr);
    std::memcpy(static_cast<std::uint8_t*>(view) + 8, &c.count, 4);
    // Taken together, these tests treat states 1, 2 and 4 as taken and 0, -1 and 5 as free.
    PutSlot(view, 0, 2, 0);
    PutSlot(view, 1, 4, 0);
    PutSlot(view, 2, 0, 0); // the only free slot, the last inside the view
    KqProjIPCSharedMem mem;
    mem.flags = 2;
    mem.AddBlock(h, view, bytes);
    mem.ReleaseBlocks(0, 0);
    EXPECT_EQ(mem.blocks[0].view, nullptr) << c.what;
    EXPECT_EQ(mem.blocks[0].mapping, nullptr) << c.what;
    // With a count of four, slot 2 is free and inside the view, yet it gets nothing: a count that
    // does not fit is refused as a whole, not cut down to three.
    EXPECT_EQ(At<std::int32_t>(watch, 24 + 2 * 72 + 28), c.posted ? 2 : 0) << c.what;
    // A new mapping is filled with zeros, so the job number starts at 0 and one posted command
    // raises it to 1.
    EXPECT_EQ(At<std::int64_t>(watch, 16), c.posted ? 1 : 0) << c.what;
    EXPECT_TRUE(KqIpc::UnmapView(watch));
  }
}

// Every slot taken and no time to wait: the release gives up the term command after
// one try, writes nothing and still releases the block.
TEST(KqProjIPCSharedMem, ReleaseWithTheTermFlagAndNoFreeSlotReleasesAllTheSame) {
  KqIpcHandle h = KqIpc::CreateMapping(UniqueName("full").c_str(), 4096);
  ASSERT_NE(h, nullptr);
  void* view = KqIpc::MapView(h);
  void* watch = KqIpc::MapView(h);
  ASSERT_NE(view, nullptr);
  ASSERT_NE(watch, nullptr);
  const std::int32_t slots = 2;
  std::memcpy(static_cast<std::uint8_t*>(view) + 8, &slots, 4);
  PutSlot(view, 0, 1, 0);
  PutSlot(view, 1, 2, 0);
  KqProjIPCSharedMem mem;
  mem.flags = 2;
  mem.AddBlock(h, view, 4096);
  // The 0 is the pause that was asked for, not a sign that nothing was released; the null view and
  // mapping below show the release.
  EXPECT_EQ(mem.ReleaseBlocks(0, 0), 0u);
  EXPECT_EQ(mem.blocks[0].view, nullptr);
  EXPECT_EQ(mem.blocks[0].mapping, nullptr);
  EXPECT_EQ(At<std::int32_t>(watch, 24 + 28), 1);
  EXPECT_EQ(At<std::int32_t>(watch, 24 + 72 + 28), 2);
  EXPECT_EQ(At<std::int32_t>(watch, 24 + 72 + 12), std::int32_t(0xABABABAB));
  EXPECT_EQ(At<std::int64_t>(watch, 16), 0);
  EXPECT_TRUE(KqIpc::UnmapView(watch));
}

TEST(KqProjIpcHost, Folder) {
  KqProjIpcHost host;
  host.SetIpcFolder();
  EXPECT_STREQ(host.folder, "data/ipc/");
}

TEST(IntBox, IsValid) {
  struct Case {
    IntBox box;
    bool xOnly, all;
  } cases[] = {
      {{{0, 0, 0}, {1, 1, 1}}, true, true},
      {{{0, 5, 0}, {1, 1, 1}}, true, false},   // y inverted
      {{{0, 0, 9}, {1, 1, 1}}, true, false},   // z inverted
      {{{2, 0, 0}, {1, 1, 1}}, false, false},  // x inverted
      {{{3, 3, 3}, {3, 3, 3}}, true, true},    // one voxel
  };
  // IsValid(false) compares x alone, so a box with y from 5 to 1 still passes it. Both corners
  // belong to the box, which makes 3 to 3 a valid box one voxel wide.
  for (const auto& c : cases) {
    EXPECT_EQ(c.box.IsValid(false), c.xOnly);
    EXPECT_EQ(c.box.IsValid(true), c.all);
  }
}

class HtmlLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("yq_htmllog_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "report.html").string();
  }
  void TearDown() override {
    // The log outlives the test, so it is closed here even if a check stopped the test halfway,
    // and before its folder is removed.
    LegacyHtmlLog().CloseFile();
    std::filesystem::remove_all(dir_);
  }
  std::string Read() const {
    // Reads the file through a stream of its own, so the log has to be closed first for its
    // buffered text to be on disk.
    std::ifstream f(path_);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(HtmlLogTest, ClosingEndsTheSectionAndTheFile) {
  struct Case {
    bool html, sectionOpen;
    const char* wantTail;
    bool closes;
  } cases[] = {
      {true, true, "<p>x</a></body></html>\n", true},
      {true, false, "<p>x", true},   // not in HTML mode: only the file closes
      {false, true, "<p>x", false},  // no HTML log: nothing happens
  };
  for (const auto& c : cases) {
    TLogStream& log = LegacyHtmlLog();
    // The file is compared as a whole in each round, so opening it must drop the text of the round
    // before.
    ASSERT_EQ(log.OpenFile(path_.c_str(), true), 0);
    log.SetFileOutput(true);
    log.PutText("<p>x");
    HtmlLogRecord rec{c.html, c.sectionOpen};
    CloseHtmlLog(rec);
    EXPECT_EQ(log.IsFileOpen(), !c.closes);
    // Needed for the case without an HTML log, where CloseHtmlLog leaves the file open; in the
    // other two it is closed already.
    log.CloseFile();
    EXPECT_EQ(Read(), c.wantTail);
    // The section mark is cleared only when the HTML log is on: {false, true} keeps it set.
    EXPECT_EQ(rec.htmlSectionOpen, c.sectionOpen && !c.html);
    CloseHtmlLog(rec);  // again: harmless
  }
}

struct FlagSource : LevelGridSet::Source {
  mutable int calls = 0;
  std::uint32_t RecordFlags(std::int32_t which, std::uint32_t a, std::uint32_t b) const override {
    ++calls;
    // Weighting a by 16 makes swapped arguments show: 3 and 5 give 53, but 5 and 3 would give 83.
    // A which other than 0 yields a value that no case expects.
    return which == 0 ? (a * 16u + b) : 0xDEADu;
  }
};

TEST(LevelGridSet, InitKeepsTablesAndClampsLevels) {
  struct Case {
    std::int32_t lo, hi;
    std::int32_t wantLo, wantHi;
  } cases[] = {{0, 14, 0, 14}, {-3, 20, 0, 14}, {5, 9, 5, 9}, {std::numeric_limits<std::int32_t>::min(), -1, 0, 0}};
  FlagSource src;
  int tables[4];
  void* arrays[15] = {};
  for (const auto& c : cases) {
    LevelGridSet g;
    // A stale value, so that the 0 checked below must come from Init.
    g.levelState[7] = 99;
    // The low level sits in the lower 32 bits and the high level in the upper 32. The cast to 32
    // bits unsigned comes first because a negative low level would otherwise spread its sign over
    // the high one: -3 has to become 0x00000000FFFFFFFD.
    const std::uint64_t levels =
        (std::uint64_t(std::uint32_t(c.hi)) << 32) | std::uint64_t(std::uint32_t(c.lo));
    g.Init(&src, 3, 5, &tables[0], &tables[1], &tables[2], &tables[3], levels, arrays);
    // Both ends are clamped to 0..14, one level for each of the 15 arrays: -3 and 20 become 0 and
    // 14, and a range wholly below zero becomes 0 and 0.
    EXPECT_EQ(g.lowLevel, c.wantLo);
    EXPECT_EQ(g.highLevel, c.wantHi);
    EXPECT_EQ(g.sourceFlags, 3u * 16u + 5u);
    EXPECT_EQ(g.tables[2], &tables[2]);
    // The box starts out as wide as the integer range allows, so it excludes nothing.
    EXPECT_EQ(g.boxMin[1], std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(g.boxMax[2], std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(g.levelState[7], 0);
    EXPECT_EQ(g.perLevelArrays, arrays);
  }
  LevelGridSet none;
  // Without a source there is nobody to ask for the flags, and they must come out as 0.
  none.Init(nullptr, 1, 2, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(none.sourceFlags, 0u);
}

// The core's transform record, built over storage full of another value so that every
// field shows what construction wrote: each matrix the identity (checked element by
// element), each index -1, each counter 0.
TEST(CoreTransformRecord, ConstructionGivesIdentitiesNoIndicesAndZeroCounts) {
  alignas(CoreTransformRecord) unsigned char storage[sizeof(CoreTransformRecord)];
  std::memset(storage, 0xA5, sizeof storage);
  // There are no parentheses after the type on purpose: with them the language could zero the
  // storage first and hide a field that the constructor leaves out.
  const CoreTransformRecord* r = new (storage) CoreTransformRecord;
  int matrices = 0;
  // Counts the matrices it is given as well as checking them, so the total at the end proves that
  // the loops visited the expected number.
  const auto identity = [&matrices](const CoreMatrix4d& m) {
    ++matrices;
    for (int row = 0; row < 4; ++row)
      for (int col = 0; col < 4; ++col)
        if (m.m[row][col] != (row == col ? 1.0 : 0.0)) return false;
    return true;
  };
  for (const CoreTransformSet& set : r->sets) {
    EXPECT_TRUE(identity(set.base));
    EXPECT_TRUE(identity(set.current));
    EXPECT_EQ(set.index, -1);
    EXPECT_EQ(set.count, 0u);
  }
  for (const CoreTransform& e : r->entries) {
    EXPECT_TRUE(identity(e.matrix));
    EXPECT_EQ(e.index, -1);
    EXPECT_EQ(e.count, 0u);
  }
  EXPECT_EQ(r->index, -1);
  EXPECT_EQ(matrices, 2 * 2 + CoreTransformRecord::kEntries) << "two sets of two, then one per entry";
  // The object lives in a plain byte array, so its destructor is called by hand; delete would try
  // to free memory that was not allocated with new.
  r->~CoreTransformRecord();
}

}  // namespace
