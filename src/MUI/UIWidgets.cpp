// The widget base (visibility, the child tree) and the label.

#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaBindCore.h"
#include "Core/Script/Math/Color.h"
#include "Core/Script/Math/TVector2.h"
#include "Core/Script/Math/TVector3.h"
#include "Core/Script/Math/TVector4.h"
#include "Core/Thread/Logging.h"
#include "Core/XFile.h"
#include "Core/XNode.h"
#include "MUI/UITypes.h"
#include "MUI/UIListErase.h"

#include <lua.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <unordered_set>
#include <cmath>
#include <string>

namespace yq::ui {

Colori ColorBytes(const std::array<float, 4>& rgba) {
    std::uint8_t out[4]{};
    for (std::size_t i = 0; i < 4; ++i) {
        const double scaled = static_cast<double>(rgba[i]) * 255.0;
        out[i] = (!std::isfinite(scaled) || std::fabs(scaled) >= 9.2e18)
                     ? 0
                     : static_cast<std::uint8_t>(static_cast<std::int64_t>(scaled) & 0xFF);
    }
    return {out[0], out[1], out[2], out[3]};
}

// ---- Widget ------------------------------------------------------------------------------

namespace {

std::atomic<std::int32_t> gNextWidgetId{1};

LiveWidgetSet& LiveWidgets() {
    static LiveWidgetSet live;
    return live;
}

template <class T>
std::shared_ptr<Widget> Make(Widget& parent) {
    return std::make_shared<T>(nullptr, &parent);
}

// The creating table, indexed by type id - 300 (301 to 335).
std::array<Widget::Factory, 36>& Factories() {
    static std::array<Widget::Factory, 36> table = [] {
        std::array<Widget::Factory, 36> t{};
        t[1] = &Make<Button>;
        t[2] = &Make<Window>;
        t[3] = &Make<Panel>;
        t[4] = &Make<Header>;
        t[5] = &Make<Checkbox>;
        t[6] = &Make<Inputbox>;
        t[7] = &Make<Label>;
        t[8] = &Make<Vectorbox>;
        t[9] = &Make<Slider>;
        t[10] = &Make<Selectbox>;
        t[11] = &Make<Colorbox>;
        t[12] = &Make<ButtonPanel>;
        t[34] = &Make<Separator>;
        t[35] = &Make<Graph>;
        return t;
    }();
    return table;
}

} // namespace

bool IsWidgetTypeId(std::uint16_t type) { return (type >= 301 && type <= 312) || type == 334 || type == 335; }

Widget::Widget() {
    frame.SetOwner(this);
    LiveWidgets().Insert(this);
}

Widget::Widget(UI*, Widget* parent) : parent_(parent), id(gNextWidgetId.fetch_add(1)) {
    frame.SetOwner(this);
    LiveWidgets().Insert(this);
    // A widget's constructor already reaches the UI through its parent (its style, its
    // glyphs), before the parent lists it.
    if (parent != nullptr) {
        depth_ = parent->depth_ + 1;
        root_ = parent->root_;
        window_ = parent->window_;
        composite_ = parent->CompositeForChild();
    }
}

Widget::~Widget() {
    // Only a widget kept alive by its self link is hovered by address, and its teardown
    // hands that back first; this is for any end that comes another way.
    if (hoverMark_ != 0)
        if (UI* ui = UI::HoverMarker(hoverMark_); ui != nullptr && ui->hoveredPtr_ == this)
            ui->hoveredPtr_ = nullptr;
    LiveWidgets().Erase(this);
    // A widget freed without its teardown (a root held by a value) still tears its
    // subtree down, so the children's self links do not keep them alive for ever.
    const std::vector<std::shared_ptr<Widget>> kids = children_;
    for (const auto& c : kids)
        if (c->parent_ == this && !c->destroyed_) {
            c->destroyed_ = true;
            c->Destroy();
        }
    // Children held elsewhere must not point back at a parent (or a frame) that is gone.
    for (const auto& c : children_) {
        if (c->parent_ == this)
            c->Unlink();
        c->frame.ClearParent();
    }
    if (parent_ != nullptr) {
        auto& siblings = parent_->children_;
        if (std::find_if(siblings.begin(), siblings.end(), [&](const auto& c) { return c.get() == this; }) ==
            siblings.end())
            return; // not (or no longer) in the parent's lists
        parent_->ChildFrameHolder().RemoveChild(&frame);
    }
}

const LiveWidgetSet& Widget::GetLiveWidgets() { return LiveWidgets(); }

void LiveWidgetSet::Insert(Widget* w) {
    if (!free_.empty()) {
        w->liveSlot_ = free_.back();
        free_.pop_back();
        slots_[w->liveSlot_] = w;
    } else {
        w->liveSlot_ = static_cast<std::uint32_t>(slots_.size());
        slots_.push_back(w);
    }
    ++live_;
}

void LiveWidgetSet::Erase(Widget* w) {
    slots_[w->liveSlot_] = nullptr;
    --live_;
    if (live_ == 0) {
        slots_.clear();
        free_.clear();
        return;
    }
    free_.push_back(w->liveSlot_);
    // Mostly holes after a large tree went: the live ones move down (each told its new
    // slot), so a walk of the set stays in proportion to the widgets alive; it runs after
    // at least as many leaves as it moves, so it costs each widget a constant share.
    if (free_.size() > 1024 && free_.size() > 2 * live_) {
        std::size_t to = 0;
        for (Widget* at : slots_)
            if (at != nullptr) {
                at->liveSlot_ = static_cast<std::uint32_t>(to);
                slots_[to++] = at;
            }
        slots_.resize(to);
        free_.clear();
    }
}

std::size_t LiveWidgetSet::count(const Widget* w) const {
    return w != nullptr && std::find(slots_.begin(), slots_.end(), w) != slots_.end() ? 1 : 0;
}

std::vector<Widget*> LiveWidgetSet::Snapshot() const {
    std::vector<Widget*> out;
    out.reserve(live_);
    for (Widget* w : slots_)
        if (w != nullptr)
            out.push_back(w);
    return out;
}

Widget::Factory Widget::SetFactory(std::uint16_t type, Factory factory) {
    if (!IsWidgetTypeId(type))
        return nullptr;
    Factory& slot = Factories()[type - 300];
    Factory old = slot;
    slot = factory;
    return old;
}

std::ptrdiff_t Widget::InsertionIndex(Widget* relativeTo, bool before) {
    if ((GetContentFrame() == nullptr && !HasPrivateChildren()) || !CanAddChild())
        return -1;
    if (relativeTo == nullptr)
        return before ? 0 : static_cast<std::ptrdiff_t>(children_.size());
    const int at = IndexOfChild(relativeTo);
    if (at < 0)
        return -1;
    return at + (before ? 0 : 1);
}

void Widget::NoteWindowBelow() {
    int depth = 0;
    for (Widget* at = this; at != nullptr && !at->mayHoldWindows_ && depth <= kMaxWidgetDepth; at = at->parent_, ++depth)
        at->mayHoldWindows_ = true;
}

int Widget::GetSubtreeHeight() const {
    // The stored depths hold across the subtree, so the deepest of them gives the height;
    // a composite's parts may sit past the limit and do not count.
    int deepest = depth_;
    std::vector<const Widget*> todo{this};
    while (!todo.empty()) {
        const Widget* at = todo.back();
        todo.pop_back();
        deepest = std::max(deepest, at->depth_);
        if (!at->HasPrivateChildren())
            for (const auto& c : at->children_)
                if (c->parent_ == at)
                    todo.push_back(c.get());
    }
    return deepest - depth_;
}

bool Widget::CanNestHere(const Widget& subtree) const {
    if (HasPrivateChildren())
        return depth_ < kMaxWidgetDepth;
    return depth_ + 1 + subtree.GetSubtreeHeight() <= kYQMaxNesting;
}

std::string Widget::NestingLimitText(const char* call) {
    return std::string(call) + ": widgets nest at most " + std::to_string(kYQMaxNesting) + " levels deep";
}

void Widget::RelinkSubtree() {
    // A new widget has no children: its own links are all there is to set.
    if (children_.empty()) {
        Widget* p = parent_;
        depth_ = p != nullptr ? p->depth_ + 1 : 0;
        root_ = p != nullptr ? p->root_ : this;
        window_ = isWindow_ ? this : (p != nullptr ? p->window_ : nullptr);
        composite_ = p != nullptr ? p->CompositeForChild() : nullptr;
        return;
    }
    std::vector<Widget*> todo{this};
    while (!todo.empty()) {
        Widget* at = todo.back();
        todo.pop_back();
        Widget* p = at->parent_;
        at->depth_ = p != nullptr ? p->depth_ + 1 : 0;
        at->root_ = p != nullptr ? p->root_ : at;
        at->window_ = at->isWindow_ ? at : (p != nullptr ? p->window_ : nullptr);
        at->composite_ = p != nullptr ? p->CompositeForChild() : nullptr;
        for (const auto& c : at->children_)
            if (c->parent_ == at)
                todo.push_back(c.get());
    }
}

void Widget::CutCompositeLink() {
    Widget* const above = composite_;
    composite_ = nullptr;
    // Below a composite of its own the parts keep theirs.
    if (above != nullptr && !privateChildren_)
        RelinkCompositesBelow();
}

void Widget::RelinkCompositesBelow() {
    std::vector<Widget*> todo;
    for (const auto& c : children_)
        if (c->parent_ == this)
            todo.push_back(c.get());
    while (!todo.empty()) {
        Widget* at = todo.back();
        todo.pop_back();
        at->composite_ = at->parent_->CompositeForChild();
        for (const auto& c : at->children_)
            if (c->parent_ == at)
                todo.push_back(c.get());
    }
}

void Widget::Unlink() {
    parent_ = nullptr;
    RelinkSubtree();
}

void Widget::Place(const std::shared_ptr<Widget>& child, std::size_t index) {
    if (child->mayHoldWindows_ || child->Is<Window>())
        NoteWindowBelow();
    child->self_ = child;
    child->parent_ = this;
    child->RelinkSubtree();
    children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(index), child);
    ChildFrameHolder().InsertChild(index, &child->frame);
    MarkDirty();
}

