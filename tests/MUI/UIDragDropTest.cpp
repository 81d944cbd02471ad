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
#include "Core/System/SDLPlatform.h"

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
    // Adds one sign for each notice, so the string shows both their number and their order: "+-"
    // is one session that began and ended.
    void OnDragSession(bool active) override { sessions += active ? "+" : "-"; }
    std::string sessions;
};

// Sets up one window with one drop target and a Lua object whose handlers log what they hear. The
// rectangles are set by hand and not by a layout, so a test can choose points on the target (100
// to 300 on both axes), beside it, or outside the 800 by 600 window.
class UIDragDrop : public ::testing::Test {
protected:
    UIDragDrop() {
        test::EnsureUITypes();
        // EXPECT and not ASSERT, because a fatal assertion returns from its function with a
        // value-less return, which a constructor does not allow.
        EXPECT_TRUE(state_.OpenLua(FilePath(), FilePath()));
        L = state_.L();
        LuaReg_MathValues(L);
        AnyVar::LuaReg(L);
        UI::LuaReg(L, true);
        window = ui.CreateWindow("w");
        window->SetHeader(false);
        SetRect(*window, {0, 0, 800, 600});
        target = window->AddChild<SessionPanel>();
        target->frame.SetRect({100, 100, 300, 300});
        // Over returns nothing, which counts as accepting the drag; only an explicit false refuses
        // it. Seen stores what it was given in a global, where a test can fetch it.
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
    // The Lua state is closed last. The window holds a Lua reference in obj, so the UI and the
    // fixture's own pointers have to let go of the widgets while the state is still open.
    ~UIDragDrop() override {
        ui.ClearInteractionState();
        ui.Shutdown();
        window.reset();
        target.reset();
        state_.CloseLua();
    }
    // A window's rectangle as a layout would leave it (its content filling it).
    static void SetRect(Window& w, const UIRect& r) {
        w.frame.SetRect(r);
        w.GetWindowContentFrame()->SetRect(r);
    }
    // Returns void because ASSERT_EQ needs that. A failing snippet ends only this function and
    // marks the test as failed; the calling test goes on.
    void Run(const std::string& code) { ASSERT_EQ(luaL_dostring(L, code.c_str()), LUA_OK) << lua_tostring(L, -1); }
    // Swaps in a new table before joining the old one, so each call returns just the entries made
    // since the last.
    std::string TakeLog() {
        Run("local t = obj.log obj.log = {} __last = table.concat(t, '|')");
        lua_getglobal(L, "__last");
        std::string s = lua_tostring(L, -1);
        lua_pop(L, 1);
        return s;
    }
    static std::vector<YQAny> Items(const YQAny& first) { return {first}; }

    // Declared before ui, which is given its address: members are destroyed in reverse order, so
    // the state object outlives the UI.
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
    // The notice comes with the start of the drag, before any move has given the pointer a
    // position.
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

    // The drag ends while it is over the target. The target hears a leave but no end event,
    // because nothing was dropped.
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
    // A drop without a hover runs the whole sequence itself: it begins the drag, finds the target
    // under the point, drops and cleans up. The hover cases only begin the drag and send no move,
    // so their "over" also comes from the drop. The closing "leave" is logged only when there was
    // no hover before.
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
        // Empties the log after the optional start, so that the text compared below comes from the
        // drop alone.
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
    // Rebinds the drop event from End to Seen, so this test looks at the handler's arguments and
    // not at the log.
    target->SetEvent(WidgetEvent::OnDragEnd, "Seen");
    const YQAny a = MakeExternalFileValue("a.png", true);
    const YQAny b = MakeExternalFileValue("b.png", true);
    ASSERT_TRUE(ui.OnExternalDrop({200, 200}, a, {a, b}));
    Run("__last = seen");
    lua_getglobal(L, "__last");
    // The literal is split because a hex escape takes as many hex digits as follow it: written in
    // one piece, the "e" of "externalfile" would become part of the number. The 2 at the end
    // counts the items, while the text before it comes from the payload a.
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
    // The window's reference and the fixture's both go, so the UI must neither keep the widget
    // alive nor point to it.
    window->RemoveChild(target.get());
    target.reset();
    EXPECT_EQ(ui.GetDropTarget(), nullptr);
    // The same point as before now has no target under it. The move and the end still have to run
    // through without one.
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
    // The fixture's destructor calls Shutdown once more, so a second call has to do no harm.
    ui.Shutdown();
    EXPECT_FALSE(ui.IsDragActive());
    EXPECT_EQ(target->sessions, "+-");
}


// A drag started by pointer events in one window and dropped on a target in another.
class UIPointerDrag : public UIDragDrop {
protected:
    // Start returns a value, which becomes the payload of the drag. The source window lies inside
    // the area of the first one and was created after it, and a press at 600, 450 has to reach its
    // knob. Both windows share one script object, so all handlers write to the same log.
    UIPointerDrag() {
        Run("function obj:Start(w) self.log[#self.log + 1] = 'start' return 'payload' end");
        source = ui.CreateWindow("source");
        source->SetHeader(false);
        SetRect(*source, {500, 400, 700, 550});
        source->obj = window->obj;
        knob = source->AddChild<Panel>();
        knob->frame.SetRect({500, 400, 700, 550});
        knob->SetEvent(WidgetEvent::OnDragStart, "Start");
        ui.SetGameInputCaptured(true);
    }
    // Builds a left-button or motion event. The held flag matters only for motion, where it sets
    // the bit for the left button; button events ignore it.
    static sdl::Event Pointer(std::uint32_t type, float x, float y, bool held) {
        sdl::Event e = sdl::MakeEvent(type);
        if (type == sdl::EVENT_MOUSE_MOTION) {
            e.motion.x = x;
            e.motion.y = y;
            e.motion.state = held ? 1u : 0u;
        } else {
            e.button.button = sdl::BUTTON_LEFT;
            e.button.clicks = 1;
            e.button.x = x;
            e.button.y = y;
        }
        return e;
    }
    // Presses the knob and moves far enough for the drag to start.
    void StartDrag() {
        // The move is 10 pixels on each axis, beyond the 4 that still count as a press.
        ui.HandleEvent(Pointer(sdl::EVENT_MOUSE_BUTTON_DOWN, 600, 450, true));
        ui.HandleEvent(Pointer(sdl::EVENT_MOUSE_MOTION, 610, 460, true));
    }
    std::shared_ptr<Window> source;
    std::shared_ptr<Panel> knob;
};

TEST_F(UIPointerDrag, ADragFromOneWindowDropsOnTheOther) {
    // A move of 4 pixels or less is still a press.
    ui.HandleEvent(Pointer(sdl::EVENT_MOUSE_BUTTON_DOWN, 600, 450, true));
    // The distance is measured per axis: 4 pixels on both is about 5.7 along the diagonal and
    // still starts no drag.
    ui.HandleEvent(Pointer(sdl::EVENT_MOUSE_MOTION, 604, 454, true));
    EXPECT_FALSE(ui.IsDragActive());
    ui.HandleEvent(Pointer(sdl::EVENT_MOUSE_MOTION, 610, 460, true));
    ASSERT_TRUE(ui.IsDragActive());
    EXPECT_EQ(TakeLog(), "start");
    EXPECT_EQ(target->sessions, "+");
    // The pointer is still over the knob, which takes no drops, so the drag begins with the
    // refusing cursor.
    EXPECT_EQ(ui.GetCursorCode(), UI::kCursorDragRefused);
    EXPECT_TRUE(ui.HandleEvent(Pointer(sdl::EVENT_MOUSE_MOTION, 150, 150, true)));
    EXPECT_EQ(ui.GetDropTarget(), target);
    EXPECT_EQ(ui.GetCursorCode(), UI::kCursorDragAccepted);
    EXPECT_EQ(TakeLog(), "over");
    // Off the target the cursor says no.
    ui.HandleEvent(Pointer(sdl::EVENT_MOUSE_MOTION, 50, 50, true));
    EXPECT_EQ(ui.GetDropTarget(), nullptr);
    EXPECT_EQ(ui.GetCursorCode(), UI::kCursorDragRefused);
    EXPECT_EQ(TakeLog(), "leave");
    ui.HandleEvent(Pointer(sdl::EVENT_MOUSE_MOTION, 150, 150, true));
    TakeLog();
    EXPECT_TRUE(ui.HandleEvent(Pointer(sdl::EVENT_MOUSE_BUTTON_UP, 150, 150, false)));
    // The release asks the target once more with "over" before it drops, so a target can still
    // refuse at the last moment. The "over" of the move before was already taken from the log.
    EXPECT_EQ(TakeLog(), "over|end|leave");
    EXPECT_FALSE(ui.IsDragActive());
    EXPECT_EQ(target->sessions, "+-");
    EXPECT_EQ(ui.GetCursorCode(), 1);
    EXPECT_FALSE(ui.GetPressedWidget());
}

TEST_F(UIPointerDrag, ADropOnATargetTornDownMeanwhileDoesNothing) {
    StartDrag();
    ui.HandleEvent(Pointer(sdl::EVENT_MOUSE_MOTION, 150, 150, true));
    ASSERT_EQ(ui.GetDropTarget(), target);
    TakeLog();
    // The fixture's target still holds the object, so the UI has to forget it because it was
    // removed, not because it was freed.
    window->RemoveChild(target.get());
    EXPECT_EQ(ui.GetDropTarget(), nullptr);
    ui.HandleEvent(Pointer(sdl::EVENT_MOUSE_BUTTON_UP, 150, 150, false));
    EXPECT_EQ(TakeLog(), "");
    EXPECT_FALSE(ui.IsDragActive());
    // The source torn down mid-drag leaves no reference either.
    StartDrag();
    ASSERT_TRUE(ui.IsDragActive());
    // A weak pointer watches the knob without keeping it alive. Once the window, the fixture and
    // Lua have let go, it expires only if the UI holds no reference of its own.
    std::weak_ptr<Widget> weak = knob;
    source->RemoveChild(knob.get());
    knob.reset();
    // The start handler's argument is the script's own reference until it is collected.
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_TRUE(weak.expired());
    // The release still has to end the drag although the widget that started it no longer exists.
    ui.HandleEvent(Pointer(sdl::EVENT_MOUSE_BUTTON_UP, 150, 150, false));
    EXPECT_FALSE(ui.IsDragActive());
}

TEST_F(UIPointerDrag, APressHeldLongEnoughStartsADrag) {
    // The clock's lambda cannot capture, so its time is a static: each run sets it afresh.
    static double now;
    now = 10.0;
    ui.SetClock([] { return now; });
    ui.HandleEvent(Pointer(sdl::EVENT_MOUSE_BUTTON_DOWN, 600, 450, true));
    now = 10.2;
    // The hold is checked in Update, with no pointer event needed. After 0.2 s the press is still
    // a press.
    ui.Update(1000, 800);
    EXPECT_FALSE(ui.IsDragActive());
    // The float 0.45f is widened, not written as the double 0.45, because it is slightly smaller.
    // The sum with 10.0 is exact in a double, so the time held is exactly 0.45f.
    now = 10.0 + static_cast<double>(0.45f);
    ui.Update(1000, 800);
    EXPECT_TRUE(ui.IsDragActive());
    EXPECT_FALSE(ui.GetPressedWidget()) << "the press is cancelled";
    // Ends the first drag by hand, so the second half starts with neither a drag nor a press.
    ui.EndDrag();
    // A release before the time leaves no candidate.
    ui.HandleEvent(Pointer(sdl::EVENT_MOUSE_BUTTON_DOWN, 600, 450, true));
    ui.HandleEvent(Pointer(sdl::EVENT_MOUSE_BUTTON_UP, 600, 450, false));
    // Far beyond the hold time, so a press that was still remembered after its release would start
    // a drag in this Update.
    now = 20.0;
    ui.Update(1000, 800);
    EXPECT_FALSE(ui.IsDragActive());
}

} // namespace
} // namespace yq::ui
