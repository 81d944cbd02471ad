// Widget events: the bindings (by function name and by Lua function), the dispatch to
// the window's script and the raise operations the UI's input handling calls.
//
// Every raise operation holds the widget (and the widgets it forwards to) through a
// shared reference until its dispatch returns, and every dispatch reads the binding it
// calls only before any script code runs (the function is on the stack by then): a
// handler may delete the widget, its window or rebind the event.

#include "Core/Script/AnyVar.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaState.h"
#include "Core/Script/Math/TVector2.h"
#include "Core/Thread/Logging.h"
#include "MUI/UITypes.h"

#include <lua.hpp>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <stdexcept>
#include <type_traits>

namespace yq::ui {

namespace {

// The extra arguments' pusher as the dispatch sees it: a view of a callable that lives
// through the raise (a raise's own lambda, or a caller's EventArgs), so no std::function
// is made and destroyed for each raise. Empty: no extra arguments.
class ArgsView {
public:
    ArgsView() = default;
    ArgsView(const EventArgs& f) {
        if (f) {
            obj_ = &f;
            call_ = [](const void* o, lua_State* L) { return (*static_cast<const EventArgs*>(o))(L); };
        }
    }
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, ArgsView> && !std::is_same_v<std::remove_cvref_t<F>, EventArgs>)
    ArgsView(const F& f)
        : obj_(&f), call_([](const void* o, lua_State* L) { return (*static_cast<const F*>(o))(L); }) {}
    explicit operator bool() const { return call_ != nullptr; }
    int operator()(lua_State* L) const { return call_(obj_, L); }

private:
    const void* obj_ = nullptr;
    int (*call_)(const void*, lua_State*) = nullptr;
};

// The widget's UI, as its own frame's `GetUI` finds it (the frame's owner is the widget),
// read inline: every raise with a handler asks for it.
UI* OwnUI(Widget& w) {
    const Window* owner = w.GetOwnerWindow();
    return owner != nullptr ? owner->ui : nullptr;
}

LuaState* UIStateOf(Widget& w) {
    UI* ui = OwnUI(w);
    LuaState* state = ui != nullptr ? ui->GetLuaState() : nullptr;
    return state != nullptr && state->IsOpen() ? state : nullptr;
}

// Keeps a widget alive across a dispatch (empty for a widget without a self link,
// which its outside owner keeps alive).
std::shared_ptr<Widget> Hold(Widget* w) { return w != nullptr ? w->GetSelf() : nullptr; }

// Whether a value change runs script code on the widget.
bool HasValueChangeHandler(const Widget& w);

const WidgetLuaEvent* FindBinding(const std::vector<WidgetLuaEvent>& list, WidgetEvent e) {
    for (const WidgetLuaEvent& b : list)
        if (b.event == e)
            return &b;
    return nullptr;
}

const WidgetLuaEventEx* FindBinding(const std::vector<WidgetLuaEventEx>& list, WidgetEvent e) {
    for (const WidgetLuaEventEx& b : list)
        if (b.event == e)
            return &b;
    return nullptr;
}

bool HasValueChangeHandler(const Widget& w) {
    return FindBinding(w.luaEvents, WidgetEvent::OnValueChange) != nullptr ||
           FindBinding(w.luaEventsEx, WidgetEvent::OnValueChange) != nullptr;
}

// Whether a handler's name holds a zero byte, which its C string would cut short. Names
// are short: a plain loop, with no call into the C library.
bool HasZeroByte(const std::string& name) {
    for (const char c : name)
        if (c == '\0')
            return true;
    return false;
}

bool IsCallable(lua_State* L, int index) {
    const int t = lua_type(L, index);
    if (t == LUA_TFUNCTION)
        return true;
    if (t != LUA_TTABLE && t != LUA_TUSERDATA)
        return false;
    const bool has = luaL_getmetafield(L, index, "__call") != LUA_TNIL;
    if (has)
        lua_pop(L, 1);
    return has;
}

// Pushes the function (unless `fn` is null: it is on the stack already, with the
// `onStack` leading values above it), the leading values, the widget and the extra
// arguments, and calls them through the state's safe call into `result`. `roomMade`:
// the caller made room for eight values above the function and its leading values.
[[gnu::always_inline]] inline void CallHandler(LuaState& state, Widget* widget, const lua::LuaRef* fn, const lua::LuaRef* self,
                 lua::CallResult& result, ArgsView args, int onStack = 0, bool roomMade = false) {
    lua_State* L = state.L();
    if (!roomMade)
        lua::EnsureStack(L, 8);
    if (fn != nullptr) {
        result.Release();
        fn->Push(L);
    }
    int n = onStack;
    if (self != nullptr) {
        self->Push(L);
        ++n;
    }
    // The raise holds the widget: its object is pushed without another reference.
    Widget::PushHeldLuaObj(widget, L);
    ++n;
    if (args)
        n += args(L);
    // The room made covers the safe call's own pushes while the values pushed here leave
    // three of the eight.
    CallSafelyInto(state, n, result, roomMade && n - onStack <= 5);
}

} // namespace

