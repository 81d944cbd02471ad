#pragma once
// The one door to SDL. Every other file of the program talks to the platform
// through this header, never through SDL's own headers.
//
// The code above this layer is written against SDL3's vocabulary: event type
// numbers, the field names of the event records, scancodes, key codes, window
// flags, display ids and gamepad enums all follow SDL3. The implementation runs
// on SDL2 and translates in both directions (events read with PollEvent arrive in
// SDL3 form; events handed to PushEvent are turned back into SDL2 events), so
// synthetic events pushed by tests travel through SDL's real event queue.
//
// Index:
//   event types and records ........ EventType, Event
//   initialisation, hints, clock ... Init, Quit, SetHint, GetTicks
//   event queue .................... PollEvent, PushEvent, RegisterEvents
//   keyboard and mouse ............. GetScancodeFromName, GetKeyFromName, SetWindowRelativeMouseMode
//   windows and displays ........... CreateWindow, GetDisplays, full-screen modes
//   native messages ................ NativeMessage, SetNativeMessageHook
//   joysticks and gamepads ......... OpenJoystick, OpenGamepad, virtual devices

#include <cstdint>
#include <string>
#include <vector>

namespace yq::sdl {

// ---------------------------------------------------------------------------
// Event types (SDL3 numbering)
// ---------------------------------------------------------------------------
enum EventType : std::uint32_t {
    EVENT_FIRST = 0,
    EVENT_QUIT = 0x100,
    EVENT_TERMINATING = 0x101,
    EVENT_LOW_MEMORY = 0x102,
    EVENT_WILL_ENTER_BACKGROUND = 0x103,
    EVENT_DID_ENTER_BACKGROUND = 0x104,
    EVENT_WILL_ENTER_FOREGROUND = 0x105,
    EVENT_DID_ENTER_FOREGROUND = 0x106,
    EVENT_LOCALE_CHANGED = 0x107,
    EVENT_SYSTEM_THEME_CHANGED = 0x108,

    EVENT_DISPLAY_ORIENTATION = 0x151,
    EVENT_DISPLAY_ADDED = 0x152,
    EVENT_DISPLAY_REMOVED = 0x153,
    EVENT_DISPLAY_MOVED = 0x154,
    EVENT_DISPLAY_DESKTOP_MODE_CHANGED = 0x155,
    EVENT_DISPLAY_CURRENT_MODE_CHANGED = 0x156,
    EVENT_DISPLAY_CONTENT_SCALE_CHANGED = 0x157,

    EVENT_WINDOW_SHOWN = 0x202,
    EVENT_WINDOW_HIDDEN = 0x203,
    EVENT_WINDOW_EXPOSED = 0x204,
    EVENT_WINDOW_MOVED = 0x205,
    EVENT_WINDOW_RESIZED = 0x206,
    EVENT_WINDOW_PIXEL_SIZE_CHANGED = 0x207,
    EVENT_WINDOW_MINIMIZED = 0x209,
    EVENT_WINDOW_MAXIMIZED = 0x20A,
    EVENT_WINDOW_RESTORED = 0x20B,
    EVENT_WINDOW_MOUSE_ENTER = 0x20C,
    EVENT_WINDOW_MOUSE_LEAVE = 0x20D,
    EVENT_WINDOW_FOCUS_GAINED = 0x20E,
    EVENT_WINDOW_FOCUS_LOST = 0x20F,
    EVENT_WINDOW_CLOSE_REQUESTED = 0x210,
    EVENT_WINDOW_HIT_TEST = 0x211,
    EVENT_WINDOW_ICCPROF_CHANGED = 0x212,
    EVENT_WINDOW_DISPLAY_CHANGED = 0x213,
    EVENT_WINDOW_DISPLAY_SCALE_CHANGED = 0x214,

    EVENT_KEY_DOWN = 0x300,
    EVENT_KEY_UP = 0x301,
    EVENT_TEXT_EDITING = 0x302,
    EVENT_TEXT_INPUT = 0x303,
    EVENT_KEYMAP_CHANGED = 0x304,

    EVENT_MOUSE_MOTION = 0x400,
    EVENT_MOUSE_BUTTON_DOWN = 0x401,
    EVENT_MOUSE_BUTTON_UP = 0x402,
    EVENT_MOUSE_WHEEL = 0x403,

