// yq::Input: frame list, game-side state, UI-side state, shortcuts, injection,
// releases, VR events, gamepads and pointer services (see Input.h).

#include "Core/UI/Input.h"

#include "Core/Script/LuaLimits.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/OwnerThread.h"
#include "Core/Thread/YQLog.h"

#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace yq {

// Read by Input::Gated: while this is 2 and game input is not allowed, the gated queries report no
// input.
int ScriptCallContext = 0;

namespace {

// These keys may be held while a shortcut is pressed, and pressing one of them alone records none.
bool IsModifierForShortcut(KeyCode c) {
    return c == kKeyLCtrl || c == kKeyLShift || c == kKeyLAlt || c == kKeyRCtrl || c == kKeyRShift ||
           c == kKeyRAlt;
}

// The event types that carry a text pointer, which a record has to copy.
bool IsTextEvent(std::uint32_t type) { return type == sdl::EVENT_TEXT_EDITING || type == sdl::EVENT_TEXT_INPUT; }

// Built at program start so that the instance exists before any frame.
[[maybe_unused]] Input& g_inputAtStart = Input::Get();

} // namespace

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------
InputEventRecord::InputEventRecord(const sdl::Event& e) : event(e) {
    if (IsTextEvent(e.type)) {
        // SDL frees its own text buffer after the event; keep a copy that lives
        // as long as the record and point the event at it.
        const char* src = e.type == sdl::EVENT_TEXT_EDITING ? e.edit.text : e.text.text;
        // A null source becomes an empty string, so the event's pointer is valid either way. It
        // points into this record's own string, so the record must stay at one address; the lists
        // hold records by unique_ptr and moving an entry moves just the owner.
        text = src ? src : "";
        if (e.type == sdl::EVENT_TEXT_EDITING)
            event.edit.text = text.c_str();
        else
            event.text.text = text.c_str();
    }
}

// Keeps the latest down event of each held key, button and finger, so that TakeReleaseEvents can
// later turn it into a matching release with the same fields. Input calls this when an event
// enters the frame list, before it is polled or applied.
void HeldInputState::Update(const sdl::Event& e) {
    switch (e.type) {
    case sdl::EVENT_KEY_DOWN: keys[e.key.scancode] = e; break;
    case sdl::EVENT_KEY_UP: keys.erase(e.key.scancode); break;
    case sdl::EVENT_MOUSE_MOTION:
        // The stored presses follow the pointer, so a release made from them happens where the
        // pointer is now and not where the button went down.
        for (auto& [button, ev] : mouseButtons) {
            ev.button.x = e.motion.x;
            ev.button.y = e.motion.y;
        }
        break;
    case sdl::EVENT_MOUSE_BUTTON_DOWN: mouseButtons[e.button.button] = e; break;
    case sdl::EVENT_MOUSE_BUTTON_UP: mouseButtons.erase(e.button.button); break;
    case sdl::EVENT_FINGER_DOWN: fingers[std::int64_t(e.tfinger.fingerID)] = e; break;
    case sdl::EVENT_FINGER_UP:
    case sdl::EVENT_FINGER_CANCELED: fingers.erase(std::int64_t(e.tfinger.fingerID)); break;
    case sdl::EVENT_FINGER_MOTION: {
        auto it = fingers.find(std::int64_t(e.tfinger.fingerID));
        // Motion of a finger with no recorded down is ignored; otherwise it would count as held
        // and get a release of its own.
        if (it != fingers.end())
            it->second = e;
        break;
    }
    default: break;
    }
}

// Builds one release for each held input and forgets them all, so a second call returns nothing
// until something is pressed again.
std::vector<sdl::Event> HeldInputState::TakeReleaseEvents() {
    std::vector<sdl::Event> out;
    out.reserve(keys.size() + mouseButtons.size() + fingers.size());
    // Each entry is taken by copy; the maps stay as they were until they are cleared below.
    for (auto [code, e] : keys) {
        e.type = sdl::EVENT_KEY_UP;
        e.key.mod = 0;
        e.key.down = false;
        out.push_back(e);
    }
    for (auto [button, e] : mouseButtons) {
        e.type = sdl::EVENT_MOUSE_BUTTON_UP;
        e.button.down = false;
        out.push_back(e);
    }
    for (auto [id, e] : fingers) {
        e.type = sdl::EVENT_FINGER_UP;
        // The finger lifts at its last known position, with no movement or pressure left over from
        // the last motion event.
        e.tfinger.dx = e.tfinger.dy = e.tfinger.pressure = 0.0f;
        out.push_back(e);
    }
    keys.clear();
    mouseButtons.clear();
    fingers.clear();
    return out;
}

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------
Input::Input() : mouseButtonsDown(17), mouseButtonsHeld(17), mouseButtonsUp(17) {}

Input::~Input() = default;

// The instance is built on the first call, which the reference above makes during program start.
Input& Input::Get() {
    static Input instance;
    return instance;
}

// Both conditions are needed. Tracking goes on while gated: keys, combos, mouse buttons, wheel and
// mouse movement read as idle, but mouse positions, fingers, gestures and VR state stay readable.
bool Input::Gated() const { return !allowGameInput && ScriptCallContext == 2; }

// ---------------------------------------------------------------------------
// Frame and routing
// ---------------------------------------------------------------------------
bool Input::IsInputEventType(std::uint32_t type) {
    // Filter for both PushPlatformEvent and QueueEvent: a type that is not listed here never
    // reaches the frame list through them.
    switch (type) {
    case sdl::EVENT_KEY_DOWN:
    case sdl::EVENT_KEY_UP:
    case sdl::EVENT_TEXT_EDITING:
    case sdl::EVENT_TEXT_INPUT:
    case sdl::EVENT_KEYMAP_CHANGED:
    case sdl::EVENT_MOUSE_MOTION:
    case sdl::EVENT_MOUSE_BUTTON_DOWN:
    case sdl::EVENT_MOUSE_BUTTON_UP:
    case sdl::EVENT_MOUSE_WHEEL:
    case sdl::EVENT_JOYSTICK_AXIS_MOTION:
    case sdl::EVENT_JOYSTICK_BALL_MOTION:
    case sdl::EVENT_JOYSTICK_HAT_MOTION:
    case sdl::EVENT_JOYSTICK_BUTTON_DOWN:
    case sdl::EVENT_JOYSTICK_BUTTON_UP:
    case sdl::EVENT_JOYSTICK_ADDED:
    case sdl::EVENT_JOYSTICK_REMOVED:
    case sdl::EVENT_GAMEPAD_AXIS_MOTION:
    case sdl::EVENT_GAMEPAD_BUTTON_DOWN:
    case sdl::EVENT_GAMEPAD_BUTTON_UP:
    case sdl::EVENT_GAMEPAD_ADDED:
    case sdl::EVENT_GAMEPAD_REMOVED:
    case sdl::EVENT_GAMEPAD_REMAPPED:
    case sdl::EVENT_FINGER_DOWN:
    case sdl::EVENT_FINGER_UP:
    case sdl::EVENT_FINGER_MOTION:
    case sdl::EVENT_FINGER_CANCELED: return true;
    default: return false;
    }
}

