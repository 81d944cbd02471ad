#pragma once
// yq::Input: keyboard, mouse, wheel, touch, joystick, gamepad and VR input,
// collected per frame for the client's routing, the UI, the world scene and
// the scripts.
//
// Per frame (the update-phase thread, no lock):
//   BeginFrame();                       // edges cleared, queued events first
//   PushPlatformEvent(e) ...            // platform events of this frame
//   SetViewportRect(...); ResetPoll();  // the client's walk:
//   while (auto* r = PollEvent()) { TrackShortcutKey(...); r->gameFocused = ...; ApplyEvent(r->event); }
//   queries (Key, MouseButton, ...)     // scripts, UI, world scene
//
// Three states live side by side: the frame's event list, the game-side state
// (built from the events the client applies) and the UI-side state (updated as
// the client polls). Key codes are 16-bit: 0..511 scancodes, 512 + n mouse
// button n.
//
// Index: records ... Input fields ... frame and routing ... key names ...
//        queries ... shortcuts/injection/release ... VR ... gamepads ... pointer

#include "Core/Script/Math/TQuaternion.h"
#include "Core/Script/Math/TVector2.h"
#include "Core/Script/Math/TVector3.h"
#include "Core/System/SDLPlatform.h"
#include "Core/UI/Gamepad.h"
#include "Core/UI/VRInput.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct lua_State;

namespace yq {

using KeyCode = std::uint16_t;
inline constexpr KeyCode kMouseButtonKeyBase = 512;

// Modifier scancodes.
inline constexpr KeyCode kKeyLCtrl = 224, kKeyLShift = 225, kKeyLAlt = 226, kKeyLGui = 227;
inline constexpr KeyCode kKeyRCtrl = 228, kKeyRShift = 229, kKeyRAlt = 230, kKeyRGui = 231;

// Written by the script component around a script's FixedUpdate, Update and
// LateUpdate calls (2 inside, 0 otherwise); the gated queries read it.
extern int ScriptCallContext;

// One event of the frame list: an owned copy of the platform event.
struct InputEventRecord {
    explicit InputEventRecord(const sdl::Event& e);
    InputEventRecord(const InputEventRecord&) = delete;
    InputEventRecord& operator=(const InputEventRecord&) = delete;

    sdl::Event event;
    int gameFocused = 0; // set by the client's routing
    std::string text;    // owned text of text-editing and text-input events
};

// The last event of everything that is down.
struct HeldInputState {
    std::map<std::uint32_t, sdl::Event> keys;
    std::map<std::uint8_t, sdl::Event> mouseButtons;
    std::map<std::int64_t, sdl::Event> fingers;

    void Update(const sdl::Event& e);
    // Release events for everything held (keys, then buttons, then fingers,
    // each ascending); the maps are emptied.
    std::vector<sdl::Event> TakeReleaseEvents();
};

struct FingerSample {
    bool down = false;
    float x = 0.0f, y = 0.0f;
};

class Input {
public:
    Input();
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    // The process-wide instance (built at program start, destroyed at exit).
    static Input& Get();

    // --- frame and routing ---------------------------------------------------
    void BeginFrame();
    void PushPlatformEvent(const sdl::Event& e);
    void QueueEvent(const sdl::Event& e);
    void ResetPoll();
    InputEventRecord* PollEvent();
    void ApplyEvent(const sdl::Event& e);
    void SetWindowSize(int w, int h);
    void SetViewportRect(int x0, int y0, int x1, int y1);
    static bool IsInputEventType(std::uint32_t type);

    // --- key names -----------------------------------------------------------
    static KeyCode KeyCodeFromName(std::string_view name);
    static std::string KeyNameFromCode(KeyCode code);

    // --- queries (gated ones answer nothing to game scripts while the gate is
    // closed) ----------------------------------------------------------------
    bool Key(KeyCode code) const;
    bool KeyDown(KeyCode code) const;
    bool KeyUp(KeyCode code) const;
    bool Key(std::string_view name) const { return Key(KeyCodeFromName(name)); }
    bool KeyDown(std::string_view name) const { return KeyDown(KeyCodeFromName(name)); }
    bool KeyUp(std::string_view name) const { return KeyUp(KeyCodeFromName(name)); }
    bool KeyCombo(const std::vector<std::string_view>& keys) const;
    bool KeyComboDown(const std::vector<std::string_view>& keys) const;
    // The client's four-key form.
    bool KeyComboDown(std::string_view k1, std::string_view k2, std::string_view k3, std::string_view k4) const;
    std::vector<std::string> KeyCombosDown() const;
    bool ShiftKey() const;
    bool CtrlKey() const;
    bool AltKey() const;

