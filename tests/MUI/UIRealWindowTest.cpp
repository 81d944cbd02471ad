// The UI driven by a real system window (under Xvfb): the window's pixel size and its
// display's scale set the UI scale, the built atlas gives the fonts, and a window is
// laid out at each scale. Skipped without a display.

#include "MUI/UITypes.h"

#include "UITestSupport.h"

#include "Core/Asset/Assets.h"
#include "Core/System/SDLPlatform.h"
#include "Core/System/SystemWindow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace yq::ui {
namespace {

bool VideoAvailable() {
    static const bool ok = std::getenv("DISPLAY") && sdl::Init(sdl::INIT_VIDEO | sdl::INIT_EVENTS);
    return ok;
}

TEST(UIRealWindow, TheWindowSizeAndDisplayScaleSetTheUIScale) {
    if (!VideoAvailable())
        GTEST_SKIP() << "no display";
    test::EnsureUITypes();
    const std::filesystem::path atlas = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "Data" / "UI";
    Assets::ClearSources();
    ASSERT_NE(Assets::AddSource(atlas.string(), "App Data", false, false, true, true), nullptr);
    for (const float display : {1.0f, 1.5f}) {
        sdl::SetContentScaleOverride(display);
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
        const float s = 0.7f * sw.GetDisplayScale();
        EXPECT_NEAR(ui.GetScale(), s, 1e-5) << display;
        EXPECT_EQ(child->frame.SizePx.x, std::round(100 * ui.GetScale())) << display;
        // Scaling by the window's diagonal.
        ui.SetAdaptiveScale(true);
        ui.Update(sw.GetWidth(), sw.GetHeight());
        const float diagonal = std::sqrt(float(sw.GetWidth()) * sw.GetWidth() + float(sw.GetHeight()) * sw.GetHeight());
        EXPECT_NEAR(ui.GetScale(), s * diagonal * 1.75f / 4405.8f, 1e-4) << display;
        EXPECT_EQ(child->frame.SizePx.x, std::round(100 * ui.GetScale())) << display;
        ui.Shutdown();
    }
    sdl::SetContentScaleOverride(0.0f);
    Assets::ClearSources();
}

} // namespace
} // namespace yq::ui
