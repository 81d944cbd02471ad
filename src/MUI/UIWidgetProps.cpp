// The members every widget class shares in Lua: identity, tree and state, layout, look
// and text style, the event bindings. One row binds and documents each member; the
// widget classes list these rows in their own records.

#include "MUI/UITypes.h"
#include "Core/Globals/UIVocabulary.h"
#include "MUI/UIValueLua.h"
#include "MUI/UIWidgetLua.h"

#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaClass.h"
#include "Core/Script/LuaVectorArgs.h"
#include "Core/Script/Math/Color.h"
#include "Core/Script/Math/TVector2.h"
#include "Core/YQType.h"

#include <lua.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace yq::ui {

namespace {

// A word's value in one of the UI's word tables, and a value's word with a fallback.
std::optional<std::uint8_t> WordValue(const UIWordTable8& table, const std::string& word) { return table.Value(word); }
std::string WordOf(const UIWordTable8& table, std::uint8_t value, const char* fallback) {
    auto it = table.byValue.find(value);
    return it != table.byValue.end() ? it->second : std::string(fallback);
}

std::string ValueText(lua_State* L, int index) {
    std::size_t n = 0;
    const char* p = lua_tolstring(L, index, &n);
    return p != nullptr ? std::string(p, n) : std::string();
}

// A mode written as a number: Lua's integer conversion, low eight bits; anything that
// is no number or string is the binding layer's type error.
std::uint8_t ModeNumber(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TNUMBER)
        throw lua::LuaErrorText{
            lua::ArgErrorText(L, lua::ArgError{index, LUA_TNUMBER, lua::kMsgNotNumber}, "void(unsigned char)")};
    return static_cast<std::uint8_t>(LuaNumberToInteger(L, index) & 0xFF);
}

std::string_view TrimSpaceChars(std::string_view s) {
    const std::size_t a = s.find_first_not_of(' ');
    if (a == std::string_view::npos)
        return {};
    const std::size_t b = s.find_last_not_of(' ');
    return s.substr(a, b - a + 1);
}

std::uint8_t SizeTypeFromText(const std::string& text) {
    if (text == "%")
        return 1;
    if (text == "px")
        return 0;
    if (text == "bc")
        return 2;
    if (text == "r" || text == "ratio")
        return 3;
    throw lua::LuaErrorText{"Widget: invalid sizing '" + text + "' (expected 'px', '%', 'bc', or 'r')"};
}

// A stored sizing mode is always one of the four: the layout never reads another.
UISizeType ToSizeType(std::uint8_t v) { return static_cast<UISizeType>(v <= 3 ? v : 0); }

Colorf ToLuaColor(Colori c) { return c.ToColorf(); }

Colori WhiteBytes() { return Colori{255, 255, 255, 255}; }

// A field of the table or userdata at `owner`, pushed on the stack. Tables are read raw
// (no metamethod runs); a userdata's fields come through its __index inside a protected
// call, whose error becomes the member's Lua error.
int GetFieldSafely(lua_State* L, int owner, const char* key) {
    owner = lua_absindex(L, owner);
    lua::EnsureStack(L, 4);
    if (lua_type(L, owner) == LUA_TTABLE) {
        lua_pushstring(L, key);
        return lua_rawget(L, owner);
    }
    lua_pushcfunction(L, [](lua_State* S) -> int {
        lua_gettable(S, 1);
        return 1;
    });
    lua_pushvalue(L, owner);
    lua_pushstring(L, key);
    if (lua_pcall(L, 2, 1, 0) != LUA_OK) {
        std::string error = lua_type(L, -1) == LUA_TSTRING ? ValueText(L, -1) : std::string("error reading a field");
        lua_pop(L, 1);
        throw lua::LuaErrorText{error};
    }
    return lua_type(L, -1);
}

float FloatField(lua_State* L, int owner, const char* key, float fallback) {
    float v = fallback;
    if (GetFieldSafely(L, owner, key) == LUA_TNUMBER)
        v = static_cast<float>(lua_tonumber(L, -1));
    lua_pop(L, 1);
    return v;
}

std::optional<Colori> ColorField(lua_State* L, int owner, const char* key) {
    std::optional<Colori> c;
    GetFieldSafely(L, owner, key);
    if (LuaIsColorLike(L, -1))
        c = LuaGetColorVec4OrVec3(L, -1).ToColori();
    lua_pop(L, 1);
    return c;
}

bool FieldIsText(lua_State* L, int owner, const char* key, std::string_view text) {
    bool same = false;
    if (GetFieldSafely(L, owner, key) == LUA_TSTRING) {
        std::size_t n = 0;
        const char* p = lua_tolstring(L, -1, &n);
        same = std::string_view(p, n) == text;
    }
    lua_pop(L, 1);
    return same;
}

// An integral number as it is; a fraction is refused like Lua's own integer conversion.
std::int32_t IntegralArg(lua_State* L, int index) {
    lua_Integer i = 0;
    if (lua_isinteger(L, index))
        i = lua_tointeger(L, index);
    else {
        const lua_Number d = lua_tonumber(L, index);
        if (std::floor(d) != d || !lua_numbertointeger(d, &i))
            throw lua::LuaErrorText{"number has no integer representation"};
    }
    return static_cast<std::int32_t>(std::clamp<lua_Integer>(i, INT32_MIN, INT32_MAX));
}

bool IsTableLike(lua_State* L, int index) {
    const int t = lua_type(L, index);
    return t == LUA_TTABLE || t == LUA_TUSERDATA;
}

void ApplyFx(Widget& w, lua_State* L, int index) {
    UIText* text = w.frame.GetTextObject();
    if (text == nullptr)
        return;
    if (!IsTableLike(L, index)) {
        text->SetCornerRound(0.0f);
        text->SetBevel(0.0f);
        text->SetBevelLight(0.125f);
        text->SetMelt(0.0f);
        text->SetGlitch(0.0f);
        text->SetBend(0.0f);
        text->SetTwist(0.0f);
        text->SetWave(0.0f);
        text->SetHollow(0.0f);
        text->SetRevealAmount(0.0f);
        text->SetRevealMask(0);
        text->SetPatternKind(0);
        return;
    }
    index = lua_absindex(L, index);
    text->SetCornerRound(FloatField(L, index, "cornerRound", 0.0f));
    text->SetBevel(FloatField(L, index, "bevel", 0.0f));
    text->SetBevelLight(FloatField(L, index, "bevelLight", 0.125f));
    text->SetMelt(FloatField(L, index, "melt", 0.0f));
    text->SetGlitch(FloatField(L, index, "glitch", 0.0f));
    text->SetBend(FloatField(L, index, "bend", 0.0f));
    text->SetTwist(FloatField(L, index, "twist", 0.0f));
    text->SetWave(FloatField(L, index, "wave", 0.0f));
    text->SetHollow(FloatField(L, index, "hollow", 0.0f));
    GetFieldSafely(L, index, "reveal");
    w.SetTextRevealFromLua(L, -1);
    lua_pop(L, 1);
    GetFieldSafely(L, index, "pattern");
    w.SetTextPatternFromLua(L, -1);
    lua_pop(L, 1);
}

void ApplyFill(Widget& w, lua_State* L, int index) {
    UIText* text = w.frame.GetTextObject();
    if (text == nullptr)
        return;
    if (lua_type(L, index) != LUA_TTABLE) {
        text->SetFill(false, WhiteBytes(), 0);
        return;
    }
    index = lua_absindex(L, index);
    if (std::optional<Colori> top = ColorField(L, index, "top")) {
        text->color = *top;
        text->SetDirtyAndNotify();
    }
    const std::optional<Colori> bottom = ColorField(L, index, "bottom");
    const bool alongX = FieldIsText(L, index, "along", "x");
    text->SetFill(bottom.has_value(), bottom.value_or(WhiteBytes()), alongX ? 1 : 0);
}