    bool MouseButtonDown(int button) const;
    bool MouseButton(int button) const;
    bool MouseButtonUp(int button) const;
    // Whether a mouse button is still held after the event last taken (PollEvent).
    bool MouseButtonHeldAtPoll() const { return !polledMouseButtonsHeld.empty(); }
    // Whether a key (scancode) is held as of the event last taken (PollEvent): a
    // modifier pressed or released later in the frame does not count yet.
    bool KeyHeldAtPoll(KeyCode scancode) const { return polledKeysHeld.count(scancode) != 0; }
    int MouseWheel() const;
    Vec2f MousePos() const;
    Vec2f MousePosLast() const;
    Vec2f MouseMove() const;
    Vec2f MousePosPerc() const;
    Vec2f MousePosPercLast() const;
    Vec2f MouseMovePerc() const;

    int NumFingers() const { return fingerCount; }
    std::vector<std::int64_t> Fingers() const;
    bool FingerDown(std::int64_t id) const { return fingersDown.count(id) != 0; }
    bool FingerUp(std::int64_t id) const { return fingersUp.count(id) != 0; }
    Vec2f FingerPos(std::int64_t id) const;
    float GesturePinch() const { return gesturePinch; }
    float GestureRotate() const { return gestureRotate; }
    Vec2f GestureMove() const;

    void SetAllowGameInput(bool allow) { allowGameInput = allow; }
    bool GetAllowGameInput() const { return allowGameInput; }

    // --- shortcuts, injection, releases --------------------------------------
    void TrackShortcutKey(const sdl::Event& e);
    void RecordShortcut(KeyCode code, const std::set<KeyCode>& held);
    // `lua` (may be null) receives the gate warning through its global print.
    void InjectKey(std::string_view key, bool down, lua_State* lua = nullptr);
    void InjectMouseButton(int button, bool down);
    void InjectMouseMove(float dxPerc, float dyPerc);
    void InjectMousePos(float xPerc, float yPerc);
    void InjectMouseWheel(int amount);
    // Injected events waiting for the next frame are held to this many: scripts come
    // from servers, and one wheel call could otherwise queue billions. Further
    // injections in that frame are dropped with one warning.
    static constexpr std::size_t kMaxInjectedEvents = 4096;
    void ClearInjected();
    void QueueReleaseOfHeld();
    void ReleaseAllHeld();

    // --- pointer services ------------------------------------------------------
    void SetRelativeMouseMode(bool enable);
    bool GetRelativeMouseMode() const { return relativeMouseMode; }
    void WarpMouse(float x, float y);
    static bool GetEmulateMouseWithTouch();
    static void SetEmulateMouseWithTouch(bool emulate);
    static bool GetEmulateTouchWithMouse();
    static void SetEmulateTouchWithMouse(bool emulate);

    // --- VR --------------------------------------------------------------------
    void UpdateVRController(std::uint32_t hand, const VRControllerState& s);
    void UpdateVRHeadset(const VRTrackedState& s);
    void UpdateVREyeGaze(const VRTrackedState& s);
    void PushVREvent(std::uint32_t time, const VRControllerEvent& e);
    void PushVREvent(std::uint32_t kind, std::uint32_t time, std::uint32_t type, const VRPose& pose);
    bool VRIsControllerValid(std::uint32_t hand) const;
    bool VRButtonDown(std::uint32_t hand, std::uint32_t button) const;
    bool VRButton(std::uint32_t hand, std::uint32_t button) const;
    bool VRButtonUp(std::uint32_t hand, std::uint32_t button) const;
    float VRHandTrigger(std::uint32_t hand) const;
    float VRIndexTrigger(std::uint32_t hand) const;
    Vec2f VRThumbStick(std::uint32_t hand) const;
    Vec2f VRTrackpad(std::uint32_t hand) const;
    Vec3f VRControllerPos(std::uint32_t hand) const;
    Vec3f VRControllerDir(std::uint32_t hand) const;
    std::pair<Vec3f, Quatf> VRControllerTransform(std::uint32_t hand, int space) const;
    std::pair<Vec3f, Quatf> VRPointerTransform(std::uint32_t hand, int space) const;

