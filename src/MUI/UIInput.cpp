// Input routing of the UI: every platform event finds the widget it concerns, keeps
// hover, focus, the active window and the pressed widget up to date, moves and resizes
// windows, turns touch into pointer input with pointer scrolling and its inertia,
// and tells the client whether the UI used the event.
//
// Handlers run inside these steps and may delete widgets and windows: each step holds
// what it dispatches to through shared references, and the UI keeps only weak ones
// between events, so a widget torn down meanwhile leaves nothing behind.

#include "Core/System/SDLPlatform.h"
#include "Core/Thread/AppTime.h"
#include "MUI/UIInputbox.h"
#include "MUI/UITypes.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace yq::ui {

namespace {

constexpr std::uint32_t kKeyEscape = 0x1Bu;
constexpr std::uint32_t kKeyTab = 0x09u;
constexpr std::uint16_t kModShift = 0x0003u;
// Scancodes of the modifier keys (left and right).
constexpr std::uint32_t kScanLCtrl = 224, kScanLShift = 225, kScanLAlt = 226, kScanRCtrl = 228, kScanRShift = 229,
                        kScanRAlt = 230;
// The modifier keys' bit in the UI's held set: each key on its own, so that releasing one
// Shift while the other is held still reads as Shift held.
std::uint8_t ModifierKeyBit(const sdl::Event& e) {
    std::uint32_t code = e.key.scancode;
    // A key code made from a scancode (as the modifier keys' are) names it as well.
    constexpr std::uint32_t kScancodeMask = 0x40000000u;
    if (code == 0 && (e.key.key & kScancodeMask) != 0)
        code = e.key.key & ~kScancodeMask;
    switch (code) {
    case kScanLShift: return UI::kHeldLShift;
    case kScanRShift: return UI::kHeldRShift;
    case kScanLCtrl: return UI::kHeldLCtrl;
    case kScanRCtrl: return UI::kHeldRCtrl;
    case kScanLAlt: return UI::kHeldLAlt;
    case kScanRAlt: return UI::kHeldRAlt;
    default: return 0;
    }
}
constexpr std::uint32_t kLeftMask = 1u << (sdl::BUTTON_LEFT - 1);
constexpr std::uint32_t kRightMask = 1u << (sdl::BUTTON_RIGHT - 1);
// Squared release speed (pixels per second) that starts inertia, and the speed cap.
constexpr float kInertiaMinSq = 1600.0f;
constexpr float kInertiaMax = 8000.0f;

std::shared_ptr<Window> SharedWindow(Widget* w) {
    if (w == nullptr || !w->Is<Window>())
        return nullptr;
    return std::static_pointer_cast<Window>(w->GetSelf());
}

// The widget a hit frame belongs to, held; null for a frame of a torn-down widget.
std::shared_ptr<Widget> OwnerOf(UIFrame* f) {
    if (f == nullptr || f->Owner == nullptr || f->Owner->IsDestroyed())
        return nullptr;
    return f->Owner->GetSelf();
}

bool CanScroll(const UIScrollArea& a, int axis) {
    return axis == 0 ? a.ScrollX && a.ScrollSpace.x > 0.0f : a.ScrollY && a.ScrollSpace.y > 0.0f;
}

// Keys Tab moves between: text boxes, and the value widgets that are not a part of a
// composite (a vector box's own boxes are reached as text boxes).
bool IsFocusable(const Widget& w) {
    if (w.IsDestroyed() || !w.IsVisibleInTree() || !w.IsEnabledInTree())
        return false;
    switch (w.GetType()) {
    case Inputbox::kTypeId: return true;
    case 301: case 305: case 309: case 310: case 311: return !w.HasCompositeAncestor();
    default: return false;
    }
}

// The focusable widgets of a window in tree order, the walk cut at the nesting limit.
std::vector<Widget*> FocusOrder(Widget& root) {
    std::vector<Widget*> out;
    struct Item {
        Widget* w;
        int depth;
    };
    std::vector<Item> todo{{&root, 0}};
    while (!todo.empty()) {
        const Item it = todo.back();
        todo.pop_back();
        if (it.w->IsDestroyed() || !it.w->visible)
            continue;
        if (IsFocusable(*it.w))
            out.push_back(it.w);
        if (it.depth >= Widget::kMaxWidgetDepth)
            continue;
        const auto& kids = it.w->GetChildren();
        for (auto k = kids.rbegin(); k != kids.rend(); ++k)
            todo.push_back({k->get(), it.depth + 1});
    }
    return out;
}

} // namespace

// ---- the cursor table ------------------------------------------------------------------------

UI::SystemCursor UI::CursorForCode(std::uint8_t code) {
    static constexpr SystemCursor kTable[] = {
        SystemCursor::Arrow,    SystemCursor::Arrow,    SystemCursor::Crosshair, SystemCursor::Text,
        SystemCursor::Hand,     SystemCursor::Move,     SystemCursor::SizeNWSE,  SystemCursor::SizeNESW,
        SystemCursor::SizeNS,   SystemCursor::SizeWE,   SystemCursor::Arrow,     SystemCursor::No,
        SystemCursor::Arrow,    SystemCursor::Arrow,    SystemCursor::Arrow,     SystemCursor::Arrow,
        SystemCursor::Arrow,    SystemCursor::Hand,
    };
    return code < std::size(kTable) ? kTable[code] : SystemCursor::Arrow;
}

void UI::SetCursorCode(std::uint8_t code) {
    if (code == 0)
        code = 1;
    if (code == cursorCode_)
        return;
    cursorCode_ = code;
    cursorRequest_ = code;
}

