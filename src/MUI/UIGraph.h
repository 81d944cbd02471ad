#pragma once
// The live bar graph: scripts push samples with their bar colours (the newest is the
// rightmost bar, the oldest drop off past maxBars) and add dashed threshold lines; the
// graph draws its bars and lines itself into the window's draw list.

#include "Core/Script/Math/Color.h"
#include "MUI/UITypes.h"

#include <cstdint>
#include <deque>
#include <vector>

struct lua_State;

namespace yq::ui {

class UIDrawList;

class Graph : public Widget {
public:
    static constexpr std::uint16_t kTypeId = 335;
    static constexpr std::uint16_t kVersion = 1;
    static constexpr Colori kThresholdColor{200, 200, 200, 80};

    Graph() : Graph(nullptr, nullptr) {}
    Graph(UI* ui, Widget* parent);
    std::uint16_t GetType() const override { return kTypeId; }
    void ApplyLook() override {}

    // Appends a sample and drops the oldest past max(maxBars, 1); the window redraws.
    void Push(double value, const Colorf& color);
    void Clear();
    void AddThresholdLine(double value, Colori color);
    void ClearThresholds();
    void SetMaxValue(double v);
    // Below 2 stores 1; the oldest samples past the new count drop at once.
    void SetMaxBars(std::int64_t n);
    void SetBarFill(double f);
    std::size_t SampleCount() const { return samples_.size(); }
    float Sample(std::size_t i) const { return samples_[i].value; }
    std::size_t ThresholdCount() const { return thresholds_.size(); }
    Colori ThresholdColor(std::size_t i) const { return thresholds_[i].color; }
    // Appends the bars (newest from the right edge) and the dashed threshold lines in
    // the frame's laid-out rectangle, with `solid` (the atlas's flat glyph).
    void DrawCustom(UIDrawList& list, const UIFrame& f, const UIGlyph& solid) const;

    std::size_t MemoryUsage() const override;
    void Save(XFile& out) const override;
    void Load(XFile& in) override;
    void Serialize(XNode& node) override;
    static void LuaReg(lua_State* L);

    float maxValue = 1.0f;
    std::int32_t maxBars = 160;
    float barFill = 0.85f;

private:
    struct Bar {
        float value;
        Colori color;
    };
    void Trim(std::size_t keep);

    // A ring of samples: a push past the capacity drops the oldest in constant time.
    std::deque<Bar> samples_;
    std::vector<Bar> thresholds_;
};

} // namespace yq::ui
