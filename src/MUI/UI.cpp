// The UI object: fonts and atlas, the scale, the rectangles and the dock space, window
// definitions, hover and focus, and the frame update.

#include "MUI/UITypes.h"
#include "MUI/UIHeader.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/Guid.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/StringUtils.h"
#include "Core/Thread/AppTime.h"
#include "Core/Thread/Logging.h"
#include "Core/YQAny.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

namespace yq::ui {

namespace {

constexpr std::uint16_t kLuaFileType = 152;
constexpr const char* kDockSpaceName = "UI Dock Space";
constexpr const char* kDockViewName = "wView";

bool IsBlankName(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

bool IsEmpty(const UIRect& r) { return !(r.x1 > r.x0 && r.y1 > r.y0); }

UIRect Intersect(const UIRect& a, const UIRect& b) {
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

// Whole pixels for a rectangle edge; a value no 32-bit integer holds reads as 0.
std::int32_t WholePixels(float v) {
    if (!std::isfinite(v) || std::fabs(v) >= 2.0e9f)
        return 0;
    return static_cast<std::int32_t>(v);
}

bool InSubtree(const Widget* root, const Widget* w) {
    for (int depth = 0; w != nullptr && depth < 4096; ++depth, w = w->GetParent())
        if (w == root)
            return true;
    return false;
}

// The three fonts: name, bold, file under the application-data folder.
struct FontFile {
    const char* name;
    bool bold;
    const char* file;
};
constexpr FontFile kFontFiles[3] = {
    {"Inter", false, "DevOnly/NewUI/Fonts/Inter_24pt-Regular.ttf"},
    {"InterB", true, "DevOnly/NewUI/Fonts/Inter_24pt-Bold.ttf"},
    {"Game", false, "DevOnly/NewUI/Fonts/Sui Generis Rg.otf"},
};

// A font file's path under the folder, as the font keeps it: wide characters, forward
// slashes. The file names are fixed and relative, so every load joins them afresh.
std::wstring FontPath(const std::string& folder, const char* file) {
    std::string joined = StringUtils::PathJoin(folder, file);
    StringUtils::ToForwardSlashes(joined);
    std::u16string utf16;
    try {
        utf16 = StringUtils::UTF8ToWide(joined);
    } catch (const std::range_error&) {
        // A folder that is no UTF-8 text: the font keeps the bare file name.
        utf16 = StringUtils::UTF8ToWide(file);
    }
    std::wstring wide;
    wide.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        const char32_t c = utf16[i];
        if constexpr (sizeof(wchar_t) >= 4) {
            // A surrogate pair is one character in a 32-bit wide string.
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] < 0xE000) {
                wide.push_back(static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00)));
                ++i;
                continue;
            }
        }
        wide.push_back(static_cast<wchar_t>(c));
    }
    return wide;
}

} // namespace

namespace detail {
// The live UI; UI::~UI clears it.
UI* liveUI = nullptr;
} // namespace detail

UI* UI::GetLive() { return detail::liveUI; }

// ---- fonts, atlas and style ------------------------------------------------------------------

void UI::SetAtlas(std::shared_ptr<Atlas> atlas) {
    atlas_ = std::move(atlas);
    solidGlyph_ = frameHighlightGlyph_ = nullptr;
    for (UIFont& f : fonts_) {
        f.glyphs.clear();
        f.byCodePoint.clear();
    }
    if (!atlas_)
        return;
    for (UIFont& f : fonts_)
        f.CollectGlyphs(*atlas_);
    solidGlyph_ = atlas_->GetGlyph("solid");
    frameHighlightGlyph_ = atlas_->GetGlyph("framehl");
    for (const auto& w : windows_) {
        w->frame.InvalidateTextLayout();
        w->dirty = true;
    }
}

UIFont UI::MakeFont(FontKind kind, const std::string& folder) {
    const FontFile& f = kFontFiles[kind];
    return UIFont(f.bold, 40, f.name, FontPath(folder, f.file));
}

bool UI::LoadFontsAndAtlas() {
    // Every load makes the three fonts anew; they have glyphs once an atlas is bound.
    for (FontKind kind : {FontRegular, FontBold, FontGame})
        fonts_[kind] = MakeFont(kind, appDataFolder_);
    std::shared_ptr<Asset> asset = Assets::FindAsset(Guid::FromString(Atlas::kAssetId));
    if (asset && !asset->value.HasValue())
        asset->EnsureLoaded();
    if (!asset || asset->value.GetTypeId() != Atlas::kTypeId) {
        YQ_LOG_ERROR("Failed to get atlas resource for UI.");
        return false;
    }
    // Type 317 is held by shared handle.
    const auto* holder = static_cast<const std::shared_ptr<void>*>(asset->value.GetHeapPtr());
    SetAtlas(holder != nullptr ? std::static_pointer_cast<Atlas>(*holder) : nullptr);
    return true;
}

