// SDL2 implementation of the platform layer (see SDLPlatform.h).
//
// Index:
//   scancode and key code translation (SDL2 <-> SDL3 numbering)
//   event translation (FromSDL2, ToSDL2) and the carrier event
//   initialisation, hints, queue
//   windows, displays, full-screen modes
//   joysticks and gamepads

#include "Core/System/SDLPlatform.h"
#include "Core/System/SDLPointer.h"

#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace yq::sdl {
namespace {

// Presents SDL3's numbering, ids and event shapes to the program while calling SDL2 underneath.
// PollEvent brings SDL2 events in through FromSDL2 and PushEvent sends events out through ToSDL2;
// what has no SDL2 form is queued as a heap copy inside a registered carrier event, which the poll
// unpacks and frees. Windows, joysticks and gamepads are SDL2's own pointers under opaque types.
// Display and joystick ids are SDL2's numbers plus one, which leaves 0 for "none". Init registers
// the carrier and records the main thread, so it has to succeed before a carried event can be
// pushed.
SDL_Window* W(Window* w) { return reinterpret_cast<SDL_Window*>(w); }
// A null pointer stays null through the cast, so a failed SDL2 lookup or creation reaches the
// caller as a null Window.
Window* Y(SDL_Window* w) { return reinterpret_cast<Window*>(w); }
SDL_Joystick* J(Joystick* j) { return reinterpret_cast<SDL_Joystick*>(j); }
SDL_GameController* G(Gamepad* g) { return reinterpret_cast<SDL_GameController*>(g); }

// ---------------------------------------------------------------------------
// Scancodes: 0..256 and 287..290 are numbered alike; the media and
// application-control keys between were renumbered.
// ---------------------------------------------------------------------------
struct ScancodePair {
    // The same physical key in SDL2's numbering (v2) and in SDL3's (v3).
    std::uint16_t v2, v3;
};
// Searched from either side: by v2 in Scancode2To3 and by v3 in Scancode3To2. A number may stand
// on both sides with different meanings (262 is AUDIOMUTE on the left and MEDIA_PLAY on the
// right), so a value must be translated exactly once.
constexpr ScancodePair kScancodeMoves[] = {
    {258, 267}, // AUDIONEXT -> MEDIA_NEXT_TRACK
    {259, 268}, // AUDIOPREV -> MEDIA_PREVIOUS_TRACK
    {260, 269}, // AUDIOSTOP -> MEDIA_STOP
    {261, 262}, // AUDIOPLAY -> MEDIA_PLAY
    {262, 127}, // AUDIOMUTE -> MUTE
    {263, 272}, // MEDIASELECT -> MEDIA_SELECT
    {268, 280}, // AC_SEARCH
    {269, 281}, // AC_HOME
    {270, 282}, // AC_BACK
    {271, 283}, // AC_FORWARD
    {272, 284}, // AC_STOP
    {273, 285}, // AC_REFRESH
    {274, 286}, // AC_BOOKMARKS
    {281, 270}, // EJECT -> MEDIA_EJECT
    {282, 258}, // SLEEP
    {285, 266}, // AUDIOREWIND -> MEDIA_REWIND
    {286, 265}, // AUDIOFASTFORWARD -> MEDIA_FAST_FORWARD
};

// Numbers outside the renumbered block pass through, those inside it go by the table, and the rest
// become 0 (unknown). Thus 4 stays 4, 258 becomes 267, and 264, which has no row, becomes 0.
std::uint32_t Scancode2To3(std::uint32_t s) {
    // 512 is the size of the scancode table in both versions; larger values are no scancodes and
    // fall through to 0.
    if (s <= 257 || (s >= 287 && s < 512))
        return s;
    for (const auto& p : kScancodeMoves)
        if (p.v2 == s)
            return p.v3;
    return 0; // keys SDL3 no longer names
}

// The reverse of Scancode2To3, except for the mute key: 262 comes in as 127, and 127 goes back as
// 127 because its row is skipped here and the pass-through range below takes it.
std::uint32_t Scancode3To2(std::uint32_t s) {
    for (const auto& p : kScancodeMoves)
        if (p.v3 == s && !(s == 127)) // MUTE exists under 127 in both
            return p.v2;
    // Tested after the table, so that SDL3 numbers with a row are moved first; an SDL3 number in
    // 258..286 without a row, such as 259, ends as 0.
    if (s <= 257 || (s >= 287 && s < 512))
        return s;
    return 0;
}

// The bit SDL sets in a key code that stands for a scancode because the key yields no character.
// Both versions use the same bit.
constexpr std::uint32_t kScancodeMask = 1u << 30;

// Character keys are numbered alike and pass unchanged: 'a' is 97 on both sides. With the mask bit
// set, the scancode inside is renumbered and the bit put back, so 0x40000102 (258) becomes
// 0x4000010B (267).
std::uint32_t Key2To3(std::uint32_t k) {
    if (k & kScancodeMask)
        return Scancode2To3(k & ~kScancodeMask) | kScancodeMask;
    return k;
}

// Mirrors Key2To3 with the reverse scancode table: 0x4000010B goes back to 0x40000102.
std::uint32_t Key3To2(std::uint32_t k) {
    if (k & kScancodeMask)
        return Scancode3To2(k & ~kScancodeMask) | kScancodeMask;
    return k;
}

// ---------------------------------------------------------------------------
// Process-wide state of the layer
// ---------------------------------------------------------------------------
std::atomic<std::uint32_t> g_carrierType{0};
// The thread that first initialised SDL through this layer; the empty id until then,
// while the process's initial thread (the one that ran main) stands for it.
std::atomic<std::thread::id> g_mainThread{};
// 0 means no override; SetContentScaleOverride stores nothing negative here, so readers need only
// test for a value above 0.
std::atomic<float> g_contentScaleOverride{0.0f};

// Guards the hook and its user data as a pair, so that a reader never gets the function of one
// installation with the data of another.
std::mutex g_hookMutex;
NativeMessageHook g_nativeHook = nullptr;
void* g_nativeHookData = nullptr;

// Guards g_exclusiveModes. It is held only around the map accesses, not across the SDL calls that
// change a window.
std::mutex g_modeMutex;
// The exclusive mode chosen for each window; a window without an entry goes full screen at the
// desktop's mode. Entries must leave with their window, because the key is a plain address that a
// later window may get again.
std::unordered_map<SDL_Window*, DisplayMode> g_exclusiveModes;

// Own the text that a polled event points to. Such a pointer stays good until the same thread
// translates another event that uses the same buffer, so a caller who keeps the text must copy it.
// Typed text and dropped text have separate buffers and do not overwrite each other.
thread_local std::string t_pollText;
thread_local std::string t_pollText2;
// Filled by FromSDL2 and emptied by PollEvent on the same thread.
thread_local std::vector<Event> t_extraEvents; // second events of one SDL2 event

// Widened before the multiplication: 5000 ms is already 5,000,000,000 ns, more than 32 bits hold.
std::uint64_t MsToNs(std::uint32_t ms) { return std::uint64_t(ms) * 1000000ull; }
// Drops the part below a millisecond (1,999,999 ns gives 1) and wraps at 2^32 ms, about 49.7 days,
// the range of SDL2's 32-bit timestamps.
std::uint32_t NsToMs(std::uint64_t ns) { return std::uint32_t(ns / 1000000ull); }

// SDL2 numbers joystick instances from 0; SDL3 (and this program) keeps 0 for
// "no device". Ids cross the layer shifted by one.
JoystickID Id3(SDL_JoystickID id2) { return id2 < 0 ? 0 : JoystickID(id2) + 1; }
// Undoes Id3: 1 becomes instance 0, and 0 ("no device") becomes -1, SDL2's invalid instance.
SDL_JoystickID Id2(JoystickID id3) { return id3 == 0 ? -1 : SDL_JoystickID(id3 - 1); }

// SDL2 opens and describes devices by their position in the current list, and positions shift when
// a device is plugged in or removed. The index is therefore looked up for each call and must not
// be stored. Gives -1 for id 0 and for a device no longer connected.
int DeviceIndexForID(JoystickID id) {
    if (id == 0)
        return -1;
    // A negative count, SDL's error answer, skips the loop and ends in -1.
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i)
        if (SDL_JoystickGetDeviceInstanceID(i) == Id2(id))
            return i;
    return -1;
}

// ---------------------------------------------------------------------------
// SDL2 -> SDL3 event translation. Returns false for events that have no
// meaning above this layer (they are dropped).
// ---------------------------------------------------------------------------
std::uint32_t WindowSubToType(std::uint8_t sub) {
    // SDL2 has one window event type with a sub-code, where SDL3 has a type for each case.
    // Sub-codes without a counterpart here give 0, on which FromSDL2 drops the event. Keep the
    // pairs in step with TypeToWindowSub, or a pushed event will not read back as the same type.
    switch (sub) {
    case SDL_WINDOWEVENT_SHOWN: return EVENT_WINDOW_SHOWN;
    case SDL_WINDOWEVENT_HIDDEN: return EVENT_WINDOW_HIDDEN;
    case SDL_WINDOWEVENT_EXPOSED: return EVENT_WINDOW_EXPOSED;
    case SDL_WINDOWEVENT_MOVED: return EVENT_WINDOW_MOVED;
    case SDL_WINDOWEVENT_RESIZED: return EVENT_WINDOW_RESIZED;
    case SDL_WINDOWEVENT_SIZE_CHANGED: return EVENT_WINDOW_PIXEL_SIZE_CHANGED;
    case SDL_WINDOWEVENT_MINIMIZED: return EVENT_WINDOW_MINIMIZED;
    case SDL_WINDOWEVENT_MAXIMIZED: return EVENT_WINDOW_MAXIMIZED;
    case SDL_WINDOWEVENT_RESTORED: return EVENT_WINDOW_RESTORED;
    case SDL_WINDOWEVENT_ENTER: return EVENT_WINDOW_MOUSE_ENTER;
    case SDL_WINDOWEVENT_LEAVE: return EVENT_WINDOW_MOUSE_LEAVE;
    case SDL_WINDOWEVENT_FOCUS_GAINED: return EVENT_WINDOW_FOCUS_GAINED;
    case SDL_WINDOWEVENT_FOCUS_LOST: return EVENT_WINDOW_FOCUS_LOST;
    case SDL_WINDOWEVENT_CLOSE: return EVENT_WINDOW_CLOSE_REQUESTED;
    case SDL_WINDOWEVENT_HIT_TEST: return EVENT_WINDOW_HIT_TEST;
    case SDL_WINDOWEVENT_ICCPROF_CHANGED: return EVENT_WINDOW_ICCPROF_CHANGED;
    case SDL_WINDOWEVENT_DISPLAY_CHANGED: return EVENT_WINDOW_DISPLAY_CHANGED;
    default: return 0;
    }
}

