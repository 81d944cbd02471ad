// Screen labels: what each call form of Client:WriteToScreen stores, how the late
// update shows labels on pooled label widgets in the "__screen_labels" window (placement,
// look, restyling only on change, pool growth and shrinking), ageing in scaled and real
// time, the table form's extra keys on the widget, the parameter table's reference
// released with the label or before its state closes, and hostile scripts.

#include "Studio/Client/Client.h"
#include "ClientTestSupport.h"

#include "Core/CoreTypes.h"
#include "Core/File/LogCapture.h"
#include "Core/File/TempDir.h"
#include "Core/Script/FrameClock.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaMathReg.h"
#include "Core/Script/LuaState.h"
#include "Core/YQType.h"
#include "MUI/UITypes.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <time.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace yq::studio {
namespace {

namespace fs = std::filesystem;
using namespace client_test;
using F2 = std::array<float, 2>;
using F4 = std::array<float, 4>;
using B4 = std::array<std::uint8_t, 4>;

F2 P(const TVector2<float>& v) { return {v.x, v.y}; }
B4 C(const Colori& c) { return {c.r, c.g, c.b, c.a}; }

constexpr const char* kNoMatch = "sol: no matching function call takes this number of arguments and the specified types";

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Tables in the state's registry marked with `labelParams = true` (the scripts' params).
int CountParamTables(lua_State* L) {
    int n = 0;
    lua_pushnil(L);
    while (lua_next(L, LUA_REGISTRYINDEX) != 0) {
        if (lua_type(L, -1) == LUA_TTABLE) {
            lua_pushliteral(L, "labelParams");
            if (lua_rawget(L, -2) == LUA_TBOOLEAN)
                ++n;
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
    }
    return n;
}

class ScreenLabelsTest : public ::testing::Test {
protected:
    ScreenLabelsTest() {
        EnsureClientTypes(true);
        WriteScriptSys(appData_, "Callbacks = Callbacks or {}\n");
        ClientShell shell;
        shell.appDataFolder = appData_.Path();
        shell.userDataFolder = userData_.Path();
        shell.fillLua = [](Client& c) {
            lua_State* L = c.GetLuaState()->L();
            LuaReg_MathValues(L);
            RegisterClientLuaClass(L, true);
            ui::UI::LuaReg(L, true);
            return c.GetLuaState()->InitLua();
        };
        shell.nestedViewportActive = [this] { return nested_; };
        Client::SetShell(shell);
        savedClock_ = GetFrameClock();
        FrameClock& clock = GetFrameClock();
        clock.timeScale = 1.0;
        clock.deltaTime = 0.1;
        clock.realDeltaTime = 0.1;
        client_ = std::make_unique<Client>();
        client_->Init(false);
        client_->OnWindowResize(1920, 1080, 1920, 1080, 1920, 1080);
    }
    ~ScreenLabelsTest() override {
        client_.reset();
        Client::SetShell({});
        GetFrameClock() = savedClock_;
    }

    lua_State* L() const { return client_->GetLuaState()->L(); }
    // Empty on success, else the error text; the stack is left as found.
    std::string Run(const std::string& code) {
        lua_State* S = L();
        const int top = lua_gettop(S);
        std::string error;
        if (luaL_loadbufferx(S, code.data(), code.size(), "=test", "t") != LUA_OK || lua_pcall(S, 0, 0, 0) != LUA_OK) {
            const char* text = lua_tostring(S, -1);
            error = text ? text : "(error value is not a text)";
        }
        lua_settop(S, top);
        return error;
    }
    const std::vector<ScreenLabel>& Labels() const { return client_->GetScreenLabels(); }
    const std::vector<std::shared_ptr<ui::Label>>& Pool() const { return client_->GetScreenLabelWidgets(); }
    std::size_t VisibleWidgets() const {
        std::size_t n = 0;
        for (const auto& w : Pool())
            n += w->IsVisible() ? 1 : 0;
        return n;
    }

    test::TempDir appData_;
    test::TempDir userData_;
    bool nested_ = false;
    FrameClock savedClock_;
    std::unique_ptr<Client> client_;
};

// ---- call forms ------------------------------------------------------------------------

TEST_F(ScreenLabelsTest, EachCallFormStoresItsFieldsWithTheDefaults) {
    struct Case {
        const char* code;
        F2 pos, anchor;
        F4 color, outlineColor;
        float size, time, outlineWidth;
        bool table;
    };
    const F4 white{1, 1, 1, 1}, black{0, 0, 0, 1};
    const Case cases[] = {
        {"Client:WriteToScreen('hi', Vec2(0.25, 0.75), Vec2(0, 1), Color(1, 0, 0, 0.5), 2)", {0.25f, 0.75f}, {0, 1},
         {1, 0, 0, 0.5f}, black, 2, 0, 3, false},
        {"Client:WriteToScreen('hi', Vec2(0, 0), Vec2(1, 0), Vec4(0, 1, 0, 1), 0.5, Color(0, 0, 1, 0))", {0, 0}, {1, 0},
         {0, 1, 0, 1}, {0, 0, 1, 0}, 0.5f, 0, 3, false},
        {"Client:WriteToScreen('hi', Vec2(1, 1), Vec2(0.5, 0.5), Vec3(0.5, 0.5, 0.5), 1, Color(1, 1, 1, 1), 2.5)",
         {1, 1}, {0.5f, 0.5f}, {0.5f, 0.5f, 0.5f, 1}, white, 1, 2.5f, 3, false},
        {"Client:WriteToScreen('hi', Vec2(0.5, 0.5), Vec2(0, 0), Color(1, 1, 1, 1), -1, Color(0, 0, 0, 1), 1, 7)",
         {0.5f, 0.5f}, {0, 0}, white, black, -1, 1, 7, false},
        // Table form: only the colour given.
        {"Client:WriteToScreen('hi', Vec2(0.1, 0.2), { color = Color(1, 0, 0, 1) })", {0.1f, 0.2f}, {0.5f, 0.5f},
         {1, 0, 0, 1}, black, 1, 0, 3, true},
        // Table form: every field.
        {"Client:WriteToScreen('hi', Vec2(0, 0), { anchor = Vec2(1, 0), color = Vec4(0, 0, 1, 1), size = 3, time = 4,"
         " outlineColor = Color(1, 1, 0, 1), outlineWidth = 1.5 })",
         {0, 0}, {1, 0}, {0, 0, 1, 1}, {1, 1, 0, 1}, 3, 4, 1.5f, true},
        // Table form: fields of the wrong type take their defaults without an error.
        {"Client:WriteToScreen('hi', Vec2(0, 0), { anchor = Vec3(1, 1, 1), color = 5, size = '2', time = true,"
         " outlineColor = 'red', outlineWidth = {} })",
         {0, 0}, {0.5f, 0.5f}, white, black, 1, 0, 3, true},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Run(c.code), "") << c.code;
        ASSERT_EQ(Labels().size(), 1u) << c.code;
        const ScreenLabel& l = Labels().back();
        EXPECT_EQ(l.text, "hi");
        EXPECT_EQ(l.pos, c.pos) << c.code;
        EXPECT_EQ(l.anchor, c.anchor) << c.code;
        EXPECT_EQ(l.color, c.color) << c.code;
        EXPECT_EQ(l.outlineColor, c.outlineColor) << c.code;
        EXPECT_EQ(l.size, c.size) << c.code;
        EXPECT_EQ(l.time, c.time) << c.code;
        EXPECT_EQ(l.outlineWidth, c.outlineWidth) << c.code;
        EXPECT_EQ(l.params.Has(), c.table) << c.code;
        // Scripts never set the shadow.
        EXPECT_EQ(l.shadowColor, (F4{0, 0, 0, 0}));
        EXPECT_EQ(l.shadowOffset, (F2{2, 2}));
        EXPECT_EQ(l.shadowSoftness, 2.0f);
        client_->UpdateScreenLabels(); // time 0 or more: shown once, then aged
        while (!Labels().empty())
            client_->UpdateScreenLabels();
    }
}