// Starts a frame: the down and up states, movement sums and last frame's records go, while held
// state stays. It has to run before the frame's platform events are pushed, since it empties the
// list they go into. Record pointers handed out by PollEvent end here.
void Input::BeginFrame() {
    for (int hand = 0; hand < 2; ++hand) {
        vrButtonsDown[std::size_t(hand)].fill(false);
        vrButtonsUp[std::size_t(hand)].fill(false);
    }
    for (auto& [id, pad] : gamepads)
        pad->BeginFrame();
    keysDown.clear();
    keysUp.clear();
    shortcutsPressed.clear();
    // Taken before this frame's motion is applied, so the last position is the one the previous
    // frame ended with.
    mousePosLast = mousePos;
    std::fill(mouseButtonsDown.begin(), mouseButtonsDown.end(), false);
    std::fill(mouseButtonsUp.begin(), mouseButtonsUp.end(), false);
    mouseMove = gestureMove = Vec2f{0.0f, 0.0f};
    mouseWheel = 0;
    gesturePinch = gestureRotate = 0.0f;
    fingersDown.clear();
    fingersUp.clear();
    frameEvents.clear();
    vrEvents.clear();
    // The snapshot is taken before the pending events below update heldInputs. It therefore
    // describes the state ahead of the frame's first event, which is where polling starts and
    // where ResetPoll returns to.
    keysHeldAtFrameStart.clear();
    for (const auto& [scancode, e] : heldInputs.keys)
        keysHeldAtFrameStart.insert(scancode);
    polledKeysHeld = keysHeldAtFrameStart;
    mouseButtonsHeldAtFrameStart.clear();
    for (const auto& [button, e] : heldInputs.mouseButtons)
        mouseButtonsHeldAtFrameStart.insert(button);
    polledMouseButtonsHeld = mouseButtonsHeldAtFrameStart;
    // Queued and injected events open the new frame, ahead of platform events.
    for (auto& rec : pendingEvents) {
        heldInputs.Update(rec->event);
        frameEvents.push_back(std::move(rec));
    }
    pendingEvents.clear();
    // The injection limit counts what waits between two frames, so the warning may appear once
    // again for the new one.
    injectionOverflowWarned = false;
    pollCursor = 0;
}

// Adds the event to the frame list and updates the held inputs. The game-side sets are not touched
// here; they change in ApplyEvent.
void Input::PushPlatformEvent(const sdl::Event& e) {
    if (!IsInputEventType(e.type))
        return;
    sdl::Event copy = e;
    // PollEvent and ApplyEvent handle finger up but not finger cancelled, so without this change a
    // cancelled touch would stay held in both.
    if (copy.type == sdl::EVENT_FINGER_CANCELED)
        copy.type = sdl::EVENT_FINGER_UP;
    heldInputs.Update(copy);
    frameEvents.push_back(std::make_unique<InputEventRecord>(copy));
}

// The event waits in pendingEvents until the next BeginFrame; until then neither the frame list
// nor heldInputs knows of it.
void Input::QueueEvent(const sdl::Event& e) {
    if (!IsInputEventType(e.type))
        return;
    pendingEvents.push_back(std::make_unique<InputEventRecord>(e));
}

// Rewinds the frame's list so that it can be read again from its first event. The polled held sets
// go back to the frame-start snapshot because replaying the events changes them again. The UI's
// own held sets are kept, and its down and up sets are cleared here, not in BeginFrame.
void Input::ResetPoll() {
    uiKeysDown.clear();
    uiKeysUp.clear();
    uiButtonsDown.clear();
    uiButtonsUp.clear();
    polledKeysHeld = keysHeldAtFrameStart;
    polledMouseButtonsHeld = mouseButtonsHeldAtFrameStart;
    pollCursor = 0;
}

// Hands out the next record and applies it to the UI-side state, so that state is as of the event
// just returned, not of the frame's end. The frame list keeps ownership; null means the list is
// used up.
InputEventRecord* Input::PollEvent() {
    if (pollCursor >= frameEvents.size())
        return nullptr;
    InputEventRecord* rec = frameEvents[pollCursor++].get();
    const sdl::Event& e = rec->event;
    auto pointer = [&](float x, float y) {
        // Coordinates are cut to whole pixels, and the float pointer is made from the cut values:
        // 10.7 gives 10 in both.
        uiPointer = Vec2i{int(x), int(y)};
        uiPointerF = Vec2f{float(uiPointer.x), float(uiPointer.y)};
    };
    // Touch coordinates are fractions of the window: x = 0.5 in a window 1920 wide gives pixel
    // 960.
    auto touchPointer = [&](float x, float y) { pointer(float(windowSize.x) * x, float(windowSize.y) * y); };
    switch (e.type) {
    case sdl::EVENT_KEY_DOWN:
        // The UI sets go by the layout's key code, while polledKeysHeld goes by scancode like the
        // frame-start snapshot it is reset from.
        uiKeysDown.insert(e.key.key);
        uiKeysHeld.insert(e.key.key);
        polledKeysHeld.insert(e.key.scancode);
        break;
    case sdl::EVENT_KEY_UP:
        uiKeysUp.insert(e.key.key);
        uiKeysHeld.erase(e.key.key);
        polledKeysHeld.erase(e.key.scancode);
        break;
    case sdl::EVENT_MOUSE_BUTTON_DOWN:
        polledMouseButtonsHeld.insert(e.button.button);
        uiButtonsHeld.insert(e.button.button);
        uiButtonsDown.insert(e.button.button);
        pointer(e.button.x, e.button.y);
        break;
    case sdl::EVENT_MOUSE_BUTTON_UP:
        polledMouseButtonsHeld.erase(e.button.button);
        uiButtonsHeld.erase(e.button.button);
        uiButtonsUp.insert(e.button.button);
        pointer(e.button.x, e.button.y);
        break;
    case sdl::EVENT_MOUSE_MOTION: pointer(e.motion.x, e.motion.y); break;
    case sdl::EVENT_FINGER_DOWN:
        // For the UI a touch acts as mouse button 1, whichever finger it is.
        uiButtonsHeld.insert(1);
        uiButtonsDown.insert(1);
        touchPointer(e.tfinger.x, e.tfinger.y);
        break;
    case sdl::EVENT_FINGER_UP:
        uiButtonsHeld.erase(1);
        uiButtonsUp.insert(1);
        touchPointer(e.tfinger.x, e.tfinger.y);
        break;
    case sdl::EVENT_FINGER_MOTION: touchPointer(e.tfinger.x, e.tfinger.y); break;
    default: break;
    }
    return rec;
}

// Keeps the three button vectors the same length and must run before they are indexed by an
// event's button. They start with 17 entries, 0 to 16; button 20 grows them to 21.
void Input::GrowMouseButtons(std::size_t bit) {
    if (bit + 1 > mouseButtonsHeld.size()) {
        mouseButtonsDown.resize(bit + 1, false);
        mouseButtonsHeld.resize(bit + 1, false);
        mouseButtonsUp.resize(bit + 1, false);
    }
}