// Answers -1 for "not one of these", because SDL2's sub-codes are small non-negative numbers.
// EVENT_WINDOW_DISPLAY_SCALE_CHANGED has no sub-code and lands there, so when pushed it travels in
// the carrier.
int TypeToWindowSub(std::uint32_t type) {
    switch (type) {
    case EVENT_WINDOW_SHOWN: return SDL_WINDOWEVENT_SHOWN;
    case EVENT_WINDOW_HIDDEN: return SDL_WINDOWEVENT_HIDDEN;
    case EVENT_WINDOW_EXPOSED: return SDL_WINDOWEVENT_EXPOSED;
    case EVENT_WINDOW_MOVED: return SDL_WINDOWEVENT_MOVED;
    case EVENT_WINDOW_RESIZED: return SDL_WINDOWEVENT_RESIZED;
    case EVENT_WINDOW_PIXEL_SIZE_CHANGED: return SDL_WINDOWEVENT_SIZE_CHANGED;
    case EVENT_WINDOW_MINIMIZED: return SDL_WINDOWEVENT_MINIMIZED;
    case EVENT_WINDOW_MAXIMIZED: return SDL_WINDOWEVENT_MAXIMIZED;
    case EVENT_WINDOW_RESTORED: return SDL_WINDOWEVENT_RESTORED;
    case EVENT_WINDOW_MOUSE_ENTER: return SDL_WINDOWEVENT_ENTER;
    case EVENT_WINDOW_MOUSE_LEAVE: return SDL_WINDOWEVENT_LEAVE;
    case EVENT_WINDOW_FOCUS_GAINED: return SDL_WINDOWEVENT_FOCUS_GAINED;
    case EVENT_WINDOW_FOCUS_LOST: return SDL_WINDOWEVENT_FOCUS_LOST;
    case EVENT_WINDOW_CLOSE_REQUESTED: return SDL_WINDOWEVENT_CLOSE;
    case EVENT_WINDOW_HIT_TEST: return SDL_WINDOWEVENT_HIT_TEST;
    case EVENT_WINDOW_ICCPROF_CHANGED: return SDL_WINDOWEVENT_ICCPROF_CHANGED;
    case EVENT_WINDOW_DISPLAY_CHANGED: return SDL_WINDOWEVENT_DISPLAY_CHANGED;
    default: return -1;
    }
}