TEST_F(ScreenLabelsTest, ArgumentsThatFitNoFormOrAreNotFiniteAreRefused) {
    struct Bad {
        const char* code;
        const char* error;
    };
    const Bad cases[] = {
        {"Client:WriteToScreen('hi', Vec2(0, 0), Vec2(0, 0), Color(1, 1, 1, 1))", kNoMatch},
        {"Client:WriteToScreen('hi', Vec2(0, 0), 5)", kNoMatch},
        {"Client:WriteToScreen('hi', Vec2(0, 0))", kNoMatch},
        {"Client:WriteToScreen(5, Vec2(0, 0), {})", kNoMatch},
        {"Client:WriteToScreen('hi', Vec3(0, 0, 0), {})", kNoMatch},
        {"Client:WriteToScreen('hi', Vec2(0, 0), Vec2(0, 0), Color(1, 1, 1, 1), '1')", kNoMatch},
        {"Client:WriteToScreen('hi', Vec2(0, 0), Vec2(0, 0), Color(1, 1, 1, 1), 1, 2, 3, 4, 5)", kNoMatch},
        {"Client:WriteToScreen('hi', Vec2(0 / 0, 0), Vec2(0, 0), Color(1, 1, 1, 1), 1)", "pos must be finite"},
        {"Client:WriteToScreen('hi', Vec2(0, 0), Vec2(1 / 0, 0), Color(1, 1, 1, 1), 1)", "anchor must be finite"},
        {"Client:WriteToScreen('hi', Vec2(0, 0), Vec2(0, 0), Color(0 / 0, 1, 1, 1), 1)", "color must be finite"},
        {"Client:WriteToScreen('hi', Vec2(0, 0), Vec2(0, 0), Color(1, 1, 1, 1), 1e39)", "size must be finite"},
        {"Client:WriteToScreen('hi', Vec2(0, 0), Vec2(0, 0), Color(1, 1, 1, 1), 1, Color(1, 1, 1, 1), 0 / 0)",
         "time must be finite"},
        {"Client:WriteToScreen('hi', Vec2(0, 0), { time = 0 / 0 })", "time must be finite"},
        {"Client:WriteToScreen('hi', Vec2(0, 0), { outlineWidth = -1 / 0 })", "outlineWidth must be finite"},
        {"Client:WriteToScreen('hi', Vec2(0, 0), { anchor = Vec2(0 / 0, 0) })", "anchor must be finite"},
        {"Client:WriteToScreen('hi', Vec2(0, 0), { outlineColor = Color(1, 1, 1, 0 / 0) })",
         "outlineColor must be finite"},
        // A raising metatable is the script's own error, reported by the call.
        {"Client:WriteToScreen('hi', Vec2(0, 0), setmetatable({}, { __index = function() error('boom') end }))",
         "parms could not be read"},
    };
    for (const Bad& c : cases) {
        const std::string error = Run(c.code);
        EXPECT_NE(error.find(c.error), std::string::npos) << c.code << " -> " << error;
    }
    EXPECT_TRUE(Labels().empty()) << "a refused call stores nothing";
    EXPECT_NE(Run("Client:WriteToScreen('hi', Vec2(0, 0), setmetatable({}, { __index = function() error('boom') end }))")
                  .find("boom"),
              std::string::npos);
}

