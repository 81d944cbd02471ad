// The graph: its history bounded by maxBars, the setters' clamps, threshold lines and
// their default colour, the bars and dashes it draws, and its records.

#include "MUI/UIGraph.h"

#include "UIValueTestSupport.h"

#include "MUI/UIDrawList.h"

#include "Core/XFile.h"
#include "Core/XNode.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace yq::ui {
namespace {

// Drives one Graph, the child of a test window, both through Lua and through direct C++ calls, and
// checks the state or geometry that results. The script reaches the graph as the global g, and the
// C++ side holds the same object, so a change made by one is read by the other. The window's dirty
// flag shows whether a call changed anything, and it has to be cleared before the call under test.
// Drawing is checked by turning the vertex positions of a fresh draw list back into rectangles.
class GraphTest : public test::ValueWidgetTest {
protected:
    GraphTest() {
        graph = window->AddChild<Graph>();
        SetGlobal("g", graph);
        window->dirty = false;
    }
    // Reading also clears the flag, so a bare call discards the marks left by earlier steps.
    bool TakeDirty() {
        const bool d = window->dirty;
        window->dirty = false;
        return d;
    }
    // The quads drawn into a 160 x 100 frame, each as (x0, y0, x1, y1).
    std::vector<UIRect> Draw(float width = 160) {
        graph->frame.SetRect(UIRect{0, 0, width, 100});
        UIDrawList list;
        list.EnsureCommands();
        UIGlyph solid;
        graph->DrawCustom(list, graph->frame, solid);
        std::vector<UIRect> quads;
        // Eight floats make one quad: four corners of x and y. Taking the minimum and maximum
        // makes the result independent of corner order.
        for (std::size_t q = 0; q + 8 <= list.positions.size(); q += 8) {
            float x0 = list.positions[q], y0 = list.positions[q + 1], x1 = x0, y1 = y0;
            for (std::size_t k = q; k < q + 8; k += 2) {
                x0 = std::min(x0, list.positions[k]), x1 = std::max(x1, list.positions[k]);
                y0 = std::min(y0, list.positions[k + 1]), y1 = std::max(y1, list.positions[k + 1]);
            }
            quads.push_back({x0, y0, x1, y1});
        }
        return quads;
    }
    std::shared_ptr<Graph> graph;
};

TEST_F(GraphTest, HistoryAndSetters) {
    // Four pushes into a history of three drop the oldest, 1, leaving 2, 3, 4 with index 0 the
    // oldest.
    Run("g.maxBars = 3 for i = 1, 4 do g:Push(i, Color(1, 0, 0, 1)) end");
    ASSERT_EQ(graph->SampleCount(), 3u);
    EXPECT_EQ(graph->Sample(0), 2.0f);
    EXPECT_EQ(graph->Sample(2), 4.0f);
    TakeDirty();
    Run("g.maxBars = 3");
    EXPECT_FALSE(TakeDirty()) << "the same count changes nothing";
    // The clamp to 1 also trims the samples already held, without waiting for another push.
    Run("g.maxBars = -4");
    EXPECT_EQ(graph->maxBars, 1);
    EXPECT_EQ(graph->SampleCount(), 1u);
    struct Case {
        const char* lua;
        float read;
    };
    // The order matters: 0/0 must come after 0.5, since an ignored NaN shows only as the previous
    // value staying in place.
    for (const Case& c : {Case{"1.5", 1}, Case{"-1", 0}, Case{"0.5", 0.5f}, Case{"0/0", 0.5f}}) {
        Run(std::string("g.barFill = ") + c.lua);
        EXPECT_EQ(graph->barFill, c.read) << c.lua << " (NaN is ignored)";
    }
    EXPECT_NE(Error("g:Push('x', Color(1, 1, 1, 1))").find("not a numeric type"), std::string::npos);
    EXPECT_NE(Error("g:Push(1)").find("expected Color, Vec4 or Vec3"), std::string::npos);
    Run("g:Clear()");
    TakeDirty();
    Run("g:Clear() g:ClearThresholds()");
    EXPECT_FALSE(TakeDirty()) << "clearing nothing marks nothing";
    // The colour is optional, and a value that is no colour, such as 7, gives the default instead
    // of an error.
    Run("g:AddThreshold(0.5) g:AddThreshold(0.5, Vec3(1, 0, 0)) g:AddThreshold(0.5, 7)");
    ASSERT_EQ(graph->ThresholdCount(), 3u);
    EXPECT_EQ(graph->ThresholdColor(0), Graph::kThresholdColor);
    EXPECT_EQ(graph->ThresholdColor(1), (Colori{255, 0, 0, 255}));
    EXPECT_EQ(graph->ThresholdColor(2), Graph::kThresholdColor);
    // The fixture still owns the graph here, so the error comes from its removal from the window,
    // not from the object being freed.
    window->RemoveChild(graph);
    EXPECT_NE(Error("g:Push(1, Color(1, 1, 1, 1))").find("Object is destroyed"), std::string::npos);
}

TEST_F(GraphTest, BarsAndDashes) {
    // 16 bars across the 160 wide frame give the columns of 10 expected below.
    graph->SetMaxBars(16);
    graph->AddThresholdLine(1, {1, 1, 1, 1});
    EXPECT_TRUE(Draw().empty()) << "no samples: nothing, lines included";
    graph->ClearThresholds();
    graph->SetMaxValue(10);
    for (double v : {-3.0, 0.0, 5.0, 25.0})
        graph->Push(v, {1, 1, 1, 1});
    const std::vector<UIRect> quads = Draw();
    ASSERT_EQ(quads.size(), 4u);
    // Newest first from the right edge: columns of 10 with a gap of 1 each side.
    EXPECT_EQ(quads[0], (UIRect{151, 0, 159, 100})) << "25 of 10 fills the height";
    // 5 of 10 is half of the 100 high frame, so the bar starts at y 50.
    EXPECT_EQ(quads[1], (UIRect{141, 50, 149, 100}));
    EXPECT_EQ(quads[2], (UIRect{131, 99, 139, 100})) << "0 still shows one pixel";
    EXPECT_EQ(quads[3], (UIRect{121, 99, 129, 100}));
    graph->SetMaxValue(-5);
    EXPECT_EQ(Draw()[1], (UIRect{141, 0, 149, 100})) << "a scale below 0 draws as 1";
    graph->SetMaxValue(10);
    // Both ends of the scale count as visible; 11 and -1 lie outside 0 to 10 and add no quads.
    for (double at : {10.0, 0.0, 11.0, -1.0})
        graph->AddThresholdLine(at, {1, 1, 1, 1});
    const std::vector<UIRect> lined = Draw(100);
    // Two visible lines of 12 dashes (0, 9, ..., 99), the last cut to one pixel.
    ASSERT_EQ(lined.size(), 4u + 24u);
    // The bars come first in the list, so the dashes start at index 4. Each is 5 wide and 2 high,
    // centred on its line's y.
    EXPECT_EQ(lined[4], (UIRect{0, -1, 5, 1}));
    EXPECT_EQ(lined[15], (UIRect{99, -1, 100, 1}));
    EXPECT_EQ(lined[16].y0, 99) << "the line at 0 on the bottom edge";
    // A record may store a count the setter refuses: no bars then, but the lines of the
    // samples that exist are still drawn.
    for (std::int32_t stored : {0, -7}) {
        // Written straight to the field, because SetMaxBars would clamp it to 1.
        graph->maxBars = stored;
        const std::vector<UIRect> onlyLines = Draw(100);
        ASSERT_EQ(onlyLines.size(), 24u) << stored;
        EXPECT_EQ(onlyLines[0], (UIRect{0, -1, 5, 1})) << stored;
    }
}

TEST_F(GraphTest, ManyBarsStayBounded) {
    graph->SetMaxBars(10000);
    for (int i = 0; i < 25000; ++i)
        graph->Push(i, {1, 1, 1, 1});
    EXPECT_EQ(graph->SampleCount(), 10000u);
    // Of the values 0 to 24999 the last 10000 remain, so the oldest is 15000.
    EXPECT_EQ(graph->Sample(0), 15000.0f);
}

TEST_F(GraphTest, RecordsKeepTheSettingsOnly) {
    graph->SetMaxValue(4);
    graph->SetMaxBars(20);
    graph->SetBarFill(0.5);
    graph->Push(1, {1, 1, 1, 1});
    XFile out;
    graph->Save(out);
    Graph copy;
    XFile in(out.Data());
    copy.Load(in);
    EXPECT_EQ(copy.maxValue, 4);
    EXPECT_EQ(copy.maxBars, 20);
    EXPECT_EQ(copy.barFill, 0.5f);
    EXPECT_EQ(copy.SampleCount(), 0u);
    XFile v2;
    v2.SaveTypeVer(Graph::kTypeId, 2);
    XFile in2(v2.Data());
    EXPECT_THROW(Graph().Load(in2), std::runtime_error);

    XNode plain;
    // A setting still at its default is left out of the node.
    Graph().Serialize(plain);
    EXPECT_EQ(plain.FindChild("MaxBars"), nullptr);
    XNode node;
    graph->Serialize(node);
    // Serialize both writes and reads; switching the node's mode lets the same call fill the new
    // graph.
    test::SetReading(node);
    Graph keyed;
    keyed.Serialize(node);
    EXPECT_EQ(keyed.maxBars, 20);
    EXPECT_EQ(keyed.maxValue, 4);
    // A stored count of 0 or below draws no bars and bounds the next push to one.
    keyed.maxBars = -3;
    keyed.Push(1, {1, 1, 1, 1});
    keyed.Push(2, {1, 1, 1, 1});
    EXPECT_EQ(keyed.SampleCount(), 1u);
}

} // namespace
} // namespace yq::ui
