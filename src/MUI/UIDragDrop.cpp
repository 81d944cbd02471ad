// Drag and drop routing of the UI: the external drag (files hovering over the window
// from outside the program), the drop of files from outside, and the drop target under
// the pointer. The session itself (start, end, the session event) is UIDrag.cpp's.
//
// Every walk here holds what it touches (shared references) so a handler that deletes
// widgets or windows cannot pull them away mid-walk; a torn-down target counts as gone.

#include "MUI/UITypes.h"

namespace yq::ui {

namespace {

bool Contains(const UIRect& r, TVector2<float> p) { return p.x >= r.x0 && p.x < r.x1 && p.y >= r.y0 && p.y < r.y1; }

// The deepest visible widget below `w` (w included) whose rectangle holds the point;
// later children lie on top. Depth is bounded by the tree, which the record readers
// and the creating operations keep within the nesting limit.
std::shared_ptr<Widget> DeepestAt(const std::shared_ptr<Widget>& w, TVector2<float> p) {
    if (!w || w->IsDestroyed() || !w->visible || !Contains(w->frame.Rect, p))
        return nullptr;
    const std::vector<std::shared_ptr<Widget>> children = w->GetChildren();
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        if (std::shared_ptr<Widget> hit = DeepestAt(*it, p))
            return hit;
    return w;
}

} // namespace

std::shared_ptr<Widget> UI::GetDropTarget() const {
    const std::shared_ptr<Widget>& t = drag_.dropTarget;
    return t && !t->IsDestroyed() ? t : nullptr;
}

std::shared_ptr<Widget> UI::WidgetAtPoint(TVector2<float> point) const {
    const std::vector<std::shared_ptr<Window>> stack = stack_;
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        const std::shared_ptr<Window>& w = *it;
        if (!w || w->IsDestroyed() || !w->visible || w->noInput)
            continue;
        if (std::shared_ptr<Widget> hit = DeepestAt(w, point))
            return hit;
    }
    return nullptr;
}

void UI::UpdateDragOver(TVector2<float> point) {
    std::shared_ptr<Widget> target;
    if (std::shared_ptr<Widget> hit = WidgetAtPoint(point))
        hit->FireDragOver(&target, point);
    const std::shared_ptr<Widget> old = GetDropTarget();
    if (!target) {
        if (drag_.active && old)
            old->FireDragLeave();
        drag_.dropTarget.reset();
        return;
    }
    if (!drag_.active)
        return;
    if (old && old != target)
        old->FireDragLeave();
    drag_.dropTarget = target;
}

void UI::SetExternalDragPayload(const YQAny& payload, std::vector<YQAny> items) {
    if (drag_.active)
        return; // an in-app drag cannot be disturbed, nor a running external one
    drag_.payload = payload;
    drag_.items = std::move(items);
    drag_.source.reset();
    drag_.active = true;
    drag_.external = true;
    NotifyDragState(true);
}

void UI::ExternalDragMove(TVector2<float> point) {
    if (drag_.active && drag_.external)
        UpdateDragOver(point);
}

void UI::ExternalDragEnd() {
    if (drag_.active && drag_.external)
        EndDrag();
}

bool UI::OnExternalDrop(TVector2<float> point, const YQAny& payload, std::vector<YQAny> items) {
    if (drag_.active && !drag_.external)
        return false;
    drag_.payload = payload;
    drag_.items = std::move(items);
    const std::shared_ptr<Widget> hit = WidgetAtPoint(point);
    const bool taken = hit && hit->FireDrop(point);
    if (drag_.active) {
        EndDrag();
    } else {
        // A drop without a hover phase: no highlight and no payload stay behind.
        if (hit)
            hit->FireDragLeave();
        drag_.payload = YQAny();
        drag_.items.clear();
    }
    return taken;
}

} // namespace yq::ui
