// The system window: creation plan from settings, geometry bookkeeping through
// real SDL windows (under Xvfb) and synthetic events pushed through SDL's queue.

#include "Core/System/SDLPlatform.h"
#include "Core/System/SystemWindow.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace yq;
namespace wk = yq::windowkeys;

namespace {

// The static local keeps the first answer for the whole run, so SDL is initialised at most once
// and a failure is not retried. Without DISPLAY the && stops before sdl::Init is called.
bool VideoAvailable() {
    static const bool ok = std::getenv("DISPLAY") && sdl::Init(sdl::INIT_VIDEO | sdl::INIT_EVENTS);
    return ok;
}

// Empties the queue after a window has been opened, so that events from its creation do not reach
// it through a later Deliver, which hands over whatever the queue holds. Pumping first moves
// events still pending in the window system into the queue.
void Drain() {
    sdl::PumpEvents();
    sdl::Event e;
    while (sdl::PollEvent(&e)) {
    }
}

// For a move d1 and d2 are x and y, for a resize width and height. The other window events used
// here carry no data and leave both at 0.
sdl::Event WinEv(std::uint32_t type, std::uint32_t id, int d1 = 0, int d2 = 0) {
    sdl::Event e = sdl::MakeEvent(type);
    e.window.windowID = id;
    e.window.data1 = d1;
    e.window.data2 = d2;
    return e;
}

// Pushes the events through SDL's queue and hands what comes out to the window.
// Returns whether any of them asked the application to close.
bool Deliver(SystemWindow& w, const std::vector<sdl::Event>& events) {
    // The whole batch is queued before the first event is polled, so while the window handles a
    // move or a resize, a maximised event that follows it is already in the queue.
    for (const auto& e : events)
        EXPECT_TRUE(sdl::PushEvent(e)) << sdl::GetError();
    bool close = false;
    sdl::Event e;
    // The |= has no short cut: events after a close request are still handed to the window, and
    // the queue is empty when this returns.
    while (sdl::PollEvent(&e))
        close |= w.HandleEvent(e);
    return close;
}

} // namespace

// --- creation plan ------------------------------------------------------------

TEST(WindowPlan, DefaultsFromTheFirstDisplay) {
    MemoryWindowSettings s;
    // No saved size, so each side is 90% of the display: 2560 * 0.9 = 2304 and 1440 * 0.9 = 1296.
    const auto p = PlanWindowCreation(s, sdl::Rect{0, 0, 2560, 1440}, std::nullopt, false, 0);
    EXPECT_EQ(p.w, 2304);
    EXPECT_EQ(p.h, 1296);
    EXPECT_EQ(p.x, sdl::WINDOWPOS_CENTERED);
    EXPECT_EQ(p.y, sdl::WINDOWPOS_CENTERED);
    EXPECT_EQ(p.flags, sdl::WINDOW_RESIZABLE);
    EXPECT_EQ(p.displayMode, 0);
    EXPECT_FALSE(p.fullScreen);

    // Without display bounds there is nothing to take 90% of, and the plan uses 1600 x 900. The
    // fourth argument, true here, adds the OpenGL flag.
    const auto none = PlanWindowCreation(s, std::nullopt, std::nullopt, true, 0);
    EXPECT_EQ(none.w, 1600);
    EXPECT_EQ(none.h, 900);
    EXPECT_EQ(none.flags, sdl::WINDOW_RESIZABLE | sdl::WINDOW_OPENGL);
}

