// A window placed once by PlaceAtPercent through its Lua member, on the frames the UI's own
// update lays out: where the window is drawn after the next frames.

#include "MUI/UITypes.h"

#include "UITestSupport.h"

#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaMathReg.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <memory>
#include <string>

namespace yq::ui {
namespace {

struct PlacingUI {
    PlacingUI() {
        test::EnsureUITypes();
        ui.SetAtlas(test::MakeTestAtlas());
        ui.Update(1000, 800);
        ui.ApplyScale(1.0f);
        L = luaL_newstate();
        luaL_openlibs(L);
        LuaReg_MathValues(L);
        UI::LuaReg(L, true);
    }
    ~PlacingUI() { lua_close(L); }
    // A 200 x 100 window without header or padding.
    std::shared_ptr<Window> MakeWindow(const std::string& name, float x, float y, UIPosType type) {
        std::shared_ptr<Window> w = ui.CreateWindow(name);
        w->SetHeader(false);
        w->frame.SetPosAndType({x, y}, type);
        w->frame.SetSize({200, 100}, UISizeType::Units, UISizeType::Units);
        w->frame.SetPaddingAndMode({0, 0}, UIPropertyMode::Override);
        lua::Push(L, w);
        lua_setglobal(L, name.c_str());
        return w;
    }
    void Frames(int n) {
        for (int i = 0; i < n; ++i)
            ui.Update(1000, 800);
    }
    UI ui;
    lua_State* L = nullptr;
};

// On a window whose position type is Percent, PlaceAtPercent(Vec2(30, 40)) makes (30, 40)
// the frame's position: the window then stands where a percent position of (30, 40) puts
// it in the 1000 x 800 reference rectangle, x = 1000 x 0.30 - 200 / 2 = 200 and
// y = 800 x 0.40 - 100 / 2 = 270, once the next frames have laid it out.
TEST(UIWindowPlaceAtPercent, APercentWindowMovesToItsNewPercentPosition) {
    PlacingUI s;
    auto w = s.MakeWindow("w", 10, 20, UIPosType::Percent);
    s.Frames(2);
    ASSERT_FLOAT_EQ(w->frame.Rect.x0, 0.0f);   // 1000 x 0.10 - 100
    ASSERT_FLOAT_EQ(w->frame.Rect.y0, 110.0f); // 800 x 0.20 - 50
    ASSERT_EQ(test::RunLua(s.L, "w:PlaceAtPercent(Vec2(30, 40))"), "");
    s.Frames(3);
    EXPECT_EQ(w->frame.Pos, (TVector2<float>{30, 40}));
    EXPECT_EQ(w->frame.PosType, UIPosType::Percent);
    EXPECT_FLOAT_EQ(w->frame.Rect.x0, 200.0f);
    EXPECT_FLOAT_EQ(w->frame.Rect.y0, 270.0f);
    EXPECT_FLOAT_EQ(w->frame.PosPx.x, 200.0f);
    EXPECT_FLOAT_EQ(w->frame.PosPx.y, 270.0f);
}

// The same call on a fixed-position window centres it there and keeps it (a check that
// the frames above do lay windows out).
TEST(UIWindowPlaceAtPercent, AFixedWindowIsPlacedByItsCentre) {
    PlacingUI s;
    auto w = s.MakeWindow("w", 10, 20, UIPosType::Fixed);
    s.Frames(2);
    ASSERT_EQ(test::RunLua(s.L, "w:PlaceAtPercent(Vec2(30, 40))"), "");
    s.Frames(3);
    EXPECT_EQ(w->frame.PosType, UIPosType::Fixed);
    EXPECT_FLOAT_EQ(w->frame.Rect.x0, 200.0f);
    EXPECT_FLOAT_EQ(w->frame.Rect.y0, 270.0f);
}

} // namespace
} // namespace yq::ui