void ApplyLayers(Widget& w, lua_State* L, int index) {
    UIText* text = w.frame.GetTextObject();
    if (text == nullptr)
        return;
    std::vector<UITextLayer> layers;
    if (lua_type(L, index) == LUA_TTABLE) {
        index = lua_absindex(L, index);
        lua::EnsureStack(L, 4);
        for (lua_Integer i = 1;; ++i) {
            if (lua_rawgeti(L, index, i) == LUA_TNIL) {
                lua_pop(L, 1);
                break;
            }
            if (!IsTableLike(L, -1)) {
                lua_pop(L, 1);
                continue;
            }
            if (layers.size() >= Widget::kMaxTextLayers) {
                lua_pop(L, 1);
                throw lua::LuaErrorText{"layers: at most " + std::to_string(Widget::kMaxTextLayers) + " layers"};
            }
            const int e = lua_gettop(L);
            UITextLayer layer;
            if (GetFieldSafely(L, e, "d") == LUA_TNUMBER)
                layer.d = static_cast<float>(lua_tonumber(L, -1));
            lua_pop(L, 1);
            layer.soft = FloatField(L, e, "soft", 0.0f);
            layer.hollow = FloatField(L, e, "hollow", 0.0f);
            GetFieldSafely(L, e, "off");
            if (const auto* off = lua::UsertypeTraits<TVector2<float>>::TryGet(L, -1))
                layer.off = *off;
            lua_pop(L, 1);
            layer.color = ColorField(L, e, "color").value_or(WhiteBytes());
            if (std::optional<Colori> bottom = ColorField(L, e, "colorBottom")) {
                layer.colorBottom = *bottom;
                layer.hasColorBottom = true;
                layer.along = FieldIsText(L, e, "along", "x") ? 1 : 0;
            }
            layers.push_back(layer);
            lua_pop(L, 1);
        }
    }
    text->SetLayers(std::move(layers));
}

// The event binding properties: by function ("...Ex") for every event, by name for all
// but OnRightPress and OnDragSession.
struct EventRow {
    WidgetEvent event;
    const char* exName;
    const char* exHead;
    const char* exDoc;
    const char* name;
    const char* nameDoc;
};

constexpr const char* kReceives = " Receives the widget and event-specific arguments.";

std::string OnExHead(const char* name) { return std::string(name) + " : fun(widget : Widget, ...)"; }

const std::vector<EventRow>& EventRows() {
    static const std::vector<EventRow> rows{
        {WidgetEvent::OnHover, "onHoverEx", nullptr, "Lua function called when the mouse enters the widget.", "onHover",
         "Name of the window-script function called when the mouse enters the widget."},
        {WidgetEvent::OnHoverEnd, "onHoverEndEx", nullptr, "Lua function called when the mouse leaves the widget.",
         "onHoverEnd", "Name of the window-script function called when the mouse leaves the widget."},
        {WidgetEvent::OnFocus, "onFocusEx", nullptr, "Lua function called when the widget gains keyboard focus.",
         "onFocus", "Name of the window-script function called when the widget gains keyboard focus."},
        {WidgetEvent::OnFocusEnd, "onFocusEndEx", nullptr, "Lua function called when the widget loses keyboard focus.",
         "onFocusEnd", "Name of the window-script function called when the widget loses keyboard focus."},
        {WidgetEvent::OnPressStart, "onPressStartEx", nullptr, "Lua function called when a press begins.",
         "onPressStart", "Name of the window-script function called when a press begins."},
        {WidgetEvent::OnPressCancel, "onPressCancelEx", nullptr, "Lua function called when a press is canceled.",
         "onPressCancel", "Name of the window-script function called when a press is canceled."},
        {WidgetEvent::OnPress, "onPressEx", nullptr, "Lua function called when the widget is clicked.", "onPress",
         "Name of the window-script function called when the widget is clicked (use onPressEx to assign a Lua "
         "function directly)."},
        {WidgetEvent::OnMouseMove, "onMouseMoveEx", nullptr,
         "Lua function called when the mouse moves over the widget while pressed.", "onMouseMove",
         "Name of the window-script function called when the mouse moves over the widget while pressed."},
        {WidgetEvent::OnKeyDown, "onKeyDownEx", "onKeyDownEx : fun(widget : Widget, key : string)",
         "Lua function called on key-down while the widget is focused. Receives the widget and the key name, "
         "spelled as in Input:KeyDown (\"Return\", \"Escape\", \"A\").",
         "onKeyDown",
         "Name of the window-script function called on key-down while the widget is focused. Receives (widget, "
         "key), the key name spelled as in Input:KeyDown."},
        {WidgetEvent::OnKeyUp, "onKeyUpEx", "onKeyUpEx : fun(widget : Widget, key : string)",
         "Lua function called on key-up while the widget is focused. Receives the widget and the key name, spelled "
         "as in Input:KeyDown.",
         "onKeyUp",
         "Name of the window-script function called on key-up while the widget is focused. Receives (widget, key), "
         "the key name spelled as in Input:KeyDown."},
        {WidgetEvent::OnValueChange, "onValueChangeEx", nullptr,
         "Lua function called when the widget's value changes via user interaction.", "onValueChange",
         "Name of the window-script function called when the widget's value changes via user interaction."},
        {WidgetEvent::OnDragStart, "onDragStartEx", "onDragStartEx : fun(widget : Widget) : any",
         "Lua function called when a drag operation starts on this widget. Return the drag payload (Object, "
         "ServerObject, string, ...) to start a drag, plus optionally a second return value with a table of "
         "payloads; return nil to not start one.",
         "onDragStart", "Name of the window-script function called when a drag operation starts on this widget."},
        {WidgetEvent::OnDragOver, "onDragOverEx",
         "onDragOverEx : fun(widget : Widget, var : any, varList : table, pos : Vec2) : boolean?",
         "Lua function called when another widget is dragged over this one. var/varList = the dragged payload(s), "
         "pos = position within the widget (0..1). Return false to reject the drop; anything else accepts.",
         "onDragOver", "Name of the window-script function called when another widget is dragged over this one."},
        {WidgetEvent::OnDragEnd, "onDragEndEx",
         "onDragEndEx : fun(widget : Widget, var : any, varList : table, pos : Vec2) : boolean?",
         "Lua function called when a drag is dropped on this widget (only if onDragOverEx accepted). var/varList = "
         "the dropped payload(s), pos = position within the widget (0..1). Return false to reject the drop.",
         "onDragEnd", "Name of the window-script function called when a drag operation ends."},
        {WidgetEvent::OnDragLeave, "onDragLeaveEx", "onDragLeaveEx : fun(widget : Widget)",
         "Lua function called when a dragged widget leaves this one.", "onDragLeave",
         "Name of the window-script function called when a dragged widget leaves this one."},
        {WidgetEvent::OnRightPress, "onRightPressEx", nullptr, "Lua function called when the widget is right-clicked.",
         nullptr, nullptr},
        {WidgetEvent::OnValueCommit, "onValueCommitEx",
         "onValueCommitEx : fun(widget : Widget, value : any, oldValue : any)",
         "Lua function called once when an edit gesture finishes (scrub released, typed edit confirmed) and the value "
         "differs from the gesture start. Receives the widget, the committed value and the value from before the "
         "gesture \xE2\x80\x94 e.g. for one-step undo.",
         "onValueCommit",
         "Name of the window-script function called once when an edit gesture finishes with a changed value (see "
         "onValueCommitEx). Receives (widget, value, oldValue)."},
        {WidgetEvent::OnDragSession, "onDragSessionEx",
         "onDragSessionEx : fun(widget : Widget, active : boolean, var : any, varList : table)",
         "Lua function called on every drop target (any widget with onDragOver wired) when a drag STARTS anywhere "
         "(active=true) and when it ends (active=false) - unlike onDragOver, which only fires once the cursor is "
         "already over this widget. Use it to show the widget as an available target for a payload it would accept: "
         "test var the same way onDragOverEx does. Fires on every exit path, including a cancelled drag, so the "
         "'available' look always gets cleared.",
         nullptr, nullptr},
    };
    return rows;
}

// The documented description of a function-handler row: the ones without their own
// head end in the shared "Receives ..." sentence.
std::string ExDoc(const EventRow& r) { return r.exHead ? std::string(r.exDoc) : std::string(r.exDoc) + kReceives; }

