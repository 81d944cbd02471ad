// Input:GetEvents(): the frame's event tables (routing, repeats, positions, wheel,
// joystick and gamepad records, touch) and the VR event tables.

#include "InputLuaFixture.h"

using namespace yq;
using inputlua::InputLua;
using inputlua::KeyEv;

namespace {

// SDL scancodes; the first one comes back as key name "A" in the event table.
constexpr std::uint32_t kScA = 4, kScD = 7;

// "event:gameFocused" of every table, in order.
constexpr const char* kSummary = R"(
    local out = {}
    for i, t in ipairs(Input:GetEvents(...)) do
        out[#out + 1] = tostring(t.event) .. ':' .. tostring(t.gameFocused)
    end
    return table.concat(out, ',')
)";

sdl::Event MouseMotion(float x, float y) {
    sdl::Event e = sdl::MakeEvent(sdl::EVENT_MOUSE_MOTION);
    e.motion.x = x;
    e.motion.y = y;
    return e;
}

} // namespace

// The field helpers share one convention: the event table under test is at Lua stack index 1.
// EventAt puts it there, and each Field helper pushes one value, reads it and pops it again, so
// several fields can be read after one EventAt.
class EventsLua : public InputLua {
protected:
    std::string Summary(const char* args = "") {
        lua_settop(L, 0);
        // The summary body becomes a vararg function that is called at once, so args is Lua source
        // text: Summary("true") ends in (true), which reaches GetEvents through the three dots.
        std::string code = std::string("return (function(...) ") + kSummary + " end)(" + args + ")";
        return Str(code);
    }
    // Leaves the n-th (1-based) table of Input:GetEvents(args) at stack index 1.
    void EventAt(int n, const char* args = "") {
        // Run returns the error text, so an empty string means success. GetEvents is called anew
        // each time, which works because reading the events does not use them up. The ASSERT
        // macros need a helper that returns void.
        ASSERT_EQ(Run(std::string("return Input:GetEvents(") + args + ")[" + std::to_string(n) + "]"), "");
        ASSERT_EQ(lua_type(L, 1), LUA_TTABLE) << "no table " << n;
    }
    std::string FieldStr(const char* key) {
        lua_getfield(L, 1, key);
        // A missing field reads as "(nil)", so tests can check for absence. The text is copied
        // before the pop because the pointer belongs to the Lua value.
        std::string s = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(nil)";
        lua_pop(L, 1);
        return s;
    }
    double FieldNum(const char* key) {
        lua_getfield(L, 1, key);
        // A wrong type is reported but does not stop the helper, which then returns 0 for a field
        // that is nil.
        EXPECT_EQ(lua_type(L, -1), LUA_TNUMBER) << key;
        double v = lua_tonumber(L, -1);
        lua_pop(L, 1);
        return v;
    }
    bool FieldIsInteger(const char* key) {
        // Tells integer 3 from float 3.0, which compare equal in FieldNum.
        lua_getfield(L, 1, key);
        bool r = lua_isinteger(L, -1) != 0;
        lua_pop(L, 1);
        return r;
    }
};

TEST_F(EventsLua, UnroutedEventsNeedIncludeEditor) {
    // The "client" routes only the key to the game; the motion stays with the UI.
    SdlFrame({KeyEv(sdl::EVENT_KEY_DOWN, kScA), MouseMotion(10, 20)},
             [](const sdl::Event& e) { return e.type == sdl::EVENT_KEY_DOWN; });
    EXPECT_EQ(Summary(), "KeyDown:true");
    // Leaving the argument out means the same as passing false.
    EXPECT_EQ(Summary("false"), "KeyDown:true");
    // Unrouted events join the list in arrival order, marked with gameFocused false.
    EXPECT_EQ(Summary("true"), "KeyDown:true,MouseMove:false");
    EventAt(1);
    EXPECT_EQ(FieldStr("key"), "A");

    // A frame routed nowhere lists nothing without includeEditor.
    SdlFrame({KeyEv(sdl::EVENT_KEY_UP, kScA)}, [](const sdl::Event&) { return false; });
    EXPECT_EQ(Summary(), "");
    EXPECT_EQ(Summary("true"), "KeyUp:false");
}

TEST_F(EventsLua, HeldKeyRepeatsAreListedOnce) {
    SdlFrame({KeyEv(sdl::EVENT_KEY_DOWN, kScD), KeyEv(sdl::EVENT_KEY_DOWN, kScD, true),
              KeyEv(sdl::EVENT_KEY_DOWN, kScD, true)});
    // Asked with includeEditor on, so the repeats are missing because they are repeats and not
    // because of routing.
    EXPECT_EQ(Summary("true"), "KeyDown:true");
    SdlFrame({KeyEv(sdl::EVENT_KEY_DOWN, kScD, true)});
    // A repeat is dropped even when the first press came in an earlier frame.
    EXPECT_EQ(Summary("true"), "");
}

