// The explosion edit end to end on a small volume, and the refusal of radii no layout fits.

#include "game_core/ExplosionEdit.h"

#include "Core/Thread/ThreadPool.h"
#include "Database/LayerManager.h"
#include "game_core/EditRegion.h"
#include "kq_t/TLogStream.h"
#include "kqRendScene/kqRendYQVV/DebugDraw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace yq::database;

std::string gText, gWhiteText;
void Capture(const char* t) {
    gText += t;
    if (LegacyLog().GetColor() == TLogColor::White) gWhiteText += t;
}

// A volume of four LODs (levels 0 to 3) whose geometry is layer 0 of the set.
void BindVolume(VoxelVolumeObject& volume, std::int32_t id, LayerManager& layers, Layer& geometry, Layer& colour) {
    volume.id = id;
    volume.layerManager = &layers;
    volume.layerSlots[0] = 0;
    volume.lodCount = 4;
    for (std::uint32_t i = 0; i < 4; ++i) volume.lods[i].lodLevel = i;
    volume.lods[0].vmask = geometry.GetLod(0);
    volume.lods[0].colorOverride = colour.GetLod(0);
}

TEST(ExplosionEdit, ScorchesFlushesAndReports) {
    auto layers = LayerManager::CreateInMemory(13);
    Layer* geometry = layers->GetLayer(std::int32_t(layers->AddLayer()));
    for (std::uint32_t i = 0; i < 4; ++i) geometry->AddLod(3, i);
    Layer* colour = layers->GetLayer(std::int32_t(layers->AddLayer()));
    colour->bitsCode = 5;
    colour->AddLod(3, 0);
    {
        BtRef b = geometry->GetBt(0, {0, 0, 0});
        std::memset(b.GetWriteData(), 0xFF, 64);
        BtRef c = geometry->GetBt(3, {0, 0, 0});
        std::memset(c.GetWriteData(), 0, 64);
        c.GetWriteData()[0] = 1; // coarse voxel (0, 0, 0)
    }
    VoxelVolumeObject volume;
    BindVolume(volume, 7, *layers, *geometry, *colour);

    int submitted = 0;
    SetEditProcessor([&](const EditRegionRecord& r, VoxelVolumeObject*, std::int32_t) { submitted += r.volumeId == 7; });
    LegacyLog().SetCallback(&Capture);
    LegacyLog().SetCallbackOutput(true);
    gText.clear();
    gWhiteText.clear();
    ProjectileExplosionEvent e;
    e.centre = {4, 4, 8};
    e.maxRadius = 3;
    e.minRadius = 1;
    e.tint = {1, 0, 0};
    EXPECT_EQ(DemoExecuteProjectileExplosionEvent(volume, 0, e), 0);
    EXPECT_EQ(colour->GetLod(0)->ReadVoxel32({4, 4, 7}, 0), 2u);
    EXPECT_EQ(submitted, 1);
    EXPECT_NE(gText.find("DemoExecuteProjectileExplosionEvent caches' compute cost: \nMin:\ninit="), std::string::npos);
    EXPECT_NE(gText.find("Average:\ninit="), std::string::npos);
    // The compute costs and the averages after the benchmark are written in white, the
    // benchmark's own lines are not.
    EXPECT_NE(gWhiteText.find("DemoExecuteProjectileExplosionEvent caches' compute cost: \nMin:\ninit="),
              std::string::npos);
    EXPECT_NE(gWhiteText.find("Average:\ninit="), std::string::npos);
    EXPECT_NE(gWhiteText.find("Average ST cost:"), std::string::npos);
    EXPECT_EQ(gWhiteText.find("Radius: "), std::string::npos);

    // A radius that no layout can hold is refused with the warning.
    gText.clear();
    e.maxRadius = e.minRadius = std::nanf("");
    EXPECT_EQ(DemoExecuteProjectileExplosionEvent(volume, 0, e), -1);
    EXPECT_NE(gText.find("Failed to set up effect-cache layout for the current edit (caches=-1,-1,-1)."),
              std::string::npos);
    e.maxRadius = e.minRadius = 1e6f; // far more than 512 caches
    EXPECT_EQ(DemoExecuteProjectileExplosionEvent(volume, 0, e), -1);
    EXPECT_EQ(submitted, 1);
    LegacyLog().SetCallbackOutput(false);
    LegacyLog().SetCallback(&TLogStream::NullCallback);
    SetEditProcessor(nullptr);
}

