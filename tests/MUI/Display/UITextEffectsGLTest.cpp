// The text effects on screen (GL on Mesa under xvfb-run): the "Text Effects" window
// script (Data/Tests/UI/Scripts) gets one label a case, each with one effect set
// through the widget's `fx` property as a script sets it. The window is compared with
// its reference Data/Tests/UI/Effects/Window.png on both window paths (a channel may
// differ by 6 on at most 1 % of the pixels; YQ_RECORD_UI_PICTURES=1 records it anew),
// each label against the same label drawn without its effect (what the effect does
// to the ink), and every effect at 0 against no effect, byte for byte.

#include "UIScriptGLFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace yq::ui::gltest {
namespace {

// What an effect must do to its label's ink besides changing it.
enum class Does { Changes, ReachesLower, ReachesHigher, MovesUpOrDown, LeavesLessInk, LightsItsRim };

struct EffectCase {
    const char* name;
    const char* text;
    const char* fx; // the Lua value given to `fx`
    Does does;
};

// Melt last: its drips run down past its label.
const EffectCase kCases[] = {
    {"wRound", "Rounded", "{ cornerRound = 1 }", Does::Changes},
    {"wBevel", "Bevel", "{ bevel = 1, bevelLight = 0.125 }", Does::LightsItsRim},
    {"wGlitch", "Glitch", "{ glitch = 1 }", Does::Changes},
    {"wBend", "Bend", "{ bend = 1 }", Does::ReachesHigher},
    {"wTwist", "Twist", "{ twist = 1 }", Does::Changes},
    {"wWave", "Wave", "{ wave = 1 }", Does::MovesUpOrDown},
    {"wHollow", "Hollow", "{ hollow = 1 }", Does::LeavesLessInk},
    {"wNoise", "Noise", "{ reveal = { amount = 0.5, mask = 'noise', param = 0.3, edge = 0.2 } }",
     Does::LeavesLessInk},
    {"wLinear", "Linear", "{ reveal = { amount = 0.5, mask = 'linear', edge = 0.3 } }", Does::LeavesLessInk},
    {"wRadial", "Radial", "{ reveal = { amount = 0.45, mask = 'radial', edge = 0.3 } }", Does::LeavesLessInk},
    {"wHalftone", "Halftone", "{ pattern = { kind = 'halftone', scale = 0.3, angle = 0.125 } }",
     Does::LeavesLessInk},
    {"wDither", "Dither", "{ pattern = { kind = 'dither', scale = 0.1 } }", Does::LeavesLessInk},
    {"wContour", "Contour", "{ pattern = { kind = 'contour', scale = 0.5 } }", Does::LeavesLessInk},
    {"wMelt", "Melt", "{ melt = 1 }", Does::ReachesLower},
};

// Every effect at 0 (the light turned, which alone draws nothing).
constexpr const char* kAllZero =
    "{ cornerRound = 0, bevel = 0, bevelLight = 0.5, melt = 0, glitch = 0, bend = 0, twist = 0, wave = 0, "
    "hollow = 0, reveal = { amount = 0, mask = 'radial', param = 0.2, edge = 0.7 }, "
    "pattern = { kind = 'none', scale = 0.9, angle = 0.3 } }";

// The ink of a part of a picture: pixels that stand out from the part's background.
struct Ink {
    int count = 0, lit = 0;
    long weight = 0; // how far the ink stands out, summed
    int minY = 1 << 20, maxY = -1;
    double litX = 0, litY = 0; // the mean place of the lit part
};

class UITextEffectsGLTest : public UIScriptGLFixture {
protected:
    void SetUp() override {
        SetUpScripts(660, 560);
        if (IsSkipped() || HasFatalFailure())
            return;
        window = Open("Text Effects");
        ASSERT_TRUE(window);
        for (const EffectCase& c : kCases)
            ASSERT_EQ(Eval(std::string(kObj) + ":AddCase('" + c.name + "', '" + c.text + "', " + c.fx + ").name"),
                      c.name);
        Frame();
    }
    void TearDown() override {
        window.reset();
        UIScriptGLFixture::TearDown();
    }
    // Sets `fx` of every case's label to the Lua value.
    void SetEveryFx(const std::string& value) {
        for (const EffectCase& c : kCases)
            ASSERT_EQ(Eval("(function() local l = " + std::string(kObj) + ".labels['" + c.name +
                           "'] l.fx = " + value + " return 'ok' end)()"),
                      "ok");
    }
    // A label and the gap round it above and below (beside it lies the window's border).
    UIRect Part(const char* name) {
        const UIRect r = Named(*window, name)->frame.Rect;
        return {r.x0, r.y0 - 3, r.x1, r.y1 + 3};
    }
    static Ink InkOf(const test::FramePicture& p, UIRect r) {
        // The labels' text is short and starts at the left: the right end is empty.
        const std::array<int, 3> bg = At(p, int(r.x1) - 6, int((r.y0 + r.y1) / 2));
        Ink ink;
        for (int y = int(r.y0); y < int(r.y1); ++y)
            for (int x = int(r.x0); x < int(r.x1); ++x) {
                const std::array<int, 3> px = At(p, x, y);
                const int apart = std::max({std::abs(px[0] - bg[0]), std::abs(px[1] - bg[1]), std::abs(px[2] - bg[2])});
                if (apart <= 48)
                    continue;
                ++ink.count;
                ink.weight += apart;
                // Brighter than the fill colour can be: lit towards white.
                if (px[0] + px[1] + px[2] > 580)
                    ++ink.lit, ink.litX += x, ink.litY += y;
                ink.minY = std::min(ink.minY, y), ink.maxY = std::max(ink.maxY, y);
            }
        ink.litX /= std::max(ink.lit, 1), ink.litY /= std::max(ink.lit, 1);
        return ink;
    }
    static int Differing(const test::FramePicture& a, const test::FramePicture& b, UIRect r) {
        int n = 0;
        for (int y = int(r.y0); y < int(r.y1); ++y)
            for (int x = int(r.x0); x < int(r.x1); ++x) {
                const std::array<int, 3> p = At(a, x, y), q = At(b, x, y);
                n += std::max({std::abs(p[0] - q[0]), std::abs(p[1] - q[1]), std::abs(p[2] - q[2])}) > 24 ? 1 : 0;
            }
        return n;
    }