const UIGlyph* UI::FindAtlasEntry(const std::string& name) const { return atlas_ ? atlas_->GetGlyph(name) : nullptr; }

const UIFont* UI::GetFont(FontKind kind) const {
    const UIFont& f = fonts_[kind];
    return atlas_ ? &f : nullptr;
}

void UI::ApplyStyle() {
    style_.LoadFromConfig();
    style_.config.ClearChanged();
    scaledStyle_.ApplyScale(scale_, style_);
    for (const auto& w : windows_) {
        w->ApplyStyle();
        w->frame.InvalidateTextLayout();
        w->dirty = true;
    }
}

bool UI::Init(const std::string& appDataFolder) {
    detail::liveUI = this;
    appDataFolder_ = appDataFolder;
    style_.SaveToConfig();
    ApplyStyle();
    YQ_LOG_INFO("UI Init");
    // Earlier code may have left another scale: the fonts and definitions start at 1.
    if (scale_ != 1.0f) {
        scale_ = 1.0f;
        scaledStyle_.ApplyScale(scale_, style_);
        MarkAllWindowsDirty();
    }
    YQ_LOG_INFO("UI Init - Load Font");
    const bool fonts = LoadFontsAndAtlas();
    YQ_LOG_INFO("UI Init - Load UI");
    LoadUI();
    if (std::shared_ptr<Window> editor = FindWindow("UI Editor"))
        HideWindow(editor);
    initialized_ = true;
    shutDown_ = false;
    return fonts;
}

// ---- scale ------------------------------------------------------------------------------------

namespace {

// Stores a user setting, then lets the listeners (the settings file's writer) know.
void WriteUserSetting(std::string_view key, YQAny value) {
    if (ConfigMapBasic* config = ConfigMapBasic::GetGlobal()) {
        config->SetValue(key, std::move(value));
        config->NotifyChanged();
    }
}

} // namespace

float UI::ComputeScale(float userScale) const {
    float s = userScale;
    if (useDisplayScale_)
        s *= displayScale_;
    s *= 0.7f;
    if (adaptiveScale_)
        s *= std::sqrt(screen_[0] * screen_[0] + screen_[1] * screen_[1]) * 1.75f / 4405.8f;
    return s;
}

void UI::SetUserScale(float scale) {
    // Scripts' scales reach here clamped to the range; what is still outside it (a broken
    // configuration file's value) is refused, since the preference is saved and a zero or
    // negative scale would shrink the UI in every later run too.
    if (!IsUserScale(scale)) {
        YQ_LOG_WARN("UI: user scale {} refused: it must lie from {} to {}", scale, kMinUserScale, kMaxUserScale);
        return;
    }
    if (scale == userScale_)
        return;
    userScale_ = scale;
    YQAny v;
    v.Set<float>(scale);
    WriteUserSetting("UI/UserUIScale", std::move(v));
    pendingScale_ = ComputeScale(userScale_);
}

void UI::SetUseDisplayScale(bool on) {
    if (on == useDisplayScale_)
        return;
    useDisplayScale_ = on;
    pendingScale_ = ComputeScale(userScale_);
    YQAny v;
    v.SetBool(on);
    WriteUserSetting("UI/UseDisplayScale", std::move(v));
}

void UI::SetAdaptiveScale(bool on) {
    if (on == adaptiveScale_)
        return;
    adaptiveScale_ = on;
    pendingScale_ = ComputeScale(userScale_);
}

void UI::SetDisplayScale(float scale) {
    if (!std::isfinite(scale) || scale <= 0.0f)
        scale = 1.0f;
    if (scale == displayScale_)
        return;
    displayScale_ = scale;
    pendingScale_ = ComputeScale(userScale_);
}

void UI::ApplyScale(float scale) {
    // The inputs are bounded, so only a huge window could make this unusable.
    if (!std::isfinite(scale) || scale <= 0.0f)
        scale = 1.0f;
    pendingScale_ = 0.0f;
    if (scale == scale_)
        return;
    scale_ = scale;
    scaledStyle_.ApplyScale(scale_, style_);
    for (const auto& w : windows_)
        w->OnScaleChanged();
}