// ---- bindings ------------------------------------------------------------------------------

void Widget::SetEvent(WidgetEvent event, const std::string& func) {
    auto it = std::find_if(luaEvents.begin(), luaEvents.end(), [&](const auto& b) { return b.event == event; });
    if (func.empty()) {
        if (it != luaEvents.end())
            luaEvents.erase(it);
        return;
    }
    if (it != luaEvents.end())
        it->func = func;
    else
        luaEvents.push_back({event, func});
}

void Widget::SetEventEx(WidgetEvent event, lua_State* L, int index) {
    auto it = std::find_if(luaEventsEx.begin(), luaEventsEx.end(), [&](const auto& b) { return b.event == event; });
    if (lua_type(L, index) == LUA_TNIL) {
        if (it != luaEventsEx.end())
            luaEventsEx.erase(it);
        return;
    }
    if (lua_type(L, index) == LUA_TNONE || !IsCallable(L, index))
        throw std::runtime_error("Widget::SetEventEx: invalid function type");
    lua::LuaRef fn(L, index);
    if (it != luaEventsEx.end())
        it->function = std::move(fn);
    else
        luaEventsEx.push_back({event, std::move(fn)});
}

void Widget::ReleaseLuaRefs() {
    heldLuaObj_.Reset();
    luaEventsEx.clear();
    committedValue.Reset();
}

bool Widget::HasDropHandler() const {
    return FindBinding(luaEvents, WidgetEvent::OnDragOver) != nullptr ||
           FindBinding(luaEventsEx, WidgetEvent::OnDragOver) != nullptr;
}

Widget* Widget::FindDropTarget() {
    for (Widget* w = this; w != nullptr; w = w->GetParent())
        if (w->HasDropHandler())
            return w;
    return nullptr;
}

Widget* Widget::FindDragTarget() {
    Widget* w = this;
    // Each step moves strictly up, so the walk ends at the root.
    while (w->GetParent() != nullptr) {
        if (Widget* composite = w->FindCompositeAncestor()) {
            w = composite;
            continue;
        }
        Widget* parent = w->GetParent();
        Widget* panel = parent->GetType() == 312 ? parent : parent->FindButtonPanelAncestor();
        if (panel == nullptr)
            break;
        w = panel;
    }
    return w;
}

// ---- dispatch ------------------------------------------------------------------------------

lua::LuaRef YQAnyListToLuaTable(const std::vector<YQAny>& list, lua_State* L) {
    lua::EnsureStack(L, 3);
    const int n = list.size() > static_cast<std::size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(list.size());
    lua_createtable(L, n, 0);
    for (int i = 0; i < n; ++i) {
        AnyVar::PushShared(L, std::make_shared<YQAny>(list[static_cast<std::size_t>(i)]));
        lua_rawseti(L, -2, i + 1);
    }
    return lua::LuaRef::Pop(L);
}

bool IsFalseResult(const lua::CallResult& result) {
    if (!result.Ok() || result.Count() < 1 || result.State() == nullptr)
        return false;
    lua_State* L = result.State();
    return lua_type(L, result.Index(0)) == LUA_TBOOLEAN && lua_toboolean(L, result.Index(0)) == 0;
}

