// The UI's drag and drop session: start, end, and the drag-session event that lets
// every drop target show itself while a drag runs.
//
// Handlers run inside these operations and may delete widgets and windows: every
// walk holds what it visits through shared references and skips what was torn down.

#include "Core/Thread/Logging.h"
#include "MUI/UITypes.h"

#include <memory>
#include <utility>
#include <vector>

namespace yq::ui {

bool UI::StartDragNow(const std::shared_ptr<Widget>& source, const YQAny& payload, std::vector<YQAny> items) {
    // The running drag keeps its payload and source: replacing them under the pointer
    // would drop something other than what the user picked up.
    if (drag_.active) {
        yqlogerr("UI::StartDragNow - Drag already in progress");
        return false;
    }
    CloseTooltip();
    drag_.source = source;
    if (source)
        source->MarkDirty();
    drag_.payload = payload;
    drag_.items = std::move(items);
    drag_.active = true;
    SetCursorCode(kCursorDragRefused);
    NotifyDragSession(true);
    ShowDragPreview();
    return true;
}

void UI::EndDrag() {
    if (drag_.active)
        NotifyDragSession(false);
    const bool external = drag_.external;
    drag_.active = false;
    drag_.external = false;
    // A target torn down meanwhile is in no window: nothing could hear its drag leave.
    if (std::shared_ptr<Widget> target = std::move(drag_.dropTarget); target && !target->IsDestroyed()) {
        target->MarkDirty();
        target->FireDragLeave();
    }
    drag_.source.reset();
    // An in-app drag keeps its payload until the next drag replaces it.
    if (external) {
        drag_.payload = YQAny();
        drag_.items.clear();
    } else {
        SetCursorCode(1);
        HideDragPreview();
    }
}

void UI::SetDragLabel(std::string label, std::string kind) {
    drag_.label = std::move(label);
    drag_.kindLabel = std::move(kind);
}

void UI::NotifyDragSession(bool active) {
    // Depth first in child order over a snapshot of the windows. The stack holds each
    // widget it will visit, so a handler's deletions free nothing the walk still needs;
    // each widget is met once (a tree), so the walk is linear in the widgets.
    std::vector<std::shared_ptr<Widget>> stack;
    const std::vector<std::shared_ptr<Window>> windows = windows_;
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
        stack.push_back(*it);
    while (!stack.empty()) {
        const std::shared_ptr<Widget> w = std::move(stack.back());
        stack.pop_back();
        if (w == nullptr || w->IsDestroyed())
            continue;
        if (w->HasDropHandler())
            w->FireDragSession(active);
        if (w->IsDestroyed())
            continue;
        const auto& children = w->GetChildren();
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            stack.push_back(*it);
    }
}

} // namespace yq::ui