float UI::ToPixels(float units) const { return RoundPx(units * scale_); }

float UI::FromPixels(float pixels) const { return RoundPx(pixels / scale_); }

// ---- rectangles and the dock space -------------------------------------------------------------

void UI::MarkAllWindowsDirty() {
    for (const auto& w : windows_)
        w->dirty = true;
}

void UI::SetViewportRect(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
    UIRect r;
    if (right > left && bottom > top)
        r = {static_cast<float>(left), static_cast<float>(top), static_cast<float>(right), static_cast<float>(bottom)};
    if (r == safeRect_)
        return;
    safeRect_ = r;
    MarkAllWindowsDirty();
}

void UI::SetViewportRect(float left, float top, float right, float bottom) {
    const float e[4] = {left, top, right, bottom};
    std::int32_t r[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        if (!std::isfinite(e[i]) || std::fabs(e[i]) >= 2.0e9f) {
            SetViewportRect(0, 0, 0, 0);
            return;
        }
        r[i] = static_cast<std::int32_t>(std::lround(e[i]));
    }
    SetViewportRect(r[0], r[1], r[2], r[3]);
}

UIRect UI::GetSafeRect() const {
    const UIRect whole{0.0f, 0.0f, screen_[0], screen_[1]};
    if (IsEmpty(safeRect_))
        return whole;
    const UIRect c = Intersect(safeRect_, whole);
    return IsEmpty(c) ? whole : c;
}

UIRect UI::GetAppRect() const { return GetSafeRect(); }

UIRect UI::GetReferenceRect(const UIFrame* frame) const {
    const UIRect whole{0.0f, 0.0f, screen_[0], screen_[1]};
    const Window* w = frame != nullptr && frame->Owner != nullptr && frame == &frame->Owner->frame &&
                              frame->Owner->Is<Window>()
                          ? static_cast<const Window*>(frame->Owner.get())
                          : nullptr;
    if (w == nullptr || !w->IsRelativeToViewport())
        return whole;
    const std::array<std::int32_t, 4> d = GetDockViewRect();
    if (!(d[2] > d[0] && d[3] > d[1]))
        return whole;
    const UIRect dock{static_cast<float>(d[0]), static_cast<float>(d[1]), static_cast<float>(d[2]),
                      static_cast<float>(d[3])};
    const UIRect in = Intersect(GetSafeRect(), dock);
    return IsEmpty(in) ? dock : in;
}

void UI::EnsureDockSpace() {
    if (FindDockSpace() != nullptr)
        return;
    std::shared_ptr<Window> dock = FindWindow(kDockSpaceName);
    if (!dock) {
        dock = CreateWindow(kDockSpaceName);
        if (!dock)
            return;
        dock->SetHeader(false);
        // The game view shows through the dock space: it paints no background or border.
        dock->SetBgFrame(false);
        dock->SetBorders("");
        dock->noInput = true;
        dock->resizable = false;
        dock->enableShadow = false;
        dock->allowOffscreen = true;
        dock->SetRelativeTo(static_cast<std::uint8_t>(UIRelativeTo::Window));
        dock->frame.SetPosAndType({0.0f, 0.0f}, UIPosType::Fixed);
        dock->frame.SetSize({100.0f, 100.0f}, UISizeType::Percent, UISizeType::Percent);
        dock->SetStayOnBottom(true);
    }
    dock->frame.SetPaddingAndMode({0.0f, 0.0f}, UIPropertyMode::Override);
    std::shared_ptr<Panel> view = dock->AddChild<Panel>();
    if (!view)
        return;
    view->name = kDockViewName;
    view->bgFrame = false;
    // The shell takes the 3D view from where the layout puts this panel, so nothing
    // but the dock space's own layout may place it (the view follows the panel, never
    // the other way round). Hidden until a script or the editor docks the view.
    view->frame.SetMarginAndMode({0.0f, 0.0f}, UIPropertyMode::Override);
    view->frame.SetPaddingAndMode({0.0f, 0.0f}, UIPropertyMode::Override);
    view->frame.SetSize({100.0f, 100.0f}, UISizeType::Percent, UISizeType::Percent);
    view->SetVisible(false);
}

