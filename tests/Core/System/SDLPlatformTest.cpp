// The platform layer's event translation: events in SDL3 form go through SDL's
// real queue and come back with the same meaning.

#include "Core/System/SDLPlatform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

using namespace yq;

namespace {

class PlatformQueue : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sdl::Init(sdl::INIT_EVENTS | sdl::INIT_JOYSTICK)) << sdl::GetError();
        sdl::Event e;
        while (sdl::PollEvent(&e)) {
        }
    }
    sdl::Event RoundTrip(const sdl::Event& in) {
        EXPECT_TRUE(sdl::PushEvent(in)) << sdl::GetError();
        sdl::Event out = sdl::MakeEvent(0);
        EXPECT_TRUE(sdl::PollEvent(&out));
        return out;
    }
};

} // namespace

TEST_F(PlatformQueue, KeyboardAndText) {
    sdl::Event k = sdl::MakeEvent(sdl::EVENT_KEY_DOWN);
    k.key.windowID = 3;
    k.key.scancode = 4;
    k.key.key = 'a';
    k.key.mod = 0x0040; // left Ctrl
    k.key.down = true;
    k.key.repeat = true;
    const sdl::Event out = RoundTrip(k);
    EXPECT_EQ(out.type, sdl::EVENT_KEY_DOWN);
    EXPECT_EQ(out.key.windowID, 3u);
    EXPECT_EQ(out.key.scancode, 4u);
    EXPECT_EQ(out.key.key, std::uint32_t('a'));
    EXPECT_EQ(out.key.mod, 0x0040);
    EXPECT_TRUE(out.key.down);
    EXPECT_TRUE(out.key.repeat);

    // Scancodes SDL renumbered keep their SDL3 numbers above this layer.
    sdl::Event back = sdl::MakeEvent(sdl::EVENT_KEY_UP);
    back.key.scancode = 282;
    back.key.key = sdl::KEY_AC_BACK;
    const sdl::Event b = RoundTrip(back);
    EXPECT_EQ(b.key.scancode, 282u);
    EXPECT_EQ(b.key.key, sdl::KEY_AC_BACK);
    EXPECT_FALSE(b.key.down);
    EXPECT_STREQ(sdl::GetScancodeName(282), "AC Back");
    EXPECT_EQ(sdl::GetScancodeFromName("AC Back"), 282u);
    EXPECT_EQ(sdl::GetScancodeFromName("no such key"), 0u);

    sdl::Event t = sdl::MakeEvent(sdl::EVENT_TEXT_INPUT);
    const std::string text = "\xC3\xA9t\xC3\xA9";
    t.text.text = text.c_str();
    const sdl::Event to = RoundTrip(t);
    EXPECT_EQ(to.type, sdl::EVENT_TEXT_INPUT);
    EXPECT_STREQ(to.text.text, text.c_str());
}

TEST_F(PlatformQueue, MouseWheelAndFingers) {
    sdl::Event w = sdl::MakeEvent(sdl::EVENT_MOUSE_WHEEL);
    w.wheel.x = 0.0f;
    w.wheel.y = -2.0f;
    w.wheel.integer_y = -2;
    w.wheel.direction = sdl::MOUSEWHEEL_FLIPPED;
    w.wheel.mouse_x = 10;
    w.wheel.mouse_y = 20;
    const sdl::Event wo = RoundTrip(w);
    EXPECT_FLOAT_EQ(wo.wheel.y, -2.0f);
    EXPECT_EQ(wo.wheel.integer_y, -2);
    EXPECT_EQ(wo.wheel.direction, sdl::MOUSEWHEEL_FLIPPED);
    EXPECT_FLOAT_EQ(wo.wheel.mouse_x, 10.0f);

    sdl::Event b = sdl::MakeEvent(sdl::EVENT_MOUSE_BUTTON_DOWN);
    b.button.button = 3;
    b.button.down = true;
    b.button.x = 12;
    b.button.y = 34;
    const sdl::Event bo = RoundTrip(b);
    EXPECT_EQ(bo.button.button, 3);
    EXPECT_TRUE(bo.button.down);
    EXPECT_FLOAT_EQ(bo.button.y, 34.0f);

    sdl::Event f = sdl::MakeEvent(sdl::EVENT_FINGER_MOTION);
    f.tfinger.fingerID = 77;
    f.tfinger.x = 0.25f;
    f.tfinger.dy = -0.5f;
    const sdl::Event fo = RoundTrip(f);
    EXPECT_EQ(fo.type, sdl::EVENT_FINGER_MOTION);
    EXPECT_EQ(fo.tfinger.fingerID, 77u);
    EXPECT_FLOAT_EQ(fo.tfinger.x, 0.25f);
    EXPECT_FLOAT_EQ(fo.tfinger.dy, -0.5f);

    // SDL2 has no cancelled finger: it travels unchanged beside SDL's own events.
    f.type = sdl::EVENT_FINGER_CANCELED;
    EXPECT_EQ(RoundTrip(f).type, sdl::EVENT_FINGER_CANCELED);
}