std::shared_ptr<Widget> Widget::AddByType(std::uint16_t type, Widget* relativeTo, bool before) {
    if (!IsWidgetTypeId(type)) {
        yqlogerr("Widget::AddByType: not a widget type!");
        return nullptr;
    }
    const Factory make = Factories()[type - 300];
    const std::ptrdiff_t index = InsertionIndex(relativeTo, before);
    if (make == nullptr || index < 0)
        return nullptr;
    std::shared_ptr<Widget> child = make(*this);
    if (!child)
        return nullptr;
    Place(child, static_cast<std::size_t>(index));
    return child;
}

void Widget::RemoveChild(Widget* child) {
    // Searched from the end, as the frame list is: pools shrink from their end, one
    // child at a time, and a search from the front made that quadratic in the pool.
    auto it = std::find_if(children_.rbegin(), children_.rend(), [&](const auto& c) { return c.get() == child; });
    if (it == children_.rend())
        return;
    // The list's reference keeps the child alive through its teardown.
    const std::shared_ptr<Widget> keep = *it;
    ChildFrameHolder().RemoveChild(&child->frame);
    if (!child->destroyed_) {
        child->destroyed_ = true;
        child->Destroy();
    }
    it = std::find(children_.rbegin(), children_.rend(), keep);
    if (it != children_.rend())
        children_.erase(std::next(it).base());
    child->frame.ClearParent();
    MarkDirty();
}

