// The tracer's scene over generated voxel collections: segment queries through the
// intersection agent, stored and geometric normals, surface colours through the colour
// cache, material masks; and whole rays traced through a project core's collections.
#include "game_volume/yqRaytraceScene.h"

#include "RaytraceTestSupport.h"
#include "game_volume/Interact/InteractWorld.h"
#include "game_volume/kqProjCore.h"
#include "game_volume/kqVolumeInteract.h"
#include "kq_t/tSampleAttr/HUSet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>

namespace {

using interact_test::World;
using raytrace_test::FloatSky;
using raytrace_test::Ray;

// A floor eight voxels thick (y in [0, 8), x and z in [0, 64)) whose voxel (20, 7, 20)
// is red and carries the sand mask.
class Floor : public ::testing::Test {
protected:
    void SetUp() override {
        yq::volume::_DemoInteract::masksReported = true;
        world.Fill(0, 0, 0, 64, 8, 64);
        world.Rebuild();
        sandId = std::int32_t(world.layers->FindLayerIndex("sand mask", yq::database::LayerManager::Equal));
        ASSERT_GE(sandId, 0);
    }
    yq::database::LayerLod& Slot(int slot, int lod = 0) { return *world.head->GetView(lod).slots[std::size_t(slot)].lod; }
    void PaintRedSand() {
        Slot(5).WriteVoxel16({20, 20, 7}, 31); // 5-6-5: red only; 16-bit layers are stored (x, z, y)
        world.layers->GetLayer(std::uint32_t(sandId))->GetLod(0)->SetVoxel({20, 7, 20});
    }

    World world;
    std::int32_t sandId = -1;
};

TEST_F(Floor, SegmentQueries) {
    struct Case {
        const char* name;
        float origin[3], dir[3], length;
        std::int32_t margin;
        bool hits;
        std::int32_t voxel[3];
        float distance; // from the origin to the hit position
    } cases[] = {
        {"down onto the top", {20, 40, 20}, {0, -1, 0}, 100, 0, true, {20, 7, 20}, 33},
        {"along x into the side", {-20, 4, 30}, {1, 0, 0}, 100, 0, true, {0, 4, 30}, 20},
        {"up into nothing", {20, 40, 20}, {0, 1, 0}, 1000, 0, false, {}, 0},
        {"short of the floor", {20, 40, 20}, {0, -1, 0}, 20, 0, false, {}, 0},
        {"no direction", {20, 40, 20}, {0, 0, 0}, 100, 0, false, {}, 0},
        {"length not a number", {20, 40, 20}, {0, -1, 0}, NAN, 0, false, {}, 0},
        {"passing beside, widened", {-5, 12, 20}, {0, -1, 0}, 100, 6, true, {0, 7, 20}, 0},
    };
    RaytraceVoxelScene scene(&world.table);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RaytraceHit hit;
        hit.collection = 99;
        std::uint64_t cost = 12345;
        const bool found = scene.Query(c.origin, c.dir, c.length, 0, c.margin, 0.0f, hit, cost);
        ASSERT_EQ(found, c.hits);
        if (!found) {
            EXPECT_EQ(hit.collection, 99) << "a miss leaves the hit alone";
            continue;
        }
        EXPECT_GT(cost, 0u);
        EXPECT_EQ(hit.collection, 0);
        EXPECT_EQ(hit.lod, 0);
        EXPECT_EQ(hit.terminalSdp, 0);
        EXPECT_EQ(hit.sizeExponent, 0);
        if (c.margin == 0) {
            for (int k = 0; k < 3; ++k) EXPECT_EQ(hit.voxel[k], c.voxel[k]) << k;
            const float dx = hit.position[0] - c.origin[0], dy = hit.position[1] - c.origin[1],
                        dz = hit.position[2] - c.origin[2];
            EXPECT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), c.distance, 1.0f);
        } else {
            EXPECT_EQ(hit.voxel[1], 7) << "the widened ray meets the top row";
        }
    }
}