Widget* UI::FindDockSpace() const {
    for (const auto& w : windows_) {
        if (w->name != kDockSpaceName)
            continue;
        // Direct children first, then each child's subtree, depth first (bounded).
        for (const auto& c : w->GetChildren())
            if (c->name == kDockViewName)
                return c.get();
        std::vector<std::pair<const Widget*, int>> todo;
        for (auto it = w->GetChildren().rbegin(); it != w->GetChildren().rend(); ++it)
            todo.emplace_back(it->get(), 1);
        while (!todo.empty()) {
            auto [at, depth] = todo.back();
            todo.pop_back();
            if (at->name == kDockViewName && depth > 1)
                return const_cast<Widget*>(at);
            if (depth >= 256)
                continue;
            for (auto it = at->GetChildren().rbegin(); it != at->GetChildren().rend(); ++it)
                todo.emplace_back(it->get(), depth + 1);
        }
        return nullptr;
    }
    return nullptr;
}

bool UI::IsDockViewShown() const {
    const Widget* v = FindDockSpace();
    return v != nullptr && v->IsVisibleInTree();
}

bool UI::IsDockViewHovered() const {
    const Widget* v = FindDockSpace();
    if (v == nullptr || !v->IsVisibleInTree())
        return false;
    const std::shared_ptr<Widget> h = GetHoveredWidget();
    if (h && InSubtree(v, h.get()))
        return true;
    // The dock space takes no input: the pointer is over the view when it lies inside
    // it and no window that takes input is above it there.
    const UIRect& r = v->frame.Rect;
    if (!(mouse_.x >= r.x0 && mouse_.x < r.x1 && mouse_.y >= r.y0 && mouse_.y < r.y1))
        return false;
    return const_cast<UI*>(this)->HitTest(mouse_) == nullptr;
}

bool UI::IsDockViewFocused() const {
    const Widget* v = FindDockSpace();
    if (v == nullptr)
        return false;
    const std::shared_ptr<Widget> f = focused_.lock();
    if (f && InSubtree(v, f.get()))
        return true;
    const std::shared_ptr<Window> a = activeWindow_.lock();
    return a && a->name == kDockSpaceName;
}

std::array<std::int32_t, 4> UI::GetDockViewRect() const {
    const Widget* v = FindDockSpace();
    if (v == nullptr || !v->IsVisibleInTree())
        return {0, 0, 0, 0};
    const std::int32_t x = WholePixels(v->frame.Rect.x0), y = WholePixels(v->frame.Rect.y0);
    const std::int32_t w = WholePixels(v->frame.Rect.x1 - v->frame.Rect.x0);
    const std::int32_t h = WholePixels(v->frame.Rect.y1 - v->frame.Rect.y0);
    return {x, y, x + w, y + h};
}

// ---- placement helpers ------------------------------------------------------------------------

UI::SpanPlacement UI::PlacePopupSpan(float anchorStart, float anchorEnd, float size, float extent, float gap,
                                     float margin, float minSize) {
    SpanPlacement p;
    p.size = size;
    const float roomAfter = extent - anchorEnd - margin;
    const float needed = p.size + gap;
    p.position = anchorEnd + gap;
    if (roomAfter >= needed) {
        p.flipped = false;
    } else {
        const float roomBefore = anchorStart - margin;
        if (needed <= roomBefore) {
            p.flipped = true;
            p.position = anchorStart - p.size - gap;
        } else {
            p.shrunk = true;
            p.flipped = roomBefore > roomAfter;
            if (minSize > 0.0f)
                p.size = std::max(std::max(roomAfter, roomBefore) - gap, minSize);
            if (roomAfter < roomBefore)
                p.position = anchorStart - p.size - gap;
        }
    }
    if (p.position > extent - p.size - margin)
        p.position = extent - p.size - margin;
    if (p.position < margin)
        p.position = margin;
    return p;
}

bool UI::IsExtentFixed(const UIFrame* frame, int axis) {
    // Ratio hands the question to the other axis of the same frame: meeting Ratio on
    // both axes of one frame has no answer (false); every other step goes up the tree,
    // which is finite.
    bool switched = false;
    for (int steps = 0; frame != nullptr && steps < 1 << 16; ++steps) {
        const UISizeType t = axis == 0 ? frame->SizeTypeX : frame->SizeTypeY;
        switch (t) {
        case UISizeType::Units: return true;
        case UISizeType::ByContent: return false;
        case UISizeType::Ratio:
            if (switched)
                return false;
            switched = true;
            axis = 1 - axis;
            continue;
        default:
            switched = false;
            frame = frame->Parent;
            continue;
        }
    }
    return true;
}

