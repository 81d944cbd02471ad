// The Gamepad usertype and Input:Gamepads() / Input:GetActiveGamepad(), with a
// virtual device driven through SDL's joystick layer and event queue.

#include "InputLuaFixture.h"

#include <cmath>

using namespace yq;
using inputlua::InputLua;

namespace {

// A virtual pad with the standard layout; detached when the test ends.
class VirtualPad {
public:
    VirtualPad() {
        // Six axes, fifteen buttons and one hat match the mapping below, which uses a0 to a5 and
        // b0 to b14. The d-pad is mapped to buttons 11 to 14, so the hat has no part in the
        // mapping and is read through the raw Hat() query.
        id = sdl::AttachVirtualJoystick(6, 15, 1, true);
        // A failed attach leaves id 0 and driver null. The test asserts on both, and Detach() then
        // has nothing to release.
        if (id == 0)
            return;
        // A mapping is added just when SDL does not already treat the device as a gamepad. SDL
        // matches mapping strings by their leading GUID, so the text has to be built from this
        // device's own.
        if (!sdl::IsGamepad(id)) {
            const std::string mapping =
                sdl::GetJoystickGUIDStringForID(id) +
                ",Lua Test Pad,a:b0,b:b1,x:b2,y:b3,back:b4,guide:b5,start:b6,leftstick:b7,rightstick:b8,"
                "leftshoulder:b9,rightshoulder:b10,dpup:b11,dpdown:b12,dpleft:b13,dpright:b14,leftx:a0,lefty:a1,"
                "rightx:a2,righty:a3,lefttrigger:a4,righttrigger:a5,";
            sdl::AddGamepadMapping(mapping.c_str());
        }
        // The SetJoystickVirtual calls need an open joystick handle, not the instance id.
        driver = sdl::OpenJoystick(id);
    }
    ~VirtualPad() { Detach(); }
    // Runs in the middle of a test as well as from the destructor. Each handle is cleared once
    // released, so a second call does nothing; the joystick is closed before its device goes away.
    void Detach() {
        if (driver)
            sdl::CloseJoystick(driver);
        driver = nullptr;
        if (id != 0)
            sdl::DetachVirtualJoystick(id);
        id = 0;
    }

    sdl::JoystickID id = 0;
    sdl::Joystick* driver = nullptr;
};

} // namespace

class GamepadLua : public InputLua {
protected:
    // One frame of whatever SDL's joystick layer queued, every record routed to the game.
    void PadFrame() {
        in.BeginFrame();
        // Values set on a virtual joystick turn into events when the joystick layer is updated, so
        // this has to come before the poll loop.
        sdl::UpdateJoysticks();
        sdl::PumpEvents();
        sdl::Event e;
        while (sdl::PollEvent(&e))
            in.PushPlatformEvent(e);
        Route(in, nullptr);
    }
};

TEST_F(GamepadLua, NoDeviceMeansNoActiveGamepad) {
    EXPECT_EQ(Str("return type(Input:GetActiveGamepad())"), "nil");
    EXPECT_EQ(Str("return next(Input:Gamepads()) == nil and 'empty' or 'not empty'"), "empty");
}