Widget::ChildRemoval Widget::RemoveChildrenInTurn(std::size_t most, bool fromBack) {
    ChildRemoval out;
    // A teardown may run code that destroys this widget as well: it stays whole to the end.
    const std::shared_ptr<Widget> hold = self_;
    // The ones torn down stay listed (marked destroyed) until the end: taking each out of
    // both lists as it went moved the rest of both (or searched them) every time. The
    // references taken here keep them alive until then, whatever a teardown does.
    std::vector<std::shared_ptr<Widget>> torn;
    std::size_t next = 0;
    while (next < children_.size() && torn.size() < most) {
        const std::size_t count = children_.size();
        const std::size_t at = fromBack ? count - 1 - next : next;
        const std::shared_ptr<Widget>& c = children_[at];
        if (c->destroyed_ || c->parent_ != this || c->TearDownMayRunHooks())
            break;
        Widget* const w = c.get();
        torn.push_back(c);
        out.countBeforeLast = count - next;
        w->destroyed_ = true;
        w->Destroy();
        ++next;
        // Something the teardown reached added, removed or moved children on this one's
        // side (or took this one out): the caller goes on from the list as it stands.
        if (children_.size() != count || children_[at].get() != w)
            break;
    }
    out.removed = torn.size();
    if (torn.empty())
        return out;
    if (fromBack)
        std::reverse(torn.begin(), torn.end()); // in the list's order, matched in one pass
    UIFrame& holder = ChildFrameHolder();
    std::vector<Widget*> gone;
    std::vector<UIFrame*> frames;
    gone.reserve(torn.size());
    frames.reserve(torn.size());
    for (const auto& w : torn) {
        gone.push_back(w.get());
        frames.push_back(&w->frame);
    }
    // As RemoveChild: each frame leaves the holder's list (if it is there) and its parent,
    // unless its widget was placed elsewhere since.
    EraseListed(children_, gone, [](const std::shared_ptr<Widget>& c) { return c.get(); });
    holder.RemoveChildren(frames);
    for (Widget* w : gone)
        if (w->parent_ == nullptr)
            w->frame.ClearParent();
    MarkDirty();
    return out; // the torn-down ones are released here
}

bool Widget::TearDownMayRunHooks() const {
    // A link to a widget its parent lists does not hold the last reference to it.
    auto hook = [](const Widget& w) {
        const Widget* l = w.linkWidget.get();
        return w.tearDownHook_ || (l != nullptr && (l->destroyed_ || l->parent_ == nullptr));
    };
    if (children_.empty())
        return hook(*this);
    // Every listed widget, as the teardown visits them (one torn down before may be
    // released there, and its own subtree with it).
    std::vector<const Widget*> todo{this};
    while (!todo.empty()) {
        const Widget* at = todo.back();
        todo.pop_back();
        if (hook(*at))
            return true;
        for (const auto& c : at->children_)
            todo.push_back(c.get());
    }
    return false;
}

bool Widget::DetachChild(Widget* child) {
    auto it = std::find_if(children_.begin(), children_.end(), [&](const auto& c) { return c.get() == child; });
    if (it == children_.end())
        return false;
    const std::shared_ptr<Widget> keep = *it;
    children_.erase(it);
    ChildFrameHolder().RemoveChild(&child->frame);
    // A detached subtree must not point at a parent, root, window or composite it has
    // left: they may go before it is placed again (and ~Widget clears only listed children).
    child->Unlink();
    return true;
}

bool Widget::InsertChildAfter(const std::shared_ptr<Widget>& child, Widget* after) {
    if (!child || child.get() == this)
        return false;
    std::size_t index = 0;
    if (after != nullptr) {
        const int at = IndexOfChild(after);
        if (at < 0)
            return false;
        index = static_cast<std::size_t>(at) + 1;
    }
    // Refused before anything moves: the subtree keeps its place.
    if (!CanNestHere(*child))
        return false;
    // A child still listed elsewhere leaves that list first, so no widget sits twice.
    if (child->parent_ != nullptr && child->parent_ != this)
        child->parent_->DetachChild(child.get());
    else if (child->parent_ == this && IndexOfChild(child.get()) >= 0)
        return false;
    const std::shared_ptr<Widget> ref = child->self_ ? child->self_ : child;
    if (child->mayHoldWindows_ || child->Is<Window>())
        NoteWindowBelow();
    children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(index), ref);
    ChildFrameHolder().InsertChild(index, &child->frame);
    child->parent_ = this;
    child->RelinkSubtree();
    // The owning window follows from the parent chain (FindWindow), so the moved subtree
    // belongs to its new window at once and a window inside it keeps itself.
    return true;
}