void UI::OnWidgetDeleted(const Widget* w) {
    if (w == nullptr)
        return;
    PruneSelection();
    if (pressedWidget_.get() == w)
        pressedWidget_.reset();
    // A destroyed widget gets no more events: the references are dropped silently.
    if (HoveredAddress() == w) {
        ClearHoveredRef();
        hoveredFrame = nullptr;
    }
    if (focused_.lock().get() == w) {
        focused_.reset();
        focusedFrame_ = nullptr;
    }
    if (tooltipOwner_.lock().get() == w)
        CloseTooltip();
    if (longPress_.lock().get() == w)
        longPress_.reset();
    if (touchPressTarget_.lock().get() == w)
        touchPressTarget_.reset();
    if (dragScroll_.widget.lock().get() == w)
        ResetDragScroll();
    if (resize_.window.lock().get() == w)
        ResetResizeGrab();
    if (moveWindow_.lock().get() == w) {
        moveActive_ = false;
        moveWindow_.reset();
    }
    if (colorPickTarget_.lock().get() == w)
        colorPickTarget_.reset();
    if (overlays_.bubbleSlider.lock().get() == w)
        overlays_.bubbleSlider.reset();
    if (activeWindow_.lock().get() == w)
        activeWindow_.reset();
    // A drag whose source or target goes keeps no part of it alive.
    if (drag_.source.get() == w)
        drag_.source.reset();
    if (drag_.dropTarget.get() == w)
        drag_.dropTarget.reset();
    // A destroyed window leaves the sub-window list.
    std::erase_if(subWindows_, [w](const std::weak_ptr<Window>& s) {
        const std::shared_ptr<Window> held = s.lock();
        return !held || held.get() == w;
    });
}

// ---- selection and moving widgets ---------------------------------------------------------------

void UI::SelectWidget(Widget* w) {
    if (w != nullptr)
        if (Widget* composite = w->FindCompositeAncestor())
            w = composite;
    for (const auto& s : selection_)
        s->SetSelected(false);
    selection_.clear();
    if (w == nullptr)
        return;
    if (std::shared_ptr<Widget> held = w->GetSelf()) {
        held->SetSelected(true);
        selection_.push_back(std::move(held));
    }
}

void UI::PruneSelection() {
    for (std::size_t i = selection_.size(); i-- > 0;)
        if (selection_[i]->IsDestroyed())
            selection_.erase(selection_.begin() + static_cast<std::ptrdiff_t>(i));
}

namespace {

// A container whose children are its own business takes no moved widget.
bool TakesMovedChildren(Widget* c) { return c->GetContentFrame() != nullptr && !c->HasPrivateChildren(); }

} // namespace

bool UI::MoveWidgetAfter(Widget* widget, Widget* sibling) {
    if (widget == nullptr || sibling == nullptr || widget == sibling)
        return false;
    Widget* target = sibling->GetParent();
    if (target == nullptr || widget->GetParent() == nullptr || target == widget)
        return false;
    if (widget->Is<Window>() || sibling->Is<Window>() || widget->HasCompositeAncestor() || !TakesMovedChildren(target))
        return false;
    if (widget->HasChild(target) || widget->HasChild(sibling))
        return false;
    const std::shared_ptr<Widget> held = widget->GetSelf();
    return held && target->InsertChildAfter(held, sibling);
}

bool UI::MoveWidgetInto(Widget* widget, Widget* container, bool last) {
    if (widget == nullptr || container == nullptr || widget == container || widget->GetParent() == nullptr)
        return false;
    if (widget->Is<Window>() || widget->HasCompositeAncestor() || !TakesMovedChildren(container) ||
        widget->HasChild(container))
        return false;
    const std::shared_ptr<Widget> held = widget->GetSelf();
    if (!held)
        return false;
    if (widget->GetParent() == container)
        container->DetachChild(widget);
    Widget* after = last && !container->GetChildren().empty() ? container->GetChildren().back().get() : nullptr;
    return container->InsertChildAfter(held, after);
}

bool UI::MoveWidgetToIndex(Widget* widget, int index) {
    if (widget == nullptr || index < 0)
        return false;
    Widget* parent = widget->GetParent();
    if (parent == nullptr || static_cast<std::size_t>(index) >= parent->GetChildren().size())
        return false;
    if (parent->GetChildren()[static_cast<std::size_t>(index)].get() == widget || widget->HasCompositeAncestor())
        return false;
    const std::shared_ptr<Widget> held = widget->GetSelf();
    if (!held || !parent->DetachChild(widget))
        return false;
    Widget* after = index > 0 ? parent->GetChildren()[static_cast<std::size_t>(index) - 1].get() : nullptr;
    return parent->InsertChildAfter(held, after);
}