TEST_F(EventsLua, MousePositionsAreViewportRelative) {
    in.SetViewportRect(100, 50, 500, 450); // 400 x 400
    sdl::Event down = sdl::MakeEvent(sdl::EVENT_MOUSE_BUTTON_DOWN);
    down.button.button = 3;
    down.button.down = true;
    down.button.x = 300.75f;
    down.button.y = 150.5f;
    DirectFrame({down}); // fractional positions: SDL2's queue carries whole pixels
    EventAt(1);
    EXPECT_EQ(FieldStr("event"), "MouseButtonDown");
    EXPECT_EQ(FieldNum("button"), 3);
    EXPECT_TRUE(FieldIsInteger("button"));
    const Vec2i pos = FieldValue<Vec2i>(1, "pos");
    EXPECT_EQ(pos.x, 200); // 300.75 truncated, minus the left edge
    EXPECT_EQ(pos.y, 100);
    // Unlike pos, percPos keeps the fraction: (300.75 - 100) / 400 for x and (150.5 - 50) / 400
    // for y.
    const Vec2f perc = FieldValue<Vec2f>(1, "percPos");
    EXPECT_FLOAT_EQ(perc.x, 200.75f / 400.0f);
    EXPECT_FLOAT_EQ(perc.y, 100.5f / 400.0f);
}

TEST_F(EventsLua, WheelTables) {
    auto wheel = [](float x, float y, std::uint32_t direction) {
        sdl::Event e = sdl::MakeEvent(sdl::EVENT_MOUSE_WHEEL);
        e.wheel.x = x;
        e.wheel.y = y;
        e.wheel.direction = direction;
        e.wheel.mouse_x = 40;
        e.wheel.mouse_y = 60;
        return e;
    };
    // Horizontal scrolling alone produces no table.
    DirectFrame({wheel(2.0f, 0.0f, sdl::MOUSEWHEEL_NORMAL)});
    EXPECT_EQ(Summary("true"), "");
    // A flipped wheel has its sign reversed, so 1.5 is reported as -1.5, while the normal one
    // passes through unchanged.
    DirectFrame({wheel(0.0f, 1.5f, sdl::MOUSEWHEEL_FLIPPED), wheel(0.0f, -1.0f, sdl::MOUSEWHEEL_NORMAL)});
    EXPECT_EQ(Summary(), "MouseWheel:true,MouseWheel:true");
    EventAt(1);
    EXPECT_EQ(FieldNum("wheel"), -1.5);
    // The position comes from the wheel event itself; no mouse motion was sent in this frame.
    EXPECT_EQ(FieldValue<Vec2i>(1, "pos").y, 60);
    EventAt(2);
    EXPECT_EQ(FieldNum("wheel"), -1.0);
}

TEST_F(EventsLua, JoystickAndGamepadRecords) {
    constexpr std::uint32_t kPad = 90101; // no real device: records only
    // Sets the device id for all the records; the axis, hat and button fields are filled in per
    // event below.
    auto joy = [](std::uint32_t type) {
        sdl::Event e = sdl::MakeEvent(type);
        e.jdevice.which = kPad;
        return e;
    };
    sdl::Event axisNeg = joy(sdl::EVENT_JOYSTICK_AXIS_MOTION);
    axisNeg.jaxis.axis = 2;
    axisNeg.jaxis.value = -32768;
    sdl::Event axisPos = joy(sdl::EVENT_JOYSTICK_AXIS_MOTION);
    axisPos.jaxis.axis = 2;
    axisPos.jaxis.value = 4000; // raw: no deadzone in the event value
    sdl::Event hat = joy(sdl::EVENT_JOYSTICK_HAT_MOTION);
    hat.jhat.hat = 1;
    hat.jhat.value = sdl::HAT_UP | sdl::HAT_LEFT;
    sdl::Event button = joy(sdl::EVENT_JOYSTICK_BUTTON_DOWN);
    button.jbutton.button = 7;
    sdl::Event trigger = joy(sdl::EVENT_GAMEPAD_AXIS_MOTION);
    trigger.gaxis.axis = std::uint8_t(GamepadAxis::LeftTrigger);
    trigger.gaxis.value = 32767;
    sdl::Event south = joy(sdl::EVENT_GAMEPAD_BUTTON_UP);
    south.gbutton.button = std::uint8_t(GamepadButton::South);
    DirectFrame({joy(sdl::EVENT_JOYSTICK_ADDED), axisNeg, axisPos, hat, button, trigger, south,
                 joy(sdl::EVENT_JOYSTICK_REMOVED)});
    // Raw joystick records and mapped gamepad records get different names, so a script can tell a
    // plain button number from a mapped position such as South.
    EXPECT_EQ(Summary(),
              "GamepadAdded:true,GamepadAxis:true,GamepadAxis:true,GamepadHat:true,GamepadButtonDown:true,"
              "GamepadMappedAxis:true,GamepadMappedButtonUp:true,GamepadRemoved:true");
    EventAt(1);
    EXPECT_EQ(FieldNum("id"), kPad);
    EventAt(2);
    EXPECT_EQ(FieldNum("axis"), 2);
    // Dividing -32768 by the 32767 used for positive values would give slightly less than -1, yet
    // the table must hold exactly -1.
    EXPECT_EQ(FieldNum("value"), -1.0);
    EventAt(3);
    EXPECT_FLOAT_EQ(float(FieldNum("value")), 4000.0f / 32767.0f);
    EventAt(4);
    EXPECT_EQ(FieldNum("hat"), 1);
    // The hat value is SDL's direction mask, up (1) plus left (8).
    EXPECT_EQ(FieldNum("value"), 9);
    EventAt(5);
    EXPECT_EQ(FieldNum("button"), 7);
    EventAt(6);
    EXPECT_EQ(FieldNum("value"), 1.0);
    EventAt(7);
    EXPECT_EQ(FieldNum("button"), 0);
}

