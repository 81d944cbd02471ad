// The UI's style fields as scripts read, set and reset them through the UI value, and the
// scale and safe-area getters.

#include "MUI/UITypes.h"
#include "UITestSupport.h"

#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaMathReg.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <cstdint>
#include <string>

namespace yq::ui {
namespace {

// Runs short Lua snippets against a real UI object to check how scripts read, write and reset
// style fields, and what the scale and safe-area getters return. Most checks are asserts inside
// the snippets, and Run gives back an empty string on success or the error text. A write goes into
// the style's config first and reaches the style with the next Update, so tests call Update
// between writing and reading back. A reset needs no Update.
class UIConfigLuaTest : public ::testing::Test {
protected:
    UIConfigLuaTest() {
        test::EnsureUITypes();
        L_ = luaL_newstate();
        luaL_openlibs(L_);
        LuaReg_MathValues(L_);
        UI::LuaReg(L_, true);
        lua::Push(L_, &ui_);
        lua_setglobal(L_, "ui");
        ui_.Update(800, 600);
    }
    // The body runs before the members are destroyed, so the Lua state, which holds a plain
    // pointer to ui_, is closed while ui_ still exists.
    ~UIConfigLuaTest() override { lua_close(L_); }
    std::string Run(const std::string& code) { return test::RunLua(L_, code); }
    UI ui_;
    lua_State* L_ = nullptr;
};

// Keys match by exact case, and an unknown key gives nil and no error. The last snippet checks
// that each key listed by GetCfgAll can also be read singly, and it fixes their number at 50, so
// adding or removing a style field means changing that number.
TEST_F(UIConfigLuaTest, ReadsGiveTheStylesFieldsByExactKey) {
    const char* cases[] = {
        "assert(ui:GetCfg('Scale') == 1)",
        "assert(ui:GetCfg('scale') == nil)",
        "assert(ui:GetCfg('Nope') == nil)",
        "local m = ui:GetCfg('Margin'); assert(m.x == 3 and m.y == 3)",
        "local c = ui:GetCfg('WindowBg'); assert(c.r >= 0 and c.r <= 1 and c.a == 1)",
        "assert(ui:GetCfg('CheckboxBg').a == 0)",
        "assert(ui:GetCfg('Rounding') == 6)",
        "local n = 0; for k, v in pairs(ui:GetCfgAll()) do n = n + 1; assert(ui:GetCfg(k) ~= nil) end; assert(n == 50)",
    };
    for (const char* code : cases)
        EXPECT_EQ(Run(code), "") << code;
}

TEST_F(UIConfigLuaTest, WritesGoThroughTheConfigAndApplyWithTheNextUpdate) {
    ASSERT_EQ(Run("ui:SetCfg('Rounding', 9)"), "");
    EXPECT_EQ(Run("assert(ui:GetCfg('Rounding') == 6)"), "") << "not yet applied";
    // The changed flag is set by the write and cleared by the Update that applies it.
    EXPECT_TRUE(ui_.GetStyle().config.IsChanged());
    ui_.Update(800, 600);
    EXPECT_EQ(Run("assert(ui:GetCfg('Rounding') == 9)"), "");
    EXPECT_FALSE(ui_.GetStyle().config.IsChanged());

    struct Case {
        const char* code;
        const char* error; // "" when it must run
    };
    // A known key with a value of the wrong type raises an error, and a missing value counts as a
    // wrong type. An unknown key is ignored before its value is looked at: 'rounding' with a
    // string passes silently, while 'Rounding' with a string fails.
    const Case cases[] = {
        {"ui:SetCfg('Margin', 5)", "expected Vec2"},
        {"ui:SetCfg('Rounding', 'big')", "not a numeric type"},
        {"ui:SetCfg('Rounding')", "not a numeric type"},
        {"ui:SetCfg('WindowBg', 3)", "expected Color, Vec4 or Vec3"},
        {"ui:SetCfg('NoSuchKey', 5)", ""},
        {"ui:SetCfg('rounding', 'any')", ""},
    };
    for (const Case& c : cases) {
        const std::string r = Run(c.code);
        if (*c.error)
            EXPECT_NE(r.find(c.error), std::string::npos) << c.code << " -> " << r;
        else
            EXPECT_EQ(r, "") << c.code;
        EXPECT_FALSE(ui_.GetStyle().config.IsChanged()) << c.code << ": nothing stored";
    }
    EXPECT_EQ(ui_.GetStyle().config.Find("NoSuchKey"), nullptr);

    // Colours keep the low byte of each channel times 255; a Vec3 has alpha 1.
    ASSERT_EQ(Run("ui:SetCfg('WindowBg', Vec3(1.2, -0.1, 0.5))"), "");
    ui_.Update(800, 600);
    const Colori bg = ui_.GetStyle().WindowBg;
    // 1.2 * 255 is 306, whose low byte is 50. -0.1 * 255 is -25.5, cut to -25, which wraps to 231.
    // 0.5 * 255 is 127.5, cut to 127.
    EXPECT_EQ(int(bg.r), 50);
    EXPECT_EQ(int(bg.g), 231);
    EXPECT_EQ(int(bg.b), 127);
    EXPECT_EQ(int(bg.a), 255);
    ASSERT_EQ(Run("ui:SetCfg('Margin', Vec2(5, 7))"), "");
    ui_.Update(800, 600);
    EXPECT_EQ(Run("local m = ui:GetCfg('Margin'); assert(m.x == 5 and m.y == 7)"), "");

    // A reset brings every field back at once.
    ASSERT_EQ(Run("ui:ResetCfg()"), "");
    EXPECT_EQ(Run("assert(ui:GetCfg('Rounding') == 6)"), "");
    EXPECT_EQ(Run("local m = ui:GetCfg('Margin'); assert(m.x == 3 and m.y == 3)"), "");
    // A freshly built style supplies the expected defaults, so these checks need no colour numbers
    // of their own.
    const UIStyle defaults;
    EXPECT_EQ(ui_.GetStyle().WindowBg.r, defaults.WindowBg.r);
    EXPECT_EQ(ui_.GetStyle().WindowBg.a, defaults.WindowBg.a);
}

TEST_F(UIConfigLuaTest, ScaleGettersAndSafeAreaInsets) {
    ui_.SetUserScale(1.5f);
    ui_.SetUseDisplayScale(false);
    EXPECT_EQ(Run("assert(ui:GetUserScale() == 1.5)"), "");
    EXPECT_EQ(Run("assert(ui:GetUseDisplayScale() == false)"), "");
    lua_getglobal(L_, "ui");
    lua_getfield(L_, -1, "GetUIScale");
    // The stack holds ui and then the function. The insert puts the function below ui, the order
    // lua_pcall needs for one argument, and the call leaves one result to pop.
    lua_insert(L_, -2);
    ASSERT_EQ(lua_pcall(L_, 1, 1, 0), LUA_OK);
    EXPECT_FLOAT_EQ(static_cast<float>(lua_tonumber(L_, -1)), ui_.GetScale());
    lua_pop(L_, 1);
    struct Case {
        std::int32_t x0, y0, x1, y1;
        const char* insets;
    };
    // The insets are measured from the 800 by 600 window and do not go below 0. For the second
    // case the left is -10 and gives 0, the top is 20, the right is 800 - 700 = 100 and the bottom
    // is 600 - 580 = 20. In the third the rectangle passes the right and bottom edges, so both are
    // 0.
    const Case cases[] = {
        {0, 0, 0, 0, "0 0 0 0"},
        {-10, 20, 700, 580, "0 20 100 20"},
        {10, 10, 900, 700, "10 10 0 0"},
        {500, 10, 400, 300, "0 0 0 0"}, // empty: the whole window is safe
    };
    for (const Case& c : cases) {
        ui_.SetViewportRect(c.x0, c.y0, c.x1, c.y1);
        EXPECT_EQ(Run(std::string("local l, t, r, b = ui:GetSafeAreaInsets(); "
                                  "local s = string.format('%g %g %g %g', l, t, r, b); "
                                  "assert(s == '") +
                      c.insets + "', s)"),
                  "")
            << c.insets;
    }
}

} // namespace
} // namespace yq::ui
