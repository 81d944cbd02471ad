// Drag and drop routing of the UI: the external drag (files hovering over the window
// from outside the program), the drop of files from outside, and the drop target under
// the pointer. The session itself (start, end, the session event) is UIDrag.cpp's.
//
// Every walk here holds what it touches (shared references) so a handler that deletes
// widgets or windows cannot pull them away mid-walk; a torn-down target counts as gone.

#include "MUI/UITypes.h"

namespace yq::ui {

namespace {

// The widget owning the topmost frame under the point, held; null for none.
std::shared_ptr<Widget> HitWidget(UI& ui, TVector2<float> point) {
    UIFrame* f = ui.HitTest(point);
    if (f == nullptr || f->Owner == nullptr || f->Owner->IsDestroyed())
        return nullptr;
    return f->Owner->GetSelf();
}

} // namespace

std::shared_ptr<Widget> UI::GetDropTarget() const {
    const std::shared_ptr<Widget>& t = drag_.dropTarget;
    return t && !t->IsDestroyed() ? t : nullptr;
}

void UI::UpdateDragOver(TVector2<float> point) {
    std::shared_ptr<Widget> target;
    if (std::shared_ptr<Widget> hit = HitWidget(*this, point))
        hit->FireDragOver(&target, point);
    const std::shared_ptr<Widget> old = GetDropTarget();
    if (!target || target->IsDestroyed()) {
        if (drag_.active && old) {
            old->MarkDirty();
            old->FireDragLeave();
        }
        drag_.dropTarget.reset();
        if (drag_.active && !drag_.external)
            SetCursorCode(kCursorDragRefused);
        return;
    }
    if (!drag_.active)
        return;
    if (old) {
        old->MarkDirty();
        if (old != target)
            old->FireDragLeave();
    }
    // A leave handler may have torn the new target down.
    if (target->IsDestroyed()) {
        drag_.dropTarget.reset();
        return;
    }
    drag_.dropTarget = target;
    target->MarkDirty();
    if (!drag_.external)
        SetCursorCode(kCursorDragAccepted);
}

void UI::SetExternalDragPayload(const YQAny& payload, std::vector<YQAny> items) {
    if (drag_.active)
        return; // an in-app drag cannot be disturbed, nor a running external one
    drag_.payload = payload;
    drag_.items = std::move(items);
    drag_.source.reset();
    drag_.active = true;
    drag_.external = true;
    NotifyDragSession(true);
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
    const std::shared_ptr<Widget> hit = HitWidget(*this, point);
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