TEST(WindowPlan, SavedValuesAndTheirFallbacks) {
    // The desktop mode differs from the 2000 x 1000 bounds passed below on purpose: 1920 x 1080 in
    // a result shows that the size came from the desktop mode (full screen), 1800 x 900 that it is
    // 90% of the bounds (windowed).
    const sdl::DisplayMode desktop{1, 0, 1920, 1080, 1.0f, 60.0f};
    // The saved values go in and the other fields are the expected plan. A value that is unusable,
    // by range or by type, must act as if it were missing, and an unusable display mode must end
    // as borderless (1), not as windowed.
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, MemoryWindowSettings::Value>> saved;
        int w, h;
        std::uint64_t flags;
        int mode;
        bool full;
    } cases[] = {
        {"sizes", {{wk::SizeX, std::int64_t(1280)}, {wk::SizeY, std::int64_t(720)}}, 1280, 720,
         sdl::WINDOW_RESIZABLE, 0, false},
        {"size below 1", {{wk::SizeX, std::int64_t(0)}, {wk::SizeY, std::int64_t(-5)}}, 1800, 900,
         sdl::WINDOW_RESIZABLE, 0, false},
        {"size of another type", {{wk::SizeX, true}, {wk::SizeY, 2.5}}, 1800, 900, sdl::WINDOW_RESIZABLE, 0, false},
        {"maximized", {{wk::Maximized, true}}, 1800, 900, sdl::WINDOW_MAXIMIZED | sdl::WINDOW_RESIZABLE, 0, false},
        {"full screen flag only", {{wk::FullScreen, true}}, 1920, 1080, sdl::WINDOW_FULLSCREEN | sdl::WINDOW_RESIZABLE,
         1, true},
        {"unknown display mode", {{wk::DisplayMode, std::int64_t(7)}}, 1920, 1080,
         sdl::WINDOW_FULLSCREEN | sdl::WINDOW_RESIZABLE, 1, true},
        {"negative display mode", {{wk::DisplayMode, std::int64_t(-1)}}, 1920, 1080,
         sdl::WINDOW_FULLSCREEN | sdl::WINDOW_RESIZABLE, 1, true},
        {"exclusive", {{wk::DisplayMode, std::int64_t(2)}}, 1920, 1080,
         sdl::WINDOW_FULLSCREEN | sdl::WINDOW_RESIZABLE, 2, true},
        {"windowed beats full screen flag", {{wk::DisplayMode, std::int64_t(0)}, {wk::FullScreen, true}}, 1800, 900,
         sdl::WINDOW_RESIZABLE, 0, false},
    };
    for (const auto& c : cases) {
        // Fresh settings for each case, so a key saved by one cannot influence the next.
        MemoryWindowSettings s;
        for (const auto& [k, v] : c.saved)
            s.SetRaw(k, v);
        const auto p = PlanWindowCreation(s, sdl::Rect{0, 0, 2000, 1000}, desktop, false, 0);
        EXPECT_EQ(p.w, c.w) << c.what;
        EXPECT_EQ(p.h, c.h) << c.what;
        EXPECT_EQ(p.flags, c.flags) << c.what;
        EXPECT_EQ(p.displayMode, c.mode) << c.what;
        EXPECT_EQ(p.fullScreen, c.full) << c.what;
        // Only a plan for exclusive mode (2) remembers 2. A windowed plan also gets 1, so the mode
        // to return to is never 0.
        EXPECT_EQ(p.lastFullScreenMode, c.mode == 2 ? 2 : 1) << c.what;
    }
}

// The saved values ask for exclusive full screen and a maximised window, and the fixed size must
// beat both.
TEST(WindowPlan, FixedSizeOverridesSavedModes) {
    MemoryWindowSettings s;
    s.SetInt(wk::DisplayMode, 2);
    s.SetBool(wk::Maximized, true);
    // The fixed size travels as one packed number, and 0, as passed in the tests above, means that
    // none is given. 800 x 600 is taken as it is, without the 90% rule.
    const auto p = PlanWindowCreation(s, sdl::Rect{0, 0, 2000, 1000}, std::nullopt, false, PackSize(800, 600));
    EXPECT_TRUE(p.sizeFixed);
    EXPECT_EQ(p.w, 800);
    EXPECT_EQ(p.h, 600);
    EXPECT_EQ(p.flags, 0u); // neither full screen, maximised nor resizable
    EXPECT_EQ(p.displayMode, 0);
    EXPECT_FALSE(p.fullScreen);
    EXPECT_FALSE(p.maximized);
    // One dimension alone fixes nothing.
    EXPECT_FALSE(PlanWindowCreation(s, std::nullopt, std::nullopt, false, PackSize(800, 0)).sizeFixed);
    // Each half keeps its own sign: a width of -3 must not disturb the 7 packed beside it.
    EXPECT_EQ(PackedWidth(PackSize(-3, 7)), -3);
    EXPECT_EQ(PackedHeight(PackSize(-3, 7)), 7);
}