TEST_F(ScreenLabelsTest, TheTableFormNeedsTheClientsOwnState) {
    // Another state reaching the client object cannot hand it a table to keep: the
    // client cannot know when that state closes.
    lua_State* other = luaL_newstate();
    LuaReg_MathValues(other);
    RegisterClientLuaClass(other, true);
    lua::Push(other, client_.get());
    lua_setglobal(other, "client");
    const char* code = "client:WriteToScreen('hi', Vec2(0, 0), { time = 1 })";
    ASSERT_EQ(luaL_loadstring(other, code), LUA_OK);
    ASSERT_NE(lua_pcall(other, 0, 0, 0), LUA_OK);
    EXPECT_NE(std::string(lua_tostring(other, -1)).find("only in the client's own Lua state"), std::string::npos);
    lua_pop(other, 1);
    // The positional forms keep nothing of the state.
    ASSERT_EQ(luaL_loadstring(other, "client:WriteToScreen('hi', Vec2(0, 0), Vec2(0, 0), Color(1, 1, 1, 1), 1)"),
              LUA_OK);
    EXPECT_EQ(lua_pcall(other, 0, 0, 0), LUA_OK);
    lua_close(other);
    EXPECT_EQ(Labels().size(), 1u);
}

// ---- display -------------------------------------------------------------------------------

TEST_F(ScreenLabelsTest, ACentredLabelWrittenEachFrameShowsInTheLabelsWindow) {
    const char* write = "Client:WriteToScreen('hi', Vec2(0.5, 0.5), Vec2(0.5, 0.5), Color(1, 1, 1, 1), 0)";
    // The first frame update settles the UI scale the labels are placed with.
    client_->LateUpdate();
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_EQ(Run(write), "");
        client_->LateUpdate();
        ASSERT_EQ(Pool().size(), 1u);
        const ui::Label& w = *Pool()[0];
        EXPECT_TRUE(w.IsVisible());
        // 1920 x 1080: base 0.5, size 0 gives a line of 10 pixels; the frame update
        // applied the UI scale (user 1 x display 1 x 0.7), so units are pixels / S.
        const float S = client_->GetUI()->GetScale();
        EXPECT_NEAR(S, 0.7f, 1e-6);
        EXPECT_NEAR(w.frame.Pos.x, 0.0f, 1e-3);
        EXPECT_NEAR(w.frame.Pos.y, 535.0f / S, 1e-3);
        EXPECT_EQ(w.frame.PosType, ui::UIPosType::Fixed);
        EXPECT_NEAR(w.frame.Size.x, 1920.0f / S, 1e-3);
        EXPECT_EQ(w.frame.SizeTypeX, ui::UISizeType::Units);
        EXPECT_EQ(w.frame.SizeTypeY, ui::UISizeType::ByContent);
        EXPECT_EQ(w.Text().text, "hi");
        EXPECT_EQ(w.Text().fontName, "game");
        EXPECT_NEAR(w.Text().fontSize / 20.0f, 0.5f / S, 1e-5);
        EXPECT_EQ(P(w.Text().align), (F2{0.5f, 0.5f}));
        EXPECT_EQ(C(w.Text().color), (B4{255, 255, 255, 255}));
        EXPECT_TRUE(w.Text().outline);
        EXPECT_EQ(C(w.Text().outlineColor), (B4{0, 0, 0, 255}));
        EXPECT_EQ(w.Text().outlineWidth, 3.0f);
        EXPECT_FALSE(w.Text().shadow);
        EXPECT_FALSE(w.bgFrame);
        EXPECT_FALSE(w.frame.PixelSnap);
        EXPECT_FALSE(w.Text().ellipsis);
        EXPECT_TRUE(Labels().empty()) << "time 0: shown on exactly one update";
    }
    const std::shared_ptr<ui::Window>& window = client_->GetScreenLabelsWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(client_->GetUI()->FindWindow("__screen_labels"), window);
    EXPECT_EQ(window->GetChildren().size(), 1u);
    EXPECT_FALSE(window->HasHeader());
    EXPECT_FALSE(window->GetHeaderFrame()->IsAttached()) << "no header row takes room above the labels";
    EXPECT_TRUE(window->stayOnBottom);
    EXPECT_FALSE(window->stayOnTop);
    EXPECT_FALSE(window->resizable);
    EXPECT_TRUE(window->noInput);
    EXPECT_FALSE(window->enableShadow);
    EXPECT_EQ(P(window->GetPaddingFrame().Padding), (F2{0, 0}));
    EXPECT_EQ(window->GetPaddingFrame().PaddingType, ui::UIPropertyMode::Override);
    EXPECT_EQ(P(window->frame.Padding), (F2{0, 0}));
    EXPECT_FALSE(window->bgFrame);
    EXPECT_EQ(window->frame.Glyph, nullptr) << "no background over the screen";
    EXPECT_EQ(window->borders, "");
    EXPECT_EQ(window->relativeTo, ui::UIRelativeTo::Window);
    EXPECT_EQ(P(window->frame.Pos), (F2{0, 0}));
    EXPECT_EQ(P(window->frame.Size), (F2{100, 100}));
    EXPECT_EQ(window->frame.SizeTypeX, ui::UISizeType::Percent);
    EXPECT_TRUE(window->IsVisible());
    // Made after the dock space and scripts' windows, it still lies under them all.
    std::shared_ptr<ui::Window> later = client_->GetUI()->CreateWindow("script window");
    client_->UpdateScreenLabels();
    ASSERT_FALSE(client_->GetUI()->GetWindowStack().empty());
    EXPECT_EQ(client_->GetUI()->GetWindowStack().front(), window);

    // The calls stop: the next update hides the widget.
    client_->UpdateScreenLabels();
    EXPECT_EQ(VisibleWidgets(), 0u);
}