// Consumes the SDL2 event: texts that SDL allocated and a carried heap copy are freed here. It
// must therefore run exactly once for each event taken from the queue, and the SDL2 event must not
// be read for those pointers afterwards. One input may also leave a second event in t_extraEvents.
bool FromSDL2(const SDL_Event& in, Event& out) {
    // Starts from an all-zero event, so fields a case below does not set read as 0.
    out = MakeEvent(0);
    // Holds for the translated cases; a carried event replaces the whole of `out` and so keeps the
    // timestamp it was pushed with.
    out.common.timestamp = MsToNs(in.common.timestamp);
    const std::uint32_t t = in.type;

    // The test for 0 matters before the carrier is registered: g_carrierType is 0 then, and an
    // event of type 0 would otherwise have its data1 taken for a heap copy.
    if (t != 0 && t == g_carrierType.load()) {
        // Takes back the ownership that PushEvent gave to the queue; the copy is freed on leaving
        // this block.
        std::unique_ptr<Event> carried(static_cast<Event*>(in.user.data1));
        if (!carried)
            return false;
        out = *carried;
        return true;
    }

    switch (t) {
    case SDL_DISPLAYEVENT:
        switch (in.display.event) {
        case SDL_DISPLAYEVENT_ORIENTATION: out.type = EVENT_DISPLAY_ORIENTATION; break;
        case SDL_DISPLAYEVENT_CONNECTED: out.type = EVENT_DISPLAY_ADDED; break;
        case SDL_DISPLAYEVENT_DISCONNECTED: out.type = EVENT_DISPLAY_REMOVED; break;
        default: return false;
        }
        // SDL2 counts displays from 0 and the ids here from 1: the first display is index 0 and id
        // 1.
        out.display.displayID = in.display.display + 1;
        out.display.data1 = in.display.data1;
        return true;
    case SDL_WINDOWEVENT: {
        const std::uint32_t type = WindowSubToType(in.window.event);
        if (!type)
            return false;
        // The sub-code is now part of the type; data1 and data2 keep their meaning except in the
        // two cases below.
        out.type = type;
        out.window.windowID = in.window.windowID;
        out.window.data1 = in.window.data1;
        out.window.data2 = in.window.data2;
        if (type == EVENT_WINDOW_DISPLAY_CHANGED) {
            // For this event data1 is a display, so it is shifted from index to id like every
            // other display number.
            out.window.data1 = in.window.data1 + 1;
            // SDL2 has no scale-change event: a window that moved to another
            // display may now have another scale; let the owner re-check it.
            Event scale = MakeEvent(EVENT_WINDOW_DISPLAY_SCALE_CHANGED);
            // Both events stem from one SDL2 event, so they share its timestamp.
            scale.window.timestamp = out.common.timestamp;
            scale.window.windowID = in.window.windowID;
            // Only queued here; PollEvent hands it out on its next call, directly after the
            // display change itself.
            t_extraEvents.push_back(scale);
        } else if (type == EVENT_WINDOW_PIXEL_SIZE_CHANGED) {
            // SDL2 reports this size in window units, while the event here promises pixels. On a
            // display where the two differ, 800 units may be 1600 pixels, so the size is asked
            // from the window. If the window has gone by now, the numbers of the SDL2 event stay
            // in place.
            int pw = 0, ph = 0;
            if (SDL_Window* w = SDL_GetWindowFromID(in.window.windowID)) {
                SDL_GetWindowSizeInPixels(w, &pw, &ph);
                out.window.data1 = pw;
                out.window.data2 = ph;
            }
        }
        return true;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        out.type = t == SDL_KEYDOWN ? EVENT_KEY_DOWN : EVENT_KEY_UP;
        out.key.windowID = in.key.windowID;
        // The scancode and the key code are renumbered separately, because the key code may hold a
        // scancode of its own behind the mask bit.
        out.key.scancode = Scancode2To3(in.key.keysym.scancode);
        out.key.key = Key2To3(static_cast<std::uint32_t>(in.key.keysym.sym));
        out.key.mod = in.key.keysym.mod;
        // SDL2's pressed/released byte becomes a bool, as for the buttons below.
        out.key.down = in.key.state == SDL_PRESSED;
        out.key.repeat = in.key.repeat != 0;
        return true;
    case SDL_TEXTEDITING:
        // The text sits in a fixed array inside the SDL2 event, which is gone after the poll;
        // hence the copy. strnlen keeps the read within the array even if no terminator is found.
        t_pollText.assign(in.edit.text, strnlen(in.edit.text, sizeof(in.edit.text)));
        out.type = EVENT_TEXT_EDITING;
        out.edit.windowID = in.edit.windowID;
        out.edit.text = t_pollText.c_str();
        out.edit.start = in.edit.start;
        out.edit.length = in.edit.length;
        return true;
    case SDL_TEXTEDITING_EXT:
        // The long form of the same event, for text that does not fit the fixed array. Its string
        // is allocated by SDL and belongs to the receiver, so it is copied first and freed after;
        // callers see one event type for both forms.
        t_pollText = in.editExt.text ? in.editExt.text : "";
        SDL_free(in.editExt.text);
        out.type = EVENT_TEXT_EDITING;
        out.edit.windowID = in.editExt.windowID;
        out.edit.text = t_pollText.c_str();
        out.edit.start = in.editExt.start;
        out.edit.length = in.editExt.length;
        return true;
    case SDL_TEXTINPUT:
        // Shares its buffer with the editing texts above, so the next typed or composed text on
        // this thread replaces it.
        t_pollText.assign(in.text.text, strnlen(in.text.text, sizeof(in.text.text)));
        out.type = EVENT_TEXT_INPUT;
        out.text.windowID = in.text.windowID;
        out.text.text = t_pollText.c_str();
        return true;
    case SDL_KEYMAPCHANGED: out.type = EVENT_KEYMAP_CHANGED; return true;
    case SDL_MOUSEMOTION:
        out.type = EVENT_MOUSE_MOTION;
        out.motion.windowID = in.motion.windowID;
        out.motion.which = in.motion.which;
        out.motion.state = in.motion.state;
        // SDL2 gives whole units; the float fields hold them without fractions.
        out.motion.x = float(in.motion.x);
        out.motion.y = float(in.motion.y);
        out.motion.xrel = float(in.motion.xrel);
        out.motion.yrel = float(in.motion.yrel);
        return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        out.type = t == SDL_MOUSEBUTTONDOWN ? EVENT_MOUSE_BUTTON_DOWN : EVENT_MOUSE_BUTTON_UP;
        out.button.windowID = in.button.windowID;
        out.button.which = in.button.which;
        out.button.button = in.button.button;
        out.button.down = in.button.state == SDL_PRESSED;
        out.button.clicks = in.button.clicks;
        out.button.x = float(in.button.x);
        out.button.y = float(in.button.y);
        return true;
    case SDL_MOUSEWHEEL:
        out.type = EVENT_MOUSE_WHEEL;
        out.wheel.windowID = in.wheel.windowID;
        out.wheel.which = in.wheel.which;
        // The main fields take the precise amounts, which may be fractions of a notch; the whole
        // notches go to integer_x and integer_y.
        out.wheel.x = in.wheel.preciseX;
        out.wheel.y = in.wheel.preciseY;
        out.wheel.direction = in.wheel.direction;
        out.wheel.mouse_x = float(in.wheel.mouseX);
        out.wheel.mouse_y = float(in.wheel.mouseY);
        out.wheel.integer_x = in.wheel.x;
        out.wheel.integer_y = in.wheel.y;
        return true;
    case SDL_JOYAXISMOTION:
        out.type = EVENT_JOYSTICK_AXIS_MOTION;
        out.jaxis.which = Id3(in.jaxis.which);
        out.jaxis.axis = in.jaxis.axis;
        out.jaxis.value = in.jaxis.value;
        return true;
    case SDL_JOYBALLMOTION:
        out.type = EVENT_JOYSTICK_BALL_MOTION;
        out.jball.which = Id3(in.jball.which);
        out.jball.ball = in.jball.ball;
        out.jball.xrel = in.jball.xrel;
        out.jball.yrel = in.jball.yrel;
        return true;
    case SDL_JOYHATMOTION:
        out.type = EVENT_JOYSTICK_HAT_MOTION;
        out.jhat.which = Id3(in.jhat.which);
        out.jhat.hat = in.jhat.hat;
        out.jhat.value = in.jhat.value;
        return true;
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
        out.type = t == SDL_JOYBUTTONDOWN ? EVENT_JOYSTICK_BUTTON_DOWN : EVENT_JOYSTICK_BUTTON_UP;
        out.jbutton.which = Id3(in.jbutton.which);
        out.jbutton.button = in.jbutton.button;
        out.jbutton.down = in.jbutton.state == SDL_PRESSED;
        return true;
    case SDL_JOYDEVICEADDED: {
        // SDL2 names a new device by its index; SDL3 (and this program) by its
        // instance id.
        const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(in.jdevice.which);
        // The device may have been unplugged between the event and this read; its index then names
        // nothing, and the event is dropped.
        if (id < 0)
            return false;
        out.type = EVENT_JOYSTICK_ADDED;
        out.jdevice.which = Id3(id);
        return true;
    }
    case SDL_JOYDEVICEREMOVED:
        out.type = EVENT_JOYSTICK_REMOVED;
        // Unlike the added event, the removed one already carries an instance id, so no lookup by
        // index is needed (nor would one find the device any more).
        out.jdevice.which = Id3(in.jdevice.which);
        return true;
    case SDL_CONTROLLERAXISMOTION:
        out.type = EVENT_GAMEPAD_AXIS_MOTION;
        out.gaxis.which = Id3(in.caxis.which);
        out.gaxis.axis = in.caxis.axis;
        out.gaxis.value = in.caxis.value;
        return true;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
        out.type = t == SDL_CONTROLLERBUTTONDOWN ? EVENT_GAMEPAD_BUTTON_DOWN : EVENT_GAMEPAD_BUTTON_UP;
        out.gbutton.which = Id3(in.cbutton.which);
        out.gbutton.button = in.cbutton.button;
        out.gbutton.down = in.cbutton.state == SDL_PRESSED;
        return true;
    case SDL_CONTROLLERDEVICEADDED: {
        // As for joysticks, `which` is a device index in this event and an instance id in the
        // other controller events.
        const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(in.cdevice.which);
        if (id < 0)
            return false;
        out.type = EVENT_GAMEPAD_ADDED;
        out.gdevice.which = Id3(id);
        return true;
    }
    case SDL_CONTROLLERDEVICEREMOVED:
    case SDL_CONTROLLERDEVICEREMAPPED:
        out.type = t == SDL_CONTROLLERDEVICEREMOVED ? EVENT_GAMEPAD_REMOVED : EVENT_GAMEPAD_REMAPPED;
        // Removal and remapping both name the controller by its instance id.
        out.gdevice.which = Id3(in.cdevice.which);
        return true;
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION:
        out.type = t == SDL_FINGERDOWN ? EVENT_FINGER_DOWN
                   : t == SDL_FINGERUP ? EVENT_FINGER_UP
                                       : EVENT_FINGER_MOTION;
        // SDL2's touch and finger ids are signed, the ones here unsigned; the bits are kept, and
        // ToSDL2 casts them back.
        out.tfinger.touchID = std::uint64_t(in.tfinger.touchId);
        out.tfinger.fingerID = std::uint64_t(in.tfinger.fingerId);
        out.tfinger.x = in.tfinger.x;
        out.tfinger.y = in.tfinger.y;
        out.tfinger.dx = in.tfinger.dx;
        out.tfinger.dy = in.tfinger.dy;
        out.tfinger.pressure = in.tfinger.pressure;
        out.tfinger.windowID = in.tfinger.windowID;
        return true;
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
    case SDL_DROPBEGIN:
    case SDL_DROPCOMPLETE:
        out.type = t == SDL_DROPFILE   ? EVENT_DROP_FILE
                   : t == SDL_DROPTEXT ? EVENT_DROP_TEXT
                   : t == SDL_DROPBEGIN ? EVENT_DROP_BEGIN
                                        : EVENT_DROP_COMPLETE;
        out.drop.windowID = in.drop.windowID;
        // Copied before the free below, since the event owns this string. Begin and complete
        // normally have none, and SDL_free accepts null.
        t_pollText2 = in.drop.file ? in.drop.file : "";
        SDL_free(in.drop.file);
        // Only a dropped file or text has data; for begin and complete, callers get null rather
        // than an empty string.
        out.drop.data = (t == SDL_DROPFILE || t == SDL_DROPTEXT) ? t_pollText2.c_str() : nullptr;
        return true;
    // Event kinds with no meaning above this layer. The refusal is not an error: PollEvent goes on
    // to the next event.
    case SDL_SYSWMEVENT:
    case SDL_DOLLARGESTURE:
    case SDL_DOLLARRECORD:
    case SDL_MULTIGESTURE:
    case SDL_CONTROLLERTOUCHPADDOWN:
    case SDL_CONTROLLERTOUCHPADMOTION:
    case SDL_CONTROLLERTOUCHPADUP:
    case SDL_CONTROLLERSENSORUPDATE:
    case SDL_POLLSENTINEL:
        return false;
    default:
        // The program's own events pass with their number and both pointers unchanged. Ownership
        // of what data1 and data2 point to is not touched here.
        if (t >= SDL_USEREVENT) {
            out.type = t;
            out.user.windowID = in.user.windowID;
            out.user.code = in.user.code;
            out.user.data1 = in.user.data1;
            out.user.data2 = in.user.data2;
            return true;
        }
        // Application, clipboard, audio, sensor and render events keep their
        // numbers between the two versions; only the type is carried.
        out.type = t;
        return true;
    }
}

// SDL3 -> SDL2. Returns false when the event has no SDL2 form (the caller then
// wraps it in the carrier event).
bool ToSDL2(const Event& in, SDL_Event& out) {
    // Clears the whole union, so that fields no case sets, such as pointers and padding, do not
    // reach the queue with stray values.
    std::memset(&out, 0, sizeof(out));
    out.common.timestamp = NsToMs(in.common.timestamp);
    const std::uint32_t t = in.type;
    // Window types are tested first, as all of them share one SDL2 type. The test is `>= 0`
    // because -1 is the answer for every other type.
    if (const int sub = TypeToWindowSub(t); sub >= 0) {
        out.type = SDL_WINDOWEVENT;
        out.window.event = std::uint8_t(sub);
        out.window.windowID = in.window.windowID;
        out.window.data1 = in.window.data1;
        out.window.data2 = in.window.data2;
        if (t == EVENT_WINDOW_DISPLAY_CHANGED)
            out.window.data1 = in.window.data1 - 1;
        return true;
    }
    switch (t) {
    case EVENT_DISPLAY_ORIENTATION:
    case EVENT_DISPLAY_ADDED:
    case EVENT_DISPLAY_REMOVED:
        out.type = SDL_DISPLAYEVENT;
        out.display.event = t == EVENT_DISPLAY_ORIENTATION ? SDL_DISPLAYEVENT_ORIENTATION
                            : t == EVENT_DISPLAY_ADDED     ? SDL_DISPLAYEVENT_CONNECTED
                                                           : SDL_DISPLAYEVENT_DISCONNECTED;
        // Id 2 becomes index 1; id 0 ("no display") has no index and falls back to the first
        // display.
        out.display.display = in.display.displayID ? in.display.displayID - 1 : 0;
        out.display.data1 = in.display.data1;
        return true;
    case EVENT_KEY_DOWN:
    case EVENT_KEY_UP:
        out.type = t == EVENT_KEY_DOWN ? SDL_KEYDOWN : SDL_KEYUP;
        out.key.windowID = in.key.windowID;
        // The state follows from the event's type, not from its `down` field, so the two cannot
        // disagree in the SDL2 event. The button events below do the same.
        out.key.state = t == EVENT_KEY_DOWN ? SDL_PRESSED : SDL_RELEASED;
        out.key.repeat = in.key.repeat ? 1 : 0;
        // Renumbered on the way in and back again in FromSDL2, so code that reads SDL2's queue
        // directly sees SDL2's numbers.
        out.key.keysym.scancode = static_cast<SDL_Scancode>(Scancode3To2(in.key.scancode));
        out.key.keysym.sym = static_cast<SDL_Keycode>(Key3To2(in.key.key));
        out.key.keysym.mod = in.key.mod;
        return true;
    case EVENT_TEXT_EDITING:
        out.type = SDL_TEXTEDITING;
        out.edit.windowID = in.edit.windowID;
        // A null text leaves the cleared array, which is an empty string. A text longer than the
        // array is cut, with room kept for the terminator.
        if (in.edit.text)
            SDL_strlcpy(out.edit.text, in.edit.text, sizeof(out.edit.text));
        out.edit.start = in.edit.start;
        out.edit.length = in.edit.length;
        return true;
    case EVENT_TEXT_INPUT:
        out.type = SDL_TEXTINPUT;
        out.text.windowID = in.text.windowID;
        // The same limit as for editing text: what exceeds SDL2's fixed array is cut off.
        if (in.text.text)
            SDL_strlcpy(out.text.text, in.text.text, sizeof(out.text.text));
        return true;
    case EVENT_KEYMAP_CHANGED: out.type = SDL_KEYMAPCHANGED; return true;
    case EVENT_MOUSE_MOTION:
        out.type = SDL_MOUSEMOTION;
        out.motion.windowID = in.motion.windowID;
        out.motion.which = in.motion.which;
        out.motion.state = in.motion.state;
        // Fractions are cut toward zero: 10.9 becomes 10 and a movement of -0.5 becomes 0.
        // WarpMouseInWindow, by contrast, rounds.
        out.motion.x = int(in.motion.x);
        out.motion.y = int(in.motion.y);
        out.motion.xrel = int(in.motion.xrel);
        out.motion.yrel = int(in.motion.yrel);
        return true;
    case EVENT_MOUSE_BUTTON_DOWN:
    case EVENT_MOUSE_BUTTON_UP:
        out.type = t == EVENT_MOUSE_BUTTON_DOWN ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        out.button.windowID = in.button.windowID;
        out.button.which = in.button.which;
        out.button.button = in.button.button;
        out.button.state = t == EVENT_MOUSE_BUTTON_DOWN ? SDL_PRESSED : SDL_RELEASED;
        out.button.clicks = in.button.clicks;
        out.button.x = int(in.button.x);
        out.button.y = int(in.button.y);
        return true;
    case EVENT_MOUSE_WHEEL:
        out.type = SDL_MOUSEWHEEL;
        out.wheel.windowID = in.wheel.windowID;
        out.wheel.which = in.wheel.which;
        // The reverse of the crossing in FromSDL2: whole notches go to x and y, the fractional
        // amounts to preciseX and preciseY, so the wheel loses nothing on a round trip.
        out.wheel.x = in.wheel.integer_x;
        out.wheel.y = in.wheel.integer_y;
        out.wheel.preciseX = in.wheel.x;
        out.wheel.preciseY = in.wheel.y;
        out.wheel.direction = in.wheel.direction;
        out.wheel.mouseX = int(in.wheel.mouse_x);
        out.wheel.mouseY = int(in.wheel.mouse_y);
        return true;
    case EVENT_JOYSTICK_AXIS_MOTION:
        out.type = SDL_JOYAXISMOTION;
        // Back to SDL2's instance numbers, which count from 0; id 0 becomes -1.
        out.jaxis.which = Id2(in.jaxis.which);
        out.jaxis.axis = in.jaxis.axis;
        out.jaxis.value = in.jaxis.value;
        return true;
    case EVENT_JOYSTICK_BALL_MOTION:
        out.type = SDL_JOYBALLMOTION;
        out.jball.which = Id2(in.jball.which);
        out.jball.ball = in.jball.ball;
        out.jball.xrel = in.jball.xrel;
        out.jball.yrel = in.jball.yrel;
        return true;
    case EVENT_JOYSTICK_HAT_MOTION:
        out.type = SDL_JOYHATMOTION;
        out.jhat.which = Id2(in.jhat.which);
        out.jhat.hat = in.jhat.hat;
        out.jhat.value = in.jhat.value;
        return true;
    case EVENT_JOYSTICK_BUTTON_DOWN:
    case EVENT_JOYSTICK_BUTTON_UP:
        out.type = t == EVENT_JOYSTICK_BUTTON_DOWN ? SDL_JOYBUTTONDOWN : SDL_JOYBUTTONUP;
        out.jbutton.which = Id2(in.jbutton.which);
        out.jbutton.button = in.jbutton.button;
        out.jbutton.state = t == EVENT_JOYSTICK_BUTTON_DOWN ? SDL_PRESSED : SDL_RELEASED;
        return true;
    // Removal can be expressed because SDL2 names the device by instance id here; the added event,
    // named by index, takes the carrier instead.
    case EVENT_JOYSTICK_REMOVED:
        out.type = SDL_JOYDEVICEREMOVED;
        out.jdevice.which = Id2(in.jdevice.which);
        return true;
    case EVENT_GAMEPAD_AXIS_MOTION:
        out.type = SDL_CONTROLLERAXISMOTION;
        out.caxis.which = Id2(in.gaxis.which);
        out.caxis.axis = in.gaxis.axis;
        out.caxis.value = in.gaxis.value;
        return true;
    case EVENT_GAMEPAD_BUTTON_DOWN:
    case EVENT_GAMEPAD_BUTTON_UP:
        out.type = t == EVENT_GAMEPAD_BUTTON_DOWN ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
        out.cbutton.which = Id2(in.gbutton.which);
        out.cbutton.button = in.gbutton.button;
        out.cbutton.state = t == EVENT_GAMEPAD_BUTTON_DOWN ? SDL_PRESSED : SDL_RELEASED;
        return true;
    case EVENT_GAMEPAD_REMOVED:
    case EVENT_GAMEPAD_REMAPPED:
        out.type = t == EVENT_GAMEPAD_REMOVED ? SDL_CONTROLLERDEVICEREMOVED : SDL_CONTROLLERDEVICEREMAPPED;
        out.cdevice.which = Id2(in.gdevice.which);
        return true;
    case EVENT_FINGER_DOWN:
    case EVENT_FINGER_UP:
    case EVENT_FINGER_MOTION:
        out.type = t == EVENT_FINGER_DOWN ? SDL_FINGERDOWN : t == EVENT_FINGER_UP ? SDL_FINGERUP : SDL_FINGERMOTION;
        out.tfinger.touchId = SDL_TouchID(in.tfinger.touchID);
        out.tfinger.fingerId = SDL_FingerID(in.tfinger.fingerID);
        out.tfinger.x = in.tfinger.x;
        out.tfinger.y = in.tfinger.y;
        out.tfinger.dx = in.tfinger.dx;
        out.tfinger.dy = in.tfinger.dy;
        out.tfinger.pressure = in.tfinger.pressure;
        out.tfinger.windowID = in.tfinger.windowID;
        return true;
    case EVENT_DROP_FILE:
    case EVENT_DROP_TEXT:
    case EVENT_DROP_BEGIN:
    case EVENT_DROP_COMPLETE:
        // SDL2's drop texts are owned by the event (the reader frees them), so the
        // queue gets its own copy and a pushed drop reads back as a real one.
        out.type = t == EVENT_DROP_FILE   ? SDL_DROPFILE
                   : t == EVENT_DROP_TEXT ? SDL_DROPTEXT
                   : t == EVENT_DROP_BEGIN ? SDL_DROPBEGIN
                                           : SDL_DROPCOMPLETE;
        out.drop.windowID = in.drop.windowID;
        // Begin and complete, and a drop without data, carry null. If the queue refuses the event,
        // PushEvent frees this copy; otherwise FromSDL2 does so when the event is polled.
        out.drop.file = (t == EVENT_DROP_FILE || t == EVENT_DROP_TEXT) && in.drop.data ? SDL_strdup(in.drop.data)
                                                                                       : nullptr;
        return true;
    // These types have the same number in both versions and no fields that need converting.
    case EVENT_QUIT:
    case EVENT_TERMINATING:
    case EVENT_LOW_MEMORY:
    case EVENT_WILL_ENTER_BACKGROUND:
    case EVENT_DID_ENTER_BACKGROUND:
    case EVENT_WILL_ENTER_FOREGROUND:
    case EVENT_DID_ENTER_FOREGROUND:
    case EVENT_LOCALE_CHANGED:
    case EVENT_CLIPBOARD_UPDATE:
        out.type = t;
        return true;
    default:
        // The carrier's own number is excluded: a user event sent under it would have its data1
        // taken by FromSDL2 for a heap copy to free. Such an event is wrapped in the carrier like
        // the others.
        if (t >= EVENT_USER && t <= EVENT_LAST && t != g_carrierType.load()) {
            out.type = t;
            out.user.windowID = in.user.windowID;
            out.user.code = in.user.code;
            out.user.data1 = in.user.data1;
            out.user.data2 = in.user.data2;
            return true;
        }
        // Joystick and gamepad "added" events name devices by index in SDL2,
        // texts need owned storage, and SDL3-only types have no SDL2 number:
        // all of these travel in the carrier.
        return false;
    }
}

} // namespace

