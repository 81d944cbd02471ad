#pragma once
// The UI's overlay windows (the tooltip, the drag preview and the drag thumbnail) and the
// pointer records the input box's scrubbing shares: one of each per UI.

#include "Core/Script/Math/TVector2.h"

#include <array>
#include <cstdint>
#include <memory>

namespace yq::ui {

class Widget;
class Window;
class Label;
class Panel;
class Button;

// Windows made on first use under reserved names, kept for the life of the UI and shown
// or hidden as needed. The parts are held for direct access; each use checks that the
// window is still the UI's (a teardown of every window makes them again).
struct OverlayWindows {
    static constexpr const char* kTooltipName = "__tooltip";
    static constexpr const char* kDragTooltipName = "__drag_tooltip";
    static constexpr const char* kDragThumbName = "__drag_thumb";

    std::shared_ptr<Window> tooltip;
    std::shared_ptr<Label> tooltipTitle;
    std::shared_ptr<Label> tooltipText;

    std::shared_ptr<Window> dragTooltip;
    std::shared_ptr<Panel> dragIconPanel;
    std::shared_ptr<Button> dragIconButton;
    std::shared_ptr<Panel> dragTextColumn;
    std::shared_ptr<Label> dragName;
    std::shared_ptr<Label> dragKind;
    std::array<std::shared_ptr<Label>, 10> dragLines;
    std::shared_ptr<Window> dragThumb;
    std::shared_ptr<Panel> dragThumbImage;

    // The stand-in for the hidden pointer while a scrub runs.
    static constexpr const char* kScrubCursorName = "__scrubcursor";
    std::shared_ptr<Window> scrubCursor;

    // The value bubble over the thumb of the slider being dragged or hovered: it fades in
    // while wanted and out after.
    static constexpr const char* kSliderBubbleName = "__sliderbubble";
    std::shared_ptr<Window> sliderBubble;
    std::shared_ptr<Label> sliderBubbleLabel;
    std::weak_ptr<Widget> bubbleSlider;
    float bubbleFade = 0.0f;
    double bubbleLastTime = 0.0;
    TVector2<float> bubbleAnchor{0.0f, 0.0f};
};

// The scrub of a number box by dragging (one press at a time in the whole UI).
struct ScrubState {
    bool active = false;
    bool armed = false;
    bool rightButton = false;
    TVector2<float> lastPos{0.0f, 0.0f};
    std::int64_t startInt = 0;
    double startFloat = 0.0;
    double remainder = 0.0;
};

} // namespace yq::ui
