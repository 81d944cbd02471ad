// The server's voxel scene tools on a real common collection: the generators' counts,
// boxes, colours and normals, the refusals of bad pattern sizes and levels, the normal
// displays, and the members scripts call.
#include "ServerTestSupport.h"

#include "Database/LayerManager.h"
#include "Scene/Scene.h"
#include "Scene/VoxelWorld.h"
#include "Studio/Server/ServerVoxelTools.h"
#include "game_volume/kqVolumeCollectionTable.h"
#include "game_volume/kqVolumeAgentRCollection.h"
#include "game_volume/kqVolumeColorBlock.h"
#include "game_volume/kqVolumeEditRefresh.h"
#include "game_volume/kqVolumeInteract.h"
#include "game_volume/kqVolumePaint.h"
#include "game_volume/yqRaytraceScene.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "kqRendScene/kqRendYQVVCDWithVV/YQVVRendererWithCD.h"
#include "Scene/VoxelApi.h"
#include "kq_t/tSampleAttr/HUSet.h"

#include "../../Core/File/LogCapture.h"

#include <lua.hpp>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace yq::studio::servertest {
namespace {

using database::Layer;
namespace tools = voxeltools;

// The world's common collection with its standard layers, voxels of 128 units.
class CommonCollection {
public:
    CommonCollection() {
        volume::CollectionTable& table = volume::GetCollectionTable();
        table.EnsureDefaultHeads();
        head = table.Get(0);
        LegacySceneWorld* world = GetLegacySceneWorld();
        EXPECT_TRUE(world->SetCollectionInMemory(0, 13));
        head->Init(0, nullptr, world->collections[0].get(), "surface0");
        head->SetLodParams(7, 2, 0, -1);
        EXPECT_EQ(head->PrepareStandardLayers(0), 0);
    }
    ~CommonCollection() {
        volume::_KqVPlotterHead::Cleanup(head);
        head->Init(0, nullptr, nullptr, "surface0");
        GetLegacySceneWorld()->collections[0].reset();
    }
    Layer* Slot(int slot) const { return head->GetLayerManager()->GetLayer(head->GetSlot(slot)); }
    std::uint32_t Colour(std::int32_t x, std::int32_t y, std::int32_t z) const {
        return Slot(6)->GetLod(0)->ReadVoxel32({x << 7, y << 7, z << 7}, 0);
    }
    std::uint16_t Normal(std::int32_t x, std::int32_t y, std::int32_t z) const {
        return Slot(11)->GetLod(0)->ReadVoxel16({x << 7, z << 7, y << 7}, 0); // stored with y and z exchanged
    }
    volume::_KqVPlotterHead* head = nullptr;
};

const std::uint32_t kGreen = volume::PackC32({0.0f, 1.0f, 0.0f});
const std::uint32_t kYellow = volume::PackC32({1.0f, 1.0f, 0.0f});

TEST(VoxelTools, PackedNormalsOfTheGenerators) {
    struct Case {
        Vec3f n;
        std::uint16_t code;
    } const cases[] = {{{1, 0, 0}, 0x407F}, {{0, 0, 1}, 0x4040}, {{0, 0, -1}, 0xC040}};
    for (const Case& c : cases)
        EXPECT_EQ(YQ_SAMPLE_ATTR::EncodePackedNormal16(c.n), c.code) << c.n.x << "," << c.n.y << "," << c.n.z;
}

TEST(VoxelTools, GeneratorsWriteTheirShapesAndBoxes) {
    struct Case {
        const char* name;
        tools::GenResult (*run)(scene::Scene*);
        std::uint64_t voxels, normals;
        Vec3i max; // in voxels; every shape starts at the origin
    } const cases[] = {
        {"GenTestVoxelScene", tools::GenTestVoxelScene, 4227072, 0, {511, 127, 127}},
        {"GenTestVoxelScene2", tools::GenTestVoxelScene2, 48, 16, {3, 2, 3}},
        {"GenTestVoxelScene3", tools::GenTestVoxelScene3, 520, 0, {15, 7, 7}},
    };
    for (const Case& c : cases) {
        CommonCollection world;
        test::LogCapture log;
        const tools::GenResult r = c.run(nullptr);
        EXPECT_EQ(r.voxels, c.voxels) << c.name;
        EXPECT_EQ(r.normals, c.normals) << c.name;
        EXPECT_EQ(r.min, Vec3i(0, 0, 0)) << c.name;
        EXPECT_EQ(r.max, Vec3i(c.max.x << 7, c.max.y << 7, c.max.z << 7)) << c.name;
        const std::string bar = "=======================================";
        EXPECT_TRUE(log.Contains(bar + " Server::" + c.name + " START ")) << c.name;
        EXPECT_TRUE(log.Contains(bar + " Server::" + c.name + " END ")) << c.name;
        if (c.run == tools::GenTestVoxelScene) {
            // At x = 0 the rows up to 63 are green and those above yellow; the last row's
            // far end is green.
            EXPECT_EQ(world.Colour(0, 63, 5), kGreen);
            EXPECT_EQ(world.Colour(0, 64, 5), kYellow);
            EXPECT_EQ(world.Colour(510, 127, 0), kGreen);
            EXPECT_EQ(world.Colour(4, 0, 0), 0u) << "row 0 is 4 voxels long";
        }
        if (c.run == tools::GenTestVoxelScene2) {
            EXPECT_EQ(world.Normal(2, 1, 3), 0x407F);
            EXPECT_EQ(world.Normal(2, 0, 3), 0);
            std::size_t posi = 0;
            for (std::size_t at = 0; (at = log.Text().find("posi=", at)) != std::string::npos; ++at)
                ++posi;
            EXPECT_EQ(posi, 16u);
        }
        if (c.run == tools::GenTestVoxelScene3) {
            EXPECT_EQ(world.Slot(6)->GetLod(0)->GetBtCount(), 0u) << "C32 is emptied after compression";
            EXPECT_GT(world.Slot(3)->GetLod(0)->GetBtCount(), 0u);
        }
        EXPECT_GT(world.Slot(0)->GetLod(1)->GetBtCount(), 0u) << c.name << ": the coarser levels are rebuilt";
    }
}

TEST(VoxelTools, MakeVoxelSceneStripesAndRefusesBadSizes) {
    CommonCollection world;
    const tools::GenResult r = tools::MakeVoxelScene(nullptr, 5, 1, 2, 2);
    EXPECT_EQ(r.voxels, 10u);
    struct Stripe {
        std::int32_t z;
        std::uint32_t colour;
        std::uint16_t normal;
    } const stripes[] = {{0, kGreen, 0xC040}, {1, kGreen, 0xC040}, {2, kYellow, 0x4040},
                         {3, kYellow, 0x4040}, {4, kGreen, 0xC040}};
    for (const Stripe& s : stripes) {
        EXPECT_EQ(world.Colour(1, 0, s.z), s.colour) << s.z;
        EXPECT_EQ(world.Normal(1, 0, s.z), s.normal) << s.z;
    }

    struct Bad {
        std::int32_t z, y, x, pattern;
        const char* text;
    } const bad[] = {
        {4, 4, 4, 0, "patternSize must be at least 1 (got 0)"},
        {4, 4, 4, -3, "patternSize must be at least 1 (got -3)"},
        {1 << 12, 1 << 12, 1 << 12, 1, "is more than the tool writes"},
    };
    for (const Bad& b : bad) {
        try {
            tools::MakeVoxelScene(nullptr, b.z, b.y, b.x, b.pattern);
            ADD_FAILURE() << b.text;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(b.text), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(tools::MakeVoxelScene(nullptr, 0, 5, 5, 1).voxels, 0u) << "sizes of 0 write nothing";
    EXPECT_EQ(tools::MakeVoxelScene(nullptr, 5, -1, 5, 1).voxels, 0u);
}

TEST(VoxelTools, NormalDisplaysCountWhatTheyDrawAndRefuseMissingLevels) {
    {
        test::LogCapture log;
        EXPECT_FALSE(tools::ShowAllNormalsPerVoxel(0)) << "no collection";
        EXPECT_TRUE(log.Contains("N16 layer not initialized"));
    }
    CommonCollection world;
    std::uint64_t drawn = 99;
    {
        test::LogCapture log;
        EXPECT_TRUE(tools::ShowAllNormalsPerVoxel(0, &drawn));
        EXPECT_EQ(drawn, 0u);
        EXPECT_TRUE(log.Contains("ShowNormals END (0/0)"));
    }
    tools::GenTestVoxelScene2(nullptr);
    EXPECT_TRUE(tools::ShowAllNormalsPerVoxel(0, &drawn));
    EXPECT_EQ(drawn, 16u);
    EXPECT_TRUE(tools::ShowAllNormalsPerBT(0, &drawn));
    EXPECT_GE(drawn, 1u);
    EXPECT_LT(drawn, 16u) << "one line per BT";
    test::LogCapture log;
    EXPECT_FALSE(tools::ShowAllNormalsPerVoxel(1000));
    EXPECT_TRUE(log.Contains("is not a level of the N16 layer"));
}

TEST(VoxelTools, GradientRebuildKeepsLevelOneAndBrightnessRebuildRuns) {
    CommonCollection world;
    tools::MakeVoxelScene(nullptr, 16, 16, 16, 4);
    const std::uint64_t before = world.Slot(6)->GetLod(1)->GetBtCount();
    const std::uint32_t level1 = world.Slot(6)->GetLod(1)->ReadVoxel32({256, 256, 256}, 0);
    const Vec3i lo(0, 0, 0), hi(16 << 7, 16 << 7, 16 << 7);
    test::LogCapture log;
    EXPECT_TRUE(tools::RebuildLODsGradientMethod(nullptr, lo, hi));
    EXPECT_EQ(world.Slot(6)->GetLod(1)->GetBtCount(), before);
    EXPECT_EQ(world.Slot(6)->GetLod(1)->ReadVoxel32({256, 256, 256}, 0), level1) << "level 1 is never rewritten";
    EXPECT_TRUE(log.Contains("N16 LODs rebuilt ..... "));
    EXPECT_TRUE(log.Contains("C32 LODs rebuilt ..... "));
    tools::RebuildLODsBrightnessMethod(nullptr, lo, hi);
    EXPECT_TRUE(log.Contains("C32 and N16 LODs rebuilt using the brightness method ..... "));
    EXPECT_GT(world.Slot(11)->GetLod(0)->GetBtCount(), 0u) << "normals were generated";
}

// The generators' hidden-voxel pass judges an occupancy BT that LOD 0 lacks by the next
// coarser LOD. The scene fills voxels [0, 8)^3 (one occupancy BT); beside it, LOD 1 holds
// matter at x -16..-1 that LOD 0 lacks, outside what the generator's rebuild rewrites. The
// voxels at x = 0 then have matter on all six sides and are hidden; those at x = 7 face
// empty space and stay.
TEST(VoxelTools, GeneratorsJudgeMissingOccupancyBtsByTheCoarserLevel) {
    CommonCollection world;
    database::LayerLod& level1 = *world.Slot(0)->GetLod(1);
    std::memset(level1.GetBt({-1, 0, 0}).GetWriteData(), 0xFF, 64);
    ASSERT_TRUE(level1.IsVoxelSet({-1 << 7, 3 << 7, 3 << 7}));
    tools::MakeVoxelScene(nullptr, 8, 8, 8, 1);
    ASSERT_TRUE(level1.IsVoxelSet({-1 << 7, 3 << 7, 3 << 7}));
    ASSERT_FALSE(world.Slot(0)->GetLod(0)->IsVoxelSet({-1 << 7, 3 << 7, 3 << 7}));
    for (std::int32_t y = 1; y < 7; ++y)
        for (std::int32_t z = 1; z < 7; ++z) {
            EXPECT_EQ(world.Colour(0, y, z), 0u) << y << ", " << z;
            EXPECT_EQ(world.Normal(0, y, z), 0u) << y << ", " << z;
            EXPECT_NE(world.Colour(7, y, z), 0u) << y << ", " << z;
        }
}

// A normal written at a world voxel by the server's writers is found at that voxel by
// every reader: the level's element reference (storage order, y and z exchanged), the
// tracer's stored normal and the paint tool's normal noise. The voxels have y != z, so
// a reader that passes world order lands on another voxel.
TEST(VoxelTools, NormalsWrittenAtAWorldVoxelAreReadThereByEveryReader) {
    struct Probe {
        Vec3i voxel;      // in voxels of the block
        Vec3f stripe;     // the stripe generator's normal there
        Vec3f generated;  // the normal generation's, from the empty face neighbours
    } const probes[] = {
        {{0, 1, 2}, {0, 0, -1}, {-1, 1, 0}},
        {{1, 0, 3}, {0, 0, 1}, {1, -1, 1}},
        {{1, 1, 0}, {0, 0, -1}, {1, 1, -1}},
        {{0, 0, 1}, {0, 0, 1}, {-1, -1, 0}},
    };
    struct Writer {
        const char* name;
        bool generated;
    } const writers[] = {{"MakeVoxelScene", false}, {"RebuildLODsBrightnessMethod", true}};
    volume::_DemoInteract::masksReported = true;
    for (const Writer& w : writers) {
        CommonCollection world;
        // A block 2 x 2 x 4 voxels: every voxel is on the surface.
        tools::MakeVoxelScene(nullptr, 4, 2, 2, 1);
        if (w.generated)
            tools::RebuildLODsBrightnessMethod(nullptr, {0, 0, 0}, {2 << 7, 2 << 7, 4 << 7});
        database::LayerLod& normals = *world.Slot(11)->GetLod(0);
        RaytraceVoxelScene tracer(&volume::GetCollectionTable());
        for (const Probe& p : probes) {
            const std::string at = std::string(w.name) + " at (" + std::to_string(p.voxel.x) + ", " +
                                   std::to_string(p.voxel.y) + ", " + std::to_string(p.voxel.z) + ")";
            const Vec3f v = w.generated ? p.generated : p.stripe;
            const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
            const std::uint16_t code = YQ_SAMPLE_ATTR::EncodePackedNormal16(Vec3f(v.x / len, v.y / len, v.z / len));
            const auto want = YQ_SAMPLE_ATTR::DecodePackedNormal16(code);
            const Vec3i world0(p.voxel.x << 7, p.voxel.y << 7, p.voxel.z << 7);

            EXPECT_EQ(normals.GetVoxelRef({world0.x, world0.z, world0.y}).Value(0), code) << at << ": element";

            RaytraceHit hit;
            hit.voxel[0] = world0.x, hit.voxel[1] = world0.y, hit.voxel[2] = world0.z;
            float n[3] = {0, 0, 0};
            EXPECT_TRUE(tracer.StoredNormal(hit, n)) << at << ": tracer";
            const float wl = std::sqrt(want.x * want.x + want.y * want.y + want.z * want.z);
            EXPECT_NEAR(n[0], want.x / wl, 1e-4f) << at << ": tracer";
            EXPECT_NEAR(n[1], want.y / wl, 1e-4f) << at << ": tracer";
            EXPECT_NEAR(n[2], want.z / wl, 1e-4f) << at << ": tracer";

            // The paint tool reads the normal, adds noise and writes it back: the voxel's
            // own normal moves a little, and nothing else does.
            Capsulef brush;
            brush.start[0] = float(world0.x + 64), brush.start[1] = float(world0.y + 64),
            brush.start[2] = float(world0.z + 64);
            brush.length = 0, brush.radius = 16;
            volume::PaintParams params;
            params.materialSlot = 5, params.mode = 1.0f, params.normalNoise = 0.3f;
            YQSceneIsect::_VolumeIsectInfo target;
            target.Clear();
            target.collectionId = 0;
            ::Box3 colourBox, maskBox, normalBox;
            volume::DemoPaintResult painted;
            volume::RunPaintTool(painted, volume::GetCollectionTable(), target, 0, brush, params, &colourBox,
                                 &maskBox, &normalBox);
            EXPECT_TRUE(ValidOnX(maskBox)) << at << ": the brush takes the voxel";
            EXPECT_TRUE(ValidOnX(normalBox)) << at << ": paint tool read a normal";
            const std::uint16_t after = normals.GetVoxelRef({world0.x, world0.z, world0.y}).Value(0);
            EXPECT_NE(after, code) << at << ": paint tool's noise";
            const auto got = YQ_SAMPLE_ATTR::DecodePackedNormal16(after);
            EXPECT_GT((got.x * want.x + got.y * want.y + got.z * want.z) / wl, 0.8f) << at << ": paint tool's noise";
        }
    }
}

// The lines the tools hand the renderer's debug drawer, with the lifetime each asks for.
struct RecordedLine {
    float from[3], to[3], colour[4];
    std::uint32_t lifetime;
};
class LineRecorder final : public YQRendVolume::DebugDraw {
public:
    explicit LineRecorder(std::vector<RecordedLine>* out) : out_(out) {}
    void Line(const float from[3], const float to[3], const float fromColour[4], const float toColour[4], float,
              std::uint32_t lifetime) override {
        RecordedLine l{};
        for (int i = 0; i < 3; ++i)
            l.from[i] = from[i], l.to[i] = to[i];
        for (int i = 0; i < 4; ++i)
            l.colour[i] = fromColour[i];
        (void)toColour;
        l.lifetime = lifetime;
        out_->push_back(l);
    }

private:
    std::vector<RecordedLine>* out_;
};

// The drawn normals last 40000 and the rebuilds' boxes 300000 (the drawer's lifetime);
// a normal's line starts at the voxel's centre and runs three voxels along the normal.
TEST(VoxelTools, DebugLinesCarryTheirLifetimes) {
    CommonCollection world;
    YQRendVolume::YQVVRendererWithCD renderer;
    std::vector<RecordedLine> lines;
    renderer.debugDraw = std::make_unique<LineRecorder>(&lines);
    scene::SetVoxelCollisionRenderer(&renderer);
    tools::GenTestVoxelScene2(nullptr);
    lines.clear();
    ASSERT_TRUE(tools::ShowAllNormalsPerVoxel(0));
    ASSERT_EQ(lines.size(), 16u);
    for (const RecordedLine& l : lines) {
        EXPECT_EQ(l.lifetime, 40000u);
        // Level 0's colour is red; the normal (1, 0, 0) of row y = 1 runs 3 * 128 along x.
        EXPECT_EQ(l.colour[0], 1.0f);
        EXPECT_EQ(l.colour[1], 0.0f);
        EXPECT_EQ(l.from[1], 128.0f + 64.0f);
        EXPECT_NEAR(l.to[0] - l.from[0], 384.0f, 1e-3f);
        EXPECT_NEAR(l.to[1] - l.from[1], 0.0f, 1e-3f);
    }
    struct Rebuild {
        const char* name;
        void (*run)();
        float green;
    } const rebuilds[] = {
        {"brightness", [] { tools::RebuildLODsBrightnessMethod(nullptr, {0, 0, 0}, {4 << 7, 3 << 7, 4 << 7}); }, 1.0f},
        {"gradient", [] { tools::RebuildLODsGradientMethod(nullptr, {0, 0, 0}, {4 << 7, 3 << 7, 4 << 7}); }, 0.0f},
    };
    for (const Rebuild& r : rebuilds) {
        lines.clear();
        r.run();
        ASSERT_EQ(lines.size(), 12u) << r.name << ": the box's twelve edges";
        for (const RecordedLine& l : lines) {
            EXPECT_EQ(l.lifetime, 300000u) << r.name;
            EXPECT_EQ(l.colour[1], r.green) << r.name;
        }
    }
    scene::SetVoxelCollisionRenderer(nullptr);
}

// A voxel world whose terrain resize answers as told.
class ResizingWorld : public scene::VoxelWorld {
public:
    bool LoadStaticVoxelFile(const std::string&, const scene::VoxelDataParams&) override { return false; }
    void ClearStaticVoxels() override {}
    bool ResizeTerrain(std::int32_t d) override {
        asked = d;
        return changes;
    }
    std::int32_t asked = 0;
    bool changes = true;
};

TEST(VoxelTools, ResizeTerrainReloadsTheCommonCollectionWhenItChanged) {
    scene::ServerScene scene{nullptr, nullptr, nullptr, nullptr, nullptr};
    ResizingWorld world;
    {
        test::LogCapture log;
        EXPECT_FALSE(tools::ResizeTerrain(&scene, 2));
        EXPECT_TRUE(log.Contains("Server::ResizeTerrain: no scene loaded"));
    }
    scene.SetVoxelWorld(&world);
    for (const bool changes : {true, false}) {
        world.changes = changes;
        test::LogCapture log;
        const std::uint64_t version = scene.GetCommonContentVersion();
        EXPECT_EQ(tools::ResizeTerrain(&scene, -1), changes);
        EXPECT_EQ(world.asked, -1);
        EXPECT_EQ(log.Contains("ServerScene::OnCommonCollectionReload"), changes);
        EXPECT_EQ(scene.GetCommonContentVersion(), version + (changes ? 1 : 0));
        EXPECT_TRUE(scene.IsCommonCollectionChanged()) << "the rescaled terrain is not its file's";
    }
}

// Every tool that writes the common collection's voxels is an edit of the terrain of the
// scene it is given: one more content version per run, and the terrain differs from its
// file. A tool that writes nothing, or only reads, leaves both as they were. Each case
// starts on a fresh collection holding a block the tools can work on.
TEST(VoxelTools, ToolsThatWriteTheTerrainMarkTheirSceneEdited) {
    struct Case {
        const char* name;
        void (*run)(scene::Scene*);
        bool edits;
    } const cases[] = {
        {"GenTestVoxelScene", [](scene::Scene* s) { tools::GenTestVoxelScene(s); }, true},
        {"GenTestVoxelScene2", [](scene::Scene* s) { tools::GenTestVoxelScene2(s); }, true},
        {"GenTestVoxelScene3", [](scene::Scene* s) { tools::GenTestVoxelScene3(s); }, true},
        {"MakeVoxelScene", [](scene::Scene* s) { tools::MakeVoxelScene(s, 3, 2, 2, 1); }, true},
        {"MakeVoxelScene of no voxels", [](scene::Scene* s) { tools::MakeVoxelScene(s, 0, 2, 2, 1); }, false},
        {"RebuildLODsBrightnessMethod",
         [](scene::Scene* s) { tools::RebuildLODsBrightnessMethod(s, {0, 0, 0}, {8 << 7, 8 << 7, 8 << 7}); }, true},
        {"RebuildLODsGradientMethod",
         [](scene::Scene* s) { EXPECT_TRUE(tools::RebuildLODsGradientMethod(s, {0, 0, 0}, {8 << 7, 8 << 7, 8 << 7})); },
         true},
        {"ShowAllNormalsPerVoxel", [](scene::Scene*) { tools::ShowAllNormalsPerVoxel(0); }, false},
    };
    for (const Case& c : cases) {
        CommonCollection world;
        tools::MakeVoxelScene(nullptr, 8, 8, 8, 2);
        scene::ServerScene scene{nullptr, nullptr, nullptr, nullptr, nullptr};
        for (std::uint64_t run = 1; run <= 2; ++run) {
            c.run(&scene);
            EXPECT_EQ(scene.GetCommonContentVersion(), c.edits ? run : 0u) << c.name << ", run " << run;
            EXPECT_EQ(scene.IsCommonCollectionChanged(), c.edits) << c.name << ", run " << run;
        }
    }
    // Without a collection to write the tools do nothing, and nothing is marked.
    scene::ServerScene scene{nullptr, nullptr, nullptr, nullptr, nullptr};
    tools::GenTestVoxelScene2(&scene);
    tools::MakeVoxelScene(&scene, 2, 2, 2, 1);
    EXPECT_FALSE(tools::RebuildLODsGradientMethod(&scene, {0, 0, 0}, {1, 1, 1}));
    EXPECT_EQ(scene.GetCommonContentVersion(), 0u);
    EXPECT_FALSE(scene.IsCommonCollectionChanged());
}

// Edits reported through the cached volume data's invalidation (clients' tools, effect
// caches) are noted on the watched scene while the watch lives, for the common
// collection (bit 0) only.
TEST(VoxelTools, TheEditWatchNotesReportedEditsOfTheCommonCollectionOnly) {
    scene::ServerScene scene{nullptr, nullptr, nullptr, nullptr, nullptr};
    ::Box3 box;
    box.min = {0, 0, 0};
    box.max = {64, 64, 64};
    struct Report {
        std::uint64_t collections;
        std::uint64_t version; // after the report
    } const reports[] = {{1u << 3, 0}, {1u << 1, 0}, {1u << 0, 1}, {(1u << 0) | (1u << 3), 2}};
    {
        tools::CommonCollectionEditWatch watch(scene);
        ASSERT_TRUE(watch.IsWatching());
        for (const Report& r : reports) {
            volume::InvalidateCachedVolumeData(box, r.collections, 3);
            EXPECT_EQ(scene.GetCommonContentVersion(), r.version) << "collections " << r.collections;
            EXPECT_EQ(scene.IsCommonCollectionChanged(), r.version > 0) << "collections " << r.collections;
        }
    }
    scene.SetCommonCollectionChanged(false);
    volume::InvalidateCachedVolumeData(box, 1, 3);
    EXPECT_EQ(scene.GetCommonContentVersion(), 2u) << "a watch that went notes nothing";
    EXPECT_FALSE(scene.IsCommonCollectionChanged());
}

class VoxelToolMembers : public ServerFixture {};

TEST_F(VoxelToolMembers, ScriptsReachTheToolsAndSeeTheRefusals) {
    CommonCollection world;
    Server& s = Make();
    s.Init();
    ASSERT_TRUE(s.GetLuaState()->IsOpen());
    EXPECT_EQ(Run("Server:MakeVoxelScene(3, 1, 1, 1)"), "");
    EXPECT_EQ(world.Colour(0, 0, 1), kYellow);
    EXPECT_NE(Run("Server:MakeVoxelScene(3, 1, 1, 0)").find("patternSize must be at least 1"), std::string::npos);
    EXPECT_EQ(Run("assert(Server:ShowAllNormalsPerVoxel(0) == true)"), "");
    EXPECT_EQ(Run("assert(Server:ShowAllNormalsPerBT(-1) == false)"), "");
    EXPECT_EQ(Run("assert(Server:ShowAllNormalsPerVoxel(4000000000) == false)"), "");
    EXPECT_EQ(Run("Server:GenTestVoxelScene2() Server:GenTestVoxelScene3()"), "");
    EXPECT_EQ(Run("Server:RebuildLODsBrightnessMethod()"), "");
    EXPECT_EQ(Run("local ok = Server:RebuildLODsGradientMethod() assert(type(ok) == 'boolean')"), "");
    test::LogCapture log;
    EXPECT_EQ(Run("Server:ResizeTerrain(1)"), "");
    EXPECT_TRUE(log.Contains("Server::ResizeTerrain, PoT delta: 1"));
    EXPECT_TRUE(log.Contains("Server::ResizeTerrain: no scene loaded"));
}

} // namespace
} // namespace yq::studio::servertest