// The order the name-handler rows are documented in (onPress first).
constexpr WidgetEvent kNameRowOrder[] = {
    WidgetEvent::OnPress,      WidgetEvent::OnPressStart,  WidgetEvent::OnPressCancel, WidgetEvent::OnHover,
    WidgetEvent::OnHoverEnd,   WidgetEvent::OnFocus,       WidgetEvent::OnFocusEnd,    WidgetEvent::OnMouseMove,
    WidgetEvent::OnKeyDown,    WidgetEvent::OnKeyUp,       WidgetEvent::OnValueChange, WidgetEvent::OnValueCommit,
    WidgetEvent::OnDragStart,  WidgetEvent::OnDragOver,    WidgetEvent::OnDragLeave,   WidgetEvent::OnDragEnd};

const EventRow& RowOf(WidgetEvent e) {
    for (const EventRow& r : EventRows())
        if (r.event == e)
            return r;
    return EventRows().front();
}

// Pushes a widget as its class's Lua object (nil for none).
LuaPusher WidgetOut(Widget* w) {
    std::shared_ptr<Widget> held = w != nullptr ? w->GetSelf() : nullptr;
    return {[held](lua_State* L) { Widget::GetSelfIntoLuaObj(held, L); }};
}

// The rows bound on the base class (a property's getter and setter take the widget).
template <class G, class S>
void Prop(LuaClass<Widget>& cls, const char* def, const char* doc, G get, S set) {
    cls.Prop(def, doc, std::move(get), std::move(set));
}

UIFrame& Content(Widget& w) {
    UIFrame* f = w.GetContentFrame();
    return f != nullptr ? *f : w.frame;
}

void SetCorner(UIFrame& f, std::array<float, 4>& field, std::size_t i, float v) {
    if (field[i] == v)
        return;
    field[i] = v;
    f.NotifyOwner();
}

} // namespace

// ---- the plain conversions ------------------------------------------------------------------

TVector2<float> Widget::LuaToVec2(lua_State* L, int index, const char* member) {
    if (const auto* v = lua::UsertypeTraits<TVector2<float>>::TryGet(L, index))
        return *v;
    if (const auto* v = lua::UsertypeTraits<TVector2<int>>::TryGet(L, index))
        return {static_cast<float>(v->x), static_cast<float>(v->y)};
    if (lua_type(L, index) == LUA_TNUMBER) {
        const float f = static_cast<float>(lua_tonumber(L, index));
        return {f, f};
    }
    throw lua::LuaErrorText{std::string("Widget: '") + member + "' expects a Vec2 or number"};
}

std::uint8_t Widget::ParsePosType(lua_State* L, int index) {
    if (lua_type(L, index) == LUA_TSTRING) {
        const std::string text = ValueText(L, index);
        if (text == "%" || text == "percent" || text == "Percent")
            return 2;
        if (text == "inline" || text == "Inline")
            return 0;
        if (text == "fixed" || text == "Fixed")
            return 1;
        throw lua::LuaErrorText{"Widget: invalid posType '" + text + "' (expected 'inline', 'fixed', or '%')"};
    }
    return ModeNumber(L, index);
}

std::uint8_t Widget::ParseSizeType(lua_State* L, int index) {
    if (lua_type(L, index) == LUA_TSTRING)
        return SizeTypeFromText(ValueText(L, index));
    return ModeNumber(L, index);
}

std::uint8_t Widget::ParsePropertyMode(lua_State* L, int index) {
    if (lua_type(L, index) == LUA_TSTRING) {
        const std::string text = ValueText(L, index);
        const std::optional<std::uint8_t> mode = WordValue(UIPropertyModeWords(), text);
        if (!mode)
            throw lua::LuaErrorText{"Widget: invalid property mode: " + text};
        return *mode;
    }
    return ModeNumber(L, index);
}

void Widget::SetSizingFromLua(lua_State* L, int index) {
    if (lua_type(L, index) == LUA_TSTRING) {
        const std::string text = ValueText(L, index);
        const std::size_t comma = text.find(',');
        if (comma != std::string::npos) {
            const std::string left(TrimSpaceChars(std::string_view(text).substr(0, comma)));
            const std::string right(TrimSpaceChars(std::string_view(text).substr(comma + 1)));
            frame.SetSizeTypeX(ToSizeType(SizeTypeFromText(left)));
            SetSizeTypeY(ToSizeType(SizeTypeFromText(right)));
            return;
        }
    }
    const UISizeType t = ToSizeType(ParseSizeType(L, index));
    frame.SetSizeTypeX(t);
    SetSizeTypeY(t);
}

void Widget::SetTextRevealFromLua(lua_State* L, int index) {
    UIText* text = frame.GetTextObject();
    if (text == nullptr)
        return;
    index = lua_absindex(L, index);
    if (IsTableLike(L, index)) {
        std::int32_t mask = 1;
        const int t = GetFieldSafely(L, index, "mask");
        if (t == LUA_TSTRING) {
            const std::string m = ValueText(L, -1);
            mask = m == "linear" ? 2 : m == "radial" ? 3 : m == "off" ? 0 : 1;
        } else if (t == LUA_TNUMBER) {
            try {
                mask = IntegralArg(L, -1);
            } catch (...) {
                lua_pop(L, 1);
                throw;
            }
        }
        lua_pop(L, 1);
        text->SetRevealAmount(FloatField(L, index, "amount", 0.0f));
        text->SetRevealMask(mask);
        text->SetRevealParam(FloatField(L, index, "param", 0.5f));
        text->SetRevealEdge(FloatField(L, index, "edge", 0.0f));
        return;
    }
    if (lua_type(L, index) == LUA_TNUMBER) {
        text->SetRevealAmount(static_cast<float>(lua_tonumber(L, index)));
        text->SetRevealMask(1);
        return;
    }
    text->SetRevealAmount(0.0f);
}

void Widget::SetTextPatternFromLua(lua_State* L, int index) {
    UIText* text = frame.GetTextObject();
    if (text == nullptr)
        return;
    index = lua_absindex(L, index);
    if (IsTableLike(L, index)) {
        std::int32_t kind = 0;
        const int t = GetFieldSafely(L, index, "kind");
        if (t == LUA_TSTRING) {
            const std::string k = ValueText(L, -1);
            kind = k == "halftone" ? 1 : k == "dither" ? 2 : k == "contour" ? 3 : 0;
        } else if (t == LUA_TNUMBER) {
            try {
                kind = IntegralArg(L, -1);
            } catch (...) {
                lua_pop(L, 1);
                throw;
            }
        }
        lua_pop(L, 1);
        text->SetPatternKind(kind);
        text->SetPatternScale(FloatField(L, index, "scale", 0.5f));
        text->SetPatternAngle(FloatField(L, index, "angle", 0.0f));
        return;
    }
    text->SetPatternKind(lua_type(L, index) == LUA_TNUMBER ? IntegralArg(L, index) : 0);
}

void Widget::SetEventByName(const std::string& eventName, const std::string& func) {
    RequireLive(*this);
    const std::optional<std::uint16_t> event = WidgetEventWords().Value(eventName);
    if (!event)
        throw lua::LuaErrorText{"Widget:SetEvent: invalid event type"};
    SetEvent(static_cast<WidgetEvent>(*event), func);
}

// ---- corner shapes ---------------------------------------------------------------------------

bool CornerShapeFromString(std::string_view token, float& k) {
    static constexpr std::pair<std::string_view, float> kNames[] = {{"round", 1.0f},  {"squircle", 2.0f},
                                                                     {"bevel", 0.0f},  {"scoop", -1.0f},
                                                                     {"square", 1e9f}, {"notch", -1e9f}};
    for (const auto& [name, value] : kNames)
        if (token == name) {
            k = value;
            return true;
        }
    std::string_view number = token;
    constexpr std::string_view kPrefix = "superellipse(";
    if (token.size() > 12 && token.substr(0, kPrefix.size()) == kPrefix) {
        const std::size_t close = token.find(')', kPrefix.size());
        if (close == std::string_view::npos)
            return false;
        number = token.substr(kPrefix.size(), close - kPrefix.size());
    }
    if (number.empty())
        return false;
    // strtof wants a terminated text; a token is short, so the copy is bounded by it.
    const std::string text(number);
    errno = 0;
    char* end = nullptr;
    const float v = std::strtof(text.c_str(), &end);
    if (end == text.c_str() || errno == ERANGE || !std::isfinite(v))
        return false;
    k = v;
    return true;
}

