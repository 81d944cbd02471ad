// Render passes: depth buckets, pass allocation, view builders and the pass report.
#include "kqRendScene/kqRendYQVV/RenderPasses.h"
#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace YQRendVolume;
using yq::Vec3f;

// A box view 20 x 20 m across, looking along +z from z = 0 to z = 100 m (screen y down).
void BoxCorners(Vec3f c[8], float farScale = 1.0f) {
    const float s = 10.0f;
    c[0] = Vec3f(-s, s, 0.0f);
    c[1] = Vec3f(s, s, 0.0f);
    c[2] = Vec3f(s, -s, 0.0f);
    c[3] = Vec3f(-s, -s, 0.0f);
    for (int i = 0; i < 4; ++i) c[i + 4] = Vec3f(c[i].x * farScale, c[i].y * farScale, 100.0f);
}

std::uint64_t Res(std::int32_t w, std::int32_t h) { return std::uint64_t(std::uint32_t(w)) | (std::uint64_t(h) << 32); }

TEST(RenderPasses, BucketIndicesFollowDepthAndPurpose) {
    Vec3f c[8];
    BoxCorners(c);
    RenderPass pass;
    BuildPassViewFromCorners(pass.view, c, true, Res(1000, 1000), 1.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* what;
        float zMetres;
        int colour, shadow;
    } cases[] = {
        {"near face", 0.0f, 0, 0},
        {"behind the near face", -5.0f, 0, 0},
        {"a quarter of the depth", 25.0f, 255, 127},
        {"far face", 100.0f, 510, 509},
        {"beyond the far face", 400.0f, 510, 509},
        {"not a number", nan, kRenderBuckets, kRenderBuckets},
    };
    for (const auto& k : cases) {
        const Vec3f q(3.0f * 8192.0f, -2.0f * 8192.0f, k.zMetres * 8192.0f);
        pass.purpose = RENDER_PASS_COLOR;
        EXPECT_EQ(pass.BucketIndex(q), k.colour) << k.what;
        pass.purpose = RENDER_PASS_SHADOW;
        EXPECT_EQ(pass.BucketIndex(q), k.shadow) << k.what;
    }
    // A point without a bucket is dropped rather than filed past the array.
    EXPECT_FALSE(pass.AddRA(Vec3f(0, 0, nan), nullptr, nullptr, nullptr));
    EXPECT_TRUE(pass.AddRA(Vec3f(0, 0, 25.0f * 8192.0f), nullptr, nullptr, nullptr));
    EXPECT_EQ(pass.buckets[127].size(), 1u);
    EXPECT_EQ(pass.EntryCount(), 1u);
}

TEST(RenderPasses, AllocationHandsOutRangesAndRefusesOverflow) {
    RenderPassArr arr;
    EXPECT_EQ(arr.AllocShadowPasses(3), 0);
    EXPECT_EQ(arr.AllocColorPasses(1), 3);
    EXPECT_EQ(arr.AllocColorPasses(1), 3);  // the same frame: no further pass
    EXPECT_EQ(arr.Used(), 4);
    EXPECT_EQ(arr.GetShadowPass(2).subIndex, 2);
    EXPECT_EQ(arr.GetShadowPass(2).purpose, RENDER_PASS_SHADOW);
    EXPECT_EQ(arr.GetColorPass(0).purpose, RENDER_PASS_COLOR);
    EXPECT_TRUE(arr.InColorRange(3));
    EXPECT_FALSE(arr.InColorRange(2));
    EXPECT_TRUE(arr.InShadowRange(0));

    arr.GetColorPass(0).AddRA(Vec3f(), nullptr, nullptr, nullptr);
    arr.ClearAll();
    EXPECT_EQ(arr.Used(), 0);
    EXPECT_EQ(arr.ColorFirst(), -1);
    EXPECT_EQ(arr.GetPass(3).EntryCount(), 0u);
    EXPECT_EQ(arr.GetPass(3).purpose, RENDER_PASS_NOT_SET);
    EXPECT_GT(arr.GetMemoryUse(), 0u);  // cleared buckets keep their capacity

    EXPECT_EQ(arr.AllocShadowPasses(65), -1);
    EXPECT_EQ(arr.ShadowFirst(), -1);
    EXPECT_EQ(arr.ShadowCount(), 0);
    EXPECT_EQ(arr.AllocShadowPasses(-1), -1);
    EXPECT_EQ(arr.AllocColorPasses(64), 0);
    EXPECT_EQ(arr.AllocShadowPasses(1), -1);  // every pass already handed out
    EXPECT_EQ(arr.FindPass(64), nullptr);
    EXPECT_EQ(arr.FindPass(-1), nullptr);
}

