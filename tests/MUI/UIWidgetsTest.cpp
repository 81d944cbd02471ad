// The widget tree of the UI, and
// the label's Lua class: typed properties, text effects on its text record, and the
// refusals of values a label cannot keep.

#include "MUI/UITypes.h"

#include "Core/Script/AnyVar.h"
#include "UITestSupport.h"

#include "Core/CoreTypes.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaMathReg.h"
#include "Core/YQType.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace yq::ui {
namespace {

// Checks who owns what in the widget tree, and a label and a configuration as Lua scripts see
// them. The fixture gives each test its own Lua state with the maths values and the UI classes
// registered, and only then pushes its label as the global l. Scripts go through Run, which yields
// an empty string on success and the error text on failure; the C++ object is then read to see
// what arrived. The configuration test adds Cfg to the same kind of state.
void RegisterOnce() { test::EnsureUITypes(); }

TEST(UIWidgets, ChildrenRemovedAreDestroyedAndVisibilityMarksTheWindow) {
    UI ui;
    std::shared_ptr<Window> w = ui.CreateWindow("w");
    std::shared_ptr<Label> a = w->AddChild<Label>();
    std::shared_ptr<Label> b = w->AddChild<Label>();
    ASSERT_EQ(w->GetChildren().size(), 2u);
    EXPECT_EQ(a->GetOwnerWindow(), w.get());
    // The window may still carry a mark from adding the children, so it is cleared before the
    // first visibility call is judged. The labels start visible, which makes SetVisible(true) no
    // change.
    w->dirty = false;
    a->SetVisible(true);
    EXPECT_FALSE(w->dirty) << "no change, no redraw";
    a->SetVisible(false);
    EXPECT_TRUE(w->dirty);
    // The test's own pointer keeps the label alive after its removal, so its destroyed mark and
    // its missing owner can still be read.
    w->RemoveChild(a);
    EXPECT_TRUE(a->IsDestroyed());
    EXPECT_EQ(a->GetOwnerWindow(), nullptr);
    EXPECT_EQ(w->GetChildren(), (std::vector<std::shared_ptr<Widget>>{b}));
    // A child outliving its window no longer points at it.
    w.reset();
    // b is held by the test and so survives the shutdown, which lets its parent pointer be checked
    // afterwards.
    ui.Shutdown();
    EXPECT_EQ(b->GetParent(), nullptr);
}

class LabelLuaTest : public ::testing::Test {
protected:
    LabelLuaTest() {
        RegisterOnce();
        L_ = luaL_newstate();
        luaL_openlibs(L_);
        LuaReg_MathValues(L_);
        UI::LuaReg(L_, true);
        lua::Push(L_, label_);
        lua_setglobal(L_, "l");
    }
    // The destructor body runs before the members are destroyed, so label_ is still there while
    // the closing state drops what it refers to.
    ~LabelLuaTest() override { lua_close(L_); }
    std::string Run(const std::string& code) { return test::RunLua(L_, code); }
    lua_State* L_;
    std::shared_ptr<Label> label_ = std::make_shared<Label>();
};

TEST_F(LabelLuaTest, PropertiesAndEffectsTakeTheirValues) {
    ASSERT_EQ(Run("l.text = 'a\\0b' l.fontBold = true l.textColor = Color(1, 0.5, 0, 1) l.textAlign = Vec2(1, 0)"
                  " l.outlineWidth = 2 l.shadowOffset = Vec2(3, 4)"),
              "");
    // Lua turns the escape into a zero byte, so the text is three bytes long and the expected
    // string needs its explicit length. The channel 0.5 gives 127.5, stored as 128.
    EXPECT_EQ(label_->Text().text, std::string("a\0b", 3));
    EXPECT_TRUE(label_->Text().bold);
    EXPECT_EQ(label_->Text().color, (Colori{255, 128, 0, 255})) << "channels round";
    EXPECT_EQ(label_->Text().align, (TVector2<float>{1, 0}));
    EXPECT_EQ(label_->Text().shadowOffset, (TVector2<float>{3, 4}));
    // Effects go to the text record through fx, fill and layers; a table is read when set.
    ASSERT_EQ(Run("local t = { { d = 1 }, { soft = 2 } } l.layers = t t[1].d = 99"
                  " l.fx = { glitch = 0.5, reveal = 0.25 } l.fill = { bottom = Color(0, 0, 0, 1) }"),
              "");
    ASSERT_EQ(label_->Text().layers.size(), 2u);
    EXPECT_EQ(label_->Text().layers[0].d, 1.0f) << "a copy: later changes do not reach it";
    EXPECT_EQ(label_->Text().glitch, 0.5f);
    EXPECT_EQ(label_->Text().revealAmount, 0.25f);
    EXPECT_TRUE(label_->Text().fillGradient);
    // Reading layers back gives their number, not the table that was set.
    EXPECT_EQ(Run("assert(l.layers == 2 and l.text == 'a\\0b')"), "");
}

TEST_F(LabelLuaTest, ValuesALabelCannotKeepAreRefused) {
    struct Bad {
        const char* code;
        // Empty when the script has to run without error; otherwise a part of the expected
        // message.
        const char* error;
    };
    const Bad cases[] = {
        {"l.misspelt = 1", "cannot set (new_index)"},
        {"l[1] = 1", "cannot set (new_index)"},
        {"l.bevel = 1", "cannot set (new_index)"},
        {"l.fontSize = 'big'", "not a numeric type"},
        {"l.fontSize = 0 / 0", "Widget.fontSize must be a finite number"},
        {"l.fontSize = 1 / 0", "Widget.fontSize must be a finite number"},
        {"l.textColor = 5", "expected Color, Vec4 or Vec3"},
        {"l.textAlign = 'left'", "Widget: 'textAlign' expects a Vec2 or number"},
        {"l.fontBold = 1", "stack index"},
        {"l.layers = { function() end, coroutine.create(function() end) }", ""},
        {"local t = {} t[1] = t t.d = 1 l.layers = t", ""},
        {"local t = {} for i = 1, 5000 do t[i] = {} end l.layers = t", "layers: at most 256 layers"},
        {"l.fx = setmetatable({}, { __index = function() error('x') end, __pairs = function() error('y') end })", ""},
    };
    // The cases share one label and run in order. The list of 5000 layers is refused, so the
    // self-holding table set just before it is what remains at the end.
    for (const Bad& c : cases) {
        const std::string error = Run(c.code);
        if (*c.error == '\0')
            EXPECT_EQ(error, "") << c.code << ": the read is raw, no metamethod runs";
        else
            EXPECT_NE(error.find(c.error), std::string::npos) << c.code << " -> " << error;
    }
    EXPECT_EQ(label_->Text().fontSize, 20.0f) << "refused values change nothing";
    EXPECT_EQ(label_->Text().layers.size(), 1u) << "the self-holding table is one layer";
}

// The configuration values as scripts see them through `Cfg`.
TEST_F(LabelLuaTest, ConfigurationValuesSetGetAndList) {
    // Scripts reach this object by its address, so no script may use Cfg once the test body has
    // ended.
    Config cfg;
    AnyVar::LuaReg(L_);
    lua::Push(L_, &cfg);
    lua_setglobal(L_, "Cfg");
    struct Case {
        const char* code;
        const char* error; // "" when it runs
    };
    // The rows build on each other: x is 1 when the function is refused and becomes a Vec2 later.
    // The 0.1 comes back as the nearest float, slightly off the double but within 1e-7.
    const Case cases[] = {
        {"Cfg:Set('x', 1) assert(Cfg:Get('x') == 1 and math.type(Cfg:Get('x')) == 'integer')", ""},
        {"Cfg:Set('f', 0.1) local v = Cfg:Get('f') assert(v ~= 0.1 and math.abs(v - 0.1) < 1e-7)", ""},
        {"assert(Cfg:Get('absent') == nil and Cfg:Get('absent', 5) == 5)", ""},
        {"Cfg:Set('n', nil) assert(Cfg:GetAll().n ~= nil)", ""},
        {"Cfg:Set('x', function() end)", "Invalid value type"},
        {"assert(Cfg:Get('x') == 1, 'a refused value keeps the old one')", ""},
        {"Cfg:Set('x', Vec2(1, 2)) assert(Cfg:Get('x').y == 2)", ""},
        {"local all = Cfg:GetAll() assert(getmetatable(all.x).__name == 'AnyVar')", ""},
        {"for k in pairs(Cfg) do end", "table expected"},
    };
    for (const Case& c : cases) {
        const std::string error = Run(c.code);
        if (*c.error == '\0')
            EXPECT_EQ(error, "") << c.code;
        else
            EXPECT_NE(error.find(c.error), std::string::npos) << c.code << " -> " << error;
    }
    EXPECT_TRUE(cfg.IsChanged());
    // The three are x, f and n: setting nil still makes an entry, while asking for an absent name,
    // even with a default, adds none.
    EXPECT_EQ(cfg.Values().size(), 3u);
    EXPECT_EQ(cfg.Find("x")->GetTypeId(), 105);
}

} // namespace
} // namespace yq::ui
