// Gamepads: raw and standard-layout views, active device, virtual devices
// through SDL's real joystick layer.

#include "Core/UI/Input.h"
#include "SdlTestEnv.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace yq;

namespace {

sdl::Event JoyEv(std::uint32_t type, std::uint32_t id) {
    sdl::Event e = sdl::MakeEvent(type);
    e.jdevice.which = id;
    return e;
}

sdl::Event AxisEv(std::uint32_t id, std::uint8_t axis, std::int16_t value, bool mapped = false) {
    sdl::Event e = sdl::MakeEvent(mapped ? sdl::EVENT_GAMEPAD_AXIS_MOTION : sdl::EVENT_JOYSTICK_AXIS_MOTION);
    e.jaxis.which = id;
    e.jaxis.axis = axis;
    e.jaxis.value = value;
    return e;
}

sdl::Event ButtonEv(std::uint32_t id, std::uint8_t button, bool down, bool mapped = false) {
    sdl::Event e = sdl::MakeEvent(mapped ? (down ? sdl::EVENT_GAMEPAD_BUTTON_DOWN : sdl::EVENT_GAMEPAD_BUTTON_UP)
                                         : (down ? sdl::EVENT_JOYSTICK_BUTTON_DOWN : sdl::EVENT_JOYSTICK_BUTTON_UP));
    e.jbutton.which = id;
    e.jbutton.button = button;
    e.jbutton.down = down;
    return e;
}

// Ids no real device has: the devices exist in the input layer without handles.
constexpr std::uint32_t kPadA = 90001, kPadB = 90002;

} // namespace

