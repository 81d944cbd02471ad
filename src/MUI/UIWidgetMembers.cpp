// The widget operations scripts drive through the UI value: adding by type, deleting,
// cloning and the move test.

#include "MUI/UITypes.h"

#include "Core/Thread/Logging.h"
#include "Core/XFile.h"

#include <exception>

namespace yq::ui {

bool UI::IsContainer(Widget* w) { return w && w->GetContentFrame() != nullptr && !w->HasPrivateChildren(); }

bool UI::CanMoveWidgetInto(Widget* widget, Widget* target) {
    return widget && target && widget != target && !widget->Is<Window>() && !widget->HasCompositeAncestor() &&
           IsContainer(target) && !widget->HasChild(target);
}

std::shared_ptr<Widget> UI::AddWidget(std::uint16_t type, Widget* target, bool putInside, bool front) {
    if (!target || target->IsDestroyed())
        return nullptr;
    if (putInside)
        return target->AddByType(type, nullptr, front);
    Widget* parent = target->GetParent();
    return parent ? parent->AddByType(type, target, front) : nullptr;
}

namespace {

// What the selection falls back to when its first widget goes: the next widget after
// the widget's subtree in document order, else its previous sibling, else its parent.
std::weak_ptr<Widget> SelectionFallback(Widget* widget) {
    Widget* parent = widget->GetParent();
    for (Widget* at = widget; at != nullptr && at->GetParent() != nullptr; at = at->GetParent()) {
        const auto& siblings = at->GetParent()->GetChildren();
        for (std::size_t i = 0; i + 1 < siblings.size(); ++i)
            if (siblings[i].get() == at && siblings[i + 1] && !siblings[i + 1]->IsDestroyed())
                return siblings[i + 1];
    }
    const auto& siblings = parent->GetChildren();
    for (std::size_t i = 1; i < siblings.size(); ++i)
        if (siblings[i].get() == widget && siblings[i - 1] && !siblings[i - 1]->IsDestroyed())
            return siblings[i - 1];
    return parent->GetSelf();
}

} // namespace

bool UI::DeleteWidget(Widget* widget) {
    if (!widget) {
        YQ_LOG_ERROR("UI::DeleteWidget: widget is nullptr");
        return false;
    }
    if (widget->IsDestroyed())
        return true;
    if (!widget->GetParent()) {
        YQ_LOG_ERROR("UI::DeleteWidget: widget has no parent");
        return false;
    }
    // The hover-end and focus-end handlers may run scripts: the widget stays whole.
    const std::shared_ptr<Widget> hold = widget->GetSelf();
    std::weak_ptr<Widget> fallback;
    if (!selection_.empty() && selection_.front().get() == widget)
        fallback = SelectionFallback(widget);
    // Cleared while the widget still lives, so that its end events reach it.
    if (GetHoveredWidget().get() == widget)
        SetHoveredWidget(nullptr);
    if (GetFocusedWidget().get() == widget)
        SetFocusedWidget(nullptr);
    RemoveFromParent(widget);
    std::shared_ptr<Widget> next = fallback.lock();
    if (next && next->IsDestroyed())
        next.reset();
    PruneSelection();
    if (next)
        SelectWidget(next.get());
    return true;
}

bool UI::RemoveFromParent(Widget* widget) {
    if (!widget || widget->IsDestroyed())
        return true;
    Widget* parent = widget->GetParent();
    if (!parent) {
        YQ_LOG_ERROR("UI::DeleteWidget: widget has no parent");
        return false;
    }
    parent->RemoveChild(widget);
    return true;
}

void UI::DeleteWidgets(Widget* parent) {
    if (!parent)
        return;
    // A script woken by a deletion may destroy the parent too: it stays whole to the end.
    const std::shared_ptr<Widget> hold = parent->GetSelf();
    std::size_t previous = 0;
    bool first = true;
    // A script woken by a deletion may add children again: the passes are bounded too.
    std::size_t passesLeft = parent->GetChildren().size() + 1024;
    while (!parent->GetChildren().empty()) {
        const std::size_t count = parent->GetChildren().size();
        if ((!first && count == previous) || passesLeft == 0) {
            YQ_LOG_ERROR("UI::DeleteWidgets: a child widget could not be removed, aborting to avoid an infinite loop");
            return;
        }
        first = false;
        previous = count;
        // The children go from the front many at a time, in one pass over both lists.
        const Widget::ChildRemoval gone = parent->RemoveChildrenInTurn(passesLeft);
        if (gone.removed == 0) {
            // A first child whose teardown may run code of its own goes alone, the lists as
            // that code expects them; one torn down before (and listed again) or naming
            // another parent goes that way too, which leaves it where it cannot be removed.
            --passesLeft;
            RemoveFromParent(parent->GetChildren().front().get());
            continue;
        }
        passesLeft -= gone.removed;
        previous = gone.countBeforeLast;
    }
}

std::shared_ptr<Widget> UI::CloneWidget(Widget* widget) {
    if (!widget || widget->IsDestroyed() || widget->HasCompositeAncestor())
        return nullptr;
    if (widget->Is<Window>()) {
        auto* source = static_cast<Window*>(widget);
        if (!source->luaFile.id.IsNil()) {
            // A scripted window is a definition: the clone is a fresh instance of it.
            std::shared_ptr<Window> w = CreateWindow(source->name);
            if (!w)
                return nullptr;
            w->createdByScript = true;
            w->SetLuaFile(source->luaFile);
            w->LuaStart();
            // The script's Start may have deleted its own window.
            return w->IsDestroyed() ? nullptr : w;
        }
    } else if (!widget->GetParent()) {
        return nullptr;
    }
    XFile saved;
    widget->Save(saved);
    std::shared_ptr<Widget> copy;
    if (widget->Is<Window>()) {
        std::shared_ptr<Window> w = CreateWindow(std::string());
        if (!w)
            return nullptr;
        w->createdByScript = true;
        copy = w;
    } else {
        copy = widget->GetParent()->AddByType(widget->GetType(), widget, false);
        if (!copy)
            return nullptr;
    }
    try {
        XFile in(saved.Data());
        copy->Load(in);
    } catch (const std::exception& e) {
        // The record was written just now: a failure is the program's, not a script's.
        YQ_LOG_ERROR("UI::CloneWidget: the copy did not load: {}", e.what());
    }
    // A window's record keeps its own frame; the padding lives on its content frame.
    if (widget->Is<Window>() && copy->Is<Window>()) {
        const UIFrame& from = widget->GetPaddingFrame();
        copy->GetPaddingFrame().SetPaddingAndMode(from.Padding, from.PaddingType);
    }
    // A load stores what it read; the look (a window's header and scroll area too)
    // follows it here.
    if (!copy->IsDestroyed())
        copy->ApplyLook();
    return copy;
}

} // namespace yq::ui
