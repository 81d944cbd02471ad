#include "MUI/UIHitIndex.h"

#include "MUI/UIFrame.h"
#include "MUI/UITypes.h"

#include <algorithm>
#include <cmath>

namespace yq::ui {

namespace {

// The grid is at most 64 cells a side, a cell about half a child's median size along each
// axis, so a point's cell lists about one child where the children lie side by side (a
// cell of a child's size lists the up to four it straddles). A child over more than 49
// cells (more than about three times the median a side) is looked at by every hit instead
// of being listed in each.
constexpr std::uint32_t kMaxCellsPerAxis = 64;
constexpr std::uint32_t kMaxCellsPerChild = 49;
constexpr float kCellsPerMedian = 2.0f;

bool Finite(const UIRect& r) {
    return std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1);
}

// The cell count along one extent: `kCellsPerMedian` cells to a child's median size.
std::uint32_t CellsAlong(float extent, float median) {
    if (!(extent > 0.0f))
        return 1;
    const float n = median > 0.0f ? std::ceil(extent / median) : static_cast<float>(kMaxCellsPerAxis);
    if (!(n >= 1.0f))
        return 1;
    return n >= static_cast<float>(kMaxCellsPerAxis) ? kMaxCellsPerAxis : static_cast<std::uint32_t>(n);
}

float Median(std::vector<float>& v) {
    auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

} // namespace

namespace {

// The address of an owner's visibility flag, which the hit test reads live.
const bool* VisibleFlagOf(const Widget* w) { return w == nullptr ? nullptr : &w->visible; }

} // namespace

void UIHitIndex::PrefetchOwnerLook(const void* owner, const void* frame) {
    const auto* w = static_cast<const Widget*>(owner);
    __builtin_prefetch(&w->luaEvents);
    __builtin_prefetch(&w->tooltip);
    __builtin_prefetch(&w->tooltipTitle);
    __builtin_prefetch(&static_cast<const UIFrame*>(frame)->GlyphColor);
}

bool UIHitIndex::IsCurrent(const UIFrame& frame) const { return built_ && builtAt_ == frame.GetHitGeneration(); }

bool UIHitIndex::ReadyOrBuild(const UIFrame& frame, TVector2<float> q) {
    // A coordinate that is no number holds for every rectangle on its axis: test them all.
    // So is a list too long for the index's 32-bit entries.
    if (!std::isfinite(q.x) || !std::isfinite(q.y) || frame.Children.size() > 0xffffffffu)
        return false;
    const std::uint64_t now = frame.GetHitGeneration();
    if (!built_ || builtAt_ != now) {
        // The first hit at a generation tests every child; the second builds.
        if (!asked_ || askedAt_ != now) {
            asked_ = true;
            askedAt_ = now;
            return false;
        }
        Build(frame);
    }
    return true;
}

void UIHitIndex::Build(const UIFrame& frame) {
    const std::vector<UIFrame*>& kids = frame.Children;
    always_.clear();
    items_.clear();
    std::vector<std::uint32_t> placed;
    std::vector<float> widths, heights;
    placed.reserve(kids.size());
    widths.reserve(kids.size());
    heights.reserve(kids.size());
    UIRect box{0.0f, 0.0f, 0.0f, 0.0f};
    for (std::size_t i = 0; i < kids.size(); ++i) {
        const UIFrame& c = *kids[i];
        const auto index = static_cast<std::uint32_t>(i);
        const UIRect& r = c.GetRect();
        if (c.HasPaintTransform() || c.TakesMarginHits() || !Finite(r)) {
            always_.push_back(index);
            continue;
        }
        // An inverted rectangle holds no point.
        if (r.x0 > r.x1 || r.y0 > r.y1)
            continue;
        if (placed.empty()) {
            box = r;
        } else {
            box.x0 = std::min(box.x0, r.x0);
            box.y0 = std::min(box.y0, r.y0);
            box.x1 = std::max(box.x1, r.x1);
            box.y1 = std::max(box.y1, r.y1);
        }
        placed.push_back(index);
        widths.push_back(r.x1 - r.x0);
        heights.push_back(r.y1 - r.y0);
    }
    nx_ = ny_ = 1;
    x0_ = box.x0;
    y0_ = box.y0;
    perX_ = perY_ = 0.0f;
    if (!placed.empty()) {
        const float w = box.x1 - box.x0, h = box.y1 - box.y0;
        nx_ = CellsAlong(w, Median(widths) / kCellsPerMedian);
        ny_ = CellsAlong(h, Median(heights) / kCellsPerMedian);
        // An extent too large for a float leaves one column (or row): every point in cell 0.
        perX_ = std::isfinite(w) && w > 0.0f ? static_cast<float>(nx_) / w : 0.0f;
        perY_ = std::isfinite(h) && h > 0.0f ? static_cast<float>(ny_) / h : 0.0f;
        if (perX_ == 0.0f)
            nx_ = 1;
        if (perY_ == 0.0f)
            ny_ = 1;
    }
    const std::size_t cells = static_cast<std::size_t>(nx_) * ny_;
    start_.assign(cells + 1, 0);
    // Children over too many cells join those every hit looks at.
    std::vector<std::uint32_t> listed;
    listed.reserve(placed.size());
    for (const std::uint32_t i : placed) {
        const UIRect& r = kids[i]->GetRect();
        const std::uint32_t cx0 = CellX(r.x0), cx1 = CellX(r.x1), cy0 = CellY(r.y0), cy1 = CellY(r.y1);
        if ((cx1 - cx0 + 1) * (cy1 - cy0 + 1) > kMaxCellsPerChild) {
            always_.push_back(i);
            continue;
        }
        listed.push_back(i);
        for (std::uint32_t y = cy0; y <= cy1; ++y)
            for (std::uint32_t x = cx0; x <= cx1; ++x)
                ++start_[static_cast<std::size_t>(y) * nx_ + x + 1];
    }
    for (std::size_t c = 0; c < cells; ++c)
        start_[c + 1] += start_[c];
    items_.resize(start_[cells]);
    std::vector<std::uint32_t> fill(start_.begin(), start_.end() - 1);
    // In child order, so each cell's list is ascending.
    for (const std::uint32_t i : listed) {
        const UIRect& r = kids[i]->GetRect();
        const std::uint32_t cx0 = CellX(r.x0), cx1 = CellX(r.x1), cy0 = CellY(r.y0), cy1 = CellY(r.y1);
        for (std::uint32_t y = cy0; y <= cy1; ++y)
            for (std::uint32_t x = cx0; x <= cx1; ++x)
                items_[fill[static_cast<std::size_t>(y) * nx_ + x]++] = i;
    }
    rects_.resize(kids.size());
    hints_.resize(kids.size());
    entries_.resize(kids.size());
    grand_.clear();
    for (const std::uint32_t i : listed) {
        const UIFrame& c = *kids[i];
        rects_[i] = c.GetRect();
        Entry& e = entries_[i];
        e.ownerVisible = VisibleFlagOf(c.Owner);
        e.attached = c.Visible;
        e.first = static_cast<std::uint32_t>(grand_.size());
        e.kids = kNotRecorded;
        if (c.Children.size() <= kMaxRecordedKids) {
            bool leaves = true;
            for (const UIFrame* g : c.Children)
                leaves = leaves && g->Children.empty() && !g->HasPaintTransform() && !g->TakesMarginHits();
            if (leaves) {
                for (UIFrame* g : c.Children)
                    grand_.push_back(Grand{g->GetRect(), g, VisibleFlagOf(g->Owner), g->Visible});
                e.kids = static_cast<std::uint8_t>(c.Children.size());
            }
        }
        const std::vector<UIFrame*>& grand = c.Children;
        const bool none = grand.empty();
        hints_[i] = Hints{&c,
                          c.Owner == nullptr ? nullptr : &c.Owner->visible,
                          c.Owner.get(),
                          none ? nullptr : grand.front(),
                          none ? nullptr : grand.back()};
    }
    std::sort(always_.begin(), always_.end());
    built_ = true;
    builtAt_ = frame.GetHitGeneration();
}

} // namespace yq::ui