// Every byte is cleared, not only the fields of the chosen type, because the event is a union read
// through different members: a field that nobody set is 0 or null.
Event MakeEvent(std::uint32_t type) {
    Event e;
    std::memset(&e, 0, sizeof(e));
    e.type = type;
    return e;
}

// ---------------------------------------------------------------------------
// Initialisation, errors, hints, clock
// ---------------------------------------------------------------------------
bool Init(std::uint32_t flags) {
    // Only the first call records its thread: the exchange succeeds while the id is still empty,
    // so a later Init from another thread does not change what IsMainThread answers. The thread is
    // recorded even if SDL then fails to start.
    std::thread::id none{};
    g_mainThread.compare_exchange_strong(none, std::this_thread::get_id());
    // Positional face buttons on every pad (South is always the bottom button),
    // as SDL3 reports them.
    SDL_SetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0");
    // SDL's own SIGINT/SIGTERM handlers only when the caller asked for them: the
    // program installs its own (SDL leaves a handler that is already there alone).
    if (!SDL_GetHint(SDL_HINT_NO_SIGNAL_HANDLERS))
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // SDL2's poll sentinel makes a poll return "empty" in the middle of the
    // queue; callers here always drain the queue, so it only loses events.
    SDL_SetHint(SDL_HINT_POLL_SENTINEL, "0");
    // The hints above must come before this call, since SDL reads them while its subsystems start.
    // On failure the reason is left for GetError.
    if (SDL_InitSubSystem(flags) != 0)
        return false;
    // Registered once per SDL session, however often Init is called for further subsystems. If SDL
    // has no number left, the type stays 0: events with an SDL2 form still work, and PushEvent
    // refuses the others.
    if (g_carrierType.load() == 0) {
        const Uint32 carrier = SDL_RegisterEvents(1);
        if (carrier != Uint32(-1))
            g_carrierType.store(carrier);
    }
    return true;
}

// Leaves the carrier type and the stored modes alone; only Quit resets them.
void QuitSubSystem(std::uint32_t flags) { SDL_QuitSubSystem(flags); }

void Quit() {
    {
        // The scope ends the lock before SDL shuts down. The windows are about to go, so their
        // addresses must not keep a mode for a later session.
        std::lock_guard lock(g_modeMutex);
        g_exclusiveModes.clear();
    }
    SDL_Quit();
    // Makes the next Init register a new carrier, and until then makes PushEvent refuse events
    // that need one. The recorded main thread is kept.
    g_carrierType.store(0);
}

const char* GetError() { return SDL_GetError(); }

bool IsMainThread() {
    // An empty id means no Init yet. On Linux the thread that runs main has a thread id equal to
    // the process id, which the last line uses in that case.
    const std::thread::id initialised = g_mainThread.load();
    if (initialised != std::thread::id{})
        return std::this_thread::get_id() == initialised;
    return gettid() == getpid();
}

// Milliseconds, unlike the event timestamps, which are nanoseconds: divide those by 1,000,000
// before comparing.
std::uint64_t GetTicks() { return SDL_GetTicks64(); }