TEST(WindowGeometry, KeepOnDisplay) {
    // The usable area ends at x = 1920 and y = 1040, which the cases below are measured against.
    const sdl::Rect usable{0, 0, 1920, 1040};
    struct Case {
        sdl::Rect in, out;
    } cases[] = {
        {{100, 10, 800, 600}, {100, 40, 800, 570}},     // top above 40: moved down and shortened
        {{100, 100, 800, 600}, {100, 100, 800, 600}},   // already fine
        {{1500, 100, 800, 600}, {1120, 100, 800, 600}}, // sticks out right: moved back
        {{-50, 600, 800, 600}, {0, 440, 800, 600}},     // left of and below the area
        {{0, 100, 3000, 2000}, {0, 0, 1920, 1040}},     // larger than the area: cut, then pulled up into it
    };
    // In the first case the bottom edge stays at 10 + 600 = 40 + 570 = 610, so only the top moves.
    // In the third, 1500 + 800 = 2300 passes 1920, giving x = 1920 - 800 = 1120. In the last, the
    // height is cut to 1040, which fits only at y = 0, so fitting the area wins over the limit of
    // 40 for the top.
    for (const auto& c : cases) {
        const sdl::Rect r = KeepRectOnDisplay(c.in, usable);
        EXPECT_EQ(r.x, c.out.x);
        EXPECT_EQ(r.y, c.out.y);
        EXPECT_EQ(r.w, c.out.w);
        EXPECT_EQ(r.h, c.out.h);
    }
}

TEST(WindowGeometry, VideoModesGroupedByResolution) {
    const std::vector<sdl::DisplayMode> modes = {
        {1, 0, 1920, 1080, 1, 60}, {1, 0, 1920, 1080, 1, 144}, {1, 0, 1920, 1080, 1, 60},
        {1, 0, 1280, 720, 1, 60},  {1, 0, 0, 720, 1, 60},      {1, 0, 1920, 1200, 1, 50},
    };
    // Six modes become three groups: the entry of width 0 is dropped, and the second 1920 x 1080
    // at 60 Hz adds nothing to its group.
    const auto v = GroupVideoModes(modes);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].height, 1200); // width first, then height, both descending
    EXPECT_EQ(v[1].width, 1920);
    EXPECT_EQ(v[1].height, 1080);
    // The group's own rate is its highest one, and the list of rates runs downwards without
    // repeats.
    EXPECT_FLOAT_EQ(v[1].refreshRate, 144);
    EXPECT_EQ(v[1].refreshRates, (std::vector<float>{144, 60}));
    EXPECT_EQ(v[2].width, 1280);
    EXPECT_EQ(v[2].refreshRates, (std::vector<float>{60}));
}

// --- real windows ---------------------------------------------------------------

class RealWindow : public ::testing::Test {
protected:
    // The scale is pinned to 1 before a test opens its window, so the pixel sizes expected below
    // do not depend on the machine. A skip here leaves SetUp at once and the test body does not
    // run.
    void SetUp() override {
        if (!VideoAvailable())
            GTEST_SKIP() << "no display";
        sdl::SetContentScaleOverride(1.0f);
        Drain();
    }
    // Also runs after a skip or a failed assertion, so a scale of 1.25 or 2.0 set by a test does
    // not outlive it.
    void TearDown() override { sdl::SetContentScaleOverride(0.0f); }

    // Windows get a pointer to these settings and write to them. As a fixture member they outlive
    // the windows in the test body, and each test starts with an empty set.
    MemoryWindowSettings settings;
};

