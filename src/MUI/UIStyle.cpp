/*
 * Keeps named values in a map and moves them between a style's fields, its configuration and Lua.
 * VisitFields pairs the keys with the fields, and loading, saving and script access go through it.
 * A script's write to a style is checked and stored in the configuration, not in the field;
 * LoadFromConfig later copies it over, testing type and range again because UIConfig's Set stores
 * without those tests. Script reads of a style take the fields, so a write shows up there after
 * the next load.
 */
#include "MUI/UIStyle.h"

#include "Core/CoreTypes.h"
#include "Core/Script/AnyVar.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaVectorArgs.h"
#include "Core/Script/LuaUsertype.h"
#include "MUI/UITypes.h"

#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <string>

namespace yq::ui {

// ---- Config -----------------------------------------------------------------------------------

Config& Config::Instance() {
    static Config config;
    return config;
}

// The pointer leads into the map's node: storing other keys leaves it valid, while a Store under
// the same key changes the value it points at.
const YQAny* Config::Find(const std::string& key) const {
    auto it = values_.find(key);
    return it != values_.end() ? &it->second : nullptr;
}

// The mark is set even when the new value equals the old one, since nothing is compared, and it
// stays until ClearChanged.
void Config::Store(const std::string& key, YQAny value) {
    values_[key] = std::move(value);
    changed_ = true;
}

// A fixed figure for the Config itself (its map's header, whatever this build's record
// adds beside it), and per entry its key's bytes, 48 for the map's node, 16 for the
// value's holder and what the value owns beyond it.
std::size_t Config::GetMemorySize() const {
    constexpr std::size_t kConfigBytes = 24, kNodeBytes = 48, kValueBytes = 16;
    std::size_t bytes = kConfigBytes;
    for (const auto& [key, value] : values_) {
        // The figure is signed; zero or less adds nothing, where a plain cast of a negative one
        // would wrap to a huge size. The key "Scale" with nothing owned counts 5 + 48 + 16 = 69
        // bytes.
        const std::int64_t own = value.GetMemoryUsage();
        bytes += key.size() + kNodeBytes + kValueBytes + (own > 0 ? std::size_t(own) : 0);
    }
    return bytes;
}

// ---- Config in Lua: the class "UIConfig" ----------------------------------------------------
// Scripts set, read and list the values of a Config (the style's, through the UI, and the
// process-wide one behind the client's `Cfg`). It has no constructor: scripts reach
// Configs the engine made.

namespace {

std::string KeyArg(const lua::VarArgs& a) {
    // The type is tested exactly because lua_tolstring would also accept a number and turn the
    // stack slot into a string. The length is taken along, so a key with zero bytes inside stays
    // whole.
    if (a.count < 1 || lua_type(a.L, a.first) != LUA_TSTRING)
        throw lua::LuaErrorText{"UIConfig: the key must be a string"};
    std::size_t n = 0;
    const char* s = lua_tolstring(a.L, a.first, &n);
    return std::string(s, n);
}

} // namespace

// Bound without a doc record: scripts only reach Configs the engine hands them, and the
// class documents nothing of its own.
void Config::LuaReg(lua_State* L) {
    auto ut = CreateYQUsertype<Config>(L, "UIConfig");
    ut.Method("Set", [](Config& c, const std::string& key, const lua::LuaRef& value) {
        // The conversion comes before Store, so a refused value leaves the old entry and the
        // changed mark as they were. Neither key nor type is matched against the style's fields
        // here.
        YQAny v;
        if (!YQAny::FromSolObject(v, value))
            throw lua::LuaErrorText{"Invalid value type"};
        c.Store(key, std::move(v));
    });
    // Get(key) and Get(key, default): the default (or nil) for an absent key.
    ut.Method("Get", [](Config& c, lua::VarArgs a) {
        const std::string key = KeyArg(a);
        lua::EnsureStack(a.L, 2);
        // A stored entry wins over the default. The default is the argument after the key, hence
        // a.first + 1.
        if (const YQAny* v = c.Find(key))
            v->PushToLua(a.L).Push(a.L);
        else if (a.count >= 2)
            lua_pushvalue(a.L, a.first + 1);
        else
            lua_pushnil(a.L);
        return lua::StackReturn{1};
    });
    ut.Method("GetAll", [](Config& c, lua::VarArgs a) {
        lua::EnsureStack(a.L, 4);
        lua_createtable(a.L, 0, static_cast<int>(std::min<std::size_t>(c.Values().size(), 4096)));
        for (const auto& [key, value] : c.Values()) {
            YQAny box;
            box.Set(AnyVar{value});
            lua_pushlstring(a.L, key.data(), key.size());
            box.PushToLua(a.L).Push(a.L);
            lua_rawset(a.L, -3);
        }
        return lua::StackReturn{1};
    });
}

// ---- UIStyle ----------------------------------------------------------------------------------

namespace {

// The lowest byte comes first and the highest last: 0xFF332A20 gives {0x20, 0x2A, 0x33, 0xFF}.
constexpr Colori Word(std::uint32_t w) {
    return {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w >> 16),
            static_cast<std::uint8_t>(w >> 24)};
}

float RoundHalfAway(float v) { return std::round(v); }

} // namespace

