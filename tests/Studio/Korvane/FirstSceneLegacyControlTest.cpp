// The server user's keys in the world scene's early phase: captured from this machine's
// input only with "Server Input Inject", the tool key switching the legacy tool, and the
// key sets latched at the end of the phase.

#include "Studio/Korvane/FirstScene.h"

#include "Core/CoreTypes.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/System/SDLPlatform.h"
#include "Core/UI/Input.h"
#include "game_volume/kqProjCore.h"
#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using yq::studio::FirstScene;
namespace sdl = yq::sdl;

sdl::Event KeyEv(std::uint32_t type, std::uint32_t scancode) {
    sdl::Event e = sdl::MakeEvent(type);
    e.key.scancode = scancode;
    e.key.key = scancode + 1000;
    e.key.down = type == sdl::EVENT_KEY_DOWN;
    return e;
}

// One input frame carrying the event, routed to the game as the shell routes it.
void InputFrame(const sdl::Event& e) {
    yq::Input& in = yq::Input::Get();
    in.BeginFrame();
    in.PushPlatformEvent(e);
    in.ResetPoll();
    while (yq::InputEventRecord* r = in.PollEvent()) {
        r->gameFocused = 1;
        in.ApplyEvent(r->event);
    }
}

class LegacyControl : public ::testing::Test {
protected:
    void SetUp() override {
        // Settings hold typed values: the core types once per process (a second
        // registration by another test of the binary is refused, which is fine).
        static const bool types = [] {
            try {
                yq::YQTypeBuildNameMaps();
                yq::RegisterCoreTypes();
            } catch (const std::exception&) {
            }
            return true;
        }();
        (void)types;
    }
    void TearDown() override {
        InputFrame(KeyEv(sdl::EVENT_KEY_UP, LegacyKeys::kP));
        yq::ConfigMapBasic::GetGlobal()->SetBool("Server Input Inject", false);
        scene.reset();
        GetProjCore().users.server = UserControlRecord{};
    }
    std::unique_ptr<FirstScene> scene = std::make_unique<FirstScene>(false, false);
};

TEST_F(LegacyControl, TheToolKeyWorksOnlyWithInputInjection) {
    UserControlRecord& me = GetProjCore().users.server;
    me.tool = 1;
    InputFrame(KeyEv(sdl::EVENT_KEY_DOWN, LegacyKeys::kP));
    {
        legacy_test::LegacyLogCapture log;
        scene->EarlyControlAndSimulationPrep(0, 0, 0);
        EXPECT_EQ(me.tool, 1) << "no injection: this machine's keys are not the server user's";
        EXPECT_FALSE(me.Pressed(LegacyKeys::kP));
        EXPECT_EQ(me.valid, 1);
        EXPECT_EQ(me.aimLength, 2457600.0f);
        EXPECT_LE(log.Count("Note: This computer doesn't provide a Input object"), 1u);
    }
    yq::ConfigMapBasic::GetGlobal()->SetBool("Server Input Inject", true);
    ASSERT_TRUE(yq::ConfigMapBasic::GetGlobal()->GetBool("Server Input Inject", false));
    ASSERT_TRUE(yq::Input::Get().Key(LegacyKeys::kP));
    scene->EarlyControlAndSimulationPrep(1, 0, 0);
    EXPECT_EQ(me.tool, 2);
    EXPECT_TRUE(me.WasPressed(LegacyKeys::kP)) << "latched at the end of the phase";
    scene->EarlyControlAndSimulationPrep(2, 0, 0);
    EXPECT_EQ(me.tool, 2) << "held, not pressed again";
    EXPECT_TRUE(me.HasAim());
}

}  // namespace