TEST_F(EventsLua, TouchTablesThroughTheQueue) {
    // Finger positions arrive as fractions of the window, so its size is needed to turn them into
    // pixels and then into fractions of the viewport.
    in.SetWindowSize(1000, 500);
    in.SetViewportRect(0, 0, 500, 500); // left half of the window
    sdl::Event down = sdl::MakeEvent(sdl::EVENT_FINGER_DOWN);
    down.tfinger.touchID = 1;
    down.tfinger.fingerID = 42;
    down.tfinger.x = 0.25f;
    down.tfinger.y = 0.5f;
    down.tfinger.dx = 0.1f;
    down.tfinger.dy = -0.2f;
    down.tfinger.pressure = 0.75f;
    // Motion and release are copies of the press with another type, so all three share one finger
    // id.
    sdl::Event move = down;
    move.type = sdl::EVENT_FINGER_MOTION;
    sdl::Event up = down;
    up.type = sdl::EVENT_FINGER_UP;
    SdlFrame({down, move, up});
    EXPECT_EQ(Summary(), "TouchFingerDown:true,TouchFingerMove:true,TouchFingerUp:true");
    EventAt(1);
    EXPECT_EQ(FieldNum("finger"), 42);
    EXPECT_TRUE(FieldIsInteger("finger"));
    EXPECT_FLOAT_EQ(float(FieldNum("pressure")), 0.75f);
    const Vec2f pos = FieldValue<Vec2f>(1, "pos");
    EXPECT_FLOAT_EQ(pos.x, 0.5f); // 250 px into a 500 px viewport
    EXPECT_FLOAT_EQ(pos.y, 0.5f);
    // Deltas are rescaled but not shifted: 0.1 * 1000 / 500 = 0.2 across, while the equal heights
    // leave -0.2 as it is.
    const Vec2f delta = FieldValue<Vec2f>(1, "delta");
    EXPECT_FLOAT_EQ(delta.x, 0.2f);
    EXPECT_FLOAT_EQ(delta.y, -0.2f);
}

TEST_F(EventsLua, CancelledFingerArrivesAsUp) {
    sdl::Event cancel = sdl::MakeEvent(sdl::EVENT_FINGER_CANCELED);
    cancel.tfinger.fingerID = 5;
    DirectFrame({cancel});
    EXPECT_EQ(Summary(), "TouchFingerUp:true");
    // A queued cancel (not translated by the platform step) reads the same.
    in.QueueEvent(cancel);
    // This frame brings no events of its own, so the one table can only come from the queued
    // cancel.
    DirectFrame({});
    EXPECT_EQ(Summary(), "TouchFingerUp:true");
}

TEST_F(EventsLua, TextAndOtherEventsHaveNoTable) {
    sdl::Event keymap = sdl::MakeEvent(sdl::EVENT_KEYMAP_CHANGED);
    sdl::Event ball = sdl::MakeEvent(sdl::EVENT_JOYSTICK_BALL_MOTION);
    // The key release comes last to show that the events without a table are skipped and do not
    // end the list.
    DirectFrame({keymap, ball, KeyEv(sdl::EVENT_KEY_UP, kScA)});
    EXPECT_EQ(Summary("true"), "KeyUp:true");
}

