// Input routing on the client: which events reach the game's input state, releases
// of presses the game saw, the F9 hot keys, the capture of the mouse and the
// four-key hot keys.

#include "Studio/Client/Client.h"
#include "ClientTestSupport.h"

#include "Core/CoreTypes.h"
#include "Core/File/LogCapture.h"
#include "Core/System/SDLPlatform.h"
#include "Core/UI/Input.h"
#include "Core/YQType.h"
#include "MUI/UIInputbox.h"
#include "MUI/UITypes.h"
#include "Network/Stream/NetworkStreams.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

namespace yq::studio {
namespace {

constexpr std::uint32_t kF9 = 66, kA = 4, kE = 8, kZero = 39;

sdl::Event KeyEvent(std::uint32_t type, std::uint32_t scancode) {
    sdl::Event e = sdl::MakeEvent(type);
    e.key.scancode = scancode;
    return e;
}

sdl::Event ButtonEvent(std::uint32_t type, std::uint8_t button) {
    sdl::Event e = sdl::MakeEvent(type);
    e.button.button = button;
    return e;
}

sdl::Event ButtonAt(std::uint32_t type, std::uint8_t button, float x, float y) {
    sdl::Event e = ButtonEvent(type, button);
    e.button.x = x;
    e.button.y = y;
    return e;
}

sdl::Event MotionTo(float x, float y) {
    sdl::Event e = sdl::MakeEvent(sdl::EVENT_MOUSE_MOTION);
    e.motion.x = x;
    e.motion.y = y;
    return e;
}

// Only the buttons' marks of a frame's events (events 1, 2 and 4).
std::vector<int> ButtonMarks(const std::vector<int>& marks) {
    std::vector<int> out;
    for (std::size_t i : {std::size_t(1), std::size_t(2), std::size_t(4)})
        if (i < marks.size())
            out.push_back(marks[i]);
    return out;
}

class ClientInputTest : public ::testing::Test {
protected:
    ClientInputTest() {
        client_test::EnsureCoreTypes();
        Client::SetShell(ClientShell());
        client_ = std::make_unique<Client>();
        Reset();
    }
    ~ClientInputTest() override {
        client_.reset();
        Client::SetShell({});
        Reset();
    }
    static void Reset() {
        Input& in = Input::Get();
        in.BeginFrame();
        in.keysHeld.clear();
        in.uiKeysHeld.clear();
        in.heldInputs = HeldInputState();
        in.relativeMouseMode = false;
        std::fill(in.mouseButtonsHeld.begin(), in.mouseButtonsHeld.end(), false);
    }
    // One frame: the events arrive, then the client routes them.
    std::vector<int> Frame(const std::vector<sdl::Event>& events) {
        Input& in = Input::Get();
        in.BeginFrame();
        for (const sdl::Event& e : events)
            in.PushPlatformEvent(e);
        client_->RouteInput();
        std::vector<int> marks;
        for (const auto& rec : in.frameEvents)
            marks.push_back(rec->gameFocused);
        return marks;
    }

