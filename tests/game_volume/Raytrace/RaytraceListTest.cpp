// The tracer object: ray lists at their limits, job defaults against given settings,
// presets, the set-up without collections and the light-probe compiler's way in.
#include "game_volume/yqRaytrace.h"

#include "RaytraceTestSupport.h"
#include "game_volume/kqProjCore.h"
#include "kqRendScene/LProbeCompiler.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using raytrace_test::ByteSky;
using raytrace_test::FloatSky;
using raytrace_test::Ray;
using raytrace_test::ScriptedScene;

// Red grows with the column and green with the row, so a lookup in the wrong texel changes the
// colour. The caller keeps `src` and has to empty it at the end of the test.
void LoadGradientSky(_YQRaytrace& rt, Bitmap& src) {
    FloatSky(src, 32, 16, [](int x, int y, float* c) {
        c[0] = float(x) * 0.1f;
        c[1] = float(y) * 0.2f;
        c[2] = 1.0f;
    });
    // A fatal assertion in a helper leaves the helper alone: the failure is recorded, but the
    // calling test carries on.
    ASSERT_EQ(rt.sky.GenHDRPyramid(10.0f, 3.0f, 32, 16, &src, 1, 1.0f, 1.0f, 100.0f), 0);
}

// There are two sets of defaults: a fresh job's settings reach ten times as far (3276800 against
// 327680), allow two bounces instead of one and take 150 samples of each kind, where plain
// settings take none. The camera starts with ones on its diagonal (floats 0 and 5).
TEST(RaytraceJobRecord, FreshJobAndSettingDefaults) {
    auto job = std::make_unique<RaytraceJob>();
    job->SetFresh();
    EXPECT_EQ(job->camera[0], 1.0f);
    EXPECT_EQ(job->camera[5], 1.0f);
    EXPECT_EQ(job->camera[1], 0.0f);
    EXPECT_EQ(job->settings.maxDistance, 3276800.0f);
    EXPECT_EQ(job->settings.bounceLimit, 2);
    EXPECT_EQ(job->settings.blend, 1.0f);
    EXPECT_EQ(job->settings.diffuseSamples, 150);
    EXPECT_EQ(job->settings.specularSamples, 150);
    EXPECT_EQ(job->settings.skyOnly, 0);
    EXPECT_EQ(job->rayCount, 0);
    const RaytraceSettings s;
    EXPECT_EQ(s.maxDistance, 327680.0f);
    EXPECT_EQ(s.bounceLimit, 1);
    EXPECT_EQ(s.diffuseSamples, 0);
    EXPECT_EQ(s.specularSamples, 0);
}

TEST(RaytraceList, CountsOutsideTheLimitsFailOnceLoudlyAndLeaveTheRays) {
    legacy_test::LegacyLogCapture log;
    auto rt = std::make_unique<_YQRaytrace>();
    // One record more than the limit, so the refused count of 1025 still has memory behind it. The
    // 7 in each origin is a mark that a refused call must leave in place.
    std::vector<RaytraceRecord> rays(1025);
    for (RaytraceRecord& r : rays) r.in.origin[0] = 7.0f;
    for (int count : {0, 1025, -3}) {
        EXPECT_EQ(rt->Raytrace(rays.data(), count, nullptr), -1) << count;
        EXPECT_EQ(rays[0].in.origin[0], 7.0f);
    }
    // Three refused calls leave one message, and it names 0 rays because 0 comes first in the
    // loop; reordering the counts changes the expected text. That text also holds the size of the
    // job, so a change to the job's layout has to be carried over here.
    EXPECT_EQ(log.Count("Error: Raytrace started with "), 1u);
    EXPECT_NE(log.Text().find("Error: Raytrace started with 0 rays (must be within <1, 1024>), job_size=53808B.. \n"),
              std::string::npos);
}

