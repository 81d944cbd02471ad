// Noise cube map: octave counts, builds, look-ups per face, rotations; the lit colour
// of new voxels with lights, ambient term, fog blend and the dark-colour rule.

#include "game_core/NoiseCubeMap.h"
#include "game_core/VolumeLodLayers.h"
#include "kq_t/TableRandom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

using Vec3f = yq::TVector3<float>;

TEST(NoiseCubeMap, OctaveCounts) {
    EXPECT_EQ(NoiseCubeMap::OctaveCount(64, 8.0f, -2), 1);
    EXPECT_EQ(NoiseCubeMap::OctaveCount(64, 4.0f, 3), 6);
    EXPECT_EQ(NoiseCubeMap::OctaveCount(64, 4.0f, 100), FractalNoise::kMaxOctaves);
    EXPECT_EQ(NoiseCubeMap::OctaveCount(2, 1000.0f, 0), 1);
}

class CubeMapTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { map = std::make_unique<NoiseCubeMap>(64, 4.0f, 3); }
    static void TearDownTestSuite() { map.reset(); }
    static std::unique_ptr<NoiseCubeMap> map;
};
std::unique_ptr<NoiseCubeMap> CubeMapTest::map;

TEST_F(CubeMapTest, BuildFillsFacesFromTheWholeRange) {
    ASSERT_EQ(map->Size(), 64);
    EXPECT_EQ(map->Octaves(), 6);
    int zeros = 0;
    int largest = 0;
    for (int f = 0; f < 6; ++f) {
        EXPECT_EQ(map->Face(f).stride, 64);
        ASSERT_EQ(map->Face(f).texels.size(), 64u * 64u);
        for (std::uint8_t t : map->Face(f).texels) {
            zeros += t == 0;
            largest = std::max<int>(largest, t);
        }
    }
    EXPECT_GE(zeros, 1); // the texel of the largest noise value
    EXPECT_GT(largest, 128);

    // Same size and radius: untouched, whatever the octave offset.
    const std::vector<std::uint8_t> before = map->Face(3).texels;
    EXPECT_TRUE(map->Build(64, 4.0f, -7));
    EXPECT_EQ(map->Octaves(), 6);
    EXPECT_EQ(map->Face(3).texels, before);
}

TEST_F(CubeMapTest, LookUpsPerFace) {
    struct Case {
        Vec3f d;
        int face, u, w;
    };
    const Case cases[] = {
        {{1, 0, 0}, 1, 32, 32},     {{-1, 0, 0}, 0, 32, 32},   {{0, 0, 0}, 5, 32, 32},
        {{0, 2, 1}, 3, 32, 48},     {{0.5f, 0, -1}, 4, 48, 32}, {{1, -1, 0}, 2, 63, 32}, // tie: later axis
        {{1, 0.9999f, 0}, 1, 63, 32},
    };
    for (const Case& c : cases) {
        Vec3f d = c.d;
        EXPECT_EQ(NoiseCubeMap::Sample(*map, d, 0),
                  map->Face(c.face).texels[std::size_t(c.u) + 64u * std::size_t(c.w)])
            << c.d.x << "," << c.d.y << "," << c.d.z;
        EXPECT_EQ(d.x, c.d.x); // index 0 does not rotate
    }
    // Non-finite directions clamp onto a face instead of converting NaN to an integer.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Vec3f bad(nan, std::numeric_limits<float>::infinity(), 1.0f);
    (void)NoiseCubeMap::Sample(*map, bad, 0);
    NoiseCubeMap unbuilt(0, 1.0f, 0);
    Vec3f any(1, 0, 0);
    EXPECT_EQ(unbuilt.Size(), -1);
    EXPECT_EQ(NoiseCubeMap::Sample(unbuilt, any, 0), 0);
    EXPECT_FALSE(unbuilt.Build(64, nan, 0));
    EXPECT_FALSE(unbuilt.Build(1 << 20, 4.0f, 0));
}

TEST_F(CubeMapTest, RandomRotations) {
    const auto& rot = GetRandomRotations();
    // Built from the table: M0 = Rz(pi t0) Rx(pi t2) Ry(pi t1).
    const float pi = 3.14159265358979f;
    const float a = pi * TableRandomValues[0], b = pi * TableRandomValues[2], c = pi * TableRandomValues[1];
    EXPECT_NEAR(rot[0].x.x, std::cos(a) * std::cos(c) - std::sin(a) * std::sin(b) * std::sin(c), 1e-5f);
    EXPECT_NEAR(rot[0].z.y, std::sin(b), 1e-5f);
    for (int k = 0; k < 64; ++k) {
        const auto& m = rot[std::size_t(k)];
        const float det = m.x.x * (m.y.y * m.z.z - m.y.z * m.z.y) - m.x.y * (m.y.x * m.z.z - m.y.z * m.z.x) +
                          m.x.z * (m.y.x * m.z.y - m.y.y * m.z.x);
        EXPECT_NEAR(det, 1.0f, 1e-4f) << k;
        EXPECT_EQ(m.w.w, 1.0f);
        EXPECT_EQ(m.x.w, 0.0f);
    }
    Vec3f d64(1, 0, 0), d0(1, 0, 0), d1(1, 0, 0);
    NoiseCubeMap::Sample(*map, d64, 64);
    NoiseCubeMap::Sample(*map, d1, 1);
    // Row-vector rotation: (1, 0, 0) becomes row 0 of matrix 0.
    EXPECT_FLOAT_EQ(d64.x, rot[0].x.x);
    EXPECT_FLOAT_EQ(d64.y, rot[0].x.y);
    EXPECT_FLOAT_EQ(d64.z, rot[0].x.z);
    EXPECT_FLOAT_EQ(d1.z, rot[1].x.z);
    NoiseCubeMap::Sample(*map, d0, 0);
    EXPECT_EQ(d0.x, 1.0f);
}