// A solid block of geometry 96 voxels wide, with its colour layer and the coarse LOD
// the mask load reads.
struct BlockVolume {
    BlockVolume() : layers(LayerManager::CreateInMemory(13)) {
        geometry = layers->GetLayer(std::int32_t(layers->AddLayer()));
        for (std::uint32_t i = 0; i < 4; ++i) geometry->AddLod(3, i);
        colour = layers->GetLayer(std::int32_t(layers->AddLayer()));
        colour->bitsCode = 5;
        colour->AddLod(3, 0);
        for (int z = 0; z < 12; ++z)
            for (int y = 0; y < 12; ++y)
                for (int x = 0; x < 12; ++x) std::memset(geometry->GetBt(0, {x, y, z}).GetWriteData(), 0xFF, 64);
        // The coarse occupancy agrees: coarse voxels (8 units) 0 to 11 on each axis.
        for (int z = 0; z < 12; ++z)
            for (int y = 0; y < 12; ++y)
                for (int x = 0; x < 12; ++x) geometry->GetLod(3)->SetVoxel({8 * x, 8 * y, 8 * z});
        BindVolume(volume, 9, *layers, *geometry, *colour);
    }
    static std::map<std::tuple<int, int, int>, std::array<std::uint8_t, 64>> Dump(Layer& l) {
        std::map<std::tuple<int, int, int>, std::array<std::uint8_t, 64>> out;
        for (auto it = l.ReadBtIterator(0, false); it.IsValid(); it.Next()) {
            std::array<std::uint8_t, 64> b;
            std::memcpy(b.data(), it.GetReadData(), 64);
            out[{it.GetBtPos().x, it.GetBtPos().y, it.GetBtPos().z}] = b;
        }
        return out;
    }
    std::unique_ptr<LayerManager> layers;
    Layer* geometry = nullptr;
    Layer* colour = nullptr;
    VoxelVolumeObject volume;
};

// The radius shrinks from the range's max until the caches fit, the total cost block
// names the kind of run, and both averages and the speed-up follow.
TEST(ExplosionEdit, RadiusSearchAndCostTexts) {
    BlockVolume v;
    SetEditProcessor(nullptr);
    LegacyLog().SetCallback(&Capture);
    LegacyLog().SetCallbackOutput(true);
    struct Case {
        float maxRadius, minRadius;
        bool multi;
        const char* radius;  // the start of the "Radius:" line
        const char* kind;
    } cases[] = {
        {40, 4, false, "Radius: 0.00m (100.0% of max from range 0.00m .. 0.00m)", "(single-threaded):"},
        {40, 4, true, "Radius: 0.00m (100.0% of max", "(multi-threaded):"},
        // 8192 units need far more than 512 caches: the radius shrinks towards 16.
        {8192, 16, false, "Radius: 0.", "(single-threaded):"},
    };
    yq::ThreadPool pool(2, "FramePool");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxRadius);
        SetExplosionMultiThreaded(c.multi);
        gText.clear();
        ProjectileExplosionEvent e;
        e.centre = {48, 48, 48};
        e.maxRadius = c.maxRadius;
        e.minRadius = c.minRadius;
        EXPECT_EQ(DemoExecuteProjectileExplosionEvent(v.volume, 0, e, &pool), 0);
        EXPECT_NE(gText.find(std::string("Effect total cost benchmark ") + c.kind), std::string::npos);
        EXPECT_NE(gText.find(c.radius), std::string::npos);
        EXPECT_NE(gText.find("Caches: "), std::string::npos);
        EXPECT_NE(gText.find(" voxels\n"), std::string::npos);
        EXPECT_NE(gText.find("Average ST cost:"), std::string::npos);
        EXPECT_NE(gText.find("MT speedup="), std::string::npos);
        if (c.maxRadius > 1000) {
            EXPECT_EQ(gText.find("(100.0% of max"), std::string::npos);
        }
    }
    SetExplosionMultiThreaded(true);
    // With min = max the radius never shrinks: a blast too large always fails.
    gText.clear();
    ProjectileExplosionEvent e;
    e.centre = {48, 48, 48};
    e.maxRadius = e.minRadius = 8192;
    EXPECT_EQ(DemoExecuteProjectileExplosionEvent(v.volume, 0, e, &pool), -1);
    EXPECT_NE(gText.find("Warning: DemoExecuteProjectileExplosionEvent: Failed to set up effect-cache layout for the "
                         "current edit (caches="),
              std::string::npos);
    LegacyLog().SetCallbackOutput(false);
    LegacyLog().SetCallback(&TLogStream::NullCallback);
}