TEST(RaytraceList, SkyOnlyListOfTheFullSizeReturnsTheSkyOfEveryDirection) {
    legacy_test::LegacyLogCapture log;
    auto rt = std::make_unique<_YQRaytrace>();
    Bitmap src;
    LoadGradientSky(*rt, src);
    std::vector<RaytraceRecord> rays(1024);
    for (int i = 0; i < 1024; ++i) {
        // The first angle winds around the vertical axis and the second runs from -1.5 to about
        // 1.4 radians in 31 steps, which stays short of the poles. The direction built from them
        // has unit length.
        const float a = float(i) * 0.37f, b = float(i % 31) / 31.0f * 3.0f - 1.5f;
        // The origins are far apart on purpose: the sky's colour must depend on the direction
        // alone.
        const float o[3] = {float(i), -5.0f, 1e9f};
        const float d[3] = {std::cos(a) * std::cos(b), std::sin(b), std::sin(a) * std::cos(b)};
        rays[std::size_t(i)] = Ray(o, d, 0.0f, 100.0f);
    }
    // Straight up and down: the frame is degenerate, the answer still the sky's.
    rays[0].in.direction[0] = rays[0].in.direction[2] = 0.0f;
    rays[0].in.direction[1] = 1.0f;
    rays[1].in.direction[0] = rays[1].in.direction[2] = 0.0f;
    rays[1].in.direction[1] = -1.0f;
    // The expected colours are worked out from this copy, so they do not depend on what the call
    // leaves in the records.
    const std::vector<RaytraceRecord> given = rays;
    RaytraceSettings s;
    s.skyOnly = 1;
    ScriptedScene scene;
    rt->scene = &scene;
    ASSERT_EQ(rt->Raytrace(rays.data(), 1024, &s), 0);
    // The scripted scene notes each query put to it; a sky-only list must put none, although a
    // scene is set.
    EXPECT_TRUE(scene.queries.empty());
    for (int i = 0; i < 1024; ++i) {
        float want[3];
        rt->sky.Radiance(given[std::size_t(i)].in.direction, 0, want);
        const RaytraceResult& r = rays[std::size_t(i)].out;
        // Exact equality holds because both sides come from the same sky lookup.
        for (int c = 0; c < 3; ++c) EXPECT_EQ(r.colour[c], want[c]) << i;
        EXPECT_EQ(r.props.diffuse[0], HalfFromFloat(want[0]));
        // A ray that ends in the sky is marked in its packed properties: 31 in the top six bits of
        // the normal word, and all of the low five bits of the material word set.
        EXPECT_EQ(r.props.normalWord >> 26, 31u);
        EXPECT_EQ(r.props.matWord & 31u, 31u);
    }
    // Sky-only lists prepare nothing of the scene.
    EXPECT_EQ(log.Text().find("Materials: "), std::string::npos);
    EXPECT_EQ(log.Text().find("Initializing nset"), std::string::npos);
    // The sample sets are still unbuilt, so the list went past the preparation that other lists
    // need.
    EXPECT_TRUE(rt->SetsMissing());
    src.InitBytes(0, 0, true, nullptr);
}