UIFrame* UI::HitTest(TVector2<float> p, Window** window) {
    for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
        Window& w = **it;
        if (!w.IsVisible() || w.noInput)
            continue;
        if (UIFrame* f = w.FindFrameAt(p)) {
            if (window != nullptr)
                *window = &w;
            return f;
        }
    }
    if (window != nullptr)
        *window = nullptr;
    return nullptr;
}

std::string UI::FormatVec2(float x, float y) { return fmt::format("{:f}, {:f}", x, y); }

std::string UI::FormatRect(float x0, float y0, float x1, float y1) {
    return FormatVec2(x0, y0) + ", " + FormatVec2(x1, y1);
}

std::string FormatColorBytes(std::uint32_t packed) {
    return fmt::format("{},{},{},{}", packed & 0xFF, (packed >> 8) & 0xFF, (packed >> 16) & 0xFF, packed >> 24);
}

// ---- window definitions -----------------------------------------------------------------------

int UI::RefreshLuaWindowDefinitions(bool isRefresh) {
    definitionsGeneration_ = Assets::GetChangeCounter();
    definitionsLoaded_ = true;
    definitions_.clear();
    std::vector<std::shared_ptr<Asset>> assets = Assets::GetAssetsByType(kLuaFileType);
    std::sort(assets.begin(), assets.end(), [](const std::shared_ptr<Asset>& a, const std::shared_ptr<Asset>& b) {
        return a->id < b->id;
    });
    for (const auto& asset : assets) {
        if (!asset)
            continue;
        for (const std::string& name : asset->sidecar.uiWindows) {
            if (IsBlankName(name)) {
                if (!isRefresh)
                    YQ_LOG_WARN("UI: empty window name in metadata for '{}'", asset->name);
                continue;
            }
            if (definitions_.count(name) != 0) {
                if (!isRefresh)
                    YQ_LOG_WARN("UI: duplicate Lua window definition '{}' in '{}' (first definition retained)", name,
                                asset->name);
                continue;
            }
            definitions_.emplace(name, asset);
        }
    }
    int created = 0;
    for (const auto& [name, asset] : definitions_) {
        if (FindWindow(name))
            continue;
        std::shared_ptr<Window> w = CreateWindow(name);
        if (!w)
            break; // the window cap: the rest wait for a deletion
        w->createdFromDefinition = true;
        w->SetLuaFile(AssetLink(asset));
        w->visible = false;
        BringToFront(w);
        ++created;
        if (isRefresh)
            YQ_LOG_INFO("UI: registered window '{}' from '{}'", name, asset->name);
    }
    return created;
}

int UI::LoadUI() {
    const int made = RefreshLuaWindowDefinitions(false);
    for (const auto& w : std::vector<std::shared_ptr<Window>>(windows_))
        BringToFront(w);
    // The selection is what the widgets say of themselves, in tree order. The walk
    // holds each widget it will visit and never goes deeper than the nesting limit.
    selection_.clear();
    std::vector<std::pair<std::shared_ptr<Widget>, int>> todo;
    for (auto it = windows_.rbegin(); it != windows_.rend(); ++it)
        todo.emplace_back(*it, 0);
    while (!todo.empty()) {
        auto [w, depth] = std::move(todo.back());
        todo.pop_back();
        if (!w || w->IsDestroyed())
            continue;
        if (w->selected)
            selection_.push_back(w);
        if (depth >= Widget::kMaxWidgetDepth)
            continue;
        const auto& kids = w->GetChildren();
        for (auto it = kids.rbegin(); it != kids.rend(); ++it)
            todo.emplace_back(*it, depth + 1);
    }
    return made;
}

void UI::ShowStartupWindows() {
    for (const auto& w : std::vector<std::shared_ptr<Window>>(windows_)) {
        if (w->name == kDockSpaceName || w->name == "YQ Init") {
            w->SetVisible(true);
            w->popupOwner.reset();
            if (w->stayOnTop || w->stayOnBottom)
                BringToFront(w);
        } else {
            w->SetVisible(false);
        }
    }
}

void UI::ToggleWindowByName(const std::string& name) {
    std::shared_ptr<Window> w = FindWindow(name);
    if (!w)
        return;
    if (w->IsVisible())
        HideWindow(w);
    else
        ShowWindow(w, true, true);
}

// ---- the frame update ------------------------------------------------------------------------

