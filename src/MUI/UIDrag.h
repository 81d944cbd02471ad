#pragma once
// The UI's drag and drop session: what is dragged, from where, and the widget offered
// the drop. One session at a time: a drag start while one runs replaces it.

#include "Core/YQAny.h"

#include <memory>
#include <string>
#include <vector>

namespace yq::ui {

class Widget;

struct DragSession {
    bool active = false;
    // The running drag came from outside the program (a file the system drags in).
    bool external = false;
    std::shared_ptr<Widget> source;
    // The widget currently offered the drop.
    std::shared_ptr<Widget> dropTarget;
    YQAny payload;
    // The single things dragged when several are.
    std::vector<YQAny> items;
    // Overrides of the drag preview's name and kind lines; empty: none. A widget's drag
    // start clears them before its handler runs, so the handler sets them for its drag.
    std::string label;
    std::string kindLabel;
};

} // namespace yq::ui