TEST_F(ScreenLabelsTest, AViewPanelAScriptDocksPlacesTheViewTheLabelsAndTheViewportPos) {
    // A script docks a 300-unit side panel left of the view panel and shows the view, as
    // the editor does. The UI's scale is 1 (user) x 1 (display) x 0.7 = 0.7, so the side
    // takes 300 x 0.7 = 210 of the 1920 window pixels and the view the rest, all of the
    // height: (210, 0) to (1920, 1080).
    nested_ = true;
    client_->LateUpdate(); // the UI takes its scale in its first update
    ASSERT_FLOAT_EQ(client_->GetUI()->GetScale(), 0.7f);
    EXPECT_EQ(client_->GetViewPanelRect(), (std::array<std::int32_t, 4>{0, 0, 0, 0})) << "hidden at start";
    ASSERT_EQ(Run(R"(
        local dock = UI:WindowByName("UI Dock Space")
        local view = dock.children[1]
        assert(view.name == "wView")
        local side = UI:AddPanel(dock)
        side.marginMode = "Override"
        side.margin = Vec2(0, 0)
        side.sizingX = "px"
        side.sizingY = "%"
        side.size = Vec2(300, 100)
        side.siblingIndex = 1
        view.visible = true
    )"),
              "");
    // Frame 1 lays the dock space out in the late update; frame 2's labels step (which
    // runs before the UI update) finds the panel there.
    ASSERT_EQ(Run("Client:WriteToScreen('x', Vec2(0.5, 0.5), Vec2(0, 0), Color(1, 1, 1, 1), 0, Color(0, 0, 0, 1), 1)"),
              "");
    client_->LateUpdate();
    EXPECT_EQ(client_->GetViewPanelRect(), (std::array<std::int32_t, 4>{210, 0, 1920, 1080}));
    client_->LateUpdate();
    ASSERT_EQ(Run("local p = Client:GetViewportPos() assert(p.x == 210 and p.y == 0, p.x .. ',' .. p.y)"), "");
    const ui::Window& window = *client_->GetScreenLabelsWindow();
    EXPECT_EQ(P(window.frame.Pos), (F2{210, 0}));
    EXPECT_FLOAT_EQ(window.frame.Size.x, 1710 / 0.7f);
    EXPECT_FLOAT_EQ(window.frame.Size.y, 1080 / 0.7f);
    // The label at the middle of the view: 1710 x 0.5 / 0.7 units into the window.
    EXPECT_FLOAT_EQ(Pool()[0]->frame.Pos.x, 1710 * 0.5f / 0.7f);
    EXPECT_FLOAT_EQ(Pool()[0]->frame.Pos.y, 1080 * 0.5f / 0.7f);
    // Hidden again: the view is the whole window.
    ASSERT_EQ(Run("UI:WindowByName('UI Dock Space').children[2].visible = false"), "");
    client_->LateUpdate();
    EXPECT_EQ(client_->GetViewPanelRect(), (std::array<std::int32_t, 4>{0, 0, 0, 0}));
    ASSERT_EQ(Run("local p = Client:GetViewportPos() assert(p.x == 0 and p.y == 0)"), "");
}