TEST_F(RealWindow, OpensAtNinetyPercentOfTheFirstDisplay) {
    sdl::Rect first;
    // at(0) throws when the list is empty, which fails the test instead of reading past the end.
    ASSERT_TRUE(sdl::GetDisplayBounds(sdl::GetDisplays().at(0), &first));
    SystemWindow w("Test window", true, false, 0, &settings);
    ASSERT_NE(w.GetSDLWindow(), nullptr) << sdl::GetError();
    EXPECT_NE(w.GetWindowId(), 0u);
    // The cast cuts the fraction off: a display 1366 pixels wide would give 1229, not 1229.4
    // rounded in some other way.
    EXPECT_EQ(w.GetWidth(), int(first.w * 0.9));
    EXPECT_EQ(w.GetHeight(), int(first.h * 0.9));
    EXPECT_EQ(w.GetDisplayMode(), 0);
    // The second constructor argument marks the main window, and such a window installs the native
    // message hook.
    EXPECT_TRUE(w.HasMessageHook());
    EXPECT_TRUE(sdl::GetWindowFlags(w.GetSDLWindow()) & sdl::WINDOW_RESIZABLE);
    void* native = nullptr;
    void* instance = nullptr;
    EXPECT_TRUE(w.GetNativeWindowParams(&native, &instance));
    EXPECT_NE(native, nullptr);
    EXPECT_NE(instance, nullptr);
    EXPECT_FLOAT_EQ(w.GetDisplayScale(), 1.0f);
    // While windowed, the current video mode reports the window's own width, not the display's.
    EXPECT_EQ(w.GetCurrentVideoMode().width, w.GetWidth());
    EXPECT_FALSE(w.GetVideoModes().empty());

    w.SetTitle("Other");
    EXPECT_EQ(sdl::GetWindowTitle(w.GetSDLWindow()), "Other");
    // An empty title brings back the one given to the constructor, not the last one set.
    w.SetTitle("");
    EXPECT_EQ(sdl::GetWindowTitle(w.GetSDLWindow()), "Test window");
}

TEST_F(RealWindow, MovesAndResizesAreSavedButMaximisingKeepsTheEarlierGeometry) {
    SystemWindow w("Geometry", true, false, 0, &settings);
    ASSERT_NE(w.GetSDLWindow(), nullptr);
    // Throws away the events from opening the window, which could otherwise overwrite the geometry
    // delivered next.
    Drain();
    const auto id = w.GetWindowId();
    Deliver(w, {WinEv(sdl::EVENT_WINDOW_MOVED, id, 100, 100), WinEv(sdl::EVENT_WINDOW_RESIZED, id, 1280, 720)});
    // The default passed to each getter differs from the expected value (-1 here, true for the
    // restored flag below), so a key that was never written fails the check.
    EXPECT_EQ(settings.GetInt(wk::PosX, -1), 100);
    EXPECT_EQ(settings.GetInt(wk::SizeX, -1), 1280);
    // SDL reports the move and the resize to the maximised geometry first.
    Deliver(w, {WinEv(sdl::EVENT_WINDOW_MOVED, id, 0, 0), WinEv(sdl::EVENT_WINDOW_RESIZED, id, 1900, 1000),
                WinEv(sdl::EVENT_WINDOW_MAXIMIZED, id)});
    // The move to 0,0 and the resize to 1900 x 1000 came before the maximised event, yet the
    // settings must still hold 1280 x 720 at 100,100. Otherwise the next start would restore the
    // maximised geometry as the normal one.
    EXPECT_TRUE(w.IsMaximized());
    EXPECT_TRUE(settings.GetBool(wk::Maximized, false));
    EXPECT_EQ(settings.GetInt(wk::SizeX, -1), 1280);
    EXPECT_EQ(settings.GetInt(wk::SizeY, -1), 720);
    EXPECT_EQ(settings.GetInt(wk::PosX, -1), 100);
    EXPECT_EQ(settings.GetInt(wk::PosY, -1), 100);
    // While maximised, moves are not saved.
    Deliver(w, {WinEv(sdl::EVENT_WINDOW_MOVED, id, 5, 5)});
    EXPECT_EQ(settings.GetInt(wk::PosX, -1), 100);
    Deliver(w, {WinEv(sdl::EVENT_WINDOW_RESTORED, id)});
    EXPECT_FALSE(w.IsMaximized());
    EXPECT_FALSE(settings.GetBool(wk::Maximized, true));
    Deliver(w, {WinEv(sdl::EVENT_WINDOW_MINIMIZED, id)});
    EXPECT_TRUE(w.IsMinimized());
    // Another window's events are not this window's business.
    Deliver(w, {WinEv(sdl::EVENT_WINDOW_MOVED, id + 100, 7, 7)});
    // The position in memory follows moves even while maximised, so it is the 5 that was not saved
    // above. The 7 addressed to another window id must not appear.
    EXPECT_EQ(w.GetPosX(), 5);
}

