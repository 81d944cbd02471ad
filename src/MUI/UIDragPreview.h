#pragma once
// The text of the drag preview: what the dragged value is and what it is called, or,
// for several items, their count and up to ten item lines (the last one "and N more"
// when they do not fit). Names are cut for display only: the payload keeps them whole.

#include "Core/YQAny.h"
#include "MUI/UIDrag.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace yq::ui {

constexpr std::size_t kDragItemLines = 10;
// The longest name a preview line shows, in bytes (whole UTF-8 characters).
constexpr std::size_t kDragTextMaxBytes = 120;

struct DragPreviewText {
    std::string kind;
    std::string name; // empty: the name line is hidden
    bool showIcon = true;
    std::vector<std::string> lines;
};

// A text cut to at most `maxBytes` bytes at a character boundary, "..." appended when cut.
std::string CutForDisplay(std::string_view text, std::size_t maxBytes = kDragTextMaxBytes);
// Fills kind and name of a dragged value of one type (registered below).
using DragPayloadDescriber = std::function<void(const YQAny& value, std::string& kind, std::string& name)>;
// Describes values of `type` that the UI library does not know (scene objects, object
// and component links): the program hands these in at start-up. An empty one removes it.
void SetDragPayloadDescriber(std::uint16_t type, DragPayloadDescriber describe);
// The kind and the name of a dragged value: an asset's type name and name, a link's
// linked type name and its asset's name, a text's own text, and what a registered
// describer says; the kind is "Unknown" when nothing gives one, the name may be empty.
void DescribeDragPayload(const YQAny& value, std::string& kind, std::string& name);
DragPreviewText BuildDragPreview(const DragSession& drag);

} // namespace yq::ui