TEST_F(ScreenLabelsTest, AnchorsSizesScaleAndTheViewPanelPlaceTheText) {
    struct Case {
        const char* call; // arguments after the text
        int width, height;
        float uiScale;
        bool nested;
        float os; // view panel: left, top (right, bottom = left + 800, top + 600)
        F2 pos;
        float fontSize;
        F2 winPos;
    };
    // base = min(W, H) / 2160; line height = (1 + 0.3 size) x 20 x base.
    const Case cases[] = {
        // Anchor (0, 0): the top-left corner of the first line at pos.
        {"Vec2(0.25, 0.5), Vec2(0, 0), Color(1, 1, 1, 1), 0", 1920, 1080, 1, false, 0, {480, 540}, 0.5f, {0, 0}},
        // Anchor (1, 1): the right edge and the bottom of the first line at pos.
        {"Vec2(0.25, 0.5), Vec2(1, 1), Color(1, 1, 1, 1), 0", 1920, 1080, 1, false, 0, {480 - 1920, 530}, 0.5f, {0, 0}},
        // Size 10: scale 4, line 40.
        {"Vec2(0.5, 0.5), Vec2(0.5, 1), Color(1, 1, 1, 1), 10", 1920, 1080, 1, false, 0, {0, 500}, 2.0f, {0, 0}},
        // UI scale 2: UI units are half the window pixels.
        {"Vec2(0.5, 0.5), Vec2(0, 0), Color(1, 1, 1, 1), 0", 1920, 1080, 2, false, 0, {480, 270}, 0.25f, {0, 0}},
        // The nested view panel (800 x 600 at 100, 50): placed in it, not in the window.
        {"Vec2(0.5, 0.5), Vec2(0, 0), Color(1, 1, 1, 1), 0", 1920, 1080, 1, true, 0, {400, 300}, 600.0f / 2160,
         {100, 50}},
    };
    for (const Case& c : cases) {
        client_->OnWindowResize(c.width, c.height, 0, 0, 0, 0);
        client_->GetUI()->Update(c.width, c.height);
        client_->GetUI()->ApplyScale(c.uiScale);
        nested_ = c.nested;
        PlaceViewPanel(*client_, {100, 50, 900, 650});
        ASSERT_EQ(Run(std::string("Client:WriteToScreen('x', ") + c.call + ")"), "");
        client_->UpdateScreenLabels();
        const ui::Label& w = *Pool()[0];
        EXPECT_EQ(P(w.frame.Pos), c.pos) << c.call;
        EXPECT_FLOAT_EQ(w.Text().fontSize / 20.0f, c.fontSize) << c.call;
        const ui::Window& window = *client_->GetScreenLabelsWindow();
        EXPECT_EQ(P(window.frame.Pos), c.winPos) << c.call;
        if (c.nested) {
            EXPECT_EQ(P(window.frame.Size), (F2{800, 600}));
            EXPECT_EQ(window.frame.SizeTypeX, ui::UISizeType::Units);
        } else {
            EXPECT_EQ(window.frame.SizeTypeX, ui::UISizeType::Percent);
        }
    }
    // With the flag on but no panel (empty rectangle) the window is the view.
    nested_ = true;
    client_->GetUI()->ApplyScale(1);
    PlaceViewPanel(*client_, {});
    ASSERT_EQ(Run("Client:WriteToScreen('x', Vec2(1, 1), Vec2(0, 0), Color(1, 1, 1, 1), 0)"), "");
    client_->UpdateScreenLabels();
    EXPECT_EQ(P(Pool()[0]->frame.Pos), (F2{1920, 1080}));
    // An outline colour with alpha 0 turns the outline off.
    ASSERT_EQ(Run("Client:WriteToScreen('x', Vec2(0, 0), Vec2(0, 0), Color(1, 1, 1, 1), 0, Color(1, 0, 0, 0))"), "");
    client_->UpdateScreenLabels();
    EXPECT_FALSE(Pool()[0]->Text().outline);
    EXPECT_FALSE(Pool()[0]->Text().shadow);
}

TEST_F(ScreenLabelsTest, WidgetsArePooledAndRestyledOnlyWhenTheLabelOrTheScreenChanged) {
    const char* steady = "Client:WriteToScreen('hi', Vec2(0.5, 0.5), Vec2(0.5, 0.5), Color(1, 1, 1, 1), 0)";
    ASSERT_EQ(Run(steady), "");
    client_->UpdateScreenLabels();
    const std::shared_ptr<ui::Label> w = Pool()[0];
    const F2 placed = P(w->frame.Pos);
    // Marks only an update can undo.
    w->Text().text = "tampered";
    w->frame.Pos = {-1, -1};

    ASSERT_EQ(Run(steady), "");
    client_->UpdateScreenLabels();
    EXPECT_EQ(Pool()[0], w) << "the same widget object";
    EXPECT_EQ(w->Text().text, "tampered") << "unchanged label: not restyled";
    EXPECT_EQ(P(w->frame.Pos), placed) << "the position is set on every update";

    client_->OnWindowResize(1280, 720, 0, 0, 0, 0);
    ASSERT_EQ(Run(steady), "");
    client_->UpdateScreenLabels();
    EXPECT_EQ(w->Text().text, "hi") << "the screen changed: restyled";
    EXPECT_EQ(P(w->frame.Size), (F2{1280, 0}));

    w->Text().text = "tampered";
    ASSERT_EQ(Run("Client:WriteToScreen('hi', Vec2(0.5, 0.5), Vec2(0.5, 0.5), Color(1, 0, 1, 1), 0)"), "");
    client_->UpdateScreenLabels();
    EXPECT_EQ(w->Text().text, "hi") << "the label changed: restyled";
    EXPECT_EQ(C(w->Text().color), (B4{255, 0, 255, 255}));

    // A label with a parameter table is restyled on every update.
    for (int i = 0; i < 2; ++i) {
        w->Text().text = "tampered";
        ASSERT_EQ(Run("Client:WriteToScreen('hi', Vec2(0.5, 0.5), { color = Color(1, 0, 1, 1) })"), "");
        client_->UpdateScreenLabels();
        EXPECT_EQ(w->Text().text, "hi");
    }
    // And the plain label after it is restyled once more (its cache held a table).
    w->Text().text = "tampered";
    ASSERT_EQ(Run("Client:WriteToScreen('hi', Vec2(0.5, 0.5), Vec2(0.5, 0.5), Color(1, 0, 1, 1), 0)"), "");
    client_->UpdateScreenLabels();
    EXPECT_EQ(w->Text().text, "hi");
}