void Input::PressKeyCode(KeyCode code) {
    // Just mouse buttons record their shortcut here; keyboard keys do so in TrackShortcutKey. It
    // must come before the insertion below, or the button would find itself among the held keys
    // and block its own shortcut.
    if (code >= kMouseButtonKeyBase)
        RecordShortcut(code, keysHeld);
    // A repeated down event for a held key does not make it go down again.
    if (!keysHeld.count(code)) {
        keysDown.insert(code);
        keysHeld.insert(code);
    }
}

void Input::ReleaseKeyCode(KeyCode code) {
    // Unlike a press, a release is noted even when the code was not held.
    keysUp.insert(code);
    keysHeld.erase(code);
}

// Applies one event to the game-side state that the queries read. A key pressed and released
// within one frame ends up in both keysDown and keysUp but not in keysHeld, so a script still sees
// the tap.
void Input::ApplyEvent(const sdl::Event& e) {
    switch (e.type) {
    case sdl::EVENT_KEY_DOWN: PressKeyCode(KeyCode(e.key.scancode & 0xFFFF)); break;
    case sdl::EVENT_KEY_UP: ReleaseKeyCode(KeyCode(e.key.scancode & 0xFFFF)); break;
    case sdl::EVENT_MOUSE_MOTION:
        mousePos = Vec2f{e.motion.x, e.motion.y};
        // Several motion events in a frame add up: steps of 3 and 4 give a movement of 7, while
        // the position is just the latest one.
        mouseMove = mouseMove + Vec2f{e.motion.xrel, e.motion.yrel};
        break;
    case sdl::EVENT_MOUSE_BUTTON_DOWN: {
        const std::uint8_t b = e.button.button;
        GrowMouseButtons(b);
        mouseButtonsDown[b] = true;
        mouseButtonsHeld[b] = true;
        // The last position moves along with the press, so the two positions show no jump from
        // where the pointer was before.
        mousePos = mousePosLast = Vec2f{e.button.x, e.button.y};
        // The button also enters the key sets under its own code, so names such as "MouseButton1"
        // work in key queries and combos.
        PressKeyCode(KeyCode(kMouseButtonKeyBase + b));
        break;
    }
    case sdl::EVENT_MOUSE_BUTTON_UP: {
        const std::uint8_t b = e.button.button;
        GrowMouseButtons(b);
        mouseButtonsUp[b] = true;
        mouseButtonsHeld[b] = false;
        mousePos = Vec2f{e.button.x, e.button.y};
        ReleaseKeyCode(KeyCode(kMouseButtonKeyBase + b));
        break;
    }
    case sdl::EVENT_MOUSE_WHEEL: mouseWheel += e.wheel.integer_y; break;
    case sdl::EVENT_FINGER_DOWN: {
        const auto id = std::int64_t(e.tfinger.fingerID);
        const FingerSample s{true, e.tfinger.x, e.tfinger.y};
        fingersDown[id] = s;
        fingerPositions[id] = s;
        // The insertion succeeds for a new id alone, so a repeated down event does not count the
        // same finger twice.
        if (fingersHeld.insert(id).second)
            ++fingerCount;
        // A changed set of fingers has another centre, distance and angle. Dropping the baseline
        // makes the next motion set a new one instead of adding the difference as a gesture.
        gestureTracking = false;
        break;
    }
    case sdl::EVENT_FINGER_UP: {
        const auto id = std::int64_t(e.tfinger.fingerID);
        // The lift position is kept for the rest of the frame, because FingerPos falls back to it
        // once the live position is erased.
        fingersUp[id] = FingerSample{false, e.tfinger.x, e.tfinger.y};
        fingerPositions.erase(id);
        if (fingersHeld.erase(id) && fingerCount > 0)
            --fingerCount;
        gestureTracking = false;
        break;
    }
    case sdl::EVENT_FINGER_MOTION:
        fingerPositions[std::int64_t(e.tfinger.fingerID)] = FingerSample{true, e.tfinger.x, e.tfinger.y};
        GestureStep();
        break;
    case sdl::EVENT_JOYSTICK_AXIS_MOTION:
    case sdl::EVENT_JOYSTICK_BALL_MOTION:
    case sdl::EVENT_JOYSTICK_HAT_MOTION:
    case sdl::EVENT_JOYSTICK_BUTTON_DOWN:
    case sdl::EVENT_JOYSTICK_BUTTON_UP:
    case sdl::EVENT_JOYSTICK_ADDED:
    case sdl::EVENT_JOYSTICK_REMOVED:
    case sdl::EVENT_GAMEPAD_AXIS_MOTION:
    case sdl::EVENT_GAMEPAD_BUTTON_DOWN:
    case sdl::EVENT_GAMEPAD_BUTTON_UP:
    case sdl::EVENT_GAMEPAD_ADDED:
    case sdl::EVENT_GAMEPAD_REMOVED:
    case sdl::EVENT_GAMEPAD_REMAPPED: ApplyGamepadEvent(e); break;
    default: break; // text, keymap change, joystick ball: no state
    }
}

// Adds up pan, pinch and rotation of exactly two fingers, in window fractions. With fingers at
// (0.4, 0.5) and (0.6, 0.5), moving the second to (0.8, 0.5) adds 0.2 to the pinch and 0.1 to the
// horizontal move, and nothing to the rotation.
void Input::GestureStep() {
    if (fingerPositions.size() != 2) {
        gestureTracking = false;
        return;
    }
    auto it = fingerPositions.begin();
    const FingerSample p1 = it->second;
    const FingerSample p2 = (++it)->second;
    const Vec2f center{(p1.x + p2.x) * 0.5f, (p1.y + p2.y) * 0.5f};
    const float dx = p2.x - p1.x, dy = p2.y - p1.y;
    const float distance = std::sqrt(dx * dx + dy * dy);
    const float angle = std::atan2(dy, dx);
    // The first step after a reset has nothing to compare with; it just stores the baseline below.
    if (gestureTracking) {
        gesturePinch += distance - gestureLastDistance;
        gestureRotate += angle - gestureLastAngle; // not wrapped
        gestureMove = gestureMove + (center - gestureLastCenter);
    }
    gestureLastCenter = center;
    gestureLastDistance = distance;
    gestureLastAngle = angle;
    gestureTracking = true;
}

// Resets the viewport to the whole window, so a smaller viewport must be set again after this
// call. A size of 0 gives scale 0 instead of a division by zero.
void Input::SetWindowSize(int w, int h) {
    windowSize = viewportSize = Vec2i{w, h};
    viewportOffset = Vec2i{0, 0};
    viewportScale = Vec2f{w > 0 ? 1.0f / float(w) : 0.0f, h > 0 ? 1.0f / float(h) : 0.0f};
}