namespace {

// The dispatch's messages name the dispatch function whose step reports them (the
// helpers below do the work of all four).
constexpr const char* kTriggerEvent = "yq::ui::TriggerEvent";
constexpr const char* kTriggerEventEx = "yq::ui::TriggerEventEx";
constexpr const char* kTriggerEventRes = "yq::ui::TriggerEventRes";
constexpr const char* kTriggerEventComplete = "yq::ui::TriggerEventComplete";

// The dispatch with the extra arguments as a view; the public entry points below take
// an EventArgs and come here.
// Inline in the raises that take it: a press is one raise by name.
[[gnu::always_inline]] inline bool RaiseByName(Widget* widget, const WidgetLuaEvent& binding, lua::CallResult& result,
                                               ArgsView args) {
    if (widget == nullptr) {
        (yqlogerr)("CallEvent: widget is null", __FILE__, __LINE__, kTriggerEvent);
        return false;
    }
    Window* window = widget->FindWindow();
    if (window == nullptr) {
        (yqlogerr)("CallEvent: window is null", __FILE__, __LINE__, kTriggerEvent);
        return false;
    }
    LuaState* state = UIStateOf(*widget);
    result.Release();
    // The function is looked up at every raise (a script may replace it at any time). A
    // window object that is a table without a metatable is read raw, which runs no script
    // code; the binding is read only up to there. The name goes in as a C string, which
    // Lua's cache of C strings by address turns into its string without hashing the
    // bytes again; a name with a zero byte, which a C string would cut short, takes the
    // old path.
    if (state != nullptr && window->obj.State() == state->L()) {
        lua_State* L = state->L();
        lua::EnsureStack(L, 10); // the object, its function and what CallHandler pushes
        // The object pushed from its registry slot as LuaRef::Push does (nil for no slot),
        // its type from the push.
        const int ref = window->obj.RefId();
        int type = LUA_TNIL;
        if (ref != LUA_NOREF && ref != LUA_REFNIL)
            type = lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        else
            lua_pushnil(L);
        // What a miss leaves above the stack as it was: the object, and its metatable or
        // the value found.
        int pushed = 1;
        if (type == LUA_TTABLE) {
            if (lua_getmetatable(L, -1) != 0)
                pushed = 2;
            else if (!HasZeroByte(binding.func)) {
                // Without a metatable the get is raw: no __index, and no collection step
                // (which could run a finalizer's script) before the function is on the stack.
                pushed = 2;
                if (lua_getfield(L, -1, binding.func.c_str()) == LUA_TFUNCTION) {
                    lua_insert(L, -2); // the function, then its object
                    CallHandler(*state, widget, nullptr, nullptr, result, args, 1, true);
                    return true;
                }
            }
        }
        lua_pop(L, pushed);
    }
    // Any other object (a metatable's __index may run script code, which may rebind the
    // event): the name is copied first.
    const std::string name = binding.func;
    const Window* where = window;
    lua_State* found = state != nullptr ? window->PushLuaFunction(name, true, &where) : nullptr;
    if (found == nullptr || found != state->L()) {
        if (found != nullptr)
            lua_pop(found, 1);
        (yqlogerr)("CallEvent: function " + name + " not found", __FILE__, __LINE__, kTriggerEvent);
        return false;
    }
    // A popup's handler runs on the object of the window that holds it. The object is
    // on the stack before any script runs, so the handler may replace or drop it.
    CallHandler(*state, widget, nullptr, &where->obj, result, args);
    return true;
}

bool RaiseByFunction(Widget* widget, const WidgetLuaEventEx& binding, lua::CallResult& result, ArgsView args) {
    if (widget == nullptr) {
        (yqlogerr)("CallEvent: widget is null", __FILE__, __LINE__, kTriggerEventEx);
        return false;
    }
    if (widget->FindWindow() == nullptr) {
        (yqlogerr)("CallEvent: window is null", __FILE__, __LINE__, kTriggerEventEx);
        return false;
    }
    LuaState* state = UIStateOf(*widget);
    if (state == nullptr || binding.function.State() != state->L() || binding.function.Type() == LUA_TNIL) {
        (yqlogerr)("CallEvent: function is not valid", __FILE__, __LINE__, kTriggerEventEx);
        return false;
    }
    // On the stack before any script runs: the handler may replace the binding.
    result.Release();
    lua::EnsureStack(state->L(), 9); // the function and what CallHandler pushes
    binding.function.Push(state->L());
    CallHandler(*state, widget, nullptr, nullptr, result, args, 0, true);
    return true;
}

bool RaiseRes(Widget* widget, WidgetEvent event, lua::CallResult& result, ArgsView args = {}) {
    if (widget == nullptr) {
        (yqlogerr)("CallEvent: widget is null", __FILE__, __LINE__, kTriggerEventRes);
        return false;
    }
    bool handled = false;
    // The dispatch reads the binding only before any script code runs.
    if (const WidgetLuaEvent* b = FindBinding(widget->luaEvents, event))
        handled = RaiseByName(widget, *b, result, args);
    if (!handled)
        if (const WidgetLuaEventEx* b = FindBinding(widget->luaEventsEx, event))
            handled = RaiseByFunction(widget, *b, result, args);
    return handled;
}

bool Raise(Widget* widget, WidgetEvent event, ArgsView args) {
    if (widget == nullptr) {
        (yqlogerr)("CallEvent: widget is null", __FILE__, __LINE__, kTriggerEvent);
        return false;
    }
    // Most raises find no handler (a hover over a button without one): no call record.
    if (FindBinding(widget->luaEvents, event) == nullptr && FindBinding(widget->luaEventsEx, event) == nullptr)
        return false;
    lua::CallResult result;
    return RaiseRes(widget, event, result, args);
}

bool Raise(Widget* widget, WidgetEvent event) { return Raise(widget, event, ArgsView()); }

bool RaiseComplete(Widget* widget, WidgetEvent event, ArgsView args = {}) {
    if (widget == nullptr) {
        (yqlogerr)("CallEvent: widget is null", __FILE__, __LINE__, kTriggerEventComplete);
        return false;
    }
    lua::CallResult result;
    bool complete = false;
    if (const WidgetLuaEvent* b = FindBinding(widget->luaEvents, event))
        if (RaiseByName(widget, *b, result, args))
            complete = !IsFalseResult(result);
    if (const WidgetLuaEventEx* b = FindBinding(widget->luaEventsEx, event)) {
        result.Release();
        if (RaiseByFunction(widget, *b, result, args) && (complete || !IsFalseResult(result)))
            complete = true;
    }
    return complete;
}

} // namespace

