#include "MUI/UIGraph.h"

#include "Core/Script/LuaClass.h"
#include "Core/XFile.h"
#include "MUI/UIDrawList.h"
#include "MUI/UIRecordFields.h"
#include "MUI/UIValueLua.h"

#include <lua.hpp>

#include <algorithm>
#include <cmath>

namespace yq::ui {

using namespace fields;

Graph::Graph(UI* ui, Widget* parent) : Widget(ui, parent) {
    SetBgFrame(false);
    frame.SetSize({100, 100}, UISizeType::Percent, UISizeType::Units);
}

void Graph::Trim(std::size_t keep) {
    while (samples_.size() > keep)
        samples_.pop_front();
}

void Graph::Push(double value, const Colorf& color) {
    samples_.push_back({static_cast<float>(value), color.ToColori()});
    Trim(static_cast<std::size_t>(std::max(maxBars, 1)));
    MarkDirty();
}

void Graph::Clear() {
    if (samples_.empty())
        return;
    samples_.clear();
    MarkDirty();
}

void Graph::AddThresholdLine(double value, Colori color) {
    thresholds_.push_back({static_cast<float>(value), color});
    MarkDirty();
}

void Graph::ClearThresholds() {
    if (thresholds_.empty())
        return;
    thresholds_.clear();
    MarkDirty();
}

void Graph::SetMaxValue(double v) {
    const auto f = static_cast<float>(v);
    if (f == maxValue)
        return;
    maxValue = f;
    MarkDirty();
}

void Graph::SetMaxBars(std::int64_t n) {
    const std::int32_t count = n < 2 ? 1 : static_cast<std::int32_t>(std::min<std::int64_t>(n, INT32_MAX));
    if (count == maxBars)
        return;
    maxBars = count;
    Trim(static_cast<std::size_t>(count));
    MarkDirty();
}

void Graph::SetBarFill(double f) {
    // A fill that is no number would make every bar's gap NaN: ignored.
    if (std::isnan(f))
        return;
    const float v = std::clamp(static_cast<float>(f), 0.0f, 1.0f);
    if (v == barFill)
        return;
    barFill = v;
    MarkDirty();
}

void Graph::DrawCustom(UIDrawList& list, const UIFrame& f, const UIGlyph& solid) const {
    if (&f != &frame || samples_.empty())
        return;
    const UIRect& r = f.Rect;
    const float width = r.x1 - r.x0;
    const float height = r.y1 - r.y0;
    if (!(width > 0.0f) || !(height > 0.0f))
        return;
    const UIRect uv{solid.texCoords.p1.x, solid.texCoords.p1.y, solid.texCoords.p2.x, solid.texCoords.p2.y};
    // A count of 0 or below (only a loaded record holds one) draws no bars; the lines stay.
    const std::size_t columns = maxBars > 0 ? static_cast<std::size_t>(maxBars) : 0;
    const float col = columns > 0 ? width / static_cast<float>(maxBars) : 0.0f;
    const float g = std::round((1.0f - barFill) * col * 0.5f);
    // A scale of 0, below 0 or NaN draws as 1.
    const float scale = maxValue > 0.0f ? maxValue : 1.0f;
    const std::size_t n = samples_.size();
    const std::size_t count = std::min(columns, n);
    const float base = std::round(r.y1);
    for (std::size_t i = 0; i < count; ++i) {
        const Bar& bar = samples_[n - 1 - i];
        const float fr = std::clamp(std::isnan(bar.value / scale) ? 0.0f : bar.value / scale, 0.0f, 1.0f);
        const float x1 = std::round(r.x1 - static_cast<float>(i) * col) - g;
        const float x0 = std::round(r.x1 - static_cast<float>(i + 1) * col) + g;
        const float h = std::round(fr * height);
        list.AddClippedRect({x0, base - std::max(1.0f, h), x1, base}, uv, UIDrawList::ColorWord(bar.color),
                            solid.texture);
    }
    for (const Bar& line : thresholds_) {
        const float fr = line.value / scale;
        if (!(fr >= 0.0f && fr <= 1.0f))
            continue;
        const float y = std::round(base - fr * height);
        for (float x = r.x0; x < r.x1; x += 9.0f)
            list.AddClippedRect({std::round(x), y - 1.0f, std::round(std::min(x + 5.0f, r.x1)), y + 1.0f}, uv,
                                UIDrawList::ColorWord(line.color), solid.texture);
    }
}

std::size_t Graph::MemoryUsage() const {
    return sizeof(Graph) - sizeof(Widget) + samples_.size() * sizeof(Bar) + thresholds_.capacity() * sizeof(Bar);
}

void Graph::Save(XFile& out) const {
    out.SaveTypeVer(kTypeId, kVersion);
    out.Save(maxValue);
    out.Save(maxBars);
    out.Save(barFill);
    Widget::Save(out);
}

void Graph::Load(XFile& in) {
    in.LoadTypeVer(kTypeId, kVersion);
    in.Load(maxValue);
    in.Load(maxBars);
    in.Load(barFill);
    Widget::Load(in);
}

void Graph::Serialize(XNode& node) {
    Widget::Serialize(node);
    SerFloat(node, "MaxValue", maxValue, 1.0f);
    if (node.readMode) {
        XNode* c = node.FindChild("MaxBars");
        maxBars = c != nullptr ? static_cast<std::int32_t>(c->AsInt()) : 160;
    } else if (maxBars != 160) {
        node.AddChild("MaxBars")->SetInt(maxBars);
    }
    SerFloat(node, "BarFill", barFill, 0.85f);
}

void Graph::LuaReg(lua_State* L) {
    LuaClass<Graph> cls(L, "Graph", LuaSides::Both);
    cls.Base<Widget>();
    cls.Inherit(&Widget::LuaRows);
    cls.Prop(
        "maxValue : float", "The value mapped to the full graph height (the top). Each bar is value/maxValue tall.",
        [](const Graph& g) {
            RequireLive(g);
            return static_cast<double>(g.maxValue);
        },
        [](Graph& g, double v) {
            RequireLive(g);
            g.SetMaxValue(v);
        });
    cls.Prop(
        "maxBars : int", "History capacity == number of bar columns across the width. The oldest samples drop off.",
        [](const Graph& g) {
            RequireLive(g);
            return static_cast<lua_Integer>(g.maxBars);
        },
        [](Graph& g, lua_Integer n) {
            RequireLive(g);
            g.SetMaxBars(n);
        });
    cls.Prop(
        "barFill : float", "Bar width as a fraction (0..1) of its column; the remainder is the gap between bars.",
        [](const Graph& g) {
            RequireLive(g);
            return static_cast<double>(g.barFill);
        },
        [](Graph& g, double f) {
            RequireLive(g);
            g.SetBarFill(f);
        });
    cls.Fn("Push",
           {{"value : number", "color : Color"},
            {},
            "Append a sample (value + bar color). The newest sample is the rightmost bar; the oldest drops off past "
            "maxBars."},
           [](Graph& g, double value, const Colorf& color) {
               RequireLive(g);
               g.Push(value, color);
           });
    cls.Fn("Clear", {{}, {}, "Remove all samples."}, [](Graph& g) {
        RequireLive(g);
        g.Clear();
    });
    cls.Fn("AddThreshold",
           {{"value : number", "color : Color"},
            {},
            "Add a dashed horizontal reference line at 'value' (same scale as Push values). Color is OPTIONAL - omit "
            "it for a subtle semi-transparent grey default, or pass your own (alpha < 1 keeps it subtle). Call "
            "repeatedly for multiple lines."},
           [](Graph& g, double value, lua::VarArgs rest) {
               RequireLive(g);
               // A colour that is no Color, Vec4 or Vec3 (or none) is the default grey.
               Colori color = kThresholdColor;
               if (rest.count > 0 && LuaCheckColorVec4OrVec3(rest.L, rest.first, nullptr))
                   color = LuaGetColorVec4OrVec3(rest.L, rest.first).ToColori();
               g.AddThresholdLine(value, color);
           });
    cls.Fn("ClearThresholds", {{}, {}, "Remove all threshold reference lines."}, [](Graph& g) {
        RequireLive(g);
        g.ClearThresholds();
    });
    cls.Register();
}

} // namespace yq::ui