// Takes two corners, not a size: (100, 50, 900, 650) gives offset (100, 50) and size 800 by 600.
// An empty or inverted rectangle selects the whole window.
void Input::SetViewportRect(int x0, int y0, int x1, int y1) {
    if (x0 < x1 && y0 < y1) {
        viewportOffset = Vec2i{x0, y0};
        viewportSize = Vec2i{x1 - x0, y1 - y0};
    } else {
        viewportOffset = Vec2i{0, 0};
        viewportSize = windowSize;
    }
    viewportScale = Vec2f{viewportSize.x > 0 ? 1.0f / float(viewportSize.x) : 0.0f,
                          viewportSize.y > 0 ? 1.0f / float(viewportSize.y) : 0.0f};
}

// ---------------------------------------------------------------------------
// Key names
// ---------------------------------------------------------------------------
KeyCode Input::KeyCodeFromName(std::string_view name) {
    // The modifier tests look for a part of the name, so "Left Alt" and "Right Alt" both give the
    // left code. Alt is tested first, then Ctrl, then Shift.
    if (name.find("Alt") != std::string_view::npos)
        return kKeyLAlt;
    if (name.find("Ctrl") != std::string_view::npos)
        return kKeyLCtrl;
    if (name.find("Shift") != std::string_view::npos)
        return kKeyLShift;
    const std::string text(name);
    int n = -1;
    // "MouseButton3" gives kMouseButtonKeyBase + 3. A name without a number, or with a negative
    // one, goes on to the scancode lookup.
    if (std::sscanf(text.c_str(), "MouseButton%d", &n) == 1 && n >= 0)
        return KeyCode((kMouseButtonKeyBase + unsigned(n)) & 0xFFFF);
    // SDL answers an unknown name with scancode 0, so that is the code returned for it.
    return KeyCode(sdl::GetScancodeFromName(text.c_str()) & 0xFFFF);
}

std::string Input::KeyNameFromCode(KeyCode code) {
    if (code < kMouseButtonKeyBase)
        return sdl::GetScancodeName(code);
    return "MouseButton" + std::to_string(code - kMouseButtonKeyBase);
}

// ---------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------
bool Input::Key(KeyCode code) const { return !Gated() && keysHeld.count(code); }
// Stays true for the whole frame, until BeginFrame clears the set.
bool Input::KeyDown(KeyCode code) const { return !Gated() && keysDown.count(code); }
bool Input::KeyUp(KeyCode code) const { return !Gated() && keysUp.count(code); }

// Combos are exact: with Ctrl, Shift and S held, a query for Ctrl and S finds three codes instead
// of two and fails. Held mouse buttons count too, as they are in the same set.
bool Input::ComboHeldCount(const std::set<KeyCode>& held, std::size_t n) { return held.size() == n; }

bool Input::KeyCombo(const std::vector<std::string_view>& keys) const {
    if (Gated() || keys.empty() || !ComboHeldCount(keysHeld, keys.size()))
        return false;
    for (auto k : keys) {
        const KeyCode c = KeyCodeFromName(k);
        if (!keysDown.count(c) && !keysHeld.count(c))
            return false;
    }
    return true;
}

// The last name is the trigger and must go down in this frame; those before it may be held from
// earlier. Ctrl held and then S pressed matches {"Ctrl", "S"}; S held and then Ctrl pressed does
// not.
bool Input::KeyComboDown(const std::vector<std::string_view>& keys) const {
    if (Gated() || keys.empty() || !ComboHeldCount(keysHeld, keys.size()))
        return false;
    for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
        const KeyCode c = KeyCodeFromName(keys[i]);
        if (!keysDown.count(c) && !keysHeld.count(c))
            return false;
    }
    return keysDown.count(KeyCodeFromName(keys.back())) != 0;
}

bool Input::KeyComboDown(std::string_view k1, std::string_view k2, std::string_view k3, std::string_view k4) const {
    return KeyComboDown(std::vector<std::string_view>{k1, k2, k3, k4});
}

std::vector<std::string> Input::KeyCombosDown() const {
    if (Gated())
        return {};
    return shortcutsPressed;
}

bool Input::ShiftKey() const { return !Gated() && (keysHeld.count(kKeyLShift) || keysHeld.count(kKeyRShift)); }
bool Input::CtrlKey() const { return !Gated() && (keysHeld.count(kKeyLCtrl) || keysHeld.count(kKeyRCtrl)); }
bool Input::AltKey() const { return !Gated() && (keysHeld.count(kKeyLAlt) || keysHeld.count(kKeyRAlt)); }

// The vectors grow with the buttons seen, so an index past their end means a button that was never
// pressed and reads false.
bool Input::MouseButtonDown(int b) const {
    return !Gated() && b >= 0 && std::size_t(b) < mouseButtonsDown.size() && mouseButtonsDown[std::size_t(b)];
}
bool Input::MouseButton(int b) const {
    return !Gated() && b >= 0 && std::size_t(b) < mouseButtonsHeld.size() && mouseButtonsHeld[std::size_t(b)];
}
bool Input::MouseButtonUp(int b) const {
    return !Gated() && b >= 0 && std::size_t(b) < mouseButtonsUp.size() && mouseButtonsUp[std::size_t(b)];
}
int Input::MouseWheel() const { return Gated() ? 0 : mouseWheel; }

namespace {
Vec2f ToF(Vec2i v) { return {float(v.x), float(v.y)}; }
} // namespace

// Positions count from the viewport's corner, whereas mousePos itself is kept in window
// coordinates.
Vec2f Input::MousePos() const { return mousePos - ToF(viewportOffset); }
Vec2f Input::MousePosLast() const { return mousePosLast - ToF(viewportOffset); }
Vec2f Input::MouseMove() const { return Gated() ? Vec2f{} : mouseMove; }
// With offset 100 and width 800, a mouse at x = 500 gives 0.5. The result is not clamped: a
// pointer outside the viewport reads below 0 or above 1.
Vec2f Input::MousePosPerc() const { return (mousePos - ToF(viewportOffset)) * viewportScale; }
Vec2f Input::MousePosPercLast() const { return (mousePosLast - ToF(viewportOffset)) * viewportScale; }
// Movement is a difference, so the viewport offset plays no part in it.
Vec2f Input::MouseMovePerc() const { return Gated() ? Vec2f{} : mouseMove * viewportScale; }

std::vector<std::int64_t> Input::Fingers() const { return {fingersHeld.begin(), fingersHeld.end()}; }

Vec2f Input::FingerPos(std::int64_t id) const {
    const FingerSample* s = nullptr;
    // The live position wins; the position of a finger lifted this frame comes second, and an
    // unknown id gives (0, 0).
    if (auto it = fingerPositions.find(id); it != fingerPositions.end())
        s = &it->second;
    else if (auto up = fingersUp.find(id); up != fingersUp.end())
        s = &up->second;
    if (!s)
        return {0.0f, 0.0f};
    // Turns a window fraction into a viewport fraction. In a window 1000 wide with offset 100 and
    // viewport width 800, x = 0.3 becomes (300 - 100) / 800 = 0.25.
    return {(float(windowSize.x) * s->x - float(viewportOffset.x)) * viewportScale.x,
            (float(windowSize.y) * s->y - float(viewportOffset.y)) * viewportScale.y};
}