void UI::ApplyCursorRequest(const std::function<bool(SystemCursor)>& apply) {
    if (cursorRequest_ == 0 || !apply)
        return;
    if (apply(CursorForCode(cursorRequest_)))
        cursorRequest_ = 0;
}

double UI::Now() const { return clock_ != nullptr ? clock_() : GetAppTime(); }

// ---- hover, focus and the active window -----------------------------------------------------

namespace {

// The UIs by number (slot + 1) for the widgets' hover marks. UIs may be made and ended on
// more than one thread; only the widget's teardown of a marked widget looks one up.
struct HoverMarkers {
    std::mutex mutex;
    std::vector<UI*> slots; // null where a UI ended
    std::vector<std::uint32_t> free;
};

HoverMarkers& Markers() {
    static HoverMarkers markers;
    return markers;
}

} // namespace

std::uint32_t UI::TakeHoverNumber(UI* ui) {
    HoverMarkers& m = Markers();
    const std::lock_guard<std::mutex> lock(m.mutex);
    if (!m.free.empty()) {
        const std::uint32_t n = m.free.back();
        m.free.pop_back();
        m.slots[n - 1] = ui;
        return n;
    }
    m.slots.push_back(ui);
    return static_cast<std::uint32_t>(m.slots.size());
}

void UI::ReleaseHoverNumber(std::uint32_t number) {
    HoverMarkers& m = Markers();
    const std::lock_guard<std::mutex> lock(m.mutex);
    m.slots[number - 1] = nullptr;
    m.free.push_back(number);
}

UI* UI::HoverMarker(std::uint32_t number) {
    HoverMarkers& m = Markers();
    const std::lock_guard<std::mutex> lock(m.mutex);
    return number != 0 && number <= m.slots.size() ? m.slots[number - 1] : nullptr;
}

void UI::ClearHoveredRef() {
    if (hoveredPtr_ != nullptr) {
        hoveredPtr_->hoverMark_ = 0;
        hoveredPtr_ = nullptr;
    }
    hoveredWeak_.reset();
}

void UI::SetHoveredRef(const std::shared_ptr<Widget>& w) {
    ClearHoveredRef();
    // By address only while the self link keeps it alive and no other UI marks it.
    if (w && w->self_ && w->hoverMark_ == 0) {
        hoveredPtr_ = w.get();
        w->hoverMark_ = hoverNumber_;
    } else {
        hoveredWeak_ = w;
    }
}

void UI::HoveredLosesSelf(Widget& w) {
    // The self link is about to go: the widget may end with any later release.
    if (hoveredPtr_ == &w) {
        hoveredWeak_ = w.self_;
        hoveredPtr_ = nullptr;
    }
    w.hoverMark_ = 0;
}

void UI::SetHoveredWidget(const std::shared_ptr<Widget>& w, UIFrame* sub) {
    const std::shared_ptr<Widget> old = GetHoveredWidget();
    if (!w)
        sub = nullptr;
    UIFrame* oldSub = old ? hoveredFrame : nullptr;
    if (old == w && oldSub == sub)
        return;
    // A running scrub keeps its cursor whatever the pointer passes over.
    if (!edgeHovered_ && !drag_.active && !pressConsumed_ && !scrub.active) {
        std::uint8_t code = 1;
        if (pressedWidget_ && pressedWidget_->cursor != 0)
            code = pressedWidget_->cursor;
        else if (w && sub != nullptr)
            if (const std::uint8_t own = w->GetCursor(*sub); own != 0)
                code = own;
        SetCursorCode(code);
    }
    const bool changed = old != w;
    if (old && !old->IsDestroyed() && oldSub != nullptr)
        old->OnHoverFrameEnd(oldSub);
    // `old` is this call's own hold and `w` the caller's (a reference no handler can reset):
    // neither raise takes a hold of its own for its widget.
    if (changed && old && !old->IsDestroyed())
        old->FireHoverEndHeld();
    SetHoveredRef(w);
    hoveredFrame = sub;
    // A new hover closes the old tooltip; the new widget's waits for the frame update.
    if (changed)
        CloseTooltip();
    if (!w || w->IsDestroyed())
        return;
    if (changed) {
        if (!w->tooltip.empty() || !w->tooltipTitle.empty()) {
            tooltipOwner_ = w;
            tooltipHoverStart_ = Now();
        }
    }
    if (sub != nullptr)
        w->OnHoverFrame(sub);
    if (changed)
        w->FireHoverHeld();
}

bool UI::SetFocusedWidget(const std::shared_ptr<Widget>& w, UIFrame* sub) {
    const std::shared_ptr<Widget> old = focused_.lock();
    if (!w)
        sub = nullptr;
    if (old == w && (!w || focusedFrame_ == sub))
        return SyncTextInput();
    if (old != w && old && !old->IsDestroyed())
        old->FireFocusEnd();
    focused_ = w;
    focusedFrame_ = sub;
    if (w && !w->IsDestroyed() && old != w) {
        w->FireFocus();
        // Window focus follows keyboard focus.
        if (!w->IsDestroyed())
            if (const std::shared_ptr<Window> win = SharedWindow(w->GetOwnerWindow()))
                if (win != activeWindow_.lock())
                    SetActiveWindow(win);
    }
    return SyncTextInput();
}

void UI::SetActiveWindow(const std::shared_ptr<Window>& w) {
    // A window that takes no input cannot be focused.
    if (w && w->noInput)
        return;
    const std::shared_ptr<Window> old = activeWindow_.lock();
    if (old == w)
        return;
    if (old && !old->IsDestroyed())
        old->FireFocusEnd();
    activeWindow_ = w;
    if (!w || w->IsDestroyed())
        return;
    BringToFront(w.get());
    w->FireFocus();
}