TEST_F(RealWindow, CloseRequestAndBackKeyAskToClose) {
    SystemWindow w("Close", true, false, 0, &settings);
    ASSERT_NE(w.GetSDLWindow(), nullptr);
    Drain();
    EXPECT_TRUE(Deliver(w, {WinEv(sdl::EVENT_WINDOW_CLOSE_REQUESTED, w.GetWindowId())}));
    // The same request under a different window id must not close this window.
    EXPECT_FALSE(Deliver(w, {WinEv(sdl::EVENT_WINDOW_CLOSE_REQUESTED, w.GetWindowId() + 1)}));
    // The back key must carry this window's id to count.
    sdl::Event back = sdl::MakeEvent(sdl::EVENT_KEY_DOWN);
    back.key.windowID = w.GetWindowId();
    back.key.scancode = 282;
    back.key.key = sdl::KEY_AC_BACK;
    EXPECT_TRUE(Deliver(w, {back}));
    // Only the key code changes, which shows that it alone decides; the scancode and window id are
    // the same as before.
    back.key.key = 'a';
    EXPECT_FALSE(Deliver(w, {back}));
}

TEST_F(RealWindow, FixedSizeIgnoresResizesAndModeChanges) {
    // Borderless is saved, but the fixed size passed to the constructor must keep the window out
    // of full screen.
    settings.SetInt(wk::DisplayMode, 1);
    SystemWindow w("Fixed", false, false, PackSize(640, 480), &settings);
    ASSERT_NE(w.GetSDLWindow(), nullptr);
    Drain();
    EXPECT_TRUE(w.IsSizeFixed());
    EXPECT_FALSE(w.IsFullScreen());
    EXPECT_FALSE(w.HasMessageHook()); // not a main window
    // The event carries the right id, so it is the fixed size that makes the window ignore 1000 x
    // 900.
    Deliver(w, {WinEv(sdl::EVENT_WINDOW_RESIZED, w.GetWindowId(), 1000, 900)});
    EXPECT_EQ(w.GetWidth(), 640);
    EXPECT_EQ(w.GetHeight(), 480);
    // Neither opening the window nor the ignored resize may write a size, or a later start without
    // a fixed size would pick it up.
    EXPECT_FALSE(settings.Has(wk::SizeX));
    // Both calls report failure through their result, so a caller can tell that the mode did not
    // change.
    EXPECT_FALSE(w.SetVideoMode(DisplayMode::Borderless, 0, 0));
    EXPECT_FALSE(w.ToggleFullScreen());
}