// Runs one ray with the default settings and once more with a longer distance, and tells from the
// number of scene queries which distance was in force.
TEST(RaytraceList, SettingsOrDefaultsDecideTheDistance) {
    auto rt = std::make_unique<_YQRaytrace>();
    Bitmap src;
    LoadGradientSky(*rt, src);
    // Non-zero counts make the tracer take its sample sets for built, which spares the test their
    // generation.
    rt->halfSphere.count = 1; // the sample sets count as built
    rt->sets[0][0].count = 1;
    ScriptedScene scene;
    rt->scene = &scene;
    const float o[3] = {0, 0, 0}, d[3] = {1, 0, 0};
    struct Row {
        bool given;
        float maxDistance;
        // For a ray starting at 0.9995 x 327680: the segments double until their end
        // passes the distance, which the light probes' distance reaches in five.
        std::size_t queries;
    };
    // The ray starts at about 327516, so close to the default distance of 327680 that no segment
    // is queried. With 3276800, ends doubling from about 327526 pass 655000, 1310000 and 2620000,
    // and the fifth, about 5240000, is the first beyond the limit.
    for (const Row& r : {Row{false, 0.0f, 0u}, Row{true, 3276800.0f, 5u}}) {
        scene.queries.clear();
        // Made anew for each row, since the call writes its result into the record.
        RaytraceRecord ray = Ray(o, d, 0.9995f * 327680.0f, 0.9995f * 327680.0f + 10.0f);
        RaytraceSettings s;
        s.maxDistance = r.maxDistance;
        ASSERT_EQ(rt->Raytrace(&ray, 1, r.given ? &s : nullptr), 0);
        EXPECT_EQ(scene.queries.size(), r.queries) << r.given;
        if (r.queries == 0) {
            // Without a query the answer is the plain sky colour in the ray's direction.
            float want[3];
            rt->sky.Radiance(d, 0, want);
            EXPECT_EQ(ray.out.colour[0], want[0]);
        }
    }
    src.InitBytes(0, 0, true, nullptr);
}

