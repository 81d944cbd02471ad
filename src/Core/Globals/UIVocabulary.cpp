#include "Core/Globals/UIVocabulary.h"

#include <initializer_list>
#include <utility>

namespace yq::ui {

namespace {

template <class V>
UIWordTable<V> Make(std::initializer_list<std::pair<V, const char*>> pairs, bool withNameMap) {
    UIWordTable<V> t;
    t.hasNameMap = withNameMap;
    for (const auto& [v, w] : pairs) {
        t.byValue.emplace(v, w);
        if (withNameMap) t.byName.emplace(w, v);
    }
    return t;
}

using P8 = std::pair<std::uint8_t, const char*>;
using P16 = std::pair<std::uint16_t, const char*>;
constexpr bool kBoth = true;
constexpr bool kValueToName = false;

} // namespace

const UIWordTable8& UIButtonTypeWords() {
    static const auto t = Make<std::uint8_t>(
        {P8{1, "Gray"}, {2, "Normal"}, {3, "Suggest"}, {4, "Transparent"}, {5, "Silent"}, {6, "Toggle"}}, kBoth);
    return t;
}
const UIWordTable8& UICheckboxTypeWords() {
    static const auto t = Make<std::uint8_t>({P8{0, "Normal"}, {1, "Switch"}}, kBoth);
    return t;
}
const UIWordTable8& UIInputTypeWords() {
    static const auto t = Make<std::uint8_t>({P8{1, "Text"}, {2, "Int"}, {3, "Float"}}, kBoth);
    return t;
}
const UIWordTable8& UILabelTypeWords() {
    static const auto t = Make<std::uint8_t>({P8{0, "Normal"}, {1, "Label"}}, kValueToName);
    return t;
}
const UIWordTable8& UISliderTypeWords() {
    static const auto t = Make<std::uint8_t>({P8{1, "Normal"}, {2, "Transparent"}}, kBoth);
    return t;
}
const UIWordTable8& UITextureScaleModeWords() {
    static const auto t = Make<std::uint8_t>(
        {P8{0, "Stretch"}, {1, "Fit"}, {2, "FitWidth"}, {3, "FitHeight"}, {4, "FrameStretch"}}, kBoth);
    return t;
}
const UIWordTable8& UIAlignWords() {
    static const auto t =
        Make<std::uint8_t>({P8{0, "auto"}, {1, "start"}, {2, "center"}, {3, "end"}, {4, "stretch"}}, kBoth);
    return t;
}
const UIWordTable8& UIJustifyWords() {
    static const auto t = Make<std::uint8_t>(
        {P8{0, "start"}, {1, "center"}, {2, "end"}, {3, "space-between"}, {4, "space-around"}}, kBoth);
    return t;
}
const UIWordTable8& UIPosTypeWords() {
    static const auto t = Make<std::uint8_t>({P8{0, "Inline"}, {1, "Fixed"}, {2, "Percent"}}, kValueToName);
    return t;
}
const UIWordTable8& UIPropertyModeWords() {
    static const auto t = Make<std::uint8_t>({P8{0, "Default"}, {1, "Inherit"}, {2, "Override"}}, kBoth);
    return t;
}
const UIWordTable8& UIRelativeToWords() {
    static const auto t = Make<std::uint8_t>({P8{0, "Viewport"}, {1, "Window"}}, kValueToName);
    return t;
}
const UIWordTable8& UISizeTypeWords() {
    static const auto t =
        Make<std::uint8_t>({P8{0, "Units"}, {1, "Percent"}, {2, "ByContent"}, {3, "Ratio"}}, kValueToName);
    return t;
}
const UIWordTable8& UITextAlignWords() {
    static const auto t =
        Make<std::uint8_t>({P8{0, "Left"}, {1, "Center"}, {2, "Right"}, {3, "Stretch"}}, kValueToName);
    return t;
}

const UIWordTable16& WidgetEventWords() {
    static const auto t = Make<std::uint16_t>(
        {P16{1, "OnHover"}, {2, "OnHoverEnd"}, {3, "OnFocus"}, {4, "OnFocusEnd"}, {5, "OnPressStart"},
         {6, "OnPressCancel"}, {7, "OnPress"}, {8, "OnMouseMove"}, {9, "OnKeyDown"}, {10, "OnKeyUp"},
         {11, "OnValueChange"}, {12, "OnDragStart"}, {13, "OnDragOver"}, {14, "OnDragEnd"}, {15, "OnDragLeave"},
         {16, "OnRightPress"}, {17, "OnValueCommit"}},
        kBoth);
    return t;
}

const std::vector<std::string>& WidgetTypeNames() {
    static const std::vector<std::string> names = {"Window",    "Button",   "Panel",     "Header",
                                                   "Checkbox",  "Inputbox", "Label",     "Vectorbox",
                                                   "Slider",    "Selectbox", "Colorbox", "ButtonPanel"};
    return names;
}

const std::vector<std::string>& WidgetPropertyNames() {
    static const std::vector<std::string> names = {
        "name",           "visible",          "enabled",        "size",          "sizingX",
        "sizingY",        "pos",              "posType",        "padding",       "paddingMode",
        "margin",         "marginMode",       "gap",            "endLine",       "siblingIndex",
        "alignItems",     "alignSelf",        "justifyContent", "bgFrame",       "bgColor",
        "borderColor",    "borderWidth",      "rounding",       "roundingMode",  "cornerShape",
        "textColor",      "fontSize",         "textAlign",      "glyphFade",     "roundCorners",
        "outline",        "outlineColor",     "outlineWidth",   "outline2Color", "outline2Width",
        "effectOutline",  "shadow",           "shadowColor",    "shadowOffset",  "shadowSoftness",
        "weight",         "fill",             "fx",             "layers",        "pixelSnap",
        "ellipsis",       "text",             "multiLine",      "value",         "buttonType",
        "inputType",      "scalars",          "integer",        "sliderType",    "valueStr",
        "values",         "range",            "collapsed",      "trackColor",    "trackHeight",
        "trackRounding",  "fillColor",        "thumbColor",     "thumbBorderColor", "thumbBorderWidth",
        "thumbSize",      "hoverColor",       "showValue",      "scrollX",       "scrollY",
        "header",         "luaFile",          "stayOnTop",      "stayOnBottom",  "resizable",
        "texture",        "textureColor",     "textureScaleMode", "icon",        "icon2",
        "closeWindow",    "intVar",           "undoSystem",     "showNoValue"};
    return names;
}

namespace {
// Built during static initialisation, before the entry function, like the program's
// other constant tables; first use from another static initialiser is also safe.
[[maybe_unused]] const bool g_built = [] {
    UIButtonTypeWords(), UICheckboxTypeWords(), UIInputTypeWords(), UILabelTypeWords(), UISliderTypeWords();
    UITextureScaleModeWords(), UIAlignWords(), UIJustifyWords(), UIPosTypeWords(), UIPropertyModeWords();
    UIRelativeToWords(), UISizeTypeWords(), UITextAlignWords(), WidgetEventWords();
    WidgetTypeNames(), WidgetPropertyNames();
    return true;
}();
} // namespace

} // namespace yq::ui
