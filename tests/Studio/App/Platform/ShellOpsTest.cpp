// Screen fades, effect colours, the full-screen request of scripts and the legacy
// log's echo switch.

#include "Studio/App/ClientShellSetup.h"
#include "Studio/App/Context.h"
#include "Studio/App/PlatformRequests.h"
#include "Studio/App/ShellOps.h"
#include "kq_t/TLogStream.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace yq::test {
namespace {

// The start value of the world's rendering switch: read before any test (or fixture) moves it.
const std::uint8_t kBlackoutAtStart = studio::screenBlackout.load();
const std::array<std::uint8_t, 4> kBackgroundAtStart = studio::screenColor;

struct RecordingEffect final : studio::ScreenTransitionEffect {
    std::vector<std::string> calls;
    void SetFadeType(std::int32_t t) override { calls.push_back("type " + std::to_string(t)); }
    void SetAnimationDuration(float s) override { calls.push_back("duration " + std::to_string(int(s * 1000))); }
    void SetFadeIn(bool in) override { calls.push_back(in ? "in" : "out"); }
    void RestartAnimation(std::array<std::uint8_t, 4> c) override {
        calls.push_back("start " + std::to_string(c[0]) + "," + std::to_string(c[3]));
    }
};

class ShellOpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        studio::screenBlackout = 0;
        // The fades run through the background colour: one that no default could be.
        studio::screenColor = {30, 0, 0, 200};
    }
    void TearDown() override {
        studio::screenColor = kBackgroundAtStart;
        studio::SetScreenTransitionEffect(nullptr);
        studio::SetSceneEffectColors(nullptr);
        studio::screenBlackout = 0;
    }
};

// The voxel world and the client scene stay hidden until a script enables them with a fade.
TEST(ShellOpsStart, RenderingIsOffUntilAScriptEnablesIt) { EXPECT_EQ(kBlackoutAtStart, 1); }

// The background colour starts with all four bytes 0, alpha included.
TEST(ShellOpsStart, TheBackgroundColourStartsAllZero) {
    EXPECT_EQ(kBackgroundAtStart, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
}

TEST_F(ShellOpsTest, Fades) {
    struct Case {
        const char* name;
        void (*op)(std::int32_t, float);
        std::uint8_t before, after;
        const char* direction;
    };
    const Case cases[] = {
        {"enable", &studio::EnableRenderingWithFadeEffect, 1, 0, "in"},
        {"enable when shown", &studio::EnableRenderingWithFadeEffect, 0, 0, "in"},
        {"disable", &studio::DisableRenderingWithFadeEffect, 0, 1, "out"},
        {"toggle to hidden", &studio::ToggleRenderingWithFadeEffect, 0, 1, "out"},
        {"toggle to shown", &studio::ToggleRenderingWithFadeEffect, 1, 0, "in"},
    };
    for (const Case& c : cases) {
        // Without an effect only the blackout changes.
        studio::SetScreenTransitionEffect(nullptr);
        studio::screenBlackout = c.before;
        c.op(2, 0.5f);
        EXPECT_EQ(studio::screenBlackout.load(), c.after) << c.name;

        RecordingEffect effect;
        studio::SetScreenTransitionEffect(&effect);
        studio::screenBlackout = c.before;
        c.op(2, 0.5f);
        EXPECT_EQ(studio::screenBlackout.load(), c.after) << c.name;
        const std::vector<std::string> expected = {"type 2", "duration 500", c.direction, "start 30,200"};
        EXPECT_EQ(effect.calls, expected) << c.name;
    }

    RecordingEffect effect;
    studio::SetScreenTransitionEffect(&effect);
    studio::ToggleRenderingWithFadeEffect(1, 1.0f);
    studio::ToggleRenderingWithFadeEffect(1, 1.0f);
    EXPECT_EQ(studio::screenBlackout.load(), 0) << "two toggles: back where it was";
    EXPECT_EQ(std::count(effect.calls.begin(), effect.calls.end(), "start 30,200"), 2) << "two animations";
}

TEST_F(ShellOpsTest, EffectColours) {
    studio::SetHighlightColor(1, 2, 3, 4); // absent settings: nothing to change, no fault
    studio::SceneEffectColors colors;
    studio::SetSceneEffectColors(&colors);
    studio::SetHighlightColor(0.1f, 0.2f, 0.3f, 0.4f);
    studio::SetOutlineColor(1, 0.5f, 0.25f, 1);
    EXPECT_EQ(colors.highlight, (std::array<float, 4>{0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_EQ(colors.outline, (std::array<float, 4>{1, 0.5f, 0.25f, 1}));
}

// The client's script functions "SetOutlineColor" and "SetHighlightColor" hand their
// colour to the shell, which stores it through the outline helpers.
TEST_F(ShellOpsTest, TheClientsEffectColoursReachTheSceneEffectSettings) {
    studio::Context context;
    const studio::ClientShell shell = studio::MakeClientShell(context);
    ASSERT_TRUE(shell.setEffectColor);
    shell.setEffectColor(true, {1, 2, 3, 4}); // no settings installed: nothing to change
    studio::SceneEffectColors colors;
    const studio::SceneEffectColors before = colors;
    studio::SetSceneEffectColors(&colors);
    shell.setEffectColor(true, {0.5f, 0.25f, 0.125f, 1});
    EXPECT_EQ(colors.outline, (std::array<float, 4>{0.5f, 0.25f, 0.125f, 1}));
    EXPECT_EQ(colors.highlight, before.highlight);
    shell.setEffectColor(false, {0.1f, 0.2f, 0.3f, 0.4f});
    EXPECT_EQ(colors.highlight, (std::array<float, 4>{0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_EQ(colors.outline, (std::array<float, 4>{0.5f, 0.25f, 0.125f, 1}));
}

TEST_F(ShellOpsTest, FullScreenRequestNeedsAnApplication) {
    EXPECT_FALSE(studio::RequestToggleFullScreen());
    static std::vector<studio::PlatformRequest> got;
    got.clear();
    studio::SetPlatformRequestSink(
        [](void*, const studio::PlatformRequest& r) {
            got.push_back(r);
            return true;
        },
        nullptr);
    EXPECT_TRUE(studio::RequestToggleFullScreen());
    studio::SetPlatformRequestSink(nullptr, nullptr);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, studio::PlatformRequestKind::ToggleFullScreen);
    EXPECT_EQ(got[0].a | got[0].b | got[0].c | got[0].d, 0u);
}

TEST(LegacyLogEchoTest, SetsBitOne) {
    TLogStream stream;
    const std::uint32_t before = stream.GetFlags();
    stream.SetEcho(true);
    EXPECT_EQ(stream.GetFlags(), before | 2u);
    stream.SetEcho(false);
    EXPECT_EQ(stream.GetFlags(), before & ~2u);
}

} // namespace
} // namespace yq::test