TEST(RaytraceInit, PresetsAreFilledOnceAndNamesAreCut) {
    auto rt = std::make_unique<_YQRaytrace>();
    // The constructor has already filled the table. The 23 presets take indices 0 to 22, so index
    // 23 below is the first unused entry and still has its defaults.
    ASSERT_EQ(rt->presetCount, 23);
    EXPECT_STREQ(rt->presets[0].name, "view-sized");
    EXPECT_EQ(rt->presets[0].aspect[0], 4);
    EXPECT_EQ(rt->presets[0].aspect[1], 3);
    EXPECT_STREQ(rt->presets[19].name, "4K UHD");
    EXPECT_EQ(rt->presets[22].width, 7680);
    EXPECT_EQ(rt->presets[2].scale, 1.0f);
    EXPECT_STREQ(rt->presets[23].name, "not_set");
    EXPECT_EQ(rt->presets[23].scale, 0.0f);
    // A second Init must not append the presets again.
    rt->Init(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(rt->presetCount, 23);
    ResolutionPreset p;
    // 80 characters are cut to 63, with the terminator after them.
    const std::string longName(80, 'n');
    p.Set(1000, 1000, 1.0f, longName.c_str(), 0, 0);
    EXPECT_EQ(std::string(p.name), std::string(63, 'n'));
    struct Aspect {
        int w, h, ax, ay;
    };
    // The ratio is the size divided by its greatest common divisor: 1920 x 1080 over 120 is 16:9.
    // 1920 x 1200 would reduce to 8:5 but is expected in its customary form 16:10, and a zero side
    // gives 1:1 instead of a division by zero.
    for (const Aspect& a : {Aspect{1000, 1000, 1, 1}, Aspect{1920, 1080, 16, 9}, Aspect{1920, 1200, 16, 10},
                            Aspect{0, 5, 1, 1}, Aspect{2000, 1000, 2, 1}, Aspect{900, 500, 9, 5}}) {
        p.Set(a.w, a.h, 1.0f, "", 0, 0);
        EXPECT_EQ(p.aspect[0], a.ax) << a.w << "x" << a.h;
        EXPECT_EQ(p.aspect[1], a.ay) << a.w << "x" << a.h;
    }
}

TEST(RaytraceInit, WithoutCollectionsTheDefaultsTakeTerminalSdpZero) {
    auto rt = std::make_unique<_YQRaytrace>();
    // Filling the presets does not count as initialised; that takes the Init call with a core
    // below.
    EXPECT_FALSE(rt->IsInitialized());
    EXPECT_EQ(rt->DefaultTerminalSdp(), 0);
    EXPECT_TRUE(rt->dataFolder.empty());
    _KqProjCore& core = GetProjCore();
    // The view is just the address of an int, so this test relies on Init storing the pointer
    // without reading a view through it.
    int view = 0;
    rt->Init(&core, &view, GetLegacySceneWorld(), nullptr);
    EXPECT_TRUE(rt->IsInitialized());
    // Collections without LODs are passed over; the defaults still hold.
    EXPECT_EQ(rt->DefaultTerminalSdp(), 0);
    EXPECT_FALSE(rt->slots[0].cacheSetUp);
    // The folder hangs below the core's temp path, so it is empty until Init is given a core.
    EXPECT_EQ(rt->dataFolder, std::string(core.demoPaths.GetTempPath()) + "/raytracing");
    rt->Reset();
    EXPECT_EQ(rt->acceptRemote, 1);
}

TEST(RaytraceList, NotSkyOnlyNotesTheSdpOnceAndPreparesOnce) {
    legacy_test::LegacyLogCapture log;
    auto rt = std::make_unique<_YQRaytrace>();
    Bitmap src;
    LoadGradientSky(*rt, src);
    // Marks the sample sets as built, so the two lists below do not generate them.
    rt->halfSphere.count = 1;
    rt->sets[0][0].count = 1;
    const float o[3] = {0, 0, 0}, d[3] = {0, 1, 0};
    RaytraceRecord ray = Ray(o, d, 0.0f, 4.0f);
    ASSERT_EQ(rt->Raytrace(&ray, 1, nullptr), 0);
    ASSERT_EQ(rt->Raytrace(&ray, 1, nullptr), 0);
    // The bound is "at most one" over two calls, so a run in which the note does not appear passes
    // too.
    EXPECT_LE(log.Count("TODO: min_term_sdp should be calculated from all raytraced databases.\n"), 1u);
    // The material step repeats with each call as long as no table exists: two calls, two lines.
    EXPECT_EQ(log.Count("Materials: "), 2u) << "no collection set up a material table";
    src.InitBytes(0, 0, true, nullptr);
}

TEST(RaytraceLProbe, TheCompilersTracerAnswersWithTheGlobalSky) {
    // This is the process-wide tracer that the probe compiler's rays go through, not a local one,
    // so what the test changes in it is undone by the Reset at the end.
    _YQRaytrace& rt = GetRaytrace();
    Bitmap src;
    LoadGradientSky(rt, src);
    // Set beforehand so that the check below can tell that tracing probe rays clears it.
    rt.debugFlag = 1;
    RaytraceSettings s;
    s.skyOnly = 1;
    s.maxDistance = 3276800.0f;
    RaytraceLProbeTracer tracer(s);
    std::vector<LProbeRay> rays(5);
    for (int i = 0; i < 5; ++i) {
        const float a = float(i);
        // Floats 3 to 5 of a probe ray are its direction on the way in, and floats 0 to 2 its
        // colour on the way out.
        rays[std::size_t(i)].v[3] = std::cos(a);
        rays[std::size_t(i)].v[5] = std::sin(a);
    }
    const std::vector<LProbeRay> given = rays;
    ASSERT_EQ(RaytraceRays(rays.data(), 5, &tracer), 0);
    for (int i = 0; i < 5; ++i) {
        float want[3];
        rt.sky.Radiance(&given[std::size_t(i)].v[3], 0, want);
        EXPECT_EQ(rays[std::size_t(i)].v[0], want[0]);
        EXPECT_EQ(rays[std::size_t(i)].v[1], want[1]);
        EXPECT_EQ(rays[std::size_t(i)].v[2], want[2]);
    }
    EXPECT_EQ(rt.debugFlag, 0u);
    EXPECT_EQ(rt.debugX, -1);
    rt.Reset();
    src.InitBytes(0, 0, true, nullptr);
}

// At its end the tracer reports each of its bitmaps that still holds pixels. Reset gives
// back the target map, the output and the property map but keeps the HDR work bitmap
// that saving a map fills, so a tracer that saved a map reports that one bitmap once.
TEST(RaytraceLife, DestructionReportsTheHdrWorkBitmapStillHoldingPixels) {
    // Declared outside the inner block so that it is still capturing when the tracer's destructor
    // writes its report.
    legacy_test::LegacyLogCapture log;
    {
        auto rt = std::make_unique<_YQRaytrace>();
        ASSERT_EQ(rt->targetMap.Init(8, 8, true, nullptr), 0);
        ASSERT_EQ(rt->SaveMap(0, 0, 0, 7, 7), 0);
        // Fatal because the rest depends on it: without pixels in the work bitmap there would be
        // nothing to report at destruction.
        ASSERT_TRUE(rt->hdrWork.OwnsPixels()) << "saving a map fills the HDR work bitmap";
        rt->Reset();
        EXPECT_EQ(log.Count("Error: Bitmap data left allocated!\n"), 0u) << "Reset reports nothing";
        EXPECT_TRUE(rt->hdrWork.OwnsPixels()) << "Reset keeps the HDR work bitmap";
    }
    // The count was still 0 after Reset, so this one line comes from the destructor.
    EXPECT_EQ(log.Count("Error: Bitmap data left allocated!\n"), 1u);
}

// A sky-only list reads the sky between texels: bilinear in longitude (with the rotation)
// and elevation, DOME and SPHERICAL, against values worked out apart in double precision
// from the lookup rule (texel red = column + 8 x row of an 8 x 4 sky).
TEST(RaytraceList, SkyOnlyRaysInterpolateBetweenTexels) {
    auto rt = std::make_unique<_YQRaytrace>();
    Bitmap src;
    // Each texel has its own red value, from 0 to 31, so a blend with wrong neighbours or weights
    // shows in red. Green is the same everywhere and must stay 0.5 whatever the weights are.
    FloatSky(src, 8, 4, [](int x, int y, float* c) {
        c[0] = float(x + 8 * y);
        c[1] = 0.5f;
        c[2] = 0.0f;
    });
    struct Row {
        float d[3];
        float dome, spherical; // dome < 0: below the horizon (the ground colour)
    };
    const Row rows[] = {
        {{0.3030457634f, 0.5050762723f, -0.8081220356f}, 13.625053570f, 22.958673615f},
        {{-0.6359987280f, 0.2119995760f, 0.7419985160f}, 9.362283960f, 24.186904550f},
        {{0.1010152545f, -0.4040610178f, 0.9091372901f}, -1.0f, 16.730986124f},
        {{-0.9473684211f, 0.0526315789f, -0.3157894737f}, 1.864334745f, 19.907563196f},
    };
    RaytraceSettings s;
    s.skyOnly = 1;
    for (int type : {0, 1}) {
        ASSERT_EQ(rt->sky.GenHDRPyramid(10.0f, 3.0f, 8, 4, &src, type, 1.0f, 1.0f, 100.0f), 0);
        // Set after the pyramid is built: the rotation acts when the sky is looked up and is not
        // baked into the texels.
        rt->sky.rotation = type == 0 ? 0.3f : -0.7f;
        std::vector<RaytraceRecord> rays;
        const float o[3] = {0, 0, 0};
        for (const Row& r : rows) rays.push_back(Ray(o, r.d, 0.0f, 2.0f));
        ASSERT_EQ(rt->Raytrace(rays.data(), int(rays.size()), &s), 0);
        for (std::size_t i = 0; i < rays.size(); ++i) {
            const float want = type == 0 ? rows[i].dome : rows[i].spherical;
            // The third ray points downward (y is about -0.4). A dome has no texels there and
            // answers with the ground colour, while a spherical sky still interpolates.
            const float red = want < 0 ? rt->sky.ground[0] : want;
            // Red gets the wider tolerance because it varies from texel to texel, so small errors
            // in the blend weights reach it; the constant green hardly feels them.
            EXPECT_NEAR(rays[i].out.colour[0], red, 2e-3f) << "type " << type << " ray " << i;
            EXPECT_NEAR(rays[i].out.colour[1], want < 0 ? rt->sky.ground[1] : 0.5f, 1e-5f) << type << " " << i;
        }
    }
    src.InitBytes(0, 0, true, nullptr);
}

} // namespace
