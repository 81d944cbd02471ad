#pragma once
// The UI's enumerations: positioning, sizing, alignment, widget looks and widget
// events. Their value names (case-sensitive) are what UI files and scripts use.

#include <cstdint>

namespace yq::ui {

enum class UIPosType : std::uint8_t { Inline = 0, Fixed = 1, Percent = 2 };
enum class UISizeType : std::uint8_t { Units = 0, Percent = 1, ByContent = 2, Ratio = 3 };
enum class UIPropertyMode : std::uint8_t { Default = 0, Inherit = 1, Override = 2 };
enum class UITextAlign : std::uint8_t { Left = 0, Center = 1, Right = 2, Stretch = 3 };
enum class WidgetEvent : std::uint16_t {
    None = 0, OnHover = 1, OnHoverEnd = 2, OnFocus = 3, OnFocusEnd = 4, OnPressStart = 5, OnPressCancel = 6,
    OnPress = 7, OnMouseMove = 8, OnKeyDown = 9, OnKeyUp = 10, OnValueChange = 11, OnDragStart = 12,
    OnDragOver = 13, OnDragEnd = 14, OnDragLeave = 15, OnRightPress = 16, OnValueCommit = 17,
    // Bound only by function ("onDragSessionEx"); no name in the tables.
    OnDragSession = 18
};
// The next three start at 1: 0 has no name.
enum class UIInputType : std::uint8_t { Text = 1, Int = 2, Float = 3 };
enum class UIButtonType : std::uint8_t { Gray = 1, Normal = 2, Suggest = 3, Transparent = 4, Silent = 5, Toggle = 6 };
enum class UISliderType : std::uint8_t { Normal = 1, Transparent = 2 };
enum class UITextureScaleMode : std::uint8_t { Stretch = 0, Fit = 1, FitWidth = 2, FitHeight = 3, FrameStretch = 4 };
enum class UILabelType : std::uint8_t { Normal = 0, Label = 1 };
enum class UIRelativeTo : std::uint8_t { Viewport = 0, Window = 1 };
enum class UIAlign : std::uint8_t { Auto = 0, Start = 1, Center = 2, End = 3, Stretch = 4 };
enum class UIJustify : std::uint8_t { Start = 0, Center = 1, End = 2, SpaceBetween = 3, SpaceAround = 4 };
enum class UIOverflow : std::uint8_t { Hidden = 0, Wrap = 1 };

} // namespace yq::ui