Vec2f Input::GestureMove() const {
    // Rescaled like a finger position but without the offset: 0.1 of a window 1000 wide is 0.125
    // of a viewport 800 wide.
    return {float(windowSize.x) * gestureMove.x * viewportScale.x, float(windowSize.y) * gestureMove.y * viewportScale.y};
}

// ---------------------------------------------------------------------------
// Shortcuts
// ---------------------------------------------------------------------------
void Input::TrackShortcutKey(const sdl::Event& e) {
    const KeyCode c = KeyCode(e.key.scancode & 0xFFFF);
    if (e.type == sdl::EVENT_KEY_DOWN) {
        // This set is separate from keysHeld, so shortcuts do not depend on ApplyEvent having seen
        // the key. Repeats are skipped, and recording comes before the insertion so that the key
        // does not block itself.
        if (!shortcutKeysHeld.count(c)) {
            RecordShortcut(c, shortcutKeysHeld);
            shortcutKeysHeld.insert(c);
        }
    } else if (e.type == sdl::EVENT_KEY_UP) {
        shortcutKeysHeld.erase(c);
    }
}

// Records a press as text when nothing but modifiers is held with it. The parts have a fixed order
// whatever order the keys went down in: holding Shift, then Ctrl, then pressing S gives "Ctrl +
// Shift + S". A key pressed alone is recorded under its bare name.
void Input::RecordShortcut(KeyCode code, const std::set<KeyCode>& held) {
    if (IsModifierForShortcut(code))
        return;
    for (KeyCode h : held)
        if (!IsModifierForShortcut(h))
            return; // GUI keys and ordinary keys held: no shortcut
    const bool alt = held.count(kKeyLAlt) || held.count(kKeyRAlt);
    const bool ctrl = held.count(kKeyLCtrl) || held.count(kKeyRCtrl);
    const bool shift = held.count(kKeyLShift) || held.count(kKeyRShift);
    std::string text;
    if (alt)
        text += "Alt + ";
    if (ctrl)
        text += "Ctrl + ";
    if (shift)
        text += "Shift + ";
    text += KeyNameFromCode(code);
    shortcutsPressed.push_back(text);
    // shortcutsPressed lasts one frame; the value store keeps the latest shortcut beyond that.
    YQLog::Get().SetStrValue("UI/Last Keyboard Shortcut Pressed", text);
}

// ---------------------------------------------------------------------------
// Injection and releases
// ---------------------------------------------------------------------------
void Input::InjectKey(std::string_view key, bool down, lua_State* lua) {
    // Just a notice to the calling script: the key is queued below all the same. Releases and
    // calls without a Lua state give none.
    if (down && !allowGameInput && lua) {
        lua_getglobal(lua, "print");
        // Each path leaves the Lua stack as it was: the call consumes the function and its
        // argument, a failed call leaves one message that is popped, and a value that is no
        // function is popped too.
        if (lua_isfunction(lua, -1)) {
            const std::string msg = "Input:InjectKey('" + std::string(key) +
                                    "'): game input is GATED (edit control, SetAllowGameInput=false) - this key will "
                                    "NOT reach game scripts. Call Input:SetAllowGameInput(true) first and restore it "
                                    "to false after.";
            lua_pushlstring(lua, msg.data(), msg.size());
            if (lua::EnginePCall(lua, 1, 0, 0) != LUA_OK) {
                YQ_LOG_WARN("Input:InjectKey: print failed: {}", lua_tostring(lua, -1) ? lua_tostring(lua, -1) : "");
                lua_pop(lua, 1);
            }
        } else {
            lua_pop(lua, 1);
        }
    }
    sdl::Event e = sdl::MakeEvent(down ? sdl::EVENT_KEY_DOWN : sdl::EVENT_KEY_UP);
    const KeyCode code = KeyCodeFromName(key);
    e.key.scancode = code;
    // The UI sets go by key code, so it is filled in from the scancode, with no modifiers applied.
    e.key.key = sdl::GetKeyFromScancode(code, 0, true);
    QueueInjected(e);
}

void Input::InjectMouseButton(int button, bool down) {
    sdl::Event e = sdl::MakeEvent(down ? sdl::EVENT_MOUSE_BUTTON_DOWN : sdl::EVENT_MOUSE_BUTTON_UP);
    e.button.button = std::uint8_t(button & 0xFF);
    // Applying a button event sets the mouse position, so the current one is passed to keep the
    // pointer where it is.
    e.button.x = mousePos.x;
    e.button.y = mousePos.y;
    QueueInjected(e);
}

void Input::InjectMouseMove(float dxPerc, float dyPerc) {
    sdl::Event e = sdl::MakeEvent(sdl::EVENT_MOUSE_MOTION);
    // The arguments are fractions of the viewport: 0.1 in a viewport 800 wide moves 80 pixels.
    e.motion.xrel = float(viewportSize.x) * dxPerc;
    e.motion.yrel = float(viewportSize.y) * dyPerc;
    e.motion.x = mousePos.x + e.motion.xrel;
    e.motion.y = mousePos.y + e.motion.yrel;
    QueueInjected(e);
}

void Input::InjectMousePos(float xPerc, float yPerc) {
    sdl::Event e = sdl::MakeEvent(sdl::EVENT_MOUSE_MOTION);
    // The reverse of MousePosPerc: 0.25 with width 800 and offset 100 gives window x = 300.
    e.motion.x = float(viewportSize.x) * xPerc + float(viewportOffset.x);
    e.motion.y = float(viewportSize.y) * yPerc + float(viewportOffset.y);
    // The relative part is filled in too, so that MouseMove reports the jump and not just the
    // position.
    e.motion.xrel = e.motion.x - mousePos.x;
    e.motion.yrel = e.motion.y - mousePos.y;
    QueueInjected(e);
}

void Input::InjectMouseWheel(int amount) {
    // In 64 bits: the smallest int has no positive counterpart.
    const std::int64_t steps = amount < 0 ? -std::int64_t(amount) : std::int64_t(amount);
    // One event per step: -3 queues three events of -1, which ApplyEvent adds up to -3 again.
    for (std::int64_t i = 0; i < steps; ++i) {
        sdl::Event e = sdl::MakeEvent(sdl::EVENT_MOUSE_WHEEL);
        e.wheel.y = amount < 0 ? -1.0f : 1.0f;
        e.wheel.integer_y = amount < 0 ? -1 : 1;
        // A full queue ends the loop; a huge amount would otherwise go on trying for each
        // remaining step.
        if (!QueueInjected(e))
            break;
    }
}

bool Input::QueueInjected(const sdl::Event& e) {
    // The limit looks at the whole pending queue, which also holds releases and VR trigger clicks.
    // Those go through QueueEvent directly and are not refused themselves.
    if (pendingEvents.size() >= kMaxInjectedEvents) {
        if (!injectionOverflowWarned) {
            YQ_LOG_WARN("Input: more than {} injected events in one frame, further injections are dropped",
                        kMaxInjectedEvents);
            injectionOverflowWarned = true;
        }
        return false;
    }
    QueueEvent(e);
    return true;
}

