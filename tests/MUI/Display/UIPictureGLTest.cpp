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

#include <gtest/gtest.h>

namespace yq::ui::gltest {
namespace {

// A channel may differ by this much (the two paths' rasterisation of the same
// coverage, and drivers' rounding), on at most this share of the pixels (edges).
constexpr int kTolerance = 6;
constexpr double kShare = 0.01;

using UIPictureGLTest = UIWindowsGLFixture;

TEST_F(UIPictureGLTest, TwoWindowsDrawTheSamePictureOnBothPaths) {
    const test::FramePicture perCommand = Draw(false);
    ExpectTheLayout(perCommand);
    MatchReference(perCommand.rgba, width, height, "TwoWindows", kTolerance, kShare);
    if (RecordingPictures() || HasFatalFailure())
        return;
    const test::FramePicture batched = Draw(true);
    ExpectTheLayout(batched);
    MatchReference(batched.rgba, width, height, "TwoWindows", kTolerance, kShare);
    for (const UIMeshObject* m : {MeshA(), MeshB()}) {
        EXPECT_EQ(m->fallbackCount, 0u);
        EXPECT_EQ(m->legacyDraws, 0u) << "the batched path drew the window alone";
        EXPECT_GE(m->windowBatchCount, 1u);
    }
    EXPECT_FALSE(log.Contains("RenderUiWindow")) << log.Text();
}

} // namespace
} // namespace yq::ui::gltest
