// Drag and drop routing of the UI: the external drag (files hovering over the window
// from outside the program), the drop of files from outside, and the end of any drag.
//
// Drag references are weak: a widget torn down while a drag runs is simply gone, and
// every walk here holds what it touches (shared references) so a handler that
// deletes widgets or windows cannot pull them away mid-walk.

#include "MUI/UITypes.h"

#include <functional>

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

void ForEachDropTarget(const std::shared_ptr<Widget>& w, const std::function<void(Widget&)>& fn) {
    if (!w || w->IsDestroyed())
        return;
    if (w->HasDropHandler())
        fn(*w);
    const std::vector<std::shared_ptr<Widget>> children = w->GetChildren();
    for (const auto& c : children)
        ForEachDropTarget(c, fn);
}

} // namespace

std::shared_ptr<Widget> UI::GetDropTarget() const {
    std::shared_ptr<Widget> t = dropTarget_.lock();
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

void UI::NotifyDragSession(bool active) {
    // A snapshot: windows a handler deletes stay alive until the walk ends.
    const std::vector<std::shared_ptr<Window>> windows = windows_;
    for (const auto& w : windows)
        ForEachDropTarget(w, [active](Widget& target) { target.OnDragSession(active); });
}

void UI::UpdateDragOver(TVector2<float> point) {
    std::shared_ptr<Widget> target;
    if (std::shared_ptr<Widget> hit = WidgetAtPoint(point))
        hit->FireDragOver(&target, point);
    const std::shared_ptr<Widget> old = GetDropTarget();
    if (!target) {
        if (dragActive_ && old)
            old->FireDragLeave();
        dropTarget_.reset();
        return;
    }
    if (!dragActive_)
        return;
    if (old && old != target)
        old->FireDragLeave();
    dropTarget_ = target;
}

void UI::SetExternalDragPayload(const YQAny& payload, std::vector<YQAny> items) {
    if (dragActive_)
        return; // an in-app drag cannot be disturbed, nor a running external one
    dragPayload_ = payload;
    dragItems_ = std::move(items);
    dragSource_.reset();
    dragActive_ = true;
    dragExternal_ = true;
    NotifyDragSession(true);
}

void UI::ExternalDragMove(TVector2<float> point) {
    if (dragActive_ && dragExternal_)
        UpdateDragOver(point);
}

void UI::ExternalDragEnd() {
    if (dragActive_ && dragExternal_)
        EndDrag();
}

bool UI::OnExternalDrop(TVector2<float> point, const YQAny& payload, std::vector<YQAny> items) {
    if (dragActive_ && !dragExternal_)
        return false;
    dragPayload_ = payload;
    dragItems_ = std::move(items);
    const std::shared_ptr<Widget> hit = WidgetAtPoint(point);
    const bool taken = hit && hit->FireDrop(point);
    if (dragActive_) {
        EndDrag();
    } else {
        // A drop without a hover phase: no highlight and no payload stay behind.
        if (hit)
            hit->FireDragLeave();
        dragPayload_ = YQAny();
        dragItems_.clear();
    }
    return taken;
}

void UI::EndDrag() {
    const bool was = dragActive_;
    const bool external = dragExternal_;
    dragActive_ = dragExternal_ = false;
    if (was)
        NotifyDragSession(false);
    if (const std::shared_ptr<Widget> target = GetDropTarget())
        target->FireDragLeave();
    dropTarget_.reset();
    dragSource_.reset();
    if (external || !was) {
        dragPayload_ = YQAny();
        dragItems_.clear();
    }
}

} // namespace yq::ui