void UI::Update(int width, int height) {
    const float oldW = screen_[0], oldH = screen_[1];
    screen_[0] = std::max(static_cast<float>(width), 1.0f);
    screen_[1] = std::max(static_cast<float>(height), 1.0f);
    ++frames_;
    const std::shared_ptr<Window> editor = FindWindow("UI Editor");
    editorVisible_ = editor && editor->IsVisible();
    // A pending change is computed again here: the window may have been resized in the
    // same frame, and an adaptive scale must follow the new size.
    const bool resized = screen_[0] != oldW || screen_[1] != oldH;
    if (pendingScale_ != 0.0f || resized)
        ApplyScale(ComputeScale(userScale_));
    // Percent sizes, far-edge positions and the clamp follow the window's size.
    if (resized)
        MarkAllWindowsDirty();
    if (style_.config.IsChanged())
        ApplyStyle();
    if (!definitionsLoaded_ || Assets::GetChangeCounter() != definitionsGeneration_)
        RefreshLuaWindowDefinitions(definitionsLoaded_);
    {
        // A window's script may add or delete windows: the frame walks a copy.
        const std::vector<std::shared_ptr<Window>> windows = windows_;
        for (const auto& w : windows)
            if (w->ui == this && !w->IsDestroyed())
                UpdateWidgetTree(w.get());
        for (const auto& w : std::vector<std::shared_ptr<Window>>(windows_))
            if (w->ui == this)
                w->QueueRemoteVisibility();
        for (const std::weak_ptr<Window>& weak : std::vector<std::weak_ptr<Window>>(subWindows_))
            if (const std::shared_ptr<Window> w = weak.lock(); w && !w->IsDestroyed())
                w->QueueRemoteVisibility();
    }
    StepTooltip();
    UpdateSliderBubble();
    UpdateScrubCursor();
    // The UI's clock (the process's, or the one a test drives) paces the fades and the
    // smooth scroll like every other timed step of the frame.
    const double t = Now();
    for (const auto& w : windows_)
        if (w->nextFrameWanted) {
            w->nextFrameWanted = false;
            w->dirty = true;
        }
    double dt = lastFrameTime_ > 0.0 ? t - lastFrameTime_ : 0.0;
    lastFrameTime_ = t;
    dt = std::min(dt, 0.1);
    if (!(dt > 0.0)) {
        // A frame that took no time moves nothing: a change it saw waits for the next
        // step (the mark it made is spent by this frame's layout and drawing).
        for (const auto& w : windows_)
            if (w->dirty)
                w->animating = true;
    } else {
        // A fade or a smooth scroll starts with a change, and a change marks the window:
        // only marked windows and those still moving after the last step can move, so
        // an idle window is not walked.
        for (const auto& w : windows_) {
            if (!w->IsVisible() || !(w->dirty || w->paintDirty || w->animating))
                continue;
            // A fade changes colours alone: the window draws again, nothing is laid out.
            const bool colours = AnimateFrameColors(w->frame, static_cast<float>(dt), style_.GlyphFadeRate);
            w->animating = colours;
            if (colours)
                w->paintDirty = true;
        }
        for (const auto& w : windows_) {
            if (!w->IsVisible() || !(w->dirty || w->paintDirty || w->animating))
                continue;
            const bool scrolling = AnimateScrolling(*w, static_cast<float>(dt));
            w->animating = w->animating || scrolling;
            if (scrolling)
                w->dirty = true;
        }
    }
    // A press held long enough turns into a drag, unless a drag or a scroll took over.
    if (const std::shared_ptr<Widget> held = longPress_.lock()) {
        if (drag_.active || dragScroll_.started)
            longPress_.reset();
        else if (Now() - longPressTime_ >= kLongPressSeconds)
            TryLongPressDrag();
    }
    StepScrollInertia();
    // The drag preview follows the finger or the pointer.
    if (drag_.active)
        PlaceDragWindows(touchMode_ ? touchPos_ : mouse_);
    LayoutWindows();
    // Overlays placed from their laid-out sizes.
    if (touchMode_)
        PlaceTouchTooltip();
    PlaceSliderBubble();
    PlaceScrubCursor();
    if (platform_.setCursor)
        ApplyCursorRequest(platform_.setCursor);
}