bool UI::IsFocusInInputbox() const {
    const std::shared_ptr<Widget> f = focused_.lock();
    return f && !f->IsDestroyed() && f->Is<Inputbox>();
}

bool UI::SyncTextInput() {
    textInputWanted_ = IsFocusInInputbox();
    return platform_.textInput ? platform_.textInput(textInputWanted_) : true;
}

void UI::SetGameInputCaptured(bool on) {
    if (on == inputActive_)
        return;
    inputActive_ = on;
    if (on)
        return;
    EndScrub();
    SetFocusedWidget(nullptr);
    SetActiveWindow(nullptr);
    ClosePopups();
}

// ---- resize edges and window moves ------------------------------------------------------------

void UI::ResetResizeGrab() { resize_ = ResizeGrab(); }

std::uint8_t UI::UpdateResizeHover(TVector2<float> p) {
    std::shared_ptr<Window> edgeWindow;
    std::uint8_t edge = 0;
    std::size_t edgeIndex = 0;
    for (std::size_t i = stack_.size(); i-- > 0;) {
        const std::shared_ptr<Window>& w = stack_[i];
        if (!w->IsVisible())
            continue;
        if (const std::uint8_t e = w->HitTestResizeEdge(p); e != 0) {
            edgeWindow = w;
            edge = e;
            edgeIndex = i;
            break;
        }
    }
    std::uint8_t code = 0;
    if (edgeWindow) {
        // A window above the edge's window that holds the point covers the edge.
        Window* over = nullptr;
        HitTest(p, &over);
        bool covered = false;
        if (over != nullptr && over != edgeWindow.get())
            for (std::size_t i = edgeIndex + 1; i < stack_.size(); ++i)
                covered = covered || stack_[i].get() == over;
        static constexpr std::uint8_t kEdgeCursor[9] = {0, 9, 9, 8, 8, 6, 7, 7, 6};
        code = covered ? 0 : kEdgeCursor[edge < 9 ? edge : 0];
        const bool fixedX = edgeWindow->frame.SizeTypeX == UISizeType::Percent;
        const bool fixedY = edgeWindow->frame.SizeTypeY == UISizeType::Percent;
        if ((fixedX && (code == 6 || code == 7 || code == 9)) || (fixedY && (code == 6 || code == 7 || code == 8)))
            code = 0;
    }
    resize_.edge = edge;
    resize_.window = code != 0 ? edgeWindow : nullptr;
    return code;
}

void UI::StartWindowMove(const std::shared_ptr<Window>& window, TVector2<float> pointer) {
    if (!window || window->IsDestroyed())
        return;
    moveActive_ = true;
    moveWindow_ = window;
    moveGrab_ = pointer;
    moveStartPos_ = window->frame.Pos;
    SetActiveWindow(window);
}

namespace {

TVector2<float> ClampToScreen(TVector2<float> p, TVector2<float> screen) {
    return {std::clamp(p.x, 0.0f, screen.x), std::clamp(p.y, 0.0f, screen.y)};
}

} // namespace

// ---- pointer scrolling --------------------------------------------------------------------------

void UI::DragScrollRecord::AddSample(TVector2<float> p, double t) {
    samplePos[static_cast<std::size_t>(index)] = p;
    sampleTime[static_cast<std::size_t>(index)] = t;
    index = (index + 1) % kSamples;
    count = std::min(count + 1, kSamples);
}

TVector2<float> UI::DragScrollRecord::EstimateVelocity() const {
    if (count < 2)
        return {0.0f, 0.0f};
    const int newest = (index + kSamples - 1) % kSamples;
    int oldest = newest;
    for (int k = 1; k < count; ++k) {
        const int at = (newest + kSamples - k) % kSamples;
        if (sampleTime[static_cast<std::size_t>(newest)] - sampleTime[static_cast<std::size_t>(at)] > 0.1)
            break;
        oldest = at;
    }
    const double span = sampleTime[static_cast<std::size_t>(newest)] - sampleTime[static_cast<std::size_t>(oldest)];
    if (oldest == newest || !(span > 0.0))
        return {0.0f, 0.0f};
    const TVector2<float> a = samplePos[static_cast<std::size_t>(oldest)];
    const TVector2<float> b = samplePos[static_cast<std::size_t>(newest)];
    return {static_cast<float>((b.x - a.x) / span), static_cast<float>((b.y - a.y) / span)};
}

void UI::ResetDragScroll() {
    dragScroll_.armed = dragScroll_.started = dragScroll_.inertia = false;
    dragScroll_.widget.reset();
    dragScroll_.index = dragScroll_.count = 0;
    dragScroll_.velocity = {0.0f, 0.0f};
}

bool UI::DragScroll(TVector2<float> p) {
    const std::shared_ptr<Widget> w = dragScroll_.widget.lock();
    UIScrollArea* area = w && !w->IsDestroyed() ? w->GetScrollArea() : nullptr;
    const bool vertical = area != nullptr && CanScroll(*area, 1);
    const bool horizontal = area != nullptr && CanScroll(*area, 0);
    if (!vertical && !horizontal) {
        ResetDragScroll();
        return false;
    }
    const float dx = dragScroll_.startPos.x - p.x, dy = dragScroll_.startPos.y - p.y;
    if (!dragScroll_.started) {
        const float threshold = ToPixels(8.0f);
        const bool goV = vertical && std::fabs(dy) > threshold && (!horizontal || std::fabs(dy) >= std::fabs(dx));
        const bool goH = horizontal && std::fabs(dx) > threshold && (!vertical || std::fabs(dy) <= std::fabs(dx));
        if (!goV && !goH)
            return false;
        dragScroll_.armed = false;
        dragScroll_.started = true;
        longPress_.reset();
        if (const std::shared_ptr<Widget> pressed = pressedWidget_)
            pressed->FirePressCancel();
        pressedWidget_.reset();
        SetHoveredWidget(nullptr);
        // A handler may have torn the scroller down.
        if (w->IsDestroyed() || w->GetScrollArea() != area) {
            ResetDragScroll();
            return true;
        }
    }
    if (vertical)
        area->SetScrollY(dy + dragScroll_.startScroll.y);
    if (horizontal)
        area->SetScrollX(dx + dragScroll_.startScroll.x);
    dragScroll_.AddSample(p, Now());
    return true;
}