TEST_F(Floor, CoarseLodsGiveTheirCornerAndTerminalSdp) {
    RaytraceVoxelScene scene(&world.table);
    const int top = world.head->GetViewCount() - 1;
    ASSERT_GE(top, 2);
    const float o[3] = {20, 40, 20}, d[3] = {0, -1, 0};
    RaytraceHit hit;
    std::uint64_t cost = 0;
    ASSERT_TRUE(scene.Query(o, d, 100, 2, 0, 0.0f, hit, cost));
    EXPECT_EQ(hit.lod, 2);
    const std::int32_t shift = std::int32_t(world.Geometry(2).voxelShift);
    EXPECT_EQ(hit.terminalSdp, shift);
    ASSERT_GE(hit.sizeExponent, shift);
    // The cell [voxel, voxel + 2^e) holds the point the ray reached.
    const std::int32_t side = 1 << hit.sizeExponent;
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(hit.voxel[k] % side, 0) << k;
        EXPECT_LE(float(hit.voxel[k]), hit.position[k] + 1.0f) << k;
        EXPECT_GE(float(hit.voxel[k] + side), hit.position[k] - 1.0f) << k;
    }
    // A low LOD above the collection's last one is clamped into it.
    ASSERT_TRUE(scene.Query(o, d, 100, top + 5, 0, 0.0f, hit, cost));
    EXPECT_EQ(hit.lod, top);
}

TEST_F(Floor, NormalsColoursMasks) {
    RaytraceVoxelScene scene(&world.table);
    RaytraceHit hit;
    hit.voxel[0] = 20, hit.voxel[1] = 7, hit.voxel[2] = 20;
    float n[3] = {9, 9, 9}, c[3] = {9, 9, 9};
    EXPECT_FALSE(scene.StoredNormal(hit, n)) << "no normal written";
    scene.GeometryNormal(hit, n);
    EXPECT_GT(n[1], 0.9f) << "the top of the floor faces up";
    EXPECT_FALSE(scene.SurfaceColour(hit, c)) << "no colour at any LOD";
    EXPECT_FALSE(scene.MaskSet(0, sandId, 0, hit.voxel));
    EXPECT_EQ(scene.Matratio(0, 0, hit.voxel), 0);

    PaintRedSand();
    Slot(11).WriteVoxel16({20, 20, 7}, YQ_SAMPLE_ATTR::EncodePackedNormal16(yq::Vec3f(1.0f, 0.0f, 0.0f)));
    ASSERT_TRUE(scene.StoredNormal(hit, n));
    EXPECT_NEAR(n[0], 1.0f, 0.05f);
    EXPECT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.0f, 1e-4f);
    ASSERT_TRUE(scene.SurfaceColour(hit, c));
    EXPECT_NEAR(c[0], 1.0f, 1e-3f);
    EXPECT_EQ(c[1], 0.0f);
    EXPECT_EQ(c[2], 0.0f);
    EXPECT_TRUE(scene.MaskSet(0, sandId, 0, hit.voxel));
    const std::int32_t beside[3] = {21, 7, 20};
    EXPECT_FALSE(scene.MaskSet(0, sandId, 0, beside));

    // Colour found at a coarser LOD only: the query climbs to it.
    hit.voxel[0] = 40;
    Slot(5, 1).WriteVoxel16({40, 20, 6}, 31u << 11); // blue, at world (40, 6, 20)
    ASSERT_TRUE(scene.SurfaceColour(hit, c));
    EXPECT_GT(c[2], 0.0f);
    EXPECT_EQ(c[0], 0.0f);

    // Collections, LODs and layers that do not exist answer nothing.
    RaytraceHit bad = hit;
    for (auto [collection, lod] : {std::pair{5, 0}, std::pair{-1, 0}, std::pair{0, 99}, std::pair{0, -3}}) {
        bad.collection = collection, bad.lod = lod;
        EXPECT_FALSE(scene.StoredNormal(bad, n));
        EXPECT_FALSE(scene.SurfaceColour(bad, c));
        EXPECT_FALSE(scene.MaskSet(collection, sandId, lod, hit.voxel));
        EXPECT_EQ(scene.Matratio(collection, lod, hit.voxel), 0);
    }
    EXPECT_FALSE(scene.MaskSet(0, -1, 0, hit.voxel));
    EXPECT_FALSE(scene.MaskSet(0, 100000, 0, hit.voxel));
}