void Input::ClearInjected() {
    // Clearing comes first, or it would remove the releases queued next. They are needed because a
    // press may already have been applied while its release was still in the queue.
    pendingEvents.clear();
    QueueReleaseOfHeld();
}

// Releases what the game side holds, through the pending queue and so in the next frame.
// ReleaseAllHeld instead works from heldInputs and adds to the current frame.
void Input::QueueReleaseOfHeld() {
    shortcutKeysHeld.clear();
    const std::set<KeyCode> keys = keysHeld;
    for (KeyCode c : keys) {
        sdl::Event e = sdl::MakeEvent(sdl::EVENT_KEY_UP);
        e.key.scancode = c;
        // Codes from kMouseButtonKeyBase up are mouse buttons and have no key in the layout.
        if (c < kMouseButtonKeyBase)
            e.key.key = sdl::GetKeyFromScancode(c, 0, true);
        QueueEvent(e);
    }
    for (std::size_t b = 0; b < mouseButtonsHeld.size(); ++b) {
        // The key releases above clear keysHeld alone; mouseButtonsHeld needs real button events.
        if (!mouseButtonsHeld[b])
            continue;
        sdl::Event e = sdl::MakeEvent(sdl::EVENT_MOUSE_BUTTON_UP);
        e.button.button = std::uint8_t(b);
        e.button.x = mousePos.x;
        e.button.y = mousePos.y;
        QueueEvent(e);
    }
    const std::set<std::int64_t> fingers = fingersHeld;
    for (std::int64_t id : fingers) {
        sdl::Event e = sdl::MakeEvent(sdl::EVENT_FINGER_UP);
        e.tfinger.fingerID = std::uint64_t(id);
        // The finger lifts where it was last seen.
        if (auto it = fingerPositions.find(id); it != fingerPositions.end()) {
            e.tfinger.x = it->second.x;
            e.tfinger.y = it->second.y;
        }
        QueueEvent(e);
    }
}

void Input::ReleaseAllHeld() {
    shortcutKeysHeld.clear();
    // The releases go to the end of the current frame's list, after the events already in it.
    // Taking them empties heldInputs, so calling this twice adds them once.
    for (const sdl::Event& e : heldInputs.TakeReleaseEvents())
        frameEvents.push_back(std::make_unique<InputEventRecord>(e));
}

// ---------------------------------------------------------------------------
// Pointer services
// ---------------------------------------------------------------------------
void ApplyRelativeMouseMode(bool enable, bool& ok) {
    // Keyboard focus decides which window is used, then mouse focus. With neither there is no
    // window to set, and the caller is told through ok.
    sdl::Window* window = sdl::GetKeyboardFocus();
    if (!window)
        window = sdl::GetMouseFocus();
    if (!window) {
        ok = false;
        return;
    }
    if (enable) {
        float s = sdl::GetWindowDisplayScale(window);
        // Written as a negation so that NaN, as well as the 0 SDL returns on failure, falls back
        // to 1.
        if (!(s > 0.0f))
            s = 1.0f;
        char buf[64];
        std::snprintf(buf, sizeof(buf), "%f", double(s));
        sdl::SetHint("SDL_MOUSE_RELATIVE_SPEED_SCALE", buf);
    }
    ok = sdl::SetWindowRelativeMouseMode(window, enable);
    if (!ok)
        YQ_LOG_WARN("Could not set relative mouse mode: {}", sdl::GetError());
}

void Input::SetRelativeMouseMode(bool enable) {
    YQ_LOG_INFO("Setting relative mouse mode: {}", enable);
    bool ok = false;
    // The lambda writes ok through a reference to this stack frame, and ok is read right after, so
    // RunOnOwner has to have finished the call when it returns true.
    const bool ran = system::RunOnOwner([enable, &ok] { ApplyRelativeMouseMode(enable, ok); });
    // The flag changes on success alone, so after a failure it still tells the mode last set.
    if (ran && ok)
        relativeMouseMode = enable;
    else
        YQ_LOG_WARN("Could not apply relative mouse mode on the platform owner");
}

void Input::WarpMouse(float x, float y) {
    const bool ran = system::RunOnOwner([x, y] { sdl::WarpMouseInWindow(nullptr, x, y); });
    // The positions are updated at once, so queries in this frame see the new place without
    // waiting for a motion event. If the call did not run, they stay as they were.
    if (ran) {
        mousePos = Vec2f{x, y};
        uiPointerF = Vec2f{x, y};
    }
}

bool Input::GetEmulateMouseWithTouch() {
    const char* h = sdl::GetHint("SDL_TOUCH_MOUSE_EVENTS");
    // An unset hint counts as on, and just "0" turns it off. The opposite direction,
    // GetEmulateTouchWithMouse, reads an unset hint as off.
    return !h || std::strcmp(h, "0") != 0;
}

void Input::SetEmulateMouseWithTouch(bool emulate) { sdl::SetHint("SDL_TOUCH_MOUSE_EVENTS", emulate ? "1" : "0"); }

bool Input::GetEmulateTouchWithMouse() {
    const char* h = sdl::GetHint("SDL_MOUSE_TOUCH_EVENTS");
    return h && std::strcmp(h, "0") != 0;
}

void Input::SetEmulateTouchWithMouse(bool emulate) { sdl::SetHint("SDL_MOUSE_TOUCH_EVENTS", emulate ? "1" : "0"); }

// ---------------------------------------------------------------------------
// VR
// ---------------------------------------------------------------------------
void Input::PushVREvent(std::uint32_t time, const VRControllerEvent& e) {
    VREvent v;
    v.kind = VREvent::Controller;
    v.time = time;
    v.controller = e;
    vrEvents.push_back(std::move(v));
}

void Input::PushVREvent(std::uint32_t kind, std::uint32_t time, std::uint32_t type, const VRPose& pose) {
    VREvent v;
    v.kind = kind;
    v.time = time;
    v.trackedType = type;
    v.pose = pose;
    vrEvents.push_back(std::move(v));
}

// Plays the queued left-button events over the game-side state; the last one wins. With the button
// up and a press waiting in the queue the answer is true, which keeps a second press from being
// queued.
bool Input::LeftButtonHeldAfterQueue() const {
    bool held = mouseButtonsHeld.size() > 1 && mouseButtonsHeld[1];
    for (const auto& rec : pendingEvents) {
        const sdl::Event& e = rec->event;
        if ((e.type == sdl::EVENT_MOUSE_BUTTON_DOWN || e.type == sdl::EVENT_MOUSE_BUTTON_UP) &&
            e.button.button == sdl::BUTTON_LEFT)
            held = e.type == sdl::EVENT_MOUSE_BUTTON_DOWN;
    }
    return held;
}