namespace {

// A collapsed header's section is out of sight: the windows inside it run no update
// until it opens again.
bool IsClosedSection(const Widget& w) { return w.Is<Header>() && static_cast<const Header&>(w).IsCollapsed(); }

// The visit of one widget's children, depth bounded. Children are read by index with
// the count read again before each (a window's script may add or remove some); a child
// that holds children is held while it is visited, so a script that deletes it leaves
// a valid (destroyed) widget behind.
void VisitChildren(UI& ui, Widget& w, int depth) {
    if (depth >= Widget::kMaxWidgetDepth)
        return;
    for (std::size_t i = 0; i < w.GetChildren().size(); ++i) {
        Widget* c = w.GetChildren()[i].get();
        if (c->IsDestroyed() || !c->IsVisible())
            continue;
        // Only windows (whose scripts run) and subtrees that may hold them are visited;
        // one without a content frame holds no children to visit.
        if (!c->MayHoldWindows() && !c->Is<Window>())
            continue;
        if (!c->GetChildren().empty() && c->GetContentFrame() == nullptr)
            continue;
        const std::shared_ptr<Widget> hold = w.GetChildren()[i];
        if (c->Is<Window>()) {
            static_cast<Window*>(c)->Update();
            if (c->IsDestroyed())
                continue;
        }
        if (IsClosedSection(*c))
            continue;
        VisitChildren(ui, *c, depth + 1);
        if (w.IsDestroyed())
            return;
    }
}

bool AnimateColorsIn(UIFrame& f, float dt, float rate, int depth) {
    bool moving = f.AnimateColors(dt, rate);
    if (depth < kMaxFrameDepth)
        for (UIFrame* c : f.Children)
            moving = AnimateColorsIn(*c, dt, rate, depth + 1) || moving;
    return moving;
}

bool AnimateScrollingIn(Widget& w, float dt, int depth) {
    bool moving = false;
    if (UIScrollArea* area = w.GetScrollArea())
        moving = area->Animate(dt);
    if (depth < Widget::kMaxWidgetDepth)
        for (const auto& c : w.GetChildren())
            if (c->GetContentFrame() != nullptr)
                moving = AnimateScrollingIn(*c, dt, depth + 1) || moving;
    return moving;
}

} // namespace

void UI::UpdateWidgetTree(Widget* widget) {
    if (widget == nullptr || widget->IsDestroyed() || !widget->IsVisible() || widget->GetContentFrame() == nullptr)
        return;
    const std::shared_ptr<Widget> hold = widget->GetSelf();
    if (widget->Is<Window>()) {
        static_cast<Window*>(widget)->Update();
        if (widget->IsDestroyed())
            return;
    }
    if (widget->MayHoldWindows() && !IsClosedSection(*widget))
        VisitChildren(*this, *widget, 1);
}

bool UI::AnimateFrameColors(UIFrame& frame, float dt, float rate) { return AnimateColorsIn(frame, dt, rate, 0); }

// Only windows own scroll areas here; leaves hold none and hold no windows.
bool UI::AnimateScrolling(Widget& widget, float dt) { return AnimateScrollingIn(widget, dt, 0); }

void UI::Shutdown() {
    EndDrag();
    pressedWidget_.reset();
    ClearHoveredRef();
    focused_.reset();
    activeWindow_.reset();
    scrollDrag = {};
    hoveredFrame = nullptr;
    selection_.clear();
    drag_ = DragSession();
    const std::vector<std::shared_ptr<Window>> windows = windows_;
    for (const auto& w : windows)
        DestroyWindow(w);
    subWindows_.clear();
    // The tooltip and the other auxiliary windows went with the windows; their
    // references go too (a later start builds them anew).
    tooltipOwner_.reset();
    overlays_ = OverlayWindows();
    // A running capture gives the pointer back to the platform.
    EndScrub();
    scrub = ScrubState();
    moveActive_ = false;
    moveWindow_.reset();
    ResetResizeGrab();
    edgeHovered_ = false;
    hoverFreeze_ = false;
    pressConsumed_ = false;
    ResetDragScroll();
    touchPressTarget_.reset();
    longPress_.reset();
    remoteRequests_.clear();
    remoteRpcs_ = std::string();
    remoteRpcCount_ = 0;
    remoteRpcBytes_ = 0;
    definitions_.clear();
    definitionsLoaded_ = false;
    // The atlas and its entries go, and the fonts with the glyphs they took from it:
    // each is left a bare record (texts never point at a glyph that is gone).
    SetAtlas(nullptr);
    for (FontKind kind : {FontRegular, FontBold, FontGame})
        fonts_[kind] = MakeFont(kind, {});
    shutDown_ = true;
}

} // namespace yq::ui