// A hit whose own LOD holds its colour gets that colour as the layer decodes it, every
// time: the hit's LOD is read directly and only the coarser LODs go through the cache's
// 8-bit entries.
TEST_F(Floor, SurfaceColourAtTheHitsLodIsReadDirectlyEveryTime) {
    RaytraceVoxelScene scene(&world.table);
    RaytraceHit hit;
    hit.voxel[0] = 20, hit.voxel[1] = 7, hit.voxel[2] = 20;
    Slot(5).WriteVoxel16({20, 20, 7}, std::uint16_t(9u | 33u << 5 | 20u << 11)); // 5-6-5: 9/31, 33/63, 20/31
    for (int query = 0; query < 3; ++query) {
        float c[3] = {9, 9, 9};
        ASSERT_TRUE(scene.SurfaceColour(hit, c)) << query;
        EXPECT_FLOAT_EQ(c[0], 9.0f / 31.0f) << query;
        EXPECT_FLOAT_EQ(c[1], 33.0f / 63.0f) << query;
        EXPECT_FLOAT_EQ(c[2], 20.0f / 31.0f) << query;
    }
}

// The matratio value of a voxel comes from the collection's own matratio layer, whatever
// prefix its layer names carry.
TEST_F(Floor, MatratioIsReadFromTheCollectionsLayer) {
    RaytraceVoxelScene scene(&world.table);
    const std::int32_t id = world.head->GetSlot(yq::volume::kMatratioSlot);
    ASSERT_GE(id, 0);
    yq::database::LayerLod& lod = *world.layers->GetLayer(std::uint32_t(id))->GetLod(0);
    ASSERT_EQ(lod.bitsCode, 2u) << "a 4-bit layer";
    const yq::database::Vec3i p{20, 7, 20};
    const std::uint32_t i = lod.IndexInBt(p, 2);
    lod.GetBt(lod.BtPositionOf(p, 2)).GetWriteData()[i >> 1] |= std::uint8_t(9u << (4 * (i & 1)));
    const std::int32_t v[3] = {20, 7, 20}, beside[3] = {21, 7, 20};
    EXPECT_EQ(scene.Matratio(0, 0, v), 9);
    EXPECT_EQ(scene.Matratio(0, 0, beside), 0);
}

TEST_F(Floor, ColourCachesOfSlots) {
    RaytraceVoxelScene scene(&world.table);
    EXPECT_TRUE(scene.SetUpColourCache(0));
    EXPECT_FALSE(scene.SetUpColourCache(3)) << "the world has one collection";
    EXPECT_FALSE(scene.SetUpColourCache(-1));
    EXPECT_EQ(scene.ColourCache(0).firstLod, 0);
    EXPECT_EQ(scene.ColourCache(0).lastLod, world.head->GetViewCount() - 1);
    PaintRedSand();
    RaytraceHit hit;
    hit.voxel[0] = 20, hit.voxel[1] = 7, hit.voxel[2] = 20;
    float c[3];
    ASSERT_TRUE(scene.SurfaceColour(hit, c));
    EXPECT_NEAR(c[0], 1.0f, 1e-3f);
    scene.ReleaseColourCaches();
    EXPECT_EQ(scene.ColourCache(0).lastLod, -1);
    EXPECT_EQ(scene.ColourCache(0).collection, nullptr);
    ASSERT_TRUE(scene.SurfaceColour(hit, c)) << "the next query sets the slot up again";
    EXPECT_NEAR(c[0], 1.0f, 1e-3f);
    EXPECT_EQ(scene.ColourCache(0).lastLod, world.head->GetViewCount() - 1);
}