void UI::StepScrollInertia() {
    if (!dragScroll_.inertia)
        return;
    const std::shared_ptr<Widget> w = dragScroll_.widget.lock();
    UIScrollArea* area = w && !w->IsDestroyed() ? w->GetScrollArea() : nullptr;
    if (area == nullptr) {
        ResetDragScroll();
        return;
    }
    const double t = Now();
    double dt = t - dragScroll_.lastTime;
    dragScroll_.lastTime = t;
    if (!(dt > 0.0))
        return;
    dt = std::min(dt, 0.1);
    TVector2<float>& v = dragScroll_.velocity;
    auto step = [&](int axis) {
        float& vel = axis == 0 ? v.x : v.y;
        if (!CanScroll(*area, axis) || vel == 0.0f) {
            vel = 0.0f;
            return;
        }
        const float before = axis == 0 ? area->ScrollPos.x : area->ScrollPos.y;
        const float to = before + vel * static_cast<float>(dt);
        if (axis == 0)
            area->SetScrollX(to);
        else
            area->SetScrollY(to);
        if ((axis == 0 ? area->ScrollPos.x : area->ScrollPos.y) == before)
            vel = 0.0f;
    };
    step(1);
    step(0);
    const float decay = static_cast<float>(std::exp(-6.0 * dt));
    v = {v.x * decay, v.y * decay};
    if (v.x * v.x + v.y * v.y < kInertiaMinSq)
        ResetDragScroll();
    else
        w->MarkDirty();
}

bool UI::TryLongPressDrag() {
    const std::shared_ptr<Widget> w = longPress_.lock();
    longPress_.reset();
    if (!w || w->IsDestroyed())
        return false;
    if (!w->FireDragStart())
        return false;
    ResetDragScroll();
    if (const std::shared_ptr<Widget> pressed = pressedWidget_)
        pressed->FirePressCancel();
    pressedWidget_.reset();
    SetHoveredWidget(nullptr);
    return true;
}

// ---- scrubbing ------------------------------------------------------------------------------------

TVector2<float> UI::WrapIntoScreen(TVector2<float> p) const {
    auto wrap = [](float v, float extent) {
        if (!std::isfinite(v))
            return 0.0f;
        if (!(extent > 0.0f) || !std::isfinite(extent))
            return v;
        const float r = std::fmod(v, extent);
        // A negative remainder moves into range; a sum that rounds up to the extent is 0.
        const float in = r < 0.0f ? r + extent : r;
        return in < extent ? in : 0.0f;
    };
    return {wrap(p.x, screen_[0]), wrap(p.y, screen_[1])};
}

void UI::StartScrub(TVector2<float> p) {
    if (scrubbing_)
        return;
    scrubOrigin_ = scrubPos_ = p;
    virtualCursor_ = WrapIntoScreen(p);
    scrubbing_ = true;
    if (platform_.relativeMouse)
        platform_.relativeMouse(true);
}

void UI::EndScrub() {
    if (!scrubbing_)
        return;
    scrubbing_ = false;
    // The pointer comes back where the user watched the scrub cursor: the virtual
    // cursor, inside the screen, not the accumulated motion that may have run past an edge.
    if (platform_.relativeMouse)
        platform_.relativeMouse(false);
    if (platform_.warpMouse)
        platform_.warpMouse(virtualCursor_);
}

// ---- the press path shared by real and synthesised clicks ---------------------------------------

namespace {

// Hides every popup unless the press lands in one, then activates the pressed window.
void RaiseWindowOf(UI& ui, Widget& hit) {
    const std::shared_ptr<Window> top = SharedWindow(hit.GetOwnerWindow());
    if (!top || !top->IsPopup())
        ui.ClosePopups();
    if (top && !top->IsDestroyed()) {
        ui.SetActiveWindow(top);
        ui.BringToFront(top.get());
    }
}

} // namespace

bool UI::ClickWidget(Widget* w) {
    if (w == nullptr || w->IsDestroyed() || !w->IsVisibleInTree() || !w->IsEnabledInTree())
        return false;
    const UIRect r = w->frame.Rect;
    if (!(r.x1 > r.x0 && r.y1 > r.y0))
        return false;
    const std::shared_ptr<Widget> keep = w->GetSelf();
    const TVector2<float> centre{(r.x0 + r.x1) * 0.5f, (r.y0 + r.y1) * 0.5f};
    UIFrame* f = HitTest(centre);
    const std::shared_ptr<Widget> hit = OwnerOf(f);
    if (!hit || (hit.get() != w && !w->HasChild(hit.get())))
        return false;
    RaiseWindowOf(*this, *hit);
    if (focused_.lock() != hit)
        SetHoveredWidget(hit, f);
    SetFocusedWidget(hit, f);
    hit->FirePressStart(f, centre, 1);
    if (pressedWidget_ == hit && focused_.lock() == hit)
        hit->FirePress(f, centre);
    else if (const std::shared_ptr<Widget> pressed = pressedWidget_)
        pressed->FirePressCancel();
    pressedWidget_.reset();
    UIFrame* again = HitTest(centre);
    SetHoveredWidget(OwnerOf(again), again);
    return true;
}