void Input::QueueTriggerMouseButton(bool down, std::uint32_t time) {
    sdl::Event e = sdl::MakeEvent(down ? sdl::EVENT_MOUSE_BUTTON_DOWN : sdl::EVENT_MOUSE_BUTTON_UP);
    // From the milliseconds of GetTicks to the nanoseconds of SDL event timestamps: 5 becomes
    // 5000000.
    e.button.timestamp = std::uint64_t(time) * 1000000ull;
    e.button.button = sdl::BUTTON_LEFT;
    e.button.down = down;
    e.button.x = mousePos.x;
    e.button.y = mousePos.y;
    QueueEvent(e);
    vrTriggerMouseHeld = down;
}

// Compares the new state with the stored one and sends events in a fixed order: presence, poses,
// analogue values, then buttons. Hands other than 0 and 1 are ignored.
void Input::UpdateVRController(std::uint32_t hand, const VRControllerState& s) {
    if (hand > 1)
        return;
    const auto t = std::uint32_t(sdl::GetTicks());
    // Refers to the stored state, which holds the previous update until the assignment at the end.
    VRControllerState& p = vrControllers[hand];

    if (s.valid && !p.valid)
        PushVREvent(t, VRControllerEvent::Presence(hand, VRControllerAdded));
    else if (!s.valid && p.valid)
        PushVREvent(t, VRControllerEvent::Presence(hand, VRControllerRemoved));

    if (s.valid) {
        PushVREvent(t, VRControllerEvent(hand, VRControllerPoseEvent, s.controllerPose));
        PushVREvent(t, VRControllerEvent(hand, VRPointerPoseEvent, s.pointerPose));
        // Values at rest send no event, so a listener sees the analogue events stop and gets no
        // final zero.
        if (s.trigger > 0.01f)
            PushVREvent(t, VRControllerEvent(hand, VRIndexTriggerEvent, s.trigger));
        if (s.grip > 0.01f)
            PushVREvent(t, VRControllerEvent(hand, VRGripEvent, s.grip));
        // Squared length against 0.01, that is a deflection of more than 0.1.
        if (s.thumbstick.x * s.thumbstick.x + s.thumbstick.y * s.thumbstick.y > 0.01f)
            PushVREvent(t, VRControllerEvent(hand, VRThumbstickEvent, s.thumbstick));
        if (s.trackpad.x * s.trackpad.x + s.trackpad.y * s.trackpad.y > 0.01f)
            PushVREvent(t, VRControllerEvent(hand, VRTrackpadEvent, s.trackpad));
        if (hand == 1) {
            // The right index trigger stands in for the left mouse button. The VR
            // update runs after the frame's routing, so its events go to the queue
            // and are routed at the start of the next frame; until then the button's
            // state is the game-side one with whatever is already queued applied.
            // The trigger's own press also counts as held, so a press the UI took
            // (which leaves the game-side state untouched) is neither repeated every
            // frame nor left without its release.
            const bool held = vrTriggerMouseHeld || LeftButtonHeldAfterQueue();
            // Pressing needs more than 0.8 and releasing less than 0.1, so a trigger hovering in
            // between does not flicker. A pull of 0.85 presses, 0.5 changes nothing, 0.05
            // releases.
            const bool press = s.trigger > 0.8f && !held;
            // One call serves both cases: when the second condition let it through, press is false
            // and the event is a release.
            if (press || (s.trigger < 0.1f && held))
                QueueTriggerMouseButton(press, t);
        }
    } else if (hand == 1 && vrTriggerMouseHeld) {
        // A controller lost with the trigger down lets go of the button it held.
        QueueTriggerMouseButton(false, t);
    }

    for (int k = 0; k < kVRButtonSlots; ++k) {
        const std::uint32_t h = kVRButtonOrder[k];
        const int slot = VRButtonIndex(h);
        bool pressed;
        if (h == std::uint32_t(VRControllerButton::Trigger))
            pressed = p.trigger > 0.05f; // analogue values of the previous update
        else if (h == std::uint32_t(VRControllerButton::Grip))
            pressed = p.grip > 0.05f;
        else
            pressed = (s.buttons & h) != 0;
        bool& heldSlot = vrButtonsHeld[hand][std::size_t(slot)];
        // heldSlot still has the previous result here; comparing the two gives one event per
        // change, and the slot is overwritten after that.
        if (pressed && !heldSlot) {
            PushVREvent(t, VRControllerEvent(hand, VRButtonDownEvent, int(h)));
            vrButtonsDown[hand][std::size_t(slot)] = true;
        } else if (!pressed && heldSlot) {
            PushVREvent(t, VRControllerEvent(hand, VRButtonUpEvent, int(h)));
            vrButtonsUp[hand][std::size_t(slot)] = true;
        }
        heldSlot = pressed;
    }
    // Has to come last: the presence checks and the trigger and grip buttons above read the
    // previous values through p.
    p = s;
}

namespace {
// Common to headset and eye gaze; stored is the Input member and is overwritten at the end. A
// device that appears sends its added event, with an empty pose, ahead of its first real pose in
// the same update.
void UpdateTracked(Input& in, VRTrackedState& stored, const VRTrackedState& s, std::uint32_t kind) {
    const auto t = std::uint32_t(sdl::GetTicks());
    if (s.valid && !stored.valid)
        in.PushVREvent(kind, t, VRTrackedAdded, VRPose{});
    else if (!s.valid && stored.valid)
        in.PushVREvent(kind, t, VRTrackedRemoved, VRPose{});
    if (s.valid)
        in.PushVREvent(kind, t, VRTrackedPose, s.pose);
    stored = s;
}
} // namespace

void Input::UpdateVRHeadset(const VRTrackedState& s) { UpdateTracked(*this, vrHeadset, s, VREvent::Headset); }
void Input::UpdateVREyeGaze(const VRTrackedState& s) { UpdateTracked(*this, vrEyeGaze, s, VREvent::EyeGaze); }

// The hand is unsigned, so a negative number passed in becomes a large one and fails the same
// test.
bool Input::VRIsControllerValid(std::uint32_t hand) const { return hand <= 1 && vrControllers[hand].valid; }
bool Input::VRButtonDown(std::uint32_t hand, std::uint32_t button) const {
    return hand <= 1 && vrButtonsDown[hand][std::size_t(VRButtonIndex(button))];
}
bool Input::VRButton(std::uint32_t hand, std::uint32_t button) const {
    return hand <= 1 && vrButtonsHeld[hand][std::size_t(VRButtonIndex(button))];
}
bool Input::VRButtonUp(std::uint32_t hand, std::uint32_t button) const {
    return hand <= 1 && vrButtonsUp[hand][std::size_t(VRButtonIndex(button))];
}
float Input::VRHandTrigger(std::uint32_t hand) const { return hand <= 1 ? vrControllers[hand].grip : 0.0f; }
float Input::VRIndexTrigger(std::uint32_t hand) const { return hand <= 1 ? vrControllers[hand].trigger : 0.0f; }
Vec2f Input::VRThumbStick(std::uint32_t hand) const { return hand <= 1 ? vrControllers[hand].thumbstick : Vec2f{}; }
Vec2f Input::VRTrackpad(std::uint32_t hand) const { return hand <= 1 ? vrControllers[hand].trackpad : Vec2f{}; }