bool TriggerEvent(Widget* widget, const WidgetLuaEvent& binding, lua::CallResult& result, const EventArgs& args) {
    return RaiseByName(widget, binding, result, args);
}

bool TriggerEventEx(Widget* widget, const WidgetLuaEventEx& binding, lua::CallResult& result, const EventArgs& args) {
    return RaiseByFunction(widget, binding, result, args);
}

bool TriggerEventRes(Widget* widget, WidgetEvent event, lua::CallResult& result, const EventArgs& args) {
    return RaiseRes(widget, event, result, args);
}

bool TriggerEvent(Widget* widget, WidgetEvent event, const EventArgs& args) { return Raise(widget, event, args); }

bool TriggerEvent(Widget* widget, WidgetEvent event) { return Raise(widget, event); }

bool TriggerEventComplete(Widget* widget, WidgetEvent event, const EventArgs& args) {
    return RaiseComplete(widget, event, args);
}

// ---- raise operations ------------------------------------------------------------------------

namespace {

// A frame as the handler's UIFrame: it shares the ownership of the widget that owns the
// frame, so the script's value keeps that widget (and with it the frame) alive. Nil for
// no frame, and for a frame whose widget is not held by a self link (its outside owner
// could free it under the script's value).
void PushFrame(lua_State* L, UIFrame* f) {
    std::shared_ptr<Widget> owner = f != nullptr && f->Owner != nullptr ? f->Owner->GetSelf() : nullptr;
    if (owner == nullptr || owner->IsDestroyed()) {
        lua::EnsureStack(L, 1);
        lua_pushnil(L);
        return;
    }
    lua::Push(L, std::shared_ptr<UIFrame>(std::move(owner), f));
}

auto PosArg(TVector2<float> pos) {
    return [pos](lua_State* L) { return lua::Push(L, pos); };
}

// Enabled: the widget's own flag and every ancestor's.
bool Enabled(const Widget& w) { return w.enabled && (w.GetParent() == nullptr || w.GetParent()->IsEnabledInTree()); }

bool IsLabelOrPanel(const Widget& w) {
    const std::uint16_t type = w.GetType(); // one virtual call
    return type == 307 || type == 303;
}

// The widget that shows the value: the composite around it, or itself.
Widget* ValueShower(Widget& w) {
    Widget* composite = w.FindCompositeAncestor();
    return composite != nullptr ? composite : &w;
}

// The drop target's pointer position across its laid-out rectangle (0 to 1).
TVector2<float> RelativePos(const Widget& w, TVector2<float> pos) {
    const UIRect& r = w.frame.Rect;
    return {(pos.x - r.x0) / (r.x1 - r.x0), (pos.y - r.y0) / (r.y1 - r.y0)};
}

// The UI's drag payload as the handler's var (an AnyVar holding a copy; nil without a
// payload) and varList (a new sequence of AnyVars), read when the handler is called.
int PushPayload(Widget& w, lua_State* L) {
    UI* ui = w.frame.GetUI();
    static const DragSession kNone;
    const DragSession& drag = ui != nullptr ? ui->GetDrag() : kNone;
    lua::EnsureStack(L, 2);
    if (drag.payload.HasValue())
        AnyVar::PushShared(L, std::make_shared<YQAny>(drag.payload));
    else
        lua_pushnil(L);
    YQAnyListToLuaTable(drag.items, L).Push(L);
    return 2;
}

auto DragArgs(Widget& w, TVector2<float> rel) {
    return [&w, rel](lua_State* L) {
        const int n = PushPayload(w, L);
        return n + lua::Push(L, rel);
    };
}

// The widget that handles a drag over `w`: its drag target, or the nearest ancestor of
// it that binds OnDragOver (the walk always moves up, so it ends).
Widget* ResolveDropTarget(Widget* w) {
    while (w != nullptr) {
        Widget* target = w->FindDragTarget();
        if (target->HasDropHandler())
            return target;
        Widget* parent = target->GetParent();
        w = parent != nullptr ? parent->FindDropTarget() : nullptr;
    }
    return nullptr;
}

} // namespace