// ---- the event router -----------------------------------------------------------------------------

bool UI::HandleEvent(const sdl::Event& in) {
    sdl::Event e = in;
    // Touch arrives as the left button and pointer motion at the finger's pixel.
    if (e.type == sdl::EVENT_FINGER_DOWN || e.type == sdl::EVENT_FINGER_UP || e.type == sdl::EVENT_FINGER_MOTION) {
        touchMode_ = true;
        const auto px = [](float v, float extent) {
            const float p = std::isfinite(v) ? std::clamp(v, -1.0f, 2.0f) * extent : 0.0f;
            return std::trunc(p);
        };
        touchPos_ = {px(in.tfinger.x, screen_[0]), px(in.tfinger.y, screen_[1])};
        const std::uint32_t type = in.type;
        e = sdl::MakeEvent(type == sdl::EVENT_FINGER_DOWN ? sdl::EVENT_MOUSE_BUTTON_DOWN
                           : type == sdl::EVENT_FINGER_UP ? sdl::EVENT_MOUSE_BUTTON_UP
                                                          : sdl::EVENT_MOUSE_MOTION);
        if (type == sdl::EVENT_FINGER_MOTION) {
            e.motion.x = touchPos_.x;
            e.motion.y = touchPos_.y;
            e.motion.state = kLeftMask;
        } else {
            e.button.button = sdl::BUTTON_LEFT;
            e.button.clicks = 1;
            e.button.down = type == sdl::EVENT_FINGER_DOWN;
            e.button.x = touchPos_.x;
            e.button.y = touchPos_.y;
        }
        if (type == sdl::EVENT_FINGER_DOWN)
            CloseTooltip();
    } else if (e.type == sdl::EVENT_MOUSE_MOTION || e.type == sdl::EVENT_MOUSE_BUTTON_DOWN ||
               e.type == sdl::EVENT_MOUSE_BUTTON_UP || e.type == sdl::EVENT_MOUSE_WHEEL) {
        touchMode_ = false;
    }
    const bool answer = inputActive_;
    switch (e.type) {
    case sdl::EVENT_KEY_DOWN:
    case sdl::EVENT_KEY_UP: {
        const bool down = e.type == sdl::EVENT_KEY_DOWN;
        const std::uint8_t bit = ModifierKeyBit(e);
        modifierKeys_ = down ? static_cast<std::uint8_t>(modifierKeys_ | bit)
                             : static_cast<std::uint8_t>(modifierKeys_ & ~bit);
        const std::shared_ptr<Widget> focused = focused_.lock();
        // A keyboard's Escape clears the focus with its key-down, so its key-up comes
        // with no focus (and, the key not being the UI's, often no input-active flag):
        // it still closes the popups the key-down's widget had open.
        const bool escapeUp = !down && e.key.key == kKeyEscape;
        const bool escapeAfterFocus = escapeUp && escapeClearedFocus_;
        if (escapeUp)
            escapeClearedFocus_ = false;
        if (!inputActive_ && !focused && !escapeAfterFocus)
            return false;
        const bool inputbox = focused && focused->Is<Inputbox>();
        const bool result = inputbox || answer;
        if (escapeUp) {
            SetFocusedWidget(nullptr);
            ClosePopups();
            return result;
        }
        if (!focused)
            return result;
        const std::string name = sdl::GetScancodeName(e.key.scancode);
        if (down) {
            focused->FireKeyDown(e.key.key, name);
            if (e.key.key == kKeyEscape) {
                if (pressedWidget_ == focused)
                    focused->FirePressCancel();
                SetFocusedWidget(nullptr);
                escapeClearedFocus_ = true;
            } else if (e.key.key == kKeyTab && !focused->IsDestroyed()) {
                const auto* box = inputbox ? static_cast<const Inputbox*>(focused.get()) : nullptr;
                // A text area types its Tab.
                if (box == nullptr || !box->IsMultiLine())
                    if (Window* top = focused->GetOwnerWindow()) {
                        const std::vector<Widget*> order = FocusOrder(*top);
                        const auto at = std::find(order.begin(), order.end(), focused.get());
                        if (at != order.end() && order.size() > 1) {
                            const std::size_t i = static_cast<std::size_t>(at - order.begin());
                            const bool back = (e.key.mod & kModShift) != 0 || IsShiftHeld();
                            Widget* next = order[back ? (i + order.size() - 1) % order.size() : (i + 1) % order.size()];
                            SetFocusedWidget(next->GetSelf());
                        }
                    }
            }
        } else {
            focused->FireKeyUp(e.key.key, name);
        }
        return result;
    }
    case sdl::EVENT_TEXT_INPUT: {
        const std::shared_ptr<Widget> focused = focused_.lock();
        if (!inputActive_ && !focused)
            return false;
        if (!focused)
            return answer;
        const bool inputbox = focused->Is<Inputbox>();
        if (e.text.text != nullptr)
            focused->FireTextInput(e.text.text);
        return inputbox || answer;
    }
    case sdl::EVENT_MOUSE_MOTION: return RouteMotion(e, answer);
    case sdl::EVENT_MOUSE_BUTTON_DOWN: return RoutePress(e, answer);
    case sdl::EVENT_MOUSE_BUTTON_UP: return RouteRelease(e, answer);
    case sdl::EVENT_MOUSE_WHEEL: {
        UIFrame* f = HitTest(mouse_);
        std::shared_ptr<Widget> w = GetHoveredWidget();
        if (w && !w->IsDestroyed()) {
            const float speed = style_.MouseWheelSpeed;
            const float wx = std::isfinite(e.wheel.x) ? e.wheel.x : 0.0f;
            const float wy = std::isfinite(e.wheel.y) ? e.wheel.y : 0.0f;
            const TVector2<float> delta{-wx * speed, wy * speed};
            UIFrame* sub = hoveredFrame;
            // The hovered widget, then each ancestor, until one takes the step.
            for (int depth = 0; w && depth <= Widget::kMaxWidgetDepth; ++depth) {
                if (w->OnMouseWheel(sub, delta))
                    break;
                sub = nullptr;
                Widget* parent = w->GetParent();
                w = parent != nullptr ? parent->GetSelf() : nullptr;
            }
        }
        return f != nullptr;
    }
    default: return answer;
    }
}