void Widget::Destroy() {
    // Two passes. The walk visits the subtree once in child order, parents before their
    // children: each widget leaves its parent, its own part of the teardown runs (the UI
    // forgets it; the stored top still reaches the UI), and its children leave its list.
    // It reads only the tree links at the head of each widget (and its vtable). Every
    // visited widget stays alive until the walk ends, so a child waiting for its visit
    // still points at a parent, and its frame at a parent frame, that exists, whatever a
    // widget's own part does. The release then goes the other way, last visited first:
    // each child leaves its parent's frame and goes before its parent, and the memory the
    // walk (and the tree's building) touched last, which is still at hand, goes first.
    struct Visited {
        std::shared_ptr<Widget> held; // the parent's list's reference (none for this)
        std::shared_ptr<Widget> self; // the self link
        bool frameListed = false;     // its frame is still in its parent's frame list
    };
    struct Pending {
        std::shared_ptr<Widget> held;
        bool frameListed; // listed by a visited widget other than this one
    };
    std::vector<Visited> visited;
    std::vector<Pending> todo;
    std::shared_ptr<Widget> held;
    bool frameListed = false;
    for (Widget* at = this;;) {
        if (at != this) {
            // A wide widget's children are far apart in memory: ask for the links of the
            // ones a few visits ahead.
            if (todo.size() > 8) {
                const Widget* ahead = todo[todo.size() - 8].held.get();
                __builtin_prefetch(ahead, 1);
                __builtin_prefetch(reinterpret_cast<const char*>(ahead) + 64, 1);
            }
            at->parent_ = nullptr;
            // The window it belonged to is a visited widget or lies above the walk: its
            // own teardown must not mark that window.
            at->window_ = at->isWindow_ ? at : nullptr;
            // A value reported from inside the walk reaches no composite above it.
            at->CutCompositeLink();
            if (at->destroyed_) {
                // Destroyed before (a child list may still hold it): it only leaves the
                // tree and becomes the top of its own.
                if (frameListed && at->frame.Parent != nullptr)
                    at->frame.Parent->RemoveChild(&at->frame);
                at->frame.ClearParent();
                at->RelinkSubtree();
                held.reset();
                at = nullptr;
            } else {
                at->destroyed_ = true;
            }
        }
        if (at != nullptr) {
            at->OnTearDown();
            if (Window* owner = at->GetOwnerWindow(); owner != nullptr && owner->ui != nullptr)
                owner->ui->OnWidgetDeleted(at);
            if (at->hoverMark_ != 0)
                if (UI* ui = UI::HoverMarker(at->hoverMark_))
                    ui->HoveredLosesSelf(*at);
            visited.push_back(Visited{std::move(held), std::move(at->self_), frameListed});
            // The kept Lua object goes with the self link (scripts that hold it keep it).
            at->heldLuaObj_.Reset();
            at->linkWidget.reset();
            // This widget leaves its parent below, and no code runs from here to there.
            if (at == this)
                CutCompositeLink();
            if (!at->children_.empty()) {
                // This widget's children leave its frame list now; the others' leave
                // theirs as they go.
                const bool listed = at != this;
                if (!listed) {
                    std::vector<UIFrame*> frames;
                    frames.reserve(at->children_.size());
                    for (const auto& c : at->children_)
                        frames.push_back(&c->frame);
                    at->ChildFrameHolder().RemoveChildren(frames);
                }
                // Visited in child order: the first child is taken last.
                for (auto it = at->children_.rbegin(); it != at->children_.rend(); ++it)
                    todo.push_back(Pending{std::move(*it), listed});
                at->children_.clear();
            }
            at->parent_ = nullptr;
            at->depth_ = 0;
            at->root_ = at;
            at->window_ = at->isWindow_ ? at : nullptr;
        }
        if (todo.empty())
            break;
        held = std::move(todo.back().held);
        frameListed = todo.back().frameListed;
        todo.pop_back();
        at = held.get();
    }
    // The release. Siblings go last first, so each child's frame is found at the end of
    // its parent's frame list; this widget's own frame is its caller's business.
    for (std::size_t i = visited.size(); i-- > 1;) {
        // The destructors read the whole of each widget, which on a large tree has left
        // the caches: ask for the one eight releases ahead, its shared block and the size
        // of the common classes (a larger one's tail comes on demand).
        constexpr std::size_t kReleaseAhead = 8;
        if (i > kReleaseAhead) {
            constexpr std::uintptr_t kBytes = 1024;
            const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(visited[i - kReleaseAhead].held.get()) - 16;
            for (std::uintptr_t at = 0; at < kBytes; at += 64)
                __builtin_prefetch(reinterpret_cast<const void*>(from + at), 1);
        }
        Visited& v = visited[i];
        Widget* w = v.held.get();
        if (v.frameListed && w->frame.Parent != nullptr)
            w->frame.Parent->RemoveChild(&w->frame);
        w->frame.ClearParent();
        v = Visited{};
    }
    visited.clear(); // this widget's own references last: the self link may be the caller's last
}