Vec3f Input::VRControllerPos(std::uint32_t hand) const {
    if (hand > 1)
        return {};
    const auto& m = vrControllers[hand].controllerPose.matrix;
    // Elements 12 to 14 are the translation part of the pose matrix.
    return {m[12], m[13], m[14]};
}

Vec3f Input::VRControllerDir(std::uint32_t hand) const {
    if (hand > 1)
        return {};
    const auto& m = vrControllers[hand].controllerPose.matrix;
    // Elements 4 to 6 are one axis of the matrix; normalising removes any scale, and the direction
    // returned is the opposite of that axis.
    Vec3f d{m[4], m[5], m[6]};
    d.Normalize();
    return {-d.x, -d.y, -d.z};
}

namespace {
std::pair<Vec3f, Quatf> PoseTransform(const VRPose& p, int space) {
    // Any value other than World selects the local pose.
    if (space == int(Space::World))
        return {p.position, p.rotation};
    return {p.positionLocal, p.rotationLocal};
}

// A pad button going down: "down" for the frame only when it was not held already (a
// repeated press event does not press it again).
template <class Set, class Button>
void PressPadButton(Set& down, Set& held, Button button) {
    if (!held.count(button)) {
        down.insert(button);
        held.insert(button);
    }
}

// Notes the release even if no press was seen. A template because the raw sets hold 16-bit numbers
// and the standard-layout sets hold ints.
template <class Set, class Button>
void ReleasePadButton(Set& up, Set& held, Button button) {
    up.insert(button);
    held.erase(button);
}
} // namespace

std::pair<Vec3f, Quatf> Input::VRControllerTransform(std::uint32_t hand, int space) const {
    if (hand > 1)
        return {Vec3f{}, Quatf{}};
    return PoseTransform(vrControllers[hand].controllerPose, space);
}

std::pair<Vec3f, Quatf> Input::VRPointerTransform(std::uint32_t hand, int space) const {
    if (hand > 1)
        return {Vec3f{}, Quatf{}};
    return PoseTransform(vrControllers[hand].pointerPose, space);
}

// ---------------------------------------------------------------------------
// Gamepads
// ---------------------------------------------------------------------------
void Input::AddGamepad(std::uint32_t id) {
    // A known device keeps its object, with its open handles and held buttons, when it is
    // announced again.
    if (gamepads.count(id))
        return;
    auto pad = std::make_shared<Gamepad>(id);
    if (!pad->joystick)
        pad->joystick = sdl::OpenJoystick(id);
    // Does nothing for a device SDL does not take for a gamepad; the gamepad added and remapped
    // events try again later.
    pad->Open();
    gamepads[id] = std::move(pad);
}

std::shared_ptr<Gamepad> Input::GetActiveGamepad() const {
    if (activeGamepadId < 0)
        return nullptr;
    // Removal does not reset the active id, so a device that is gone is simply not found and gives
    // null. The shared pointer keeps the object alive for its holder after that.
    auto it = gamepads.find(std::uint32_t(activeGamepadId));
    return it == gamepads.end() ? nullptr : it->second;
}

void Input::ApplyGamepadEvent(const sdl::Event& e) {
    if (e.type == sdl::EVENT_JOYSTICK_ADDED) {
        AddGamepad(e.jdevice.which);
        return;
    }
    // Every other rule names a device that must already be known.
    auto it = gamepads.find(e.jdevice.which);
    // The id is read through jdevice for all these events; SDL's joystick and gamepad event
    // structs have it at the same place.
    if (it == gamepads.end())
        return;
    Gamepad& pad = *it->second;
    const int id = int(pad.id);
    switch (e.type) {
    case sdl::EVENT_JOYSTICK_REMOVED:
        // The destructor does not close handles, so this must happen before the entry goes. A
        // script still holding the object then finds it unmapped.
        pad.Close();
        gamepads.erase(it); // scripts holding the device keep their reference
        break;
    case sdl::EVENT_GAMEPAD_ADDED:
    case sdl::EVENT_GAMEPAD_REMAPPED: pad.Open(); break;
    case sdl::EVENT_GAMEPAD_REMOVED: break; // removal goes through the joystick event
    case sdl::EVENT_JOYSTICK_AXIS_MOTION: {
        // Set before the deadzone is looked at, so the slightest axis motion makes this the active
        // device.
        activeGamepadId = id;
        if (e.jaxis.axis < Gamepad::kRawAxes) {
            const float q = e.jaxis.value > 0 ? float(e.jaxis.value) / 32767.0f : float(e.jaxis.value) / 32768.0f;
            float v = 0.0f;
            // The rest of the range is stretched so that values start from 0 at the deadzone's
            // edge: with 0.2, a reading of 0.6 gives 0.4 / 0.8 = 0.5, and -0.6 gives -0.5.
            if (q > Gamepad::kRawDeadzone)
                v = (q - Gamepad::kRawDeadzone) / (1.0f - Gamepad::kRawDeadzone);
            else if (q < -Gamepad::kRawDeadzone)
                v = (q + Gamepad::kRawDeadzone) / (1.0f - Gamepad::kRawDeadzone);
            pad.axes[e.jaxis.axis] = v;
        }
        break;
    }
    case sdl::EVENT_JOYSTICK_BALL_MOTION: activeGamepadId = id; break;
    case sdl::EVENT_JOYSTICK_HAT_MOTION:
        activeGamepadId = id;
        if (e.jhat.hat < Gamepad::kHats)
            pad.hats[e.jhat.hat] = e.jhat.value;
        break;
    case sdl::EVENT_JOYSTICK_BUTTON_DOWN:
        activeGamepadId = id;
        PressPadButton(pad.buttonsDown, pad.buttonsHeld, e.jbutton.button);
        break;
    case sdl::EVENT_JOYSTICK_BUTTON_UP:
        activeGamepadId = id;
        ReleasePadButton(pad.buttonsUp, pad.buttonsHeld, e.jbutton.button);
        break;
    case sdl::EVENT_GAMEPAD_AXIS_MOTION:
        activeGamepadId = id;
        // An axis outside the standard layout is dropped, but its device still becomes the active
        // one.
        if (e.gaxis.axis < sdl::GAMEPAD_AXIS_COUNT)
            pad.mappedAxes[e.gaxis.axis] = NormalizeGamepadAxis(e.gaxis.axis, e.gaxis.value);
        break;
    case sdl::EVENT_GAMEPAD_BUTTON_DOWN:
        activeGamepadId = id;
        PressPadButton(pad.mappedDown, pad.mappedHeld, e.gbutton.button);
        break;
    case sdl::EVENT_GAMEPAD_BUTTON_UP:
        activeGamepadId = id;
        ReleasePadButton(pad.mappedUp, pad.mappedHeld, e.gbutton.button);
        break;
    default: break;
    }
}

} // namespace yq