bool UI::RouteMotion(const sdl::Event& e, bool answer) {
    const TVector2<float> p{std::isfinite(e.motion.x) ? e.motion.x : mouse_.x,
                            std::isfinite(e.motion.y) ? e.motion.y : mouse_.y};
    mouse_ = p;
    buttons_ = e.motion.state;
    if (scrubbing_) {
        // The pointer is hidden: the accumulated motion runs on past the screen's edges
        // (the box steps by it), the virtual cursor wraps into the window as if the screen
        // repeated around them. The bound keeps a place that a flood of motion pushes away
        // finite and exact.
        constexpr float kScrubReach = 1.0e7f;
        const float rx = std::isfinite(e.motion.xrel) ? e.motion.xrel : 0.0f;
        const float ry = std::isfinite(e.motion.yrel) ? e.motion.yrel : 0.0f;
        scrubPos_ = {std::clamp(scrubPos_.x + rx, -kScrubReach, kScrubReach),
                     std::clamp(scrubPos_.y + ry, -kScrubReach, kScrubReach)};
        virtualCursor_ = WrapIntoScreen({virtualCursor_.x + rx, virtualCursor_.y + ry});
        if (const std::shared_ptr<Widget> f = focused_.lock())
            f->FireMouseMove(focusedFrame_, scrubPos_);
        return true;
    }
    if (!inputActive_ && buttons_ != 0)
        return false;
    const bool dragging = drag_.active;
    // A long finger move across an axis the scroller cannot take becomes a drag.
    if (touchMode_ && !dragScroll_.started && !dragging)
        if (const std::shared_ptr<Widget> target = touchPressTarget_.lock()) {
            const float limit = std::round(100.0f * scale_);
            const std::shared_ptr<Widget> scroller = dragScroll_.widget.lock();
            const UIScrollArea* area = scroller ? scroller->GetScrollArea() : nullptr;
            const bool movedX = std::fabs(p.x - pressPos_.x) > limit && !(area && CanScroll(*area, 0));
            const bool movedY = std::fabs(p.y - pressPos_.y) > limit && !(area && CanScroll(*area, 1));
            if ((movedX || movedY) && target->FireDragStart()) {
                ResetDragScroll();
                if (const std::shared_ptr<Widget> pressed = pressedWidget_)
                    pressed->FirePressCancel();
                pressedWidget_.reset();
                SetHoveredWidget(nullptr);
            }
        }
    if ((dragScroll_.armed || dragScroll_.started) && DragScroll(p) && dragScroll_.started)
        return answer;
    UIFrame* hitFrame = HitTest(p);
    // Whether a handler ran since the pointer's frame was found (it may have changed the
    // tree: the frame is found again for the hover then).
    bool handlersRan = false;
    if (resize_.active) {
        const std::shared_ptr<Window> w = resize_.window.lock();
        if (!w || w->IsDestroyed()) {
            ResetResizeGrab();
        } else {
            const TVector2<float> q = ClampToScreen(p, {screen_[0], screen_[1]});
            const float dx = std::round((q.x - resize_.startPointer.x) / scale_);
            const float dy = std::round((q.y - resize_.startPointer.y) / scale_);
            const std::uint8_t edge = resize_.edge;
            const bool left = edge == 1 || edge == 5 || edge == 7, right = edge == 2 || edge == 6 || edge == 8;
            const bool top = edge == 3 || edge == 5 || edge == 6, bottom = edge == 4 || edge == 7 || edge == 8;
            TVector2<float> size = w->frame.Size;
            TVector2<float> pos = w->frame.Pos;
            const UIRect ref = GetReferenceRect(&w->frame);
            if (left || right) {
                // The smallest size is in pixels, the frame's size in units.
                size.x = std::max(w->minSize.x / scale_, left ? resize_.startSize.x - dx : resize_.startSize.x + dx);
                if (left)
                    pos.x = resize_.startPosPx.x + resize_.startSizePx.x - std::round(scale_ * size.x) - ref.x0;
            }
            if (top || bottom) {
                size.y = std::max(w->minSize.y / scale_, top ? resize_.startSize.y - dy : resize_.startSize.y + dy);
                if (top)
                    pos.y = resize_.startPosPx.y + resize_.startSizePx.y - std::round(scale_ * size.y) - ref.y0;
            }
            w->frame.SetSize(size, left || right ? UISizeType::Units : w->frame.SizeTypeX,
                             top || bottom ? UISizeType::Units : w->frame.SizeTypeY);
            w->frame.SetPosAndType(pos, UIPosType::Fixed);
        }
    } else if (moveActive_) {
        const std::shared_ptr<Window> w = moveWindow_.lock();
        if (!w || w->IsDestroyed() || w != activeWindow_.lock()) {
            moveActive_ = false;
            moveWindow_.reset();
        } else {
            const TVector2<float> q = ClampToScreen(p, {screen_[0], screen_[1]});
            w->frame.SetPos({moveStartPos_.x + q.x - moveGrab_.x, moveStartPos_.y + q.y - moveGrab_.y});
            w->ClampPositionToAppRect();
        }
    } else {
        const std::shared_ptr<Widget> focused = focused_.lock();
        if (!dragging && (buttons_ & kLeftMask) != 0 && focused && !focused->IsDestroyed() &&
            (std::fabs(p.x - pressPos_.x) > 4.0f || std::fabs(p.y - pressPos_.y) > 4.0f)) {
            handlersRan = true;
            if (focused->FireDragStart()) {
                SetCursorCode(kCursorDragRefused);
                longPress_.reset();
            }
        }
        if (!moveActive_ && !scrub.active) {
            const bool wasEdge = edgeHovered_;
            const std::uint8_t code = UpdateResizeHover(p);
            edgeHovered_ = code != 0;
            if (edgeHovered_)
                SetCursorCode(code);
            else if (wasEdge)
                SetCursorCode(1);
        }
    }
    if (!edgeHovered_ && !resize_.active && !moveActive_) {
        if (drag_.active) {
            UpdateDragOver(p);
        } else {
            const std::shared_ptr<Widget> focused = focused_.lock();
            if (focused && !focused->IsDestroyed() &&
                ((buttons_ & kLeftMask) != 0 ||
                 ((buttons_ & kRightMask) != 0 && scrub.armed && scrub.rightButton && pressedWidget_ == focused))) {
                handlersRan = true;
                focused->FireMouseMove(focusedFrame_, p);
            }
            if (!hoverFreeze_) {
                if (handlersRan)
                    hitFrame = HitTest(p);
                const std::shared_ptr<Widget> hit = OwnerOf(hitFrame);
                SetHoveredWidget(hit, hitFrame);
                if (hit && !hit->IsDestroyed() && hit != focused)
                    hit->FireMouseMove(hitFrame, p);
            }
        }
    }
    // The editor's right drag selects what it passes over.
    if (editorVisible_ && (buttons_ & kRightMask) != 0 && !IsShiftHeld() && !IsCtrlHeld())
        if (const std::shared_ptr<Widget> hovered = GetHoveredWidget(); hovered && !hovered->IsDestroyed())
            SelectWidget(hovered.get());
    return hitFrame != nullptr || answer || resize_.active || moveActive_ || drag_.active;
}

