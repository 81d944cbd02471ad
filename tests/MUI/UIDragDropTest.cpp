// Drag and drop routing: the external drag from outside the program (begin, moves on
// and off a drop target, end), drops of files with and without a hover phase, and the
// in-app drag that an external one must not disturb.

#include "MUI/UITypes.h"

#include "UITestSupport.h"

#include "Core/File/FilePath.h"
#include "Core/Script/AnyVar.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaMathReg.h"
#include "Core/Script/LuaState.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <memory>
#include <string>
#include <vector>

namespace yq::ui {
namespace {

// A panel that counts the drag-session notices it hears.
class SessionPanel : public Panel {
public:
    using Panel::Panel;
    void OnDragSession(bool active) override { sessions += active ? "+" : "-"; }
    std::string sessions;
};

class UIDragDrop : public ::testing::Test {
protected:
    UIDragDrop() {
        test::EnsureUITypes();
        EXPECT_TRUE(state_.OpenLua(FilePath(), FilePath()));
        L = state_.L();
        LuaReg_MathValues(L);
        AnyVar::LuaReg(L);
        UI::LuaReg(L, true);
        window = ui.CreateWindow("w");
        window->frame.Rect = {0, 0, 800, 600};
        target = window->AddChild<SessionPanel>();
        target->frame.Rect = {100, 100, 300, 300};
        Run("obj = { log = {} }\n"
            "function obj:Over(w, var, list, pos) self.log[#self.log + 1] = 'over' end\n"
            "function obj:Seen(w, var, list) seen = tostring(var and var.value) .. ' ' .. #list end\n"
            "function obj:End(w) self.log[#self.log + 1] = 'end' end\n"
            "function obj:Leave(w) self.log[#self.log + 1] = 'leave' end");
        lua_getglobal(L, "obj");
        window->obj = lua::LuaRef::Pop(L);
        target->SetEvent(WidgetEvent::OnDragOver, "Over");
        target->SetEvent(WidgetEvent::OnDragEnd, "End");
        target->SetEvent(WidgetEvent::OnDragLeave, "Leave");
    }
    ~UIDragDrop() override {
        ui.ClearInteractionState();
        ui.Shutdown();
        window.reset();
        target.reset();
        state_.CloseLua();
    }
    void Run(const std::string& code) { ASSERT_EQ(luaL_dostring(L, code.c_str()), LUA_OK) << lua_tostring(L, -1); }
    std::string TakeLog() {
        Run("local t = obj.log obj.log = {} __last = table.concat(t, '|')");
        lua_getglobal(L, "__last");
        std::string s = lua_tostring(L, -1);
        lua_pop(L, 1);
        return s;
    }
    static std::vector<YQAny> Items(const YQAny& first) { return {first}; }

