// The UI driven by a real system window (under Xvfb): the window's pixel size and its
// display's scale set the UI scale, the built atlas gives the fonts, and a window is
// laid out at each scale. Skipped without a display.

#include "MUI/UITypes.h"

#include "UITestSupport.h"

#include "Core/Asset/Assets.h"
#include "Core/System/SDLPlatform.h"
#include "Core/System/SystemWindow.h"
#include "MUI/UIInputbox.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace yq::ui {
namespace {

// The answer is worked out once, on the first call, and kept in the static, so a failed start of
// SDL is remembered too and both tests skip. Without DISPLAY the && stops before sdl::Init is
// called at all. Each test asks here before it touches a window or the event queue.
bool VideoAvailable() {
    static const bool ok = std::getenv("DISPLAY") && sdl::Init(sdl::INIT_VIDEO | sdl::INIT_EVENTS);
    return ok;
}

TEST(UIRealWindow, TheWindowSizeAndDisplayScaleSetTheUIScale) {
    if (!VideoAvailable())
        GTEST_SKIP() << "no display";
    test::EnsureUITypes();
    // The atlas is found beside the running test program through Linux's /proc/self/exe link, so
    // the working directory does not matter.
    const std::filesystem::path atlas = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "Data" / "UI";
    Assets::ClearSources();
    ASSERT_NE(Assets::AddSource(atlas.string(), "App Data", false, false, true, true), nullptr);
    for (const float display : {1.0f, 1.5f}) {
        // The override takes the place of the machine's own display scale, so the expected numbers
        // are the same on every display.
        sdl::SetContentScaleOverride(display);
        // Declared before the window, which is given its address, so it is destroyed after the
        // window.
        MemoryWindowSettings settings;
        SystemWindow sw("UI", true, false, 0, &settings);
        ASSERT_NE(sw.GetSDLWindow(), nullptr) << sdl::GetError();
        EXPECT_FLOAT_EQ(sw.GetDisplayScale(), display);
        UI ui;
        ASSERT_TRUE(ui.Init(std::string()));
        ASSERT_NE(ui.GetFont(UI::FontBold), nullptr);
        std::shared_ptr<Window> w = ui.CreateWindow("w");
        std::shared_ptr<Panel> child = w->AddChild<Panel>();
        child->frame.SetSize({100, 50}, UISizeType::Units, UISizeType::Units);
        ui.SetDisplayScale(sw.GetDisplayScale());
        ui.Update(sw.GetWidth(), sw.GetHeight());
        // At display scale 1.0 the UI scale is 0.7 and the 100-unit child is 70 pixels wide; at
        // 1.5 they are 1.05 and 105.
        const float s = 0.7f * sw.GetDisplayScale();
        EXPECT_NEAR(ui.GetScale(), s, 1e-5) << display;
        EXPECT_EQ(child->frame.SizePx.x, std::round(100 * ui.GetScale())) << display;
        // Scaling by the window's diagonal.
        ui.SetAdaptiveScale(true);
        ui.Update(sw.GetWidth(), sw.GetHeight());
        // The conversions make the products float. As an example, a 1280 x 720 window has a
        // diagonal of about 1468.6, a factor of about 0.583, and so at display scale 1.0 a UI
        // scale of about 0.408 and a child 41 pixels wide.
        const float diagonal = std::sqrt(float(sw.GetWidth()) * sw.GetWidth() + float(sw.GetHeight()) * sw.GetHeight());
        EXPECT_NEAR(ui.GetScale(), s * diagonal * 1.75f / 4405.8f, 1e-4) << display;
        EXPECT_EQ(child->frame.SizePx.x, std::round(100 * ui.GetScale())) << display;
        ui.Shutdown();
    }
    // The override and the asset sources outlive the loop's objects and would reach later tests;
    // zero replaces the 1.5 left by the last pass.
    sdl::SetContentScaleOverride(0.0f);
    Assets::ClearSources();
}


// Events pushed into the platform's real queue and read back as the program reads them
// reach the widgets: pointer, wheel, keys, text and touch.
TEST(UIRealWindow, EventsThroughThePlatformQueueReachTheWidgets) {
    if (!VideoAvailable())
        GTEST_SKIP() << "no display";
    test::EnsureUITypes();
    // Events still waiting from earlier windows would otherwise be counted among the six pushed
    // below.
    sdl::FlushEvents(sdl::EVENT_FIRST, sdl::EVENT_LAST);
    UI ui;
    ui.SetAtlas(test::MakeTestAtlas());
    ui.Update(1000, 800);
    // Applied after Update, which sets a scale of its own; at 1.0 one unit is one pixel.
    ui.ApplyScale(1.0f);
    std::shared_ptr<Window> w = ui.CreateWindow("w");
    w->frame.SetPosAndType({0, 0}, UIPosType::Fixed);
    w->frame.SetSize({400, 200}, UISizeType::Units, UISizeType::Units);
    w->frame.SetPaddingAndMode({0, 0}, UIPropertyMode::Override);
    w->SetScrollY(true);
    std::shared_ptr<Inputbox> first = w->AddChild<Inputbox>();
    std::shared_ptr<Inputbox> second = w->AddChild<Inputbox>();
    std::shared_ptr<Panel> tall = w->AddChild<Panel>();
    // Ten times the window's height, so the wheel has something to scroll.
    tall->frame.SetSize({100, 2000}, UISizeType::Units, UISizeType::Units);
    // The layout has to run before the first box's rectangle is read for the pointer position.
    ui.LayoutWindows();
    ui.SetGameInputCaptured(true);
    const UIRect r = first->frame.Rect;
    const float cx = (r.x0 + r.x1) / 2, cy = (r.y0 + r.y1) / 2;

    std::vector<sdl::Event> events;
    sdl::Event e = sdl::MakeEvent(sdl::EVENT_MOUSE_MOTION);
    e.motion.x = cx;
    e.motion.y = cy;
    events.push_back(e);
    e = sdl::MakeEvent(sdl::EVENT_MOUSE_BUTTON_DOWN);
    e.button.button = sdl::BUTTON_LEFT;
    e.button.down = true;
    e.button.clicks = 1;
    e.button.x = cx;
    e.button.y = cy;
    events.push_back(e);
    // The release reuses the press event, so its button, clicks and position stay the same.
    e.type = sdl::EVENT_MOUSE_BUTTON_UP;
    e.button.down = false;
    events.push_back(e);
    e = sdl::MakeEvent(sdl::EVENT_TEXT_INPUT);
    e.text.text = "hi";
    events.push_back(e);
    // The order counts: the click focuses the first box, the text follows, and only then does Tab
    // move the focus to the second.
    e = sdl::MakeEvent(sdl::EVENT_KEY_DOWN);
    e.key.key = 0x09;
    e.key.scancode = 43;
    e.key.down = true;
    events.push_back(e);
    e = sdl::MakeEvent(sdl::EVENT_MOUSE_WHEEL);
    e.wheel.y = -1;
    e.wheel.mouse_x = cx;
    e.wheel.mouse_y = cy;
    events.push_back(e);
    for (const sdl::Event& ev : events)
        ASSERT_TRUE(sdl::PushEvent(ev)) << sdl::GetError();

    std::vector<std::uint32_t> seen;
    std::vector<bool> used;
    std::string text;
    sdl::Event got;
    // The queue hands back what was pushed; other events the system adds are passed by.
    for (int i = 0; i < 1000 && seen.size() < events.size(); ++i) {
        // An empty poll uses up one of the 1000 tries, so a lost event ends in the failed size
        // check below and not in an endless loop.
        if (!sdl::PollEvent(&got))
            continue;
        const std::uint32_t t = got.type;
        if (t != sdl::EVENT_MOUSE_MOTION && t != sdl::EVENT_MOUSE_BUTTON_DOWN && t != sdl::EVENT_MOUSE_BUTTON_UP &&
            t != sdl::EVENT_TEXT_INPUT && t != sdl::EVENT_KEY_DOWN && t != sdl::EVENT_MOUSE_WHEEL)
            continue;
        // Copied at once, because the next poll overwrites the event that holds the pointer.
        if (t == sdl::EVENT_TEXT_INPUT && got.text.text != nullptr)
            text = got.text.text;
        seen.push_back(t);
        used.push_back(ui.HandleEvent(got));
    }
    ASSERT_EQ(seen.size(), events.size());
    EXPECT_EQ(text, "hi");
    EXPECT_EQ(used, (std::vector<bool>{true, true, true, true, true, true}));
    EXPECT_EQ(ui.GetFocusedWidget(), second) << "clicked into the first box, then Tab";
    EXPECT_GT(w->GetScrollArea()->TargetPos.y, 0.0f) << "the wheel scrolled the window";

    // A finger down lands where its window fraction says.
    sdl::Event f = sdl::MakeEvent(sdl::EVENT_FINGER_DOWN);
    // SDL gives touch positions as fractions of the window, so the pixel position is divided by
    // the 1000 x 800 passed to Update; x = 200 would become 0.2.
    f.tfinger.x = cx / 1000.0f;
    f.tfinger.y = cy / 800.0f;
    ASSERT_TRUE(sdl::PushEvent(f)) << sdl::GetError();
    bool touched = false;
    for (int i = 0; i < 1000 && !touched; ++i)
        if (sdl::PollEvent(&got) && got.type == sdl::EVENT_FINGER_DOWN)
            touched = ui.HandleEvent(got);
    EXPECT_TRUE(touched);
    EXPECT_TRUE(ui.IsTouchMode());
    // No finger-up event was sent, so the box is still held down.
    EXPECT_EQ(ui.GetPressedWidget(), first);
    ui.Shutdown();
}

} // namespace
} // namespace yq::ui