    EVENT_JOYSTICK_AXIS_MOTION = 0x600,
    EVENT_JOYSTICK_BALL_MOTION = 0x601,
    EVENT_JOYSTICK_HAT_MOTION = 0x602,
    EVENT_JOYSTICK_BUTTON_DOWN = 0x603,
    EVENT_JOYSTICK_BUTTON_UP = 0x604,
    EVENT_JOYSTICK_ADDED = 0x605,
    EVENT_JOYSTICK_REMOVED = 0x606,
    EVENT_JOYSTICK_BATTERY_UPDATED = 0x607,

    EVENT_GAMEPAD_AXIS_MOTION = 0x650,
    EVENT_GAMEPAD_BUTTON_DOWN = 0x651,
    EVENT_GAMEPAD_BUTTON_UP = 0x652,
    EVENT_GAMEPAD_ADDED = 0x653,
    EVENT_GAMEPAD_REMOVED = 0x654,
    EVENT_GAMEPAD_REMAPPED = 0x655,

    EVENT_FINGER_DOWN = 0x700,
    EVENT_FINGER_UP = 0x701,
    EVENT_FINGER_MOTION = 0x702,
    EVENT_FINGER_CANCELED = 0x703,

    EVENT_CLIPBOARD_UPDATE = 0x900,

    EVENT_DROP_FILE = 0x1000,
    EVENT_DROP_TEXT = 0x1001,
    EVENT_DROP_BEGIN = 0x1002,
    EVENT_DROP_COMPLETE = 0x1003,
    EVENT_DROP_POSITION = 0x1004, // never sent by SDL2: drops carry no position there