// Whole rays through a project core that holds the generated floor as collection 0.
class TracedFloor : public Floor {
protected:
    void SetUp() override {
        Floor::SetUp();
        PaintRedSand();
        core.emplace();
        core->releasePauseMs = 0;
        core->collections.heads[0] = std::move(world.table.heads[0]);
        for (int i = 1; i < yq::volume::CollectionTable::kCapacity; ++i) core->collections.heads[std::size_t(i)].reset();
        core->collections.count = 1;
        world.table.count = 0;

        rt->Init(&*core, nullptr, nullptr, nullptr);
        FloatSky(src, 32, 16, [](int, int y, float* c) {
            c[0] = c[1] = c[2] = 0.5f + 0.1f * float(y);
        });
        ASSERT_EQ(rt->sky.GenHDRPyramid(10.0f, 3.0f, 32, 16, &src, 1, 1.0f, 1.0f, 100.0f), 0);
        const float k = 1.0f / std::sqrt(3.0f);
        std::vector<std::array<float, 3>> dirs = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
        for (int i = 0; i < 8; ++i) dirs.push_back({(i & 1 ? k : -k), (i & 2 ? k : -k), (i & 4 ? k : -k)});
        for (auto& group : rt->sets)
            for (RaytraceDirSet& s : group) {
                s.samples = std::make_unique<float[]>(dirs.size() * 3);
                s.capacity = std::uint32_t(dirs.size());
                s.count = int(dirs.size());
                for (std::size_t i = 0; i < dirs.size(); ++i) std::memcpy(s.samples.get() + 3 * i, dirs[i].data(), 12);
            }
        rt->halfSphere.samples = std::make_unique<float[]>(3);
        rt->halfSphere.samples[0] = 1.0f;
        rt->halfSphere.capacity = 1;
        rt->halfSphere.count = 1;
        settings.maxDistance = 10000.0f;
        settings.bounceLimit = 1;
        settings.diffuseSamples = 14;
    }
    void TearDown() override {
        rt->Reset();
        src.InitBytes(0, 0, true, nullptr);
        // The heads go back to the world, whose database they use.
        world.table.heads[0] = std::move(core->collections.heads[0]);
        world.table.count = 1;
        core->collections.count = 0;
        core.reset();
    }
    RaytraceResult Trace(const float o[3], const float d[3], const RaytraceSettings& s) {
        RaytraceRecord r = Ray(o, d, 0.0f, 64.0f);
        EXPECT_EQ(rt->Raytrace(&r, 1, &s), 0);
        return r.out;
    }

    Bitmap src;
    std::optional<_KqProjCore> core;
    std::unique_ptr<_YQRaytrace> rt = std::make_unique<_YQRaytrace>();
    RaytraceSettings settings;
};

TEST_F(TracedFloor, InitBindsTheCollections) {
    ASSERT_NE(rt->voxelScene, nullptr);
    EXPECT_EQ(rt->scene, rt->voxelScene.get());
    EXPECT_TRUE(rt->slots[0].cacheSetUp);
    EXPECT_FALSE(rt->slots[3].cacheSetUp) << "no collection 3";
    // A scene a caller put in stays.
    raytrace_test::ScriptedScene own;
    rt->scene = &own;
    rt->Init(&*core, nullptr, nullptr, nullptr);
    EXPECT_EQ(rt->scene, &own);
    rt->scene = nullptr;
    rt->Init(&*core, nullptr, nullptr, nullptr);
    EXPECT_EQ(rt->scene, rt->voxelScene.get());
}

