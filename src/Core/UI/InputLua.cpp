// The Lua face of the input layer: the `Input` and `Gamepad` usertypes with their
// doc classes, and the event tables that Input:GetEvents() returns.
//
// Index: field helpers ... event tables (GetEventsLua) ... doc records ... LuaReg
//
// A client Lua state gets both usertypes; the client then publishes the process-wide
// input object as the global `Input`. A server-only state gets no usertypes, only the
// documentation of `Input` and `Gamepad` (the annotation file is the same for both
// programs, and the `Input` record names `Gamepad` in its returns).

#include "Core/Script/LuaClass.h"
#include "Core/Script/LuaVectorArgs.h" // the one definition of the Vec3 hooks
#include "Core/Script/Script.h"
#include "Core/Thread/Logging.h"
#include "Core/UI/Input.h"

#include <lua.hpp>

#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace yq {

namespace {

// ---- field helpers (the table being filled is on top of the stack) --------------------

void SetField(lua_State* L, const char* key, std::string_view v) {
    // The length travels with the pointer because a string_view need not end in a zero byte. After
    // the push the table sits at -2, and lua_setfield pops the value, so the table is on top again
    // for the next field.
    lua_pushlstring(L, v.data(), v.size());
    lua_setfield(L, -2, key);
}
// Call sites pass lua_Integer(...) explicitly. A float would also compile here and lose its
// fraction, so 0.75 would be stored as 0; fractional values go through SetNumber instead.
void SetField(lua_State* L, const char* key, lua_Integer v) {
    lua_pushinteger(L, v);
    lua_setfield(L, -2, key);
}
void SetNumber(lua_State* L, const char* key, double v) {
    lua_pushnumber(L, v);
    lua_setfield(L, -2, key);
}
// A bool given to SetField would convert silently to lua_Integer and reach Lua as the number 1 or
// 0. Lua treats the number 0 as true, so `if e.gameFocused` would then succeed for both values.
void SetBoolField(lua_State* L, const char* key, bool v) {
    lua_pushboolean(L, v ? 1 : 0);
    lua_setfield(L, -2, key);
}
// lua::Push has to add exactly one value for V. More or fewer would move the table away from -2,
// and lua_setfield would address the wrong slot.
template <class V>
void SetValueField(lua_State* L, const char* key, const V& v) {
    lua::Push(L, v);
    lua_setfield(L, -2, key);
}

// The two 4x4 matrices of VRPose are left out, so scripts see a pose only as position and
// rotation, once plain and once with the Local suffix.
void SetPoseFields(lua_State* L, const VRPose& p) {
    SetValueField(L, "position", p.position);
    SetValueField(L, "rotation", p.rotation);
    SetValueField(L, "positionLocal", p.positionLocal);
    SetValueField(L, "rotationLocal", p.rotationLocal);
}

// ---- event tables -----------------------------------------------------------------------

// Positions of mouse events relative to the game viewport.
struct ViewportPoint {
    Vec2i pos;
    Vec2f percPos;
};

// The coordinate is cut to an int before the offset is subtracted, whereas percPos keeps the
// fraction: with x = 100.7, offset 40 and scale 0.001, pos.x is 60 and percPos.x is 0.0607.
// Nothing is clamped, so a pointer well to the left of the viewport gives a negative pos.x.
ViewportPoint ToViewport(const Input& in, float x, float y) {
    const float rx = x - float(in.viewportOffset.x);
    const float ry = y - float(in.viewportOffset.y);
    return {Vec2i{int(x) - in.viewportOffset.x, int(y) - in.viewportOffset.y},
            Vec2f{rx * in.viewportScale.x, ry * in.viewportScale.y}};
}

void SetPointFields(lua_State* L, const Input& in, float x, float y) {
    const ViewportPoint p = ToViewport(in, x, y);
    SetValueField(L, "pos", p.pos);
    SetValueField(L, "percPos", p.percPos);
}

// Pushes the table of one input record; false (nothing pushed) for event types that
// scripts do not see and for wheel events without vertical motion.
bool PushInputEventTable(lua_State* L, const Input& in, const sdl::Event& e) {
    // The last argument of each lua_createtable below is a size hint. It counts the fields set
    // here plus `gameFocused`, which GetEventsLua adds afterwards: KeyDown ends up with event, key
    // and gameFocused, hence 3. Lua grows the table if the hint is too small.
    switch (e.type) {
    case sdl::EVENT_KEY_DOWN:
    case sdl::EVENT_KEY_UP:
        lua_createtable(L, 0, 3);
        SetField(L, "event", e.type == sdl::EVENT_KEY_DOWN ? "KeyDown" : "KeyUp");
        // Scripts receive the key's name, not its number. The mask keeps the low 16 bits of the
        // scancode ahead of the conversion to KeyCode.
        SetField(L, "key", Input::KeyNameFromCode(KeyCode(e.key.scancode & 0xFFFF)));
        return true;
    case sdl::EVENT_MOUSE_MOTION:
        lua_createtable(L, 0, 4);
        SetField(L, "event", "MouseMove");
        SetPointFields(L, in, e.motion.x, e.motion.y);
        return true;
    case sdl::EVENT_MOUSE_BUTTON_DOWN:
    case sdl::EVENT_MOUSE_BUTTON_UP:
        lua_createtable(L, 0, 5);
        SetField(L, "event", e.type == sdl::EVENT_MOUSE_BUTTON_DOWN ? "MouseButtonDown" : "MouseButtonUp");
        SetPointFields(L, in, e.button.x, e.button.y);
        SetField(L, "button", lua_Integer(e.button.button));
        return true;
    case sdl::EVENT_MOUSE_WHEEL: {
        // SDL marks the wheel as flipped when natural scrolling has inverted its values; the sign
        // change undoes that, so a flipped -1.5 is reported as 1.5. The amount stays a float and
        // is not rounded to whole notches.
        float wheel = e.wheel.y;
        if (e.wheel.direction == sdl::MOUSEWHEEL_FLIPPED)
            wheel = -wheel;
        // This test has to precede lua_createtable: GetEventsLua skips a false result without
        // popping, so a table pushed earlier would be left on the stack.
        if (wheel == 0.0f)
            return false; // horizontal-only scrolling has no script event
        lua_createtable(L, 0, 5);
        SetField(L, "event", "MouseWheel");
        SetPointFields(L, in, e.wheel.mouse_x, e.wheel.mouse_y);
        SetNumber(L, "wheel", wheel);
        return true;
    }
    case sdl::EVENT_JOYSTICK_AXIS_MOTION: {
        // The 16-bit range is lopsided, so each sign has its own divisor: -32768 gives exactly -1
        // and 32767 exactly 1. No deadzone is applied to the event, unlike what the doc record of
        // Gamepad:Axis describes for polling, so a small drift of 3277 arrives as about 0.1.
        const float v = e.jaxis.value < 0 ? float(e.jaxis.value) / 32768.0f : float(e.jaxis.value) / 32767.0f;
        lua_createtable(L, 0, 5);
        SetField(L, "event", "GamepadAxis");
        SetField(L, "id", lua_Integer(e.jaxis.which));
        SetField(L, "axis", lua_Integer(e.jaxis.axis));
        SetNumber(L, "value", v);
        return true;
    }
    // The value is a bit mask, not an index: up and right held together give 1 + 2 = 3, and
    // centred gives 0. A script that looks for up has to test the bit, since comparing with 1
    // misses the diagonals.
    case sdl::EVENT_JOYSTICK_HAT_MOTION:
        lua_createtable(L, 0, 5);
        SetField(L, "event", "GamepadHat");
        SetField(L, "id", lua_Integer(e.jhat.which));
        SetField(L, "hat", lua_Integer(e.jhat.hat));
        SetField(L, "value", lua_Integer(e.jhat.value));
        return true;
    case sdl::EVENT_JOYSTICK_BUTTON_DOWN:
    case sdl::EVENT_JOYSTICK_BUTTON_UP:
        lua_createtable(L, 0, 4);
        SetField(L, "event", e.type == sdl::EVENT_JOYSTICK_BUTTON_DOWN ? "GamepadButtonDown" : "GamepadButtonUp");
        SetField(L, "id", lua_Integer(e.jbutton.which));
        SetField(L, "button", lua_Integer(e.jbutton.button));
        return true;
    case sdl::EVENT_JOYSTICK_ADDED:
    case sdl::EVENT_JOYSTICK_REMOVED:
        lua_createtable(L, 0, 3);
        SetField(L, "event", e.type == sdl::EVENT_JOYSTICK_ADDED ? "GamepadAdded" : "GamepadRemoved");
        SetField(L, "id", lua_Integer(e.jdevice.which));
        return true;
    // SDL reports a pad it recognises through joystick events and gamepad events alike, so one
    // movement can yield both a GamepadAxis and a GamepadMappedAxis table. The separate names let
    // a script choose one and avoid reacting twice. The axis number goes into NormalizeGamepadAxis
    // because sticks and triggers have different ranges.
    case sdl::EVENT_GAMEPAD_AXIS_MOTION:
        lua_createtable(L, 0, 5);
        SetField(L, "event", "GamepadMappedAxis");
        SetField(L, "id", lua_Integer(e.gaxis.which));
        SetField(L, "axis", lua_Integer(e.gaxis.axis));
        SetNumber(L, "value", NormalizeGamepadAxis(e.gaxis.axis, e.gaxis.value));
        return true;
    case sdl::EVENT_GAMEPAD_BUTTON_DOWN:
    case sdl::EVENT_GAMEPAD_BUTTON_UP:
        lua_createtable(L, 0, 4);
        SetField(L, "event",
                 e.type == sdl::EVENT_GAMEPAD_BUTTON_DOWN ? "GamepadMappedButtonDown" : "GamepadMappedButtonUp");
        SetField(L, "id", lua_Integer(e.gbutton.which));
        SetField(L, "button", lua_Integer(e.gbutton.button));
        return true;
    case sdl::EVENT_FINGER_DOWN:
    case sdl::EVENT_FINGER_UP:
    case sdl::EVENT_FINGER_CANCELED: // queued records are not translated; a cancel is a lift
    case sdl::EVENT_FINGER_MOTION: {
        // Down and motion are matched explicitly; what remains in this case group, up and
        // canceled, becomes TouchFingerUp.
        const char* name = e.type == sdl::EVENT_FINGER_DOWN     ? "TouchFingerDown"
                           : e.type == sdl::EVENT_FINGER_MOTION ? "TouchFingerMove"
                                                                : "TouchFingerUp";
        const float w = float(in.windowSize.x), h = float(in.windowSize.y);
        // SDL gives finger coordinates as fractions of the window, so they are first multiplied by
        // the window size and then treated like percPos of the mouse. With a width of 1000, x =
        // 0.5, offset 100 and scale 0.00125, the result is (500 - 100) * 0.00125 = 0.5. The field
        // is nevertheless called `pos`, which for mouse events holds the unscaled integer
        // position.
        const Vec2f pos{(w * e.tfinger.x - float(in.viewportOffset.x)) * in.viewportScale.x,
                        (h * e.tfinger.y - float(in.viewportOffset.y)) * in.viewportScale.y};
        // A movement is a difference of two positions, so the viewport offset cancels out and only
        // the scale applies: dx = 0.1 in the example above gives 100 * 0.00125 = 0.125.
        const Vec2f delta{w * e.tfinger.dx * in.viewportScale.x, h * e.tfinger.dy * in.viewportScale.y};
        lua_createtable(L, 0, 6);
        SetField(L, "event", name);
        SetField(L, "finger", lua_Integer(e.tfinger.fingerID));
        SetValueField(L, "pos", pos);
        SetValueField(L, "delta", delta);
        SetNumber(L, "pressure", e.tfinger.pressure);
        return true;
    }
    default: return false;
    }
}

// Fills the empty table that GetEventsLua has already pushed, so every return path leaves the
// stack height unchanged. kNames is indexed by the event type and has to keep the order of
// VRControllerEventType, 0 to 9; a new type needs its name at the matching position.
void FillControllerTable(lua_State* L, const VRControllerEvent& c) {
    static const char* const kNames[] = {"VRControllerAdded",   "VRControllerRemoved",  "VRControllerButtonDown",
                                         "VRControllerButtonUp", "VRControllerPose",     "VRPointerPose",
                                         "VRControllerAxis",     "VRControllerTrackpad", "VRControllerTrigger",
                                         "VRControllerGrip"};
    SetField(L, "side", lua_Integer(c.side));
    // Guards the array access below. Type 10 or higher is logged and the table keeps only `side`,
    // so a script finds `event` nil in that entry.
    if (c.type >= std::size(kNames)) {
        YQ_LOG_ERROR("vr controller event={} not handled", c.type);
        return;
    }
    SetField(L, "event", kNames[c.type]);
    // The payload kind matches the type unless the producer logged a mismatch; then
    // the table keeps only its name and side.
    switch (c.type) {
    case VRButtonDownEvent:
    case VRButtonUpEvent:
        // get_if yields null when the variant holds another kind, and the field is then simply
        // absent. The stored int reaches the script unchanged; it is not turned into a slot by
        // VRButtonIndex.
        if (const int* b = std::get_if<int>(&c.value))
            SetField(L, "button", lua_Integer(*b));
        break;
    case VRControllerPoseEvent:
    case VRPointerPoseEvent:
        if (const VRPose* p = std::get_if<VRPose>(&c.value))
            SetPoseFields(L, *p);
        break;
    case VRThumbstickEvent:
    case VRTrackpadEvent:
        // Both types carry a Vec2f and differ only in the field name, so a script has to look at
        // `event` before it reads `axis` or `trackpad`.
        if (const Vec2f* v = std::get_if<Vec2f>(&c.value))
            SetValueField(L, c.type == VRThumbstickEvent ? "axis" : "trackpad", *v);
        break;
    case VRIndexTriggerEvent:
    case VRGripEvent:
        if (const float* f = std::get_if<float>(&c.value))
            SetNumber(L, "amount", *f);
        break;
    default: break; // added, removed: name and side only
    }
}

// Serves two kinds that share the same type numbers. Anything that is not Headset is taken for eye
// gaze, which holds because GetEventsLua calls this only for those two kinds.
void FillTrackedTable(lua_State* L, const VREvent& v) {
    const bool headset = v.kind == VREvent::Headset;
    // VRTrackedPose, 2, is the last index of both name arrays. A larger type returns before the
    // lookup and leaves the table empty.
    if (v.trackedType > VRTrackedPose) {
        if (headset)
            YQ_LOG_ERROR("vr headset event={} not handled", v.trackedType);
        else
            YQ_LOG_ERROR("vr eye gaze event={} not handled", v.trackedType);
        return;
    }
    static const char* const kHeadset[] = {"VRHeadsetAdded", "VRHeadsetRemoved", "VRHeadsetPose"};
    static const char* const kEyeGaze[] = {"VREyeGazeAdded", "VREyeGazeRemoved", "VREyeGazePose"};
    SetField(L, "event", (headset ? kHeadset : kEyeGaze)[v.trackedType]);
    // Added and removed events also have a `pose` member in VREvent, but it is not exported, so a
    // script sees pose fields only on the two Pose events.
    if (v.trackedType == VRTrackedPose)
        SetPoseFields(L, v.pose);
}

// Pops the value on top and stores it behind the last element. The index comes from the array's
// current length, not from the source record, so skipped events leave no gaps that would end an
// ipairs loop early. An empty array has length 0, which puts the first entry at 1.
void AppendTop(lua_State* L, int arrayIdx) {
    lua_rawseti(L, arrayIdx, lua_Integer(lua_rawlen(L, arrayIdx)) + 1);
}

// Lua arrays start at 1, hence the increment before use. The result is a table even for an empty
// vector, so scripts can loop over it without a nil check. The returned 1 is the number of values
// left on the stack as results.
template <class T>
lua::StackReturn PushArray(lua_State* L, const std::vector<T>& items) {
    lua_createtable(L, int(items.size()), 0);
    lua_Integer i = 0;
    for (const T& item : items) {
        lua::Push(L, item);
        lua_rawseti(L, -2, ++i);
    }
    return {1};
}

using Args = std::vector<std::string>;

// ---- usertypes --------------------------------------------------------------------------

// The given key names in order; nil arguments are skipped.
std::vector<std::string_view> ComboKeys(std::string_view k1, std::optional<std::string_view> k2,
                                        std::optional<std::string_view> k3) {
    // The list holds views, not copies, so it is meant to be consumed within the same call. A nil
    // in the middle closes up: ("A", nil, "B") gives two keys, not three with a blank.
    std::vector<std::string_view> keys{k1};
    if (k2)
        keys.push_back(*k2);
    if (k3)
        keys.push_back(*k3);
    return keys;
}

// Turns the pair into the two separate results that the `transform` doc list in RegisterInput
// names, posLocal and rotLocal.
std::tuple<Vec3f, Quatf> AsTuple(const std::pair<Vec3f, Quatf>& p) { return {p.first, p.second}; }

// The same chain of Fn calls runs for client and server; only the way `cls` is created differs. A
// method added here therefore shows up in the documentation of both.
void RegisterInput(lua_State* L, bool client) {
    using KeyByCode = bool (Input::*)(KeyCode) const;
    using KeyByName = bool (Input::*)(std::string_view) const;
    // Argument and result lists shared by the doc records below. A record consists of arguments,
    // results and a text, in that order, and these strings are documentation: the accepted types
    // come from the bound C++ signatures, so both have to be changed together.
    const Args none;
    const Args key = {"key: keyCode"};
    const Args combo = {"key1: keyCode", "key2: keyCode?", "key3: keyCode?"};
    const Args button = {"button: int"};
    const Args hand = {"hand: int"};
    const Args vrButton = {"hand: int", "button: VRControllerButton"};
    const Args handSpace = {"hand: int", "space: Side"};
    const Args finger = {"fingerIndex: int"};
    const Args b = {"bool"}, vec2 = {"Vec2"}, vec3 = {"Vec3"}, f = {"float"}, i = {"int"};
    const Args transform = {"posLocal : Vec3", "rotLocal : Quat"};
    LuaClass<Input> cls =
        client ? LuaClass<Input>(L, "Input", LuaSides::Both) : LuaClass<Input>::DocOnly(L, "Input", LuaSides::Both);
    // A missing or nil argument counts as false, which hides records that were not routed to the
    // game. GetEventsLua leaves its one result table on top of the stack, and StackReturn{1} hands
    // that on.
    cls.Fn("GetEvents", {{"includeEditor: bool?"}, {"table[]"}, ""},
           [](const Input& in, lua_State* Ls, std::optional<bool> includeEditor) {
               in.GetEventsLua(Ls, includeEditor.value_or(false));
               return lua::StackReturn{1};
           });
    // Two C++ overloads stand behind one Lua name, so a key can be given by name or by code. The
    // casts are needed because &Input::KeyDown alone is ambiguous.
    cls.Fn("KeyDown", {key, b, ""}, KeyByName(&Input::KeyDown), KeyByCode(&Input::KeyDown));
    cls.Fn("Key", {key, b, ""}, KeyByName(&Input::Key), KeyByCode(&Input::Key));
    cls.Fn("KeyUp", {key, b, ""}, KeyByName(&Input::KeyUp), KeyByCode(&Input::KeyUp));
    cls.Fn("KeyCombosDown", {none, {"keyCode[]"}, ""},
           [](const Input& in, lua_State* Ls) { return PushArray(Ls, in.KeyCombosDown()); });
    // Keys are taken by name here; unlike Key and KeyDown, there is no overload for numeric codes.
    // ComboKeys drops the optional arguments that are nil before the list goes to the input
    // object.
    cls.Fn("KeyComboDown", {combo, b, ""},
           [](const Input& in, std::string_view k1, std::optional<std::string_view> k2,
              std::optional<std::string_view> k3) { return in.KeyComboDown(ComboKeys(k1, k2, k3)); });
    cls.Fn("KeyCombo", {combo, b, ""},
           [](const Input& in, std::string_view k1, std::optional<std::string_view> k2,
              std::optional<std::string_view> k3) { return in.KeyCombo(ComboKeys(k1, k2, k3)); });
    cls.Fn("ShiftKey", {none, b, ""}, &Input::ShiftKey);
    cls.Fn("CtrlKey", {none, b, ""}, &Input::CtrlKey);
    cls.Fn("AltKey", {none, b, ""}, &Input::AltKey);
    cls.Fn("MouseButtonDown", {button, b, ""}, &Input::MouseButtonDown);
    cls.Fn("MouseButton", {button, b, ""}, &Input::MouseButton);
    cls.Fn("MouseButtonUp", {button, b, ""}, &Input::MouseButtonUp);
    cls.Fn("MouseWheel", {none, i, ""}, &Input::MouseWheel);
    cls.Fn("MousePos", {none, vec2, ""}, &Input::MousePos);
    cls.Fn("MousePosLast", {none, vec2, ""}, &Input::MousePosLast);
    cls.Fn("MouseMove", {none, vec2, ""}, &Input::MouseMove);
    cls.Fn("MousePosPerc", {none, vec2, ""}, &Input::MousePosPerc);
    cls.Fn("MousePosPercLast", {none, vec2, ""}, &Input::MousePosPercLast);
    cls.Fn("MouseMovePerc", {none, vec2, ""}, &Input::MouseMovePerc);
    // The lambda only reorders the arguments: the binding supplies the Lua state right after the
    // object, while Input::InjectKey expects it last.
    cls.Fn("InjectKey", {{"key: string", "down: bool"}, none, ""},
           [](Input& in, lua_State* Ls, std::string_view key, bool down) { in.InjectKey(key, down, Ls); });
    cls.Fn("InjectMouseButton", {{"button: int", "down: bool"}, none, ""}, &Input::InjectMouseButton);
    cls.Fn("InjectMouseMove", {{"dxPerc: float", "dyPerc: float"}, none, ""}, &Input::InjectMouseMove);
    cls.Fn("InjectMousePos", {{"xPerc: float", "yPerc: float"}, none, ""}, &Input::InjectMousePos);
    cls.Fn("InjectMouseWheel", {{"amount: int"}, none, ""}, &Input::InjectMouseWheel);
    cls.Fn("ClearInjected", {none, none, ""}, &Input::ClearInjected);
    cls.Fn("SetAllowGameInput",
           {{"allow: bool"},
            none,
            "Gates whether input reaches game scripts. The editor sets false in edit control, hiding ALL input "
            "(injected included) from Input:Key/events.keyDown. Restore with SetAllowGameInput(not "
            "editor:inEditMode()) - never a hard-coded false, which would gate the human's own keys until the next "
            "F8."},
           &Input::SetAllowGameInput);
    cls.Fn("GetAllowGameInput",
           {none, b, "True when input is currently allowed to reach game scripts. Per-client; see SetAllowGameInput."},
           &Input::GetAllowGameInput);
    cls.Fn("GetRelativeMouseMode", {none, b, ""}, &Input::GetRelativeMouseMode);
    cls.Fn("SetRelativeMouseMode", {{"relative: bool"}, none, ""}, &Input::SetRelativeMouseMode);
    // The C++ function is static, so the lambda accepts the object only to allow the usual
    // Input:Method() call and then ignores it. The other three touch and mouse emulation bindings
    // work the same way.
    cls.Fn("GetEmulateMouseWithTouch", {none, b, ""}, [](const Input&) { return Input::GetEmulateMouseWithTouch(); });
    cls.Fn("SetEmulateMouseWithTouch", {{"emulate: bool"}, none, ""},
           [](const Input&, bool emulate) { Input::SetEmulateMouseWithTouch(emulate); });
    cls.Fn("GetEmulateTouchWithMouse", {none, b, ""}, [](const Input&) { return Input::GetEmulateTouchWithMouse(); });
    cls.Fn("SetEmulateTouchWithMouse", {{"emulate: bool"}, none, ""},
           [](const Input&, bool emulate) { Input::SetEmulateTouchWithMouse(emulate); });
    cls.Fn("GesturePinch", {none, f, ""}, &Input::GesturePinch);
    cls.Fn("GestureRotate", {none, f, ""}, &Input::GestureRotate);
    cls.Fn("GestureMove", {none, vec2, ""}, &Input::GestureMove);
    cls.Fn("NumFingers", {none, i, ""}, &Input::NumFingers);
    cls.Fn("FingerDown", {finger, b, ""}, &Input::FingerDown);
    cls.Fn("Fingers", {none, {"int[]"}, ""},
           [](const Input& in, lua_State* Ls) { return PushArray(Ls, in.Fingers()); });
    cls.Fn("FingerUp", {finger, b, ""}, &Input::FingerUp);
    cls.Fn("FingerPos", {finger, vec2, ""}, &Input::FingerPos);
    cls.Fn("VRButtonDown", {vrButton, b, ""}, &Input::VRButtonDown);
    cls.Fn("VRButton", {vrButton, b, ""}, &Input::VRButton);
    cls.Fn("VRButtonUp", {vrButton, b, ""}, &Input::VRButtonUp);
    cls.Fn("VRHandTrigger", {hand, f, ""}, &Input::VRHandTrigger);
    cls.Fn("VRIndexTrigger", {hand, f, ""}, &Input::VRIndexTrigger);
    cls.Fn("VRThumbStick", {hand, vec2, ""}, &Input::VRThumbStick);
    cls.Fn("VRTrackpad", {hand, vec2, ""}, &Input::VRTrackpad);
    cls.Fn("VRIsControllerValid", {hand, b, ""}, &Input::VRIsControllerValid);
    cls.Fn("VRControllerPos", {hand, vec3, ""}, &Input::VRControllerPos);
    cls.Fn("VRControllerDir", {hand, vec3, ""}, &Input::VRControllerDir);
    // Needs a lambda because the member returns a pair, which AsTuple converts; VRPointerTransform
    // below does the same.
    cls.Fn("VRControllerTransform", {handSpace, transform, ""}, [](const Input& in, std::uint32_t hand, int space) {
        return AsTuple(in.VRControllerTransform(hand, space));
    });
    cls.Fn("VRPointerTransform", {handSpace, transform, ""},
           [](const Input& in, std::uint32_t hand, int space) { return AsTuple(in.VRPointerTransform(hand, space)); });
    // The table is keyed by the pad's id, not by 1..n, which is why PushArray is not used and the
    // size hint goes to the hash part. With pads 3 and 7 the entries are t[3] and t[7]; ipairs
    // would stop at once, so scripts have to use pairs.
    cls.Fn("Gamepads", {none, {"Gamepad[]"}, ""}, [](const Input& in, lua_State* Ls) {
        lua_createtable(Ls, 0, int(in.Gamepads().size()));
        for (const auto& [id, pad] : in.Gamepads()) {
            lua::Push(Ls, pad);
            lua_rawseti(Ls, -2, lua_Integer(id));
        }
        return lua::StackReturn{1};
    });
    cls.Fn("GetActiveGamepad", {none, {"Gamepad"}, ""}, &Input::GetActiveGamepad);
    // Comes after the last Fn call, here as in RegisterGamepad; further methods belong above it.
    cls.Register();
}

void RegisterGamepad(lua_State* L, bool client) {
    const Args none;
    // Raw and mapped buttons are both numbers but follow different numberings. The two lists keep
    // them apart in the documentation, so a Mapped function should use `mapped` and a raw one
    // `button`.
    const Args button = {"button: int"}, mapped = {"button: GamepadButton"};
    const Args b = {"bool"}, s = {"string"}, i = {"int"};
    LuaClass<Gamepad> cls = client ? LuaClass<Gamepad>(L, "Gamepad", LuaSides::Both)
                                   : LuaClass<Gamepad>::DocOnly(L, "Gamepad", LuaSides::Both);
    cls.Fn("ButtonDown",
           {button, b,
            "RAW joystick button pressed this frame. Numbering depends on the platform driver; prefer "
            "MappedButtonDown(GamepadButton.South)."},
           &Gamepad::ButtonDown);
    cls.Fn("Button",
           {button, b, "RAW joystick button held. Numbering depends on the platform driver; prefer MappedButton."},
           &Gamepad::Button);
    cls.Fn("ButtonUp", {button, b, "RAW joystick button released this frame; prefer MappedButtonUp."},
           &Gamepad::ButtonUp);
    cls.Fn("Axis",
           {{"axis: int"},
            {"float"},
            "RAW joystick axis, -1..1 with a 0.2 per-axis deadzone (triggers rest at -1). Prefer MappedAxis / "
            "MappedStick."},
           &Gamepad::Axis);
    cls.Fn("Hat",
           {{"hat: int"},
            i,
            "RAW joystick hat as an SDL bitmask: 1 up, 2 right, 4 down, 8 left, 0 centred. On mapped pads the d-pad "
            "is also GamepadButton.DpadUp/Down/Left/Right."},
           &Gamepad::Hat);
    cls.Fn("Rumble", {{"lowFrequencyRumble: int", "highFrequencyRumble: int", "duration: int"}, i, ""},
           &Gamepad::Rumble);
    cls.Fn("RumbleTriggers", {{"leftRumble: int", "rightRumble: int", "duration: int"}, i, ""},
           &Gamepad::RumbleTriggers);
    cls.Fn("IsMapped",
           {none, b,
            "True when SDL recognises this device as a gamepad, so the Mapped* functions report the standard "
            "layout. Almost every pad is (Xbox, PlayStation, Switch, Steam Controller, Steam Deck, browser "
            "'standard' pads)."},
           &Gamepad::IsMapped);
    cls.Fn("MappedButtonDown", {mapped, b, "Standard-layout button pressed this frame; same on every platform."},
           &Gamepad::MappedButtonDown);
    cls.Fn("MappedButton", {mapped, b, "Standard-layout button held."}, &Gamepad::MappedButton);
    cls.Fn("MappedButtonUp", {mapped, b, "Standard-layout button released this frame."}, &Gamepad::MappedButtonUp);
    cls.Fn("MappedAxis",
           {{"axis: GamepadAxis"},
            {"float"},
            "Standard-layout axis, no deadzone: sticks -1..1 (up is negative), triggers 0..1 (0 at rest)."},
           &Gamepad::MappedAxis);
    cls.Fn("MappedStick",
           {{"stick: int", "deadzone: float?"},
            {"Vec2"},
            "Stick 0 (left) or 1 (right) as a Vec2 with a RADIAL deadzone (default 0.15), rescaled so full "
            "deflection reads length 1. y is negative when pushed up."},
           &Gamepad::MappedStick);
    cls.Fn("ButtonLabel",
           {mapped, s,
            "What is printed on that button of this pad: A/B/X/Y or Cross/Circle/Square/Triangle; empty when "
            "unknown. Use it to draw the right glyph."},
           &Gamepad::ButtonLabel);
    cls.Fn("Id", {none, i, "Device instance id; the `id` field of this pad's Input:GetEvents() entries."},
           &Gamepad::Id);
    cls.Fn("Name", {none, s, "Human-readable device name, e.g. 'Steam Controller' or 'Xbox Series X Controller'."},
           &Gamepad::Name);
    cls.Fn("Type",
           {none, s,
            "SDL gamepad type: xbox360, xboxone, ps3, ps4, ps5, switchpro, joyconleft, joyconright, joyconpair, "
            "gamecube, standard; empty if not mapped. Steam Controllers report standard - check VendorId() == "
            "0x28DE (Valve)."},
           &Gamepad::Type);
    cls.Fn("Guid", {none, s, "SDL joystick GUID as a hex string."}, &Gamepad::Guid);
    cls.Fn("VendorId",
           {none, i,
            "USB vendor id (0 if unknown). 0x28DE = Valve (Steam Controller, Steam Deck, Steam Input virtual pads)."},
           &Gamepad::VendorId);
    cls.Fn("ProductId", {none, i, "USB product id (0 if unknown)."}, &Gamepad::ProductId);
    cls.Register();
}

} // namespace