    EVENT_USER = 0x8000,
    EVENT_LAST = 0xFFFF,
};

// Mouse wheel direction values.
inline constexpr std::uint32_t MOUSEWHEEL_NORMAL = 0;
inline constexpr std::uint32_t MOUSEWHEEL_FLIPPED = 1;

// Mouse button numbers.
inline constexpr std::uint8_t BUTTON_LEFT = 1;
inline constexpr std::uint8_t BUTTON_MIDDLE = 2;
inline constexpr std::uint8_t BUTTON_RIGHT = 3;

// Key codes (SDL3 numbering) and modifier masks the program looks at by name.
inline constexpr std::uint32_t KEY_AC_BACK = 0x4000011Au;
inline constexpr std::uint32_t KEY_RETURN = 0x0Du;
inline constexpr std::uint32_t KEY_F11 = 0x40000044u;
inline constexpr std::uint32_t KEY_LCTRL = 0x400000E0u, KEY_LSHIFT = 0x400000E1u, KEY_LALT = 0x400000E2u;
inline constexpr std::uint32_t KEY_RCTRL = 0x400000E4u, KEY_RSHIFT = 0x400000E5u, KEY_RALT = 0x400000E6u;
inline constexpr std::uint16_t KMOD_LALT = 0x0100, KMOD_RALT = 0x0200, KMOD_ALT = 0x0300;

// Hat bit masks.
inline constexpr std::uint8_t HAT_CENTERED = 0, HAT_UP = 1, HAT_RIGHT = 2, HAT_DOWN = 4, HAT_LEFT = 8;

// ---------------------------------------------------------------------------
// Event records (SDL3 field names; every record starts with type and timestamp)
// ---------------------------------------------------------------------------
struct CommonEvent {
    std::uint32_t type;
    std::uint64_t timestamp; // nanoseconds
};

struct DisplayEvent {
    std::uint32_t type;
    std::uint64_t timestamp;
    std::uint32_t displayID;
    std::int32_t data1, data2;
};

struct WindowEvent {
    std::uint32_t type;
    std::uint64_t timestamp;
    std::uint32_t windowID;
    std::int32_t data1, data2;
};

struct KeyboardEvent {
    std::uint32_t type;
    std::uint64_t timestamp;
    std::uint32_t windowID;
    std::uint32_t which;
    std::uint32_t scancode;
    std::uint32_t key;
    std::uint16_t mod;
    std::uint16_t raw;
    bool down;
    bool repeat;
};

struct TextEditingEvent {
    std::uint32_t type;
    std::uint64_t timestamp;
    std::uint32_t windowID;
    const char* text;
    std::int32_t start, length;
};

struct TextInputEvent {
    std::uint32_t type;
    std::uint64_t timestamp;
    std::uint32_t windowID;
    const char* text;
};

struct MouseMotionEvent {
    std::uint32_t type;
    std::uint64_t timestamp;
    std::uint32_t windowID;
    std::uint32_t which;
    std::uint32_t state;
    float x, y, xrel, yrel;
};

struct MouseButtonEvent {
    std::uint32_t type;
    std::uint64_t timestamp;
    std::uint32_t windowID;
    std::uint32_t which;
    std::uint8_t button;
    bool down;
    std::uint8_t clicks;
    float x, y;
};

struct MouseWheelEvent {
    std::uint32_t type;
    std::uint64_t timestamp;
    std::uint32_t windowID;
    std::uint32_t which;
    float x, y;
    std::uint32_t direction;
    float mouse_x, mouse_y;
    std::int32_t integer_x, integer_y;
};

struct JoyAxisEvent {
    std::uint32_t type;
    std::uint64_t timestamp;
    std::uint32_t which;
    std::uint8_t axis;
    std::int16_t value;
};

struct JoyBallEvent {
    std::uint32_t type;
    std::uint64_t timestamp;
    std::uint32_t which;
    std::uint8_t ball;
    std::int16_t xrel, yrel;
};

struct JoyHatEvent {
    std::uint32_t type;
    std::uint64_t timestamp;
    std::uint32_t which;
    std::uint8_t hat;
    std::uint8_t value;
};

struct JoyButtonEvent {
    std::uint32_t type;
    std::uint64_t timestamp;
    std::uint32_t which;
    std::uint8_t button;
    bool down;
};

struct JoyDeviceEvent {
    std::uint32_t type;
    std::uint64_t timestamp;
    std::uint32_t which; // instance id
};

struct GamepadAxisEvent {
    std::uint32_t type;
    std::uint64_t timestamp;
    std::uint32_t which;
    std::uint8_t axis;
    std::int16_t value;
};

struct GamepadButtonEvent {
    std::uint32_t type;
    std::uint64_t timestamp;
    std::uint32_t which;
    std::uint8_t button;
    bool down;
};

struct GamepadDeviceEvent {
    std::uint32_t type;
    std::uint64_t timestamp;
    std::uint32_t which; // instance id
};

struct TouchFingerEvent {
    std::uint32_t type;
    std::uint64_t timestamp;
    std::uint64_t touchID;
    std::uint64_t fingerID;
    float x, y, dx, dy, pressure;
    std::uint32_t windowID;
};

struct DropEvent {
    std::uint32_t type;
    std::uint64_t timestamp;
    std::uint32_t windowID;
    float x, y;
    const char* source;
    const char* data;
};

struct UserEvent {
    std::uint32_t type;
    std::uint64_t timestamp;
    std::uint32_t windowID;
    std::int32_t code;
    void* data1;
    void* data2;
};

// One platform event. Plain data: copying it copies the text pointers, not the
// texts (owners of long-lived copies keep the texts themselves).
union Event {
    std::uint32_t type;
    CommonEvent common;
    DisplayEvent display;
    WindowEvent window;
    KeyboardEvent key;
    TextEditingEvent edit;
    TextInputEvent text;
    MouseMotionEvent motion;
    MouseButtonEvent button;
    MouseWheelEvent wheel;
    JoyAxisEvent jaxis;
    JoyBallEvent jball;
    JoyHatEvent jhat;
    JoyButtonEvent jbutton;
    JoyDeviceEvent jdevice;
    GamepadAxisEvent gaxis;
    GamepadButtonEvent gbutton;
    GamepadDeviceEvent gdevice;
    TouchFingerEvent tfinger;
    DropEvent drop;
    UserEvent user;
    std::uint8_t padding[128];
};
static_assert(sizeof(Event) == 128);

// An event with every byte zero and the given type.
Event MakeEvent(std::uint32_t type);

// ---------------------------------------------------------------------------
// Initialisation, errors, hints, clock
// ---------------------------------------------------------------------------
inline constexpr std::uint32_t INIT_VIDEO = 0x20;
inline constexpr std::uint32_t INIT_JOYSTICK = 0x200;
inline constexpr std::uint32_t INIT_GAMEPAD = 0x2000;
inline constexpr std::uint32_t INIT_EVENTS = 0x4000;

// Starts the given subsystems (SDL3 flag values); false with GetError on failure.
bool Init(std::uint32_t flags);
void QuitSubSystem(std::uint32_t flags);
void Quit();
const char* GetError();
// True on the thread that first initialised SDL through this layer; before any thread
// has, true on the process's initial thread (the one that ran main).
bool IsMainThread();
// Milliseconds since SDL started.
std::uint64_t GetTicks();
// The SDL version the program was built against, e.g. "2.26.5".
std::string GetCompiledVersionText();
// The per-user preference folder for the organisation and application (created when
// missing, ends with '/'); empty when there is none.
std::string GetPrefPath(const char* organisation, const char* application);
// Clipboard text; the error text of a refused write goes to `error` when given.
bool SetClipboardText(const std::string& text, std::string* error = nullptr);
std::string GetClipboardText();
// System memory in MiB.
int GetSystemRAM();

// Hints go by their SDL3 names (e.g. "SDL_VIDEO_DRIVER"), turned into SDL2's where
// they differ.
const char* GetHint(const char* name);
bool SetHint(const char* name, const char* value);
// Removes a hint set by SetHint (back to SDL's default).
void ResetHint(const char* name);

// ---------------------------------------------------------------------------
// Event queue
// ---------------------------------------------------------------------------
// Takes the next event, translated to SDL3 form. Texts of text and drop events
// stay valid until the next PollEvent on the same thread.
bool PollEvent(Event* event);
// True when the next PollEvent surely pumps SDL before it takes an event (no second
// event of an earlier SDL event waits, SDL's poll sentinel is off): a poll turn that
// starts with such a poll needs no PumpEvents of its own.
bool NextPollPumps();
// Hands an event to SDL's queue; false when SDL refuses it or the type cannot
// be carried.
bool PushEvent(const Event& event);
void PumpEvents();
// Discards queued events whose type lies in [minType, maxType] (SDL3 numbers).
void FlushEvents(std::uint32_t minType, std::uint32_t maxType);
// Reserves `count` user event types; returns the first, or 0 when none are left.
std::uint32_t RegisterEvents(int count);
// SDL's allocator, for texts that travel in user events (the receiver frees them).
char* StrDup(const char* text);
void Free(void* memory);

// ---------------------------------------------------------------------------
// Keyboard and mouse
// ---------------------------------------------------------------------------
struct Window; // opaque window handle

std::uint32_t GetScancodeFromName(const char* name); // 0 when unknown
// SDL3 key code of a key name (SDL's names without regard to case, or one character,
// which names the key that types it); 0 when unknown.
std::uint32_t GetKeyFromName(const char* name);
const char* GetScancodeName(std::uint32_t scancode); // "" when unnamed
std::uint32_t GetKeyFromScancode(std::uint32_t scancode, std::uint16_t modstate, bool keyEvent);
Window* GetKeyboardFocus();
Window* GetMouseFocus();
// The pointer in desktop coordinates; returns the held buttons' mask.
std::uint32_t GetGlobalMouseState(float* x, float* y);
bool SetWindowRelativeMouseMode(Window* window, bool enabled);
bool GetWindowRelativeMouseMode(Window* window);
// A null window means the window with mouse focus.
void WarpMouseInWindow(Window* window, float x, float y);

// ---------------------------------------------------------------------------
// Windows and displays
// ---------------------------------------------------------------------------
// Window flags (SDL3 values).
inline constexpr std::uint64_t WINDOW_FULLSCREEN = 0x1;
inline constexpr std::uint64_t WINDOW_OPENGL = 0x2;
inline constexpr std::uint64_t WINDOW_HIDDEN = 0x8;
inline constexpr std::uint64_t WINDOW_BORDERLESS = 0x10;
inline constexpr std::uint64_t WINDOW_RESIZABLE = 0x20;
inline constexpr std::uint64_t WINDOW_MINIMIZED = 0x40;
inline constexpr std::uint64_t WINDOW_MAXIMIZED = 0x80;
inline constexpr std::uint64_t WINDOW_INPUT_FOCUS = 0x200;
inline constexpr std::uint64_t WINDOW_MOUSE_FOCUS = 0x400;
inline constexpr std::uint64_t WINDOW_HIGH_PIXEL_DENSITY = 0x2000;

// SDL's "centred" window position value.
inline constexpr int WINDOWPOS_CENTERED = 0x2FFF0000;

using DisplayID = std::uint32_t; // 0 = none; displays are numbered from 1

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

struct DisplayMode {
    DisplayID displayID = 0;
    std::uint32_t format = 0;
    int w = 0, h = 0;
    float pixel_density = 1.0f;
    float refresh_rate = 0.0f;
};

Window* CreateWindow(const char* title, int w, int h, std::uint64_t flags);
void DestroyWindow(Window* window);
std::uint32_t GetWindowID(Window* window);
Window* GetWindowFromID(std::uint32_t id);
std::uint64_t GetWindowFlags(Window* window);
bool SetWindowTitle(Window* window, const char* title);
std::string GetWindowTitle(Window* window);
bool SetWindowPosition(Window* window, int x, int y);
bool GetWindowPosition(Window* window, int* x, int* y);
bool SetWindowSize(Window* window, int w, int h);
bool GetWindowSize(Window* window, int* w, int* h);
bool GetWindowSizeInPixels(Window* window, int* w, int* h);
bool SetWindowBordered(Window* window, bool bordered);
bool ShowWindow(Window* window);
bool RaiseWindow(Window* window);
bool MaximizeWindow(Window* window);
bool MinimizeWindow(Window* window);
bool RestoreWindow(Window* window);
// Waits (briefly) until pending changes of the window have been applied.
bool SyncWindow(Window* window);
// Full screen: with no full-screen mode set the window covers the desktop
// (borderless); with one set it switches the display to that mode (exclusive).
bool SetWindowFullscreen(Window* window, bool fullscreen);
bool SetWindowFullscreenMode(Window* window, const DisplayMode* mode);
// The window's exclusive mode, or false when it has none (desktop full screen).
bool GetWindowFullscreenMode(Window* window, DisplayMode* mode);

std::vector<DisplayID> GetDisplays();
DisplayID GetPrimaryDisplay();
DisplayID GetDisplayForWindow(Window* window);
bool GetDisplayBounds(DisplayID display, Rect* rect);
bool GetDisplayUsableBounds(DisplayID display, Rect* rect);
bool GetDesktopDisplayMode(DisplayID display, DisplayMode* mode);
std::vector<DisplayMode> GetFullscreenDisplayModes(DisplayID display);
// The full-screen mode of the display nearest to the request: the smallest mode
// that is at least the requested size, and among those the refresh rate nearest
// the request (the highest when the request is 0); false when no mode is large
// enough.
bool GetClosestFullscreenDisplayMode(DisplayID display, int w, int h, float refreshRate,
                                     bool includeHighDensity, DisplayMode* mode);
// Content scale of a display: the system's DPI / 96 (1.0 when unknown).
float GetDisplayContentScale(DisplayID display);
// Display scale of a window = pixel density x content scale of its display.
float GetWindowDisplayScale(Window* window);
// Drawable pixels per window unit.
float GetWindowPixelDensity(Window* window);

// Test seam: the X server under test cannot change its DPI at run time, so a
// content scale may be forced for every display (a value <= 0 removes it).
void SetContentScaleOverride(float scale);

// Native handles of a window (on X11: the X window id and the Display pointer).
struct WindowProperties {
    void* nativeWindow = nullptr;
    void* nativeInstance = nullptr;
    const char* windowKey = "";   // property name of the window handle
    const char* instanceKey = ""; // property name of the instance handle
};
bool GetWindowProperties(Window* window, WindowProperties* props);

// OpenGL contexts of windows created with WINDOW_OPENGL.
using GLContext = void*;
GLContext GL_CreateContext(Window* window);

// What the render back end asks of its context.
struct GLContextRequest {
    int major = 3;
    int minor = 3;
    bool debug = false;
    int depthBits = 24;  // 24, 32 or 0
    int stencilBits = 8; // 8 or 0
};
// A core-profile, forward-compatible context of the requested version (RGBA8,
// double-buffered, the requested depth and stencil bits), current afterwards;
// null with GetError on failure.
GLContext GL_CreateContext(Window* window, const GLContextRequest& request);
bool GL_GetDrawableSize(Window* window, int* w, int* h);
// Bits of the current context's default framebuffer.
struct GLFramebufferBits {
    int red = 0, green = 0, blue = 0, alpha = 0, depth = 0, stencil = 0;
};
bool GL_GetFramebufferBits(GLFramebufferBits* bits);
bool GL_MakeCurrent(Window* window, GLContext context);
bool GL_DestroyContext(GLContext context);
bool GL_SwapWindow(Window* window);
bool GL_SetSwapInterval(int interval);
void* GL_GetProcAddress(const char* name);

// ---------------------------------------------------------------------------
// Native window messages
// ---------------------------------------------------------------------------
// The DPI-change message of desktop systems that send one. The hook returns
// false when it handled the message, true to let the platform process it.
inline constexpr std::uint32_t NATIVE_MSG_DPICHANGED = 0x02E0;

struct NativeMessage {
    std::uint32_t message = 0;
    void* window = nullptr;     // native window handle
    int newDpiX = 96, newDpiY = 96;
    const Rect* suggested = nullptr; // suggested outer rectangle, may be null
};

using NativeMessageHook = bool (*)(void* userdata, NativeMessage* msg);
void SetNativeMessageHook(NativeMessageHook hook, void* userdata);
NativeMessageHook GetNativeMessageHook(void** userdata);
// Offers a message to the installed hook; true (platform processes it) when no
// hook is installed. X11 sends no such message; other platforms' pumps call this.
bool DispatchNativeMessage(NativeMessage* msg);

// ---------------------------------------------------------------------------
// Joysticks and gamepads (instance ids throughout, as in SDL3)
// ---------------------------------------------------------------------------
struct Joystick;
struct Gamepad;
using JoystickID = std::uint32_t;

enum GamepadType : int {
    GAMEPAD_TYPE_UNKNOWN = 0,
    GAMEPAD_TYPE_STANDARD,
    GAMEPAD_TYPE_XBOX360,
    GAMEPAD_TYPE_XBOXONE,
    GAMEPAD_TYPE_PS3,
    GAMEPAD_TYPE_PS4,
    GAMEPAD_TYPE_PS5,
    GAMEPAD_TYPE_NINTENDO_SWITCH_PRO,
    GAMEPAD_TYPE_NINTENDO_SWITCH_JOYCON_LEFT,
    GAMEPAD_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT,
    GAMEPAD_TYPE_NINTENDO_SWITCH_JOYCON_PAIR,
    GAMEPAD_TYPE_GAMECUBE,
};

enum GamepadButtonLabel : int {
    GAMEPAD_BUTTON_LABEL_UNKNOWN = 0,
    GAMEPAD_BUTTON_LABEL_A,
    GAMEPAD_BUTTON_LABEL_B,
    GAMEPAD_BUTTON_LABEL_X,
    GAMEPAD_BUTTON_LABEL_Y,
    GAMEPAD_BUTTON_LABEL_CROSS,
    GAMEPAD_BUTTON_LABEL_CIRCLE,
    GAMEPAD_BUTTON_LABEL_SQUARE,
    GAMEPAD_BUTTON_LABEL_TRIANGLE,
};

inline constexpr int GAMEPAD_BUTTON_COUNT = 26; // South .. Misc6
inline constexpr int GAMEPAD_AXIS_COUNT = 6;    // LeftX .. RightTrigger

Joystick* OpenJoystick(JoystickID id);
void CloseJoystick(Joystick* joystick);
Joystick* GetJoystickFromID(JoystickID id);
const char* GetJoystickName(Joystick* joystick); // null when unknown
std::string GetJoystickGUIDStringForID(JoystickID id); // 32 hex digits
std::uint16_t GetJoystickVendorForID(JoystickID id);
std::uint16_t GetJoystickProductForID(JoystickID id);
bool RumbleJoystick(Joystick* joystick, std::uint16_t low, std::uint16_t high, std::uint32_t ms);

bool IsGamepad(JoystickID id);
Gamepad* OpenGamepad(JoystickID id);
void CloseGamepad(Gamepad* gamepad);
const char* GetGamepadName(Gamepad* gamepad); // null when unknown
std::int16_t GetGamepadAxis(Gamepad* gamepad, int axis);
bool GetGamepadButton(Gamepad* gamepad, int button);
GamepadType GetGamepadType(Gamepad* gamepad);
const char* GetGamepadStringForType(GamepadType type); // null for unknown
GamepadButtonLabel GetGamepadButtonLabel(Gamepad* gamepad, int button);
// Adds a mapping line ("guid,name,a:b0,..."); returns 1 new, 0 updated, -1 error.
int AddGamepadMapping(const char* mapping);

// Virtual devices (used by tests and by input replays). AttachVirtualJoystick
// returns the new device's instance id, or 0 on failure.
JoystickID AttachVirtualJoystick(int axes, int buttons, int hats, bool gamepadType);
bool DetachVirtualJoystick(JoystickID id);
bool SetJoystickVirtualAxis(Joystick* joystick, int axis, std::int16_t value);
bool SetJoystickVirtualButton(Joystick* joystick, int button, bool down);
bool SetJoystickVirtualHat(Joystick* joystick, int hat, std::uint8_t value);
void UpdateJoysticks();

} // namespace yq::sdl