TEST_F(ScreenLabelsTest, ThePoolShrinksFromItsEndAfterThreeUpdatesWithoutUse) {
    const char* twenty =
        "for i = 1, 20 do Client:WriteToScreen('n' .. i, Vec2(0, i / 20), Vec2(0, 0), Color(1, 1, 1, 1), 0) end";
    const char* two = "for i = 1, 2 do Client:WriteToScreen('m' .. i, Vec2(0, 0), Vec2(0, 0), Color(1, 1, 1, 1), 0) end";
    ASSERT_EQ(Run(twenty), "");
    client_->UpdateScreenLabels();
    ASSERT_EQ(Pool().size(), 20u);
    const std::vector<std::shared_ptr<ui::Label>> first = Pool();
    EXPECT_EQ(first[19]->Text().text, "n20");
    for (int update = 2; update <= 4; ++update) {
        ASSERT_EQ(Run(two), "");
        client_->UpdateScreenLabels();
        if (update < 4) {
            EXPECT_EQ(Pool().size(), 20u) << "update " << update;
            EXPECT_EQ(VisibleWidgets(), 2u) << "update " << update;
        } else {
            EXPECT_EQ(Pool().size(), 2u) << "the third update after the burst shrinks the pool";
        }
        EXPECT_EQ(Pool()[0], first[0]);
        EXPECT_EQ(Pool()[1], first[1]);
        EXPECT_EQ(Pool()[1]->Text().text, "m2");
    }
    EXPECT_EQ(client_->GetScreenLabelsWindow()->GetChildren().size(), 2u);
    EXPECT_TRUE(first[19]->IsDestroyed()) << "removed from the window";
    // Growing again makes new widgets after the kept ones.
    ASSERT_EQ(Run(twenty), "");
    client_->UpdateScreenLabels();
    EXPECT_EQ(Pool().size(), 20u);
    EXPECT_EQ(Pool()[0], first[0]);
    EXPECT_NE(Pool()[19], first[19]);
}

// ---- ageing --------------------------------------------------------------------------------

TEST_F(ScreenLabelsTest, LabelsAgeInScaledTimeAndInRealTimeWhileTimeStandsStill) {
    struct Case {
        double timeScale, deltaTime, realDeltaTime;
    };
    // A script's infinite time scale over a zero frame makes the scaled time NaN: the
    // real time counts then, or a NaN would keep the label for ever.
    const double inf = std::numeric_limits<double>::infinity();
    for (const Case& c : {Case{1.0, 0.1, 0.5}, Case{2.0, 0.1, 0.5}, Case{0.0, 0.0, 0.1}, Case{inf, std::nan(""), 0.1}}) {
        FrameClock& clock = GetFrameClock();
        clock.timeScale = c.timeScale;
        clock.deltaTime = c.deltaTime;
        clock.realDeltaTime = c.realDeltaTime;
        ASSERT_EQ(Run("Client:WriteToScreen('t', Vec2(0, 0), Vec2(0, 0), Color(1, 1, 1, 1), 0, Color(0, 0, 0, 1), 2.0)"),
                  "");
        // 1.9 seconds later it is still there; after 2.1 it is gone.
        for (int i = 0; i < 19; ++i)
            client_->UpdateScreenLabels();
        EXPECT_EQ(Labels().size(), 1u) << "timeScale " << c.timeScale;
        client_->UpdateScreenLabels();
        EXPECT_TRUE(Pool()[0]->IsVisible());
        client_->UpdateScreenLabels();
        client_->UpdateScreenLabels();
        EXPECT_TRUE(Labels().empty()) << "timeScale " << c.timeScale;
    }
}

// ---- the table form's extra keys -------------------------------------------------------------

TEST_F(ScreenLabelsTest, ExtraKeysReachTheWidgetAndBadOnesWarnEachFrame) {
    test::LogCapture log;
    ASSERT_EQ(Run(R"(
        Client:WriteToScreen('fx', Vec2(0.5, 0.5), {
            size = 2, time = 0.15, fontBold = true, textAlign = Vec2(1, 0),
            fx = { bevel = 0.5, melt = 0.25, reveal = { amount = 0.75, mask = 'radial' }, pattern = { kind = 'dither' } },
            fill = { top = Color(1, 0, 0, 1), bottom = Color(0, 0, 1, 1), along = 'x' },
            layers = { { d = 2, color = Color(0, 1, 0, 1) }, 'skipped', { soft = 1 } },
            outline2Width = 3, [5] = 'not a name', [true] = 1,
            misspelt = 1, fontSize = 'big', bevel = 1 })
    )"),
              "");
    client_->UpdateScreenLabels();
    const ui::Label& w = *Pool()[0];
    const ui::UIText& t = w.Text();
    EXPECT_TRUE(t.bold);
    EXPECT_EQ(P(t.align), (F2{1, 0})) << "applied after the label's own style";
    EXPECT_FLOAT_EQ(t.fontSize / 20.0f, 1.6f * 0.5f) << "size is the label's (scale 1.6), fontSize 'big' refused";
    // The effects reach the label's text record through its properties.
    EXPECT_FLOAT_EQ(t.bevel, 0.5f);
    EXPECT_FLOAT_EQ(t.melt, 0.25f);
    EXPECT_FLOAT_EQ(t.bevelLight, 0.125f) << "an unlisted effect takes its default";
    EXPECT_FLOAT_EQ(t.revealAmount, 0.75f);
    EXPECT_EQ(t.revealMask, 3);
    EXPECT_EQ(t.patternKind, 2);
    EXPECT_TRUE(t.fillGradient);
    EXPECT_EQ(t.fillAlong, 1);
    EXPECT_EQ(t.color, (Colori{255, 0, 0, 255}));
    EXPECT_EQ(t.fillColorBottom, (Colori{0, 0, 255, 255}));
    ASSERT_EQ(t.layers.size(), 2u) << "the string element is skipped";
    EXPECT_FLOAT_EQ(t.layers[0].d, 2.0f);
    EXPECT_EQ(t.layers[0].color, (Colori{0, 255, 0, 255}));
    EXPECT_FLOAT_EQ(t.layers[1].soft, 1.0f);
    EXPECT_FLOAT_EQ(t.outline2Width, 3.0f);
    std::string text = log.Text();
    EXPECT_EQ(Count(text, "Client::WriteToScreen: bad property '"), 3u) << text;
    EXPECT_EQ(Count(text, "bad property 'misspelt'"), 1u);
    EXPECT_EQ(Count(text, "bad property 'fontSize'"), 1u);
    EXPECT_EQ(Count(text, "bad property 'bevel'"), 1u) << "effects go through fx";
    EXPECT_EQ(Count(text, "bad property 'size'"), 0u) << "consumed by the label";
    // Still alive next frame: applied (and warned) again.
    client_->UpdateScreenLabels();
    text = log.Text();
    EXPECT_EQ(Count(text, "bad property 'misspelt'"), 2u);
    EXPECT_TRUE(Labels().empty());
    // Scripts read the label back through the widget's Lua object.
    lua_State* S = L();
    ui::Widget::GetSelfIntoLuaObj(Pool()[0], S);
    lua_setglobal(S, "w");
    EXPECT_EQ(Run("assert(w.layers == 2 and w.fontBold == true and w.text == 'fx' and w.outline2Width == 3)"), "");
}

