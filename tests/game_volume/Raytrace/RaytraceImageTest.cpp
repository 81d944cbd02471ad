// Images of a view: the camera copied from the renderer's view parameters, the image
// started, refused and stepped tile by tile, and the finished image saved.
#include "game_volume/yqRaytrace.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include "RaytraceTestSupport.h"
#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using raytrace_test::FloatSky;
using YQRendVolume::CameraRecord;
using YQRendVolume::MakeViewParams;
using YQRendVolume::ViewParams;

// Degrees to radians; the cameras here take their full opening angles in radians.
constexpr float kDeg = 3.14159265f / 180.0f;

// A camera at `position` whose rows are the right, up and back axes.
CameraRecord Camera(const yq::Vec3f& right, const yq::Vec3f& up, const yq::Vec3f& back, const yq::Vec3f& position,
                    float fovH, float fovV) {
    // The view is four rows of four floats with the position in the fourth row and w = 1, so the
    // back axis starts at float 8. The angles are whole openings, not halves: 60 degrees must come
    // out as a half tangent of tan(30).
    CameraRecord c;
    c.view = yq::Mat4f(yq::Vec4f(right.x, right.y, right.z, 0), yq::Vec4f(up.x, up.y, up.z, 0),
                       yq::Vec4f(back.x, back.y, back.z, 0), yq::Vec4f(position.x, position.y, position.z, 1));
    c.fov[0] = fovH;
    c.fov[1] = fovV;
    c.viewport[0] = 640;
    c.viewport[1] = 360;
    return c;
}

// Reads three floats from `got`, so it also takes a pointer into a matrix row, such as job->camera
// + 8.
void ExpectNear3(const float* got, const yq::Vec3f& want) {
    EXPECT_NEAR(got[0], want.x, 1e-5f);
    EXPECT_NEAR(got[1], want.y, 1e-5f);
    EXPECT_NEAR(got[2], want.z, 1e-5f);
}

