// Relative mouse mode, pointer warping and the touch/mouse emulation hints.

#include "Core/UI/Input.h"
#include "SdlTestEnv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

using namespace yq;

// SDL hints are shared by the whole process, so both are reset before the defaults are read: touch
// acts as mouse, mouse does not act as touch. The last two setter calls bring back those same
// answers for whichever test runs next.
TEST(PointerHints, EmulationDefaultsAndChanges) {
    sdl::ResetHint("SDL_TOUCH_MOUSE_EVENTS");
    sdl::ResetHint("SDL_MOUSE_TOUCH_EVENTS");
    EXPECT_TRUE(Input::GetEmulateMouseWithTouch());
    EXPECT_FALSE(Input::GetEmulateTouchWithMouse());
    Input::SetEmulateMouseWithTouch(false);
    Input::SetEmulateTouchWithMouse(true);
    EXPECT_FALSE(Input::GetEmulateMouseWithTouch());
    EXPECT_TRUE(Input::GetEmulateTouchWithMouse());
    // Reading the hints through SDL shows that the setters store "0" and "1" there, where SDL
    // itself looks.
    EXPECT_STREQ(sdl::GetHint("SDL_TOUCH_MOUSE_EVENTS"), "0");
    EXPECT_STREQ(sdl::GetHint("SDL_MOUSE_TOUCH_EVENTS"), "1");
    Input::SetEmulateMouseWithTouch(true);
    Input::SetEmulateTouchWithMouse(false);
    EXPECT_TRUE(Input::GetEmulateMouseWithTouch());
    EXPECT_FALSE(Input::GetEmulateTouchWithMouse());
}

class PointerWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!yqtest::SdlVideo())
            GTEST_SKIP() << "no display";
        yqtest::DrainEvents();
    }
    void TearDown() override {
        // Still null when the test was skipped or never called FocusedWindow.
        if (window)
            sdl::DestroyWindow(window);
        sdl::SetContentScaleOverride(0.0f);
        yqtest::DrainEvents();
    }
    // A window that holds the mouse focus: the pointer is moved into it.
    bool FocusedWindow() {
        window = sdl::CreateWindow("pointer", 320, 240, 0);
        if (!window)
            return false;
        sdl::SetWindowPosition(window, 0, 0);
        sdl::ShowWindow(window);
        sdl::RaiseWindow(window);
        // Focus arrives through events, so each of the at most 50 rounds warps the pointer to
        // (100, 100), inside the 320x240 window, and then pumps the queue. Either kind of focus
        // ends the loop; with neither, the callers skip.
        for (int i = 0; i < 50 && !sdl::GetMouseFocus() && !sdl::GetKeyboardFocus(); ++i) {
            sdl::WarpMouseInWindow(window, 100, 100);
            yqtest::DrainEvents();
            std::this_thread::yield();
        }
        return sdl::GetMouseFocus() || sdl::GetKeyboardFocus();
    }
    sdl::Window* window = nullptr;
};

TEST_F(PointerWindow, NoFocusedWindowLeavesTheModeOff) {
    ASSERT_EQ(sdl::GetKeyboardFocus(), nullptr);
    ASSERT_EQ(sdl::GetMouseFocus(), nullptr);
    Input in;
    in.SetRelativeMouseMode(true);
    EXPECT_FALSE(in.GetRelativeMouseMode());
    // Starts as true so that the false below can only come from the call.
    bool ok = true;
    ApplyRelativeMouseMode(true, ok);
    EXPECT_FALSE(ok);
}

TEST_F(PointerWindow, RelativeModeSetsTheSpeedScaleFromTheDisplayScale) {
    if (!FocusedWindow())
        GTEST_SKIP() << "the X server gave no window the focus";
    sdl::SetContentScaleOverride(1.5f);
    // A marker value: finding "1.500000" afterwards proves that enabling rewrote the hint from the
    // 1.5 scale.
    sdl::SetHint("SDL_MOUSE_RELATIVE_SPEED_SCALE", "7");
    Input in;
    in.SetRelativeMouseMode(true);
    EXPECT_TRUE(in.GetRelativeMouseMode());
    EXPECT_STREQ(sdl::GetHint("SDL_MOUSE_RELATIVE_SPEED_SCALE"), "1.500000");
    EXPECT_TRUE(sdl::GetWindowRelativeMouseMode(window));

    // Planted again, since enabling has replaced it; a rewrite on disabling would show.
    sdl::SetHint("SDL_MOUSE_RELATIVE_SPEED_SCALE", "7");
    in.SetRelativeMouseMode(false); // disabling leaves the hint alone
    EXPECT_FALSE(in.GetRelativeMouseMode());
    EXPECT_STREQ(sdl::GetHint("SDL_MOUSE_RELATIVE_SPEED_SCALE"), "7");
    EXPECT_FALSE(sdl::GetWindowRelativeMouseMode(window));
}

TEST_F(PointerWindow, RelativeModeAndWarpingNeedTheOwnerThread) {
    if (!FocusedWindow())
        GTEST_SKIP() << "the X server gave no window the focus";
    Input in;
    // No owner hook is installed: a worker thread is refused.
    std::thread([&] {
        in.SetRelativeMouseMode(true);
        in.WarpMouse(50, 60);
    }).join();
    // The join comes first, so these reads cannot race with the worker.
    EXPECT_FALSE(in.GetRelativeMouseMode());
    EXPECT_FLOAT_EQ(in.mousePos.x, 0.0f);
    // On the main thread the task runs in place.
    in.WarpMouse(50, 60);
    // No events are drained in between: WarpMouse itself updates both positions before it returns.
    EXPECT_FLOAT_EQ(in.mousePos.x, 50.0f);
    EXPECT_FLOAT_EQ(in.mousePos.y, 60.0f);
    EXPECT_FLOAT_EQ(in.uiPointerF.x, 50.0f);
    EXPECT_FLOAT_EQ(in.uiPointerF.y, 60.0f);
}