bool Widget::HasChild(const Widget* w) const {
    // An explicit stack: a deep tree does not deepen the call stack.
    std::vector<const Widget*> todo{this};
    while (!todo.empty()) {
        const Widget* at = todo.back();
        todo.pop_back();
        for (const auto& c : at->children_) {
            if (c.get() == w)
                return true;
            todo.push_back(c.get());
        }
    }
    return false;
}

int Widget::IndexOfChild(const Widget* w) const {
    for (std::size_t i = 0; i < children_.size(); ++i)
        if (children_[i].get() == w)
            return static_cast<int>(i);
    return -1;
}

Widget* Widget::FindChildByName(const std::string& childName) const {
    for (const auto& c : children_)
        if (c->name == childName)
            return c.get();
    for (const auto& c : children_)
        if (Widget* found = c->FindChildByName(childName))
            return found;
    return nullptr;
}

Window* Widget::FindWindow() { return static_cast<Window*>(window_); }

Widget* Widget::FindRoot() { return root_; }

Widget* Widget::NextSibling() const {
    if (parent_ == nullptr)
        return nullptr;
    const int at = parent_->IndexOfChild(this);
    if (at < 0 || static_cast<std::size_t>(at) + 1 >= parent_->children_.size())
        return nullptr;
    return parent_->children_[static_cast<std::size_t>(at) + 1].get();
}

Widget* Widget::PrevSibling() const {
    if (parent_ == nullptr)
        return nullptr;
    const int at = parent_->IndexOfChild(this);
    return at > 0 ? parent_->children_[static_cast<std::size_t>(at) - 1].get() : nullptr;
}

Widget* Widget::NextInTree() const {
    for (const Widget* w = this; w != nullptr; w = w->parent_)
        if (Widget* next = w->NextSibling())
            return next;
    return nullptr;
}

Widget* Widget::PrevOrParent() const {
    if (Widget* prev = PrevSibling())
        return prev;
    return parent_;
}

bool Widget::IsVisibleInTree() const {
    for (const Widget* w = this; w != nullptr; w = w->parent_)
        if (!w->visible)
            return false;
    return true;
}

void Widget::ClearSelection() {
    std::vector<Widget*> todo{this};
    while (!todo.empty()) {
        Widget* at = todo.back();
        todo.pop_back();
        at->selected = false;
        for (const auto& c : at->children_)
            todo.push_back(c.get());
    }
}

void Widget::CollectSelected(std::vector<std::shared_ptr<Widget>>& out) {
    // Depth-first in child order: the stack takes the children reversed.
    std::vector<Widget*> todo{this};
    while (!todo.empty()) {
        Widget* at = todo.back();
        todo.pop_back();
        if (at->selected && at->self_)
            out.push_back(at->self_);
        for (auto it = at->children_.rbegin(); it != at->children_.rend(); ++it)
            todo.push_back(it->get());
    }
}

void Widget::SetVisible(bool on) {
    if (visible == on)
        return;
    visible = on;
    MarkDirty();
}

void Widget::SetSelected(bool on) {
    if (selected == on)
        return;
    MarkDirty();
    selected = on;
}

void Widget::MarkDirty() {
    ForWindowsUp(window_, [](Window& w) { w.dirty = true; });
}

void Widget::MarkTransformDirty() {
    ForWindowsUp(window_, [](Window& w) { w.transformDirty = true; });
}

std::size_t Widget::ComputeMemorySize() const {
    std::size_t total = 0;
    std::vector<const Widget*> todo{this};
    while (!todo.empty()) {
        const Widget* at = todo.back();
        todo.pop_back();
        total += at->frame.ComputeMemorySize(at) + 40 * (at->luaEvents.size() + at->luaEventsEx.size()) + 344 +
                 at->MemoryUsage();
        for (const auto& c : at->children_)
            todo.push_back(c.get());
    }
    return total;
}

float Widget::ToPixels(float v) const { return std::round(v * frame.GetUIScale()); }

TVector2<float> Widget::ToPixels(TVector2<float> v) const { return {ToPixels(v.x), ToPixels(v.y)}; }

float Widget::FromPixels(float v) const { return std::round(v / frame.GetUIScale()); }