// The version of the headers this was built with; the SDL library loaded at run time may be
// another.
std::string GetCompiledVersionText() {
    SDL_version v;
    SDL_VERSION(&v);
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

std::string GetPrefPath(const char* organisation, const char* application) {
    // SDL allocates the path and the caller must free it, hence the copy into a string. A failure
    // gives an empty string, with the reason in GetError.
    char* p = SDL_GetPrefPath(organisation, application);
    if (!p)
        return {};
    std::string r(p);
    SDL_free(p);
    return r;
}

// `error` may be null, and it is written only on failure, so its old content survives a success.
bool SetClipboardText(const std::string& text, std::string* error) {
    if (SDL_SetClipboardText(text.c_str()) == 0)
        return true;
    if (error)
        *error = SDL_GetError();
    return false;
}

std::string GetClipboardText() {
    std::string r;
    // The returned text is SDL's allocation and has to be freed even when it is empty. An empty
    // result therefore stands for an empty clipboard and for a failed read alike.
    if (char* text = SDL_GetClipboardText()) {
        r = text;
        SDL_free(text);
    }
    return r;
}

int GetSystemRAM() { return SDL_GetSystemRAM(); }

namespace {
// SDL3's names of the hints SDL2 names otherwise.
const char* SDL2HintName(const char* name) {
    // SDL2 spells this hint without the second underscore. Get, set and reset all go through here,
    // so a value set under SDL3's name is also found under it.
    if (std::strcmp(name, "SDL_VIDEO_DRIVER") == 0)
        return SDL_HINT_VIDEODRIVER;
    return name;
}
} // namespace

const char* GetHint(const char* name) { return SDL_GetHint(SDL2HintName(name)); }
bool SetHint(const char* name, const char* value) { return SDL_SetHint(SDL2HintName(name), value) == SDL_TRUE; }
void ResetHint(const char* name) { SDL_ResetHint(SDL2HintName(name)); }

// ---------------------------------------------------------------------------
// Event queue
// ---------------------------------------------------------------------------
bool PollEvent(Event* event) {
    // The second half of an event already split comes before anything new from SDL, which keeps
    // the pair together and in order. The list belongs to this thread, so the split event must be
    // fetched by the thread that polled the first half.
    if (!t_extraEvents.empty()) {
        *event = t_extraEvents.front();
        t_extraEvents.erase(t_extraEvents.begin());
        return true;
    }
    SDL_Event e;
    // Events that FromSDL2 drops are skipped in the loop, so false means that the queue is empty,
    // not merely that one event had no meaning here.
    while (SDL_PollEvent(&e)) {
        Event out;
        if (FromSDL2(e, out)) {
            // A null pointer still takes the event off the queue; its content is then lost.
            if (event)
                *event = out;
            return true;
        }
    }
    return false;
}

// Tells whether the next PollEvent will collect new input from the window system. While a split
// event waits, that poll answers from the list and does not reach SDL.
bool NextPollPumps() {
    // Without SDL's poll sentinel (Init turns it off) every SDL_PollEvent pumps; with
    // it, a poll pumps only when no sentinel is queued, which SDL does not tell.
    return t_extraEvents.empty() && SDL_GetEventState(SDL_POLLSENTINEL) == SDL_DISABLE;
}

// Events with an SDL2 form go in as that form, so SDL's own filters and other readers of the queue
// recognise them; the rest are wrapped. True means the queue took the event; false covers an error
// as well as an event filter that refused it.
bool PushEvent(const Event& event) {
    SDL_Event e;
    if (!ToSDL2(event, e)) {
        const std::uint32_t carrier = g_carrierType.load();
        // Without a registered number the wrapped event would have type 0 and FromSDL2 could not
        // recognise it.
        if (carrier == 0) {
            SDL_SetError("Event type 0x%x cannot be queued before SDL is initialised", event.type);
            return false;
        }
        // The copy outlives the caller's event, but only the event itself is copied: whatever its
        // pointers refer to must stay alive until it is polled.
        auto copy = std::make_unique<Event>(event);
        std::memset(&e, 0, sizeof(e));
        e.type = carrier;
        e.user.data1 = copy.get();
        // SDL answers 1 for queued, 0 for filtered and a negative number for an error. In the last
        // two cases the unique_ptr still owns the copy and frees it on return.
        if (SDL_PushEvent(&e) != 1)
            return false;
        copy.release(); // owned by the queue until PollEvent unpacks it
        return true;
    }
    if (SDL_PushEvent(&e) == 1)
        return true;
    if (e.type == SDL_DROPFILE || e.type == SDL_DROPTEXT)
        SDL_free(e.drop.file); // refused or filtered: the copy never reached the queue
    return false;
}

void PumpEvents() { SDL_PumpEvents(); }

// Drops waiting events whose type lies in the range, both ends included, given in this layer's
// numbers. SDL2 numbers windows and displays differently and knows nothing of the types inside
// carriers, so the range is applied in separate steps: carriers, SDL's queue, the two shared
// types, and this thread's split events.
void FlushEvents(std::uint32_t minType, std::uint32_t maxType) {
    // Carried events own a heap copy: drain them through PollEvent's path.
    SDL_Event e;
    const std::uint32_t carrier = g_carrierType.load();
    if (carrier) {
        // Takes out carriers alone, one at a time, because their own number says nothing about the
        // event inside; the type of the inner event is what has to lie in the range.
        while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, carrier, carrier) == 1) {
            std::unique_ptr<Event> carried(static_cast<Event*>(e.user.data1));
            if (carried && (carried->type < minType || carried->type > maxType)) {
                SDL_PushEvent(&e);
                carried.release();
                break; // keep order simple: stop at the first kept one
            }
        }
    }
    SDL_FlushEvents(minType, maxType);
    // Asks whether the two ranges overlap: 0x100..0x14F does not reach 0x150 and leaves display
    // events alone. SDL2 gives all display events one type, so any overlap drops all those
    // waiting.
    if (minType <= 0x1FF && maxType >= 0x150)
        SDL_FlushEvent(SDL_DISPLAYEVENT);
    // The same for window events, which also share a single SDL2 type: a range that names only one
    // window type drops the others too.
    if (minType <= 0x2FF && maxType >= 0x200)
        SDL_FlushEvent(SDL_WINDOWEVENT);
    t_extraEvents.erase(std::remove_if(t_extraEvents.begin(), t_extraEvents.end(),
                                       [&](const Event& x) { return x.type >= minType && x.type <= maxType; }),
                        t_extraEvents.end());
}

// Hands out `count` consecutive numbers and returns the first. SDL's failure value is all bits
// set; it becomes 0, which is no valid user event.
std::uint32_t RegisterEvents(int count) {
    const Uint32 first = SDL_RegisterEvents(count);
    return first == Uint32(-1) ? 0 : first;
}

// Allocated by SDL, so the result must be given back through Free and not through delete or
// another allocator. Null in gives null out.
char* StrDup(const char* text) { return text ? SDL_strdup(text) : nullptr; }

void Free(void* memory) { SDL_free(memory); }

// ---------------------------------------------------------------------------
// Keyboard and mouse
// ---------------------------------------------------------------------------
std::uint32_t GetScancodeFromName(const char* name) {
    // Null and the empty string answer 0, the same as a name SDL does not know.
    if (!name || !*name)
        return 0;
    return Scancode2To3(SDL_GetScancodeFromName(name));
}

std::uint32_t GetKeyFromName(const char* name) {
    if (!name || !*name)
        return 0;
    return Key2To3(static_cast<std::uint32_t>(SDL_GetKeyFromName(name)));
}

const char* GetScancodeName(std::uint32_t scancode) {
    // The number is SDL3's and has to be turned back before SDL2 can name it: 267 is looked up as
    // 258.
    const std::uint32_t s2 = Scancode3To2(scancode);
    // 0 stands for unknown and for keys SDL2 lacks. The upper bound keeps the cast to SDL2's enum
    // within its range; callers get an empty string, never null.
    if (s2 == 0 || s2 >= SDL_NUM_SCANCODES)
        return "";
    return SDL_GetScancodeName(static_cast<SDL_Scancode>(s2));
}

// The modifier state and the last flag are ignored: SDL2 looks up the key of the current layout
// without modifiers, so the result is that of the bare key.
std::uint32_t GetKeyFromScancode(std::uint32_t scancode, std::uint16_t, bool) {
    const std::uint32_t s2 = Scancode3To2(scancode);
    if (s2 >= SDL_NUM_SCANCODES)
        return 0;
    return Key2To3(static_cast<std::uint32_t>(SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(s2))));
}

Window* GetKeyboardFocus() { return Y(SDL_GetKeyboardFocus()); }
Window* GetMouseFocus() { return Y(SDL_GetMouseFocus()); }

std::uint32_t GetGlobalMouseState(float* x, float* y) {
    // SDL2 writes whole numbers, so they go through local ints; either output may be null if the
    // caller does not want it.
    int ix = 0, iy = 0;
    const Uint32 buttons = SDL_GetGlobalMouseState(&ix, &iy);
    if (x)
        *x = float(ix);
    if (y)
        *y = float(iy);
    return buttons;
}

bool SetWindowRelativeMouseMode(Window* window, bool enabled) {
    if (!window) {
        SDL_SetError("Invalid window");
        return false;
    }
    // SDL2's relative mode belongs to the focused window; bring this one
    // forward first so the mode lands on it.
    if (enabled && SDL_GetKeyboardFocus() != W(window) && SDL_GetMouseFocus() != W(window))
        SDL_RaiseWindow(W(window));
    // SDL2 has one relative mode for the whole process, so switching it off ends it whichever
    // window is passed.
    return SDL_SetRelativeMouseMode(enabled ? SDL_TRUE : SDL_FALSE) == 0;
}

// The window is ignored for the same reason: the answer is the process-wide mode.
bool GetWindowRelativeMouseMode(Window*) { return SDL_GetRelativeMouseMode() == SDL_TRUE; }

void WarpMouseInWindow(Window* window, float x, float y) {
    // Rounds to the nearest unit (10.6 goes to 11), since SDL2 takes only whole positions. No
    // check for null here: SDL2 then uses the window that has the mouse.
    SDL_WarpMouseInWindow(W(window), int(std::lround(x)), int(std::lround(y)));
}

bool SetSystemCursor(SystemCursor cursor) {
    // Indexed by the SystemCursor value, so its order must match that enum; a new shape has to be
    // added at the same place in both.
    static constexpr SDL_SystemCursor kShapes[] = {
        SDL_SYSTEM_CURSOR_ARROW,    SDL_SYSTEM_CURSOR_IBEAM,    SDL_SYSTEM_CURSOR_CROSSHAIR,
        SDL_SYSTEM_CURSOR_HAND,     SDL_SYSTEM_CURSOR_SIZEALL,  SDL_SYSTEM_CURSOR_SIZENWSE,
        SDL_SYSTEM_CURSOR_SIZENESW, SDL_SYSTEM_CURSOR_SIZENS,   SDL_SYSTEM_CURSOR_SIZEWE,
        SDL_SYSTEM_CURSOR_NO,
    };
    // Made once and kept for the life of the process: SDL frees them at its quit.
    static SDL_Cursor* made[std::size(kShapes)] = {};
    // A negative value turns into a very large one in the unsigned cast, so the single upper bound
    // below rejects both ends.
    const auto i = static_cast<std::size_t>(cursor);
    if (i >= std::size(kShapes))
        return false;
    // A shape is created at its first use. A failure leaves the slot null, so the next request
    // tries again.
    if (made[i] == nullptr)
        made[i] = SDL_CreateSystemCursor(kShapes[i]);
    if (made[i] == nullptr)
        return false;
    SDL_SetCursor(made[i]);
    return true;
}