// Builds view parameters from a camera, lets the tracer copy them into a fresh job and compares
// the derived fields. The second case swaps the x and z axes, so a mixed-up row or a lost sign of
// the forward axis shows.
TEST(RaytraceCamera, JobsCopyTheViewParameters) {
    struct Case {
        const char* name;
        yq::Vec3f right, up, back;
        yq::Vec3f forward; // the camera looks along the negated back axis
    } cases[] = {
        {"down -z", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, -1}},
        {"turned to -x", {0, 0, -1}, {0, 1, 0}, {1, 0, 0}, {-1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The position exercises the integer copy: 10.6 becomes 10 and -3.2 becomes -3, so the
        // fraction is cut toward zero, where rounding down would give -4. 5e10 does not fit 32
        // bits and ends at 2147483520, the largest float below 2^31.
        const ViewParams view =
            MakeViewParams(Camera(c.right, c.up, c.back, {10.6f, -3.2f, 5e10f}, 90 * kDeg, 60 * kDeg), 100.0f, 0);
        auto rt = std::make_unique<_YQRaytrace>();
        // The tracer keeps a bare pointer, so the view must live as long as it is used; being
        // declared before the tracer, it is destroyed after it.
        rt->cameraState = &view;
        auto job = std::make_unique<RaytraceJob>();
        job->SetFresh();
        rt->_CopyCamera(*job);
        ExpectNear3(job->forward, c.forward);
        ExpectNear3(job->right, c.right);
        ExpectNear3(job->up, c.up);
        ExpectNear3(job->camera + 8, c.back);
        EXPECT_EQ(job->cameraPos[0], 10.6f);
        EXPECT_EQ(job->cameraPosI[0], 10);
        EXPECT_EQ(job->cameraPosI[1], -3);
        EXPECT_EQ(job->cameraPosI[2], 2147483520) << "a position past the integers saturates";
        EXPECT_EQ(job->cameraInts[0], 640);
        EXPECT_EQ(job->cameraInts[1], 360);
        EXPECT_EQ(job->footprintScale, 100.0f);
        EXPECT_EQ(job->cameraInt, 0);
        // 90 degrees across gives tan(45) = 1 and 60 degrees down gives tan(30), about 0.577. The
        // footprint tangents are these times the scale of 100: 100 and about 57.7.
        EXPECT_NEAR(job->tanHalf[0], 1.0f, 1e-5f);
        EXPECT_NEAR(job->tanHalf[1], std::tan(30 * kDeg), 1e-5f);
        EXPECT_NEAR(job->invTanHalf[1], 1.0f / std::tan(30 * kDeg), 1e-4f);
        EXPECT_NEAR(job->footprintTan[0], 100.0f, 1e-3f);
        EXPECT_NEAR(job->footprintTan[1], 100.0f * std::tan(30 * kDeg), 1e-3f);
        // The frustum planes are compared byte for byte, since they are copied and not worked out
        // again.
        EXPECT_EQ(std::memcmp(job->frustum, view.planes, sizeof job->frustum), 0);
        // The frustum's middle ray is the forward axis.
        float middle[3];
        view.FrustumRay(0.5f, 0.5f, middle);
        ExpectNear3(middle, c.forward);
    }
    // Without a camera state the job keeps its fresh camera; a near distance that is no
    // number starts the march at a millimetre.
    auto rt = std::make_unique<_YQRaytrace>();
    auto job = std::make_unique<RaytraceJob>();
    job->SetFresh();
    rt->_CopyCamera(*job);
    EXPECT_EQ(job->camera[0], 1.0f);
    EXPECT_EQ(job->tanHalf[0], 0.0f);
    const ViewParams nan = MakeViewParams(Camera({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}, 1, 1),
                                          std::numeric_limits<float>::quiet_NaN(), 3);
    // The value that takes the place of the NaN is compared exactly, and the last argument still
    // arrives as the slot.
    EXPECT_EQ(nan.footprintScale, 8.192f);
    EXPECT_EQ(nan.slot, 3);
}

// Gives each test a tracer with a one-colour sky, a usable view and a scratch folder. `rt` is
// declared last and so destroyed first, while the view its cameraState points to still exists.
class Image : public ::testing::Test {
protected:
    void SetUp() override {
        // With each texel at 0.25 the expected pixel does not depend on the ray's direction, and
        // 0.25 is exact in half precision, so the maps can be compared without a tolerance.
        FloatSky(src, 16, 8, [](int, int, float* c) { c[0] = c[1] = c[2] = 0.25f; });
        // A fatal failure here makes gtest skip the test body, while TearDown still runs.
        ASSERT_EQ(rt->sky.GenHDRPyramid(10.0f, 3.0f, 16, 8, &src, 1, 1.0f, 1.0f, 100.0f), 0);
        view = MakeViewParams(Camera({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}, 90 * kDeg, 60 * kDeg), 8.0f, 0);
        rt->cameraState = &view;
        skyOnly.skyOnly = 1;
        // The process id keeps test processes running side by side out of each other's folders.
        dir = std::filesystem::temp_directory_path() / ("yq-rt-image-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        src.InitBytes(0, 0, true, nullptr);
        rt->Reset();
        // With an error code remove_all does not throw, so a folder that cannot be removed does
        // not fail the test.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // PNG width and height from the file's header; 0 x 0 when it is none.
    static std::array<std::uint32_t, 2> PngSize(const std::filesystem::path& path) {
        // A PNG starts with an 8-byte signature, then the header chunk's 4-byte length and its
        // name at byte 12; width and height follow at 16 and 20. A missing file or one shorter
        // than 24 bytes leaves the stream failed and gives 0 x 0.
        std::ifstream in(path, std::ios::binary);
        unsigned char head[24] = {};
        in.read(reinterpret_cast<char*>(head), sizeof head);
        if (!in || head[1] != 'P' || head[2] != 'N' || head[3] != 'G' || std::memcmp(head + 12, "IHDR", 4) != 0)
            return {0, 0};
        // PNG numbers are big-endian: the bytes 0, 0, 0, 40 give 40. The cast comes before the
        // shift so that a high top byte does not shift into an int's sign bit.
        const auto be = [&](int at) {
            return std::uint32_t(head[at]) << 24 | std::uint32_t(head[at + 1]) << 16 |
                   std::uint32_t(head[at + 2]) << 8 | head[at + 3];
        };
        return {be(16), be(20)};
    }
    Bitmap src;
    ViewParams view;
    RaytraceSettings skyOnly;
    std::filesystem::path dir;
    std::unique_ptr<_YQRaytrace> rt = std::make_unique<_YQRaytrace>();
};

// Each row has one reason to be refused. 8193 x 1 is wide but has few pixels, while 8000 x 8000
// has shorter sides than that and 64 million pixels.
TEST_F(Image, StartRefusesWhatCannotBeRendered) {
    legacy_test::LegacyLogCapture log;
    ViewParams broken = view;
    broken.view[0] = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        const ViewParams* camera;
        std::int32_t w, h;
        const char* text;
    } cases[] = {
        {"no view", nullptr, 64, 64, "no view to render"},
        {"no width", &view, 0, 10, "image size 0 x 10 outside the limits"},
        {"no height", &view, 10, 0, "outside the limits"},
        {"too wide", &view, 8193, 1, "outside the limits"},
        {"too many pixels", &view, 8000, 8000, "outside the limits"},
        {"broken camera", &broken, 64, 64, "the view's camera is not usable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rt->cameraState = c.camera;
        // Cleared for each row, so the text found below belongs to this refusal and not to an
        // earlier one with the same wording.
        log.Clear();
        EXPECT_EQ(rt->StartImage(c.w, c.h, &skyOnly, false), -1);
        EXPECT_FALSE(rt->ImageRunning());
        // A refused start leaves nothing to step, and the step says so with -1 instead of 0 for
        // "more to do" or 1 for "finished".
        EXPECT_EQ(rt->StepImage(1.0), -1);
        EXPECT_NE(log.Text().find(c.text), std::string::npos) << log.Text();
    }
}

TEST_F(Image, TilesFillTheMapsAndTheImageIsSaved) {
    // 40 x 40 pixels are four tiles; a budget of nothing still traces one a step.
    ASSERT_EQ(rt->StartImage(40, 40, &skyOnly, true), 0);
    EXPECT_TRUE(rt->ImageRunning());
    std::vector<int> steps;
    // The cap of 8 steps makes an image that does not finish fail the comparison below instead of
    // looping forever.
    for (int i = 0; i < 8 && rt->ImageRunning(); ++i) steps.push_back(rt->StepImage(0.0));
    EXPECT_EQ(steps, (std::vector<int>{0, 0, 0, 1}));
    // 40 x 40 = 1600: each pixel is stored once, with none lost or repeated where tiles meet.
    EXPECT_EQ(rt->runStats.stored, 1600u);
    // Fatal on purpose: the loop below indexes the map up to column 39.
    ASSERT_EQ(rt->targetMap.width, 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) ASSERT_EQ(FloatFromHalf(rt->targetMap.At(x, y).c[1]), 0.25f) << x << "," << y;
    EXPECT_EQ(rt->propsMap.width, 40) << "the property map was asked for";
    EXPECT_EQ(rt->currentJob->width, 40);
    EXPECT_EQ(rt->currentJob->footprintScale, 8.0f) << "the camera came from the view";
    ASSERT_EQ(rt->SaveImagePng((dir / "a.png").string()), 0);
    EXPECT_EQ(PngSize(dir / "a.png"), (std::array<std::uint32_t, 2>{40, 40}));
    // A smaller image after it saves its own size, without a property map; a budget of
    // a minute finishes it in one step.
    ASSERT_EQ(rt->StartImage(20, 10, &skyOnly, false), 0);
    // The first image's property map must not survive into an image started without one.
    EXPECT_EQ(rt->propsMap.pixels, nullptr);
    EXPECT_EQ(rt->StepImage(60.0), 1);
    EXPECT_EQ(rt->StepImage(60.0), -1) << "nothing left to render";
    ASSERT_EQ(rt->SaveImagePng((dir / "b.png").string()), 0);
    // Unequal sides also show a swapped width and height, which the 40 x 40 file could not.
    EXPECT_EQ(PngSize(dir / "b.png"), (std::array<std::uint32_t, 2>{20, 10}));
    // A cancelled image stops where it was.
    ASSERT_EQ(rt->StartImage(64, 64, &skyOnly, false), 0);
    // A zero budget traces one tile, which does not finish 64 x 64 pixels, so the image is still
    // running when it is cancelled.
    EXPECT_EQ(rt->StepImage(0.0), 0);
    rt->CancelImage();
    EXPECT_FALSE(rt->ImageRunning());
    // The folder "missing" is not created, so the file cannot be opened there.
    EXPECT_EQ(rt->SaveImagePng((dir / "missing" / "c.png").string()), -1) << "an unwritable path fails";
}

} // namespace