TEST_F(GamepadLua, VirtualPadFromScripts) {
    ASSERT_TRUE(inputlua::SdlEvents()) << sdl::GetError();
    // SDL's queue is shared by the whole process. Emptying it before the pad is attached drops
    // what earlier tests left and keeps this pad's own added events.
    inputlua::DrainSdl();
    VirtualPad pad;
    ASSERT_NE(pad.id, 0u) << sdl::GetError();
    ASSERT_NE(pad.driver, nullptr);
    PadFrame(); // the added events
    const std::string id = std::to_string(pad.id);
    // The chunk stores the pad in a Lua global, so the checks after the unplug use the very object
    // fetched here.
    ASSERT_EQ(Run("pads = Input:Gamepads() pad = pads[" + id + "] return pad"), "");
    ASSERT_EQ(lua_type(L, 1), LUA_TUSERDATA) << "no pad under its instance id";
    EXPECT_EQ(Str("return getmetatable(pad).__name"), "Gamepad");
    EXPECT_EQ(Num("return getmetatable(pad).yqtype"), 126);
    EXPECT_EQ(Num("return pad:Id()"), double(pad.id));
    EXPECT_TRUE(Bool("return pad:IsMapped()"));
    EXPECT_NE(Str("return pad:Name()"), "");
    EXPECT_NE(Str("return pad:Type()"), "");
    EXPECT_EQ(Str("return pad:Guid()"), sdl::GetJoystickGUIDStringForID(pad.id));
    EXPECT_EQ(Str("return pad:ButtonLabel(0)"), "A");
    // With the pad attached the answer is -3; after the unplug below the same call gives -2, so a
    // script can tell the two cases apart.
    EXPECT_EQ(Num("return pad:RumbleTriggers(1, 1, 10)"), -3);
    EXPECT_EQ(Str("return math.type(pad:VendorId()) .. math.type(pad:ProductId())"), "integerinteger");

    // Input through the joystick layer: raw and standard views, active device.
    ASSERT_TRUE(sdl::SetJoystickVirtualAxis(pad.driver, 0, 32767));
    // The mapping puts y on b3, so raw button 3 and standard button 3 are the same physical button
    // here.
    ASSERT_TRUE(sdl::SetJoystickVirtualButton(pad.driver, 3, true));
    ASSERT_TRUE(sdl::SetJoystickVirtualHat(pad.driver, 0, sdl::HAT_RIGHT));
    PadFrame();
    EXPECT_TRUE(Bool("return pad:ButtonDown(3)"));
    EXPECT_TRUE(Bool("return pad:Button(3)"));
    EXPECT_FALSE(Bool("return pad:ButtonUp(3)"));
    EXPECT_TRUE(Bool("return pad:MappedButtonDown(3)")); // North
    // 32767 is the largest value of a signed 16-bit axis and has to read as exactly 1.0, with no
    // rounding short of it.
    EXPECT_EQ(Num("return pad:Axis(0)"), 1.0);
    EXPECT_EQ(Num("return pad:MappedAxis(0)"), 1.0);
    EXPECT_EQ(Num("return pad:Hat(0)"), sdl::HAT_RIGHT);
    ASSERT_EQ(Run("return pad:MappedStick(0), pad:MappedStick(0, 0.5)"), "");
    // Rescaling keeps full deflection at 1 for either deadzone: with 0.5 it is (1 - 0.5) / (1 -
    // 0.5) = 1.
    EXPECT_FLOAT_EQ(ValueAt<Vec2f>(1).x, 1.0f);
    EXPECT_FLOAT_EQ(ValueAt<Vec2f>(2).x, 1.0f);
    EXPECT_TRUE(Bool("return Input:GetActiveGamepad():Id() == pad:Id()"));
    EXPECT_TRUE(Bool("local n = 0 for _, t in ipairs(Input:GetEvents()) do "
                     "if t.id == pad:Id() then n = n + 1 end end return n > 0"));

    ASSERT_TRUE(sdl::SetJoystickVirtualButton(pad.driver, 3, false));
    PadFrame();
    EXPECT_TRUE(Bool("return pad:ButtonUp(3)"));
    EXPECT_TRUE(Bool("return pad:MappedButtonUp(3)"));
    EXPECT_FALSE(Bool("return pad:MappedButton(3)"));

    // Unplugged: the script's object stays usable and reports no device.
    pad.Detach();
    // The unplug needs a frame of its own, like the arrival did, so that Input handles the removal
    // before the queries.
    PadFrame();
    EXPECT_FALSE(Bool("return pad:IsMapped()"));
    EXPECT_EQ(Str("return pad:Name()"), "");
    EXPECT_EQ(Str("return pad:Type()"), "");
    EXPECT_EQ(Num("return pad:Rumble(1, 1, 10)"), -2);
    EXPECT_EQ(Num("return pad:RumbleTriggers(1, 1, 10)"), -2);
    EXPECT_EQ(Str("return type(Input:GetActiveGamepad())"), "nil");
    EXPECT_EQ(Str("return type(Input:Gamepads()[" + id + "])"), "nil");
}

TEST_F(GamepadLua, OutOfRangeArgumentsAnswerDefaults) {
    // Id 0 is SDL's invalid instance id, so this pad has no device behind it and the test needs no
    // SDL setup.
    lua::Push(L, std::make_shared<Gamepad>(0u));
    lua_setglobal(L, "pad");
    EXPECT_EQ(Num("return pad:Axis(99)"), 0.0);
    EXPECT_EQ(Num("return pad:Axis(-3)"), 0.0);
    EXPECT_EQ(Num("return pad:Hat(12)"), 0);
    EXPECT_EQ(Num("return pad:MappedAxis(40)"), 0.0);
    EXPECT_FALSE(Bool("return pad:MappedButton(-1)"));
    EXPECT_EQ(Str("return pad:ButtonLabel(99)"), "");
    EXPECT_EQ(Num("return pad:Id()"), 0);
}

TEST_F(GamepadLua, WrongArgumentsAndSelf) {
    lua::Push(L, std::make_shared<Gamepad>(0u));
    lua_setglobal(L, "pad");
    EXPECT_EQ(Run("return pad.IsMapped()"), lua::kErrSelfMethod);
    // The argument is reported at stack index 2 because the pad itself, as self, takes index 1.
    EXPECT_EQ(Run("return pad:Axis('x')"),
              "stack index 2, expected number, received string: not a numeric type that fits exactly an integer "
              "(number maybe has significant decimals) (bad argument into 'float(int)')");
    // Requires an error of some kind but leaves its wording open.
    EXPECT_NE(Run("return pad:MappedStick(0, 'wide')"), "");
    // An Input object is no Gamepad.
    EXPECT_EQ(Run("return pad.Name(Input)"), lua::kErrSelfMethod);
}