std::string CornerShapeToString(float k) {
    if (k >= 5e8f)
        return "square";
    if (k <= -5e8f)
        return "notch";
    if (k == 1.0f)
        return "round";
    if (k == 2.0f)
        return "squircle";
    if (k == 0.0f)
        return "bevel";
    if (k == -1.0f)
        return "scoop";
    if (!std::isfinite(k))
        return std::isnan(k) ? "round" : (k > 0 ? "square" : "notch");
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", static_cast<double>(k));
    std::string s(buf);
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0')
            s.pop_back();
        if (!s.empty() && s.back() == '.')
            s.pop_back();
    }
    return s;
}

bool ParseCornerShapes(std::string_view text, std::array<float, 4>& corners, std::string& error) {
    std::array<float, 4> k{};
    std::size_t count = 0;
    std::size_t i = 0;
    while (count < 4) {
        while (i < text.size() && text[i] == ' ')
            ++i;
        if (i >= text.size())
            break;
        std::size_t j = text.find(' ', i);
        if (j == std::string_view::npos)
            j = text.size();
        const std::string_view token = text.substr(i, j - i);
        if (!CornerShapeFromString(token, k[count])) {
            error = "cornerShape: unknown value '" + std::string(token) +
                    "' (round, squircle, bevel, scoop, notch, square, superellipse(k), or a number)";
            return false;
        }
        ++count;
        i = j;
    }
    switch (count) {
    case 0: error = "cornerShape: empty value"; return false;
    case 1: corners = {k[0], k[0], k[0], k[0]}; break;
    case 2: corners = {k[0], k[1], k[0], k[1]}; break;
    case 3: corners = {k[0], k[1], k[2], k[1]}; break;
    default: corners = k; break;
    }
    return true;
}

std::string CornerShapesToString(const std::array<float, 4>& corners) {
    if (corners[0] == corners[1] && corners[1] == corners[2] && corners[2] == corners[3])
        return CornerShapeToString(corners[0]);
    return CornerShapeToString(corners[0]) + " " + CornerShapeToString(corners[1]) + " " +
           CornerShapeToString(corners[2]) + " " + CornerShapeToString(corners[3]);
}

// ---- the rows ---------------------------------------------------------------------------------