bool UI::RoutePress(const sdl::Event& e, bool answer) {
    const TVector2<float> p{std::isfinite(e.button.x) ? e.button.x : mouse_.x,
                            std::isfinite(e.button.y) ? e.button.y : mouse_.y};
    mouse_ = pressPos_ = p;
    if (e.button.button >= 1 && e.button.button <= 32)
        buttons_ |= 1u << (e.button.button - 1);
    touchPressTarget_.reset();
    const bool left = e.button.button == sdl::BUTTON_LEFT;
    if (left && edgeHovered_) {
        if (const std::shared_ptr<Window> w = resize_.window.lock(); w && !w->IsDestroyed()) {
            resize_.active = true;
            resize_.startPointer = p;
            resize_.startSize = {std::round(w->frame.SizeOutPx.x / scale_), std::round(w->frame.SizeOutPx.y / scale_)};
            resize_.startPosPx = w->frame.PosPx;
            resize_.startSizePx = w->frame.SizeOutPx;
            return true;
        }
    }
    UIFrame* f = HitTest(p);
    const std::shared_ptr<Widget> hit = OwnerOf(f);
    if (!hit) {
        SetFocusedWidget(nullptr);
        SetActiveWindow(nullptr);
        return false;
    }
    RaiseWindowOf(*this, *hit);
    if (hit->IsDestroyed())
        return true;
    if (touchMode_ || focused_.lock() != hit)
        SetHoveredWidget(hit, f);
    SetFocusedWidget(hit, f);
    if (hit->IsDestroyed())
        return true;
    // A right drag on a number box scrubs it (a finger or the open editor keeps the right
    // press for its menu).
    if (e.button.button == sdl::BUTTON_RIGHT && hit->Is<Inputbox>() && !touchMode_ && !editorVisible_)
        static_cast<Inputbox&>(*hit).BeginRightButtonScrub(f, p);
    if (left) {
        const std::uint8_t clicks = e.button.clicks == 0 ? std::uint8_t(1) : e.button.clicks;
        hit->FirePressStart(f, p, clicks);
        longPress_ = hit;
        longPressTime_ = Now();
        // A finger scrolls what it presses; the mouse keeps its presses (a slider or a
        // text selection inside a scrolling window moves with it instead).
        if (touchMode_ && !hoverFreeze_) {
            ResetDragScroll();
            // The nearest widget from the hit upwards whose content can scroll.
            Widget* at = hit.get();
            for (int depth = 0; at != nullptr && depth <= Widget::kMaxWidgetDepth; ++depth, at = at->GetParent()) {
                const UIScrollArea* area = at->GetScrollArea();
                if (area != nullptr && (CanScroll(*area, 0) || CanScroll(*area, 1))) {
                    dragScroll_.armed = true;
                    dragScroll_.widget = at->GetSelf();
                    dragScroll_.startPos = p;
                    dragScroll_.startScroll = area->ScrollPos;
                    break;
                }
            }
        }
        touchPressTarget_ = hit;
        touchPressTime_ = Now();
    }
    if (e.button.button == sdl::BUTTON_RIGHT && editorVisible_)
        EditorRightPress();
    return true;
}