void UIStyle::SetDefaultColors() {
    WindowBg = Word(0xFF332A20);
    PanelBg = Word(0xFF41362B);
    ButtonBgGray = Word(0xFF483C30);
    ButtonBgNormal = Word(0xFF4F4336);
    ButtonBgSuggest = Word(0xFFF69124);
    ButtonBgHover = Word(0xFFF69B2C);
    ButtonBgPress = Word(0xFFFFB237);
    CheckboxBg = Word(0x00000000);
    Checkbox = Word(0xFF64503C);
    CheckboxHover = Word(0xFFF69B2C);
    CheckChecked = Word(0xFFFFFFFF);
    CheckHighlight = Word(0xFF808080);
    InputBg = Word(0x00000000);
    InputBgHover = Word(0xFF41362B);
    InputBgFocus = Word(0xFF4F4336);
    InputBorder = Word(0xFF675847);
    InputBorderFocus = Word(0xFF808080);
    TextLabel = Word(0xFF9A9188);
    TextSelect = Word(0xFFFF7436);
    TextCarret = Word(0xFFFF7436);
    ColorError = Word(0xFF3148F0);
}

// A field missing from this list could be neither loaded, saved nor reached by scripts. The
// pointers lead to this style's own members, so a visitor can write through them; the Field itself
// is a temporary that ends with the visitor's call and must be copied to be kept.
void UIStyle::VisitFields(const std::function<void(const Field&)>& visit) {
    auto f = [&](const char* key, float& v) { visit({key, Kind::Float, &v, nullptr, nullptr}); };
    auto signedF = [&](const char* key, float& v) {
        visit({key, Kind::Float, &v, nullptr, nullptr, -kMaxStyleMetric});
    };
    auto v2 = [&](const char* key, TVector2<float>& v) { visit({key, Kind::Vec2f, nullptr, &v, nullptr}); };
    auto c = [&](const char* key, Colori& v) { visit({key, Kind::Colori, nullptr, nullptr, &v}); };
    f("Scale", Scale);
    v2("Margin", Margin);
    v2("MarginSeparator", MarginSeparator);
    v2("Padding", Padding);
    v2("PaddingWindow", PaddingWindow);
    v2("PaddingText", PaddingText);
    v2("PaddingInputbox", PaddingInputbox);
    v2("PaddingVectorbox", PaddingVectorbox);
    f("Rounding", Rounding);
    f("RoundingInputbox", RoundingInputbox);
    f("RoundingPanel", RoundingPanel);
    f("RoundingWindow", RoundingWindow);
    f("RoundingScrollbar", RoundingScrollbar);
    signedF("MouseWheelSpeed", MouseWheelSpeed);
    f("ScrollBarWidth", ScrollBarWidth);
    f("ScrollBarWidthThin", ScrollBarWidthThin);
    f("ScrollThumbMin", ScrollThumbMin);
    f("GlyphFadeRate", GlyphFadeRate);
    f("TooltipMaxWidth", TooltipMaxWidth);
    f("MenuItemHeight", MenuItemHeight);
    f("MenuItemInset", MenuItemInset);
    f("MenuItemGap", MenuItemGap);
    f("MenuItemFont", MenuItemFont);
    f("MenuPad", MenuPad);
    f("MenuWidth", MenuWidth);
    f("ListItemHeight", ListItemHeight);
    f("ListItemInset", ListItemInset);
    f("ListItemGap", ListItemGap);
    f("ListItemFont", ListItemFont);
    c("WindowBg", WindowBg);
    c("PanelBg", PanelBg);
    c("ButtonBgGray", ButtonBgGray);
    c("ButtonBgNormal", ButtonBgNormal);
    c("ButtonBgSuggest", ButtonBgSuggest);
    c("ButtonBgHover", ButtonBgHover);
    c("ButtonBgPress", ButtonBgPress);
    c("CheckboxBg", CheckboxBg);
    c("Checkbox", Checkbox);
    c("CheckboxHover", CheckboxHover);
    c("CheckChecked", CheckChecked);
    c("CheckHighlight", CheckHighlight);
    c("InputBg", InputBg);
    c("InputBgHover", InputBgHover);
    c("InputBgFocus", InputBgFocus);
    c("InputBorder", InputBorder);
    c("InputBorderFocus", InputBorderFocus);
    c("TextLabel", TextLabel);
    c("TextSelect", TextSelect);
    c("TextCarret", TextCarret);
    c("ColorError", ColorError);
}