namespace {

// One step of the hover's climb on a widget held meanwhile: the whole raise (gating, hook,
// dispatch); the next button panel up, or null where the climb ends.
Widget* RaiseHoverStep(Widget& w, void (Widget::*hook)(), WidgetEvent event) {
    if (!Enabled(w))
        return nullptr;
    (w.*hook)();
    // Most widgets bind no event at all: no search for this one.
    if (!w.luaEvents.empty() || !w.luaEventsEx.empty())
        Raise(&w, event);
    return !w.IsButtonPanel() ? w.FindButtonPanelAncestor() : nullptr;
}

// Hover (and its end) climbs through the button panels around the widget, nearest first.
void RaiseHover(Widget* w, void (Widget::*hook)(), WidgetEvent event) {
    // Each step moves strictly up, so the walk ends at the root.
    while (w != nullptr) {
        const std::shared_ptr<Widget> keep = Hold(w);
        w = RaiseHoverStep(*w, hook, event);
    }
}


// Focus shows the value of the widget that shows it (a composite around the widget);
// losing focus shows "no value" again where that is set.
void RaiseFocus(Widget& w, void (Widget::*hook)(), bool showNoValue, WidgetEvent event) {
    const std::shared_ptr<Widget> keep = Hold(&w);
    if (!Enabled(w))
        return;
    (w.*hook)();
    Widget* shower = ValueShower(w);
    if (shower->showNoValue)
        shower->ApplyShowNoValue(showNoValue);
    Raise(&w, event);
}

} // namespace

void Widget::FireHover() { RaiseHover(this, &Widget::OnHover, WidgetEvent::OnHover); }
void Widget::FireHoverEnd() { RaiseHover(this, &Widget::OnHoverEnd, WidgetEvent::OnHoverEnd); }
void Widget::FireHoverHeld() {
    // The first step on the caller's hold, the panels above on their own.
    RaiseHover(RaiseHoverStep(*this, &Widget::OnHover, WidgetEvent::OnHover), &Widget::OnHover,
               WidgetEvent::OnHover);
}
void Widget::FireHoverEndHeld() {
    // The first step on the caller's hold, the panels above on their own.
    RaiseHover(RaiseHoverStep(*this, &Widget::OnHoverEnd, WidgetEvent::OnHoverEnd), &Widget::OnHoverEnd,
               WidgetEvent::OnHoverEnd);
}
void Widget::FireFocus() { RaiseFocus(*this, &Widget::OnFocus, false, WidgetEvent::OnFocus); }
void Widget::FireFocusEnd() { RaiseFocus(*this, &Widget::OnFocusEnd, true, WidgetEvent::OnFocusEnd); }

