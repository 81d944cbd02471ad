// Widget events: bindings by name and by function, the dispatch to the window's script,
// the raise operations with their gating and forwarding, drop targets and their
// results, and handlers that delete what raised them.

#include "MUI/UITypes.h"

#include "Core/File/LogCapture.h"
#include "UIEventBuilders.h"
#include "UITestSupport.h"

#include "Core/File/FilePath.h"
#include "Core/Script/AnyVar.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaMathReg.h"
#include "Core/Script/LuaLimits.h"
#include "Core/Script/LuaState.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace yq::ui {
namespace {

// A value widget: its value is its intVar.
class FixtureValue : public Inputbox {
public:
    using Inputbox::Inputbox;
    // Reports intVar as a Lua integer. Pop takes the value just pushed, so the method leaves the
    // stack level. This is the number the value reports log: intVar 5 shows up as "A Inputbox 5".
    lua::LuaRef GetValueIntoLuaObj(lua_State* L) override {
        lua_pushinteger(L, intVar);
        return lua::LuaRef::Pop(L);
    }
};

// Gives a test one Lua state, one UI and one window whose script object logs what its handlers
// receive. A test binds events to obj's functions by name, or to function values through BindEx,
// raises events from C++ and compares TakeLog() with the expected text. Handlers append to
// obj.log, so the text shows both which handlers ran and in which order.
class WidgetEvents : public ::testing::Test {
protected:
    // The order matters: L exists only once OpenLua has run, and the classes must be registered
    // before a handler is given a widget or a Vec2. Note logs the __name of the widget's metatable
    // and then the arguments, counting them with select('#') so that nils are kept; OnA and OnB
    // then put their letter in front of the entry just added. A press start with no frame at {3,4}
    // with 2 clicks thus logs "A Button nil Vec2(3,4) 2".
    WidgetEvents() {
        test::EnsureUITypes();
        // EXPECT rather than ASSERT, because a fatal assertion returns from its function and a
        // constructor does not allow that.
        EXPECT_TRUE(state_.OpenLua(FilePath(), FilePath()));
        L = state_.L();
        LuaReg_MathValues(L);
        UI::LuaReg(L, true);
        window = ui.CreateWindow("w");
        // The window's script object: each handler appends what it saw to `log`.
        Run("obj = { log = {} }\n"
            "function obj:Note(w, ...) local t = { getmetatable(w).__name } for i = 1, select('#', ...) do\n"
            "  local v = select(i, ...) t[#t + 1] = type(v) == 'table' and 'table' or tostring(v)\n"
            "  end self.log[#self.log + 1] = table.concat(t, ' ') end\n"
            "function obj:OnA(w, ...) self:Note(w, ...) self.log[#self.log] = 'A ' .. self.log[#self.log] end\n"
            "function obj:OnB(w, ...) self:Note(w, ...) self.log[#self.log] = 'B ' .. self.log[#self.log] end\n"
            "function obj:No() self.log[#self.log + 1] = 'no' return false end\n"
            "function obj:Fail() error('boom') end\n"
            "obj.notCallable = 42\n"
            "obj.callableTable = setmetatable({}, { __call = function(t, self, w) self.log[#self.log + 1] = 'T' end })");
        lua_getglobal(L, "obj");
        window->obj = lua::LuaRef::Pop(L);
    }
    // Takes things down from the users of the Lua state to the state itself. ClearInteractionState
    // makes the widgets drop their function bindings, which are references into Lua, so it has to
    // come before CloseLua.
    ~WidgetEvents() override {
        ui.ClearInteractionState();
        ui.Shutdown();
        window.reset();
        state_.CloseLua();
    }
    // Runs a chunk in the test's state. A failing assertion leaves Run but not the test that
    // called it. The chunk should return nothing: luaL_dostring keeps all results on the stack,
    // which would upset the tests that compare stack heights.
    void Run(const std::string& code) {
        ASSERT_EQ(luaL_dostring(L, code.c_str()), LUA_OK) << lua_tostring(L, -1);
    }
    // The entries the handlers logged since the last call, joined by "|".
    std::string TakeLog() {
        // Swaps in a new log table instead of emptying the old one. A handler must therefore read
        // obj.log when it runs, since a table it had captured earlier would no longer be the one
        // read here.
        Run("local t = obj.log obj.log = {} __last = table.concat(t, '|')");
        lua_getglobal(L, "__last");
        // Copied into a std::string before the pop, as Lua guarantees the character pointer only
        // while the value is on the stack.
        std::string s = lua_tostring(L, -1);
        lua_pop(L, 1);
        return s;
    }
    // Binds `event` of `w` to the Lua expression's value.
    void BindEx(Widget& w, WidgetEvent event, const std::string& expr) {
        // Goes through a global because a chunk run by Run hands nothing back. __f keeps the value
        // referenced until the next BindEx overwrites it, so a collection in between does not show
        // whether the binding itself holds the function.
        Run("__f = " + expr);
        lua_getglobal(L, "__f");
        w.SetEventEx(event, L, -1);
        lua_pop(L, 1);
    }
    // Members are destroyed in reverse order of declaration, so the state outlives ui, which is
    // built with a pointer to it, and ui outlives window.
    LuaState state_{false, nullptr};
    lua_State* L = nullptr;
    UI ui{&state_};
    std::shared_ptr<Window> window;
};

// Covers the argument lists of a press start (frame, position, clicks) and a press (position), the
// pairing of start with press or cancel, long argument lists, and the stack room that a raise's
// results take up.
TEST_F(WidgetEvents, APressReachesTheNamedFunctionWithItsArguments) {
    // Type 301 makes a Button, as the logged class name shows. In the other tests 303 makes a
    // Panel, 307 a Label, 308 a Vectorbox and 312 a ButtonPanel.
    std::shared_ptr<Widget> b = window->AddByType(301);
    b->SetEvent(WidgetEvent::OnPressStart, "OnA");
    b->SetEvent(WidgetEvent::OnPress, "OnB");
    b->FirePressStart(nullptr, {3, 4}, 2);
    b->FirePress(nullptr, {5, 6});
    EXPECT_EQ(TakeLog(), "A Button nil Vec2(3,4) 2|B Button Vec2(5,6)");
    EXPECT_EQ(ui.GetPressedWidget(), nullptr) << "the press clears the pressed widget";
    b->FirePress(nullptr, {5, 6});
    EXPECT_EQ(TakeLog(), "") << "no press without its start";
    // A new start is needed because the earlier press used up the pressed state. The cancel
    // handler is bound after this start and still runs, so the binding is looked up at the cancel.
    b->FirePressStart(nullptr, {0, 0}, 1);
    TakeLog();
    b->SetEvent(WidgetEvent::OnPressCancel, "OnA");
    b->FirePressCancel();
    EXPECT_EQ(TakeLog(), "A Button");
    b->FirePressCancel();
    EXPECT_EQ(TakeLog(), "") << "cancelled once";
    // Arguments past the room the dispatch makes for its own values (the raise's argument
    // function makes room for them), by name and by function: each handler gets them all,
    // in order.
    const EventArgs many = [](lua_State* S) {
        // A C function is guaranteed 20 free stack slots, so pushing 40 values needs this request.
        // If it were refused, the handler would get no arguments and the comparison below would
        // fail.
        if (!lua_checkstack(S, 40))
            return 0;
        for (int i = 1; i <= 40; ++i)
            lua_pushinteger(S, i);
        return 40;
    };
    // Builds " 1 2 3 ... 40" with a leading space before each number, the form Note's table.concat
    // gives the arguments after the class name.
    std::string all;
    for (int i = 1; i <= 40; ++i)
        all += " " + std::to_string(i);
    // The height before the raises. Both dispatch routes have to come back to it, and so does the
    // result record further down.
    const int top = lua_gettop(L);
    b->SetEvent(WidgetEvent::OnHover, "OnA");
    EXPECT_TRUE(TriggerEvent(b.get(), WidgetEvent::OnHover, many));
    EXPECT_EQ(TakeLog(), "A Button" + all);
    // The name has to be unbound first: for a hover the function binding runs only when no named
    // function is found, so OnA would otherwise run in its place.
    b->SetEvent(WidgetEvent::OnHover, "");
    BindEx(*b, WidgetEvent::OnHover, "function(w, ...) obj:OnB(w, ...) end");
    EXPECT_TRUE(TriggerEvent(b.get(), WidgetEvent::OnHover, many));
    EXPECT_EQ(TakeLog(), "B Button" + all);
    EXPECT_EQ(lua_gettop(L), top);
    // A raise's results stay in its record until it lets them go.
    Run("function obj:Three() return 1, 'two', 3 end");
    b->SetEvent(WidgetEvent::OnDragOver, "Three");
    {
        // The record owns the results' stack slots while it lives. Index(0) to Index(2) give the
        // positions of 1, 'two' and 3, the stack stands at top + 3 inside this block, and leaving
        // the block brings it back to top.
        lua::CallResult r;
        ASSERT_TRUE(TriggerEventRes(b.get(), WidgetEvent::OnDragOver, r));
        ASSERT_TRUE(r.Ok());
        ASSERT_EQ(r.Count(), 3);
        EXPECT_EQ(lua_tointeger(L, r.Index(0)), 1);
        EXPECT_STREQ(lua_tostring(L, r.Index(1)), "two");
        EXPECT_EQ(lua_tointeger(L, r.Index(2)), 3);
        EXPECT_EQ(lua_gettop(L), top + 3);
    }
    EXPECT_EQ(lua_gettop(L), top);
}

// A press looks its function up as the script's object holds it now (replaced, removed,
// found through an __index, one that raises), and hands the handler the widget's one Lua
// object: the widget keeps it while it lives, also when no script holds it, and lets it
// go at its teardown; one whose finalizer ran early is made afresh.
TEST_F(WidgetEvents, EachPressFindsTheFunctionAsItIsNowWithTheWidgetsObject) {
    yq::test::LogCapture log;
    std::shared_ptr<Widget> b = window->AddByType(301);
    b->name = "tap";
    b->SetEvent(WidgetEvent::OnPress, "OnTap");
    // Marks the button as pressed directly, without raising a press start. It must do so each
    // time, because FirePress clears the pressed widget and does nothing for a widget that is not
    // pressed.
    auto press = [&] {
        ui.SetPressedWidget(b);
        b->FirePress(nullptr, {1, 2});
    };
    Run("obj.seen = {} function obj:OnTap(w) self.log[#self.log + 1] = 'first ' .. w.name self.seen[#self.seen + 1] = w end");
    press();
    press();
    EXPECT_EQ(TakeLog(), "first tap|first tap");
    // rawequal compares identity without calling an __eq metamethod, so two separate objects for
    // the same widget would not pass as one.
    Run("__same = rawequal(obj.seen[1], obj.seen[2])");
    lua_getglobal(L, "__same");
    EXPECT_TRUE(lua_toboolean(L, -1)) << "one object while a script holds it";
    lua_pop(L, 1);

    Run("function obj:OnTap(w) self.log[#self.log + 1] = 'second' end");
    press();
    EXPECT_EQ(TakeLog(), "second") << "the replaced function runs";
    Run("obj.OnTap = nil");
    // The capture accumulates, so it is cleared before a message is expected. The second "OnTap
    // not found" below would otherwise be satisfied by the first one.
    log.Clear();
    press();
    EXPECT_EQ(TakeLog(), "");
    EXPECT_TRUE(log.Contains("CallEvent: function OnTap not found"));
    Run("setmetatable(obj, { __index = { OnTap = function(self, w) self.log[#self.log + 1] = 'inherited' end } })");
    press();
    EXPECT_EQ(TakeLog(), "inherited");
    // A lookup that raises counts as finding nothing: the error stays inside the press, which logs
    // the same message as for a missing function.
    Run("setmetatable(obj, { __index = function() error('no') end })");
    log.Clear();
    press();
    EXPECT_TRUE(log.Contains("CallEvent: function OnTap not found"));
    // __weak refers to its value weakly, so it can recognise the object from the last press
    // without keeping it alive. The handler compares before it stores: the log says true only if
    // the object of the previous press has survived and is passed again.
    Run("__weak = setmetatable({}, { __mode = 'v' }) "
        "setmetatable(obj, nil) function obj:OnTap(w) "
        "  self.log[#self.log + 1] = 'again ' .. w.name .. ' ' .. tostring(rawequal(__weak[1], w)) "
        "  __weak[1] = w "
        "end");

    // No script holds the object: the live widget keeps it, so a collection leaves it and
    // the next press hands the same one.
    Run("obj.seen = nil collectgarbage() collectgarbage()");
    // __weak[1] is still nil at this press, so it logs false whatever object arrives. The press
    // after the next collection is the one that shows whether the object was kept.
    press();
    EXPECT_EQ(TakeLog(), "again tap false");
    Run("collectgarbage() collectgarbage()");
    press();
    EXPECT_EQ(TakeLog(), "again tap true") << "kept by the widget through a collection";
    // Trusted code running the object's finalizer early leaves no object behind in it.
    Widget::GetSelfIntoLuaObj(b, L);
    // Fetches the metatable through the C API and reads __gc with a raw get, so that neither a
    // __metatable field nor an __index can stand in the way.
    ASSERT_TRUE(lua_getmetatable(L, -1));
    lua_pushliteral(L, "__gc");
    lua_rawget(L, -2);
    ASSERT_EQ(lua_type(L, -1), LUA_TFUNCTION);
    lua_pushvalue(L, -3);
    ASSERT_EQ(lua_pcall(L, 1, 0, 0), LUA_OK);
    lua_pop(L, 2);
    press();
    EXPECT_EQ(TakeLog(), "again tap false") << "a fresh object for the widget";
    press();
    EXPECT_EQ(TakeLog(), "again tap true") << "and that one kept";
    // The teardown lets the object go: with no script holding it, it is collected while
    // the widget's memory is still held here.
    window->RemoveChild(b);
    // b still owns the widget here, so if the object is collected it is because of the teardown
    // and not because the widget was freed.
    Run("collectgarbage() collectgarbage() __gone = __weak[1] == nil");
    lua_getglobal(L, "__gone");
    EXPECT_TRUE(lua_toboolean(L, -1)) << "the object goes with its widget";
    lua_pop(L, 1);
    // After the teardown and the collection b is the last owner; if the window, the UI or the Lua
    // object still held the widget, it would not expire.
    std::weak_ptr<Widget> weak = b;
    b.reset();
    EXPECT_TRUE(weak.expired());
}

// Whatever a script does to the window's object between presses (a new function, none,
// a value that is no function, a callable table, another name bound, another object, a
// metatable with an __index table or function, one that raises, one without __index,
// an object that is no table), each press calls what a fresh lookup of the bound name
// finds at that moment, worked out here in Lua apart from the dispatch, and leaves the
// stack as it found it. Handlers that replace themselves, rebind the
// event they run for, raise or yield leave the next press as the lookup has it.
TEST_F(WidgetEvents, EachPressCallsWhatAFreshLookupFinds) {
    yq::test::LogCapture log;
    std::shared_ptr<Widget> b = window->AddByType(301);
    std::shared_ptr<Widget> twin = window->AddByType(301); // the same name, noted once
    // Mk and MkCallable record in tags what the callable will log, and Expected looks the callable
    // up and returns that tag. It returns '' when nothing callable is found or the lookup raises,
    // and '?' for a callable without a tag, which would make the comparison fail. The handlers
    // write to obj.log and not self.log, because obj2.log keeps the table it was given here while
    // TakeLog replaces obj's.
    Run(R"(
        tags = setmetatable({}, { __mode = 'k' })
        function Mk(tag) local f = function(self, w) obj.log[#obj.log + 1] = tag end tags[f] = tag return f end
        function MkCallable(tag)
          local t = setmetatable({}, { __call = function(t, self, w) obj.log[#obj.log + 1] = tag end })
          tags[t] = tag return t
        end
        current = obj
        function Expected(name)
          local ok, f = pcall(function() return current[name] end)
          if not ok then return '' end
          if type(f) == 'function' then return tags[f] or '?' end
          if type(f) == 'table' and getmetatable(f) and rawget(getmetatable(f), '__call') then return tags[f] or '?' end
          return ''
        end
        obj2 = { log = obj.log }
    )");
    // A C function a handler calls to rebind the event it runs for, with enough other
    // bindings that the widget's list of them moves.
    struct Rebind {
        // The closure reaches this struct through a plain pointer to a local variable, so Rebind
        // may be called only while this test body is running.
        Widget* w;
    } rebind{b.get()};
    lua_pushlightuserdata(L, &rebind);
    lua_pushcclosure(
        L,
        [](lua_State* S) -> int {
            auto* r = static_cast<Rebind*>(lua_touserdata(S, lua_upvalueindex(1)));
            // Walks the enum values from OnPressStart to OnDragLeave and leaves out OnPress, which
            // is rebound last to "Other". The running press is thus working from a binding list
            // that grows, and from a name that changes, beneath it.
            for (int e = static_cast<int>(WidgetEvent::OnPressStart); e <= static_cast<int>(WidgetEvent::OnDragLeave); ++e)
                if (static_cast<WidgetEvent>(e) != WidgetEvent::OnPress)
                    r->w->SetEvent(static_cast<WidgetEvent>(e), std::string(40, 'x'));
            r->w->SetEvent(WidgetEvent::OnPress, "Other");
            return 0;
        },
        1);
    lua_setglobal(L, "Rebind");
    // Sets the window's object and the model's `current` together. If just one of them changed,
    // Expected would search a different object from the press.
    auto setObject = [&](const char* global) {
        lua_getglobal(L, global);
        window->obj = lua::LuaRef::Pop(L);
        Run(std::string("current = ") + global);
    };
    struct Step {
        const char* script;  // run before the press ("" none)
        const char* bind;    // the name bound before the press (null: as it is)
        const char* object;  // the global that becomes the window's object (null: as it is)
    };
    // The steps build on each other, so their order is part of the test. An empty script presses
    // again with the state the last step left: after 'r1' has called Rebind, the next press looks
    // up Other and logs 'o1', the tag set when Other was first defined. After 'x2' has stored 7 in
    // the slot, the next press finds nothing callable and logs nothing.
    const Step steps[] = {
        {"obj.OnTap = Mk('f1')", "OnTap", nullptr},
        {"", nullptr, nullptr},
        {"obj.OnTap = Mk('f2')", nullptr, nullptr},
        {"obj.OnTap = nil", nullptr, nullptr},
        {"obj.OnTap = 42", nullptr, nullptr},
        {"obj.OnTap = MkCallable('c1')", nullptr, nullptr},
        {"obj.OnTap = Mk('f3') obj.Other = Mk('o1')", "Other", nullptr},
        {"", "OnTap", nullptr},
        {"obj2.OnTap = Mk('g1')", nullptr, "obj2"},
        {"obj2.OnTap = nil setmetatable(obj2, { __index = { OnTap = Mk('m1') } })", nullptr, nullptr},
        {"getmetatable(obj2).__index = function(t, k) return Mk('m2') end", nullptr, nullptr},
        {"setmetatable(obj2, { __index = function() error('no') end })", nullptr, nullptr},
        {"setmetatable(obj2, {}) obj2.OnTap = Mk('g2')", nullptr, nullptr},
        {"setmetatable(obj2, nil)", nullptr, nullptr},
        {"rawset(obj2, 'OnTap', Mk('g3'))", nullptr, nullptr},
        // Objects that are no table: a number, a string (whose metatable's __index is the
        // string library) and nil.
        {"objN = 5", nullptr, "objN"},
        {"objS = 'text'", nullptr, "objS"},
        {"objNil = nil", nullptr, "objNil"},
        {"", nullptr, "obj"},
        {"obj.OnTap = function(self, w) obj.log[#obj.log + 1] = 's1' obj.OnTap = Mk('s2') end tags[obj.OnTap] = 's1'",
         nullptr, nullptr},
        {"", nullptr, nullptr},
        {"obj.OnTap = function(self, w) obj.log[#obj.log + 1] = 'r1' Rebind() end tags[obj.OnTap] = 'r1'", nullptr,
         nullptr},
        {"", nullptr, nullptr},
        {"obj.Other = function() error('boom') end tags[obj.Other] = ''", nullptr, nullptr},
        {"obj.Other = function() coroutine.yield() end tags[obj.Other] = ''", nullptr, nullptr},
        {"obj.Other = Mk('o2')", nullptr, nullptr},
        // The handler gives the window's table a metatable and drops its own slot during
        // its own call: the next press finds what __index gives, then the raw slot again.
        {"obj.Other = function(self, w) obj.log[#obj.log + 1] = 'x1' "
         "setmetatable(obj, { __index = { Other = Mk('i1') } }) obj.Other = nil end tags[obj.Other] = 'x1'",
         nullptr, nullptr},
        {"", nullptr, nullptr},
        {"setmetatable(obj, nil) obj.Other = Mk('o3')", nullptr, nullptr},
        {"obj.Other = function(self, w) obj.log[#obj.log + 1] = 'x2' rawset(obj, 'Other', 7) end "
         "tags[obj.Other] = 'x2'",
         nullptr, nullptr},
        {"", nullptr, nullptr},
        {"obj.Other = Mk('o4')", nullptr, nullptr},
    };
    // Kept across the steps and read back from the widget before each press, since a handler may
    // have changed the binding during the step before.
    std::string bound = "";
    for (const Step& step : steps) {
        const std::string where = std::string("after `") + step.script + "`";
        if (*step.script)
            Run(step.script);
        if (step.object != nullptr)
            setObject(step.object);
        if (step.bind != nullptr)
            b->SetEvent(WidgetEvent::OnPress, step.bind);
        for (const auto& e : b->luaEvents)
            if (e.event == WidgetEvent::OnPress)
                bound = e.func;
        // Worked out before the press, because a handler may replace itself while it runs. For
        // 's1' the model has to see the function about to be called and not 's2', which that call
        // leaves behind.
        Run("__expected = Expected('" + bound + "')");
        lua_getglobal(L, "__expected");
        const std::string expected = lua_tostring(L, -1);
        lua_pop(L, 1);
        // Empties the log so that the comparison below sees this press alone.
        TakeLog();
        const int top = lua_gettop(L);
        ui.SetPressedWidget(b);
        b->FirePress(nullptr, {1, 2});
        EXPECT_EQ(lua_gettop(L), top) << where << ": the press leaves the stack as it found it";
        EXPECT_EQ(TakeLog(), expected) << where << " (bound to " << bound << ")";
    }
    EXPECT_EQ(bound, "Other") << "the handler's rebinding held";

    // A handler that runs past its budget is stopped there; the next press finds the
    // function put in its place.
    const lua::Limits limits = lua::GetLimits(L);
    // Keeps the memory limit as it was read and changes the other limits for this one press.
    // 'spin' is logged before the endless loop, so the log proves that the handler started and was
    // then stopped.
    lua::SetLimits(L, {limits.memoryBytes, 50'000, 0});
    Run("obj.Other = function(self, w) obj.log[#obj.log + 1] = 'spin' while true do end end");
    ui.SetPressedWidget(b);
    b->FirePress(nullptr, {1, 2});
    // Put back at once, so that the many chunks and presses that follow run under the original
    // limits.
    lua::SetLimits(L, limits);
    EXPECT_EQ(TakeLog(), "spin");
    Run("obj.Other = Mk('o5')");
    ui.SetPressedWidget(b);
    b->FirePress(nullptr, {1, 2});
    EXPECT_EQ(TakeLog(), "o5") << "after the budget's stop";

    // A name changed in place (the same bytes' address, other bytes), one with a zero
    // byte inside and one that is only its start: each press finds the name as it is now.
    Run("obj.OnTap = Mk('t1') obj.Wrong = Mk('w1') obj['On\\0Tap'] = Mk('z1') obj['OnTap\\0'] = Mk('z2')");
    twin->SetEvent(WidgetEvent::OnPress, "OnTap");
    // The names are std::string with an explicit length of 6, since construction from a plain
    // literal would stop at the first zero byte. "On\0Tap" and "OnTap\0" must find 'z1' and 'z2',
    // and "On" must find nothing, so the whole name with its length takes part in the lookup.
    const struct {
        std::string name;
        const char* expected;
    } names[] = {{"OnTap", "t1"},
                 {"Wrong", "w1"},
                 {"OnTap", "t1"},
                 {std::string("On\0Tap", 6), "z1"},
                 {std::string("OnTap\0", 6), "z2"},
                 {"On", ""},
                 {"OnTap", "t1"}};
    for (const auto& n : names) {
        // Writes to the binding's string directly, without SetEvent, so no call tells the widget
        // that its name has changed. front() is the OnPress binding, the only one this widget has.
        twin->luaEvents.front().func = n.name;
        const int top = lua_gettop(L);
        ui.SetPressedWidget(twin);
        twin->FirePress(nullptr, {1, 2});
        EXPECT_EQ(lua_gettop(L), top) << "name of " << n.name.size() << " bytes";
        EXPECT_EQ(TakeLog(), n.expected) << "name of " << n.name.size() << " bytes";
    }

    // A long name is found as any other.
    const std::string longName(300, 'L');
    Run("obj." + longName + " = Mk('long')");
    twin->SetEvent(WidgetEvent::OnPress, longName);
    // Pressed twice, so the name must be found on its first use and again on a repeated one.
    for (int i = 0; i < 2; ++i) {
        ui.SetPressedWidget(twin);
        twin->FirePress(nullptr, {1, 2});
        EXPECT_EQ(TakeLog(), "long");
    }

    // Many names one after another: each press finds its own function.
    std::string expectedLog;
    // Each pass defines a function, binds it and presses. Some names are pressed a second time:
    // the 6 multiples of 700 below 4200 and the 110 from 4090 on, which makes 4200 + 116 = 4316
    // log entries in all.
    for (int i = 0; i < 4200; ++i) {
        const std::string name = "N" + std::to_string(i);
        Run("obj." + name + " = Mk('" + name + "')");
        twin->SetEvent(WidgetEvent::OnPress, name);
        ui.SetPressedWidget(twin);
        twin->FirePress(nullptr, {1, 2});
        if (i % 700 == 0 || i >= 4090) {
            ui.SetPressedWidget(twin);
            twin->FirePress(nullptr, {1, 2});
        }
        // Repeats the separators TakeLog uses, with none before the first entry: N0 is pressed
        // twice and N1 once, so the text begins "N0|N0|N1".
        expectedLog += (expectedLog.empty() ? "" : "|") + name;
        if (i % 700 == 0 || i >= 4090)
            expectedLog += "|" + name;
    }
    EXPECT_EQ(TakeLog(), expectedLog);

    // A handler that destroys its own window (and with it the widget and the object the
    // press found the function in) returns to a press that touches neither again.
    std::weak_ptr<Widget> weakButton;
    {
        std::shared_ptr<Window> doomed = ui.CreateWindow("doomed");
        Run("doomedObj = { OnGo = function(self, w) DestroyIt() obj.log[#obj.log + 1] = 'gone' end }");
        lua_getglobal(L, "doomedObj");
        doomed->obj = lua::LuaRef::Pop(L);
        // Owns the window, so that DestroyIt can pass it to DestroyWindow and then let go of it
        // while the handler is still running. The test on w in the closure makes a further call do
        // nothing.
        struct Ctx {
            UI* ui;
            std::shared_ptr<Window> w;
        } ctx{&ui, doomed};
        lua_pushlightuserdata(L, &ctx);
        lua_pushcclosure(
            L,
            [](lua_State* S) -> int {
                auto* c = static_cast<Ctx*>(lua_touserdata(S, lua_upvalueindex(1)));
                if (c->w) {
                    c->ui->DestroyWindow(c->w);
                    c->w.reset();
                }
                return 0;
            },
            1);
        lua_setglobal(L, "DestroyIt");
        std::shared_ptr<Widget> button = doomed->AddByType(301);
        weakButton = button;
        button->SetEvent(WidgetEvent::OnPress, "OnGo");
        // Drops the test's own reference, so that ctx is the one holder left in this test and its
        // reset inside the handler can really end the window.
        doomed.reset();
        ui.SetPressedWidget(button);
        button->FirePress(nullptr, {1, 2});
        // The local shared_ptr keeps the button's memory, which is why its state can still be
        // asked after its window is gone.
        EXPECT_TRUE(button->IsDestroyed());
        EXPECT_EQ(TakeLog(), "gone");
        ui.SetPressedWidget(button);
        button->FirePress(nullptr, {1, 2});
        EXPECT_EQ(TakeLog(), "") << "a torn-down widget is not pressed";
        // Leaves no pressed widget set before the expiry check below.
        ui.SetPressedWidget(nullptr);
    }
    // ctx has gone out of scope, and the upvalue of DestroyIt pointed to it, so the global is
    // removed before anything could call it again. The collection releases the script's object for
    // the button.
    Run("doomedObj = nil DestroyIt = nil collectgarbage() collectgarbage()");
    EXPECT_TRUE(weakButton.expired());
}

// A script hover or hover end reached by a real motion that tears down a widget of the
// hover change, drops every script reference to it and collects: the widget lives until the
// handler returns, and nothing keeps it afterwards.
TEST_F(WidgetEvents, AHoverHandlerThatTearsDownAndCollectsKeepsItsWidgetThroughTheCall) {
    enum class Act { EnteredRemovesItself, EnteredDestroysItsWindow, LeftRemovesTheEntered, LeftRemovesItself };
    struct Case {
        const char* what;
        Act act;
        bool onLeft;          // the handler is the left button's hover end, else the entered one's hover
        bool watchEntered;    // the widget torn down is the entered one, else the left one
    };
    const Case cases[] = {
        {"the entered button removes itself", Act::EnteredRemovesItself, false, true},
        {"the entered button destroys its window", Act::EnteredDestroysItsWindow, false, true},
        {"the left button removes the entered one", Act::LeftRemovesTheEntered, true, true},
        {"the left button removes itself", Act::LeftRemovesItself, true, false},
    };
    ui.SetAtlas(test::MakeTestAtlas());
    ui.Update(1000, 800);
    ui.ApplyScale(1.0f);
    for (const Case& c : cases) {
        std::shared_ptr<Window> win = ui.CreateWindow("hovered");
        win->obj = window->obj;
        win->SetHeader(false);
        // A fixed place, fixed sizes and no header give the two buttons laid-out rectangles that
        // the motions can aim at.
        win->frame.SetPosAndType({0, 0}, UIPosType::Fixed);
        win->frame.SetSize({400, 200}, UISizeType::Units, UISizeType::Units);
        std::shared_ptr<Widget> left = win->AddByType(301), entered = win->AddByType(301);
        left->frame.SetSize({100, 50}, UISizeType::Units, UISizeType::Units);
        entered->frame.SetSize({100, 50}, UISizeType::Units, UISizeType::Units);
        ui.LayoutWindow(*win);
        // The midpoint of the laid-out rectangle; one from (0,0) to (100,50) would give (50,25).
        const auto centre = [](const Widget& w) {
            const UIRect& r = w.frame.Rect;
            return TVector2<float>{(r.x0 + r.x1) * 0.5f, (r.y0 + r.y1) * 0.5f};
        };
        const TVector2<float> atLeft = centre(*left), atEntered = centre(*entered);
        // If both centres fell on one point, the second motion would change no hover and the case
        // would test nothing.
        ASSERT_FALSE(atLeft.x == atEntered.x && atLeft.y == atEntered.y) << c.what;
        // Hovers the left button before any handler is bound, so this motion logs nothing and the
        // next one is the change under test.
        ui.HandleEvent(testevents::Motion(atLeft));
        ASSERT_EQ(ui.GetHoveredWidget(), left) << c.what;
        // Holds the window and the widgets weakly, so the test's own context does not keep them
        // alive. What aliveAfter records is then due to the code that runs the hover.
        struct Ctx {
            UI* ui;
            Act act;
            std::weak_ptr<Window> win;
            std::weak_ptr<Widget> left, entered, watched;
            bool acted = false, aliveAfter = false;
        } ctx{&ui, c.act, win, left, entered, c.watchEntered ? entered : left};
        lua_pushlightuserdata(L, &ctx);
        lua_pushcclosure(
            L,
            [](lua_State* S) -> int {
                auto* x = static_cast<Ctx*>(lua_touserdata(S, lua_upvalueindex(1)));
                // TearDown acts once. The later motions may raise the left button's hover end
                // again, and the widgets named here may be gone by then.
                if (x->acted)
                    return 0;
                x->acted = true;
                const std::shared_ptr<Window> w = x->win.lock();
                if (!w)
                    return 0;
                switch (x->act) {
                case Act::EnteredRemovesItself:
                // The temporary shared_ptr from lock() lives to the end of the full expression, so
                // the raw pointer stays valid throughout RemoveChild.
                case Act::LeftRemovesTheEntered: w->RemoveChild(x->entered.lock().get()); break;
                case Act::LeftRemovesItself: w->RemoveChild(x->left.lock().get()); break;
                case Act::EnteredDestroysItsWindow: x->ui->DestroyWindow(w); break;
                }
                return 0;
            },
            1);
        lua_setglobal(L, "TearDown");
        lua_pushlightuserdata(L, &ctx);
        lua_pushcclosure(
            L,
            [](lua_State* S) -> int {
                // Called by the handler after its collections, so it records whether the widget is
                // alive while its handler is still on the call stack.
                auto* x = static_cast<Ctx*>(lua_touserdata(S, lua_upvalueindex(1)));
                x->aliveAfter = !x->watched.expired();
                return 0;
            },
            1);
        lua_setglobal(L, "Probe");
        // The order is the point: tear down, drop the handler's own variable, collect twice, then
        // probe. The log entry comes last and shows that the handler ran to its end.
        Run("function obj:Drop(w) TearDown() w = nil collectgarbage() collectgarbage() Probe()\n"
            "  self.log[#self.log + 1] = 'dropped' end");
        (c.onLeft ? left : entered)->SetEvent(c.onLeft ? WidgetEvent::OnHoverEnd : WidgetEvent::OnHover, "Drop");
        const std::weak_ptr<Widget> watched = ctx.watched;
        const std::weak_ptr<Window> weakWin = win;
        const bool windowGoes = c.act == Act::EnteredDestroysItsWindow;
        // The test gives up its own references before the motion, or they would keep the widgets
        // alive and hide a missing hold. The window goes as well in the case that expects it to be
        // freed.
        left.reset();
        entered.reset();
        if (windowGoes)
            win.reset();
        ui.HandleEvent(testevents::Motion(atEntered));
        EXPECT_TRUE(ctx.acted) << c.what;
        EXPECT_TRUE(ctx.aliveAfter) << c.what << ": the hover keeps the widget through its handler";
        EXPECT_EQ(TakeLog(), "dropped") << c.what;
        Run("collectgarbage() collectgarbage()");
        EXPECT_TRUE(watched.expired()) << c.what << ": nothing keeps the torn-down widget";
        // The hover names no torn-down widget, before and after motions over both places.
        for (const TVector2<float> at : {atEntered, atLeft, atEntered}) {
            const std::shared_ptr<Widget> hovered = ui.GetHoveredWidget();
            EXPECT_TRUE(hovered == nullptr || !hovered->IsDestroyed()) << c.what;
            ui.HandleEvent(testevents::Motion(at));
        }
        // After the last motion something in the window is hovered in the cases that keep it, and
        // nothing is hovered in the case that destroyed it.
        EXPECT_EQ(ui.GetHoveredWidget() == nullptr, windowGoes) << c.what;
        TakeLog(); // a left button's bound hover end runs again on these motions
        if (windowGoes)
            EXPECT_TRUE(weakWin.expired()) << c.what;
        else
            ui.DestroyWindow(win);
        ui.SetHoveredWidget(nullptr);
        // TearDown and Probe hold a pointer to this pass's ctx, so they are removed before it goes
        // out of scope.
        Run("TearDown = nil Probe = nil obj.Drop = nil collectgarbage()");
    }
}

// Shows that the two kinds of binding combine differently by event. A press runs the named
// function and then the bound one, even if the first returns false; a hover tries the bound
// function only when the name finds nothing callable.
TEST_F(WidgetEvents, NameAndFunctionBindingsTheirOrderAndFallbacks) {
    yq::test::LogCapture log;
    std::shared_ptr<Widget> b = window->AddByType(301);
    struct Case {
        const char* what;
        WidgetEvent event;
        const char* name;  // "" binds none
        const char* exFn;  // "" binds none
        std::function<void(Widget&)> raise;
        const char* expected;
        const char* logged;
    };
    // A press needs its start. The cases bind OnPress and not OnPressStart, so the start adds
    // nothing to the log.
    const auto press = [](Widget& w) {
        w.FirePressStart(nullptr, {0, 0}, 1);
        w.FirePress(nullptr, {1, 2});
    };
    const auto hover = [](Widget& w) { w.FireHover(); };
    const std::string ex = "function(w, ...) obj.log[#obj.log + 1] = 'ex' end";
    const Case cases[] = {
        {"press runs both, the name first", WidgetEvent::OnPress, "OnA", "ex", press, "A Button Vec2(1,2)|ex", ""},
        {"hover runs only the name", WidgetEvent::OnHover, "OnA", "ex", hover, "A Button", ""},
        {"a missing name falls back", WidgetEvent::OnHover, "Missing", "ex", hover, "ex",
         "CallEvent: function Missing not found"},
        {"a number is not callable", WidgetEvent::OnHover, "notCallable", "", hover, "",
         "CallEvent: function notCallable not found"},
        {"a table with __call is", WidgetEvent::OnHover, "callableTable", "", hover, "T", ""},
        {"a press handler returning false", WidgetEvent::OnPress, "No", "ex", press, "no|ex", ""},
        {"a failing press handler", WidgetEvent::OnPress, "Fail", "", press, "", ""},
    };
    for (const Case& c : cases) {
        // Both lists are emptied directly, so a case starts with no binding left from the one
        // before.
        b->luaEvents.clear();
        b->luaEventsEx.clear();
        if (*c.name)
            b->SetEvent(c.event, c.name);
        // The case's text only says whether to bind a function; the function is always `ex`,
        // defined above.
        if (*c.exFn)
            BindEx(*b, c.event, ex);
        log.Clear();
        c.raise(*b);
        EXPECT_EQ(TakeLog(), c.expected) << c.what;
        // An empty text means that the log is not checked, not that it has to be empty.
        if (*c.logged) {
            EXPECT_TRUE(log.Contains(c.logged)) << c.what << ": " << log.Text();
        }
    }
    // A widget in no window: nothing runs, each binding tried says so.
    FixtureValue lone(nullptr, nullptr);
    lone.SetEvent(WidgetEvent::OnHover, "OnA");
    log.Clear();
    lone.FireHover();
    EXPECT_TRUE(log.Contains("CallEvent: window is null"));
    EXPECT_EQ(TakeLog(), "");
    EXPECT_FALSE(TriggerEvent(nullptr, WidgetEvent::OnHover));
    EXPECT_TRUE(log.Contains("CallEvent: widget is null"));
}

// Both lists behave alike: binding an event again replaces its entry in place, and the empty value
// (an empty name, or nil for a function) removes it.
TEST_F(WidgetEvents, SettingBindings) {
    std::shared_ptr<Widget> b = window->AddByType(301);
    b->SetEvent(WidgetEvent::OnPress, "A");
    b->SetEvent(WidgetEvent::OnHover, "B");
    b->SetEvent(WidgetEvent::OnPress, "C");
    ASSERT_EQ(b->luaEvents.size(), 2u);
    EXPECT_EQ(b->luaEvents[0].func, "C") << "rebinding keeps the place";
    b->SetEvent(WidgetEvent::OnPress, "");
    ASSERT_EQ(b->luaEvents.size(), 1u);
    EXPECT_EQ(b->luaEvents[0].event, WidgetEvent::OnHover);
    // Unbinding an event that has no binding changes nothing.
    b->SetEvent(WidgetEvent::OnKeyUp, "");
    EXPECT_EQ(b->luaEvents.size(), 1u);

    BindEx(*b, WidgetEvent::OnPress, "function() end");
    BindEx(*b, WidgetEvent::OnHover, "function() end");
    // A table with __call is accepted as a function, and it replaces the OnPress entry at index 0
    // without adding a third one.
    BindEx(*b, WidgetEvent::OnPress, "setmetatable({}, { __call = function() end })");
    ASSERT_EQ(b->luaEventsEx.size(), 2u);
    EXPECT_EQ(b->luaEventsEx[0].function.Type(), LUA_TTABLE);
    // A number, a string, a table without __call and a boolean are refused with an exception. The
    // old bindings must survive, so the check has to come before any change to the list.
    for (const char* bad : {"42", "'name'", "{}", "true"}) {
        Run(std::string("__f = ") + bad);
        lua_getglobal(L, "__f");
        try {
            b->SetEventEx(WidgetEvent::OnPress, L, -1);
            ADD_FAILURE() << bad << " was taken";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Widget::SetEventEx: invalid function type");
        }
        // Needed whether the call returns or throws: SetEventEx leaves the value it was given on
        // the stack.
        lua_pop(L, 1);
    }
    EXPECT_EQ(b->luaEventsEx.size(), 2u) << "bindings unchanged";
    lua_pushnil(L);
    b->SetEventEx(WidgetEvent::OnPress, L, -1);
    lua_pop(L, 1);
    ASSERT_EQ(b->luaEventsEx.size(), 1u);
    EXPECT_EQ(b->luaEventsEx[0].event, WidgetEvent::OnHover);
    // The state is about to close: every widget lets go.
    ui.ClearInteractionState();
    // Emptied because these bindings refer to functions in the Lua state and must not outlive it.
    EXPECT_TRUE(b->luaEventsEx.empty());
}

// An event raised on a widget inside a button panel runs the widget's own handler first and then
// the panel's, with the same arguments.
TEST_F(WidgetEvents, EnabledGatingAndButtonPanelForwarding) {
    std::shared_ptr<Widget> panel = window->AddByType(312);
    std::shared_ptr<Widget> label = panel->AddByType(307);
    panel->SetEvent(WidgetEvent::OnHover, "OnB");
    panel->SetEvent(WidgetEvent::OnPress, "OnB");
    label->SetEvent(WidgetEvent::OnHover, "OnA");
    label->SetEvent(WidgetEvent::OnPress, "OnA");
    label->FireHover();
    EXPECT_EQ(TakeLog(), "A Label|B ButtonPanel");
    label->FirePressStart(nullptr, {0, 0}, 1);
    label->FirePress(nullptr, {7, 8});
    EXPECT_EQ(TakeLog(), "A Label Vec2(7,8)|B ButtonPanel Vec2(7,8)");
    // The label itself is still enabled, yet neither its handler nor the panel's runs, so the
    // check covers the parents and comes before any dispatch.
    panel->enabled = false;
    label->FireHover();
    EXPECT_EQ(TakeLog(), "") << "a disabled ancestor gates the event";
    panel->enabled = true;
    label->enabled = false;
    // For a disabled widget the start must not even record it as pressed, or a later press could
    // be raised on it.
    label->FirePressStart(nullptr, {0, 0}, 1);
    EXPECT_EQ(ui.GetPressedWidget(), nullptr);
    EXPECT_EQ(TakeLog(), "");
}

// Raises drag events on a child whose parent is the drop target. The search goes up to a widget
// that has OnDragOver bound, and the handlers are told the position relative to that widget.
TEST_F(WidgetEvents, DropTargetsRelativePositionsAndResults) {
    std::shared_ptr<Widget> target = window->AddByType(303);
    std::shared_ptr<Widget> child = target->AddByType(301);
    // The rectangle runs from (100,200) to (300,600), so it is 200 wide and 400 high. The point
    // (200,300) becomes (100/200, 100/400) = (0.5,0.25), the position in the expected logs.
    target->frame.SetRect({100, 200, 300, 600});
    target->SetEvent(WidgetEvent::OnDragEnd, "OnB");
    child->SetEvent(WidgetEvent::OnDragEnd, "OnA"); // no OnDragOver: never reached
    struct Case {
        const char* what;
        const char* overBody; // the OnDragOver handler's body
        bool accepted;
        const char* log;
    };
    // Only false or an error refuses a drop; nil and no result accept it. An accepted drop logs
    // the over handler and then OnB, whose arguments are a nil payload (no drag is running), the
    // items table and the position.
    const Case cases[] = {
        {"nothing returned", "", true, "over Vec2(0.5,0.25)|B Panel nil table Vec2(0.5,0.25)"},
        {"nil", "return nil", true, "over Vec2(0.5,0.25)|B Panel nil table Vec2(0.5,0.25)"},
        {"true", "return true", true, "over Vec2(0.5,0.25)|B Panel nil table Vec2(0.5,0.25)"},
        {"false", "return false", false, "over Vec2(0.5,0.25)"},
        {"an error", "error('bad drop')", false, "over Vec2(0.5,0.25)"},
    };
    for (const Case& c : cases) {
        Run(std::string("function obj:Over(w, var, list, pos) self.log[#self.log + 1] = 'over ' .. tostring(pos) "
                        " ") +
            c.overBody + " end");
        target->SetEvent(WidgetEvent::OnDragOver, "Over");
        std::shared_ptr<Widget> got;
        EXPECT_EQ(child->FireDragOver(&got, {200, 300}), c.accepted) << c.what;
        EXPECT_EQ(got, c.accepted ? target : nullptr) << c.what;
        // Discards the entry FireDragOver has just caused. FireDrop asks the over handler again by
        // itself, so its log has to start empty.
        TakeLog();
        EXPECT_EQ(child->FireDrop({200, 300}), c.accepted) << c.what;
        EXPECT_EQ(TakeLog(), c.log) << c.what;
    }
    target->SetEvent(WidgetEvent::OnDragLeave, "OnA");
    child->FireDragLeave();
    EXPECT_EQ(TakeLog(), "A Panel");
    // The widget still has OnDragEnd and OnDragLeave bound, so it is OnDragOver that makes a
    // widget a drop target.
    target->SetEvent(WidgetEvent::OnDragOver, "");
    EXPECT_FALSE(child->FireDragOver(nullptr, {0, 0})) << "no drop target at all";
    EXPECT_EQ(child->FindDropTarget(), nullptr);
}

// A press handler removes the panel that holds the button being pressed. The press must return
// without touching freed memory, skip the bindings still to come, and leave nothing that keeps
// either widget alive.
TEST_F(WidgetEvents, HandlersMayDeleteWhatRaisedThem) {
    std::shared_ptr<Widget> panel = window->AddByType(303);
    std::weak_ptr<Widget> weakPanel = panel;
    std::weak_ptr<Widget> weakButton;
    {
        std::shared_ptr<Widget> button = panel->AddByType(301);
        weakButton = button;
        // A C function that removes the panel (and so the button) from the window.
        struct Ctx {
            Window* w;
            Widget* p;
        } ctx{window.get(), panel.get()};
        lua_pushlightuserdata(L, &ctx);
        lua_pushcclosure(
            L,
            [](lua_State* S) -> int {
                auto* c = static_cast<Ctx*>(lua_touserdata(S, lua_upvalueindex(1)));
                c->w->RemoveChild(c->p);
                return 0;
            },
            1);
        lua_setglobal(L, "DeleteIt");
        Run("function obj:Kill(w) DeleteIt() obj.log[#obj.log + 1] = 'killed' end");
        button->SetEvent(WidgetEvent::OnPress, "Kill");
        // Without the teardown this function would run after the named one, as a press runs both.
        // Its absence from the log is what shows that the press noticed the removal.
        BindEx(*button, WidgetEvent::OnPress, "function(w) obj.log[#obj.log + 1] = 'after' end");
        // From here the test holds only a weak pointer to the panel, so the removal in the handler
        // can free it. The button's own shared_ptr stays until the block ends, so that IsDestroyed
        // can be asked.
        panel.reset();
        button->FirePressStart(nullptr, {0, 0}, 1);
        button->FirePress(nullptr, {0, 0});
        EXPECT_TRUE(button->IsDestroyed());
    }
    EXPECT_EQ(TakeLog(), "killed") << "the torn-down button has no window: its function binding is not called";
    Run("collectgarbage()"); // the handler's widget arguments
    EXPECT_TRUE(weakButton.expired());
    EXPECT_TRUE(weakPanel.expired());
    EXPECT_TRUE(window->GetChildren().empty());
}

// A value change is raised on the widget and then on the composite around it, each with its own
// value. A commit carries the new value and the old one.
TEST_F(WidgetEvents, ValueChangeAndCommitReportThroughComposites) {
    std::shared_ptr<Widget> vec = window->AddByType(308);
    auto part = vec->AddChild<FixtureValue>();
    part->intVar = 5;
    part->SetEvent(WidgetEvent::OnValueChange, "OnA");
    part->SetEvent(WidgetEvent::OnValueCommit, "OnB");
    vec->SetEvent(WidgetEvent::OnValueChange, "OnB");
    EXPECT_TRUE(part->NotifyValueChange());
    EXPECT_EQ(TakeLog(), "A Inputbox 5|B Vectorbox Vec2(0,0)") << "the box reports its own vector";
    part->NotifyValueCommit();
    EXPECT_EQ(TakeLog(), "B Inputbox 5 nil") << "no gesture yet: the old value is nil";
    // The last commit left 5 as the old value, so this one reports "9 5".
    part->intVar = 9;
    part->NotifyValueCommit();
    EXPECT_EQ(TakeLog(), "B Inputbox 9 5");
    // The old value reported next is 9, which is both the last committed value and the value at
    // the start of this gesture.
    part->MarkValueGestureStart();
    part->intVar = 11;
    part->FireValueCommit();
    EXPECT_EQ(TakeLog(), "B Inputbox 11 9");
}

// A value report reaches the composites around the widget as the tree is when it
// runs: after parts, and subtrees holding parts, move into, out of and between
// composites, after a composite's teardown, when the widget's own handler moves or tears
// down its composite, and when a root is freed with its parts. At every step each
// widget's composite and each report's composites are what a walk up the parents finds.
TEST_F(WidgetEvents, AValueReportReachesTheCompositesTheTreeHasNow) {
    // The Change closure keeps a pointer to this variable, so a step can swap the action without
    // binding X again. An empty function makes Change do nothing.
    std::function<void()> during; // what X's handler does to the tree
    lua_pushlightuserdata(L, &during);
    lua_pushcclosure(
        L,
        [](lua_State* S) -> int {
            auto* f = static_cast<std::function<void()>*>(lua_touserdata(S, lua_upvalueindex(1)));
            if (*f)
                (*f)();
            return 0;
        },
        1);
    lua_setglobal(L, "Change");
    std::vector<std::shared_ptr<Widget>> all;
    // Names a widget, makes it log that name on a value change and keeps it in `all`, so that it
    // can still be examined after a teardown. X alone calls Change after logging, which puts the
    // tree change between X's own report and those of its composites.
    auto named = [&](std::shared_ptr<Widget> w, const std::string& n) {
        w->name = n;
        BindEx(*w, WidgetEvent::OnValueChange,
               "function() obj.log[#obj.log + 1] = '" + n + "'" + (n == "X" ? " Change()" : "") + " end");
        all.push_back(w);
        return w;
    };
    std::shared_ptr<Widget> p1 = named(window->AddByType(303), "P1");
    std::shared_ptr<Widget> p2 = named(window->AddByType(303), "P2");
    std::shared_ptr<Widget> v1 = named(p1->AddByType(308), "V1");
    std::shared_ptr<Widget> v2 = named(p2->AddByType(308), "V2");
    std::shared_ptr<Widget> x = named(v1->AddChild<FixtureValue>(), "X");
    std::shared_ptr<Widget> q = named(window->AddByType(303), "Q");
    // Moves Q from the window into V2. Y is added below it next, so Y's composite is V2 with a
    // plain panel in between.
    ASSERT_TRUE(v2->InsertChildAfter(q, nullptr));
    std::shared_ptr<Widget> y = named(q->AddChild<FixtureValue>(), "Y");

    // The reference: the nearest ancestor with private children, by the parent links.
    auto walk = [](const Widget* w) -> Widget* {
        for (Widget* p = w->GetParent(); p != nullptr; p = p->GetParent())
            if (p->HasPrivateChildren())
                return p;
        return nullptr;
    };
    // The text a report should log: the widget, then its composites from the inside out. As built,
    // X gives "X|V1"; once P1 with V1 is inside V2 it gives "X|V1|V2", as P1 is no composite and
    // is passed over.
    auto reported = [&](Widget* w) {
        std::string s = w->name;
        for (Widget* c = walk(w); c != nullptr; c = walk(c))
            s += "|" + c->name;
        return s;
    };
    // Visits the given widgets and everything below them with a list instead of recursion, so the
    // parts a Vectorbox makes for itself are checked too. Widgets reached more than once are
    // simply checked again.
    auto checkLinks = [&](const std::vector<std::shared_ptr<Widget>>& widgets) {
        std::vector<Widget*> todo;
        for (const auto& w : widgets)
            todo.push_back(w.get());
        while (!todo.empty()) {
            Widget* w = todo.back();
            todo.pop_back();
            EXPECT_EQ(w->FindCompositeAncestor(), walk(w)) << w->name << " (" << w->GetType() << ")";
            for (const auto& c : w->GetChildren())
                todo.push_back(c.get());
        }
    };
    struct Step {
        const char* what;
        std::function<void()> change, inHandler;
    };
    // Each step starts from the tree the last one left. For example, Y reports "Y|V2" at first,
    // "Y" once Q is in P1, and "Y|V1" once Q is in V1. An assertion that fails inside one of these
    // lambdas ends the lambda, not the test.
    const std::vector<Step> steps = {
        {"as built", [] {}, nullptr},
        {"Q with Y out of V2 into P1", [&] { ASSERT_TRUE(p1->InsertChildAfter(q, nullptr)); }, nullptr},
        {"Q into V1 after X", [&] { ASSERT_TRUE(v1->InsertChildAfter(q, x.get())); }, nullptr},
        {"P1 with V1 into V2: two composites", [&] { ASSERT_TRUE(v2->InsertChildAfter(p1, nullptr)); }, nullptr},
        {"V1 out to the window", [&] { ASSERT_TRUE(window->InsertChildAfter(v1, nullptr)); }, nullptr},
        {"X's handler moves V1 into P1 inside V2", [] {},
         [&] { ASSERT_TRUE(p1->InsertChildAfter(v1, nullptr)); }},
        {"X's handler moves V1 back to the window", [] {},
         [&] { ASSERT_TRUE(window->InsertChildAfter(v1, nullptr)); }},
        {"Q with Y out of V1 into P2", [&] { ASSERT_TRUE(p2->InsertChildAfter(q, nullptr)); }, nullptr},
        {"V2 torn down with P1 below it", [&] { p2->RemoveChild(v2.get()); }, nullptr},
        {"X's handler tears V1 down", [] {}, [&] { window->RemoveChild(v1.get()); }},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        st.change();
        checkLinks(all);
        for (Widget* w : {x.get(), y.get()}) {
            if (w->IsDestroyed())
                continue;
            // Set for X only and cleared after the report, so a tree change happens once, in the
            // step that names it.
            during = w == x.get() ? st.inHandler : nullptr;
            w->NotifyValueChange();
            during = nullptr;
            // The composites are those around the widget once its handler is done.
            EXPECT_EQ(TakeLog(), reported(w)) << w->name;
            checkLinks(all);
        }
    }
    EXPECT_TRUE(x->IsDestroyed());
    EXPECT_EQ(x->FindCompositeAncestor(), nullptr);

    // A root freed without a teardown takes its parts' composite with it.
    auto root = std::make_shared<Panel>(nullptr, nullptr);
    std::shared_ptr<Widget> v3 = root->AddByType(308);
    std::shared_ptr<Widget> z = v3->AddChild<FixtureValue>();
    ASSERT_FALSE(v3->GetChildren().empty());
    std::shared_ptr<Widget> inner = v3->GetChildren().front(); // one of the box's own parts
    ASSERT_NE(inner, z);
    EXPECT_EQ(z->FindCompositeAncestor(), v3.get());
    EXPECT_EQ(inner->FindCompositeAncestor(), v3.get());
    // v3 and z are still held by the test, so their links have to be cleared when the root goes;
    // otherwise they would point to freed memory.
    root.reset();
    EXPECT_EQ(z->GetParent(), nullptr);
    EXPECT_EQ(z->FindCompositeAncestor(), nullptr);
    EXPECT_EQ(v3->FindCompositeAncestor(), nullptr);
}

// Only the first result of a successful call counts, and it must be the boolean false. Nil, 0, no
// result and a failed call are not false.
TEST(WidgetEventResults, IsFalseResultOnlyForAnOkFalse) {
    lua_State* L = luaL_newstate();
    struct Case {
        const char* code;
        bool isFalse;
    };
    for (const Case& c : {Case{"return false", true}, Case{"return false, 1", true}, Case{"return", false},
                          Case{"return nil", false}, Case{"return true", false}, Case{"return 0", false},
                          Case{"error('x')", false}}) {
        ASSERT_EQ(luaL_loadstring(L, c.code), LUA_OK);
        // The record is local to the pass, so it has let go of its results before lua_close.
        lua::CallResult r = lua::PCall(L, 0, lua::LuaRef());
        EXPECT_EQ(IsFalseResult(r), c.isFalse) << c.code;
    }
    // A record that never held a call is not false either.
    EXPECT_FALSE(IsFalseResult(lua::CallResult()));
    lua_close(L);
}

// Two lengths are tried: an empty list must give an empty table and not nil, and three values (10,
// 20 and 30) must sit at the indexes 1 to 3.
TEST(WidgetEventResults, PayloadListsBecomeSequencesOfAnyVars) {
    test::EnsureUITypes();
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    // Binds the AnyVar class, whose __name the elements are checked for below.
    AnyVar::LuaReg(L);
    for (std::size_t n : {0u, 3u}) {
        std::vector<YQAny> list(n);
        for (std::size_t i = 0; i < n; ++i)
            list[i].SetInt64(static_cast<std::int64_t>(10 * (i + 1)));
        lua::LuaRef t = YQAnyListToLuaTable(list, L);
        t.Push(L);
        ASSERT_EQ(lua_type(L, -1), LUA_TTABLE);
        EXPECT_EQ(lua_rawlen(L, -1), n);
        for (std::size_t i = 1; i <= n; ++i) {
            lua_rawgeti(L, -1, static_cast<lua_Integer>(i));
            // Pushes the field only if it finds one. On success the element and its name are both
            // on the stack, which is why 2 values are popped.
            ASSERT_TRUE(luaL_getmetafield(L, -1, "__name")) << i;
            EXPECT_STREQ(lua_tostring(L, -1), "AnyVar");
            lua_pop(L, 2);
        }
        lua_pop(L, 1);
    }
    lua_close(L);
}

// ---- drag and drop sessions ------------------------------------------------------------------

// The drag tests read payloads in Lua: the AnyVar class is bound as well.
class DragEvents : public WidgetEvents {
protected:
    // Session and Over log the payload's type, or 'nil' without a payload, and the number of
    // items, so one entry shows what the handler was given. A running drag with an integer and two
    // items logs "over int64 2" and the position.
    DragEvents() {
        AnyVar::LuaReg(L);
        Run("function obj:Session(w, active, var, list)\n"
            "  self.log[#self.log + 1] = 'session ' .. getmetatable(w).__name .. ' ' .. tostring(active) .. ' ' ..\n"
            "    (var and var.valueType or 'nil') .. ' ' .. #list end\n"
            "function obj:Over(w, var, list, pos)\n"
            "  self.log[#self.log + 1] = 'over ' .. (var and var.valueType or 'nil') .. ' ' .. #list .. ' ' ..\n"
            "    tostring(pos) end");
    }
    // Runs before the base class's destructor, so any handlers that the end of the drag calls
    // still have the window and the Lua state.
    ~DragEvents() override { ui.EndDrag(); }
    // Binds the drag-session event of `w` to obj:Session.
    void BindSession(Widget& w) { BindEx(w, WidgetEvent::OnDragSession, "function(...) obj:Session(...) end"); }
};

// Raises the drag start on a label inside a button panel and checks the drag that the panel's
// handler produces, along with the notice sent to the drop target.
TEST_F(DragEvents, DragStartTakesTheHandlersPayloadAndItems) {
    std::shared_ptr<Widget> bp = window->AddByType(312);
    std::shared_ptr<Widget> label = bp->AddByType(307);
    std::shared_ptr<Widget> drop = window->AddByType(303);
    // This binding makes the panel a drop target. Over itself is not called here, but the panel
    // now gets the session events.
    drop->SetEvent(WidgetEvent::OnDragOver, "Over");
    BindSession(*drop);
    struct Case {
        const char* what;
        const char* body; // the OnDragStart handler's body
        bool started;
        const char* payloadType; // registered type name of the payload
        std::size_t items;
    };
    // A first result that is nil, missing, failed or not convertible starts no drag, while false
    // counts as a payload. In the table of 4 items the function does not convert and is left out,
    // so 3 remain; a second result that is no table gives no items.
    const Case cases[] = {
        {"nothing returned", "", false, "", 0},
        {"nil", "return nil", false, "", 0},
        {"an error", "error('no drag')", false, "", 0},
        {"a value that does not convert", "return function() end", false, "", 0},
        {"a text", "return 'stone'", true, "string", 0},
        {"false is a payload", "return false", true, "bool", 0},
        {"the items that convert", "return 'first', { 1, 'two', function() end, 3.5 }", true, "string", 3},
        {"a second value that is no table", "return 7, 'x'", true, "int64", 0},
    };
    for (const Case& c : cases) {
        // Ends the drag of the previous case, since a start is refused while one is running. That
        // end logs a session entry of its own, which TakeLog then discards.
        ui.EndDrag();
        TakeLog();
        Run(std::string("function obj:Start(w) self.log[#self.log + 1] = 'start ' .. getmetatable(w).__name ") +
            c.body + " end");
        bp->SetEvent(WidgetEvent::OnDragStart, "Start");
        std::shared_ptr<Widget> source;
        EXPECT_EQ(label->FireDragStart(&source), c.started) << c.what;
        EXPECT_EQ(ui.GetDrag().active, c.started) << c.what;
        EXPECT_EQ(source, c.started ? bp : nullptr) << c.what << ": the drag target is the button panel";
        if (!c.started) {
            // Without a drag no session is announced, so the start handler's entry stands alone.
            EXPECT_EQ(TakeLog(), "start ButtonPanel") << c.what;
            continue;
        }
        EXPECT_EQ(ui.GetDrag().source, bp) << c.what;
        EXPECT_STREQ(YQTypeGetName(ui.GetDrag().payload.GetTypeId()), c.payloadType) << c.what;
        EXPECT_EQ(ui.GetDrag().items.size(), c.items) << c.what;
        EXPECT_EQ(TakeLog(), std::string("start ButtonPanel|session Panel true ") + c.payloadType + " " +
                                 std::to_string(c.items))
            << c.what << ": every drop target hears of the start";
    }
    ui.EndDrag();
    EXPECT_FALSE(ui.GetDrag().active);
    EXPECT_EQ(ui.GetDrag().source, nullptr);
    EXPECT_EQ(TakeLog(), "session Panel false int64 0") << "an in-app drag keeps its payload after its end";
    bp->SetEvent(WidgetEvent::OnDragStart, "");
    EXPECT_FALSE(label->FireDragStart(nullptr)) << "no handler: no drag";
}

TEST_F(DragEvents, AStartClearsTheLabelsAndASecondStartIsRefused) {
    yq::test::LogCapture log;
    std::shared_ptr<Widget> b = window->AddByType(301);
    Run("function obj:Start(w) return 'a' end");
    b->SetEvent(WidgetEvent::OnDragStart, "Start");
    // Set before the drag starts, to show that the start wipes labels left from earlier.
    ui.SetDragLabel("Stone", "Block");
    ASSERT_TRUE(b->FireDragStart());
    EXPECT_EQ(ui.GetDrag().label, "") << "the handler sets the labels of its own drag";
    EXPECT_EQ(ui.GetDrag().kindLabel, "");
    EXPECT_FALSE(log.Contains("UI::StartDragNow - Drag already in progress"));
    Run("function obj:Start(w) return 'b' end");
    EXPECT_FALSE(b->FireDragStart()) << "a running drag is not replaced";
    EXPECT_TRUE(log.Contains("UI::StartDragNow - Drag already in progress"));
    // The cast is valid because a Lua string becomes a payload holding a std::string. The value is
    // still 'a', so the refused start did not touch the running drag.
    EXPECT_EQ(*static_cast<const std::string*>(ui.GetDrag().payload.ValueLocation()), "a");
    ui.EndDrag();
    ASSERT_TRUE(b->FireDragStart());
    EXPECT_EQ(*static_cast<const std::string*>(ui.GetDrag().payload.ValueLocation()), "b");
}

TEST_F(DragEvents, ALongPressStartsTheDragAndCancelsThePress) {
    std::shared_ptr<Widget> b = window->AddByType(301);
    Run("function obj:Start(w) return 'held' end");
    b->SetEvent(WidgetEvent::OnDragStart, "Start");
    b->SetEvent(WidgetEvent::OnPressCancel, "OnA");
    // Both a press and a hover are set up first, so that the checks below can tell that the drag
    // cleared them.
    b->FirePressStart(nullptr, {1, 1}, 1);
    ui.SetHoveredWidget(b);
    TakeLog();
    ui.SetLongPressCandidate(b);
    ASSERT_TRUE(ui.TryLongPressDrag());
    EXPECT_TRUE(ui.GetDrag().active);
    EXPECT_EQ(ui.GetDrag().source, b);
    EXPECT_EQ(TakeLog(), "A Button") << "the press that turned into a drag is cancelled";
    EXPECT_EQ(ui.GetPressedWidget(), nullptr);
    EXPECT_EQ(ui.GetHoveredWidget(), nullptr);
    EXPECT_FALSE(ui.TryLongPressDrag()) << "the candidate is taken once";
}

// One drag runs through all the drops in this test. The over handler accepts each time, so the
// result of OnDragEnd decides whether the drop counts as taken.
TEST_F(DragEvents, DropHandlersSeeThePayloadAndAFailedEndRejectsTheDrop) {
    std::shared_ptr<Widget> target = window->AddByType(303);
    target->frame.SetRect({0, 0, 100, 100});
    target->SetEvent(WidgetEvent::OnDragOver, "Over");
    std::vector<YQAny> items(2);
    items[0].SetInt64(1);
    items[1].SetInt64(2);
    YQAny payload;
    payload.SetInt64(5);
    // Started from C++ without a source widget, so no OnDragStart handler takes part.
    ui.StartDragNow(nullptr, payload, items);
    struct Case {
        const char* what;
        const char* endBody; // the OnDragEnd handler's body
        bool taken;
    };
    const Case cases[] = {
        {"nothing returned", "", true},
        {"true", "return true", true},
        {"false", "return false", false},
        {"an error", "error('bad end')", false},
    };
    for (const Case& c : cases) {
        // 'end' is logged before the case's body, so it appears even when the body raises. The
        // same log is thus expected for a taken and a rejected drop.
        Run(std::string("function obj:End(w) self.log[#self.log + 1] = 'end' ") + c.endBody + " end");
        target->SetEvent(WidgetEvent::OnDragEnd, "End");
        EXPECT_EQ(target->FireDrop({50, 25}), c.taken) << c.what;
        EXPECT_EQ(TakeLog(), "over int64 2 Vec2(0.5,0.25)|end") << c.what;
    }
    // Set by hand because no motion led the drag here. EndDrag raises the drag leave on this
    // widget and then clears the field.
    ui.GetDrag().dropTarget = target;
    target->SetEvent(WidgetEvent::OnDragLeave, "OnA");
    ui.EndDrag();
    EXPECT_EQ(TakeLog(), "A Panel") << "the drop target's drag leave at the end";
    EXPECT_EQ(ui.GetDrag().dropTarget, nullptr);
}

// The counterpart of an in-app drag, which keeps its payload after the end: with the external flag
// set, the payload, the items and the flag itself are cleared.
TEST_F(DragEvents, AnExternalDragLosesItsPayloadAtItsEnd) {
    YQAny payload;
    payload.SetInt64(5);
    ui.StartDragNow(nullptr, payload, {payload});
    ui.GetDrag().external = true;
    ui.EndDrag();
    EXPECT_FALSE(ui.GetDrag().payload.HasValue());
    EXPECT_TRUE(ui.GetDrag().items.empty());
    EXPECT_FALSE(ui.GetDrag().external);
}

TEST_F(DragEvents, SessionHandlersMayDeleteWindowsAndWidgets) {
    // The first window's drop target deletes its whole window and the second window's
    // target; the walk runs on and reaches what is still there.
    std::shared_ptr<Window> second = ui.CreateWindow("second");
    // Both windows share one script object, so their handlers write to the same log.
    second->obj = window->obj;
    std::shared_ptr<Widget> first = window->AddByType(303);
    std::shared_ptr<Widget> doomed = second->AddByType(303);
    std::shared_ptr<Widget> kept = second->AddByType(303);
    for (Widget* w : {first.get(), doomed.get(), kept.get()})
        w->SetEvent(WidgetEvent::OnDragOver, "Over");
    // Owns the first window, so it is still valid when the handler passes it to DestroyWindow from
    // inside its own event.
    struct Ctx {
        UI* ui;
        std::shared_ptr<Window> w;
        Widget* second;
        Widget* doomed;
    } ctx{&ui, window, second.get(), doomed.get()};
    lua_pushlightuserdata(L, &ctx);
    lua_pushcclosure(
        L,
        [](lua_State* S) -> int {
            auto* c = static_cast<Ctx*>(lua_touserdata(S, lua_upvalueindex(1)));
            // Removes the second window's target before the walk has reached it, then destroys the
            // window whose widget is running this handler.
            c->second->RemoveChild(c->doomed);
            c->ui->DestroyWindow(c->w);
            return 0;
        },
        1);
    lua_setglobal(L, "DeleteAll");
    BindEx(*first, WidgetEvent::OnDragSession, "function(w) DeleteAll() obj.log[#obj.log + 1] = 'first' end");
    BindSession(*doomed);
    BindSession(*kept);
    std::weak_ptr<Widget> weakFirst = first;
    first.reset();
    doomed.reset();
    ui.NotifyDragSession(true);
    // There is no entry for the removed target, and the one behind it is still reached. No drag
    // was started, so the session reports a nil payload and 0 items.
    EXPECT_EQ(TakeLog(), "first|session Panel true nil 0");
    // ctx still owns the window's memory, so if `first` expires below it is because the teardown
    // let go of the window's children.
    window.reset();
    Run("collectgarbage()");
    EXPECT_TRUE(weakFirst.expired());
    EXPECT_EQ(second->GetChildren().size(), 1u);
}

// ---- the press frame and popups ------------------------------------------------------------------

TEST_F(WidgetEvents, PressStartPassesItsFrameThatKeepsItsWidget) {
    std::shared_ptr<Widget> b = window->AddByType(301);
    Run("function obj:Keep(w, f, pos, clicks)\n"
        "  kept = f self.log[#self.log + 1] = tostring(f and getmetatable(f).__name) end");
    b->SetEvent(WidgetEvent::OnPressStart, "Keep");
    b->FirePressStart(&b->frame, {0, 0}, 1);
    EXPECT_EQ(TakeLog(), "UIFrame");
    b->FirePressStart(nullptr, {0, 0}, 1);
    EXPECT_EQ(TakeLog(), "nil") << "no frame";
    // Repeated because the start without a frame has just set the global `kept` to nil; now it
    // holds a frame again.
    b->FirePressStart(&b->frame, {0, 0}, 1);
    TakeLog();
    // The script's frame value outlives the button's removal without dangling.
    std::weak_ptr<Widget> weak = b;
    window->RemoveChild(b);
    b.reset();
    Run("collectgarbage()"); // the handlers' widget arguments
    EXPECT_FALSE(weak.expired()) << "the script's frame holds its widget";
    Run("kept = nil collectgarbage()");
    EXPECT_TRUE(weak.expired());
}

// The inner popup is owned by the outer one, which is owned by the window. Neither popup has a
// script object at first, so the search goes up the chain until it finds one.
TEST_F(WidgetEvents, PopupsFindTheirHandlersInTheirOwners) {
    yq::test::LogCapture log;
    std::shared_ptr<Window> popup = ui.CreateWindow("popup");
    std::shared_ptr<Window> inner = ui.CreateWindow("inner");
    popup->popupOwner = window;
    inner->popupOwner = popup;
    std::shared_ptr<Widget> b = inner->AddByType(301);
    Run("function obj:Who(w) self.log[#self.log + 1] = (self == obj) and 'owner' or 'other' end");
    b->SetEvent(WidgetEvent::OnHover, "Who");
    b->FireHover();
    EXPECT_EQ(TakeLog(), "owner") << "up the chain of owners, with the owner's object as self";
    const Window* where = nullptr;
    // With true the search goes through the owners, and the third argument receives the window
    // whose object had the function. A reference with a null State() means that nothing was found.
    EXPECT_NE(inner->FindLuaFunction("Who", true, &where).State(), nullptr);
    EXPECT_EQ(where, window.get());
    EXPECT_EQ(inner->FindLuaFunction("Who").State(), nullptr) << "lifecycle lookups search no owner";
    // A popup with an object of its own that lacks the function finds nothing.
    Run("popupObj = {}");
    lua_getglobal(L, "popupObj");
    // The search stops at the first window that has an object, even if the function is missing
    // there, so the owner's Who is no longer reached.
    popup->obj = lua::LuaRef::Pop(L);
    b->FireHover();
    EXPECT_EQ(TakeLog(), "");
    EXPECT_TRUE(log.Contains("CallEvent: function Who not found"));
    // Owners that loop end the search.
    popup->obj.Reset();
    // The popup's object was reset above, so the search goes past it, and the two popups now own
    // each other. Without an end to the loop this lookup would never return.
    popup->popupOwner = inner;
    EXPECT_EQ(inner->FindLuaFunction("Who", true, nullptr).State(), nullptr);
    // Undoes the loop, so the popups no longer refer to each other when the fixture shuts down.
    popup->popupOwner.reset();
    inner->popupOwner.reset();
}

} // namespace
} // namespace yq::ui