std::string Widget::TrimSpaces(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    const std::size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

// ---- look -----------------------------------------------------------------------------------

float Widget::GetEffectiveRounding() const {
    const Widget* w = this;
    while (w->roundingMode == UIPropertyMode::Inherit && w->parent_ != nullptr)
        w = w->parent_;
    if (w->roundingMode == UIPropertyMode::Override)
        return w->rounding;
    return w->GetDefaultRounding(GetUIStyle(frame.GetUI()));
}

void Widget::SetBgFrame(bool on) {
    bgFrame = on;
    if (!on) {
        frame.SetTextureName(std::string());
        return;
    }
    const UIStyle& style = GetUIStyle(frame.GetUI());
    frame.SetTexture("solid", UITextureScaleMode::FrameStretch, GetType() == 302 ? style.WindowBg : style.PanelBg);
}

// The text's setters keep equal values and lay the text out again on a change.
void Widget::SetFontSize(float size) {
    fontSize = size;
    if (UIText* text = frame.GetTextObject())
        text->SetFontSize(size * 20.0f);
}

void Widget::SetFontBold(bool on) {
    fontBold = on;
    if (UIText* text = frame.GetTextObject())
        text->SetBold(on);
}

void Widget::SetFontName(const std::string& fontNameIn) {
    fontName = fontNameIn;
    if (UIText* text = frame.GetTextObject())
        text->SetFontName(fontNameIn);
}

void Widget::SetTextAlign(TVector2<float> align) {
    textAlign = align;
    if (UIText* text = frame.GetTextObject())
        text->SetAlign(align);
}

void Widget::SetTextColor(Colori color) {
    textColor = color;
    frame.SetTextColor(color);
}

Colori Widget::GetTextColor() const {
    const UIText* text = frame.GetTextObject();
    return text != nullptr ? text->color : Colori{255, 255, 255, 255};
}

void Widget::ApplyLook() {
    SetBgFrame(bgFrame);
    SetFontSize(fontSize);
    SetFontName(fontName);
    SetTextAlign(textAlign);
    SetTextColor(textColor);
}

void Widget::ApplyStyle() {
    // A copy: a child's restyle may edit the list.
    const std::vector<std::shared_ptr<Widget>> kids = children_;
    for (const auto& c : kids)
        c->ApplyStyle();
}

void Widget::SetShowNoValue(bool on) {
    if (showNoValue == on)
        return;
    MarkDirty();
    showNoValue = on;
    // The focused widget keeps showing the value being edited; its focus end applies the
    // flag (FireFocusEnd).
    const UI* ui = frame.GetUI();
    if (ui == nullptr || !ui->IsFocusedWidget(this))
        ApplyShowNoValue(on);
}

// ---- Lua ------------------------------------------------------------------------------------

namespace {

// The registry key of the table of the widgets' Lua objects (by the widget's key, see
// Widget::LuaObjKey). Its values are weak: a widget's object is made once and pushed
// again while any script holds it; one no script holds is collected and made afresh at
// the next push.
const char kWidgetObjectsKey = 0;

// The widgets' keys in the tables of objects are numbers, one a widget, given out in the
// order of their first objects and never twice: Lua finds a light userdata's node by its
// low 32 bits, so the entries of widgets made one after another lie in neighbouring nodes
// (a run of new widgets writes a few cache lines, not a cold node each, and fills the
// nodes of entries whose objects were collected without using up the table's free nodes
// and making it rehash). A number carries the top bit, which no widget address has; once
// the 48 bits a widget keeps them in have run out (at the last number), a widget is keyed
// by its address, which no other widget has while an entry holds it alive.
static_assert(sizeof(std::uintptr_t) == 8, "widget keys use the top bit of a 64-bit pointer");
constexpr std::uint64_t kLuaKeyByAddress = (std::uint64_t{1} << 48) - 1;
constexpr std::uintptr_t kNumberedLuaKey = std::uintptr_t{1} << 63;
std::atomic<std::uint64_t> gNextLuaKey{1};

void PushWidgetObjects(lua_State* L) {
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kWidgetObjectsKey) == LUA_TTABLE)
        return;
    lua_pop(L, 1);
    lua_createtable(L, 0, 0);
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "v");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kWidgetObjectsKey);
}

// With the table on top: replaces it by the widget's object as its class T when the
// table holds one (true); leaves the table otherwise. Only an object made for this very
// widget and class is taken (its finalizer, if trusted code ran it early, left no object
// in it). The table is the engine's own (scripts of the states that show windows cannot
// reach the registry), so the header's fields are read without a look at the metatable.
// Nothing is allocated, so no script code runs.
template <class T>
bool PushExistingObject(lua_State* L, const Widget* widget, const void* key) {
    const T* obj = static_cast<const T*>(widget);
    if (lua_rawgetp(L, -1, key) == LUA_TUSERDATA && lua_rawlen(L, -1) >= sizeof(lua::UdHeader)) {
        const auto* h = static_cast<const lua::UdHeader*>(lua_touserdata(L, -1));
        if (h->type == lua::TypeOf<T>() && h->obj == obj && h->storage == lua::Storage::Shared) {
            lua_remove(L, -2);
            return true;
        }
    }
    lua_pop(L, 1);
    return false;
}

// With the table on top, which holds no object of the widget as its class T: replaces
// it by a new object, which the table keeps under the widget's key.
template <class T>
void PushNewObject(lua_State* L, const std::shared_ptr<Widget>& widget, const void* key) {
    // The owner shares the widget as its class T (as a pushed shared_ptr<T> would), made
    // by one copy of the caller's reference.
    T* obj = static_cast<T*>(widget.get());
    lua::PushSharedInRoom(L, lua::TypeOf<T>(), obj, std::shared_ptr<void>(widget, obj));
    lua_pushvalue(L, -1);
    lua_rawsetp(L, -3, key);
    lua_remove(L, -2);
}

// With the table on top: replaces it by the widget's object as its class T.
template <class T>
void PushKnownObject(lua_State* L, const std::shared_ptr<Widget>& widget, const void* key) {
    if (!PushExistingObject<T>(L, widget.get(), key))
        PushNewObject<T>(L, widget, key);
}