TEST(RenderPasses, ViewBuildersGiveKindFrameAndPixelSizes) {
    Vec3f box[8], persp[8];
    BoxCorners(box);
    BoxCorners(persp, 4.0f);
    const struct {
        const char* what;
        const Vec3f* corners;
        std::uint64_t res;
        std::int32_t kind;
        float pixelM[3];
    } cases[] = {
        {"box view", box, Res(1000, 500), 2, {0.02f, 0.04f, 100.0f}},
        {"resolution 0 x 0 counts as 1 x 1", box, Res(0, 0), 2, {20.0f, 20.0f, 100.0f}},
        {"perspective frustum", persp, Res(1000, 1000), 1, {0.02f, 0.02f, 100.0f}},
    };
    for (const auto& k : cases) {
        RenderPassView v;
        BuildPassViewFromCorners(v, k.corners, true, k.res, 2.0f);
        EXPECT_EQ(v.kind, k.kind) << k.what;
        for (int a = 0; a < 3; ++a) {
            EXPECT_NEAR(v.pixelSizeM[a], k.pixelM[a], k.pixelM[a] * 1e-3f) << k.what << " axis " << a;
            EXPECT_EQ(v.pixelSize[a], std::int32_t(v.pixelSizeM[a] * 8192.0f)) << k.what;
        }
        EXPECT_FLOAT_EQ(v.lodFactor, 2.0f);
        EXPECT_NEAR(v.frame(2, 2), -1.0f, 1e-6f) << k.what;  // back axis: the negated view direction
        EXPECT_NEAR(v.frame(3, 2), 0.0f, 1e-3f) << k.what;   // origin: centre of the near face
        // The middle of the volume is inside every plane.
        for (const Planef& p : v.planes) EXPECT_GT(p.SignedDistance(Vec3f(0, 0, 50.0f * 8192.0f)), 0.0f) << k.what;
    }
    RenderPassView v;
    BuildPassViewFromCorners(v, box, true, Res(0, 0), 1.0f);
    EXPECT_EQ(v.pixelSize[0], 163840);
    EXPECT_EQ(v.pixelSizeExp[0], 15);  // 163840 = 5 x 2^15

    // The same box from its six planes.
    const Planef planes[6] = {{Vec3f(1, 0, 0), 10.0f}, {Vec3f(-1, 0, 0), 10.0f}, {Vec3f(0, 1, 0), 10.0f},
                              {Vec3f(0, -1, 0), 10.0f}, {Vec3f(0, 0, 1), 0.0f},  {Vec3f(0, 0, -1), 100.0f}};
    RenderPassView w;
    BuildPassViewFromPlanes(w, planes, true, Res(1000, 500), 1.0f);
    EXPECT_EQ(w.kind, 2);
    EXPECT_NEAR(w.box.edge.x, 20.0f * 8192.0f, 1.0f);
    EXPECT_NEAR(w.box.edge.z, 100.0f * 8192.0f, 1.0f);
    EXPECT_NEAR(w.pixelSizeM[0], 0.02f, 1e-5f);
    EXPECT_NEAR(w.pixelSizeM[1], 0.04f, 1e-5f);
    EXPECT_NEAR(w.pixelSizeM[2], 100.0f, 1e-2f);
    EXPECT_NEAR(w.frame(2, 2), -1.0f, 1e-6f);

    // Two parallel side planes leave corners missing: identity frame, zero box and pixels.
    Planef broken[6];
    for (int i = 0; i < 6; ++i) broken[i] = planes[i];
    broken[2] = broken[0];
    RenderPassView d;
    BuildPassViewFromPlanes(d, broken, true, Res(10, 10), 1.0f);
    EXPECT_EQ(d.box.edge.x, 0.0f);
    EXPECT_EQ(d.pixelSize[0], 0);
    EXPECT_EQ(d.frame(0, 0), 1.0f);
}

TEST(RenderPasses, DebugPrintListsPassesInUse) {
    legacy_test::LegacyLogCapture cap;
    RenderPassArr arr;
    arr.AllocShadowPasses(1);
    arr.AllocColorPasses(1);
    Vec3f c[8];
    BoxCorners(c);
    RenderPassView v;
    BuildPassViewFromCorners(v, c, true, Res(640, 480), 1.0f);
    arr.GetColorPass(0).SetView(v);
    for (int i = 0; i < 3; ++i) arr.GetColorPass(0).AddRA(Vec3f(0, 0, 25.0f * 8192.0f), nullptr, nullptr, nullptr);
    arr.GetPass(5).AddRA(Vec3f(), nullptr, nullptr, nullptr);  // not allocated, yet holds an entry
    const std::string text = arr.DebugPrintPasses();
    EXPECT_NE(text.find("Rend passes ENABLED: Col=1@1 Sh=1@0 Tot=2\n"), std::string::npos);
    EXPECT_NE(text.find("  Pass 0: purpose=SHADOW globI=-1 subI=0 buckets=512"), std::string::npos);
    EXPECT_NE(text.find("  Pass 1: purpose=COLOR globI=-1 subI=0 buckets=512 mapRes=(640,480) mapPxSz[m]=("),
              std::string::npos);
    EXPECT_NE(text.find("nearMid[m]=0.0,0.0,0.0 orthoBoxSz[m]=20.0,20.0,100.0 maxRAs=3 allRAs=3 counts: 0 0 0 0 0 0 "
                        "0 0 0 3 0 "),
              std::string::npos);
    EXPECT_NE(text.find("  Pass 5: purpose=NOT_SET"), std::string::npos);
    EXPECT_EQ(text.find("  Pass 2:"), std::string::npos);  // unused and empty
    EXPECT_EQ(cap.Text(), text);
    EXPECT_STREQ(RenderPass::PurposeName(7), "invalid");
}

}  // namespace