namespace {

// The press and the cancel wait for the widget the press started on.
bool IsPressed(Widget& w) {
    UI* ui = w.frame.GetUI();
    return ui != nullptr && ui->GetPressedWidget().get() == &w;
}

// Taken before the dispatch: a handler may take the widget out of its window.
void ClearPressed(UI* ui) {
    if (ui != nullptr)
        ui->SetPressedWidget(nullptr);
}

// A label or panel inside a button panel presses the button panel too: `step` runs the
// hook and the dispatch on it, held alive meanwhile.
template <class Step>
void ForwardPress(Widget& w, Step step) {
    if (!IsLabelOrPanel(w))
        return;
    if (Widget* panel = w.FindButtonPanelAncestor()) {
        const std::shared_ptr<Widget> keepPanel = Hold(panel);
        step(*panel);
    }
}

// The hook and the dispatch of a press or right press on one widget (inline: a press
// is one step of its own).
[[gnu::always_inline]] inline void PressStep(Widget& w, void (Widget::*hook)(UIFrame*, TVector2<float>), WidgetEvent event, UIFrame* f,
               TVector2<float> pos) {
    (w.*hook)(f, pos);
    RaiseComplete(&w, event, PosArg(pos));
}

auto PressStartArgs(UIFrame* f, TVector2<float> mapped, std::uint8_t clicks) {
    return [f, mapped, clicks](lua_State* L) {
        PushFrame(L, f);
        lua::Push(L, mapped);
        lua_pushinteger(L, clicks);
        return 3;
    };
}

} // namespace

void Widget::FirePressStart(UIFrame* f, TVector2<float> pos, std::uint8_t clicks) {
    const std::shared_ptr<Widget> keep = Hold(this);
    if (!Enabled(*this))
        return;
    if (UI* ui = frame.GetUI())
        ui->SetPressedWidget(keep);
    const TVector2<float> mapped = f != nullptr ? f->ScreenToLayout(pos) : pos;
    OnPressStart(f, mapped, clicks);
    RaiseComplete(this, WidgetEvent::OnPressStart, PressStartArgs(f, mapped, clicks));
    ForwardPress(*this, [&](Widget& panel) {
        panel.OnPressStart(f, mapped, clicks);
        RaiseComplete(&panel, WidgetEvent::OnPressStart, PressStartArgs(f, mapped, clicks));
    });
}

void Widget::FirePressCancel() {
    const std::shared_ptr<Widget> keep = Hold(this);
    if (!Enabled(*this) || !IsPressed(*this))
        return;
    UI* ui = frame.GetUI();
    OnPressCancel();
    Raise(this, WidgetEvent::OnPressCancel);
    ClearPressed(ui);
    ForwardPress(*this, [](Widget& panel) {
        panel.OnPressCancel();
        Raise(&panel, WidgetEvent::OnPressCancel);
    });
}

void Widget::FirePress(UIFrame* f, TVector2<float> pos) {
    const std::shared_ptr<Widget> keep = Hold(this);
    // The UI is found once: for the pressed check and for the clear after the dispatch.
    UI* ui = OwnUI(*this);
    if (!Enabled(*this) || ui == nullptr || ui->GetPressedWidget().get() != this)
        return;
    PressStep(*this, &Widget::OnPress, WidgetEvent::OnPress, f, pos);
    ClearPressed(ui);
    ForwardPress(*this, [&](Widget& panel) { PressStep(panel, &Widget::OnPress, WidgetEvent::OnPress, f, pos); });
}

void Widget::FireRightPress(UIFrame* f, TVector2<float> pos) {
    const std::shared_ptr<Widget> keep = Hold(this);
    if (!Enabled(*this))
        return;
    PressStep(*this, &Widget::OnRightPress, WidgetEvent::OnRightPress, f, pos);
    ForwardPress(*this,
                 [&](Widget& panel) { PressStep(panel, &Widget::OnRightPress, WidgetEvent::OnRightPress, f, pos); });
}