class LitColourTest : public ::testing::Test {
protected:
    SceneLight lights[3];
    SceneLightSet set;
    VolumeLodLayers lod;
    LitColourCursor cursor;
    void SetUp() override {
        lights[0].flags = SceneLight::kEnabled;
        lights[0].direction = {0, -1, 0};
        lights[0].colour = {1.0f, 0.5f, 0.25f};
        lights[0].ambient = {0.1f, 0.2f, 0.3f};
        lights[1].flags = SceneLight::kEnabled | SceneLight::kHasAltColour;
        lights[1].direction = {0, 1, 0}; // faces away from an up normal
        lights[1].colour = {1, 1, 1};
        lights[1].altColour = {0, 0, 1};
        lights[2].flags = 0;
        set.count = 3;
        set.lights = lights;
    }
};

TEST_F(LitColourTest, LightsAmbientAndCursor) {
    Vec3f out;
    const Vec3f base(0.5f, 0.5f, 0.5f), up(0, 1, 0);
    lod.ComputeLitColor(out, set, base, {0, 0, 0}, up, up, cursor);
    // Light 0: k = 1; light 1 faces away (adds nothing); light 2 ends the list.
    EXPECT_FLOAT_EQ(out.x, 0.05f + 0.5f);
    EXPECT_FLOAT_EQ(out.y, 0.1f + 0.25f);
    EXPECT_FLOAT_EQ(out.z, 0.15f + 0.125f);
    EXPECT_EQ(cursor.cursor, 4); // two steps for each light not skipped
    EXPECT_EQ(cursor.limit, 4007);

    // Alternate colours: only light 1 counts, and it faces away.
    lod.useAltLightColour = 1;
    lod.ComputeLitColor(out, set, base, {0, 0, 0}, up, up, cursor);
    EXPECT_FLOAT_EQ(out.x, 0.05f);
    EXPECT_EQ(cursor.cursor, 6);

    // First light disabled: ambient only; the cursor past its limit restarts at 1.
    lod.useAltLightColour = 0;
    lights[0].flags = 0;
    cursor = {50, 50};
    lod.ComputeLitColor(out, set, base, {0, 0, 0}, up, up, cursor);
    EXPECT_FLOAT_EQ(out.y, 0.1f);
    EXPECT_EQ(cursor.cursor, 50);
    lights[0].flags = SceneLight::kEnabled;
    lod.ComputeLitColor(out, set, base, {0, 0, 0}, up, up, cursor);
    EXPECT_EQ(cursor.cursor, 4); // 50 -> 1 -> 2 (light 0), 2 -> 3 -> 4 (light 1)
    // A limit beyond the table never reads past it.
    cursor = {65000, 65535};
    lod.ComputeLitColor(out, set, base, {0, 0, 0}, up, up, cursor);
    EXPECT_TRUE(std::isfinite(out.x));
}

TEST_F(LitColourTest, FogBlendAndDarkColours) {
    Vec3f out;
    const Vec3f up(0, 1, 0);
    lights[0].flags = 0;
    set.blend.blendColour = {1.0f, 1.0f, 1.0f};
    set.blend.scale = {0.01f, 0.01f, 0.01f};
    set.blend.exponent = 2.0f;
    set.blend.strength = 0.5f;
    // Distance 50 on x: (0.5)^2 = 0.25, d = 0.5 x 0.25.
    lod.ComputeLitColor(out, set, {1.0f, 0.0f, 0.0f}, {50, 0, 0}, up, up, cursor);
    const float d = 0.125f;
    EXPECT_NEAR(out.x, 0.1f * (1 - d) + d, 1e-6f);
    EXPECT_NEAR(out.y, d, 1e-6f);

    set.blend.strength = 0.0f;
    lights[0].ambient = {0, 0, 0};
    lod.ComputeLitColor(out, set, {1, 1, 1}, {0, 0, 0}, up, up, cursor);
    EXPECT_EQ(out.x + out.y + out.z, 0.0f); // black stays black
    // Luminance 5e-7 (blue only): halved.
    lights[0].ambient = {0, 0, 1};
    const float blue = 0.0000005f / 0.0722f;
    lod.ComputeLitColor(out, set, {0, 0, blue}, {0, 0, 0}, up, up, cursor);
    EXPECT_NEAR(out.z, blue * 0.5f, blue * 1e-3f);
    // Bright results clamp to 1.
    lights[0].ambient = {4, 4, 4};
    lod.ComputeLitColor(out, set, {1, 1, 1}, {0, 0, 0}, up, up, cursor);
    EXPECT_EQ(out.x, 1.0f);
}

} // namespace