TEST_F(RealWindow, ScaleChangeKeepsThePhysicalSize) {
    settings.SetInt(wk::SizeX, 800);
    settings.SetInt(wk::SizeY, 600);
    settings.SetInt(wk::PosX, 100);
    settings.SetInt(wk::PosY, 100);
    SystemWindow w("Scale", true, false, 0, &settings);
    ASSERT_NE(w.GetSDLWindow(), nullptr);
    Drain();
    // The stored scale is what the next change is measured against, so the test is meaningless
    // unless it starts at 1.
    ASSERT_FLOAT_EQ(w.GetStoredDisplayScale(), 1.0f);
    // The new size is the old one times new scale over stored scale: 800 * 1.25 = 1000 and 600 *
    // 1.25 = 750. The override only changes what SDL reports; the event below tells the window
    // about it.
    sdl::SetContentScaleOverride(1.25f);
    Deliver(w, {WinEv(sdl::EVENT_WINDOW_DISPLAY_SCALE_CHANGED, w.GetWindowId())});
    EXPECT_FLOAT_EQ(w.GetStoredDisplayScale(), 1.25f);
    int sw = 0, sh = 0;
    sdl::GetWindowSize(w.GetSDLWindow(), &sw, &sh);
    EXPECT_EQ(sw, 1000);
    EXPECT_EQ(sh, 750);
    // The same scale again changes nothing.
    Deliver(w, {WinEv(sdl::EVENT_WINDOW_DISPLAY_SCALE_CHANGED, w.GetWindowId())});
    // The size must be asked again. Applying the factor a second time would give 1250.
    sdl::GetWindowSize(w.GetSDLWindow(), &sw, &sh);
    EXPECT_EQ(sw, 1000);

    // A maximised window keeps its size; the new scale is still remembered.
    Deliver(w, {WinEv(sdl::EVENT_WINDOW_MAXIMIZED, w.GetWindowId())});
    sdl::SetContentScaleOverride(2.0f);
    Deliver(w, {WinEv(sdl::EVENT_WINDOW_DISPLAY_SCALE_CHANGED, w.GetWindowId())});
    // Scaling from 1.25 to 2.0 would have made the width 1600; it stays 1000 because the window
    // counts as maximised.
    sdl::GetWindowSize(w.GetSDLWindow(), &sw, &sh);
    EXPECT_EQ(sw, 1000);
    EXPECT_FLOAT_EQ(w.GetStoredDisplayScale(), 2.0f);
}

TEST_F(RealWindow, DpiChangeMessageForThisWindow) {
    settings.SetInt(wk::SizeX, 800);
    settings.SetInt(wk::SizeY, 600);
    SystemWindow w("Dpi", true, false, 0, &settings);
    ASSERT_NE(w.GetSDLWindow(), nullptr);
    void* native = nullptr;
    void* instance = nullptr;
    ASSERT_TRUE(w.GetNativeWindowParams(&native, &instance));
    // The message refers to this rectangle by pointer, so it has to live until the last dispatch
    // below.
    const sdl::Rect suggested{50, 60, 1000, 700};
    sdl::NativeMessage msg;
    msg.message = sdl::NATIVE_MSG_DPICHANGED;
    msg.window = native;
    // The scale is the DPI divided by 96: 144 / 96 = 1.5.
    msg.newDpiX = msg.newDpiY = 144;
    msg.suggested = &suggested;

    sdl::NativeMessage other = msg;
    // The address of a local serves as a handle that cannot equal the window's own.
    int unrelated = 0;
    other.window = &unrelated;
    EXPECT_TRUE(sdl::DispatchNativeMessage(&other)); // another window: SDL handles it
    EXPECT_FLOAT_EQ(w.GetStoredDisplayScale(), 1.0f);

    // The hook's result says whether SDL should go on with the message: false means that the
    // window has dealt with it, true that it passes it on.
    EXPECT_FALSE(sdl::DispatchNativeMessage(&msg)); // handled here
    EXPECT_FLOAT_EQ(w.GetStoredDisplayScale(), 1.5f);
    int sw = 0, sh = 0;
    sdl::GetWindowSize(w.GetSDLWindow(), &sw, &sh);
    // The size is the suggested rectangle as it stands. Scaling 800 x 600 by 1.5 would have given
    // 1200 x 900 instead.
    EXPECT_EQ(sw, 1000);
    EXPECT_EQ(sh, 700);

    sdl::NativeMessage notDpi = msg;
    // Same window, same DPI and rectangle: only the message number differs, and that must be
    // enough to pass it on.
    notDpi.message = 0x0005;
    EXPECT_TRUE(sdl::DispatchNativeMessage(&notDpi));
}