void Widget::LuaRows(LuaClass<Widget>& cls) {
    using W = Widget;
    auto live = [](const W& w) { RequireLive(w); };
    // Identity, tree and state.
    cls.Readonly("type : string : readonly", "Widget type name (e.g. 'Button', 'Panel').",
                 [](const W& w) { return std::string(YQTypeGetName(w.GetType())); });
    cls.Readonly("id : int : readonly", "Unique widget ID.", [](const W& w) { return w.id; });
    cls.Readonly("isDestroyed : bool : readonly",
                 "True if the widget has been destroyed. Safe to read on a dead widget (every other property throws).",
                 [](const W& w) { return w.IsDestroyed(); });
    cls.Readonly("parent : Widget : readonly", "Parent widget, or nil if at root.", [live](const W& w) {
        live(w);
        return WidgetOut(w.GetParent());
    });
    cls.Readonly("window : Window : readonly", "Owning Window widget.", [live](W& w) {
        live(w);
        return WidgetOut(w.FindWindow());
    });
    cls.Readonly("children : table : readonly", "Array of child widgets.", [live](W& w) {
        live(w);
        std::vector<std::shared_ptr<Widget>> kids;
        if (!w.HasPrivateChildren())
            kids = w.GetChildren();
        return LuaPusher{[kids](lua_State* L) {
            lua::EnsureStack(L, 3);
            lua_createtable(L, static_cast<int>(std::min<std::size_t>(kids.size(), 1u << 20)), 0);
            lua_Integer i = 0;
            for (const auto& c : kids) {
                Widget::GetSelfIntoLuaObj(c, L);
                lua_rawseti(L, -2, ++i);
            }
        }};
    });
    cls.Readonly("childCount : int : readonly", "Number of direct children.", [live](const W& w) {
        live(w);
        return static_cast<lua_Integer>(w.GetChildren().size());
    });
    cls.Readonly("hasChildren : bool : readonly", "True if the widget has any children.", [live](const W& w) {
        live(w);
        return !w.HasPrivateChildren() && !w.GetChildren().empty();
    });
    cls.Readonly("next : Widget : readonly", "Next sibling widget.", [live](const W& w) {
        live(w);
        return WidgetOut(w.NextInTree());
    });
    cls.Readonly("prev : Widget : readonly", "Previous sibling widget.", [live](const W& w) {
        live(w);
        return WidgetOut(w.PrevOrParent());
    });
    cls.Readonly("isWindow : bool : readonly", "True if this widget is a Window.", [live](const W& w) {
        live(w);
        return w.GetType() == 302;
    });
    cls.Readonly("isContainer : bool : readonly", "True if this widget is a container (Panel/Window).", [live](W& w) {
        live(w);
        return w.GetContentFrame() != nullptr && !w.HasPrivateChildren();
    });
    cls.Readonly("isSelected : bool : readonly", "True if this widget is currently selected in the editor.",
                 [live](const W& w) {
                     live(w);
                     return w.selected;
                 });
    Prop(
        cls, "name : string", "Widget name, used for lookup via WidgetByName.",
        [live](const W& w) {
            live(w);
            return w.name;
        },
        [live](W& w, const std::string& v) {
            live(w);
            w.name = v;
        });
    Prop(
        cls, "tooltip : string", "Tooltip text shown after hovering for one second. Empty string disables the tooltip.",
        [live](const W& w) {
            live(w);
            return w.tooltip;
        },
        [live](W& w, const std::string& v) {
            live(w);
            w.tooltip = v;
        });
    Prop(
        cls, "tooltipTitle : string",
        "Optional tooltip title line, shown bold and slightly larger above the tooltip text (which renders gray when "
        "a title is set).",
        [live](const W& w) {
            live(w);
            return w.tooltipTitle;
        },
        [live](W& w, const std::string& v) {
            live(w);
            w.tooltipTitle = v;
        });
    Prop(
        cls, "visible : bool", "Whether the widget is visible.",
        [live](const W& w) {
            live(w);
            return w.visible;
        },
        [live](W& w, bool v) {
            live(w);
            w.SetVisible(v);
        });
    Prop(
        cls, "enabled : bool", "Whether the widget is interactive.",
        [live](const W& w) {
            live(w);
            return w.enabled;
        },
        [live](W& w, bool v) {
            live(w);
            if (w.enabled == v)
                return;
            w.MarkDirty();
            w.enabled = v;
            if (!v)
                w.OnHoverEnd();
        });

    // Layout.
    Prop(
        cls, "size : Vec2", "Widget size in current sizing units.",
        [live](const W& w) {
            live(w);
            return w.frame.Size;
        },
        [live](W& w, lua::VarArgs a) {
            live(w);
            w.frame.SetSizeValue(LuaToVec2(a.L, a.first, "size"));
        });
    cls.Writeonly("sizing : string",
                  "Write-only shorthand for sizingX/Y: '%', 'px', 'bc', 'r', or two values like 'px, %'.",
                  [live](W& w, lua::VarArgs a) {
                      live(w);
                      w.SetSizingFromLua(a.L, a.first);
                  });
    Prop(
        cls, "sizingX : string",
        "Horizontal sizing mode: '%' = percent, 'px' = units, 'bc' = by content, 'r'/'ratio' = ratio of the other "
        "axis (uses the size value as a percent).",
        [live](const W& w) {
            live(w);
            return static_cast<int>(w.frame.SizeTypeX);
        },
        [live](W& w, lua::VarArgs a) {
            live(w);
            w.frame.SetSizeTypeX(ToSizeType(ParseSizeType(a.L, a.first)));
        });
    Prop(
        cls, "sizingY : string",
        "Vertical sizing mode: '%' = percent, 'px' = units, 'bc' = by content, 'r'/'ratio' = ratio of the other axis "
        "(uses the size value as a percent).",
        [live](const W& w) {
            live(w);
            return static_cast<int>(w.frame.SizeTypeY);
        },
        [live](W& w, lua::VarArgs a) {
            live(w);
            w.SetSizeTypeY(ToSizeType(ParseSizeType(a.L, a.first)));
        });
    Prop(
        cls, "pos : Vec2", "Widget position.",
        [live](const W& w) {
            live(w);
            return w.frame.Pos;
        },
        [live](W& w, lua::VarArgs a) {
            live(w);
            const TVector2<float> pos = LuaToVec2(a.L, a.first, "pos");
            if (w.Is<Window>())
                static_cast<Window&>(w).SetScriptPos(pos);
            else
                w.frame.SetPos(pos);
        });
    Prop(
        cls, "posType : string", "Position mode: 'fixed', '%', or 'inline'.",
        [live](const W& w) {
            live(w);
            return static_cast<int>(w.frame.PosType);
        },
        [live](W& w, lua::VarArgs a) {
            live(w);
            const std::uint8_t t = ParsePosType(a.L, a.first);
            // Only the three modes reach the layout.
            w.frame.SetPosType(static_cast<UIPosType>(t <= 2 ? t : 0));
        });
    cls.Readonly("sizePx : Vec2 : readonly",
                 "Computed rendered size in screen pixels (post-layout, pixel-snapped). size/sizing are the inputs; "
                 "this is what layout produced. Reflects the last layout pass - reads 0 before a new widget's first "
                 "layout.",
                 [live](const W& w) {
                     live(w);
                     return TVector2<float>{w.frame.Rect.x1 - w.frame.Rect.x0, w.frame.Rect.y1 - w.frame.Rect.y0};
                 });
    cls.Readonly("posPx : Vec2 : readonly",
                 "Computed ABSOLUTE screen position of the top-left corner in pixels (same space as "
                 "Client:GetWindowSize and mouse coords). Reflects the last layout pass.",
                 [live](const W& w) {
                     live(w);
                     return TVector2<float>{w.frame.Rect.x0, w.frame.Rect.y0};
                 });
    Prop(
        cls, "overflow : string",
        "Overflow mode: 'Hidden' (default, children past the row edge are clipped) or 'Wrap' (children flow-wrap to "
        "the next line, CSS flex-wrap).",
        [live](W& w) {
            live(w);
            return std::string(Content(w).Overflow == UIOverflow::Wrap ? "Wrap" : "Hidden");
        },
        [live](W& w, const std::string& v) {
            live(w);
            if (v == "Hidden" || v == "hidden")
                Content(w).SetOverflow(UIOverflow::Hidden);
            else if (v == "Wrap" || v == "wrap")
                Content(w).SetOverflow(UIOverflow::Wrap);
            else
                throw lua::LuaErrorText{"Widget: invalid overflow '" + v + "' (expected 'Hidden' or 'Wrap')"};
        });
    Prop(
        cls, "endLine : bool", "If true, forces a line break after this widget in flow layout.",
        [live](const W& w) {
            live(w);
            return w.frame.EndLine;
        },
        [live](W& w, bool v) {
            live(w);
            w.frame.SetEndLine(v);
        });
    Prop(
        cls, "siblingIndex : int", "Zero-based index among siblings; assign to reorder.",
        [live](const W& w) {
            live(w);
            const Widget* p = w.GetParent();
            return static_cast<lua_Integer>(p != nullptr ? std::max(p->IndexOfChild(&w), 0) + 1 : 1);
        },
        [live](W& w, lua::VarArgs a) {
            live(w);
            if (lua_type(a.L, a.first) != LUA_TNUMBER)
                throw lua::LuaErrorText{
                    lua::ArgErrorText(a.L, lua::ArgError{a.first, LUA_TNUMBER, lua::kMsgNotNumber}, "void(int)")};
            const std::int64_t index = LuaNumberToInteger(a.L, a.first) - 1;
            UI* ui = w.frame.GetUI();
            Widget* p = w.GetParent();
            if (ui == nullptr || p == nullptr || index < 0 ||
                index >= static_cast<std::int64_t>(p->GetChildren().size()))
                return;
            ui->MoveWidgetToIndex(&w, static_cast<int>(index));
        });
    Prop(
        cls, "padding : Vec2", "Inner padding between border and children.",
        [live](const W& w) {
            live(w);
            return w.GetPaddingFrame().Padding;
        },
        [live](W& w, lua::VarArgs a) {
            live(w);
            w.SetPaddingPx(LuaToVec2(a.L, a.first, "padding"));
        });
    Prop(
        cls, "paddingMode : string", "Padding inheritance: 'Default', 'Inherit', 'Override'.",
        [live](const W& w) {
            live(w);
            return static_cast<int>(w.GetPaddingFrame().PaddingType);
        },
        [live](W& w, lua::VarArgs a) {
            live(w);
            const std::uint8_t m = ParsePropertyMode(a.L, a.first);
            w.SetPaddingMode(static_cast<UIPropertyMode>(m <= 2 ? m : 0));
        });

    // Corners.
    Prop(
        cls, "rounding : float", "Corner rounding radius.",
        [live](const W& w) {
            live(w);
            return w.GetEffectiveRounding();
        },
        [live](W& w, float v) {
            live(w);
            if (w.rounding == v && w.roundingMode == UIPropertyMode::Override)
                return;
            w.MarkDirty();
            w.rounding = v;
            w.roundingMode = UIPropertyMode::Override;
        });
    Prop(
        cls, "roundingMode : string", "Rounding inheritance: 'Default', 'Inherit', 'Override'.",
        [live](const W& w) {
            live(w);
            return static_cast<int>(w.roundingMode);
        },
        [live](W& w, lua::VarArgs a) {
            live(w);
            const std::uint8_t m = ParsePropertyMode(a.L, a.first);
            const auto mode = static_cast<UIPropertyMode>(m <= 2 ? m : 0);
            if (mode == w.roundingMode)
                return;
            w.MarkDirty();
            w.roundingMode = mode;
        });
    Prop(
        cls, "cornerShape : string",
        "Corner CURVE, independent of its size - CSS `corner-shape`. `rounding` sets how big a corner is, this sets "
        "which curve fills it, and like CSS it does nothing when rounding is 0. Values: 'round' (default, a circular "
        "arc), 'squircle' (iOS-style, curvature-continuous - no visible seam where the straight edge meets the arc), "
        "'bevel' (straight cut), 'scoop'/'notch' (concave), 'square', or superellipse(k) / a bare number (k=1 round, "
        "2 squircle, 0 bevel, <0 concave; the exponent is 2^k). Accepts 1-4 values like border-radius: one for all, "
        "or 'TL TR BR BL' clockwise. Reads back canonicalised. Squircles pay off at LARGE radii - on a 4px button "
        "corner the difference is invisible, and rounding=1000 only gives a true circle at 'round'.",
        [live](const W& w) {
            live(w);
            return CornerShapesToString(w.frame.CornerShape);
        },
        [live](W& w, lua::VarArgs a) {
            live(w);
            std::array<float, 4> k{};
            if (lua_type(a.L, a.first) == LUA_TNUMBER) {
                const float v = static_cast<float>(lua_tonumber(a.L, a.first));
                k = {v, v, v, v};
            } else if (lua_type(a.L, a.first) == LUA_TSTRING) {
                std::size_t n = 0;
                const char* p = lua_tolstring(a.L, a.first, &n);
                std::string error;
                if (!ParseCornerShapes(std::string_view(p, n), k, error))
                    throw lua::LuaErrorText{error};
            } else {
                throw lua::LuaErrorText{
                    "cornerShape: expected a number or a string like 'squircle' / 'round squircle squircle round'"};
            }
            for (std::size_t i = 0; i < 4; ++i)
                SetCorner(w.frame, w.frame.CornerShape, i, k[i]);
        });
    Prop(
        cls, "roundCorners : int",
        "Bitmask of which corners round when rounding>0: TL=1, TR=2, BR=4, BL=8 (default 15=all, 0=none). Combine "
        "for sides: left=9, right=6, top=3, bottom=12. On/off only \xE2\x80\x94 every rounded corner shares the same "
        "radius (no per-corner radius). For segmented controls / grouped buttons / flat-edge cards.",
        [live](const W& w) {
            live(w);
            int bits = 0;
            for (std::size_t i = 0; i < 4; ++i)
                if (w.frame.CornerRadius[i] != 0.0f)
                    bits |= 1 << i;
            return bits;
        },
        [live](W& w, lua::VarArgs a) {
            live(w);
            if (lua_type(a.L, a.first) != LUA_TNUMBER)
                throw lua::LuaErrorText{
                    lua::ArgErrorText(a.L, lua::ArgError{a.first, LUA_TNUMBER, lua::kMsgNotNumber}, "void(int)")};
            const std::int64_t bits = LuaNumberToInteger(a.L, a.first);
            for (std::size_t i = 0; i < 4; ++i)
                SetCorner(w.frame, w.frame.CornerRadius, i, (bits >> i) & 1 ? -1.0f : 0.0f);
        });
    Prop(
        cls, "glyphFade : bool",
        "If false, this widget's icon/glyph colour changes are instant (no hover/state fade). Default true. Set false "
        "on dense list/tree rows to avoid fade lag while scrubbing.",
        [live](const W& w) {
            live(w);
            return w.frame.ColorFade;
        },
        [live](W& w, bool v) {
            live(w);
            w.frame.ColorFade = v;
        });

    // More layout.
    Prop(
        cls, "margin : Vec2", "Outer margin around this widget.",
        [live](const W& w) {
            live(w);
            return w.frame.Margin;
        },
        [live](W& w, lua::VarArgs a) {
            live(w);
            w.frame.SetMarginAndMode(LuaToVec2(a.L, a.first, "margin"), UIPropertyMode::Override);
        });
    Prop(
        cls, "marginMode : string", "Margin inheritance: 'Default', 'Inherit', 'Override'.",
        [live](const W& w) {
            live(w);
            return static_cast<int>(w.frame.MarginType);
        },
        [live](W& w, lua::VarArgs a) {
            live(w);
            const std::uint8_t m = ParsePropertyMode(a.L, a.first);
            w.frame.SetMarginMode(static_cast<UIPropertyMode>(m <= 2 ? m : 0));
        });
    Prop(
        cls, "gap : Vec2",
        "Spacing inserted between this widget's children (x = between siblings in a line, y = between lines). "
        "Accounts for % sizing.",
        [live](W& w) {
            live(w);
            return Content(w).Gap;
        },
        [live](W& w, lua::VarArgs a) {
            live(w);
            Content(w).SetGap(LuaToVec2(a.L, a.first, "gap"));
        });
    Prop(
        cls, "translate : Vec2",
        "Paint-time offset applied to this widget and its whole subtree, in LOGICAL units like pos/size/margin (so an "
        "animation travels the same proportion at any UI Scale). Does NOT affect layout: nothing reflows, siblings do "
        "not move, and sizePx/posPx are unchanged - use it for animation, and pos/margin for placement. Clicks follow "
        "the offset. Default (0,0).",
        [live](const W& w) {
            live(w);
            return w.frame.Translate;
        },
        [live](W& w, lua::VarArgs a) {
            live(w);
            w.frame.SetTranslate(LuaToVec2(a.L, a.first, "translate"));
        });
    Prop(
        cls, "scale : Vec2",
        "Paint-time scale of this widget and its whole subtree, pivoting on scaleOrigin. Does NOT affect layout (see "
        "translate). Text is MTSDF so it stays sharp at any scale. Clicks follow the scale. Default (1,1).",
        [live](const W& w) {
            live(w);
            return w.frame.Scale;
        },
        [live](W& w, lua::VarArgs a) {
            live(w);
            w.frame.SetScale(LuaToVec2(a.L, a.first, "scale"));
        });
    Prop(
        cls, "scaleOrigin : Vec2",
        "Pivot for scale, normalised inside the widget's rect: (0.5,0.5) = centre (default), (0,0) = top-left, (1,1) "
        "= bottom-right.",
        [live](const W& w) {
            live(w);
            return w.frame.ScaleOrigin;
        },
        [live](W& w, lua::VarArgs a) {
            live(w);
            w.frame.SetScaleOrigin(LuaToVec2(a.L, a.first, "scaleOrigin"));
        });
    Prop(
        cls, "opacity : float",
        "0..1 paint-time opacity for this widget and its whole subtree, multiplied into every colour at composite "
        "time. Inherits multiplicatively through nested widgets. Default 1.",
        [live](const W& w) {
            live(w);
            return w.frame.Opacity;
        },
        [live](W& w, float v) {
            live(w);
            // NaN has no place between 0 and 1: the opacity stays.
            if (!std::isnan(v))
                w.frame.SetOpacity(v);
        });
    Prop(
        cls, "alignItems : string",
        "Cross-axis alignment of children (flexbox align-items): 'start'|'center'|'end'|'stretch'. Default 'start'.",
        [live](W& w) {
            live(w);
            return WordOf(UIAlignWords(), static_cast<std::uint8_t>(Content(w).AlignItems), "start");
        },
        [live](W& w, const std::string& v) {
            live(w);
            const std::optional<std::uint8_t> a = WordValue(UIAlignWords(), v);
            if (!a)
                throw lua::LuaErrorText{"Widget: invalid alignItems: " + v};
            UIFrame& f = Content(w);
            if (f.AlignItems != static_cast<UIAlign>(*a)) {
                f.NotifyOwner();
                f.AlignItems = static_cast<UIAlign>(*a);
            }
        });
    Prop(
        cls, "alignSelf : string",
        "This child's own cross-axis override (flexbox align-self): 'auto'|'start'|'center'|'end'|'stretch'. Default "
        "'auto' = use parent's alignItems.",
        [live](const W& w) {
            live(w);
            return WordOf(UIAlignWords(), static_cast<std::uint8_t>(w.frame.AlignSelf), "auto");
        },
        [live](W& w, const std::string& v) {
            live(w);
            const std::optional<std::uint8_t> a = WordValue(UIAlignWords(), v);
            if (!a)
                throw lua::LuaErrorText{"Widget: invalid alignSelf: " + v};
            if (w.frame.AlignSelf != static_cast<UIAlign>(*a)) {
                w.frame.NotifyOwner();
                w.frame.AlignSelf = static_cast<UIAlign>(*a);
            }
        });
    Prop(
        cls, "justifyContent : string",
        "Main-axis distribution of children (flexbox justify-content): "
        "'start'|'center'|'end'|'space-between'|'space-around'. Default 'start'.",
        [live](W& w) {
            live(w);
            return WordOf(UIJustifyWords(), static_cast<std::uint8_t>(Content(w).JustifyContent), "start");
        },
        [live](W& w, const std::string& v) {
            live(w);
            const std::optional<std::uint8_t> j = WordValue(UIJustifyWords(), v);
            if (!j)
                throw lua::LuaErrorText{"Widget: invalid justifyContent: " + v};
            UIFrame& f = Content(w);
            if (f.JustifyContent != static_cast<UIJustify>(*j)) {
                f.NotifyOwner();
                f.JustifyContent = static_cast<UIJustify>(*j);
            }
        });
    cls.Writeonly("mp : Vec2", "Write-only: sets both margin and padding to the same value.",
                  [live](W& w, lua::VarArgs a) {
                      live(w);
                      const TVector2<float> v = LuaToVec2(a.L, a.first, "mp");
                      w.frame.SetMarginAndMode(v, UIPropertyMode::Override);
                      w.SetPaddingPx(v);
                  });

    // Look.
    Prop(
        cls, "bgFrame : bool", "Whether to draw the background frame.",
        [live](const W& w) {
            live(w);
            return w.bgFrame;
        },
        [live](W& w, bool v) {
            live(w);
            w.SetBgFrame(v);
        });
    Prop(
        cls, "cursor : string",
        "Runtime mouse cursor override: 'auto' (widget default), 'ew-resize', or 'ns-resize'. Kept while the widget "
        "is pressed, including outside its bounds.",
        [live](const W& w) {
            live(w);
            return std::string(w.cursor == 9 ? "ew-resize" : w.cursor == 8 ? "ns-resize" : "auto");
        },
        [live](W& w, const std::string& v) {
            live(w);
            if (v == "auto")
                w.cursor = 0;
            else if (v == "ew-resize")
                w.cursor = 9;
            else if (v == "ns-resize")
                w.cursor = 8;
            else
                throw lua::LuaErrorText{"Widget.cursor: expected auto, ew-resize or ns-resize"};
        });
    Prop(
        cls, "dragHighlight : bool",
        "Whether the engine paints its built-in drag-over highlight on this widget (a halo just outside the rect, in "
        "the config hover color, as thick as the widget's resolved rounding). Default true. Set false on a drop "
        "target that styles its own drop state, so the two do not stack into what looks like a rendering artifact.",
        [](const W& w) { return w.dragHighlight; },
        [live](W& w, bool v) {
            live(w);
            w.dragHighlight = v;
            w.MarkDirty();
        });
    Prop(
        cls, "bgColor : Color", "Background color.",
        [live](const W& w) {
            live(w);
            return ToLuaColor(w.frame.BGColor);
        },
        [live](W& w, const Colorf& c) {
            live(w);
            w.SetBgColor(c.ToColori());
        });
    Prop(
        cls, "borderColor : Color",
        "Border color. Decides whether an outline is drawn at all; borderWidth only sets how thick.",
        [live](const W& w) {
            live(w);
            return ToLuaColor(w.frame.BorderColor);
        },
        [live](W& w, const Colorf& c) {
            live(w);
            w.frame.SetBorderColor(c.ToColori());
        });
    Prop(
        cls, "borderWidth : float",
        "Outline thickness in UI units (default 1). Drawn INWARD from the widget's edge like a CSS border, so it "
        "never changes layout or the widget's size, and it does NOT inset children - add padding if you want "
        "clearance. The inner corner radius is the outer radius minus this width, floored at 0 (CSS's rule). "
        "Floored at one physical pixel so a hairline never fades out at a low UI scale; 0 = no outline.",
        [live](const W& w) {
            live(w);
            return w.frame.BorderWidth;
        },
        [live](W& w, float v) {
            live(w);
            if (w.frame.BorderWidth == v)
                return;
            w.frame.BorderWidth = v;
            w.frame.NotifyOwner();
        });
    Prop(
        cls, "textColor : Color", "Text color.",
        [live](const W& w) {
            live(w);
            return ToLuaColor(w.GetTextColor());
        },
        [live](W& w, const Colorf& c) {
            live(w);
            w.SetTextColor(c.ToColori());
        });
    Prop(
        cls, "fontSize : float", "Font size override; 0 = use theme default.",
        [live](const W& w) {
            live(w);
            return w.fontSize;
        },
        [live](W& w, float v) {
            live(w);
            // A size no text can be laid out at is refused: the text keeps its size.
            if (!std::isfinite(v) || std::fabs(v) > 1.0e6f)
                throw lua::LuaErrorText{"Widget.fontSize must be a finite number"};
            w.SetFontSize(v);
        });
    Prop(
        cls, "fontBold : bool", "If true, use bold font.",
        [live](const W& w) {
            live(w);
            return w.fontBold;
        },
        [live](W& w, bool v) {
            live(w);
            w.SetFontBold(v);
        });
    Prop(
        cls, "fontName : string", "Font face name override.",
        [live](const W& w) {
            live(w);
            return w.fontName;
        },
        [live](W& w, const std::string& v) {
            live(w);
            w.SetFontName(v);
        });
    Prop(
        cls, "textAlign : Vec2", "Text alignment: x 0=left 0.5=center 1=right, y 0=top 0.5=center 1=bottom.",
        [live](const W& w) {
            live(w);
            return w.GetTextAlign();
        },
        [live](W& w, lua::VarArgs a) {
            live(w);
            w.SetTextAlign(LuaToVec2(a.L, a.first, "textAlign"));
        });

    // Text style: the widget's text record; a widget without text reads fixed values and
    // ignores writes.
    auto text = [](const W& w) -> const UIText* { return w.frame.GetTextObject(); };
    auto textOf = [](W& w) -> UIText* { return w.frame.GetTextObject(); };
    Prop(
        cls, "outline : bool",
        "Draw a coloured outline behind this widget's text (one edge-biased MTSDF pass, not shifted copies). Default "
        "false.",
        [live, text](const W& w) {
            live(w);
            return text(w) != nullptr && text(w)->outline;
        },
        [live, textOf](W& w, bool v) {
            live(w);
            if (UIText* t = textOf(w))
                t->SetOutline(v);
        });
    Prop(
        cls, "outlineColor : Color", "Outline colour. Default black.",
        [live, text](const W& w) {
            live(w);
            return text(w) ? ToLuaColor(text(w)->outlineColor) : Colorf(0, 0, 0, 1);
        },
        [live, textOf](W& w, const Colorf& c) {
            live(w);
            if (UIText* t = textOf(w))
                t->SetOutlineColor(c.ToColori());
        });
    Prop(
        cls, "outlineWidth : float",
        "Outline thickness in SCREEN pixels (not logical units - don't divide by UI Scale). Default 2; capped at half "
        "the font's SDF range.",
        [live, text](const W& w) {
            live(w);
            return text(w) ? text(w)->outlineWidth : 0.0f;
        },
        [live, textOf](W& w, float v) {
            live(w);
            if (UIText* t = textOf(w))
                t->SetOutlineWidth(v);
        });
    Prop(
        cls, "outline2Color : Color", "Colour of the optional second, outer outline ring. Default black.",
        [live, text](const W& w) {
            live(w);
            return text(w) ? ToLuaColor(text(w)->outline2Color) : Colorf(0, 0, 0, 1);
        },
        [live, textOf](W& w, const Colorf& c) {
            live(w);
            if (UIText* t = textOf(w))
                t->SetOutline2Color(c.ToColori());
        });
    Prop(
        cls, "outline2Width : float",
        "Width of the second (outer) outline ring in screen px; 0 = no second ring (default). Drawn behind the first, "
        "so make it wider than outlineWidth for a double-outline look.",
        [live, text](const W& w) {
            live(w);
            return text(w) ? text(w)->outline2Width : 0.0f;
        },
        [live, textOf](W& w, float v) {
            live(w);
            if (UIText* t = textOf(w))
                t->SetOutline2Width(v);
        });
    Prop(
        cls, "effectOutline : bool",
        "If true, the `fx` domain-warp and reveal effects are applied to the shadow and outline passes as well, so "
        "the whole glyph warps together instead of the fill sliding off a static outline. Shape/shading "
        "(cornerRound, bevel) and pattern stay fill-only. Default false.",
        [live, text](const W& w) {
            live(w);
            return text(w) != nullptr && text(w)->effectOutline;
        },
        [live, textOf](W& w, bool v) {
            live(w);
            if (UIText* t = textOf(w))
                t->SetEffectOutline(v);
        });
    Prop(
        cls, "shadow : bool", "Draw a soft drop shadow behind this widget's text. Default false.",
        [live, text](const W& w) {
            live(w);
            return text(w) != nullptr && text(w)->shadow;
        },
        [live, textOf](W& w, bool v) {
            live(w);
            if (UIText* t = textOf(w))
                t->SetShadow(v);
        });
    Prop(
        cls, "shadowColor : Color", "Shadow colour. Default black at ~63% alpha.",
        [live, text](const W& w) {
            live(w);
            return text(w) ? ToLuaColor(text(w)->shadowColor) : Colorf(0, 0, 0, 1);
        },
        [live, textOf](W& w, const Colorf& c) {
            live(w);
            if (UIText* t = textOf(w))
                t->SetShadowColor(c.ToColori());
        });
    Prop(
        cls, "shadowOffset : Vec2", "Shadow offset in SCREEN pixels (not logical units). Default (2,2).",
        [live, text](const W& w) {
            live(w);
            return text(w) ? text(w)->shadowOffset : TVector2<float>{0.0f, 0.0f};
        },
        [live, textOf](W& w, lua::VarArgs a) {
            live(w);
            const TVector2<float> v = LuaToVec2(a.L, a.first, "shadowOffset");
            if (UIText* t = textOf(w))
                t->SetShadowOffset(v);
        });
    Prop(
        cls, "shadowSoftness : float",
        "Shadow fade reach in SCREEN pixels outside the glyph edge. Default 2; 0 = a hard offset copy.",
        [live, text](const W& w) {
            live(w);
            return text(w) ? text(w)->shadowSoftness : 0.0f;
        },
        [live, textOf](W& w, float v) {
            live(w);
            if (UIText* t = textOf(w))
                t->SetShadowSoftness(v);
        });
    Prop(
        cls, "weight : float",
        "Fill edge dilation in SCREEN pixels: positive = bolder, negative = thinner. Default 0. Faux-bold/thin "
        "without swapping the font face.",
        [live, text](const W& w) {
            live(w);
            return text(w) ? text(w)->weight : 0.0f;
        },
        [live, textOf](W& w, float v) {
            live(w);
            if (UIText* t = textOf(w))
                t->SetWeight(v);
        });
    cls.Writeonly("fx : table",
                  "Grouped niche MTSDF text effects (write-only; unlisted keys reset to default, so `fx = {...}` sets "
                  "the complete warp state; nil clears all). Fields, all 0..1 unless noted: cornerRound, bevel, "
                  "bevelLight (light azimuth 0..2pi), melt, glitch, bend, twist, wave, hollow; reveal = { amount, "
                  "mask='noise'|'linear'|'radial', param, edge }; pattern = { kind='halftone'|'dither'|'contour', "
                  "scale, angle }. See the ZA Rezivudive editor tool.",
                  [live](W& w, lua::VarArgs a) {
                      live(w);
                      ApplyFx(w, a.L, a.first);
                  });
    cls.Writeonly("fill : table", "Write-only 2-color fill gradient: { top=Color, bottom=Color, along='y'|'x' }.",
                  [live](W& w, lua::VarArgs a) {
                      live(w);
                      ApplyFill(w, a.L, a.first);
                  });
    Prop(
        cls, "layers : table",
        "Array of stacked text layers, each { d=dilate, soft=glow, hollow=hollowness (0 solid..1 thin tube), off=Vec2 "
        "shadow offset, color=, colorBottom=, along='y'|'x' }. When set, the layer stack REPLACES the base "
        "fill/outline/shadow.",
        [live, text](const W& w) {
            live(w);
            return static_cast<lua_Integer>(text(w) ? text(w)->layers.size() : 0);
        },
        [live](W& w, lua::VarArgs a) {
            live(w);
            ApplyLayers(w, a.L, a.first);
        });
    Prop(
        cls, "pixelSnap : bool",
        "Whether this widget's layout is snapped to whole pixels. Default true; set false on smoothly animated "
        "widgets so sub-pixel motion doesn't jitter.",
        [live](const W& w) {
            live(w);
            return w.frame.PixelSnap;
        },
        [live](W& w, bool v) {
            live(w);
            w.frame.PixelSnap = v;
        });
    Prop(
        cls, "ellipsis : bool",
        "Truncate overflowing single-line text with '...'. Default true; false lets the text overflow freely.",
        [live, text](const W& w) {
            live(w);
            return text(w) == nullptr || text(w)->ellipsis;
        },
        [live, textOf](W& w, bool v) {
            live(w);
            if (UIText* t = textOf(w))
                t->ellipsis = v;
        });
    Prop(
        cls, "intVar : int", "General-purpose integer tag for Lua use.",
        [live](const W& w) {
            live(w);
            return static_cast<lua_Integer>(w.intVar);
        },
        [live](W& w, lua::VarArgs a) {
            live(w);
            if (lua_type(a.L, a.first) != LUA_TNUMBER)
                throw lua::LuaErrorText{
                    lua::ArgErrorText(a.L, lua::ArgError{a.first, LUA_TNUMBER, lua::kMsgNotNumber}, "void(long)")};
            w.intVar = lua_isinteger(a.L, a.first) ? lua_tointeger(a.L, a.first)
                                                   : SaturatingInteger(lua_tonumber(a.L, a.first));
        });
    Prop(
        cls, "showNoValue : bool", "If true, the widget displays an indeterminate / no-value state.",
        [live](const W& w) {
            live(w);
            return w.showNoValue;
        },
        [live](W& w, bool v) {
            live(w);
            w.SetShowNoValue(v);
        });

    // Event bindings: by function, then by name.
    for (const EventRow& r : EventRows()) {
        const WidgetEvent e = r.event;
        cls.Prop(
            r.exHead ? std::string(r.exHead) : OnExHead(r.exName), ExDoc(r),
            [live, e](const W& w) {
                live(w);
                for (const WidgetLuaEventEx& b : w.luaEventsEx)
                    if (b.event == e)
                        return LuaPusher{[fn = b.function](lua_State* L) { fn.Push(L); }};
                return LuaPusher{[](lua_State* L) { lua_pushnil(L); }};
            },
            [live, e](W& w, lua::VarArgs a) {
                live(w);
                w.SetEventEx(e, a.L, a.first);
            });
    }
    for (WidgetEvent e : kNameRowOrder) {
        const EventRow& r = RowOf(e);
        cls.Prop(
            std::string(r.name) + " : string", r.nameDoc,
            [live, e](const W& w) {
                live(w);
                for (const WidgetLuaEvent& b : w.luaEvents)
                    if (b.event == e)
                        return b.func;
                return std::string();
            },
            [live, e](W& w, const std::string& v) {
                live(w);
                w.SetEvent(e, v);
            });
    }

    // Methods.
    cls.Fn("Set",
           {{"properties : table"}, {cls.Name()}, "Sets widget properties from a table and returns the widget for chaining."},
           [](W& w, lua::VarArgs a) {
               RequireLive(w);
               w.SetPropertiesFromLua(a.L, a.first - 1, a.first);
               lua_pushvalue(a.L, a.first - 1);
               return lua::StackReturn{1};
           });
    cls.Fn("WidgetByName", {{"name : string"}, {"Widget"}, "Finds a descendant widget by name. Returns nil if not found."},
           [](W& w, const std::string& n) { return WidgetOut(w.FindChildByName(n)); });
}