    LuaState state_{false, nullptr};
    lua_State* L = nullptr;
    UI ui{&state_};
    std::shared_ptr<Window> window;
    std::shared_ptr<SessionPanel> target;
};

TEST_F(UIDragDrop, AnExternalDragTracksItsTargetOnAndOffWidgets) {
    const YQAny file = MakeExternalFileValue("", false);
    ui.SetExternalDragPayload(file, Items(file));
    EXPECT_TRUE(ui.IsDragActive());
    EXPECT_TRUE(ui.IsExternalDrag());
    EXPECT_EQ(target->sessions, "+");
    ASSERT_EQ(ui.GetDragItems().size(), 1u);

    ui.ExternalDragMove({150, 150});
    EXPECT_EQ(ui.GetDropTarget(), target);
    EXPECT_EQ(TakeLog(), "over");
    // Off every widget: no target, the session goes on.
    ui.ExternalDragMove({700, 500});
    EXPECT_EQ(ui.GetDropTarget(), nullptr);
    EXPECT_TRUE(ui.IsDragActive());
    EXPECT_EQ(TakeLog(), "leave");
    ui.ExternalDragMove({120, 290});
    EXPECT_EQ(ui.GetDropTarget(), target) << "a later move lights it up again";
    TakeLog();

    ui.ExternalDragEnd();
    EXPECT_FALSE(ui.IsDragActive());
    EXPECT_EQ(ui.GetDropTarget(), nullptr);
    EXPECT_EQ(target->sessions, "+-");
    EXPECT_FALSE(ui.GetDragPayload().HasValue());
    EXPECT_TRUE(ui.GetDragItems().empty());
    EXPECT_EQ(TakeLog(), "leave");
    ui.ExternalDragEnd();
    EXPECT_EQ(target->sessions, "+-") << "an end without a drag does nothing";
}

TEST_F(UIDragDrop, DropsFromOutsideWithAndWithoutAHoverPhase) {
    const YQAny file = MakeExternalFileValue("a.png", true);
    struct Case {
        const char* what;
        bool hover;
        float x, y;
        bool taken;
        const char* log;
    };
    const Case cases[] = {
        {"no hover, on the target", false, 200, 200, true, "over|end|leave"},
        {"no hover, beside it", false, 50, 50, false, ""},
        {"no hover, outside the window", false, 900, 900, false, ""},
        {"after a hover, on the target", true, 200, 200, true, "over|end"},
        {"after a hover, beside it", true, 50, 50, false, ""},
    };
    for (const Case& c : cases) {
        if (c.hover)
            ui.SetExternalDragPayload(file, Items(file));
        TakeLog();
        EXPECT_EQ(ui.OnExternalDrop({c.x, c.y}, file, Items(file)), c.taken) << c.what;
        EXPECT_EQ(TakeLog(), c.log) << c.what;
        // Nothing stays behind: no drag, no highlighted target, no payload.
        EXPECT_FALSE(ui.IsDragActive()) << c.what;
        EXPECT_EQ(ui.GetDropTarget(), nullptr) << c.what;
        EXPECT_FALSE(ui.GetDragPayload().HasValue()) << c.what;
        EXPECT_TRUE(ui.GetDragItems().empty()) << c.what;
    }
    // A handler that refuses takes nothing.
    Run("function obj:Over() return false end");
    EXPECT_FALSE(ui.OnExternalDrop({200, 200}, file, Items(file)));
    // A hidden window is not hit.
    Run("function obj:Over() end");
    window->visible = false;
    EXPECT_FALSE(ui.OnExternalDrop({200, 200}, file, Items(file)));
}

TEST_F(UIDragDrop, DropTargetsSeeThePayloadAndItsItems) {
    target->SetEvent(WidgetEvent::OnDragEnd, "Seen");
    const YQAny a = MakeExternalFileValue("a.png", true);
    const YQAny b = MakeExternalFileValue("b.png", true);
    ASSERT_TRUE(ui.OnExternalDrop({200, 200}, a, {a, b}));
    Run("__last = seen");
    lua_getglobal(L, "__last");
    EXPECT_STREQ(lua_tostring(L, -1), "\x01" "externalfile:+a.png 2");
    lua_pop(L, 1);
    // Without a drag the handlers get nil and an empty list.
    target->FireDrop({200, 200});
    Run("__last = seen");
    lua_getglobal(L, "__last");
    EXPECT_STREQ(lua_tostring(L, -1), "nil 0");
    lua_pop(L, 1);
}

TEST_F(UIDragDrop, AWidgetTornDownMidDragIsForgotten) {
    const YQAny file = MakeExternalFileValue("", false);
    ui.SetExternalDragPayload(file, Items(file));
    ui.ExternalDragMove({150, 150});
    ASSERT_EQ(ui.GetDropTarget(), target);
    window->RemoveChild(target.get());
    target.reset();
    EXPECT_EQ(ui.GetDropTarget(), nullptr);
    ui.ExternalDragMove({150, 150});
    ui.ExternalDragEnd();
    EXPECT_FALSE(ui.IsDragActive());
}

TEST_F(UIDragDrop, ShutdownEndsARunningDrag) {
    const YQAny file = MakeExternalFileValue("", false);
    ui.SetExternalDragPayload(file, Items(file));
    // A second begin while a drag runs changes nothing.
    ui.SetExternalDragPayload(MakeExternalFileValue("other", true), {});
    EXPECT_EQ(ui.GetDragItems().size(), 1u);
    EXPECT_EQ(target->sessions, "+");
    ui.Shutdown();
    EXPECT_FALSE(ui.IsDragActive());
    EXPECT_EQ(target->sessions, "+-");
}

} // namespace
} // namespace yq::ui