void UI::EditorRightPress() {
    const bool shift = IsShiftHeld(), ctrl = IsCtrlHeld();
    const std::shared_ptr<Widget> hovered = GetHoveredWidget();
    if (!shift && !ctrl)
        SelectWidget(hovered && !hovered->IsDestroyed() ? hovered.get() : nullptr);
    if (!shift || ctrl || selection_.empty() || !hovered || hovered->IsDestroyed())
        return;
    const std::shared_ptr<Widget> selected = selection_.front();
    if (selected == hovered || selected->IsDestroyed())
        return;
    // Into the widget under the pointer when it takes children, else beside it; the move
    // operations refuse what the tree does not allow.
    if (!(CanMoveWidgetInto(selected.get(), hovered.get()) && MoveWidgetInto(selected.get(), hovered.get(), true)))
        MoveWidgetAfter(selected.get(), hovered.get());
}

bool UI::RouteRelease(const sdl::Event& e, bool answer) {
    const TVector2<float> p{std::isfinite(e.button.x) ? e.button.x : mouse_.x,
                            std::isfinite(e.button.y) ? e.button.y : mouse_.y};
    mouse_ = p;
    if (e.button.button >= 1 && e.button.button <= 32)
        buttons_ &= ~(1u << (e.button.button - 1));
    const bool left = e.button.button == sdl::BUTTON_LEFT;
    longPress_.reset();
    if (!inputActive_) {
        if (!left)
            return false;
        moveActive_ = false;
        moveWindow_.reset();
        ResetResizeGrab();
        if (drag_.active)
            EndDrag();
        hoverFreeze_ = false;
        ResetDragScroll();
        if (touchMode_)
            CloseTooltip();
        return false;
    }
    auto rehover = [&] {
        if (touchMode_) {
            SetHoveredWidget(nullptr);
            CloseTooltip();
            return;
        }
        UIFrame* f = HitTest(p);
        const std::shared_ptr<Widget> hit = OwnerOf(f);
        SetHoveredWidget(hit, f);
        SetCursorCode(hit && f != nullptr && hit->GetCursor(*f) != 0 ? hit->GetCursor(*f) : std::uint8_t(1));
    };
    if (left) {
        if (dragScroll_.started) {
            if (const std::shared_ptr<Widget> pressed = pressedWidget_)
                pressed->FirePressCancel();
            pressedWidget_.reset();
            dragScroll_.AddSample(p, Now());
            TVector2<float> v = dragScroll_.EstimateVelocity();
            v = {-v.x, -v.y};
            const float sq = v.x * v.x + v.y * v.y;
            if (std::isfinite(sq) && sq >= kInertiaMinSq) {
                const float len = std::sqrt(sq);
                if (len > kInertiaMax)
                    v = {v.x / len * kInertiaMax, v.y / len * kInertiaMax};
                dragScroll_.velocity = v;
                dragScroll_.started = false;
                dragScroll_.inertia = true;
                dragScroll_.lastTime = Now();
            } else {
                ResetDragScroll();
            }
            SetHoveredWidget(nullptr);
            CloseTooltip();
            return true;
        }
        ResetDragScroll();
        const bool wasScrubbing = scrubbing_;
        EndScrub();
        moveActive_ = false;
        moveWindow_.reset();
        if (resize_.active) {
            ResetResizeGrab();
        } else if (drag_.active) {
            UIFrame* f = HitTest(p);
            if (const std::shared_ptr<Widget> target = OwnerOf(f))
                target->FireDrop(p);
            EndDrag();
        } else {
            const std::shared_ptr<Widget> focused = focused_.lock();
            UIFrame* f = HitTest(wasScrubbing ? virtualCursor_ : p);
            const std::shared_ptr<Widget> over = OwnerOf(f);
            const std::shared_ptr<Widget> pressed = pressedWidget_;
            if (wasScrubbing && focused && pressed == focused) {
                focused->FirePress(focusedFrame_, scrubPos_);
            } else if (focused && over == focused && pressed == focused) {
                focused->FirePress(f, p);
            } else if (pressed && !scrub.active) {
                // Released away from the box: a mouse selection still ends (it stays); a
                // scrub without capture (a finger's) is committed when focus ends instead.
                if (pressed->Is<Inputbox>() && static_cast<const Inputbox&>(*pressed).IsSelecting())
                    pressed->FirePress(pressed == focused ? focusedFrame_ : &pressed->frame, p);
                else if (!pressConsumed_)
                    pressed->FirePressCancel();
            }
        }
        pressConsumed_ = false;
        scrub.active = false;
        scrub.rightButton = false;
        pressedWidget_.reset();
        rehover();
        return true;
    }
    if (e.button.button == sdl::BUTTON_RIGHT) {
        if (scrub.armed && scrub.rightButton && pressedWidget_) {
            EndScrub();
            const std::shared_ptr<Widget> pressed = pressedWidget_;
            const bool scrubbed = scrub.active;
            pressed->FirePress(focusedFrame_, p);
            scrub.active = false;
            scrub.rightButton = false;
            pressedWidget_.reset();
            rehover();
            // A right click that never became a scrub is still a right click.
            if (scrubbed)
                return true;
        }
        UIFrame* f = HitTest(p);
        if (const std::shared_ptr<Widget> hit = OwnerOf(f)) {
            hit->FireRightPress(f, p);
            return true;
        }
    }
    return answer;
}

// ---- frame hover and wheel steps -------------------------------------------------------------------

void Widget::OnHoverFrame(UIFrame* f) {
    if (UIScrollArea* area = GetScrollArea())
        area->OnFrameHover(f);
}

void Widget::OnHoverFrameEnd(UIFrame* f) {
    if (UIScrollArea* area = GetScrollArea())
        area->OnFrameHoverEnd(f);
}

bool Widget::OnMouseWheel(UIFrame*, TVector2<float> delta) {
    UIScrollArea* area = GetScrollArea();
    return area != nullptr && area->OnMouseWheel(delta, false);
}

} // namespace yq::ui