void StartTextInput() { SDL_StartTextInput(); }
void StopTextInput() { SDL_StopTextInput(); }
bool IsTextInputActive() { return SDL_IsTextInputActive() == SDL_TRUE; }

// ---------------------------------------------------------------------------
// Windows
// ---------------------------------------------------------------------------
namespace {
// Translates flag by flag because the two versions give the same idea different bits. The focus
// flags are absent: they report a state and are not something to ask for at creation.
Uint32 WindowFlags3To2(std::uint64_t f) {
    Uint32 r = 0;
    if (f & WINDOW_FULLSCREEN)
        r |= SDL_WINDOW_FULLSCREEN_DESKTOP; // no mode chosen yet: desktop full screen
    if (f & WINDOW_OPENGL)
        r |= SDL_WINDOW_OPENGL;
    if (f & WINDOW_HIDDEN)
        r |= SDL_WINDOW_HIDDEN;
    if (f & WINDOW_BORDERLESS)
        r |= SDL_WINDOW_BORDERLESS;
    if (f & WINDOW_RESIZABLE)
        r |= SDL_WINDOW_RESIZABLE;
    if (f & WINDOW_MINIMIZED)
        r |= SDL_WINDOW_MINIMIZED;
    if (f & WINDOW_MAXIMIZED)
        r |= SDL_WINDOW_MAXIMIZED;
    if (f & WINDOW_HIGH_PIXEL_DENSITY)
        r |= SDL_WINDOW_ALLOW_HIGHDPI;
    return r;
}

std::uint64_t WindowFlags2To3(Uint32 f) {
    std::uint64_t r = 0;
    // SDL2's desktop full-screen flag contains this bit, so the one test covers desktop and
    // exclusive full screen.
    if (f & SDL_WINDOW_FULLSCREEN)
        r |= WINDOW_FULLSCREEN;
    if (f & SDL_WINDOW_OPENGL)
        r |= WINDOW_OPENGL;
    if (f & SDL_WINDOW_HIDDEN)
        r |= WINDOW_HIDDEN;
    if (f & SDL_WINDOW_BORDERLESS)
        r |= WINDOW_BORDERLESS;
    if (f & SDL_WINDOW_RESIZABLE)
        r |= WINDOW_RESIZABLE;
    if (f & SDL_WINDOW_MINIMIZED)
        r |= WINDOW_MINIMIZED;
    if (f & SDL_WINDOW_MAXIMIZED)
        r |= WINDOW_MAXIMIZED;
    // The focus flags appear only in this direction, as the current state of an existing window.
    if (f & SDL_WINDOW_INPUT_FOCUS)
        r |= WINDOW_INPUT_FOCUS;
    if (f & SDL_WINDOW_MOUSE_FOCUS)
        r |= WINDOW_MOUSE_FOCUS;
    if (f & SDL_WINDOW_ALLOW_HIGHDPI)
        r |= WINDOW_HIGH_PIXEL_DENSITY;
    return r;
}

DisplayMode ModeFrom2(const SDL_DisplayMode& m, DisplayID id) {
    DisplayMode r;
    r.displayID = id;
    r.format = m.format;
    r.w = m.w;
    r.h = m.h;
    // SDL2 has no density per mode, so 1 is given for each.
    r.pixel_density = 1.0f;
    // SDL2 knows whole rates only: a 59.94 Hz mode appears with a whole number, and 0 means that
    // the rate is not known.
    r.refresh_rate = float(m.refresh_rate);
    return r;
}

// Id 1 is index 0. Id 0 gives -1, which SDL2's display queries refuse as out of range, so callers
// need no check of their own.
int DisplayIndex(DisplayID id) { return id == 0 ? -1 : int(id) - 1; }

// The window calls SDL2 answers with nothing: false without a window, else the call
// made on it and true.
template <class Call>
bool OnWindow(Window* window, Call&& call) {
    if (!window)
        return false;
    // Because SDL2 returns nothing from these calls, true says only that there was a window to
    // call it on, not that the window system complied.
    call(W(window));
    return true;
}

// A display's bounds as one of SDL2's rectangle queries answers them.
bool DisplayRect(int (*query)(int, SDL_Rect*), DisplayID display, Rect* rect) {
    // The query writes to a local rectangle, so the caller's `rect` keeps its content when the
    // display does not exist.
    SDL_Rect r;
    if (query(DisplayIndex(display), &r) != 0)
        return false;
    *rect = {r.x, r.y, r.w, r.h};
    return true;
}
} // namespace

// The window system chooses the position. Null on failure, with the reason in GetError. A window
// asked for with WINDOW_FULLSCREEN starts at the desktop's mode, as no exclusive mode can have
// been stored for it yet.
Window* CreateWindow(const char* title, int w, int h, std::uint64_t flags) {
    return Y(SDL_CreateWindow(title ? title : "", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h,
                              WindowFlags3To2(flags)));
}

void DestroyWindow(Window* window) {
    if (!window)
        return;
    {
        // The entry goes before the window does: once the address is free, a new window could get
        // it and would inherit the exclusive mode.
        std::lock_guard lock(g_modeMutex);
        g_exclusiveModes.erase(W(window));
    }
    SDL_DestroyWindow(W(window));
}

// 0 for a null window, a number SDL gives to no window.
std::uint32_t GetWindowID(Window* window) { return window ? SDL_GetWindowID(W(window)) : 0; }
Window* GetWindowFromID(std::uint32_t id) { return Y(SDL_GetWindowFromID(id)); }
std::uint64_t GetWindowFlags(Window* window) { return window ? WindowFlags2To3(SDL_GetWindowFlags(W(window))) : 0; }

bool SetWindowTitle(Window* window, const char* title) {
    if (!window) {
        SDL_SetError("Invalid window");
        return false;
    }
    SDL_SetWindowTitle(W(window), title ? title : "");
    return true;
}

std::string GetWindowTitle(Window* window) {
    if (!window)
        return {};
    const char* t = SDL_GetWindowTitle(W(window));
    return t ? t : "";
}

bool SetWindowPosition(Window* window, int x, int y) {
    return OnWindow(window, [&](SDL_Window* sw) { SDL_SetWindowPosition(sw, x, y); });
}

bool GetWindowPosition(Window* window, int* x, int* y) {
    return OnWindow(window, [&](SDL_Window* sw) { SDL_GetWindowPosition(sw, x, y); });
}

bool SetWindowSize(Window* window, int w, int h) {
    // Sizes of zero or less are refused here, so false can mean a bad size as well as a missing
    // window; SDL's error text is not set for either.
    if (!window || w <= 0 || h <= 0)
        return false;
    SDL_SetWindowSize(W(window), w, h);
    return true;
}

// In window units, those of positions and mouse events. Drawing needs GetWindowSizeInPixels, which
// differs on high-density displays.
bool GetWindowSize(Window* window, int* w, int* h) {
    return OnWindow(window, [&](SDL_Window* sw) { SDL_GetWindowSize(sw, w, h); });
}

bool GetWindowSizeInPixels(Window* window, int* w, int* h) {
    return OnWindow(window, [&](SDL_Window* sw) { SDL_GetWindowSizeInPixels(sw, w, h); });
}

bool SetWindowBordered(Window* window, bool bordered) {
    return OnWindow(window, [&](SDL_Window* sw) { SDL_SetWindowBordered(sw, bordered ? SDL_TRUE : SDL_FALSE); });
}

bool ShowWindow(Window* window) { return OnWindow(window, SDL_ShowWindow); }

bool RaiseWindow(Window* window) { return OnWindow(window, SDL_RaiseWindow); }

bool MaximizeWindow(Window* window) { return OnWindow(window, SDL_MaximizeWindow); }

bool MinimizeWindow(Window* window) { return OnWindow(window, SDL_MinimizeWindow); }

bool RestoreWindow(Window* window) { return OnWindow(window, SDL_RestoreWindow); }

bool SyncWindow(Window* window) {
    if (!window)
        return false;
    // SDL2 applies window changes synchronously on X11 as far as it can; a
    // pump lets the server's answers arrive.
    SDL_PumpEvents();
    return true;
}

// Switches between windowed and full screen without choosing a mode; SetWindowFullscreenMode does
// that beforehand or afterwards. The stored mode stays when full screen is left, so entering again
// restores the same kind.
bool SetWindowFullscreen(Window* window, bool fullscreen) {
    if (!window) {
        SDL_SetError("Invalid window");
        return false;
    }
    // 0 is SDL2's value for windowed, so leaving full screen needs no look at the stored modes.
    Uint32 flags = 0;
    if (fullscreen) {
        std::lock_guard lock(g_modeMutex);
        flags = g_exclusiveModes.count(W(window)) ? SDL_WINDOW_FULLSCREEN : SDL_WINDOW_FULLSCREEN_DESKTOP;
    }
    return SDL_SetWindowFullscreen(W(window), flags) == 0;
}

// Sets the mode that full screen will use, and applies it at once if the window is full screen
// already. Null means the desktop's own mode. A windowed window only has its choice stored.
bool SetWindowFullscreenMode(Window* window, const DisplayMode* mode) {
    if (!window) {
        SDL_SetError("Invalid window");
        return false;
    }
    // Read before the mode is changed, so the decisions below rest on the state the caller saw.
    const Uint32 current = SDL_GetWindowFlags(W(window));
    const bool isFull = (current & SDL_WINDOW_FULLSCREEN) != 0;
    if (!mode) {
        {
            std::lock_guard lock(g_modeMutex);
            g_exclusiveModes.erase(W(window));
        }
        SDL_SetWindowDisplayMode(W(window), nullptr);
        // The whole mask is compared because desktop full screen (0x1001) shares a bit with
        // exclusive (0x1): testing for non-zero would take an exclusive window for a desktop one.
        // With 0x1 the masked value differs from 0x1001 and the window is switched; with 0x1001
        // nothing is left to do.
        if (isFull && (current & SDL_WINDOW_FULLSCREEN_DESKTOP) != SDL_WINDOW_FULLSCREEN_DESKTOP)
            return SDL_SetWindowFullscreen(W(window), SDL_WINDOW_FULLSCREEN_DESKTOP) == 0;
        return true;
    }
    SDL_DisplayMode m{};
    m.format = mode->format;
    m.w = mode->w;
    m.h = mode->h;
    // SDL2 takes whole rates: 59.94 is asked for as 60. The stored mode below keeps 59.94, so
    // GetWindowFullscreenMode returns what the caller set.
    m.refresh_rate = int(std::lround(mode->refresh_rate));
    // Stored only after SDL accepts the mode; on failure the earlier choice stays in force.
    if (SDL_SetWindowDisplayMode(W(window), &m) != 0)
        return false;
    {
        std::lock_guard lock(g_modeMutex);
        g_exclusiveModes[W(window)] = *mode;
    }
    // An already full-screen window has to be told again, which also turns desktop full screen
    // into exclusive.
    if (isFull)
        return SDL_SetWindowFullscreen(W(window), SDL_WINDOW_FULLSCREEN) == 0;
    return true;
}