void UIStyle::LoadFromConfig() {
    VisitFields([this](const Field& field) {
        // An absent key leaves the field at its present value, which need not be the default. The
        // changed mark is not cleared here.
        const YQAny* v = config.Find(field.key);
        if (v == nullptr)
            return;
        switch (field.kind) {
        // A value past the bound (stored into the configuration some other way) leaves
        // the field as it was: every layout reads these.
        case Kind::Float:
            // The type is tested first so that As is reached with a matching type. For Rounding a
            // stored 12 is taken, -5 is passed over.
            if (v->GetTypeId() == YQNativeType<float>::id && IsStyleMetric(v->As<float>(), field.minimum))
                *field.f = v->As<float>();
            break;
        case Kind::Vec2f:
            // A pair is taken whole or not at all: {3, -1} for Margin leaves both components as
            // they were.
            if (v->GetTypeId() == YQNativeType<TVector2<float>>::id && IsStyleMetric(v->As<TVector2<float>>().x, field.minimum) &&
                IsStyleMetric(v->As<TVector2<float>>().y, field.minimum))
                *field.v = v->As<TVector2<float>>();
            break;
        case Kind::Colori:
            if (v->GetTypeId() == YQNativeType<Colori>::id)
                *field.c = v->As<Colori>();
            break;
        }
    });
}

// Overwrites what the configuration holds under the style's keys, so values a script stored since
// the last LoadFromConfig are lost unless they are loaded first. The types set here are the ones
// LoadFromConfig tests for.
void UIStyle::SaveToConfig() {
    VisitFields([this](const Field& field) {
        YQAny v;
        switch (field.kind) {
        case Kind::Float: v.Set(*field.f); break;
        case Kind::Vec2f: v.Set(*field.v); break;
        case Kind::Colori: v.Set(*field.c); break;
        }
        config.Store(field.key, std::move(v));
    });
}

namespace {

// Leaves exactly one value on the stack for each kind, which lua_setfield in PushStyleFields
// counts on. Colours go out as fractions: a byte of 255 gives 1, 51 gives 0.2.
void PushField(lua_State* L, const UIStyle::Field& field) {
    constexpr float kByte = 1.0f / 255.0f;
    switch (field.kind) {
    case UIStyle::Kind::Float: lua_pushnumber(L, *field.f); break;
    case UIStyle::Kind::Vec2f: lua::Push(L, *field.v); break;
    case UIStyle::Kind::Colori:
        lua::Push(L, Colorf(field.c->r * kByte, field.c->g * kByte, field.c->b * kByte, field.c->a * kByte));
        break;
    }
}

} // namespace