TEST(Gamepad, StandardLayoutAxisConversion) {
    struct Case {
        GamepadAxis axis;
        std::int16_t raw;
        float expected;
    } cases[] = {
        {GamepadAxis::LeftX, 32767, 1.0f},        {GamepadAxis::LeftX, -32768, -1.0f},
        {GamepadAxis::RightY, 0, 0.0f},           {GamepadAxis::LeftY, 16384, 16384.0f / 32767.0f},
        {GamepadAxis::LeftTrigger, 0, 0.0f},      {GamepadAxis::LeftTrigger, -32768, 0.0f},
        {GamepadAxis::RightTrigger, 32767, 1.0f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(NormalizeGamepadAxis(int(c.axis), c.raw), c.expected) << int(c.axis) << " " << c.raw;
}

TEST(Gamepad, RawAxesUseAPerAxisDeadzone) {
    Input in;
    in.ApplyEvent(JoyEv(sdl::EVENT_JOYSTICK_ADDED, kPadA));
    ASSERT_EQ(in.Gamepads().count(kPadA), 1u);
    auto pad = in.Gamepads().at(kPadA);
    struct Case {
        std::int16_t raw;
        float expected;
    } cases[] = {{4915, 0.0f}, {32767, 1.0f}, {-32768, -1.0f}, {-4915, 0.0f}};
    for (const auto& c : cases) {
        in.ApplyEvent(AxisEv(kPadA, 0, c.raw));
        EXPECT_FLOAT_EQ(pad->Axis(0), c.expected) << c.raw;
    }
    in.ApplyEvent(AxisEv(kPadA, 1, 16384));
    EXPECT_NEAR(pad->Axis(1), 0.375f, 1e-4);
    // Axes beyond the table are ignored by events and answer 0.
    in.ApplyEvent(AxisEv(kPadA, 20, 32767));
    EXPECT_FLOAT_EQ(pad->Axis(20), 0.0f);
    EXPECT_FLOAT_EQ(pad->Axis(-1), 0.0f);
    // A trigger at rest: -1 raw, 0 mapped.
    in.ApplyEvent(AxisEv(kPadA, 5, -32768));
    in.ApplyEvent(AxisEv(kPadA, 5, -32768, true));
    EXPECT_FLOAT_EQ(pad->Axis(5), -1.0f);
    EXPECT_FLOAT_EQ(pad->MappedAxis(int(GamepadAxis::RightTrigger)), 0.0f);
    EXPECT_FLOAT_EQ(pad->MappedAxis(6), 0.0f);
}

TEST(Gamepad, MappedStickRadialDeadzone) {
    Gamepad pad(1);
    pad.mappedAxes[0] = 0.5f; // left stick half right
    EXPECT_NEAR(pad.MappedStick(0).x, (0.5f - 0.15f) / 0.85f, 1e-5);
    EXPECT_NEAR(pad.MappedStick(0).x, 0.41f, 0.005);
    EXPECT_FLOAT_EQ(pad.MappedStick(0, 2.0f).x, 0.0f);          // deadzone clamped to 0.95
    EXPECT_FLOAT_EQ(pad.MappedStick(0, -1.0f).x, 0.5f);         // deadzone clamped to 0
    EXPECT_FLOAT_EQ(pad.MappedStick(1).x, 0.0f);                // right stick at rest
    pad.mappedAxes[2] = 1.0f;
    pad.mappedAxes[3] = -1.0f; // diagonal beyond the unit circle: length capped at 1
    const Vec2f r = pad.MappedStick(7);
    EXPECT_NEAR(std::sqrt(r.x * r.x + r.y * r.y), 1.0f, 1e-5);
    EXPECT_LT(r.y, 0.0f);
}

TEST(Gamepad, ButtonsHatsAndPerFrameEdges) {
    Input in;
    in.ApplyEvent(JoyEv(sdl::EVENT_JOYSTICK_ADDED, kPadA));
    auto pad = in.Gamepads().at(kPadA);
    in.ApplyEvent(ButtonEv(kPadA, 3, true));
    in.ApplyEvent(ButtonEv(kPadA, 3, true)); // repeated down while held
    in.ApplyEvent(ButtonEv(kPadA, int(GamepadButton::East), true, true));
    EXPECT_TRUE(pad->ButtonDown(3));
    EXPECT_TRUE(pad->MappedButtonDown(int(GamepadButton::East)));
    in.BeginFrame();
    EXPECT_FALSE(pad->ButtonDown(3));
    EXPECT_TRUE(pad->Button(3));
    EXPECT_TRUE(pad->MappedButton(int(GamepadButton::East)));
    in.ApplyEvent(ButtonEv(kPadA, 3, false));
    EXPECT_TRUE(pad->ButtonUp(3));
    EXPECT_FALSE(pad->Button(3));
    sdl::Event hat = sdl::MakeEvent(sdl::EVENT_JOYSTICK_HAT_MOTION);
    hat.jhat.which = kPadA;
    hat.jhat.hat = 1;
    hat.jhat.value = sdl::HAT_UP | sdl::HAT_RIGHT;
    in.ApplyEvent(hat);
    EXPECT_EQ(pad->Hat(1), 3);
    EXPECT_EQ(pad->Hat(4), 0);
    // Without handles: not mapped, no name or type, no rumble.
    EXPECT_FALSE(pad->IsMapped());
    EXPECT_EQ(pad->Name(), "");
    EXPECT_EQ(pad->Type(), "");
    EXPECT_EQ(pad->ButtonLabel(0), "");
    EXPECT_EQ(pad->Rumble(100, 100, 10), -2);
    EXPECT_EQ(pad->RumbleTriggers(1, 1, 10), -2);
}

TEST(Gamepad, ActiveDeviceFollowsInputAndRemoval) {
    Input in;
    EXPECT_EQ(in.GetActiveGamepad(), nullptr);
    in.ApplyEvent(JoyEv(sdl::EVENT_JOYSTICK_ADDED, kPadA));
    in.ApplyEvent(JoyEv(sdl::EVENT_JOYSTICK_ADDED, kPadB));
    EXPECT_EQ(in.GetActiveGamepad(), nullptr); // connecting is not input
    in.ApplyEvent(ButtonEv(kPadA, 0, true));
    EXPECT_EQ(in.GetActiveGamepad()->Id(), kPadA);
    in.ApplyEvent(AxisEv(kPadB, 0, 100));
    ASSERT_NE(in.GetActiveGamepad(), nullptr);
    EXPECT_EQ(in.GetActiveGamepad()->Id(), kPadB);
    auto kept = in.GetActiveGamepad(); // a script holding the device
    in.ApplyEvent(JoyEv(sdl::EVENT_JOYSTICK_REMOVED, kPadB));
    EXPECT_EQ(in.GetActiveGamepad(), nullptr);
    EXPECT_EQ(in.Gamepads().count(kPadB), 0u);
    EXPECT_EQ(kept->Id(), kPadB); // still answers from its last state
    // Events of unknown devices change nothing.
    in.ApplyEvent(ButtonEv(kPadB, 0, true));
    EXPECT_EQ(in.GetActiveGamepad(), nullptr);
    in.ApplyEvent(ButtonEv(kPadA, 1, true));
    EXPECT_EQ(in.GetActiveGamepad()->Id(), kPadA);
}

namespace {
// Routes every SDL event to the input like the shell and client do.
void PumpInto(Input& in) {
    sdl::UpdateJoysticks();
    sdl::PumpEvents();
    sdl::Event e;
    while (sdl::PollEvent(&e)) {
        in.PushPlatformEvent(e);
    }
    in.ResetPoll();
    while (auto* r = in.PollEvent())
        in.ApplyEvent(r->event);
}
} // namespace

TEST(Gamepad, VirtualPadThroughSdl) {
    ASSERT_TRUE(yqtest::SdlJoysticks()) << sdl::GetError();
    yqtest::DrainEvents();
    const sdl::JoystickID id = sdl::AttachVirtualJoystick(6, 15, 1, true);
    ASSERT_NE(id, 0u) << sdl::GetError();
    if (!sdl::IsGamepad(id)) {
        // Give the virtual device the standard layout explicitly.
        const std::string mapping = sdl::GetJoystickGUIDStringForID(id) +
                                    ",Test Pad,a:b0,b:b1,x:b2,y:b3,back:b4,guide:b5,start:b6,leftstick:b7,"
                                    "rightstick:b8,leftshoulder:b9,rightshoulder:b10,dpup:b11,dpdown:b12,dpleft:b13,"
                                    "dpright:b14,leftx:a0,lefty:a1,rightx:a2,righty:a3,lefttrigger:a4,righttrigger:a5,";
        ASSERT_GE(sdl::AddGamepadMapping(mapping.c_str()), 0) << sdl::GetError();
    }
    ASSERT_TRUE(sdl::IsGamepad(id));

    // Press South before the input layer opens the device.
    sdl::Joystick* driver = sdl::OpenJoystick(id);
    ASSERT_NE(driver, nullptr);
    ASSERT_TRUE(sdl::SetJoystickVirtualButton(driver, 0, true));
    sdl::UpdateJoysticks();

    Input in;
    in.BeginFrame();
    PumpInto(in); // the added events (SDL names the device by instance id here)
    ASSERT_EQ(in.Gamepads().count(id), 1u);
    auto pad = in.Gamepads().at(id);
    EXPECT_TRUE(pad->IsMapped());
    EXPECT_TRUE(pad->MappedButton(int(GamepadButton::South)));
    EXPECT_FALSE(pad->MappedButtonDown(int(GamepadButton::South)));
    EXPECT_FALSE(pad->Name().empty());
    EXPECT_FALSE(pad->Type().empty());
    EXPECT_EQ(pad->Guid().size(), 32u);
    EXPECT_EQ(pad->ButtonLabel(int(GamepadButton::South)), "A");
    EXPECT_EQ(pad->RumbleTriggers(10, 10, 10), -3);

    // Real axis and button input travels through SDL's queue.
    in.BeginFrame();
    ASSERT_TRUE(sdl::SetJoystickVirtualAxis(driver, 0, 32767));
    ASSERT_TRUE(sdl::SetJoystickVirtualButton(driver, 3, true));
    PumpInto(in);
    EXPECT_FLOAT_EQ(pad->MappedAxis(int(GamepadAxis::LeftX)), 1.0f);
    EXPECT_FLOAT_EQ(pad->Axis(0), 1.0f);
    EXPECT_TRUE(pad->MappedButtonDown(int(GamepadButton::North)));
    EXPECT_TRUE(pad->ButtonDown(3));
    EXPECT_EQ(in.GetActiveGamepad(), pad);

    // Unplugged: the script's object keeps answering, without handles.
    sdl::CloseJoystick(driver);
    ASSERT_TRUE(sdl::DetachVirtualJoystick(id));
    in.BeginFrame();
    PumpInto(in);
    EXPECT_EQ(in.Gamepads().count(id), 0u);
    EXPECT_FALSE(pad->IsMapped());
    EXPECT_EQ(pad->Name(), "");
    EXPECT_EQ(pad->RumbleTriggers(10, 10, 10), -2);
    EXPECT_EQ(in.GetActiveGamepad(), nullptr);
}