// ---- VR tables --------------------------------------------------------------------------

TEST_F(EventsLua, VRTablesComeAfterInputAndIgnoreRouting) {
    VRControllerState s;
    s.valid = true;
    s.controllerPose.position = Vec3f{1, 2, 3};
    s.controllerPose.positionLocal = Vec3f{4, 5, 6};
    s.thumbstick = Vec2f{0.5f, 0.5f};
    s.grip = 0.5f;
    s.buttons = std::uint32_t(VRControllerButton::B);
    SdlFrame({KeyEv(sdl::EVENT_KEY_DOWN, kScA)}, [](const sdl::Event&) { return false; });
    // A single valid state expands into six events: presence, two poses, grip, axis and button.
    in.UpdateVRController(0, s);
    // VR tables have no gameFocused field, hence the nil, and they are listed although the frame
    // was routed away from the game.
    EXPECT_EQ(Summary(),
              "VRControllerAdded:nil,VRControllerPose:nil,VRPointerPose:nil,VRControllerGrip:nil,"
              "VRControllerAxis:nil,VRControllerButtonDown:nil");
    // The key event appears only with includeEditor and still goes ahead of the VR tables.
    EXPECT_EQ(Summary("true"),
              "KeyDown:false,VRControllerAdded:nil,VRControllerPose:nil,VRPointerPose:nil,VRControllerGrip:nil,"
              "VRControllerAxis:nil,VRControllerButtonDown:nil");
    EventAt(1);
    EXPECT_EQ(FieldNum("side"), 0);
    EventAt(2);
    EXPECT_FLOAT_EQ(FieldValue<Vec3f>(1, "position").z, 3.0f);
    EXPECT_FLOAT_EQ(FieldValue<Vec3f>(1, "positionLocal").x, 4.0f);
    FieldValue<Quatf>(1, "rotation");
    FieldValue<Quatf>(1, "rotationLocal");
    EventAt(4);
    EXPECT_EQ(FieldNum("amount"), 0.5);
    EventAt(5);
    EXPECT_FLOAT_EQ(FieldValue<Vec2f>(1, "axis").x, 0.5f);
    EventAt(6);
    EXPECT_EQ(FieldNum("button"), 2);
}

TEST_F(EventsLua, HeadsetAndEyeGazeTables) {
    in.BeginFrame();
    VRTrackedState t;
    t.valid = true;
    t.pose.position = Vec3f{0, 1.5f, 0};
    in.UpdateVRHeadset(t);
    in.UpdateVREyeGaze(t);
    // Losing validity is what triggers the removal event; the pose left in the struct is not
    // reported again.
    t.valid = false;
    in.UpdateVRHeadset(t);
    // Headset and gaze events stay in the order of the update calls and are not grouped by device.
    EXPECT_EQ(Summary(), "VRHeadsetAdded:nil,VRHeadsetPose:nil,VREyeGazeAdded:nil,VREyeGazePose:nil,"
                         "VRHeadsetRemoved:nil");
    EventAt(2);
    EXPECT_FLOAT_EQ(FieldValue<Vec3f>(1, "position").y, 1.5f);
    EventAt(5);
    // The removal table carries no pose, so its position field is absent.
    EXPECT_EQ(FieldStr("position"), "(nil)");
}

TEST_F(EventsLua, UnknownVRTypesLeavePartialTablesAndLog) {
    inputlua::LogLines log;
    in.BeginFrame();
    // Events are pushed directly because the update calls would not produce these type numbers.
    in.PushVREvent(0, VRControllerEvent::Presence(1, 12));
    in.PushVREvent(VREvent::Headset, 0, 7, VRPose{});
    in.PushVREvent(VREvent::EyeGaze, 0, 3, VRPose{});
    // An unknown type still takes its place in the list, so the count is 3. The controller table
    // keeps its side but has no event name, and the headset table is empty.
    EXPECT_EQ(Str("local t = Input:GetEvents() local n = 0 for k in pairs(t[2]) do n = n + 1 end "
                  "return #t .. ' ' .. t[1].side .. ' ' .. tostring(t[1].event) .. ' ' .. n"),
              "3 1 nil 0");
    // GetEvents ran once, so each unknown type must be logged exactly once.
    EXPECT_EQ(log.Count("vr controller event=12 not handled"), 1);
    EXPECT_EQ(log.Count("vr headset event=7 not handled"), 1);
    EXPECT_EQ(log.Count("vr eye gaze event=3 not handled"), 1);
}