void PushStyleField(lua_State* L, UIStyle& style, std::string_view key) {
    lua::EnsureStack(L, 2);
    bool found = false;
    style.VisitFields([&](const UIStyle::Field& field) {
        if (!found && key == field.key) {
            PushField(L, field);
            found = true;
        }
    });
    if (!found)
        lua_pushnil(L);
}

void PushStyleFields(lua_State* L, UIStyle& style) {
    lua::EnsureStack(L, 4);
    lua_newtable(L);
    style.VisitFields([&](const UIStyle::Field& field) {
        PushField(L, field);
        lua_setfield(L, -2, field.key);
    });
}

// Both ends are allowed: with a minimum of 0, 0 and 10000 pass and 10000.5 does not.
bool IsStyleMetric(double v, double minimum) { return std::isfinite(v) && v >= minimum && v <= kMaxStyleMetric; }

std::string StyleMetricError(std::string_view key, double minimum) {
    return "UIConfig: '" + std::string(key) + "' must be a finite number from " +
           std::to_string(static_cast<int>(minimum)) + " to " + std::to_string(static_cast<int>(kMaxStyleMetric));
}

void SetStyleFieldFromLua(lua_State* L, UIStyle& style, std::string_view key, int idx) {
    // Made absolute so that the index still means the same slot if something is pushed meanwhile.
    idx = lua_absindex(L, idx);
    const UIStyle::Field* match = nullptr;
    UIStyle::Field copy{};
    style.VisitFields([&](const UIStyle::Field& field) {
        if (!match && key == field.key) {
            // The visitor's Field dies with the call, so match points at a copy outside the visit.
            copy = field;
            match = &copy;
        }
    });
    if (!match)
        return;
    YQAny value;
    // Throws before Store is reached, so a refused number leaves the configuration and its mark
    // unchanged. The test runs on the double, before narrowing.
    auto bounded = [&](double v) {
        if (!IsStyleMetric(v, match->minimum))
            throw lua::LuaErrorText{StyleMetricError(match->key, match->minimum)};
        return static_cast<float>(v);
    };
    switch (match->kind) {
    case UIStyle::Kind::Float:
        // lua_tonumber alone would also take a string such as "12".
        if (lua_type(L, idx) != LUA_TNUMBER)
            throw lua::LuaErrorText{lua::kMsgNotNumber};
        value.Set(bounded(lua_tonumber(L, idx)));
        break;
    case UIStyle::Kind::Vec2f: {
        if (!lua::Is<TVector2<float>*>(L, idx))
            throw lua::LuaErrorText{"expected Vec2"};
        const TVector2<float> v = *lua::GetAt<TVector2<float>*>(L, idx);
        value.Set(TVector2<float>{bounded(v.x), bounded(v.y)});
        break;
    }
    case UIStyle::Kind::Colori: {
        // Channels are truncated to their low byte, as label colours are.
        if (!LuaIsColorLike(L, idx))
            throw lua::LuaErrorText{kExpectedColorLike};
        const Colorf c = LuaGetColorVec4OrVec3(L, idx);
        value.Set(ColorBytes({c.x, c.y, c.z, c.w}));
        break;
    }
    }
    style.config.Store(match->key, std::move(value));
}

// Works from the unscaled source and not from this style's own pairs, so repeated scale changes do
// not pile up rounding. With s = 1.5 a margin of 3 becomes 4.5 and then 5, a padding of 8 becomes
// 12. PaddingText and the single-number metrics other than Scale stay as they are here.
void UIStyle::ApplyScale(float s, const UIStyle& source) {
    Scale = s;
    auto scaled = [s](TVector2<float> v) { return TVector2<float>{RoundHalfAway(s * v.x), RoundHalfAway(s * v.y)}; };
    Margin = scaled(source.Margin);
    MarginSeparator = scaled(source.MarginSeparator);
    Padding = scaled(source.Padding);
    PaddingWindow = scaled(source.PaddingWindow);
    PaddingInputbox = scaled(source.PaddingInputbox);
    PaddingVectorbox = scaled(source.PaddingVectorbox);
}

UIStyle& GetUIStyle(UI* ui) {
    if (ui != nullptr)
        return ui->GetStyle();
    static UIStyle fallback;
    return fallback;
}

} // namespace yq::ui