// ---- the parameter table's reference -----------------------------------------------------------

TEST_F(ScreenLabelsTest, TheParameterTableIsReleasedWithItsLabel) {
    lua_State* S = L();
    ASSERT_EQ(CountParamTables(S), 0);
    ASSERT_EQ(Run("for i = 1, 50 do Client:WriteToScreen('t' .. i, Vec2(0, 0), { labelParams = true, time = 0.5 + i / 100 })"
                  " end"),
              "");
    EXPECT_EQ(CountParamTables(S), 50) << "kept for the labels' life";
    const int top = lua_gettop(S);
    client_->UpdateScreenLabels();
    EXPECT_EQ(lua_gettop(S), top);
    EXPECT_EQ(CountParamTables(S), 50) << "all still alive after 0.1 s";
    for (int i = 0; i < 12; ++i)
        client_->UpdateScreenLabels();
    EXPECT_TRUE(Labels().empty());
    EXPECT_EQ(CountParamTables(S), 0) << "every reference released, registry back to where it started";
}

TEST_F(ScreenLabelsTest, TableLabelsGoBeforeTheirStateClosesAndPlainOnesStay) {
    ASSERT_EQ(Run("Client:WriteToScreen('table', Vec2(0, 0), { labelParams = true, time = 100, fontBold = true })"), "");
    ASSERT_EQ(Run("Client:WriteToScreen('plain', Vec2(0, 0), Vec2(0, 0), Color(1, 1, 1, 1), 0, Color(0, 0, 0, 1), 100)"),
              "");
    client_->UpdateScreenLabels();
    client_->ReloadClientLua();
    ASSERT_EQ(Labels().size(), 1u);
    EXPECT_EQ(Labels()[0].text, "plain");
    EXPECT_EQ(CountParamTables(L()), 0);
    client_->UpdateScreenLabels();
    EXPECT_EQ(Pool()[0]->Text().text, "plain");
    EXPECT_EQ(VisibleWidgets(), 1u);
    // Labels written in the new state, then the client goes down: its state closes
    // after the table labels went.
    ASSERT_EQ(Run("Client:WriteToScreen('table', Vec2(0, 0), { labelParams = true, time = 100 })"), "");
    client_->Deinit();
    ASSERT_EQ(Labels().size(), 1u);
    EXPECT_EQ(Labels()[0].text, "plain");
    EXPECT_FALSE(client_->GetScreenLabelsWindow());
}

// ---- hostile scripts ---------------------------------------------------------------------------

// The calling thread's processor time: what its own work took, however long a loaded
// machine kept it off its core.
double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

