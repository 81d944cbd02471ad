// The UI on screen (GL on Mesa under xvfb-run): two overlapping windows, one holding a
// rounded panel with a text and a child that reaches past the panel's corner, drawn
// through the UI renderer with the shipped UI materials, shaders and the built atlas,
// as the client's UI pass draws them (its orthographic view). The picture is read back
// and compared with the reference in Data/Tests/UI, once through the batched window
// path and once command by command: both paths draw the same picture.
//
// To record the reference anew (after a deliberate change of the look), run the test
// binary with YQ_RECORD_UI_PICTURES=1 in the environment: the per-command picture is
// written over Data/Tests/UI/TwoWindows.png in the source tree.

#include "UIGLFixture.h"

#include "support/GLTestWindow.h"

#include <gtest/gtest.h>
#include <lodepng.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace yq::ui::gltest {
namespace {

// A channel may differ by this much (the two paths' rasterisation of the same
// coverage, and drivers' rounding), on at most this share of the pixels (edges).
constexpr int kTolerance = 6;
constexpr double kShare = 0.01;

fs::path ReferencePath() { return fs::path(YQ_TEST_DATA_DIR) / "Tests" / "UI" / "TwoWindows.png"; }

// A picture with rows bottom first (as GL reads them) from a PNG (rows top first).
bool LoadReference(test::Picture& out, unsigned& w, unsigned& h) {
    std::vector<unsigned char> rgba;
    if (lodepng::decode(rgba, w, h, ReferencePath().string()) != 0)
        return false;
    out.assign(rgba.size(), 0);
    const std::size_t row = std::size_t(w) * 4;
    for (unsigned y = 0; y < h; ++y)
        std::memcpy(&out[std::size_t(h - 1 - y) * row], &rgba[std::size_t(y) * row], row);
    return true;
}

using UIPictureGLTest = UIWindowsGLFixture;

TEST_F(UIPictureGLTest, TwoWindowsDrawTheSamePictureOnBothPaths) {
    const test::FramePicture perCommand = Draw(false);
    ExpectTheLayout(perCommand);
    if (std::getenv("YQ_RECORD_UI_PICTURES")) {
        fs::create_directories(ReferencePath().parent_path());
        test::SavePng(ReferencePath().string(), perCommand.rgba, width, height);
        GTEST_SKIP() << "recorded " << ReferencePath();
    }
    test::Picture want;
    unsigned w = 0, h = 0;
    ASSERT_TRUE(LoadReference(want, w, h)) << "missing reference " << ReferencePath()
                                           << " (record it with YQ_RECORD_UI_PICTURES=1)";
    ASSERT_EQ(int(w), width);
    ASSERT_EQ(int(h), height);
    test::ExpectPicturesMatch(perCommand.rgba, want, width, height, "ui_two_windows_per_command", kTolerance, kShare);

    const test::FramePicture batched = Draw(true);
    ExpectTheLayout(batched);
    test::ExpectPicturesMatch(batched.rgba, want, width, height, "ui_two_windows_batched", kTolerance, kShare);
    for (const UIMeshObject* m : {MeshA(), MeshB()}) {
        EXPECT_EQ(m->fallbackCount, 0u);
        EXPECT_EQ(m->legacyDraws, 0u) << "the batched path drew the window alone";
        EXPECT_GE(m->windowBatchCount, 1u);
    }
    EXPECT_FALSE(log.Contains("RenderUiWindow")) << log.Text();
}

} // namespace
} // namespace yq::ui::gltest
