// Marching one ray: sky beyond the distance, misses after 16 doublings, hit records,
// bounce limits, gathers and the mirror ray.
#include "game_volume/yqRaytrace.h"

#include "RaytraceTestSupport.h"
#include "kq_t/TableRandom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using raytrace_test::FloatSky;
using raytrace_test::HitAt;
using raytrace_test::Ray;
using raytrace_test::ScriptedScene;

// The six axes and the eight diagonals.
std::vector<std::array<float, 3>> Directions() {
    std::vector<std::array<float, 3>> d = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    const float k = 1.0f / std::sqrt(3.0f);
    for (int i = 0; i < 8; ++i) d.push_back({(i & 1 ? k : -k), (i & 2 ? k : -k), (i & 4 ? k : -k)});
    return d;
}

void Fill(RaytraceDirSet& set, const std::vector<std::array<float, 3>>& dirs) {
    set.samples = std::make_unique<float[]>(dirs.size() * 3);
    set.capacity = std::uint32_t(dirs.size());
    set.count = int(dirs.size());
    for (std::size_t i = 0; i < dirs.size(); ++i) std::memcpy(set.samples.get() + 3 * i, dirs[i].data(), 12);
}

class March : public ::testing::Test {
protected:
    void SetUp() override {
        FloatSky(src, 32, 16, [](int x, int y, float* c) {
            c[0] = 0.1f + float(x) * 0.05f;
            c[1] = 0.2f + float(y) * 0.1f;
            c[2] = 1.0f;
        });
        ASSERT_EQ(rt->sky.GenHDRPyramid(10.0f, 3.0f, 32, 16, &src, 1, 1.0f, 1.0f, 100.0f), 0);
        for (auto& group : rt->sets)
            for (RaytraceDirSet& s : group) Fill(s, Directions());
        Fill(rt->halfSphere, {{1, 0, 0}});
        rt->scene = &scene;
        settings.maxDistance = 1e7f;
    }
    ~March() override { src.InitBytes(0, 0, true, nullptr); }

    RaytraceResult Trace(const float o[3], const float d[3], float start = 0.0f, float end = 2.0f) {
        RaytraceRecord r = Ray(o, d, start, end);
        EXPECT_EQ(rt->Raytrace(&r, 1, &settings), 0);
        return r.out;
    }

    Bitmap src;
    std::unique_ptr<_YQRaytrace> rt = std::make_unique<_YQRaytrace>();
    ScriptedScene scene;
    RaytraceSettings settings;
};

TEST_F(March, NothingFoundInSixteenDoublingsIsAMiss) {
    const float o[3] = {0, 0, 0}, d[3] = {0, 0, 1};
    const RaytraceResult r = Trace(o, d);
    EXPECT_EQ(r.colour[0], 1.0f);
    EXPECT_EQ(r.colour[1], 0.0f);
    EXPECT_EQ(r.colour[2], 1.0f);
    EXPECT_EQ(r.props.normalWord >> 26, 31u);
    ASSERT_EQ(scene.queries.size(), 17u);
    for (std::size_t i = 0; i < scene.queries.size(); ++i) {
        EXPECT_EQ(scene.queries[i].lodLow, std::int32_t(i)) << "one LOD coarser per doubling";
        EXPECT_EQ(scene.queries[i].factor, 0.0f);
    }
    EXPECT_EQ(scene.queries[0].length, 2.0f);
    EXPECT_EQ(scene.queries[1].length, 2.0f);
    EXPECT_EQ(scene.queries[2].length, 4.0f);
    EXPECT_EQ(r.props.queries, 17);
    EXPECT_EQ(r.props.cost, 17 * 3);
}

TEST_F(March, TheDistanceEndsTheMarchInTheSky) {
    struct Row {
        float maxDistance;
        float hitX;
        bool sky;
    };
    for (const Row& row : {Row{500.0f, 1000.0f, true}, Row{500.0f, 499.0f, false}, Row{30.0f, 100.0f, true}}) {
        scene.queries.clear();
        scene.everyQueryHits = HitAt(row.hitX, 0.0f, 0.0f);
        settings.maxDistance = row.maxDistance;
        const float o[3] = {0, 0, 0}, d[3] = {1, 0, 0};
        const RaytraceResult r = Trace(o, d);
        float sky[3];
        rt->sky.Radiance(d, 0, sky);
        if (row.sky) {
            EXPECT_EQ(r.colour[0], sky[0]) << row.hitX;
            EXPECT_EQ(r.props.normalWord >> 26, 31u);
        } else {
            EXPECT_EQ(r.props.normalWord >> 26, 1u) << "the hit's LOD";
        }
    }
}