void Widget::FireMouseMove(UIFrame* f, TVector2<float> pos) {
    const std::shared_ptr<Widget> keep = Hold(this);
    if (!Enabled(*this))
        return;
    const TVector2<float> mapped = f != nullptr ? f->ScreenToLayout(pos) : pos;
    OnMouseMove(f, mapped);
    Raise(this, WidgetEvent::OnMouseMove, PosArg(mapped));
}

namespace {
// A key event: the hook with the code, the script with the key's name.
void RaiseKey(Widget& w, void (Widget::*hook)(std::uint32_t), WidgetEvent event, std::uint32_t key,
              const std::string& keyName) {
    const std::shared_ptr<Widget> keep = Hold(&w);
    if (!Enabled(w))
        return;
    (w.*hook)(key);
    Raise(&w, event, [&keyName](lua_State* L) { return lua::Push(L, keyName); });
}
} // namespace

void Widget::FireKeyDown(std::uint32_t key, const std::string& keyName) {
    RaiseKey(*this, &Widget::OnKeyDown, WidgetEvent::OnKeyDown, key, keyName);
}

void Widget::FireKeyUp(std::uint32_t key, const std::string& keyName) {
    RaiseKey(*this, &Widget::OnKeyUp, WidgetEvent::OnKeyUp, key, keyName);
}

bool Widget::FireDragOver(std::shared_ptr<Widget>* target, TVector2<float> pos) {
    const std::shared_ptr<Widget> keep = Hold(this);
    Widget* drop = ResolveDropTarget(this);
    if (drop == nullptr)
        return false;
    const std::shared_ptr<Widget> keepDrop = Hold(drop);
    drop->OnDragOver(pos);
    lua::CallResult result;
    const bool called =
        RaiseRes(drop, WidgetEvent::OnDragOver, result, DragArgs(*drop, RelativePos(*drop, pos)));
    // A failed handler is no acceptance: a script error never takes a drop.
    const bool accepted = called && result.Ok() && !IsFalseResult(result);
    if (accepted && target != nullptr)
        *target = keepDrop ? keepDrop : nullptr;
    return accepted;
}

bool Widget::FireDrop(TVector2<float> pos) {
    const std::shared_ptr<Widget> keep = Hold(this);
    Widget* drop = ResolveDropTarget(this);
    if (drop == nullptr)
        return false;
    const std::shared_ptr<Widget> keepDrop = Hold(drop);
    drop->OnDrop(pos);
    const TVector2<float> rel = RelativePos(*drop, pos);
    lua::CallResult over;
    const bool called = RaiseRes(drop, WidgetEvent::OnDragOver, over, DragArgs(*drop, rel));
    if (!called || !over.Ok() || IsFalseResult(over))
        return false;
    over.Release();
    lua::CallResult end;
    const bool ended = RaiseRes(drop, WidgetEvent::OnDragEnd, end, DragArgs(*drop, rel));
    return ended && end.Ok() && !IsFalseResult(end);
}

void Widget::FireDragLeave() {
    const std::shared_ptr<Widget> keep = Hold(this);
    Widget* drop = ResolveDropTarget(this);
    if (drop == nullptr)
        return;
    const std::shared_ptr<Widget> keepDrop = Hold(drop);
    drop->OnDragLeave();
    Raise(drop, WidgetEvent::OnDragLeave);
}

bool Widget::FireDragStart(std::shared_ptr<Widget>* source) {
    const std::shared_ptr<Widget> keep = Hold(this);
    Widget* target = FindDragTarget();
    const std::shared_ptr<Widget> keepTarget = Hold(target);
    target->OnDragStart();
    UI* ui = target->frame.GetUI();
    if (ui != nullptr) {
        ui->GetDrag().label.clear();
        ui->GetDrag().kindLabel.clear();
    }
    lua::CallResult result;
    if (!RaiseRes(target, WidgetEvent::OnDragStart, result) || !result.Ok())
        return false;
    // Nothing, or nil, first is the handler's "no drag here" (a nil converts to a value
    // of its own, which would start a drag of nothing).
    lua_State* L = result.State();
    if (L == nullptr || result.Count() < 1 || lua_isnil(L, result.Index(0)))
        return false;
    YQAny payload;
    if (!YQAny::FromSolObject(payload, result.Ref(0)))
        return false;
    std::vector<YQAny> items;
    if (result.Count() >= 2 && lua_type(L, result.Index(1)) == LUA_TTABLE) {
        // A raw walk: the table's own entries, no metamethod runs.
        lua::EnsureStack(L, 3);
        const int list = result.Index(1);
        lua_pushnil(L);
        while (lua_next(L, list) != 0) {
            YQAny item;
            if (YQAny::FromSolObject(item, lua::LuaRef(L, -1)))
                items.push_back(std::move(item));
            lua_pop(L, 1);
        }
    }
    result.Release();
    // The UI may have gone with the handler's window: the drag then has nowhere to run.
    ui = target->frame.GetUI();
    if (ui == nullptr || !keepTarget)
        return false;
    if (!ui->StartDragNow(keepTarget, payload, std::move(items)))
        return false;
    if (source != nullptr)
        *source = keepTarget;
    return true;
}

