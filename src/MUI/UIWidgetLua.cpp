#include "MUI/UIWidgetLua.h"

#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaRef.h"
#include "Core/YQType.h"
#include "MUI/UITypes.h"

#include <lua.hpp>

#include <array>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

namespace yq::ui {

namespace {

constexpr std::array<std::pair<std::string_view, UIButtonType>, 6> kButtonTypes{{
    {"Gray", UIButtonType::Gray},
    {"Normal", UIButtonType::Normal},
    {"Suggest", UIButtonType::Suggest},
    {"Transparent", UIButtonType::Transparent},
    {"Silent", UIButtonType::Silent},
    {"Toggle", UIButtonType::Toggle},
}};

constexpr std::array<std::pair<std::string_view, UITextureScaleMode>, 5> kScaleModes{{
    {"Stretch", UITextureScaleMode::Stretch},
    {"Fit", UITextureScaleMode::Fit},
    {"FitWidth", UITextureScaleMode::FitWidth},
    {"FitHeight", UITextureScaleMode::FitHeight},
    {"FrameStretch", UITextureScaleMode::FrameStretch},
}};

// Names and ids already reported; bounded, so names a script makes up cannot grow it for ever.
constexpr std::size_t kMaxReportedGlyphs = 1024;

void ReportMissingGlyph(const UIFrame& frame, const std::string& name, const char* who) {
    if (name.empty() || frame.GetUI() == nullptr || frame.Glyph != nullptr)
        return;
    if (FirstReport(name))
        yqlogerr(std::string(who) + ": no glyph named '" + name + "'");
}

} // namespace

bool FirstReport(const std::string& key) {
    static std::mutex lock;
    static std::set<std::string> reported;
    std::lock_guard<std::mutex> hold(lock);
    return reported.size() < kMaxReportedGlyphs && reported.insert(key).second;
}

void RequireLive(const Widget& w) {
    if (w.IsDestroyed())
        throw lua::LuaErrorText{"Object is destroyed"};
}

bool Widget::TriggerValueChange() {
    RequireLive(*this);
    return FireValueChange();
}

bool IsNoValueArg(lua_State* L, int index) { return lua::Is<UINoValue>(L, index); }

std::optional<UIButtonType> ButtonTypeByName(const std::string& name) {
    for (const auto& [n, v] : kButtonTypes)
        if (n == name)
            return v;
    return std::nullopt;
}

std::optional<std::uint8_t> ButtonTypeArg(lua_State* L, int index, const char* what) {
    switch (lua_type(L, index)) {
    case LUA_TNUMBER: {
        int isInt = 0;
        const lua_Integer n = lua_tointegerx(L, index, &isInt);
        return static_cast<std::uint8_t>(isInt ? (static_cast<std::uint64_t>(n) & 0xFF) : 0);
    }
    case LUA_TSTRING: {
        std::size_t len = 0;
        const char* s = lua_tolstring(L, index, &len);
        const std::string name(s, len);
        if (auto t = ButtonTypeByName(name))
            return static_cast<std::uint8_t>(*t);
        throw lua::LuaErrorText{std::string(what) + name};
    }
    default: return std::nullopt;
    }
}

void ApplyButtonFace(UIFrame& frame, std::uint8_t type, bool value, bool hover) {
    Colori c;
    if (ButtonFaceColor(GetUIStyle(frame.GetUI()), type, value, hover, c))
        frame.SetTextureColor(c);
}

void ApplyButtonPressFace(UIFrame& frame, std::uint8_t type) {
    if (type != static_cast<std::uint8_t>(UIButtonType::Silent))
        frame.SetTextureColor(GetUIStyle(frame.GetUI()).ButtonBgPress);
}

std::optional<bool> BoolValueArg(Widget& w, lua_State* L, int index, const char* what) {
    const bool noValue = IsNoValueArg(L, index);
    w.SetShowNoValue(noValue);
    if (noValue)
        return std::nullopt;
    if (lua_type(L, index) != LUA_TBOOLEAN)
        throw lua::LuaErrorText{what};
    return lua_toboolean(L, index) != 0;
}

lua::LuaRef BoolRef(lua_State* L, bool on) {
    lua::EnsureStack(L, 1);
    lua_pushboolean(L, on ? 1 : 0);
    return lua::LuaRef::Pop(L);
}

std::optional<UITextureScaleMode> ScaleModeByName(const std::string& name) {
    for (const auto& [n, v] : kScaleModes)
        if (n == name)
            return v;
    return std::nullopt;
}

std::string ScaleModeName(UITextureScaleMode mode, const char* fallback) {
    for (const auto& [n, v] : kScaleModes)
        if (v == mode)
            return std::string(n);
    return fallback;
}

void SetGlyphChecked(UIFrame& frame, const std::string& name, const char* who) {
    frame.SetTextureName(name);
    ReportMissingGlyph(frame, name, who);
}

void SetGlyphModeChecked(UIFrame& frame, const std::string& name, UITextureScaleMode mode, const char* who) {
    frame.SetTextureNameMode(name, mode);
    ReportMissingGlyph(frame, name, who);
}

} // namespace yq::ui