TEST_F(March, HitRecordWithoutSamplesHoldsTheSurfaceAndNoLight) {
    scene.everyQueryHits = HitAt(40.0f, 0.0f, 0.0f);
    for (bool stored : {true, false}) {
        scene.storedNormal = stored;
        const float o[3] = {0, 0, 0}, d[3] = {1, 0, 0};
        const RaytraceResult r = Trace(o, d);
        EXPECT_EQ(r.colour[0], 0.0f);
        EXPECT_EQ(r.colour[1], 0.0f);
        // Normal (0, 1, 0) seen along +x: right is +z, up is +y.
        EXPECT_EQ(r.props.normalWord & 0xFFFFFFu, 127u | 254u << 8 | 127u << 16);
        EXPECT_EQ((r.props.normalWord >> 24) & 3u, stored ? 2u : 1u);
        EXPECT_EQ(r.props.normalWord >> 26, 1u);
        EXPECT_EQ(r.props.matWord & 31u, 2u);
        EXPECT_EQ(r.props.lumWord, 0u);
    }
}

TEST_F(March, DiffuseGatherWeighsTheSkyAboveTheSurface) {
    settings.diffuseSamples = 150;
    scene.primaryOnly = true;
    scene.everyQueryHits = HitAt(40.0f, 0.0f, 0.0f);
    const float o[3] = {0, 0, 0}, d[3] = {1, 0, 0};
    const RaytraceResult r = Trace(o, d);
    // The kept directions: up and the four upper diagonals, weighted by v . n; the sky
    // is read at the level of the detail throughput 0.5 (level 2).
    float want[3] = {0, 0, 0}, W = 0.0f;
    for (const auto& v : Directions())
        if (v[1] > 0.0f) W += v[1];
    for (const auto& v : Directions())
        if (v[1] > 0.0f) {
            float c[3];
            rt->sky.Radiance(v.data(), 2, c);
            for (int k = 0; k < 3; ++k) want[k] += v[1] / W * c[k] * 0.5f;
        }
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(r.colour[k], want[k], 1e-4f) << k;
    EXPECT_NEAR(FloatFromHalf(r.props.diffuse[0]), want[0], 2e-3f);

    // Facing down, every kept direction points down or sideways: nothing comes back.
    scene.normal[1] = -1.0f;
    const RaytraceResult down = Trace(o, d);
    EXPECT_EQ(down.colour[0], 0.0f);
    EXPECT_EQ(down.colour[2], 0.0f);
}

TEST_F(March, WithBounceLimitOneSecondaryHitsAreNotShaded) {
    settings.diffuseSamples = 150;
    settings.bounceLimit = 1;
    scene.everyQueryHits = HitAt(40.0f, 0.0f, 0.0f);
    const float o[3] = {0, 0, 0}, d[3] = {1, 0, 0};
    const RaytraceResult r = Trace(o, d);
    EXPECT_EQ(r.colour[0], 0.0f);
    EXPECT_GT(scene.queries.size(), 1u) << "the gather still traced";
    settings.bounceLimit = 0;
    scene.queries.clear();
    Trace(o, d);
    EXPECT_EQ(scene.queries.size(), 1u) << "no gathers at bounce limit 0";
}

TEST_F(March, MirrorMaterialReflectsTheSky) {
    RaytraceCollectionSlot& slot = rt->slots[0];
    slot.materialsSetUp = 1;
    RaytraceMaterial& m = slot.materials[0];
    m.layerId = 10;
    std::fill(m.colourA, m.colourA + 3, 0.0f);
    std::fill(m.colourB, m.colourB + 3, 0.5f);
    m.exponent = 8.0f;
    slot.materialCount = 1;
    scene.masks = {10};
    scene.primaryOnly = true;
    scene.everyQueryHits = HitAt(0.0f, -40.0f, 0.0f);
    const float o[3] = {0, 0, 0}, d[3] = {0, -1, 0};
    const RaytraceResult r = Trace(o, d);
    float sky[3];
    const float up[3] = {0, 1, 0};
    rt->sky.Radiance(up, 1, sky);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(r.colour[k], 0.5f * sky[k], 1e-5f) << k;
    EXPECT_NEAR(FloatFromHalf(r.props.specular[1]), 0.5f * sky[1], 2e-3f);
    EXPECT_EQ((r.props.matWord >> 5) & 0xFFu, 255u) << "exponent x 256 clamped";
    ASSERT_GE(scene.queries.size(), 2u);
    EXPECT_EQ(scene.queries.back().factor, 0.1f);
}

