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

#include "MUI/UIButton.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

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

// Rounded buttons on screen against coverage worked out apart: every pixel of each
// button (and a rim of the window around it) is compared with the face and border a
// rounded rectangle of the laid-out size covers at the pixel's centre, in double
// precision, on both paths and at three UI scales. A face or ring drawn through a wrong
// clip set (a corner left square, the window's shape in place of the button's, a hole
// that misses) fails it.
class UIRoundedButtonsGLTest : public UIGLFixtureBase {
protected:
    void SetUp() override {
        width = 520;
        height = 280;
        SetUpUI();
    }
    void TearDown() override {
        window.reset();
        buttons.clear();
        TearDownUI();
    }

    struct Case {
        TVector2<float> size; // units
        float rounding;       // units; capped at half the smaller side
        float border;         // units; 0 draws no ring
    };

    // Signed distance (pixels, negative inside) of p to the rounded rectangle of centre
    // c, half extents h and corner radius r.
    static double RoundedDistance(double px, double py, double cx, double cy, double hx, double hy, double r) {
        const double ax = std::fabs(px - cx), ay = std::fabs(py - cy);
        const double dx = ax - (hx - r), dy = ay - (hy - r);
        if (r > 0.0 && dx > 0.0 && dy > 0.0)
            return std::sqrt(dx * dx + dy * dy) - r;
        return std::max(ax - hx, ay - hy);
    }
    static double Cover(double d) { return std::clamp(0.5 - d, 0.0, 1.0); }

    // The colour the button's face and ring leave over `bg` at the centre of pixel (x, y).
    static std::array<double, 3> Expected(const Button& b, const Case& c, float scale, int x, int y, Colori bg,
                                          Colori face, Colori ring, float ringPx) {
        const UIRect r = b.frame.Rect;
        const double px = x + 0.5, py = y + 0.5;
        const double cx = (double(r.x0) + r.x1) / 2, cy = (double(r.y0) + r.y1) / 2;
        const double hx = (double(r.x1) - r.x0) / 2, hy = (double(r.y1) - r.y0) / 2;
        const double rad = std::min(std::min(hx, hy), double(c.rounding) * scale);
        // The face is a quad cut to the frame's rectangle, its corners by the rounded shape.
        const bool inRect = px > r.x0 && px < r.x1 && py > r.y0 && py < r.y1;
        const double faceCover = inRect ? Cover(RoundedDistance(px, py, cx, cy, hx, hy, rad)) : 0.0;
        std::array<double, 3> out{double(bg.r), double(bg.g), double(bg.b)};
        const std::array<double, 3> f{double(face.r), double(face.g), double(face.b)};
        const double fa = faceCover * face.a / 255.0;
        for (int i = 0; i < 3; ++i)
            out[size_t(i)] += (f[size_t(i)] - out[size_t(i)]) * fa;
        if (c.border > 0.0f) {
            // The ring: the frame's rectangle outside the shape inset by the ring's width.
            // A rounded ring is cut by the frame's shape twice (its own outer shape and the
            // frame's clip, which are the same shape).
            const double w = ringPx;
            const double inner = Cover(RoundedDistance(px, py, cx, cy, std::max(0.0, hx - w), std::max(0.0, hy - w),
                                                       std::max(0.0, rad - w)));
            const double outer = rad > 0.0 ? faceCover * faceCover : (inRect ? 1.0 : 0.0);
            const double ra = outer * (1.0 - inner) * ring.a / 255.0;
            const std::array<double, 3> g{double(ring.r), double(ring.g), double(ring.b)};
            for (int i = 0; i < 3; ++i)
                out[size_t(i)] += (g[size_t(i)] - out[size_t(i)]) * ra;
        }
        return out;
    }

    std::shared_ptr<Window> window;
    std::vector<std::shared_ptr<Button>> buttons;
};