// The caches of one explosion computed on a pool give the layers the calling thread
// gives. Each explosion turns the noise by the next of 64 rotations, so the pooled run
// comes 64 explosions after the serial one.
TEST(ExplosionEdit, PooledCachesMatchTheCallingThread) {
    SetEditProcessor([](const EditRegionRecord&, VoxelVolumeObject*, std::int32_t) {});
    ProjectileExplosionEvent e;
    e.centre = {48, 96, 48}; // on the block's top face
    e.maxRadius = e.minRadius = 40;
    e.tint = {0.5f, 0.25f, 1};
    BlockVolume serial, pooled, spare;
    ASSERT_EQ(DemoExecuteProjectileExplosionEvent(serial.volume, 0, e), 0);
    ProjectileExplosionEvent small = e;
    small.maxRadius = small.minRadius = 2;
    for (int i = 0; i < 63; ++i) ASSERT_EQ(DemoExecuteProjectileExplosionEvent(spare.volume, 0, small), 0);
    yq::ThreadPool pool(4, "FramePool");
    ASSERT_EQ(DemoExecuteProjectileExplosionEvent(pooled.volume, 0, e, &pool), 0);
    const auto g = BlockVolume::Dump(*serial.geometry);
    EXPECT_TRUE(g == BlockVolume::Dump(*pooled.geometry));
    const auto c = BlockVolume::Dump(*serial.colour);
    EXPECT_GT(c.size(), 8u); // the scorch coloured the surface across several caches
    EXPECT_TRUE(c == BlockVolume::Dump(*pooled.colour));
    SetEditProcessor(nullptr);
}

// The caches are shared out one at a time between the pool's workers and the calling
// thread: whatever the pool's size, and with a stopped pool that drops every job, each
// cache is still computed once and the volume ends as the calling thread alone leaves it.
TEST(ExplosionEdit, SharedOutCachesMatchTheCallingThreadForAnyPool) {
    SetEditProcessor([](const EditRegionRecord&, VoxelVolumeObject*, std::int32_t) {});
    ProjectileExplosionEvent e;
    e.centre = {48, 96, 48};
    e.maxRadius = e.minRadius = 40;
    e.tint = {0.5f, 0.25f, 1};
    ProjectileExplosionEvent small = e;
    small.maxRadius = small.minRadius = 2;
    BlockVolume serial, spare;
    ASSERT_EQ(DemoExecuteProjectileExplosionEvent(serial.volume, 0, e), 0);
    const auto g = BlockVolume::Dump(*serial.geometry);
    const auto c = BlockVolume::Dump(*serial.colour);
    ASSERT_GT(c.size(), 8u);
    struct Case {
        std::uint64_t threads;
        bool stopped;
    };
    for (const Case k : {Case{1, false}, Case{2, false}, Case{3, false}, Case{2, true}}) {
        SCOPED_TRACE(testing::Message() << k.threads << " threads" << (k.stopped ? ", stopped" : ""));
        // The noise turns by one step per explosion: 64 explosions bring it back.
        for (int i = 0; i < 63; ++i) ASSERT_EQ(DemoExecuteProjectileExplosionEvent(spare.volume, 0, small), 0);
        yq::ThreadPool pool(k.threads, "FramePool");
        if (k.stopped) pool.Stop(false);
        BlockVolume pooled;
        ASSERT_EQ(DemoExecuteProjectileExplosionEvent(pooled.volume, 0, e, &pool), 0);
        EXPECT_TRUE(g == BlockVolume::Dump(*pooled.geometry));
        EXPECT_TRUE(c == BlockVolume::Dump(*pooled.colour));
    }
    SetEditProcessor(nullptr);
}