    std::unique_ptr<Client> client_;
};

TEST_F(ClientInputTest, EventsReachTheGameAndAreMarked) {
    Input& in = Input::Get();
    const std::vector<int> marks =
        Frame({KeyEvent(sdl::EVENT_KEY_DOWN, kA), ButtonEvent(sdl::EVENT_MOUSE_BUTTON_DOWN, 1),
               sdl::MakeEvent(sdl::EVENT_MOUSE_MOTION)});
    EXPECT_EQ(marks, (std::vector<int>{1, 1, 1}));
    EXPECT_TRUE(in.keysDown.count(kA));
    EXPECT_TRUE(in.keysHeld.count(kA));
    EXPECT_TRUE(in.MouseButtonDown(1));
    Frame({KeyEvent(sdl::EVENT_KEY_UP, kA), ButtonEvent(sdl::EVENT_MOUSE_BUTTON_UP, 1)});
    EXPECT_TRUE(in.keysUp.count(kA));
    EXPECT_FALSE(in.keysHeld.count(kA));
    EXPECT_TRUE(in.MouseButtonUp(1));
}

TEST_F(ClientInputTest, TheGameGetsTheReleaseOfEveryPressItGot) {
    Input& in = Input::Get();
    struct Case {
        const char* what;
        bool pressToGame;   // routing result of the press
        bool releaseToGame; // routing result of the release
        bool releaseSeen;   // the game sees the release
    };
    const Case cases[] = {
        {"both routed to the game", true, true, true},
        {"press to the game, release to the UI", true, false, true},
        {"press to the UI, release to the UI", false, false, false},
        {"press to the UI, release to the game", false, true, true},
    };
    for (const Case& c : cases) {
        in.BeginFrame();
        client_->ForwardToGame(KeyEvent(sdl::EVENT_KEY_DOWN, kE), c.pressToGame);
        client_->ForwardToGame(ButtonEvent(sdl::EVENT_MOUSE_BUTTON_DOWN, 3), c.pressToGame);
        EXPECT_EQ(in.keysHeld.count(kE) != 0, c.pressToGame) << c.what;
        in.BeginFrame();
        client_->ForwardToGame(KeyEvent(sdl::EVENT_KEY_UP, kE), c.releaseToGame);
        client_->ForwardToGame(ButtonEvent(sdl::EVENT_MOUSE_BUTTON_UP, 3), c.releaseToGame);
        EXPECT_EQ(in.keysUp.count(kE) != 0, c.releaseSeen) << c.what;
        EXPECT_EQ(in.MouseButtonUp(3), c.releaseSeen) << c.what;
        EXPECT_FALSE(in.keysHeld.count(kE)) << c.what;
    }
    // Joystick and gamepad events always reach the game; motion only when routed there.
    in.BeginFrame();
    sdl::Event wheel = sdl::MakeEvent(sdl::EVENT_MOUSE_WHEEL);
    wheel.wheel.integer_y = 2;
    client_->ForwardToGame(wheel, false);
    EXPECT_EQ(in.MouseWheel(), 0);
    client_->ForwardToGame(wheel, true);
    EXPECT_NE(in.MouseWheel(), 0);
}

TEST_F(ClientInputTest, F9HotKeys) {
    struct Case {
        const char* what;
        std::vector<std::uint32_t> modifiers; // held before F9
        bool reload;
        bool consumed;
    };
    const Case cases[] = {
        {"plain F9 while not connected: consumed, nothing", {}, false, true},
        {"Ctrl+F9: a Lua reload even when not connected", {kKeyLCtrl}, true, true},
        {"right Ctrl counts too", {kKeyRCtrl}, true, true},
        {"Ctrl+Shift+F9: nothing", {kKeyLCtrl, kKeyLShift}, false, false},
        {"Shift+F9: not consumed", {kKeyRShift}, false, false},
    };
    for (const Case& c : cases) {
        Reset();
        client_ = std::make_unique<Client>();
        std::vector<sdl::Event> events;
        for (std::uint32_t m : c.modifiers)
            events.push_back(KeyEvent(sdl::EVENT_KEY_DOWN, m));
        events.push_back(KeyEvent(sdl::EVENT_KEY_DOWN, kF9));
        Frame(events);
        EXPECT_EQ(client_->IsLuaReloadRequested(), c.reload) << c.what;
        sdl::Event f9 = KeyEvent(sdl::EVENT_KEY_DOWN, kF9);
        EXPECT_EQ(client_->HandleInputHotKeys(f9), c.consumed) << c.what;
    }
}

// The modifiers of an F9 are those held when F9 came, not at the end of its frame: a
// Ctrl or Shift pressed or released around F9 within one frame counts only when it came
// before F9, and a Ctrl held since an earlier frame still counts.
TEST_F(ClientInputTest, F9ReadsTheModifiersHeldAtItsOwnEvent) {
    const auto down = [](std::uint32_t sc) { return KeyEvent(sdl::EVENT_KEY_DOWN, sc); };
    const auto up = [](std::uint32_t sc) { return KeyEvent(sdl::EVENT_KEY_UP, sc); };
    struct Case {
        const char* what;
        std::vector<std::vector<sdl::Event>> frames;
        bool reload;
    };
    const Case cases[] = {
        {"Ctrl pressed, F9, Ctrl released: Ctrl+F9", {{down(kKeyLCtrl), down(kF9), up(kKeyLCtrl)}}, true},
        {"Ctrl pressed and released, then F9: plain F9", {{down(kKeyLCtrl), up(kKeyLCtrl), down(kF9)}}, false},
        {"Ctrl, F9, then Shift: Ctrl+F9", {{down(kKeyLCtrl), down(kF9), down(kKeyLShift)}}, true},
        {"Ctrl and Shift, F9, Shift released: no hot key",
         {{down(kKeyRCtrl), down(kKeyLShift), down(kF9), up(kKeyLShift)}},
         false},
        {"Ctrl and Shift, Shift released, F9: Ctrl+F9",
         {{down(kKeyLCtrl), down(kKeyRShift), up(kKeyRShift), down(kF9)}},
         true},
        {"Ctrl held since the frame before, F9, Ctrl released: Ctrl+F9",
         {{down(kKeyLCtrl)}, {down(kF9), up(kKeyLCtrl)}},
         true},
        {"Alt released in the frame of F9 before it: Ctrl+F9",
         {{down(kKeyLAlt), down(kKeyLCtrl)}, {up(kKeyLAlt), down(kF9)}},
         true},
    };
    for (const Case& c : cases) {
        Reset();
        client_ = std::make_unique<Client>();
        for (const std::vector<sdl::Event>& frame : c.frames)
            Frame(frame);
        EXPECT_EQ(client_->IsLuaReloadRequested(), c.reload) << c.what;
    }
}

// Connected, plain F9 opens and closes the "UI Editor" window through the UI, and keeps
// it above the world's windows.
TEST_F(ClientInputTest, F9TogglesTheUIEditorWhenConnected) {
    using State = network::ClientStream::ClientState;
    ui::UI& ui = *client_->GetUI();
    std::shared_ptr<ui::Window> editor = ui.CreateWindow("UI Editor");
    ASSERT_TRUE(editor);
    ui.HideWindow(editor);
    ASSERT_FALSE(editor->IsVisible());
    sdl::Event f9 = KeyEvent(sdl::EVENT_KEY_DOWN, kF9);
    EXPECT_TRUE(client_->HandleInputHotKeys(f9));
    EXPECT_FALSE(editor->IsVisible()) << "not connected: nothing opens";
    EXPECT_FALSE(editor->stayOnTop);

    GetSceneStream()->SetClientState(State::Connected);
    GetVoxelStream()->SetClientState(State::ReadyToAcknowledge);
    ASSERT_TRUE(client_->IsConnectionReady());
    EXPECT_TRUE(client_->HandleInputHotKeys(f9));
    EXPECT_TRUE(editor->IsVisible());
    EXPECT_TRUE(editor->stayOnTop);
    EXPECT_TRUE(client_->HandleInputHotKeys(f9));
    EXPECT_FALSE(editor->IsVisible());
    EXPECT_TRUE(editor->stayOnTop);
    GetSceneStream()->SetClientState(State::Disconnected);
    GetVoxelStream()->SetClientState(State::Disconnected);
}

// Without a docked game view, pointer motion is the game's only while no UI widget is
// under the pointer.
TEST_F(ClientInputTest, MotionOverAUIWidgetStaysWithTheUI) {
    ui::UI& ui = *client_->GetUI();
    std::shared_ptr<ui::Window> window = ui.CreateWindow("Hovered");
    ASSERT_TRUE(window);
    ASSERT_FALSE(ui.IsDockViewShown());
    sdl::Event motion = sdl::MakeEvent(sdl::EVENT_MOUSE_MOTION);
    motion.motion.x = 5000;
    motion.motion.y = 5000; // under no window
    ui.SetHoveredWidget(window);
    EXPECT_EQ(Frame({motion}), (std::vector<int>{0})) << "the pointer is over a widget";
    ASSERT_EQ(ui.GetHoveredWidget(), nullptr) << "the UI moved its hover off the window";
    EXPECT_EQ(Frame({motion}), (std::vector<int>{1}));
}

// The button latch closes with the release that leaves no button held, so a second
// press later in the same frame is routed on its own: a click on a UI window stays with
// the UI, the next press over the empty game view goes to the game.
TEST_F(ClientInputTest, ALatchClosedByAReleaseLetsTheNextPressOfTheFrameBeRoutedAgain) {
    ui::UI& ui = *client_->GetUI();
    std::shared_ptr<ui::Window> window = ui.CreateWindow("Clicked");
    ASSERT_TRUE(window);
    const auto at = [](std::uint32_t type, float x, float y) { return ButtonAt(type, 1, x, y); };
    const auto motion = MotionTo;
    const auto buttons = ButtonMarks;
    const std::vector<sdl::Event> onWindow = {motion(2, 2), at(sdl::EVENT_MOUSE_BUTTON_DOWN, 2, 2),
                                              at(sdl::EVENT_MOUSE_BUTTON_UP, 2, 2)};
    const std::vector<sdl::Event> overGame = {motion(5000, 5000), at(sdl::EVENT_MOUSE_BUTTON_DOWN, 5000, 5000),
                                              at(sdl::EVENT_MOUSE_BUTTON_UP, 5000, 5000)};
    // Each in a frame of its own: the click on the window is the UI's, the other the game's.
    ASSERT_EQ(buttons(Frame(onWindow)), (std::vector<int>{0, 0}));
    ASSERT_EQ(buttons(Frame(overGame)), (std::vector<int>{1, 1}));
    ASSERT_EQ(buttons(Frame(onWindow)), (std::vector<int>{0, 0}));
    // Both in one frame, the second press still held when the frame ends.
    std::vector<sdl::Event> both = onWindow;
    both.push_back(overGame[0]);
    both.push_back(overGame[1]);
    EXPECT_EQ(buttons(Frame(both)), (std::vector<int>{0, 0, 1}));
}

// A release that arrives in a frame whose events the routing never walks (a pre-update
// that ended early) leaves no button held for the next frame's walk: the gesture's
// latch closes with the next release of any button, so a later click on a UI window is
// the UI's again.
TEST_F(ClientInputTest, AReleaseInAFrameNobodyRoutedLeavesNoButtonHeld) {
    ui::UI& ui = *client_->GetUI();
    std::shared_ptr<ui::Window> window = ui.CreateWindow("Clicked");
    ASSERT_TRUE(window);
    Input& in = Input::Get();
    // A press over the game, held when the frame ends: the gesture is the game's.
    ASSERT_EQ(Frame({MotionTo(5000, 5000), ButtonAt(sdl::EVENT_MOUSE_BUTTON_DOWN, 1, 5000, 5000)}),
              (std::vector<int>{1, 1}));
    // Its release comes in a frame whose events nobody routes.
    in.BeginFrame();
    in.PushPlatformEvent(ButtonAt(sdl::EVENT_MOUSE_BUTTON_UP, 1, 5000, 5000));
    // A click of the right button over the game: its release leaves no button held.
    EXPECT_EQ(ButtonMarks(Frame({MotionTo(5000, 5000), ButtonAt(sdl::EVENT_MOUSE_BUTTON_DOWN, 3, 5000, 5000),
                                 ButtonAt(sdl::EVENT_MOUSE_BUTTON_UP, 3, 5000, 5000)})),
              (std::vector<int>{1, 1}));
    EXPECT_FALSE(in.MouseButtonHeldAtPoll());
    // A click on the window is the UI's.
    EXPECT_EQ(ButtonMarks(Frame({MotionTo(2, 2), ButtonAt(sdl::EVENT_MOUSE_BUTTON_DOWN, 1, 2, 2),
                                 ButtonAt(sdl::EVENT_MOUSE_BUTTON_UP, 1, 2, 2)})),
              (std::vector<int>{0, 0}));
}

// While the game view is nested in the dock space the game reads the pointer against the
// view panel. On a 1920 x 1080 window with the panel at (210, 0)-(1920, 1080), the
// pointer at window pixel (1065, 540) lies 1065 - 210 = 855 pixels into the 1710-pixel
// view, which is 855 / 1710 = 0.5 of it, and 540 / 1080 = 0.5 down. Without nesting, or
// with the panel hidden, the view is the window: 1065 / 1920 = 0.5546875.
TEST_F(ClientInputTest, TheGameReadsThePointerInTheViewPanelWhileTheViewIsNested) {
    bool nested = false;
    ClientShell shell;
    shell.nestedViewportActive = [&nested] { return nested; };
    Client::SetShell(shell);
    client_->OnWindowResize(1920, 1080, 1920, 1080, 1920, 1080);
    struct Case {
        const char* what;
        bool nested;
        std::array<float, 4> panel; // empty: hidden
        float x, y, xPerc, yPerc;
    };
    const Case cases[] = {
        {"nested, the panel shown", true, {210, 0, 1920, 1080}, 855, 540, 0.5f, 0.5f},
        {"nested, the panel hidden", true, {}, 1065, 540, 0.5546875f, 0.5f},
        {"not nested, the panel shown", false, {210, 0, 1920, 1080}, 1065, 540, 0.5546875f, 0.5f},
        {"nested, a panel inset on both axes", true, {465, 270, 1665, 810}, 600, 270, 0.5f, 0.5f},
    };
    Input& in = Input::Get();
    for (const Case& c : cases) {
        nested = c.nested;
        client_test::PlaceViewPanel(*client_, c.panel);
        // The routing asks where the UI's hover is before the UI handles the event: the
        // first motion brings the hover onto the view, the second is the game's.
        Frame({MotionTo(1065, 540), MotionTo(1065, 540)});
        EXPECT_FLOAT_EQ(in.MousePos().x, c.x) << c.what;
        EXPECT_FLOAT_EQ(in.MousePos().y, c.y) << c.what;
        EXPECT_FLOAT_EQ(in.MousePosPerc().x, c.xPerc) << c.what;
        EXPECT_FLOAT_EQ(in.MousePosPerc().y, c.yPerc) << c.what;
    }
    Client::SetShell(ClientShell());
}

TEST_F(ClientInputTest, CaptureStartClearsTheUIOnce) {
    ui::UI& ui = *client_->GetUI();
    ui.SetGameInputCaptured(true);
    Frame({});
    EXPECT_TRUE(ui.IsInputActive()) << "no capture: the UI keeps its state";
    Input::Get().relativeMouseMode = true;
    Frame({KeyEvent(sdl::EVENT_KEY_DOWN, kA)});
    EXPECT_FALSE(ui.IsInputActive());
    EXPECT_TRUE(client_->IsGameCaptured());
    EXPECT_TRUE(Input::Get().keysDown.count(kA)) << "captured: keys go to the game";
    ui.SetGameInputCaptured(true);
    Frame({});
    EXPECT_TRUE(ui.IsInputActive()) << "only the frame the capture starts clears it";
    Input::Get().relativeMouseMode = false;
    Frame({});
    EXPECT_FALSE(client_->IsGameCaptured());
}

TEST_F(ClientInputTest, FourKeyHotKeys) {
    test::LogCapture log;
    // Ctrl, Shift, Alt then 0: the phone-resolution toggle; no platform to take it.
    Frame({KeyEvent(sdl::EVENT_KEY_DOWN, kKeyLCtrl), KeyEvent(sdl::EVENT_KEY_DOWN, kKeyLShift),
           KeyEvent(sdl::EVENT_KEY_DOWN, kKeyLAlt)});
    Frame({KeyEvent(sdl::EVENT_KEY_DOWN, kZero)});
    client_->CheckHotKeyCombos();
    EXPECT_TRUE(log.Contains("Phone-resolution toggle: platform request failed"));
    // With a platform that takes it: the request kind 4, once.
    std::vector<int> posted;
    ClientShell shell;
    shell.postPlatformRequest = [&posted](int kind) {
        posted.push_back(kind);
        return true;
    };
    Client::SetShell(shell);
    client_->CheckHotKeyCombos();
    EXPECT_EQ(posted, std::vector<int>{4});
    // The fourth key must be pressed in this frame.
    Frame({});
    client_->CheckHotKeyCombos();
    EXPECT_EQ(posted.size(), 1u);
    // Ctrl, Shift, A then E before the connection: asks for a permission, which the
    // stream that is not connected yet refuses with its warning.
    Reset();
    Frame({KeyEvent(sdl::EVENT_KEY_DOWN, kKeyLCtrl), KeyEvent(sdl::EVENT_KEY_DOWN, kKeyLShift),
           KeyEvent(sdl::EVENT_KEY_DOWN, kA)});
    Frame({KeyEvent(sdl::EVENT_KEY_DOWN, kE)});
    client_->CheckHotKeyCombos();
    EXPECT_TRUE(log.Contains("Client::SendRequestClientPermission - connection not established"));
    EXPECT_EQ(posted.size(), 1u);
    Client::SetShell(ClientShell());
}

// The client's four-key hot keys go through the input layer's four-key combination
// test with the key names "Ctrl", "Shift", "Alt": those names stand for the left
// modifier keys, so the same chord made with the right-hand modifiers is no hot key.
TEST_F(ClientInputTest, FourKeyHotKeysNameTheLeftModifiers) {
    std::vector<int> posted;
    ClientShell shell;
    shell.postPlatformRequest = [&posted](int kind) {
        posted.push_back(kind);
        return true;
    };
    Client::SetShell(shell);
    Frame({KeyEvent(sdl::EVENT_KEY_DOWN, kKeyRCtrl), KeyEvent(sdl::EVENT_KEY_DOWN, kKeyRShift),
           KeyEvent(sdl::EVENT_KEY_DOWN, kKeyRAlt)});
    Frame({KeyEvent(sdl::EVENT_KEY_DOWN, kZero)});
    client_->CheckHotKeyCombos();
    EXPECT_TRUE(posted.empty()) << "right Ctrl, right Shift, right Alt then 0 posted the phone-resolution request";
    // The left-hand chord is the hot key.
    Reset();
    Frame({KeyEvent(sdl::EVENT_KEY_DOWN, kKeyLCtrl), KeyEvent(sdl::EVENT_KEY_DOWN, kKeyLShift),
           KeyEvent(sdl::EVENT_KEY_DOWN, kKeyLAlt)});
    Frame({KeyEvent(sdl::EVENT_KEY_DOWN, kZero)});
    client_->CheckHotKeyCombos();
    EXPECT_EQ(posted, std::vector<int>{4});
    Client::SetShell(ClientShell());
}

// An input box that notes, while it handles a key, what the key tables answer.
class KeyProbeBox : public ui::Inputbox {
public:
    using ui::Inputbox::Inputbox;
    struct Seen {
        std::uint32_t key;
        bool leftHeld, leftDown, rightDown;
        bool operator==(const Seen&) const = default;
    };
    void OnKeyDown(std::uint32_t key) override {
        seen.push_back(Seen{key, ui::UIKey::Holds("Left").value_or(false), ui::UIKeyDown::Holds("Left").value_or(false),
                            ui::UIKeyDown::Holds("Right").value_or(false)});
        ui::Inputbox::OnKeyDown(key);
    }
    std::vector<Seen> seen;
};

// UI.Key, UI.KeyDown and UI.KeyUp count every key event of the frame, also one a
// focused widget took, and a widget's key handler already sees its own key but not a
// later one; the game's own sets still get only what is routed to it.
TEST_F(ClientInputTest, KeyTablesCountEveryKeyEventAsItIsHandled) {
    // SDL3: scancodes 80 (Left) and 79 (Right); their key codes carry bit 30.
    constexpr std::uint32_t kLeftScancode = 80, kLeftKey = 0x40000050u;
    constexpr std::uint32_t kRightScancode = 79, kRightKey = 0x4000004Fu;
    ui::UI& ui = *client_->GetUI();
    std::shared_ptr<ui::Window> window = ui.CreateWindow("Typing");
    ASSERT_TRUE(window);
    std::shared_ptr<KeyProbeBox> box = window->AddChild<KeyProbeBox>();
    ASSERT_TRUE(box);
    ui.SetFocusedWidget(box);
    ASSERT_TRUE(ui.IsFocusInInputbox());
    Input& in = Input::Get();
    auto key = [](std::uint32_t type, std::uint32_t scancode, std::uint32_t code, bool repeat = false) {
        sdl::Event e = KeyEvent(type, scancode);
        e.key.key = code;
        e.key.repeat = repeat;
        return e;
    };
    const sdl::Event leftDown = key(sdl::EVENT_KEY_DOWN, kLeftScancode, kLeftKey);

    Frame({leftDown, key(sdl::EVENT_KEY_DOWN, kRightScancode, kRightKey)});
    using Seen = KeyProbeBox::Seen;
    EXPECT_EQ(box->seen, (std::vector<Seen>{{kLeftKey, true, true, false}, {kRightKey, true, true, true}}))
        << "inside each key handler: UI.Key.Left, UI.KeyDown.Left, UI.KeyDown.Right";
    EXPECT_EQ(ui::UIKeyDown::Holds("Left"), std::optional<bool>(true))
        << "UI.KeyDown.Left after the frame's input step, although the box took the key";
    EXPECT_EQ(ui::UIKeyDown::Holds("Right"), std::optional<bool>(true));
    EXPECT_EQ(ui::UIKey::Holds("Left"), std::optional<bool>(true)) << "UI.Key.Left";
    EXPECT_EQ(ui::UIKeyUp::Holds("Left"), std::optional<bool>(false)) << "UI.KeyUp.Left in a press frame";
    EXPECT_EQ(in.keysDown.count(kLeftScancode), 0u) << "the game never got the key the box took";
    EXPECT_EQ(in.keysHeld.count(kLeftScancode), 0u);
    Frame({key(sdl::EVENT_KEY_UP, kRightScancode, kRightKey)});
    EXPECT_EQ(ui::UIKeyDown::Holds("Left"), std::optional<bool>(false)) << "the next frame: no new press";
    EXPECT_EQ(ui::UIKeyUp::Holds("Right"), std::optional<bool>(true));

    // A held key's auto-repeat marks UI.KeyDown again; the next frame without one does not.
    Frame({key(sdl::EVENT_KEY_DOWN, kLeftScancode, kLeftKey, true)});
    EXPECT_EQ(ui::UIKeyDown::Holds("Left"), std::optional<bool>(true)) << "UI.KeyDown.Left in a repeat frame";
    Frame({});
    EXPECT_EQ(ui::UIKeyDown::Holds("Left"), std::optional<bool>(false)) << "UI.KeyDown.Left in a quiet frame";
    EXPECT_EQ(ui::UIKey::Holds("Left"), std::optional<bool>(true)) << "UI.Key.Left while held";

    const sdl::Event leftUp = key(sdl::EVENT_KEY_UP, kLeftScancode, kLeftKey);
    Frame({leftUp});
    EXPECT_EQ(ui::UIKeyUp::Holds("Left"), std::optional<bool>(true)) << "UI.KeyUp.Left in the release frame";
    EXPECT_EQ(ui::UIKey::Holds("Left"), std::optional<bool>(false)) << "UI.Key.Left after the release";
    Frame({});
    EXPECT_EQ(ui::UIKeyUp::Holds("Left"), std::optional<bool>(false)) << "UI.KeyUp.Left a frame later";

    // Pressed and released within one frame: down and up, not held.
    Frame({leftDown, leftUp});
    EXPECT_EQ(ui::UIKeyDown::Holds("Left"), std::optional<bool>(true));
    EXPECT_EQ(ui::UIKeyUp::Holds("Left"), std::optional<bool>(true));
    EXPECT_EQ(ui::UIKey::Holds("Left"), std::optional<bool>(false));
    ui.SetFocusedWidget(nullptr);
}

// With no widget in focus the keys also go to the game, whose sets keep their own rule:
// an auto-repeat adds nothing to its pressed keys, while UI.KeyDown counts it.
TEST_F(ClientInputTest, AutoRepeatMarksTheKeyTableButNotTheGamesPressedKeys) {
    constexpr std::uint32_t kAKey = 0x61u; // SDL key code of the A key: its character
    sdl::Event down = KeyEvent(sdl::EVENT_KEY_DOWN, kA);
    down.key.key = kAKey;
    EXPECT_EQ(Frame({down}), (std::vector<int>{1}));
    Input& in = Input::Get();
    EXPECT_EQ(in.keysDown.count(kA), 1u);
    EXPECT_EQ(ui::UIKeyDown::Holds("a"), std::optional<bool>(true));
    sdl::Event repeat = down;
    repeat.key.repeat = true;
    EXPECT_EQ(Frame({repeat}), (std::vector<int>{1}));
    EXPECT_EQ(in.keysDown.count(kA), 0u) << "the game: a repeat of a held key is no new press";
    EXPECT_EQ(in.keysHeld.count(kA), 1u);
    EXPECT_EQ(ui::UIKeyDown::Holds("A"), std::optional<bool>(true)) << "UI.KeyDown.A in a repeat frame";
    sdl::Event up = KeyEvent(sdl::EVENT_KEY_UP, kA);
    up.key.key = kAKey;
    Frame({up});
    EXPECT_EQ(in.keysUp.count(kA), 1u);
    EXPECT_EQ(ui::UIKeyUp::Holds("a"), std::optional<bool>(true));
}

} // namespace
} // namespace yq::studio