TEST_F(TracedFloor, HitTakesTheSurfaceAndMissReachesTheSky) {
    const float above[3] = {20, 40, 20}, down[3] = {0, -1, 0}, up[3] = {0, 1, 0};
    const RaytraceResult hit = Trace(above, down, settings);
    // The sand material of the hit voxel, its normal from the geometry, LOD 0.
    EXPECT_EQ((hit.props.matWord >> 13) & 0xFFu, 1u) << "sand";
    EXPECT_EQ(hit.props.matWord & 31u, 0u);
    EXPECT_EQ((hit.props.matWord >> 5) & 0xFFu, 255u) << "exponent 3 saturates";
    EXPECT_NEAR(double(hit.props.lumWord & 0xFFFu), 0.08 * 4096, 1.0);
    EXPECT_EQ((hit.props.normalWord >> 24) & 3u, 1u);
    EXPECT_EQ((hit.props.normalWord >> 26) & 31u, 0u);
    EXPECT_EQ(hit.props.queries, 1 + 4) << "the primary query and the taken diffuse directions";
    // Sky light gathered through a red surface: red only.
    EXPECT_GT(FloatFromHalf(hit.props.diffuse[0]), 0.1f);
    EXPECT_EQ(FloatFromHalf(hit.props.diffuse[1]), 0.0f);
    EXPECT_EQ(FloatFromHalf(hit.props.diffuse[2]), 0.0f);
    EXPECT_GT(hit.colour[0], 0.1f);
    EXPECT_EQ(hit.colour[1], 0.0f);

    RaytraceSettings skyOnly = settings;
    skyOnly.skyOnly = 1;
    for (const float* d : {up, down}) {
        SCOPED_TRACE(d[1]);
        const RaytraceResult sky = Trace(above, d, skyOnly);
        // Upwards nothing is met: the sky of the direction. Downwards the floor lies
        // beyond a maximum distance of 20: the sky too.
        RaytraceSettings s = settings;
        if (d == down) s.maxDistance = 20.0f;
        const RaytraceResult r = Trace(above, d, s);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(r.colour[k], sky.colour[k]) << k;
        EXPECT_EQ(r.props.matWord, 31u);
        EXPECT_EQ(r.props.normalWord >> 26, 31u);
        EXPECT_GT(r.props.queries, 0);
    }
}

TEST_F(TracedFloor, HitWithoutColourIsBlueAndUncolouredRaysSeeTheMask) {
    // Voxel (30, 7, 30) has neither colour nor mask: the surface is (0, 0, 1) and no
    // material blends.
    const float above[3] = {30, 40, 30}, down[3] = {0, -1, 0};
    const RaytraceResult r = Trace(above, down, settings);
    EXPECT_EQ((r.props.matWord >> 13) & 0xFFu, 0u);
    EXPECT_EQ(r.props.lumWord & 0xFFFu, 0u);
    EXPECT_EQ(FloatFromHalf(r.props.diffuse[0]), 0.0f);
    EXPECT_EQ(FloatFromHalf(r.props.diffuse[1]), 0.0f);
    EXPECT_GT(FloatFromHalf(r.props.diffuse[2]), 0.0f);
}