// The drawer of a debug view: every line as it came.
struct LineRecorder final : YQRendVolume::DebugDraw {
    struct Drawn {
        std::array<float, 3> from, to;
        std::array<float, 4> colour;
        float width;
        std::uint32_t flags;
    };
    std::vector<Drawn> lines;
    void Line(const float from[3], const float to[3], const float fromColour[4], const float toColour[4], float width,
              std::uint32_t flags) override {
        EXPECT_EQ(std::memcmp(fromColour, toColour, 4 * sizeof(float)), 0);
        lines.push_back({{from[0], from[1], from[2]},
                         {to[0], to[1], to[2]},
                         {fromColour[0], fromColour[1], fromColour[2], fromColour[3]},
                         width,
                         flags});
    }
};

// Only the single-threaded run draws: each cache's box as its twelve edges, blue, width
// 1, shown 10 s, every edge on the cache grid around the blast.
TEST(ExplosionEdit, TheSingleThreadedRunDrawsEachCacheBox) {
    BlockVolume v;
    SetEditProcessor(nullptr);
    LegacyLog().SetCallback(&Capture);
    LegacyLog().SetCallbackOutput(true);
    yq::ThreadPool pool(2, "FramePool");
    ProjectileExplosionEvent e;
    e.centre = {48, 48, 48};
    e.maxRadius = e.minRadius = 40;
    for (bool multi : {true, false}) {
        SCOPED_TRACE(multi);
        SetExplosionMultiThreaded(multi);
        LineRecorder drawer;
        gText.clear();
        ASSERT_EQ(DemoExecuteProjectileExplosionEvent(v.volume, 0, e, &pool, &drawer), 0);
        if (multi) {
            EXPECT_TRUE(drawer.lines.empty());
            continue;
        }
        const std::size_t at = gText.find("Caches: ");
        ASSERT_NE(at, std::string::npos);
        const int caches = std::stoi(gText.substr(at + 8));
        ASSERT_GT(caches, 1);
        ASSERT_EQ(drawer.lines.size(), std::size_t(12 * caches));
        std::array<float, 3> lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
        for (const LineRecorder::Drawn& l : drawer.lines) {
            EXPECT_EQ(l.colour, (std::array<float, 4>{0.0f, 0.0f, 1.0f, 1.0f}));
            EXPECT_EQ(l.width, 1.0f);
            EXPECT_EQ(l.flags, 10000u);
            int differing = 0;
            for (int k = 0; k < 3; ++k) {
                differing += l.from[k] != l.to[k];
                // Cache boxes lie on whole BTs (8 voxels at LOD 0).
                EXPECT_EQ(std::fmod(l.from[k], 8.0f), 0.0f);
                lo[k] = std::min({lo[k], l.from[k], l.to[k]});
                hi[k] = std::max({hi[k], l.from[k], l.to[k]});
            }
            EXPECT_EQ(differing, 1) << "an edge runs along one axis";
        }
        // Together the boxes cover the blast, and not much more than a cache beyond it.
        for (int k = 0; k < 3; ++k) {
            EXPECT_LE(lo[k], 48.0f - 40.0f);
            EXPECT_GE(hi[k], 48.0f + 40.0f);
            EXPECT_GE(lo[k], 48.0f - 40.0f - 64.0f);
            EXPECT_LE(hi[k], 48.0f + 40.0f + 64.0f);
        }
    }
    SetExplosionMultiThreaded(true);
    LegacyLog().SetCallbackOutput(false);
    LegacyLog().SetCallback(&TLogStream::NullCallback);
}

} // namespace