// Answers from the stored modes and not from SDL. False means that desktop full screen would be
// used; it says nothing about whether the window is full screen now. A null `mode` only asks
// whether there is one.
bool GetWindowFullscreenMode(Window* window, DisplayMode* mode) {
    if (!window)
        return false;
    std::lock_guard lock(g_modeMutex);
    auto it = g_exclusiveModes.find(W(window));
    if (it == g_exclusiveModes.end())
        return false;
    if (mode)
        *mode = it->second;
    return true;
}

// ---------------------------------------------------------------------------
// Displays
// ---------------------------------------------------------------------------
std::vector<DisplayID> GetDisplays() {
    std::vector<DisplayID> ids;
    const int n = SDL_GetNumVideoDisplays();
    for (int i = 0; i < n; ++i)
        ids.push_back(DisplayID(i + 1));
    return ids;
}

// SDL2 puts the primary display at index 0, hence id 1; 0 when there is no display.
DisplayID GetPrimaryDisplay() { return SDL_GetNumVideoDisplays() > 0 ? 1 : 0; }

DisplayID GetDisplayForWindow(Window* window) {
    if (!window)
        return 0;
    const int i = SDL_GetWindowDisplayIndex(W(window));
    return i < 0 ? 0 : DisplayID(i + 1);
}

bool GetDisplayBounds(DisplayID display, Rect* rect) { return DisplayRect(SDL_GetDisplayBounds, display, rect); }

bool GetDisplayUsableBounds(DisplayID display, Rect* rect) {
    return DisplayRect(SDL_GetDisplayUsableBounds, display, rect);
}

bool GetDesktopDisplayMode(DisplayID display, DisplayMode* mode) {
    // A local mode takes the answer, so `mode` is left as it was when the display is unknown.
    SDL_DisplayMode m;
    if (SDL_GetDesktopDisplayMode(DisplayIndex(display), &m) != 0)
        return false;
    *mode = ModeFrom2(m, display);
    return true;
}

std::vector<DisplayMode> GetFullscreenDisplayModes(DisplayID display) {
    std::vector<DisplayMode> modes;
    const int idx = DisplayIndex(display);
    // An error gives a negative count and so an empty list, the same as a display without modes.
    const int n = SDL_GetNumDisplayModes(idx);
    for (int i = 0; i < n; ++i) {
        SDL_DisplayMode m;
        if (SDL_GetDisplayMode(idx, i, &m) == 0)
            modes.push_back(ModeFrom2(m, display));
    }
    return modes;
}

bool GetClosestFullscreenDisplayMode(DisplayID display, int w, int h, float refreshRate, bool,
                                     DisplayMode* mode) {
    // As SDL3 chooses: only modes at least as large as the request count; among
    // them the smallest, then the refresh rate nearest the request (the
    // highest when no rate is asked for).
    const auto modes = GetFullscreenDisplayModes(display);
    // Points into `modes`, so that list must live and stay unchanged until the copy at the end.
    const DisplayMode* best = nullptr;
    auto area = [](const DisplayMode& m) { return long(m.w) * long(m.h); };
    // For a request of 1600x900, 1920x1080 (2,073,600 pixels) beats 2560x1440 (3,686,400). At
    // equal area and a wanted rate of 60, 59 Hz (1 away) beats 144 Hz (84 away). Full ties are not
    // better, so the mode listed first stays.
    auto better = [&](const DisplayMode& a, const DisplayMode& b) {
        if (area(a) != area(b))
            return area(a) < area(b);
        if (refreshRate <= 0.0f)
            return a.refresh_rate > b.refresh_rate;
        return std::fabs(a.refresh_rate - refreshRate) < std::fabs(b.refresh_rate - refreshRate);
    };
    for (const auto& m : modes) {
        // Both sides must be large enough: 1280x1024 does not serve a request for 1600x900,
        // although its height would do.
        if (m.w < w || m.h < h)
            continue;
        if (!best || better(m, *best))
            best = &m;
    }
    if (!best) {
        SDL_SetError("Couldn't find any matching video modes");
        return false;
    }
    *mode = *best;
    return true;
}

// 0, negative numbers and NaN all fail the comparison and clear the override.
void SetContentScaleOverride(float scale) { g_contentScaleOverride.store(scale > 0.0f ? scale : 0.0f); }

float GetDisplayContentScale(DisplayID display) {
    // The override comes before the test for display 0, so it also holds when no display is known.
    const float forced = g_contentScaleOverride.load();
    if (forced > 0.0f)
        return forced;
    if (display == 0)
        return 1.0f;
    // X11 desktops state their scale through these settings (SDL3 reads the
    // same ones); the physical DPI of the monitor is not a user scale.
    for (const char* var : {"SDL_VIDEO_X11_SCALING_FACTOR", "GDK_SCALE"}) {
        // Read on each call, and the first variable with a usable number wins. Text that is no
        // number parses as 0 and leaves the decision to the next variable; "2" gives 2.0.
        if (const char* v = std::getenv(var)) {
            const float s = std::strtof(v, nullptr);
            if (s > 0.0f)
                return s;
        }
    }
    return 1.0f;
}

// Pixels per window unit, from the widths alone: 800 units shown on 1600 pixels give 2.0. A null
// window gives 0, while a window without a width yet gives 1, so that callers can still multiply
// by it.
float GetWindowPixelDensity(Window* window) {
    if (!window)
        return 0.0f;
    int w = 0, h = 0, pw = 0, ph = 0;
    SDL_GetWindowSize(W(window), &w, &h);
    SDL_GetWindowSizeInPixels(W(window), &pw, &ph);
    if (w <= 0 || pw <= 0)
        return 1.0f;
    return float(pw) / float(w);
}

float GetWindowDisplayScale(Window* window) {
    if (!window)
        return 0.0f;
    // Two separate factors: a window of density 2 on a desktop set to scale 1.5 gives 3. A content
    // scale override replaces only the second one.
    return GetWindowPixelDensity(window) * GetDisplayContentScale(GetDisplayForWindow(window));
}

// ---------------------------------------------------------------------------
// OpenGL
// ---------------------------------------------------------------------------
GLContext GL_CreateContext(Window* window) { return SDL_GL_CreateContext(W(window)); }
bool GL_MakeCurrent(Window* window, GLContext context) { return SDL_GL_MakeCurrent(W(window), context) == 0; }
// SDL2's call returns nothing, so the result is constantly true, as it is for GL_SwapWindow.
bool GL_DestroyContext(GLContext context) {
    SDL_GL_DeleteContext(context);
    return true;
}
bool GL_SwapWindow(Window* window) {
    SDL_GL_SwapWindow(W(window));
    return true;
}
// False when the driver refuses the interval, as it may for -1 (adaptive sync); the caller can
// then try another value.
bool GL_SetSwapInterval(int interval) { return SDL_GL_SetSwapInterval(interval) == 0; }
void* GL_GetProcAddress(const char* name) { return SDL_GL_GetProcAddress(name); }

// ---------------------------------------------------------------------------
// Native messages
// ---------------------------------------------------------------------------
void SetNativeMessageHook(NativeMessageHook hook, void* userdata) {
    std::lock_guard lock(g_hookMutex);
    g_nativeHook = hook;
    g_nativeHookData = userdata;
}

NativeMessageHook GetNativeMessageHook(void** userdata) {
    std::lock_guard lock(g_hookMutex);
    if (userdata)
        *userdata = g_nativeHookData;
    return g_nativeHook;
}

bool DispatchNativeMessage(NativeMessage* msg) {
    void* data = nullptr;
    // The lock is already released when the hook runs, so a hook may install or remove hooks
    // itself without a deadlock.
    NativeMessageHook hook = GetNativeMessageHook(&data);
    // Without a hook the message counts as accepted, which is what true stands for here.
    return hook ? hook(data, msg) : true;
}

// ---------------------------------------------------------------------------
// Joysticks and gamepads
// ---------------------------------------------------------------------------
Joystick* OpenJoystick(JoystickID id) {
    // SDL2 opens by position, so the id is resolved at the last moment. The error text is set here
    // because SDL was never asked to open anything.
    const int idx = DeviceIndexForID(id);
    if (idx < 0) {
        SDL_SetError("Joystick %u is not connected", unsigned(id));
        return nullptr;
    }
    return reinterpret_cast<Joystick*>(SDL_JoystickOpen(idx));
}

void CloseJoystick(Joystick* joystick) {
    if (joystick)
        SDL_JoystickClose(J(joystick));
}

// Finds only joysticks that are open; a connected but unopened one gives null. Nothing is opened
// here, so the result needs no close of its own.
Joystick* GetJoystickFromID(JoystickID id) {
    if (id == 0)
        return nullptr;
    return reinterpret_cast<Joystick*>(SDL_JoystickFromInstanceID(Id2(id)));
}

const char* GetJoystickName(Joystick* joystick) { return joystick ? SDL_JoystickName(J(joystick)) : nullptr; }

std::string GetJoystickGUIDStringForID(JoystickID id) {
    // Stays all zero when the device is not connected, so the result is a string of 32 zeros and
    // not an empty one.
    SDL_JoystickGUID guid{};
    const int idx = DeviceIndexForID(id);
    if (idx >= 0)
        guid = SDL_JoystickGetDeviceGUID(idx);
    char buf[64] = {};
    SDL_JoystickGetGUIDString(guid, buf, sizeof(buf));
    return buf;
}

std::uint16_t GetJoystickVendorForID(JoystickID id) {
    const int idx = DeviceIndexForID(id);
    // 0 stands both for a missing device and for one whose vendor SDL does not know; the product
    // number below works the same way.
    return idx < 0 ? 0 : SDL_JoystickGetDeviceVendor(idx);
}