TEST_F(RealWindow, DpiChangeMessageForMaximisedWindowIsPassedOn) {
    settings.SetBool(wk::Maximized, true);
    SystemWindow w("DpiMax", true, false, 0, &settings);
    ASSERT_NE(w.GetSDLWindow(), nullptr);
    // The state is read from SDL because the saved flag is only a request, and the rest of the
    // test needs a window that really is maximised.
    if (!(sdl::GetWindowFlags(w.GetSDLWindow()) & sdl::WINDOW_MAXIMIZED))
        GTEST_SKIP() << "the X server did not keep the window maximised";
    void* native = nullptr;
    void* instance = nullptr;
    ASSERT_TRUE(w.GetNativeWindowParams(&native, &instance));
    const sdl::Rect suggested{0, 0, 500, 500};
    sdl::NativeMessage msg{sdl::NATIVE_MSG_DPICHANGED, native, 192, 192, &suggested};
    // 192 DPI would be a scale of 2.0. Passed on, the message must leave the stored scale at 1.0.
    EXPECT_TRUE(sdl::DispatchNativeMessage(&msg));
    EXPECT_FLOAT_EQ(w.GetStoredDisplayScale(), 1.0f);
}

TEST_F(RealWindow, MessageHookRemovedWithTheWindow) {
    {
        SystemWindow w("Hook", true, false, 0, &settings);
        void* data = nullptr;
        EXPECT_EQ(sdl::GetNativeMessageHook(&data), &SystemWindow::HandleDpiChangedMessage);
        // The hook carries the bare address of the window. It has to go in the destructor, or the
        // next native message would reach a destroyed object.
        EXPECT_EQ(data, &w);
    }
    EXPECT_EQ(sdl::GetNativeMessageHook(nullptr), nullptr);
}

TEST_F(RealWindow, VideoModeChangesAreSaved) {
    settings.SetInt(wk::SizeX, 800);
    settings.SetInt(wk::SizeY, 600);
    SystemWindow w("Modes", true, false, 0, &settings);
    ASSERT_NE(w.GetSDLWindow(), nullptr);

    // Borderless is asked for with no size and no refresh rate.
    ASSERT_TRUE(w.SetVideoMode(DisplayMode::Borderless, 0, 0)) << sdl::GetError();
    EXPECT_EQ(w.GetDisplayMode(), 1);
    EXPECT_TRUE(w.IsFullScreen());
    // The mode number and the full screen flag are saved together, so that both agree at the next
    // start.
    EXPECT_EQ(settings.GetInt(wk::DisplayMode, -1), 1);
    EXPECT_TRUE(settings.GetBool(wk::FullScreen, false));

    EXPECT_TRUE(w.ToggleFullScreen());
    EXPECT_EQ(w.GetDisplayMode(), 0);
    EXPECT_FALSE(w.IsFullScreen());
    EXPECT_EQ(settings.GetInt(wk::DisplayMode, -1), 0);

    // An exclusive mode larger than any the display offers is refused; the
    // window stays as it was.
    EXPECT_FALSE(w.SetVideoMode(DisplayMode::Fullscreen, PackSize(20000, 20000), 60));
    EXPECT_EQ(w.GetDisplayMode(), 0);
    EXPECT_FALSE(w.IsFullScreen());

    // An exclusive mode the display has.
    const auto modes = w.GetVideoModes();
    // The largest check below uses modes[0], so an empty list has to stop the test here. Taking
    // the mode from the window's own list ensures that the display offers it.
    ASSERT_FALSE(modes.empty());
    ASSERT_TRUE(w.SetVideoMode(DisplayMode::Fullscreen, PackSize(modes[0].width, modes[0].height),
                               modes[0].refreshRate))
        << sdl::GetError();
    EXPECT_EQ(w.GetDisplayMode(), 2);
    EXPECT_EQ(w.GetLastFullScreenMode(), 2);
    // Size and refresh rate have keys of their own, apart from SizeX and SizeY, so the windowed
    // size survives an exclusive mode.
    EXPECT_EQ(settings.GetInt(wk::FullscreenSizeX, -1), modes[0].width);
    EXPECT_EQ(settings.GetInt(wk::FullscreenSizeY, -1), modes[0].height);
    EXPECT_FLOAT_EQ(settings.GetFloat(wk::FullscreenRefreshRate, -1), modes[0].refreshRate);
    // Leaving full screen sets the mode to 0 but keeps the last full-screen mode at 2, which the
    // second toggle needs to find its way back.
    EXPECT_TRUE(w.ToggleFullScreen());
    EXPECT_EQ(w.GetDisplayMode(), 0);
    EXPECT_TRUE(w.ToggleFullScreen()); // back to the last full-screen mode
    EXPECT_EQ(w.GetDisplayMode(), 2);
    // Goes back to a window, so that the unknown mode below starts from a windowed state. Modes
    // can be given as plain numbers too, which lets 7 through.
    EXPECT_TRUE(w.SetVideoMode(std::uint8_t(0), PackSize(700, 500), 0));

    // A mode this build does not drive is recorded and saved; the next start
    // reads it as borderless.
    EXPECT_TRUE(w.SetVideoMode(std::uint8_t(7), 0, 0));
    EXPECT_EQ(w.GetDisplayMode(), 7);
    EXPECT_EQ(settings.GetInt(wk::DisplayMode, -1), 7);
    EXPECT_EQ(PlanWindowCreation(settings, std::nullopt, std::nullopt, false, 0).displayMode, 1);
}