    // --- gamepads --------------------------------------------------------------
    void AddGamepad(std::uint32_t id);
    std::shared_ptr<Gamepad> GetActiveGamepad() const;
    const std::map<std::uint32_t, std::shared_ptr<Gamepad>>& Gamepads() const { return gamepads; }

    // --- Lua API (InputLua.cpp) -------------------------------------------------
    // Binds the `Input` usertype (client states only) and `Gamepad`, and registers
    // their doc classes; see InputLua.cpp for what a server-only state receives.
    static void LuaReg(lua_State* L, bool client);
    // Pushes the array of this frame's event tables and VR event tables.
    void GetEventsLua(lua_State* L, bool includeEditor) const;

    // --- state (declaration order as documented) -------------------------------
    bool allowGameInput = true;
    std::set<KeyCode> keysDown, keysHeld, keysUp;
    std::vector<std::string> shortcutsPressed;
    std::set<KeyCode> shortcutKeysHeld;
    Vec2f mousePos{}, mousePosLast{};
    Vec2f mouseMove{};
    std::vector<bool> mouseButtonsDown, mouseButtonsHeld, mouseButtonsUp;
    int mouseWheel = 0;
    bool relativeMouseMode = false;
    Vec2i windowSize{};
    Vec2i viewportOffset{}, viewportSize{};
    Vec2f viewportScale{};
    float gesturePinch = 0.0f, gestureRotate = 0.0f;
    Vec2f gestureMove{};
    Vec2f gestureLastCenter{};
    float gestureLastDistance = 0.0f, gestureLastAngle = 0.0f;
    bool gestureTracking = false;
    std::uint16_t fingerCount = 0;
    std::set<std::int64_t> fingersHeld;
    std::map<std::int64_t, FingerSample> fingersDown, fingerPositions, fingersUp;
    std::array<VRControllerState, 2> vrControllers{};
    VRTrackedState vrHeadset{}, vrEyeGaze{};
    std::array<std::array<bool, kVRButtonSlots>, 2> vrButtonsDown{}, vrButtonsHeld{}, vrButtonsUp{};
    std::map<std::uint32_t, std::shared_ptr<Gamepad>> gamepads;
    int activeGamepadId = -1;
    std::vector<VREvent> vrEvents;
    // The right index trigger's emulated left-button press is outstanding.
    bool vrTriggerMouseHeld = false;
    HeldInputState heldInputs;
    std::vector<std::unique_ptr<InputEventRecord>> frameEvents;
    std::size_t pollCursor = 0;
    std::vector<std::unique_ptr<InputEventRecord>> pendingEvents;
    std::set<std::uint32_t> uiKeysHeld, uiKeysDown, uiKeysUp;
    std::set<std::uint8_t> uiButtonsHeld, uiButtonsDown, uiButtonsUp;
    // Mouse buttons held as of the events taken so far, touches apart. `heldInputs`
    // already holds every event of the frame; this follows the cursor, so a release
    // that leaves no button held shows as such even when a later event presses again.
    // Like the keys below, each walk starts from what was held when the frame began:
    // a release in a frame whose events nobody took leaves no button held.
    std::set<std::uint8_t> polledMouseButtonsHeld, mouseButtonsHeldAtFrameStart;
    // Scancodes held as of the events taken so far. Each walk of the frame starts from
    // what was held when the frame began, so a frame whose events nobody took leaves
    // no stale key behind.
    std::set<std::uint32_t> polledKeysHeld, keysHeldAtFrameStart;
    Vec2i uiPointer{};
    Vec2f uiPointerF{};

private:
    bool Gated() const;
    void PressKeyCode(KeyCode code);
    void ReleaseKeyCode(KeyCode code);
    void GrowMouseButtons(std::size_t bit);
    void GestureStep();
    // Game-side state of the left button once the queued events are applied.
    bool LeftButtonHeldAfterQueue() const;
    void QueueTriggerMouseButton(bool down, std::uint32_t time);
    void ApplyGamepadEvent(const sdl::Event& e);
    // Queues an injected event unless kMaxInjectedEvents are already waiting.
    bool QueueInjected(const sdl::Event& e);
    bool injectionOverflowWarned = false;
    static bool ComboHeldCount(const std::set<KeyCode>& held, std::size_t n);
};

// The owner-thread task of relative mouse mode.
void ApplyRelativeMouseMode(bool enable, bool& ok);

} // namespace yq