    static constexpr const char* kObj = "UI:WindowByName('Text Effects').obj";
    std::shared_ptr<Window> window;
};

TEST_F(UITextEffectsGLTest, TheEffectsWindowMatchesItsPicture) {
    ExpectPicture("Effects/Window", Grow(window->frame.Rect, 2), {window.get()});
}

TEST_F(UITextEffectsGLTest, EachEffectDoesWhatItsNameSays) {
    const test::FramePicture withFx = Draw(false, {window.get()}, [this] { ui->Update(width, height); });
    SetEveryFx("nil");
    const test::FramePicture plain = Draw(false, {window.get()}, [this] { ui->Update(width, height); });
    for (const EffectCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const UIRect r = Part(c.name);
        const Ink before = InkOf(plain, r), after = InkOf(withFx, r);
        ASSERT_GT(before.count, 100) << "the plain label draws its text";
        EXPECT_GE(Differing(withFx, plain, r), 30) << "the effect changes the label";
        switch (c.does) {
        case Does::Changes:
            break;
        case Does::ReachesLower:
            EXPECT_GE(after.maxY, before.maxY + 3);
            break;
        case Does::ReachesHigher:
            EXPECT_LE(after.minY, before.minY - 2);
            break;
        case Does::MovesUpOrDown:
            EXPECT_TRUE(after.minY <= before.minY - 2 || after.maxY >= before.maxY + 2)
                << before.minY << ".." << before.maxY << " became " << after.minY << ".." << after.maxY;
            break;
        case Does::LeavesLessInk:
            EXPECT_LT(after.weight, before.weight * 85 / 100) << before.weight << " became " << after.weight;
            break;
        case Does::LightsItsRim:
            EXPECT_EQ(before.lit, 0);
            EXPECT_GE(after.lit, 20);
            break;
        }
    }

    // The bevel's light: from the right (0), the top (a quarter turn), the left and the
    // bottom, the lit part of the same text lies right of, above, left of and below
    // where it lies for the opposite light.
    const auto litWith = [&](double light) {
        EXPECT_EQ(Eval("(function() " + std::string(kObj) + ".labels['wBevel'].fx = { bevel = 1, bevelLight = " +
                       std::to_string(light) + " } return 'ok' end)()"),
                  "ok");
        const Ink ink = InkOf(Draw(false, {window.get()}, [this] { ui->Update(width, height); }), Part("wBevel"));
        EXPECT_GE(ink.lit, 20) << light;
        return ink;
    };
    const Ink right = litWith(0), top = litWith(0.25), left = litWith(0.5), bottom = litWith(0.75);
    EXPECT_GT(right.litX, left.litX + 1.0);
    EXPECT_LT(top.litY, bottom.litY - 1.0);

    // Every effect at 0 draws what no effect draws, on both paths.
    SetEveryFx(kAllZero);
    const test::FramePicture zero = Draw(false, {window.get()}, [this] { ui->Update(width, height); });
    EXPECT_TRUE(zero.rgba == plain.rgba) << "effects at 0 changed the per-command picture";
    SetEveryFx("nil");
    const test::FramePicture plainBatched = Draw(true, {window.get()}, [this] { ui->Update(width, height); });
    SetEveryFx(kAllZero);
    const test::FramePicture zeroBatched = Draw(true, {window.get()}, [this] { ui->Update(width, height); });
    EXPECT_TRUE(zeroBatched.rgba == plainBatched.rgba) << "effects at 0 changed the batched picture";
}

} // namespace
} // namespace yq::ui::gltest