// The mirror ray against the rule worked in double precision: t along the incoming ray
// to the hit cell's near side, the origin lifted 1.5 cells along the normal, the
// direction reflected, the length the job's maximum distance.
TEST_F(March, MirrorRayLeavesTheNearSideOfTheHitCell) {
    struct Case {
        double o[3], d[3], h[3], n[3], s;
    };
    const Case cases[] = {
        {{0, 0, 0}, {0, -1, 0}, {4, -36, 4}, {0, 1, 0}, 8},
        {{10, 20, 30}, {1, -2, 0.5}, {100, -50, 40}, {0.3, 1, -0.2}, 8},
        {{-500, 7, 12}, {-0.2, 0.1, -1}, {-530, 12, -140}, {0, 0, 1}, 1},
        {{3, 3, 3}, {1, 1, 1}, {64, 64, 64}, {-1, -1, 0}, 32},
    };
    RaytraceJob job;
    job.SetFresh();
    job.settings.maxDistance = 123456.0f;
    for (const Case& c : cases) {
        double d[3], n[3];
        const double dl = std::sqrt(c.d[0] * c.d[0] + c.d[1] * c.d[1] + c.d[2] * c.d[2]);
        const double nl = std::sqrt(c.n[0] * c.n[0] + c.n[1] * c.n[1] + c.n[2] * c.n[2]);
        float of[3], df[3], hf[3], nf[3];
        for (int k = 0; k < 3; ++k) {
            d[k] = c.d[k] / dl;
            n[k] = c.n[k] / nl;
            of[k] = float(c.o[k]);
            df[k] = float(d[k]);
            hf[k] = float(c.h[k]);
            nf[k] = float(n[k]);
        }
        double t = 0, nd = 0;
        for (int k = 0; k < 3; ++k) {
            t += ((c.h[k] - 0.8660254 * c.s * d[k]) - c.o[k]) * d[k];
            nd += n[k] * d[k];
        }
        const _YQRaytrace::SecondaryRay r = rt->_MirrorRay(job, of, df, hf, nf, float(c.s));
        for (int k = 0; k < 3; ++k) {
            const double origin = c.o[k] + t * d[k] + 1.5 * c.s * n[k];
            EXPECT_NEAR(r.origin[k], origin, 1e-5 * std::max(1.0, std::fabs(origin))) << k;
            EXPECT_NEAR(r.direction[k], d[k] - 2 * nd * n[k], 1e-6) << k;
        }
        EXPECT_EQ(r.length, 123456.0f);
    }
}

// The specular gather turns the half-sphere set's axis +x onto the reflected direction r
// with the rotation of the angles (0, atan2(r.z, r.x), -atan2(r.y, |(r.x, r.z)|)), the
// product of rotations about z, x and y; a sample off the axis lands where that
// rotation puts it, also for a reflection straight up.
TEST_F(March, SpecularSamplesTurnWithTheAnglesOfTheReflection) {
    RaytraceCollectionSlot& slot = rt->slots[0];
    slot.materialsSetUp = 1;
    RaytraceMaterial& m = slot.materials[0];
    m.layerId = 10;
    std::fill(m.colourA, m.colourA + 3, 1.0f);
    std::fill(m.colourB, m.colourB + 3, 0.0f);
    m.exponent = 2.0f;
    slot.materialCount = 1;
    scene.masks = {10};
    scene.primaryOnly = true;
    scene.everyQueryHits = HitAt(0.0f, -40.0f, 0.0f);
    const double sample[3] = {0.8, 0.6, 0.0};
    Fill(rt->halfSphere, {{float(sample[0]), float(sample[1]), float(sample[2])}});
    std::fill(std::begin(rt->cutoff), std::end(rt->cutoff), 1);
    settings.diffuseSamples = 0;
    settings.specularSamples = 1;
    settings.bounceLimit = 1;

    const double incoming[][3] = {{0, -1, 0}, {0.6, -0.8, 0}, {0.3, -0.9, 0.3}, {-0.5, -0.2, -0.7}};
    for (const auto& in : incoming) {
        const double l = std::sqrt(in[0] * in[0] + in[1] * in[1] + in[2] * in[2]);
        const double d[3] = {in[0] / l, in[1] / l, in[2] / l};
        const double r[3] = {d[0], -d[1], d[2]}; // reflected about the floor's normal (0, 1, 0)
        const double a = std::atan2(r[2], r[0]), b = -std::atan2(r[1], std::hypot(r[0], r[2]));
        // Rows of Rz(b) Rx(0) Ry(a); a sample (x, y, z) becomes x row0 + y row1 + z row2.
        const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
        const double rz[3][3] = {{cb, -sb, 0}, {sb, cb, 0}, {0, 0, 1}};
        const double ry[3][3] = {{ca, 0, sa}, {0, 1, 0}, {-sa, 0, ca}};
        double rot[3][3] = {};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k) rot[i][j] += rz[i][k] * ry[k][j];
        for (int k = 0; k < 3; ++k) ASSERT_NEAR(rot[0][k], r[k], 1e-12) << "the axis turns onto r";
        double want[3];
        for (int k = 0; k < 3; ++k) want[k] = sample[0] * rot[0][k] + sample[1] * rot[1][k] + sample[2] * rot[2][k];

        scene.queries.clear();
        const float o[3] = {0, 0, 0}, df[3] = {float(d[0]), float(d[1]), float(d[2])};
        Trace(o, df);
        ASSERT_EQ(scene.queries.size(), 2u) << "the primary query and one specular ray";
        const raytrace_test::Query& q = scene.queries.back();
        EXPECT_EQ(q.factor, 0.1f);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(q.direction[k], want[k], 1e-5) << in[0] << "," << in[1] << " axis " << k;
    }
}