void Widget::SetPropertiesFromLua(lua_State* L, int self, int table) {
    if (lua_type(L, table) != LUA_TTABLE)
        throw lua::LuaErrorText{"Widget:Set: expected a table of properties"};
    self = lua_absindex(L, self);
    table = lua_absindex(L, table);
    lua::EnsureStack(L, 6);
    // Keys are walked raw; each assignment runs the property's setter under a protected
    // call, so a setter's error becomes this call's error with its own text.
    std::size_t count = 0;
    lua_pushnil(L);
    while (lua_next(L, table) != 0) {
        if (++count > kMaxSetProperties) {
            lua_pop(L, 2);
            throw lua::LuaErrorText{"Widget:Set: too many properties (at most " + std::to_string(kMaxSetProperties) +
                                    ")"};
        }
        const int value = lua_gettop(L);
        try {
            AssignFromLua(L, self, value - 1, value);
        } catch (...) {
            lua_settop(L, value - 2);
            throw;
        }
        lua_pop(L, 1);
    }
}

void Widget::AssignFromLua(lua_State* L, int self, int key, int value) {
    self = lua_absindex(L, self);
    key = lua_absindex(L, key);
    value = lua_absindex(L, value);
    lua::EnsureStack(L, 5);
    lua_pushcfunction(L, [](lua_State* S) -> int {
        lua_settable(S, 1);
        return 0;
    });
    lua_pushvalue(L, self);
    lua_pushvalue(L, key);
    lua_pushvalue(L, value);
    if (lua_pcall(L, 3, 0, 0) != LUA_OK) {
        std::string error =
            lua_type(L, -1) == LUA_TSTRING ? ValueText(L, -1) : std::string("Widget:Set: a setter failed");
        lua_pop(L, 1);
        throw lua::LuaErrorText{error};
    }
}

void Widget::SetBgColor(Colori c) {
    if (frame.BGColor == c)
        return;
    MarkPaintDirty();
    frame.BGColor = c;
}

void Widget::SetPaddingPx(TVector2<float> v) { GetPaddingFrame().SetPaddingAndMode(v, UIPropertyMode::Override); }
void Widget::SetSizeTypeY(UISizeType t) { frame.SetSizeTypeY(t); }
void Widget::SetPaddingMode(UIPropertyMode m) { GetPaddingFrame().SetPaddingMode(m); }

void Widget::RegisterLua(lua_State* L) {
    LuaClass<Widget> cls(L, "Widget", LuaSides::Client);
    LuaRows(cls);
    cls.Register();
}

} // namespace yq::ui