TEST_F(UIRoundedButtonsGLTest, RoundedFacesAndRingsCoverWhatARoundedRectangleCovers) {
    const std::vector<Case> cases = {
        {{60, 30}, 8, 0}, {{40, 40}, 30, 0}, {{90, 24}, 3, 0}, {{60, 30}, 8, 2},
        {{50, 28}, 0, 1}, {{70, 36}, 12, 1}, {{44, 26}, 5, 3}, {{36, 22}, 11, 0},
    };
    const Colori ring{250, 250, 250, 255};
    for (const float scale : {1.0f, 1.25f, 1.5f}) {
        SCOPED_TRACE("UI scale " + std::to_string(scale));
        ui->ApplyScale(scale);
        window = ui->CreateWindow("Rounded buttons");
        window->SetHeader(false);
        window->SetEnableShadow(false);
        window->frame.SetPosAndType({4, 4}, UIPosType::Fixed);
        window->frame.SetSize({510 / scale, 270 / scale}, UISizeType::Units, UISizeType::Units);
        window->GetPaddingFrame().SetPaddingAndMode({10, 10}, UIPropertyMode::Override);
        window->GetContentFrame()->SetOverflow(UIOverflow::Wrap);
        window->GetContentFrame()->SetGap({12, 12});
        window->frame.BGColor = kWindowA;
        for (const Case& c : cases) {
            auto b = window->AddChild<Button>();
            b->frame.SetSize(c.size, UISizeType::Units, UISizeType::Units);
            b->rounding = c.rounding;
            b->roundingMode = UIPropertyMode::Override;
            if (c.border > 0.0f) {
                b->frame.SetBorderColor(ring);
                b->frame.BorderWidth = c.border;
            }
            buttons.push_back(b);
        }
        ui->LayoutWindows();
        const Colori face = ui->GetStyle().ButtonBgNormal;
        for (const bool batched : {false, true}) {
            SCOPED_TRACE(batched ? "batched" : "per-command");
            const test::FramePicture p = Draw(batched, {window.get()});
            ASSERT_FALSE(HasFatalFailure());
            for (std::size_t i = 0; i < cases.size(); ++i) {
                const Case& c = cases[i];
                const Button& b = *buttons[i];
                const UIRect r = b.frame.Rect;
                ASSERT_GT(r.x1 - r.x0, 10.0f) << i;
                ASSERT_LE(r.x1 + 3, window->frame.Rect.x1 - 20) << "each button lies away from the window's corners " << i;
                ASSERT_LE(r.y1 + 3, window->frame.Rect.y1 - 20) << i;
                const float ringPx =
                    std::min(std::max(1.0f, ui->ToPixels(c.border)), std::min(r.x1 - r.x0, r.y1 - r.y0) * 0.5f);
                int compared = 0, off = 0, worst = 0;
                std::ostringstream where;
                for (int y = int(r.y0) - 3; y < int(r.y1) + 3; ++y)
                    for (int x = int(r.x0) - 3; x < int(r.x1) + 3; ++x) {
                        const std::array<double, 3> want = Expected(b, c, scale, x, y, kWindowA, face, ring, ringPx);
                        const std::array<int, 3> got = At(p, x, y);
                        int d = 0;
                        for (int k = 0; k < 3; ++k)
                            d = std::max(d, int(std::lround(std::fabs(got[size_t(k)] - want[size_t(k)]))));
                        ++compared;
                        if (d > 6) {
                            if (++off <= 4)
                                where << " (" << x << "," << y << ") got " << got[0] << "," << got[1] << ","
                                      << got[2] << " want " << want[0] << "," << want[1] << "," << want[2];
                        }
                        worst = std::max(worst, d);
                    }
                // The antialiasing tolerance of the picture tests (a channel off by 6), on
                // all but two pixels of a button: on Mesa none is off by more than 1, and
                // the smallest corner drawn square leaves more than two pixels off.
                EXPECT_LE(off, 2) << "of " << compared << " pixels, button " << i << " rect " << r.x0 << "," << r.y0 << " " << r.x1
                                               << "," << r.y1 << " worst " << worst << where.str();
            }
        }
        buttons.clear();
        ui->DestroyWindow(window);
        window.reset();
    }
}

} // namespace
} // namespace yq::ui::gltest