// The specular gather's random cursor starts at the hash of the hit cell, also when the
// diffuse gather takes no sample: two cells whose hashes differ draw their first
// half-sphere sample from different places of the random table. The cells are chosen
// so that the hash reads only the permutation's fixed head (7, 42, 217, 68, ...):
// cell (0, 0, 184) gives P[(184 + P[(0 + P[0]) mod 256]) mod 256] = P[(184 + 72) mod 256]
// = P[0] = 7, and cell (0, 0, 185) gives P[1] = 42.
TEST_F(March, SpecularCursorStartsAtTheCellHashWithoutDiffuseSamples) {
    RaytraceCollectionSlot& slot = rt->slots[0];
    slot.materialsSetUp = 1;
    RaytraceMaterial& m = slot.materials[0];
    m.layerId = 10;
    std::fill(m.colourA, m.colourA + 3, 1.0f);
    std::fill(m.colourB, m.colourB + 3, 0.0f);
    m.exponent = 1.0f;
    slot.materialCount = 1;
    scene.masks = {10};
    scene.primaryOnly = true;
    scene.normal[0] = 1.0f;
    scene.normal[1] = 0.0f;
    scene.normal[2] = 0.0f;
    // Samples spread over 80 degrees from the axis +x in the x-y plane: with the normal +x
    // and the ray along -x the reflection is +x, the rotation is the identity and every
    // sample is kept.
    constexpr int kSamples = 256;
    std::vector<std::array<float, 3>> dirs;
    for (int i = 0; i < kSamples; ++i) {
        const double t = double(i) * (80.0 / kSamples) * M_PI / 180.0;
        dirs.push_back({float(std::cos(t)), float(std::sin(t)), 0.0f});
    }
    Fill(rt->halfSphere, dirs);
    std::fill(std::begin(rt->cutoff), std::end(rt->cutoff), kSamples);
    settings.diffuseSamples = 0;
    settings.specularSamples = 2;
    settings.bounceLimit = 1;

    struct Cell {
        float z;   // the hit's z; x and y are 1 (cell 0 at size exponent 2)
        int hash;  // from the permutation's head, as worked above
    };
    for (const Cell& c : {Cell{737.0f, 7}, Cell{741.0f, 42}}) {
        scene.queries.clear();
        scene.everyQueryHits = HitAt(1.0f, 1.0f, c.z);
        const float o[3] = {100.0f, 1.0f, c.z}, d[3] = {-1.0f, 0.0f, 0.0f};
        Trace(o, d);
        ASSERT_GE(scene.queries.size(), 2u) << "the primary query and the specular rays";
        const int first = std::min(kSamples - 1, int(float(kSamples) * TableRandomValues[std::size_t(c.hash)]));
        const raytrace_test::Query& q = scene.queries[1];
        EXPECT_EQ(q.factor, 0.1f);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(q.direction[k], dirs[std::size_t(first)][std::size_t(k)], 1e-6)
                << "cell hash " << c.hash << ", axis " << k;
    }
}

} // namespace