TEST_F(PlatformQueue, WindowDisplayAndDeviceEvents) {
    sdl::Event r = sdl::MakeEvent(sdl::EVENT_WINDOW_RESIZED);
    r.window.windowID = 9;
    r.window.data1 = 640;
    r.window.data2 = 480;
    const sdl::Event ro = RoundTrip(r);
    EXPECT_EQ(ro.type, sdl::EVENT_WINDOW_RESIZED);
    EXPECT_EQ(ro.window.windowID, 9u);
    EXPECT_EQ(ro.window.data2, 480);

    for (std::uint32_t type : {sdl::EVENT_WINDOW_DISPLAY_SCALE_CHANGED, sdl::EVENT_WINDOW_CLOSE_REQUESTED,
                               sdl::EVENT_WINDOW_FOCUS_LOST, sdl::EVENT_DISPLAY_REMOVED, sdl::EVENT_JOYSTICK_ADDED,
                               sdl::EVENT_GAMEPAD_ADDED, sdl::EVENT_WILL_ENTER_BACKGROUND, sdl::EVENT_QUIT}) {
        sdl::Event e = sdl::MakeEvent(type);
        e.window.windowID = 5; // also the display/device id field of the other records
        const sdl::Event o = RoundTrip(e);
        EXPECT_EQ(o.type, type) << std::hex << type;
        if (type != sdl::EVENT_WILL_ENTER_BACKGROUND && type != sdl::EVENT_QUIT) {
            EXPECT_EQ(o.window.windowID, 5u) << std::hex << type;
        }
    }

    sdl::Event ax = sdl::MakeEvent(sdl::EVENT_JOYSTICK_AXIS_MOTION);
    ax.jaxis.which = 4;
    ax.jaxis.axis = 2;
    ax.jaxis.value = -1234;
    const sdl::Event axo = RoundTrip(ax);
    EXPECT_EQ(axo.jaxis.which, 4u);
    EXPECT_EQ(axo.jaxis.axis, 2);
    EXPECT_EQ(axo.jaxis.value, -1234);
}

TEST_F(PlatformQueue, UserEventsAndFlush) {
    const std::uint32_t user = sdl::RegisterEvents(1);
    ASSERT_NE(user, 0u);
    int payload = 0;
    sdl::Event u = sdl::MakeEvent(user);
    u.user.code = 42;
    u.user.data1 = &payload;
    const sdl::Event uo = RoundTrip(u);
    EXPECT_EQ(uo.type, user);
    EXPECT_EQ(uo.user.code, 42);
    EXPECT_EQ(uo.user.data1, &payload);

    ASSERT_TRUE(sdl::PushEvent(sdl::MakeEvent(sdl::EVENT_WINDOW_DISPLAY_SCALE_CHANGED)));
    ASSERT_TRUE(sdl::PushEvent(sdl::MakeEvent(sdl::EVENT_KEY_DOWN)));
    sdl::FlushEvents(sdl::EVENT_WINDOW_SHOWN, sdl::EVENT_WINDOW_DISPLAY_SCALE_CHANGED);
    sdl::Event left;
    ASSERT_TRUE(sdl::PollEvent(&left));
    EXPECT_EQ(left.type, sdl::EVENT_KEY_DOWN);
    EXPECT_FALSE(sdl::PollEvent(&left));
}

TEST_F(PlatformQueue, PollsThatPumpThemselves) {
    // A poll turn leaves out its own pump only when its first poll pumps: never while
    // a second event of one SDL event waits (that poll takes it without pumping), nor
    // with SDL's poll sentinel on (a poll then pumps only when no sentinel is queued).
    EXPECT_TRUE(sdl::NextPollPumps()) << "Init turns the sentinel off";
    sdl::Event moved = sdl::MakeEvent(sdl::EVENT_WINDOW_DISPLAY_CHANGED);
    moved.window.windowID = 2;
    ASSERT_TRUE(sdl::PushEvent(moved)) << sdl::GetError();
    sdl::Event out;
    ASSERT_TRUE(sdl::PollEvent(&out));
    ASSERT_EQ(out.type, sdl::EVENT_WINDOW_DISPLAY_CHANGED);
    EXPECT_FALSE(sdl::NextPollPumps()) << "the scale check of the move waits";
    ASSERT_TRUE(sdl::PollEvent(&out));
    EXPECT_EQ(out.type, sdl::EVENT_WINDOW_DISPLAY_SCALE_CHANGED);
    EXPECT_TRUE(sdl::NextPollPumps());
    ASSERT_TRUE(sdl::SetHint("SDL_POLL_SENTINEL", "1"));
    EXPECT_FALSE(sdl::NextPollPumps()) << "with the sentinel on";
    ASSERT_TRUE(sdl::SetHint("SDL_POLL_SENTINEL", "0"));
    EXPECT_TRUE(sdl::NextPollPumps());
}

// A hint given by its SDL3 name reaches SDL where SDL2 names it otherwise: the video
// start asks for the driver the hint names, and for no other (one that does not exist
// fails the start in its own name).
TEST(PlatformHints, TheVideoDriverHintChoosesTheDriverAlone) {
    // The environment's variable outranks the hint: it is put aside for the test.
    const char* set = std::getenv("SDL_VIDEODRIVER");
    const std::optional<std::string> environment = set ? std::optional<std::string>(set) : std::nullopt;
    ::unsetenv("SDL_VIDEODRIVER");
    ASSERT_TRUE(sdl::SetHint("SDL_VIDEO_DRIVER", "no-such-driver"));
    ASSERT_NE(sdl::GetHint("SDL_VIDEO_DRIVER"), nullptr);
    EXPECT_STREQ(sdl::GetHint("SDL_VIDEO_DRIVER"), "no-such-driver");
    EXPECT_FALSE(sdl::Init(sdl::INIT_VIDEO)) << "a video driver started";
    EXPECT_NE(std::string(sdl::GetError()).find("no-such-driver"), std::string::npos) << sdl::GetError();
    sdl::ResetHint("SDL_VIDEO_DRIVER");
    EXPECT_EQ(sdl::GetHint("SDL_VIDEO_DRIVER"), nullptr);
    if (environment)
        ::setenv("SDL_VIDEODRIVER", environment->c_str(), 1);
}
