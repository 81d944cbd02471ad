// Input state, event queue, shortcuts, injection and releases.

#include "Core/System/SDLPlatform.h"
#include "Core/Thread/YQLog.h"
#include "Core/UI/Input.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace yq;

namespace {

// Scancodes name physical keys; the game side tracks keys by these numbers, and the UI side uses
// keycodes instead.
constexpr std::uint32_t kScA = 4, kScK = 14, kScS = 22, kScW = 26;

sdl::Event KeyEv(std::uint32_t type, std::uint32_t scancode, bool repeat = false) {
    sdl::Event e = sdl::MakeEvent(type);
    e.key.scancode = scancode;
    e.key.key = scancode + 1000; // distinct keycode so UI-side sets are checked by keycode
    // The flag is derived from the event type, so the two can never disagree in a test event.
    e.key.down = type == sdl::EVENT_KEY_DOWN;
    e.key.repeat = repeat;
    return e;
}

sdl::Event ButtonEv(std::uint32_t type, std::uint8_t button, float x, float y) {
    sdl::Event e = sdl::MakeEvent(type);
    e.button.button = button;
    e.button.down = type == sdl::EVENT_MOUSE_BUTTON_DOWN;
    e.button.x = x;
    e.button.y = y;
    return e;
}

// Finger positions are fractions of the window, unlike mouse positions, which are in window units.
sdl::Event FingerEv(std::uint32_t type, std::uint64_t id, float x, float y) {
    sdl::Event e = sdl::MakeEvent(type);
    e.tfinger.fingerID = id;
    e.tfinger.x = x;
    e.tfinger.y = y;
    e.tfinger.pressure = 1.0f;
    return e;
}

// Drives the input like the shell and client do: one frame, every record
// routed to the game.
class InputFrame : public ::testing::Test {
protected:
    void SetUp() override {
        // Fixes the window at 800 by 600, the basis for the pixel values and fractions expected
        // below.
        in.SetWindowSize(800, 600);
        // This is a global that decides whether the input gate applies, so it is reset before and
        // after each test to keep a changed value from leaking into the next one.
        ScriptCallContext = 0;
    }
    void TearDown() override { ScriptCallContext = 0; }

    // The order matters: BeginFrame drops the previous frame's edges and brings in queued events,
    // the platform events are added behind them, and only routing makes them visible to the
    // game-side queries.
    void Frame(const std::vector<sdl::Event>& events) {
        in.BeginFrame();
        for (const auto& e : events)
            in.PushPlatformEvent(e);
        Route();
    }
    // Polling alone updates the UI side; ApplyEvent is what changes the state the game queries
    // read. Kept apart from Frame so that a test can route records it added itself.
    void Route() {
        in.ResetPoll();
        while (InputEventRecord* r = in.PollEvent()) {
            r->gameFocused = 1;
            in.ApplyEvent(r->event);
        }
    }
    // Lists the event types in queue order, which lets tests compare a whole frame at once.
    std::vector<std::uint32_t> FrameTypes() const {
        std::vector<std::uint32_t> t;
        for (const auto& r : in.frameEvents)
            t.push_back(r->event.type);
        return t;
    }

    Input in;
};

} // namespace

TEST_F(InputFrame, KeyPressedAndReleasedInOneFrameIsDownAndUpButNotHeld) {
    Frame({KeyEv(sdl::EVENT_KEY_DOWN, kScK), KeyEv(sdl::EVENT_KEY_UP, kScK)});
    EXPECT_TRUE(in.KeyDown(kScK));
    EXPECT_TRUE(in.KeyUp(kScK));
    EXPECT_FALSE(in.Key(kScK));
    // The exact-count test sees no held key, so the combination of one key fails.
    EXPECT_FALSE(in.KeyCombo({"K"}));

    Frame({KeyEv(sdl::EVENT_KEY_DOWN, kScK)});
    // KeyCombo needs the held keys to be exactly the named ones; KeyComboDown also needs a press
    // in this frame.
    EXPECT_TRUE(in.KeyCombo({"K"}));
    EXPECT_TRUE(in.KeyComboDown({"K"}));
    // Next frame: still held (combo) but no longer pressed this frame.
    Frame({});
    EXPECT_TRUE(in.KeyCombo({"K"}));
    EXPECT_FALSE(in.KeyComboDown({"K"}));
    EXPECT_FALSE(in.KeyDown(kScK));
}