struct ObjectPushers {
    bool (*existing)(lua_State*, const Widget*, const void*) = nullptr;
    void (*make)(lua_State*, const std::shared_ptr<Widget>&, const void*) = nullptr;
    void (*fresh)(lua_State*, const std::shared_ptr<Widget>&, const void*) = nullptr;
};

template <class T>
constexpr ObjectPushers PushersOf() {
    return {&PushExistingObject<T>, &PushKnownObject<T>, &PushNewObject<T>};
}

// The pushers of the widget's class (none for a class without a Lua form).
ObjectPushers PushersFor(std::uint16_t type) {
    switch (type) {
    case 301: return PushersOf<Button>();
    case 302: return PushersOf<Window>();
    case 303: return PushersOf<Panel>();
    case 306: return PushersOf<Inputbox>();
    case 305: return PushersOf<Checkbox>();
    case 307: return PushersOf<Label>();
    case 304: return PushersOf<Header>();
    case 308: return PushersOf<Vectorbox>();
    case 309: return PushersOf<Slider>();
    case 310: return PushersOf<Selectbox>();
    case 311: return PushersOf<Colorbox>();
    case 312: return PushersOf<ButtonPanel>();
    case 334: return PushersOf<Separator>();
    case 335: return PushersOf<Graph>();
    default: return {};
    }
}

// The pushers of a live widget's class with the widget-object table pushed, or none
// (nil pushed) for a missing, torn-down or unknown widget. The room made here covers the
// pushers' work (the table, a new object with its metatable, and its copy).
ObjectPushers BeginPushingLuaObj(const Widget* widget, bool live, lua_State* L) {
    lua::EnsureStack(L, 8);
    if (widget == nullptr || !live) {
        lua_pushnil(L);
        return {};
    }
    const ObjectPushers push = PushersFor(widget->GetType());
    if (push.make == nullptr) {
        // Reported as the push of the widget's object, which this begins.
        (yqlogerr)("Widget::GetSelfIntoLuaObj: unknown widget type", __FILE__, __LINE__,
                   "yq::ui::Widget::GetSelfIntoLuaObj");
        lua_pushnil(L);
        return {};
    }
    PushWidgetObjects(L);
    return push;
}

} // namespace

const void* Widget::LuaObjKey() {
    std::uint64_t n = std::uint64_t{luaKeyHigh_} << 32 | luaKeyLow_;
    if (n == 0) {
        n = std::min(gNextLuaKey.fetch_add(1, std::memory_order_relaxed), kLuaKeyByAddress);
        luaKeyHigh_ = static_cast<std::uint16_t>(n >> 32);
        luaKeyLow_ = static_cast<std::uint32_t>(n);
    }
    if (n == kLuaKeyByAddress)
        return this;
    return reinterpret_cast<const void*>(kNumberedLuaKey | n);
}

std::uint64_t Widget::SetNextLuaObjNumber(std::uint64_t next) {
    return gNextLuaKey.exchange(std::clamp<std::uint64_t>(next, 1, kLuaKeyByAddress), std::memory_order_relaxed);
}

void Widget::GetSelfIntoLuaObj(const std::shared_ptr<Widget>& widget, lua_State* L) {
    const ObjectPushers push = BeginPushingLuaObj(widget.get(), widget && !widget->destroyed_, L);
    if (push.make == nullptr)
        return;
    // No table holds an object of a widget that has no key yet (its key is its own, never
    // another widget's): a new widget's first push skips the look-up.
    const bool keyed = widget->luaKeyHigh_ != 0 || widget->luaKeyLow_ != 0;
    const void* key = widget->LuaObjKey();
    if (keyed)
        push.make(L, widget, key);
    else
        push.fresh(L, widget, key);
}

void Widget::PushHeldLuaObj(Widget* widget, lua_State* L) {
    const bool live = widget != nullptr && widget->self_ && !widget->destroyed_;
    if (live && widget->heldLuaObj_.State() == L) {
        // The kept object, unless trusted code ran its finalizer early (its header then
        // holds no widget): a fresh one is made and kept instead. The caller made room.
        widget->heldLuaObj_.Push(L);
        const auto* h = static_cast<const lua::UdHeader*>(lua_touserdata(L, -1));
        if (h != nullptr && h->obj == widget->heldLuaObjPtr_ && h->type == widget->heldLuaObjType_ &&
            h->storage == lua::Storage::Shared)
            return;
        lua_pop(L, 1);
        widget->heldLuaObj_.Reset();
    }
    const ObjectPushers push = BeginPushingLuaObj(widget, live, L);
    if (push.make == nullptr)
        return;
    // A widget without a key has no object in the table (as in GetSelfIntoLuaObj).
    const bool keyed = widget->luaKeyHigh_ != 0 || widget->luaKeyLow_ != 0;
    const void* key = widget->LuaObjKey();
    if (!keyed || !push.existing(L, widget, key)) {
        // Making the table may have run a script's finalizer that tore the widget down;
        // the caller's hold keeps its memory, and the reference made here keeps it
        // meanwhile.
        const std::shared_ptr<Widget> held = widget->destroyed_ ? nullptr : widget->self_;
        if (!held) {
            lua_pop(L, 1);
            lua_pushnil(L);
            return;
        }
        push.fresh(L, held, key);
    }
    // Kept from now on: the widget's self link holds it alive until its teardown, which
    // lets the object go, so the object adds nothing a live widget does not hold already.
    // Only on the main thread, whose registry reference the state's close releases.
    if (!widget->self_ || widget->destroyed_)
        return;
    const bool mainThread = lua_pushthread(L) == 1;
    lua_pop(L, 1);
    const auto* h = static_cast<const lua::UdHeader*>(lua_touserdata(L, -1));
    if (mainThread && h != nullptr) {
        widget->heldLuaObj_ = lua::LuaRef(L, -1);
        widget->heldLuaObjPtr_ = h->obj;
        widget->heldLuaObjType_ = h->type;
    }
}

