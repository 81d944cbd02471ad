#pragma once
// The UI style (metrics and palette, kept in memory only) and the UI configuration
// values: a store of named values of any registered type with a mark that tells its
// owner something was stored. Every UI holds a configured style, whose configuration
// scripts change by key, and a scaled style holding the metric pairs times the UI scale.

#include "Core/Script/Math/Color.h"
#include "Core/Script/Math/TVector2.h"
#include "Core/YQAny.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

struct lua_State;

namespace yq::ui {

class Config {
public:
    // The process-wide store behind the client's Lua global `Cfg`.
    static Config& Instance();

    // The value under a key, or null.
    const YQAny* Find(const std::string& key) const;
    // Stores the value (replacing value and type) and sets the changed mark.
    void Store(const std::string& key, YQAny value);
    bool IsChanged() const { return changed_; }
    void ClearChanged() { changed_ = false; }
    const std::map<std::string, YQAny>& Values() const { return values_; }
    std::size_t GetMemorySize() const;
    // Registers the Lua class "UIConfig" (Set, Get, GetAll; no constructor).
    static void LuaReg(lua_State* L);

private:
    std::map<std::string, YQAny> values_;
    bool changed_ = false;
};

struct UIStyle {
    enum class Kind : std::uint8_t { Float, Vec2f, Colori };
    // One field of the style by its key: exactly one of the pointers is set.
    struct Field {
        const char* key;
        Kind kind;
        float* f = nullptr;
        TVector2<float>* v = nullptr;
        Colori* c = nullptr;
        // The least value of a number or of each pair component: 0 for margins, paddings,
        // sizes, roundings, rates and font factors; -kMaxStyleMetric for the wheel speed,
        // whose sign turns the scroll direction.
        double minimum = 0.0;
    };

    UIStyle() { SetDefaultColors(); }

    void SetDefaultColors();
    // Calls the visitor once per field, metrics then palette, in their fixed order.
    void VisitFields(const std::function<void(const Field&)>& visitor);
    // Copies every value of the exact type of its field (float 1, Vec2f 105, Colori 100).
    void LoadFromConfig();
    // Stores every field into the configuration and marks it changed.
    void SaveToConfig();
    // Scale, and the six metric pairs of `source` times s, rounded half away from zero.
    void ApplyScale(float s, const UIStyle& source);

    float Scale = 1.0f;
    TVector2<float> Margin{3, 3};
    TVector2<float> MarginSeparator{0, 3};
    TVector2<float> Padding{3, 3};
    TVector2<float> PaddingWindow{8, 8};
    TVector2<float> PaddingText{6, 0};
    TVector2<float> PaddingInputbox{12, 12};
    TVector2<float> PaddingVectorbox{0, 3};
    float Rounding = 6;
    float RoundingInputbox = 12;
    float RoundingPanel = 10;
    float RoundingWindow = 14;
    float RoundingScrollbar = 6;
    float MouseWheelSpeed = 30;
    float ScrollBarWidth = 16;
    float ScrollBarWidthThin = 8;
    float ScrollThumbMin = 24;
    float GlyphFadeRate = 40;
    float TooltipMaxWidth = 400;
    float MenuItemHeight = 40;
    float MenuItemInset = 12;
    float MenuItemGap = 8;
    float MenuItemFont = 0.95f;
    float MenuPad = 6;
    float MenuWidth = 200;
    float ListItemHeight = 48;
    float ListItemInset = 16;
    float ListItemGap = 10;
    float ListItemFont = 1;
    Colori WindowBg, PanelBg, ButtonBgGray, ButtonBgNormal, ButtonBgSuggest, ButtonBgHover, ButtonBgPress,
        CheckboxBg, Checkbox, CheckboxHover, CheckChecked, CheckHighlight, InputBg, InputBgHover, InputBgFocus,
        InputBorder, InputBorderFocus, TextLabel, TextSelect, TextCarret, ColorError;
    Config config;
};

// Scripts' access to a style's fields by key (byte-wise, case-sensitive). Reads take the
// style's fields; a write converts the value by the field's kind and stores it in the
// style's config (its changed mark set), to be applied with the next style update.
// Pushes the field's value (a number, a Vec2 or a Color); nil for a key that names none.
void PushStyleField(lua_State* L, UIStyle& style, std::string_view key);
// Pushes a new table of every field, key to value.
void PushStyleFields(lua_State* L, UIStyle& style);
// The bound of every metric of the style (sizes, roundings, speeds, in UI units): a
// larger one lays every widget out past any screen, a non-finite one to nothing, and a
// negative margin, padding or size moves widgets out of their window's content.
inline constexpr double kMaxStyleMetric = 10000.0;
bool IsStyleMetric(double v, double minimum);
// "UIConfig: '<key>' must be a finite number from <minimum> to 10000".
std::string StyleMetricError(std::string_view key, double minimum);
// Stores the Lua value at idx under the key. A value of the wrong kind raises a Lua
// error ("not a numeric type", "expected Vec2", "expected Color, Vec4 or Vec3"), and a
// number (or Vec2 component) that is not finite or outside the field's minimum to
// kMaxStyleMetric the error of StyleMetricError, before anything is stored; a key that names no field stores nothing.
void SetStyleFieldFromLua(lua_State* L, UIStyle& style, std::string_view key, int idx);

// The configured style of the UI; a process-wide default style when there is none.
UIStyle& GetUIStyle(class UI* ui);

} // namespace yq::ui