TEST_F(RealWindow, SavedExclusiveModeAtStart) {
    // First learn which modes the display offers.
    std::vector<VideoMode> modes;
    {
        // The probe closes at the end of this block, before the windows under test open. Those use
        // settings of their own, so nothing the probe saves can affect them.
        SystemWindow probe("Probe", false, false, 0, &settings);
        modes = probe.GetVideoModes();
    }
    ASSERT_FALSE(modes.empty());

    MemoryWindowSettings available;
    available.SetInt(wk::DisplayMode, 2);
    available.SetInt(wk::FullscreenSizeX, modes[0].width);
    available.SetInt(wk::FullscreenSizeY, modes[0].height);
    available.SetFloat(wk::FullscreenRefreshRate, modes[0].refreshRate);
    {
        SystemWindow w("Exclusive", true, false, 0, &available);
        ASSERT_NE(w.GetSDLWindow(), nullptr);
        EXPECT_EQ(w.GetDisplayMode(), 2);
        EXPECT_TRUE(w.IsFullScreen());
    }

    // No display offers 20000 x 20000, so the exclusive mode cannot be set. The window then falls
    // back to borderless (1) and stays full screen rather than opening as an ordinary window.
    MemoryWindowSettings missing;
    missing.SetInt(wk::DisplayMode, 2);
    missing.SetInt(wk::FullscreenSizeX, 20000);
    missing.SetInt(wk::FullscreenSizeY, 20000);
    SystemWindow w("Borderless", true, false, 0, &missing);
    ASSERT_NE(w.GetSDLWindow(), nullptr);
    EXPECT_EQ(w.GetDisplayMode(), 1);
    EXPECT_TRUE(w.IsFullScreen());
}

TEST_F(RealWindow, WindowThatCannotBeCreatedStillAnswers) {
    {
        // SDL refuses windows above 16384 pixels.
        SystemWindow w("Nothing", true, false, PackSize(40000, 40000), &settings);
        // The constructor does not throw when SDL refuses; the null window is the only sign. The
        // calls that follow must each give a harmless answer instead of using it.
        EXPECT_EQ(w.GetSDLWindow(), nullptr);
        EXPECT_FALSE(w.HasMessageHook());
        EXPECT_FALSE(w.SetVideoMode(DisplayMode::Borderless, 0, 0));
        EXPECT_FALSE(w.TrySetExclusiveMode(0, 0));
        EXPECT_TRUE(w.GetVideoModes().empty());
        EXPECT_FLOAT_EQ(w.GetDisplayScale(), 1.0f);
        // Real windows have ids other than 0, so even a close request for id 0 must not be taken
        // as meant for this window.
        EXPECT_FALSE(w.HandleEvent(WinEv(sdl::EVENT_WINDOW_CLOSE_REQUESTED, 0)));
        void* a = nullptr;
        void* b = nullptr;
        EXPECT_FALSE(w.GetNativeWindowParams(&a, &b));
        // There is no result to check: the call, and then the destructor, simply have to get by
        // without an SDL window.
        w.SetTitle("x");
    }
}