namespace {
// The object of a checked header as class T, or null when the header holds no T.
template <class T>
Widget* TryClass(lua::UdHeader* h) {
    return static_cast<T*>(lua::HeaderObject(h, lua::TypeOf<T>()));
}

// The widget classes with a Lua form, in the order a held object is asked to be one.
template <class... T>
struct WidgetClasses {
    // The object when the header's class is one of them exactly (no base walk).
    static Widget* Exact(lua::UdHeader* h) {
        Widget* w = nullptr;
        static_cast<void>(((h->type == lua::TypeOf<T>() ? (w = static_cast<T*>(h->obj), true) : false) || ...));
        return w;
    }
    // The object as the first of them the header's class is or derives from.
    static Widget* First(lua::UdHeader* h) {
        Widget* w = nullptr;
        static_cast<void>((((w = TryClass<T>(h)) != nullptr) || ...));
        return w;
    }
};
using LuaWidgetClasses = WidgetClasses<Button, Window, Panel, Header, Checkbox, Inputbox, Label, Vectorbox, Slider,
                                       Selectbox, Colorbox, ButtonPanel, Separator, Graph>;
} // namespace

Widget* Widget::GetWidgetFromLuaObj(lua_State* L, int index) {
    if (lua_isnoneornil(L, index))
        return nullptr;
    // The value's header and metatable are checked once; each class then only asks
    // whether the held object is one (the first in this order wins). An object of one of
    // the classes itself is found by its class alone: any class that could take it first
    // gives the same widget (each reaches its one Widget part).
    lua::UdHeader* h = lua::ToHeader(L, index);
    if (h != nullptr && h->obj != nullptr) {
        if (Widget* w = LuaWidgetClasses::Exact(h))
            return w;
        if (Widget* w = LuaWidgetClasses::First(h))
            return w;
    }
    yqlogerr("Widget::GetWidgetFromLuaObj: unknown widget type");
    return nullptr;
}

// ---- Label -----------------------------------------------------------------------------------

Label::Label(UI* ui, Widget* parent) : Widget(ui, parent) {
    SetBgFrame(false);
    frame.SetSize({100.0f, 100.0f}, UISizeType::ByContent, UISizeType::ByContent);
    frame.SetText(std::string());
}

void Label::ApplyLook() {
    Widget::ApplyLook();
    UIText& t = Text();
    if (fontBold && !t.bold)
        t.SetBold(true);
}

void Label::ApplyStyle() {
    frame.SetTextColor(labelType == static_cast<std::uint8_t>(UILabelType::Label) ? GetUIStyle(frame.GetUI()).TextLabel
                                                                                : Colori{255, 255, 255, 255});
    Widget::ApplyStyle();
}

void Label::SetLabelType(std::uint8_t type) {
    labelType = type;
    ApplyStyle();
}

void Label::Save(XFile& out) const {
    out.SaveTypeVer(kTypeId, kVersion);
    out.SaveString(Text().text);
    out.Save(static_cast<std::uint8_t>(Text().wrap ? 1 : 0));
    out.Save(labelType);
    Widget::Save(out);
}

void Label::Load(XFile& in) {
    const std::uint16_t version = in.LoadTypeVer(kTypeId, kVersion);
    std::string text;
    in.LoadString(text);
    SetText(text);
    SetMultiLine(in.Load<std::uint8_t>() != 0);
    if (version >= 2)
        SetLabelType(in.Load<std::uint8_t>());
    Widget::Load(in);
}

void Label::Serialize(XNode& node) {
    Widget::Serialize(node);
    if (node.readMode == 0) {
        if (!Text().text.empty())
            node.AddChild("Text")->SetString(Text().text);
        if (Text().wrap)
            node.AddChild("MultiLine")->SetBool(true);
        if (labelType != 0)
            node.AddChild("LabelType")->SetString(EnumToStringYQType(409, labelType));
        return;
    }
    XNode* t = node.FindChild("Text");
    SetText(t != nullptr ? t->AsString() : std::string());
    XNode* m = node.FindChild("MultiLine");
    SetMultiLine(m != nullptr && m->AsBool());
    if (XNode* l = node.FindChild("LabelType")) {
        const std::string name = l->AsString();
        UILabelType type = static_cast<UILabelType>(labelType);
        // An unknown or empty name keeps the type the label had.
        if (!name.empty() && XNode::StringToEnum(409, name.c_str(), type))
            labelType = static_cast<std::uint8_t>(type);
    } else {
        labelType = 0;
    }
    ApplyStyle();
}

} // namespace yq::ui