std::uint16_t GetJoystickProductForID(JoystickID id) {
    const int idx = DeviceIndexForID(id);
    return idx < 0 ? 0 : SDL_JoystickGetDeviceProduct(idx);
}

bool RumbleJoystick(Joystick* joystick, std::uint16_t low, std::uint16_t high, std::uint32_t ms) {
    // False without a joystick and also for one that cannot rumble. The duration is in
    // milliseconds.
    return joystick && SDL_JoystickRumble(J(joystick), low, high, ms) == 0;
}

bool IsGamepad(JoystickID id) {
    const int idx = DeviceIndexForID(id);
    // True when SDL has a controller mapping for the device, so a mapping added with
    // AddGamepadMapping can change the answer.
    return idx >= 0 && SDL_IsGameController(idx) == SDL_TRUE;
}

Gamepad* OpenGamepad(JoystickID id) {
    const int idx = DeviceIndexForID(id);
    // Unlike OpenJoystick, this leaves SDL's error text as it was when the device is missing.
    if (idx < 0)
        return nullptr;
    return reinterpret_cast<Gamepad*>(SDL_GameControllerOpen(idx));
}

void CloseGamepad(Gamepad* gamepad) {
    if (gamepad)
        SDL_GameControllerClose(G(gamepad));
}

const char* GetGamepadName(Gamepad* gamepad) { return gamepad ? SDL_GameControllerName(G(gamepad)) : nullptr; }

std::int16_t GetGamepadAxis(Gamepad* gamepad, int axis) {
    // The bounds come first so that the cast below yields a real SDL2 axis; the 0 returned is the
    // same as an axis at rest.
    if (!gamepad || axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX)
        return 0;
    return SDL_GameControllerGetAxis(G(gamepad), static_cast<SDL_GameControllerAxis>(axis));
}

bool GetGamepadButton(Gamepad* gamepad, int button) {
    // SDL2 numbers the buttons South..Touchpad like SDL3; Misc2..Misc6 do not
    // exist there.
    if (!gamepad || button < 0 || button >= SDL_CONTROLLER_BUTTON_MAX)
        return false;
    return SDL_GameControllerGetButton(G(gamepad), static_cast<SDL_GameControllerButton>(button)) != 0;
}

// UNKNOWN is returned only for a null pad; an open pad that SDL2 cannot place in a family counts
// as STANDARD.
GamepadType GetGamepadType(Gamepad* gamepad) {
    if (!gamepad)
        return GAMEPAD_TYPE_UNKNOWN;
    switch (SDL_GameControllerGetType(G(gamepad))) {
    case SDL_CONTROLLER_TYPE_XBOX360: return GAMEPAD_TYPE_XBOX360;
    case SDL_CONTROLLER_TYPE_XBOXONE: return GAMEPAD_TYPE_XBOXONE;
    case SDL_CONTROLLER_TYPE_PS3: return GAMEPAD_TYPE_PS3;
    case SDL_CONTROLLER_TYPE_PS4: return GAMEPAD_TYPE_PS4;
    case SDL_CONTROLLER_TYPE_PS5: return GAMEPAD_TYPE_PS5;
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO: return GAMEPAD_TYPE_NINTENDO_SWITCH_PRO;
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT: return GAMEPAD_TYPE_NINTENDO_SWITCH_JOYCON_LEFT;
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT: return GAMEPAD_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT;
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR: return GAMEPAD_TYPE_NINTENDO_SWITCH_JOYCON_PAIR;
    default: return GAMEPAD_TYPE_STANDARD; // a recognised pad without a family
    }
}

// Short names for the types. Null for UNKNOWN and any other number, so callers must check before
// using the text. "gamecube" has a name although GetGamepadType does not return that type.
const char* GetGamepadStringForType(GamepadType type) {
    switch (type) {
    case GAMEPAD_TYPE_STANDARD: return "standard";
    case GAMEPAD_TYPE_XBOX360: return "xbox360";
    case GAMEPAD_TYPE_XBOXONE: return "xboxone";
    case GAMEPAD_TYPE_PS3: return "ps3";
    case GAMEPAD_TYPE_PS4: return "ps4";
    case GAMEPAD_TYPE_PS5: return "ps5";
    case GAMEPAD_TYPE_NINTENDO_SWITCH_PRO: return "switchpro";
    case GAMEPAD_TYPE_NINTENDO_SWITCH_JOYCON_LEFT: return "joyconleft";
    case GAMEPAD_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT: return "joyconright";
    case GAMEPAD_TYPE_NINTENDO_SWITCH_JOYCON_PAIR: return "joyconpair";
    case GAMEPAD_TYPE_GAMECUBE: return "gamecube";
    default: return nullptr;
    }
}

GamepadButtonLabel GetGamepadButtonLabel(Gamepad* gamepad, int button) {
    // Only the four face buttons have labels. They are numbered by position: 0 is the bottom one,
    // then right, left and top.
    if (!gamepad || button < 0 || button > 3)
        return GAMEPAD_BUTTON_LABEL_UNKNOWN;
    // The position is the same on each pad and only the print differs: button 0 is Cross on a
    // PlayStation pad, B on a Switch Pro pad and A otherwise. This relies on Init's hint that
    // makes SDL report buttons by position.
    switch (GetGamepadType(gamepad)) {
    case GAMEPAD_TYPE_PS3:
    case GAMEPAD_TYPE_PS4:
    case GAMEPAD_TYPE_PS5: {
        constexpr GamepadButtonLabel ps[] = {GAMEPAD_BUTTON_LABEL_CROSS, GAMEPAD_BUTTON_LABEL_CIRCLE,
                                             GAMEPAD_BUTTON_LABEL_SQUARE, GAMEPAD_BUTTON_LABEL_TRIANGLE};
        return ps[button];
    }
    case GAMEPAD_TYPE_NINTENDO_SWITCH_PRO:
    case GAMEPAD_TYPE_NINTENDO_SWITCH_JOYCON_PAIR: {
        constexpr GamepadButtonLabel nin[] = {GAMEPAD_BUTTON_LABEL_B, GAMEPAD_BUTTON_LABEL_A, GAMEPAD_BUTTON_LABEL_Y,
                                              GAMEPAD_BUTTON_LABEL_X};
        return nin[button];
    }
    default: {
        constexpr GamepadButtonLabel xb[] = {GAMEPAD_BUTTON_LABEL_A, GAMEPAD_BUTTON_LABEL_B, GAMEPAD_BUTTON_LABEL_X,
                                             GAMEPAD_BUTTON_LABEL_Y};
        return xb[button];
    }
    }
}

int AddGamepadMapping(const char* mapping) { return SDL_GameControllerAddMapping(mapping); }

// Makes a software joystick that the setters below drive through an opened Joystick. SDL answers
// with a device index, which is turned into the lasting instance id at once; 0 on failure.
JoystickID AttachVirtualJoystick(int axes, int buttons, int hats, bool gamepadType) {
    const int idx = SDL_JoystickAttachVirtual(gamepadType ? SDL_JOYSTICK_TYPE_GAMECONTROLLER : SDL_JOYSTICK_TYPE_UNKNOWN,
                                              axes, buttons, hats);
    if (idx < 0)
        return 0;
    return Id3(SDL_JoystickGetDeviceInstanceID(idx));
}

bool DetachVirtualJoystick(JoystickID id) {
    const int idx = DeviceIndexForID(id);
    // Resolved from the id again, since other devices may have come or gone since the attach and
    // shifted the index.
    return idx >= 0 && SDL_JoystickDetachVirtual(idx) == 0;
}

bool SetJoystickVirtualAxis(Joystick* joystick, int axis, std::int16_t value) {
    // SDL2 keeps the value and applies it at the next joystick update, so a read straight after
    // this still gives the old one until UpdateJoysticks or an event pump has run. The same holds
    // for buttons and hats.
    return joystick && SDL_JoystickSetVirtualAxis(J(joystick), axis, value) == 0;
}

bool SetJoystickVirtualButton(Joystick* joystick, int button, bool down) {
    return joystick && SDL_JoystickSetVirtualButton(J(joystick), button, down ? SDL_PRESSED : SDL_RELEASED) == 0;
}

bool SetJoystickVirtualHat(Joystick* joystick, int hat, std::uint8_t value) {
    return joystick && SDL_JoystickSetVirtualHat(J(joystick), hat, value) == 0;
}

// Refreshes the state of open joysticks without reading the event queue, and delivers the virtual
// values set before.
void UpdateJoysticks() { SDL_JoystickUpdate(); }

// ---- OpenGL contexts of the render back end -----------------------------------

GLContext GL_CreateContext(Window* window, const GLContextRequest& request) {
    if (!window)
        return nullptr;
    // The attributes are global to SDL and outlive each creation, so they are reset first:
    // otherwise leftovers from an earlier request would shape this context. The ones set here stay
    // in force afterwards too.
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, request.major);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, request.minor);
    // The core profile leaves out the old fixed-function calls; together with the
    // forward-compatible flag, deprecated features are not available in this context.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS,
                        SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG | (request.debug ? SDL_GL_CONTEXT_DEBUG_FLAG : 0));
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, request.depthBits);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, request.stencilBits);
    // Null when the driver cannot provide the version asked for, so a caller may try again with a
    // lower one. On success SDL also makes the new context current on this thread.
    return SDL_GL_CreateContext(W(window));
}

bool GL_GetDrawableSize(Window* window, int* w, int* h) {
    return OnWindow(window, [&](SDL_Window* sw) { SDL_GL_GetDrawableSize(sw, w, h); });
}

bool GL_GetFramebufferBits(GLFramebufferBits* bits) {
    // The sizes belong to the current context, so without one on this thread there is nothing to
    // ask.
    if (!bits || !SDL_GL_GetCurrentContext())
        return false;
    // The chain stops at the first failed query: fields before it are already written and those
    // after it are untouched, so `bits` is complete only when the result is true.
    return SDL_GL_GetAttribute(SDL_GL_RED_SIZE, &bits->red) == 0 &&
           SDL_GL_GetAttribute(SDL_GL_GREEN_SIZE, &bits->green) == 0 &&
           SDL_GL_GetAttribute(SDL_GL_BLUE_SIZE, &bits->blue) == 0 &&
           SDL_GL_GetAttribute(SDL_GL_ALPHA_SIZE, &bits->alpha) == 0 &&
           SDL_GL_GetAttribute(SDL_GL_DEPTH_SIZE, &bits->depth) == 0 &&
           SDL_GL_GetAttribute(SDL_GL_STENCIL_SIZE, &bits->stencil) == 0;
}

} // namespace yq::sdl