TEST_F(InputFrame, KeyRepeatAddsNothingToPressedSet) {
    Frame({KeyEv(sdl::EVENT_KEY_DOWN, kScA)});
    // The repeat arrives in a new frame, so KeyDown is false although an event of type key down
    // was applied, and the key still counts as held.
    Frame({KeyEv(sdl::EVENT_KEY_DOWN, kScA, true)});
    EXPECT_FALSE(in.KeyDown(kScA));
    EXPECT_TRUE(in.Key(kScA));
}

TEST(InputKeyNames, NamesToCodesAndBack) {
    // Left, right and plain modifier names share the left key's code, for example 225 for all
    // three Shift names. Mouse buttons are numbered from 512, so button 1 is 513. Unknown names
    // and a negative button number give 0.
    struct Case {
        const char* name;
        KeyCode code;
    } cases[] = {
        {"Left Shift", 225}, {"Right Shift", 225}, {"Shift", 225}, {"Ctrl", 224},      {"Right Ctrl", 224},
        {"Alt", 226},        {"Left Alt", 226},    {"MouseButton1", 513}, {"MouseButton3", 515},
        {"MouseButton-1", 0}, {"A", 4},            {"Space", 44},   {"no such key", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Input::KeyCodeFromName(c.name), c.code) << c.name;
    EXPECT_EQ(Input::KeyNameFromCode(513), "MouseButton1");
    EXPECT_EQ(Input::KeyNameFromCode(4), "A");
    // The way back is not symmetric: "Right Shift" becomes 225, and 225 becomes "Left Shift".
    EXPECT_EQ(Input::KeyNameFromCode(225), "Left Shift");
}

TEST_F(InputFrame, RightShiftNameMeansLeftKeyButShiftKeyTakesEither) {
    Frame({KeyEv(sdl::EVENT_KEY_DOWN, kKeyRShift)});
    // The name resolves to the left key's code, which is not held, while ShiftKey looks at both
    // physical keys.
    EXPECT_FALSE(in.Key("Right Shift"));
    EXPECT_TRUE(in.ShiftKey());
    Frame({KeyEv(sdl::EVENT_KEY_UP, kKeyRShift), KeyEv(sdl::EVENT_KEY_DOWN, kKeyLShift)});
    EXPECT_TRUE(in.Key("Right Shift"));
}

TEST_F(InputFrame, MouseButtonKeyCodeFollowsLeftButton) {
    // One press feeds two views: the button arrays, indexed by button number, and the key set,
    // under code 513.
    Frame({ButtonEv(sdl::EVENT_MOUSE_BUTTON_DOWN, 1, 10, 20)});
    EXPECT_TRUE(in.Key("MouseButton1"));
    EXPECT_TRUE(in.MouseButtonDown(1));
    // An index past the end answers false and does not grow the arrays; only an applied event does
    // that.
    EXPECT_FALSE(in.MouseButton(40)); // beyond the array
    Frame({ButtonEv(sdl::EVENT_MOUSE_BUTTON_UP, 1, 12, 22)});
    EXPECT_FALSE(in.Key("MouseButton1"));
    EXPECT_TRUE(in.KeyUp("MouseButton1"));
    EXPECT_TRUE(in.MouseButtonUp(1));
    // A button number above the construction size grows the arrays.
    Frame({ButtonEv(sdl::EVENT_MOUSE_BUTTON_DOWN, 20, 0, 0)});
    EXPECT_TRUE(in.MouseButton(20));
    // The pressed and held arrays must grow together, since the same button number indexes both.
    EXPECT_EQ(in.mouseButtonsDown.size(), in.mouseButtonsHeld.size());
}

TEST_F(InputFrame, GateHidesInputFromGameScriptsOnly) {
    Frame({KeyEv(sdl::EVENT_KEY_DOWN, kScW)});
    // Closing the gate does not erase state. It only makes queries answer empty while the script
    // context is 2, so the same frame reads normally again once the context is 0 or the gate is
    // open.
    in.SetAllowGameInput(false);
    ScriptCallContext = 2; // inside a script component's Update
    EXPECT_FALSE(in.KeyDown(kScW));
    EXPECT_FALSE(in.Key("W"));
    EXPECT_TRUE(in.KeyCombosDown().empty());
    EXPECT_EQ(in.MouseWheel(), 0);
    ScriptCallContext = 0; // the same frame from a UI callback
    EXPECT_TRUE(in.KeyDown(kScW));
    in.SetAllowGameInput(true);
    ScriptCallContext = 2;
    EXPECT_TRUE(in.KeyDown(kScW));
}

TEST_F(InputFrame, ViewportRectanglesAndMouseFractions) {
    // The rectangle is given by its corners, so it is 400 by 400. The mouse at 300, 250 is 200,
    // 200 inside it, or 0.5 of each side, and the movement of 40, -20 becomes 0.1 and -0.05.
    in.SetViewportRect(100, 50, 500, 450);
    Frame({[] {
        sdl::Event e = sdl::MakeEvent(sdl::EVENT_MOUSE_MOTION);
        e.motion.x = 300;
        e.motion.y = 250;
        e.motion.xrel = 40;
        e.motion.yrel = -20;
        return e;
    }()});
    EXPECT_FLOAT_EQ(in.MousePos().x, 200);
    EXPECT_FLOAT_EQ(in.MousePos().y, 200);
    EXPECT_FLOAT_EQ(in.MousePosPerc().x, 0.5f);
    EXPECT_FLOAT_EQ(in.MousePosPerc().y, 0.5f);
    EXPECT_FLOAT_EQ(in.MouseMovePerc().x, 0.1f);
    EXPECT_FLOAT_EQ(in.MouseMovePerc().y, -0.05f);

    struct Rect {
        int x0, y0, x1, y1;
    } whole[] = {{0, 0, 0, 0}, {500, 50, 100, 450}, {100, 450, 500, 50}, {100, 50, 100, 450}};
    // Empty rectangles and ones with swapped corners fall back to the whole window, which keeps
    // the scale, one divided by the size, finite.
    for (auto r : whole) {
        in.SetViewportRect(r.x0, r.y0, r.x1, r.y1);
        EXPECT_EQ(in.viewportOffset.x, 0);
        EXPECT_EQ(in.viewportOffset.y, 0);
        EXPECT_EQ(in.viewportSize.x, 800);
        EXPECT_EQ(in.viewportSize.y, 600);
        EXPECT_FLOAT_EQ(in.viewportScale.x, 1.0f / 800);
    }
}

TEST_F(InputFrame, TwoFingersMovingApartPinchAfterTrackingRestarts) {
    Frame({FingerEv(sdl::EVENT_FINGER_DOWN, 1, 0.4f, 0.5f), FingerEv(sdl::EVENT_FINGER_DOWN, 2, 0.6f, 0.5f)});
    EXPECT_EQ(in.NumFingers(), 2);
    // First motion after a finger went down only starts tracking.
    Frame({FingerEv(sdl::EVENT_FINGER_MOTION, 2, 0.7f, 0.5f)});
    EXPECT_FLOAT_EQ(in.GesturePinch(), 0.0f);
    // Finger 1 moves from 0.4 to 0.3 while finger 2 stays at 0.7, so the distance grows from 0.3
    // to 0.4 and the pinch is 0.1. Both fingers share the same y, so the angle does not change.
    Frame({FingerEv(sdl::EVENT_FINGER_MOTION, 1, 0.3f, 0.5f)});
    EXPECT_NEAR(in.GesturePinch(), 0.1f, 1e-6);
    EXPECT_NEAR(in.GestureRotate(), 0.0f, 1e-6);
    // Centre moved by -0.05 in x: reported in viewport fractions.
    EXPECT_NEAR(in.GestureMove().x, -0.05f, 1e-6);
    EXPECT_EQ(in.Fingers(), (std::vector<std::int64_t>{1, 2}));
}

TEST_F(InputFrame, FingerPositionAfterLiftAndForUnknownFinger) {
    Frame({FingerEv(sdl::EVENT_FINGER_DOWN, 7, 0.25f, 0.5f)});
    Frame({FingerEv(sdl::EVENT_FINGER_UP, 7, 0.5f, 0.25f)});
    EXPECT_TRUE(in.FingerUp(7));
    EXPECT_EQ(in.NumFingers(), 0);
    // The position of a lifted finger stays readable and comes from the up event itself, not from
    // the earlier touch at 0.25, 0.5. An id that was never seen answers 0, 0.
    EXPECT_FLOAT_EQ(in.FingerPos(7).x, 0.5f);
    EXPECT_FLOAT_EQ(in.FingerPos(7).y, 0.25f);
    EXPECT_FLOAT_EQ(in.FingerPos(99).x, 0.0f);
    EXPECT_FLOAT_EQ(in.FingerPos(99).y, 0.0f);
    // A second up of the same finger does not make the count wrap.
    Frame({FingerEv(sdl::EVENT_FINGER_UP, 7, 0.5f, 0.25f)});
    EXPECT_EQ(in.NumFingers(), 0);
}

TEST_F(InputFrame, QueuedEventsOpenTheNextFrameAndCancelBecomesUp) {
    in.BeginFrame();
    in.QueueEvent(KeyEv(sdl::EVENT_KEY_DOWN, kScA));
    // Filtered out on queueing, so it does not show up in the next frame's records.
    in.QueueEvent(sdl::MakeEvent(sdl::EVENT_WINDOW_MOVED)); // not an input event
    // Queued events wait in the pending list and do not join the frame that is already open.
    EXPECT_TRUE(in.frameEvents.empty());
    in.BeginFrame();
    in.PushPlatformEvent(FingerEv(sdl::EVENT_FINGER_DOWN, 3, 0.1f, 0.1f));
    in.PushPlatformEvent(FingerEv(sdl::EVENT_FINGER_CANCELED, 3, 0.1f, 0.1f));
    in.PushPlatformEvent(sdl::MakeEvent(sdl::EVENT_QUIT));
    // The queued key comes before the platform events, the canceled finger arrives as a finger up,
    // and the quit event is left out because it is no input event.
    EXPECT_EQ(FrameTypes(), (std::vector<std::uint32_t>{sdl::EVENT_KEY_DOWN, sdl::EVENT_FINGER_DOWN,
                                                         sdl::EVENT_FINGER_UP}));
    // The queued key entered the held map when the frame opened.
    EXPECT_EQ(in.heldInputs.keys.count(kScA), 1u);
    // The held map follows events as they enter the frame, before any routing, so the down and the
    // up of finger 3 have already cancelled out.
    EXPECT_EQ(in.heldInputs.fingers.size(), 0u);
    EXPECT_TRUE(in.pendingEvents.empty());
}

TEST_F(InputFrame, PollingUpdatesUiSideStateByKeycode) {
    in.BeginFrame();
    in.PushPlatformEvent(KeyEv(sdl::EVENT_KEY_DOWN, kScK));
    in.PushPlatformEvent(FingerEv(sdl::EVENT_FINGER_DOWN, 1, 0.5f, 0.25f));
    in.ResetPoll();
    while (in.PollEvent()) {
    }
    // The UI sets are keyed by keycode, here 14 + 1000 = 1014.
    EXPECT_EQ(in.uiKeysDown.count(kScK + 1000), 1u);
    EXPECT_EQ(in.uiKeysHeld.count(kScK + 1000), 1u);
    // The UI side sees a finger as button 1 and places the pointer at 0.5 * 800 = 400 and 0.25 *
    // 600 = 150.
    EXPECT_EQ(in.uiButtonsDown.count(1), 1u);
    EXPECT_EQ(in.uiPointer.x, 400);
    EXPECT_EQ(in.uiPointer.y, 150);
    EXPECT_FLOAT_EQ(in.uiPointerF.x, 400.0f);
    // Nothing was routed to the game.
    EXPECT_FALSE(in.Key(kScK));
    // Rewinding clears the pressed set but keeps the held one, so polling the same frame again
    // rebuilds the presses without losing what is down. The next poll returns the first record
    // once more.
    in.ResetPoll();
    EXPECT_TRUE(in.uiKeysDown.empty());
    EXPECT_EQ(in.uiKeysHeld.count(kScK + 1000), 1u);
    EXPECT_EQ(in.PollEvent(), in.frameEvents[0].get());
}

TEST_F(InputFrame, TextRecordsOwnTheirText) {
    in.BeginFrame();
    {
        std::string transient = "h\xC3\xA9llo";
        sdl::Event e = sdl::MakeEvent(sdl::EVENT_TEXT_INPUT);
        e.text.text = transient.c_str();
        in.PushPlatformEvent(e);
        // Overwrites the source buffer in place; a record that had kept only the pointer would now
        // read as a row of x.
        transient.assign(transient.size(), 'x');
        sdl::Event nul = sdl::MakeEvent(sdl::EVENT_TEXT_EDITING);
        in.PushPlatformEvent(nul);
    }
    ASSERT_EQ(in.frameEvents.size(), 2u);
    EXPECT_STREQ(in.frameEvents[0]->event.text.text, "h\xC3\xA9llo");
    // The event points into the string of its own record, so code that copies or moves a record
    // would have to set this pointer again.
    EXPECT_EQ(in.frameEvents[0]->event.text.text, in.frameEvents[0]->text.c_str());
    // An event without text yields an empty string, so readers need no null check.
    EXPECT_STREQ(in.frameEvents[1]->event.edit.text, "");
}

// --- shortcuts -------------------------------------------------------------

TEST_F(InputFrame, ShortcutTexts) {
    // Modifiers are written in a fixed order, Alt, Ctrl, Shift, whatever order they were pressed
    // in, and the right-hand keys use the same short names.
    struct Case {
        std::vector<std::uint32_t> press; // scancodes pressed in order (held)
        std::vector<std::string> expected;
    } cases[] = {
        {{kKeyLCtrl, kScK}, {"Ctrl + K"}},
        {{kKeyLCtrl, kKeyLAlt, kKeyLShift, kScK}, {"Alt + Ctrl + Shift + K"}},
        {{kScA, kScK}, {"A"}},         // K while A is held records nothing
        {{kKeyLCtrl}, {}},             // a modifier alone records nothing
        {{kScK}, {"K"}},               // bare key name
        {{kKeyRAlt, kScK}, {"Alt + K"}},
        {{kKeyLGui, kScK}, {"Left GUI"}}, // GUI is no shortcut modifier: K with it held records nothing
    };
    for (const auto& c : cases) {
        // A new Input for each case, because keys still held from the previous case would change
        // the result.
        Input fresh;
        fresh.BeginFrame();
        for (auto sc : c.press)
            fresh.TrackShortcutKey(KeyEv(sdl::EVENT_KEY_DOWN, sc));
        EXPECT_EQ(fresh.shortcutsPressed, c.expected);
    }

    // A left click with Ctrl held, through the game-side rules.
    Frame({KeyEv(sdl::EVENT_KEY_DOWN, kKeyLCtrl), ButtonEv(sdl::EVENT_MOUSE_BUTTON_DOWN, 1, 5, 5)});
    EXPECT_EQ(in.KeyCombosDown(), (std::vector<std::string>{"Ctrl + MouseButton1"}));
    // The shortcut is also published to the process-wide YQLog store, under this key.
    EXPECT_EQ(YQLog::Get().GetStrValue("UI/Last Keyboard Shortcut Pressed"), "Ctrl + MouseButton1");
    Frame({});
    EXPECT_TRUE(in.KeyCombosDown().empty());
}

TEST_F(InputFrame, ShortcutNotRepeatedWhileKeyHeld) {
    in.BeginFrame();
    in.TrackShortcutKey(KeyEv(sdl::EVENT_KEY_DOWN, kScK));
    in.TrackShortcutKey(KeyEv(sdl::EVENT_KEY_DOWN, kScK, true));
    EXPECT_EQ(in.shortcutsPressed.size(), 1u);
    in.TrackShortcutKey(KeyEv(sdl::EVENT_KEY_UP, kScK));
    // Releasing the key is what makes it count again; the two presses and one repeat give two
    // entries in the same frame.
    in.TrackShortcutKey(KeyEv(sdl::EVENT_KEY_DOWN, kScK));
    EXPECT_EQ(in.shortcutsPressed.size(), 2u);
}

TEST_F(InputFrame, KeyComboDownCtrlS) {
    Frame({KeyEv(sdl::EVENT_KEY_DOWN, kKeyLCtrl), KeyEv(sdl::EVENT_KEY_DOWN, kScS)});
    EXPECT_TRUE(in.KeyComboDown({"Ctrl", "S"}));

    Input withShift;
    withShift.BeginFrame();
    for (auto sc : {std::uint32_t(kKeyLCtrl), std::uint32_t(kKeyLShift), kScS})
        withShift.ApplyEvent(KeyEv(sdl::EVENT_KEY_DOWN, sc));
    // Shift is held but not named, and the combination must match the held keys exactly.
    EXPECT_FALSE(withShift.KeyComboDown({"Ctrl", "S"}));

    Input rightCtrl;
    rightCtrl.BeginFrame();
    for (auto sc : {std::uint32_t(kKeyRCtrl), kScS})
        rightCtrl.ApplyEvent(KeyEv(sdl::EVENT_KEY_DOWN, sc));
    // "Ctrl" in a combination stands for the left key's code, so the right key does not satisfy
    // it, although CtrlKey accepts either.
    EXPECT_FALSE(rightCtrl.KeyComboDown({"Ctrl", "S"}));
    EXPECT_TRUE(rightCtrl.CtrlKey());
}

// --- injection and releases -------------------------------------------------

namespace {
// A plain Lua C function has no captured state, so the printed lines go into this global; the test
// clears it before use.
std::vector<std::string> g_printed;
int CapturePrint(lua_State* L) {
    g_printed.emplace_back(luaL_checkstring(L, 1));
    return 0;
}
} // namespace

TEST_F(InputFrame, InjectedKeyWithGateClosedWarnsAndStillQueues) {
    lua_State* L = luaL_newstate();
    // The warning goes through whatever the state's global print is at that moment, which is how
    // the test can intercept it.
    lua_pushcfunction(L, CapturePrint);
    lua_setglobal(L, "print");
    g_printed.clear();

    in.SetAllowGameInput(false);
    in.BeginFrame();
    in.InjectKey("W", true, L);
    ASSERT_EQ(g_printed.size(), 1u);
    EXPECT_EQ(g_printed[0], "Input:InjectKey('W'): game input is GATED (edit control, SetAllowGameInput=false) - this "
                            "key will NOT reach game scripts. Call Input:SetAllowGameInput(true) first and restore it "
                            "to false after.");
    Route();
    EXPECT_FALSE(in.keysHeld.count(kScW)); // only from the next frame
    in.SetAllowGameInput(true);
    // Only the next frame takes the queued key in. The gate was opened before the query, so the
    // press is visible in spite of the warning given when it was injected.
    Frame({});
    EXPECT_TRUE(in.KeyDown(kScW));
    EXPECT_TRUE(in.Key("W"));

    // Releasing needs no warning; print that is not a function is skipped.
    lua_pushinteger(L, 5);
    lua_setglobal(L, "print");
    in.SetAllowGameInput(false);
    in.InjectKey("W", true, L);
    EXPECT_EQ(g_printed.size(), 1u);
    lua_close(L);
}

TEST_F(InputFrame, InjectedWheelAndMouse) {
    in.BeginFrame();
    in.InjectMouseWheel(-3);
    in.InjectMouseWheel(0);
    // A wheel amount is split into one event per step: -3 makes three events and 0 makes none.
    // Applying them in one frame adds them up to -3 again.
    EXPECT_EQ(in.pendingEvents.size(), 3u);
    Frame({});
    EXPECT_EQ(in.MouseWheel(), -3);
    EXPECT_EQ(in.frameEvents.size(), 3u);

    in.SetViewportRect(100, 100, 500, 300);
    in.InjectMousePos(0.5f, 0.5f);
    Frame({});
    // Fractions refer to the viewport, 400 by 200 here: 100 + 0.5 * 400 = 300 and 100 + 0.5 * 200
    // = 200.
    EXPECT_FLOAT_EQ(in.mousePos.x, 300.0f);
    EXPECT_FLOAT_EQ(in.mousePos.y, 200.0f);
    in.SetViewportRect(100, 100, 500, 300);
    in.InjectMouseMove(0.25f, -0.5f);
    Frame({});
    // The move is relative to the last position: 300 + 0.25 * 400 = 400 and 200 - 0.5 * 200 = 100.
    EXPECT_FLOAT_EQ(in.mousePos.x, 400.0f);
    EXPECT_FLOAT_EQ(in.mousePos.y, 100.0f);
    EXPECT_FLOAT_EQ(in.mouseMove.x, 100.0f);
    // A button is injected where the pointer is when it is injected.
    in.InjectMouseButton(3, true);
    Frame({});
    EXPECT_TRUE(in.MouseButtonDown(3));
    EXPECT_FLOAT_EQ(in.mousePos.x, 400.0f);
}

// A script's wheel amount is not a size: the smallest int queues the cap and returns;
// other injections of that frame are dropped; the next frame takes injections again.
TEST_F(InputFrame, InjectionsWaitingForAFrameAreCapped) {
    in.BeginFrame();
    // The smallest int has no positive counterpart in its own type, so a step count made by simply
    // negating it would overflow.
    in.InjectMouseWheel(std::numeric_limits<int>::min());
    EXPECT_EQ(in.pendingEvents.size(), Input::kMaxInjectedEvents);
    in.InjectKey("W", true);
    in.InjectMouseButton(1, true);
    in.InjectMousePos(0.5f, 0.5f);
    in.InjectMouseMove(0.1f, 0.1f);
    EXPECT_EQ(in.pendingEvents.size(), Input::kMaxInjectedEvents);
    Frame({});
    // Each queued step counts -1, so the frame's total equals the cap; the key and mouse
    // injections that followed were dropped.
    EXPECT_EQ(in.MouseWheel(), -int(Input::kMaxInjectedEvents));
    EXPECT_FALSE(in.Key("W"));
    in.InjectKey("W", true);
    EXPECT_EQ(in.pendingEvents.size(), 1u);
    Frame({});
    EXPECT_TRUE(in.Key("W"));
}

TEST_F(InputFrame, ClearInjectedDropsPendingOrQueuesReleases) {
    in.BeginFrame();
    in.InjectKey("K", true);
    // The press is still pending, so it is simply discarded and no release is needed.
    in.ClearInjected();
    Frame({});
    EXPECT_FALSE(in.Key(kScK));

    in.InjectKey("K", true);
    Frame({ButtonEv(sdl::EVENT_MOUSE_BUTTON_DOWN, 1, 7, 8), FingerEv(sdl::EVENT_FINGER_DOWN, 4, 0.5f, 0.5f)});
    ASSERT_TRUE(in.Key(kScK));
    // Nothing is pending by now, so releases are queued for all that is held, including the mouse
    // button and the finger that came in as platform events.
    in.ClearInjected();
    EXPECT_TRUE(in.Key(kScK)); // state changes only when the releases are applied
    Frame({});
    EXPECT_FALSE(in.Key(kScK));
    EXPECT_TRUE(in.KeyUp(kScK));
    EXPECT_FALSE(in.MouseButton(1));
    EXPECT_EQ(in.NumFingers(), 0);

    // Nothing held: nothing queued.
    in.QueueReleaseOfHeld();
    EXPECT_TRUE(in.pendingEvents.empty());
}

TEST_F(InputFrame, FocusLossReleasesEverythingInTheSameFrame) {
    Frame({KeyEv(sdl::EVENT_KEY_DOWN, kScW), ButtonEv(sdl::EVENT_MOUSE_BUTTON_DOWN, 1, 1, 1),
           FingerEv(sdl::EVENT_FINGER_DOWN, 9, 0.5f, 0.5f)});
    in.BeginFrame();
    // Unlike ClearInjected, this adds the releases to the frame that is already open, with keys
    // first, then buttons, then fingers.
    in.ReleaseAllHeld();
    EXPECT_EQ(FrameTypes(), (std::vector<std::uint32_t>{sdl::EVENT_KEY_UP, sdl::EVENT_MOUSE_BUTTON_UP,
                                                         sdl::EVENT_FINGER_UP}));
    EXPECT_FALSE(in.frameEvents[0]->event.key.down);
    EXPECT_EQ(in.frameEvents[0]->event.key.scancode, kScW);
    // Routes without opening a new frame, which would have thrown away the releases just added.
    Route();
    EXPECT_FALSE(in.Key(kScW));
    EXPECT_FALSE(in.MouseButton(1));
    EXPECT_EQ(in.NumFingers(), 0);
    // Everything was taken: a second release adds nothing.
    const auto before = in.frameEvents.size();
    in.ReleaseAllHeld();
    EXPECT_EQ(in.frameEvents.size(), before);
}

TEST(InputEventTypes, OnlyInputTypesAreInputEvents) {
    // Device connection, gamepad remapping and keymap changes count as input too, since the input
    // layer has to see them in order with the presses.
    for (auto t : {sdl::EVENT_KEY_DOWN, sdl::EVENT_TEXT_INPUT, sdl::EVENT_MOUSE_WHEEL, sdl::EVENT_JOYSTICK_ADDED,
                   sdl::EVENT_GAMEPAD_REMAPPED, sdl::EVENT_FINGER_CANCELED, sdl::EVENT_KEYMAP_CHANGED})
        EXPECT_TRUE(Input::IsInputEventType(t)) << t;
    // A joystick battery report is left out although it comes from an input device.
    for (auto t : {sdl::EVENT_QUIT, sdl::EVENT_WINDOW_RESIZED, sdl::EVENT_DROP_FILE, sdl::EVENT_USER,
                   sdl::EVENT_JOYSTICK_BATTERY_UPDATED, sdl::EVENT_CLIPBOARD_UPDATE})
        EXPECT_FALSE(Input::IsInputEventType(t)) << t;
}