// Builds a fresh table on each call and changes nothing in the input object, so several scripts
// can ask for the same frame's events. Input records come first and VR events after them; the two
// lists are not merged by time.
void Input::GetEventsLua(lua_State* L, bool includeEditor) const {
    lua_createtable(L, int(frameEvents.size() + vrEvents.size()), 0);
    // The absolute index stays valid while event tables are pushed above the result; a relative
    // one would shift with every push.
    const int result = lua_gettop(L);
    for (const auto& rec : frameEvents) {
        const sdl::Event& e = rec->event;
        // Key repeats are dropped even when includeEditor is true, so holding a key down gives a
        // single KeyDown entry.
        if (e.type == sdl::EVENT_KEY_DOWN && e.key.repeat)
            continue;
        if (!includeEditor && !rec->gameFocused)
            continue;
        if (!PushInputEventTable(L, *this, e))
            continue;
        // Set here rather than in the per-type code, so every input table has it. It tells the
        // records apart when includeEditor is true; otherwise it can only be true, because the
        // others were skipped above.
        SetBoolField(L, "gameFocused", rec->gameFocused != 0);
        AppendTop(L, result);
    }
    // VR tables carry no routing flag and are listed whatever includeEditor says.
    for (const VREvent& v : vrEvents) {
        // The table is pushed before the kind is known and appended in any case. An unknown kind
        // is logged and still takes up an entry, an empty one, so scripts should expect `event` to
        // be nil.
        lua_newtable(L);
        switch (v.kind) {
        case VREvent::Controller: FillControllerTable(L, v.controller); break;
        case VREvent::Headset:
        case VREvent::EyeGaze: FillTrackedTable(L, v); break;
        default: YQ_LOG_ERROR("vr event kind={} not handled", v.kind); break;
        }
        AppendTop(L, result);
    }
}

// With client false both calls still run, since the documentation records are built by the same
// functions.
void Input::LuaReg(lua_State* L, bool client) {
    RegisterInput(L, client);
    RegisterGamepad(L, client);
}

} // namespace yq