TEST_F(ScreenLabelsTest, HostileScriptsAreBoundedAndCannotBreakTheUpdate) {
    test::LogCapture log;
    // A million calls in one frame: the store keeps its cap, one warning for the frame,
    // and a dropped label costs little of the thread's own time.
    const double start = ThreadCpuSeconds();
    ASSERT_EQ(Run("for i = 1, 1000000 do Client:WriteToScreen('x', Vec2(0, 0), Vec2(0, 0), Color(1, 1, 1, 1), 0, "
                  "Color(0, 0, 0, 1), 1e30) end"),
              "");
    EXPECT_LT(ThreadCpuSeconds() - start, 30.0);
    EXPECT_EQ(Labels().size(), Client::kMaxScreenLabels);
    EXPECT_EQ(Count(log.Text(), "Client:WriteToScreen: label dropped"), 1u);
    client_->UpdateScreenLabels();
    EXPECT_EQ(Pool().size(), Client::kMaxScreenLabels);
    ASSERT_EQ(Run("Client:WriteToScreen('x', Vec2(0, 0), Vec2(0, 0), Color(1, 1, 1, 1), 0)"), "");
    EXPECT_EQ(Count(log.Text(), "Client:WriteToScreen: label dropped"), 2u) << "once per frame";
    // These labels live 1e30 s: the rest runs on a fresh client.
    client_.reset();
    client_ = std::make_unique<Client>();
    client_->Init(false);
    log.Clear();

    // Texts: a huge one is refused by the text budget, one with zero bytes is kept whole.
    ASSERT_EQ(Run("Client:WriteToScreen(string.rep('x', 5 * 1024 * 1024), Vec2(0, 0), Vec2(0, 0), Color(1, 1, 1, 1), 0)"),
              "");
    EXPECT_TRUE(Labels().empty());
    EXPECT_TRUE(log.Contains("label dropped"));
    ASSERT_EQ(Run("Client:WriteToScreen('a\\0b', Vec2(0, 0), { ['fontBold\\0x'] = true, ['\\n'] = 1 })"), "");
    ASSERT_EQ(Labels().size(), 1u);
    EXPECT_EQ(Labels()[0].text, std::string("a\0b", 3));

    // Metatables on the params: __pairs is not used (the walk is raw), a __gc that
    // raises runs when the label has gone; self-reference is refused, not followed.
    ASSERT_EQ(Run(R"(
        local p = setmetatable({ fontBold = true, time = 0 }, {
            __pairs = function() error('pairs must not run') end,
            __gc = function() error('gc raises') end })
        Client:WriteToScreen('meta', Vec2(0, 0), p)
        local q = { time = 0 }
        q.layers = { q, q }
        q.fx = q
        q.fill = setmetatable({}, { __index = function() error('index must not run') end })
        Client:WriteToScreen('self', Vec2(0, 0), q)
        -- A userdata that behaves like a table: its fields are read, it has no entries.
        Client:WriteToScreen('ud', Vec2(0, 0), Vec2(3, 4))
    )"),
              "");
    ASSERT_EQ(Labels().size(), 4u);
    const int top = lua_gettop(L());
    client_->UpdateScreenLabels();
    EXPECT_EQ(lua_gettop(L()), top);
    EXPECT_EQ(Pool()[0]->Text().text, std::string("a\0b", 3));
    EXPECT_TRUE(Pool()[1]->Text().bold);
    EXPECT_EQ(Pool()[2]->Text().layers.size(), 2u) << "a table holding itself is read once per element";
    const std::string text = log.Text();
    EXPECT_TRUE(log.Contains("bad property 'fontBold\\x00x'")) << text;
    EXPECT_TRUE(log.Contains("bad property '\\x0a'")) << text;
    EXPECT_FALSE(log.Contains("pairs must not run"));
    EXPECT_FALSE(log.Contains("index must not run")) << "fill's table is read raw";
    EXPECT_EQ(Run("collectgarbage() collectgarbage()"), "");

    // More bad keys than warnings per frame: the rest are counted on one line.
    log.Clear();
    ASSERT_EQ(Run("local p = { time = 0 } for i = 1, 100 do p['bad' .. i] = i end "
                  "Client:WriteToScreen('bad', Vec2(0, 0), p)"),
              "");
    client_->UpdateScreenLabels();
    EXPECT_EQ(Count(log.Text(), "Client::WriteToScreen: bad property '"), Client::kMaxScreenLabelWarningsPerFrame);
    EXPECT_TRUE(log.Contains("68 more bad properties this frame")) << log.Text();
    // A table with more extra keys than one frame applies: the walk stops at the budget.
    log.Clear();
    ASSERT_EQ(Run("local p = { time = 1 } for i = 1, 20000 do p['reveal' .. i] = i end "
                  "Client:WriteToScreen('many', Vec2(0, 0), p)"),
              "");
    for (int i = 0; i < 2; ++i)
        client_->UpdateScreenLabels();
    EXPECT_EQ(Count(log.Text(), "stopped at 16384 keys"), 2u);
    const ui::Label& many = *Pool()[0];
    EXPECT_EQ(many.Text().text, "many");
    EXPECT_TRUE(log.Contains("more bad properties this frame")) << "every made-up key is refused";
}

TEST_F(ScreenLabelsTest, AScriptDeletingTheLabelsWindowGetsItBack) {
    ASSERT_EQ(Run("Client:WriteToScreen('x', Vec2(0, 0), Vec2(0, 0), Color(1, 1, 1, 1), 0, Color(0, 0, 0, 1), 10)"), "");
    client_->UpdateScreenLabels();
    const std::shared_ptr<ui::Window> first = client_->GetScreenLabelsWindow();
    ASSERT_EQ(Run("local w = UI:WindowByName('__screen_labels') w.visible = false"), "");
    client_->UpdateScreenLabels();
    EXPECT_TRUE(first->IsVisible()) << "shown again";
    ASSERT_EQ(Run("UI:DeleteWindow(UI:WindowByName('__screen_labels'))"), "");
    client_->UpdateScreenLabels();
    ASSERT_TRUE(client_->GetScreenLabelsWindow());
    EXPECT_NE(client_->GetScreenLabelsWindow(), first);
    EXPECT_EQ(client_->GetScreenLabelsWindow()->GetChildren().size(), 1u);
    EXPECT_EQ(Pool()[0]->Text().text, "x");
}

} // namespace
} // namespace yq::studio