// Image tiles over the floor: a 32 x 32 tile is traced as one cone, quartered where it
// meets matter. Every pixel ends as its own ray would (hit, sky or miss), and a tile
// that sees only sky costs a query per doubling of its cone, not per pixel.
class TracedTile : public TracedFloor {
protected:
    void SetUp() override {
        TracedFloor::SetUp();
        // From LOD 2 up: the floor's LOD-0 voxels are one unit wide, too small for the
        // agent's integer spheres to meet rays that are not axis-aligned.
        settings.minTermSdp = 2;
    }
    // A tile job at the camera position looking along forward (up completes the frame).
    std::unique_ptr<RaytraceJob> Tile(const float pos[3], const float forward[3], const float up[3],
                                      bool skyOnly = false) {
        auto job = std::make_unique<RaytraceJob>();
        job->SetFresh();
        job->settings = settings;
        job->settings.skyOnly = skyOnly ? 1 : 0;
        job->width = job->height = 32;
        job->invWidth = job->invHeight = 1.0f / 32.0f;
        job->tileSize = 32;
        job->tileX = job->tileY = 0;
        for (int k = 0; k < 3; ++k) {
            job->cameraPos[k] = pos[k];
            job->cameraPosI[k] = std::int32_t(pos[k]);
            job->forward[k] = forward[k];
            job->up[k] = up[k];
        }
        // right = forward x up
        job->right[0] = forward[1] * up[2] - forward[2] * up[1];
        job->right[1] = forward[2] * up[0] - forward[0] * up[2];
        job->right[2] = forward[0] * up[1] - forward[1] * up[0];
        job->tanHalf[0] = job->tanHalf[1] = 0.5f;
        job->invTanHalf[0] = job->invTanHalf[1] = 2.0f;
        job->footprintScale = 0.5f;
        rt->_TraceTile(*job);
        return job;
    }
    enum Kind { Sky, Miss, Hit };
    static Kind KindOf(const RaytraceResult& r) {
        if ((r.props.normalWord >> 26) != 31u) return Hit; // the LOD of a hit; 31 for none
        return r.colour[0] == 1.0f && r.colour[1] == 0.0f && r.colour[2] == 1.0f ? Miss : Sky;
    }
};

TEST_F(TracedTile, EveryPixelEndsAsItsOwnRayWould) {
    const float pos[3] = {32, 40, 32}, down[3] = {0, -1, 0}, z[3] = {0, 0, 1};
    const auto job = Tile(pos, down, z);
    int hits = 0, differing = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const RaytraceResult& got = job->records[y * RaytraceJob::kTileSize + x].out;
            const _YQRaytrace::PixelRay pr = rt->_PixelRay(*job, x, y);
            const RaytraceResult own = Trace(pos, pr.dir, settings);
            hits += KindOf(got) == Hit;
            differing += KindOf(got) != KindOf(own);
        }
    EXPECT_EQ(hits, 32 * 32);
    EXPECT_EQ(differing, 0);
}

// Looking across the floor: the rows below the horizon meet it, the rows above see the
// sky, the cone having been quartered between them.
TEST_F(TracedTile, ATileAcrossTheHorizonIsQuartered) {
    const float pos[3] = {32, 16, 2}, ahead[3] = {0, 0, 1}, up[3] = {0, 1, 0};
    const auto job = Tile(pos, ahead, up);
    auto rowKinds = [&](int y, Kind k) {
        int n = 0;
        for (int x = 0; x < 32; ++x) n += KindOf(job->records[y * RaytraceJob::kTileSize + x].out) == k;
        return n;
    };
    EXPECT_EQ(rowKinds(0, Hit), 32) << "the bottom row meets the floor";
    EXPECT_EQ(rowKinds(31, Sky), 32) << "the top row sees the sky";
    EXPECT_LT(job->stats.counters[1], std::uint64_t(32 * 32 * 8)) << "sky quarters are not traced pixel by pixel";
}

TEST_F(TracedTile, SkyTilesCostAQueryPerDoublingOfTheirCone) {
    // Far from the floor (its coarse LODs' cells included): the widening cone never
    // reaches back to it.
    const float pos[3] = {-20000, 40, -20000}, upward[3] = {0, 1, 0}, z[3] = {0, 0, 1};
    const auto sky = Tile(pos, upward, z, true);
    EXPECT_EQ(sky->stats.counters[1], 0u) << "a sky-only job asks nothing";
    const auto job = Tile(pos, upward, z);
    // Doubling from the footprint to the maximum distance of 10000: a few dozen at most.
    EXPECT_GT(job->stats.counters[1], 0u);
    EXPECT_LE(job->stats.counters[1], 20u);
    for (int i = 0; i < 32 * 32; ++i) {
        const RaytraceResult& got = job->records[i].out;
        const RaytraceResult& want = sky->records[i].out;
        ASSERT_EQ(KindOf(got), Sky) << i;
        for (int k = 0; k < 3; ++k) ASSERT_EQ(got.colour[k], want.colour[k]) << i;
    }
}

} // namespace