// Edits in steps write what whole runs write from the same rotation index, on the pool
// and on the calling thread: two stepped edits and a whole run on three copies of the
// block, the second stepped edit waiting while the first holds the caches (one batch a
// step) and the whole run taking caches of its own meanwhile; each against a whole run
// on a fresh copy, BT by BT, and the region each submits. A stepped edit given up while
// it holds the caches hands them back.
TEST(ExplosionEdit, SteppedEditsWriteWhatWholeRunsWriteAndTakeTheCachesInTurn) {
    yq::ThreadPool pool(2, "FramePool");
    ProjectileExplosionEvent e;
    e.centre = {48.5f, 60.5f, 47.5f};
    e.maxRadius = e.minRadius = 40;
    e.tint = {0.6f, 0.2f, 0.1f};
    for (yq::ThreadPool* on : {static_cast<yq::ThreadPool*>(nullptr), &pool}) {
        SCOPED_TRACE(on ? "on the pool" : "on the calling thread");
        std::vector<EditRegionRecord> submitted;
        SetEditProcessor([&](const EditRegionRecord& r, VoxelVolumeObject*, std::int32_t) { submitted.push_back(r); });
        BlockVolume ref[3];
        for (int k = 0; k < 3; ++k) {
            SetExplosionRotationIndex(100 + k);
            ASSERT_EQ(DemoExecuteProjectileExplosionEvent(ref[k].volume, 0, e, on), 0);
        }
        ASSERT_EQ(submitted.size(), 3u);
        SetExplosionRotationIndex(100);
        BlockVolume a, b, c;
        ExplosionSteps first, second;
        ASSERT_EQ(first.Begin(a.volume, 0, e, on), 1);
        ASSERT_EQ(second.Begin(b.volume, 0, e, on), 1);
        ASSERT_GT(first.Tiles(), 8);
        EXPECT_EQ(first.Run(1), ExplosionSteps::Step::kRunning);
        EXPECT_GT(first.Computed(), 0);
        EXPECT_LT(first.Computed(), first.Tiles());
        EXPECT_EQ(second.Run(1), ExplosionSteps::Step::kWaiting);
        EXPECT_EQ(second.Computed(), 0);
        EXPECT_EQ(DemoExecuteProjectileExplosionEvent(c.volume, 0, e, on), 0);  // its own caches
        int steps = 1;
        for (ExplosionSteps::Step s = ExplosionSteps::Step::kRunning; s != ExplosionSteps::Step::kDone; ++steps) {
            s = first.Run(1);
            ASSERT_NE(s, ExplosionSteps::Step::kFailed);
            if (first.Computed() < first.Tiles()) {
                EXPECT_EQ(first.Flushed(), 0) << "a flush before the last compute";
            }
            if (s != ExplosionSteps::Step::kDone) {
                EXPECT_EQ(second.Run(1), ExplosionSteps::Step::kWaiting);
            }
        }
        EXPECT_GT(steps, first.Tiles() / 3);
        while (second.Run(1) != ExplosionSteps::Step::kDone) {
        }
        // Left unfinished while holding the caches: they come back with it.
        {
            BlockVolume d;
            ExplosionSteps given;
            ASSERT_EQ(given.Begin(d.volume, 0, e, on), 1);
            EXPECT_EQ(given.Run(1), ExplosionSteps::Step::kRunning);
        }
        {
            BlockVolume d;
            ExplosionSteps next;
            ASSERT_EQ(next.Begin(d.volume, 0, e, on), 1);
            EXPECT_EQ(next.Run(1), ExplosionSteps::Step::kRunning);
        }
        const BlockVolume* got[3] = {&a, &b, &c};
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(k);
            EXPECT_TRUE(BlockVolume::Dump(*got[k]->colour) == BlockVolume::Dump(*ref[k].colour));
            EXPECT_TRUE(BlockVolume::Dump(*got[k]->geometry) == BlockVolume::Dump(*ref[k].geometry));
        }
        EXPECT_FALSE(BlockVolume::Dump(*a.colour) == BlockVolume::Dump(*BlockVolume().colour)) << "nothing scorched";
        for (const ExplosionSteps* s : {&first, &second}) {
            const EditRegionRecord r = s->Region();
            const EditRegionRecord& w = submitted[s == &first ? 0 : 1];
            EXPECT_EQ(r.volumeId, w.volumeId);
            for (int i = 0; i < 5; ++i) EXPECT_TRUE(r.boxes[i] == w.boxes[i]) << i;
        }
        SetEditProcessor(nullptr);
    }
}