void Widget::FireDragSession(bool active) {
    const std::shared_ptr<Widget> keep = Hold(this);
    OnDragSession(active);
    if (IsDestroyed())
        return;
    lua::CallResult result;
    RaiseRes(this, WidgetEvent::OnDragSession, result, [this, active](lua_State* L) {
        lua_pushboolean(L, active ? 1 : 0);
        return 1 + PushPayload(*this, L);
    });
}

// ---- values --------------------------------------------------------------------------------

lua::LuaRef Widget::GetValueIntoLuaObj(lua_State*) { return lua::LuaRef(); }

bool Widget::FireValueChange() { return ReportValueChange(HasValueChangeHandler(*this)); }

bool Widget::ReportValueChange(bool handled) {
    // The value is made in Lua only for a handler (a typed key would make a string).
    if (!handled)
        return false;
    LuaState* state = UIStateOf(*this);
    lua::LuaRef value = state != nullptr ? GetValueIntoLuaObj(state->L()) : lua::LuaRef();
    return Raise(this, WidgetEvent::OnValueChange, [&value](lua_State* L) {
        value.Push(L);
        return 1;
    });
}

void Widget::FireValueCommit() {
    const std::shared_ptr<Widget> keep = Hold(this);
    LuaState* state = UIStateOf(*this);
    lua::LuaRef value = state != nullptr ? GetValueIntoLuaObj(state->L()) : lua::LuaRef();
    const lua::LuaRef old = committedValue;
    Raise(this, WidgetEvent::OnValueCommit, [&value, &old](lua_State* L) {
        value.Push(L);
        old.Push(L);
        return 2;
    });
    committedValue = std::move(value);
}

bool Widget::NotifyValueChangeToAll() {
    // A widget is held while a handler of its own may run (typing reports every key, so
    // one without a handler is not held for nothing).
    // Asked once: nothing runs between the question and the report.
    const bool handled = HasValueChangeHandler(*this);
    const std::shared_ptr<Widget> keep = handled ? Hold(this) : nullptr;
    bool result = handled || HasPrivateChildren() ? ReportValueChange(handled) : false;
    // The composites around the widget report the change too (a part of a vector box),
    // as the tree is once each handler is done.
    Widget* at = this;
    while (Widget* composite = at->FindCompositeAncestor()) {
        const bool composed = HasValueChangeHandler(*composite);
        const std::shared_ptr<Widget> keepComposite = composed ? Hold(composite) : nullptr;
        result = composite->ReportValueChange(composed);
        at = composite;
    }
    return result;
}

void Widget::NotifyValueCommit() {
    const std::shared_ptr<Widget> keep = Hold(this);
    FireValueCommit();
    Widget* at = this;
    while (Widget* parent = at->GetParent()) {
        Widget* composite = parent->HasPrivateChildren() ? parent : parent->FindCompositeAncestor();
        if (composite == nullptr)
            break;
        const std::shared_ptr<Widget> keepComposite = Hold(composite);
        composite->FireValueCommit();
        at = composite;
    }
}

void Widget::MarkValueGestureStart() {
    LuaState* state = UIStateOf(*this);
    if (state == nullptr)
        return;
    for (Widget* at = this; at != nullptr;) {
        at->committedValue = at->GetValueIntoLuaObj(state->L());
        Widget* parent = at->GetParent();
        at = parent == nullptr ? nullptr : parent->HasPrivateChildren() ? parent : parent->FindCompositeAncestor();
    }
}

} // namespace yq::ui
