// The window layout against the plain sequence of its stages: three stages of the size,
// percent and flow passes, the scroll areas between the second and the third, then the
// window's placement and the placement of the tree. The layout skips the third stage
// when the second moved nothing, runs each stage's percent pass in the walk of its flow
// (a stretched child distributed with its height from before the stretch) and places the
// tree within its last flow; every frame of every tree must come out bit for bit as the
// plain sequence leaves it.

#include "MUI/UIButton.h"
#include "MUI/UICheckbox.h"
#include "MUI/UIInputbox.h"
#include "MUI/UIPanel.h"
#include "MUI/UIScrollArea.h"
#include "MUI/UIText.h"
#include "MUI/UITypes.h"

#include "UITestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <typeinfo>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace yq::ui {
namespace {

// What the layout writes into a frame, as bits; with `shownOnly`, of the shown frames only
// (the layout does not go into a hidden one, which keeps what it had).
std::vector<std::uint32_t> Results(const UIFrame& root, bool shownOnly = false) {
    std::vector<std::uint32_t> out;
    std::vector<const UIFrame*> todo{&root};
    while (!todo.empty()) {
        const UIFrame* f = todo.back();
        todo.pop_back();
        if (shownOnly && !f->IsShown())
            continue;
        for (float v : {f->SizePx.x, f->SizePx.y, f->PosPx.x, f->PosPx.y, f->Rect.x0, f->Rect.y0, f->Rect.x1,
                        f->Rect.y1, f->SizeInPx.x, f->SizeInPx.y, f->SizeOutPx.x, f->SizeOutPx.y, f->ContentSize.x,
                        f->ContentSize.y, f->PaddingPx.x, f->MarginPx.y})
            out.push_back(std::bit_cast<std::uint32_t>(v));
        for (const UIFrame* c : f->Children)
            todo.push_back(c);
    }
    return out;
}

// The walk after the second stage, asking every frame's widget (the layout asks only the
// frames marked for it): scroll areas follow their content, widgets' parts their frames.
void AfterLayoutOfEveryFrame(UIFrame& frame) {
    std::vector<UIFrame*> todo{&frame};
    while (!todo.empty()) {
        UIFrame* f = todo.back();
        todo.pop_back();
        if (f->Owner != nullptr) {
            if (UIScrollArea* area = f->Owner->GetScrollArea(); area != nullptr && area->Host == f)
                area->UpdateMetrics();
            f->Owner->OnFrameLaidOut(*f);
        }
        for (UIFrame* c : f->Children)
            todo.push_back(c);
    }
}

// The stages one after the other, none skipped.
void PlainLayout(UI& ui, Window& w) {
    UIFrame& f = w.frame;
    for (int stage = 0; stage < 3; ++stage) {
        ui.LayoutSizes(f, stage == 0);
        ui.DistributePercent(f);
        ui.FlowRows(f);
        if (stage == 1) {
            w.UpdateScrollArea(f);
            for (UIFrame* c : std::vector<UIFrame*>(f.Children))
                AfterLayoutOfEveryFrame(*c);
        }
    }
    // The bars set again from the last stage's sizes, and a stage more while that changes them.
    for (int extra = 0; extra <= UI::kScrollBarStages; ++extra) {
        bool changed = false;
        std::vector<UIFrame*> todo{&f};
        while (!todo.empty()) {
            UIFrame* g = todo.back();
            todo.pop_back();
            if (g->Owner != nullptr)
                if (UIScrollArea* area = g->Owner->GetScrollArea(); area != nullptr && area->Host == g)
                    changed = area->RefreshMetrics() || changed;
            for (UIFrame* c : g->Children)
                todo.push_back(c);
        }
        if (!changed || extra == UI::kScrollBarStages)
            break;
        ui.LayoutSizes(f, false);
        ui.DistributePercent(f);
        ui.FlowRows(f);
    }
    w.ApplyPlaceAtPercent();
    ui.PlaceWindow(w);
    ui.PlaceFrame(f, {0.0f, 0.0f});
}

struct TreeUI {
    TreeUI() {
        test::EnsureUITypes();
        ui.SetAtlas(test::MakeTestAtlas());
        ui.Update(1000, 800);
        ui.ApplyScale(1.5f);
    }
    UI ui;
};

// A random tree of panels and labels: every sizing mode, percent sizes that need the
// later stages, wrapping rows, positioned children, hidden ones, texts and scrolling
// panels. Built the same way from the same seed.
void Grow(std::mt19937& rng, Widget& parent, int depth, int& budget) {
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const int kids = depth > 3 ? 0 : pick(5);
    for (int i = 0; i < kids && budget > 0; ++i, --budget) {
        std::shared_ptr<Widget> w;
        if (pick(4) == 0) {
            auto label = parent.AddChild<Label>();
            label->SetText(std::string(static_cast<std::size_t>(1 + pick(12)), 'x'));
            label->SetMultiLine(pick(2) == 0);
            w = label;
        } else {
            w = parent.AddChild<Panel>();
        }
        UIFrame& f = w->frame;
        const UISizeType types[] = {UISizeType::Units, UISizeType::Percent, UISizeType::ByContent, UISizeType::Ratio};
        f.SetSize({static_cast<float>(5 + pick(60)), static_cast<float>(5 + pick(60))}, types[pick(4)],
                  types[pick(4)]);
        if (pick(3) == 0)
            f.SetPadding({static_cast<float>(pick(6)), static_cast<float>(pick(6))});
        if (pick(3) == 0)
            f.SetMargin({static_cast<float>(pick(4)), static_cast<float>(pick(4))});
        f.SetGap({static_cast<float>(pick(5)), static_cast<float>(pick(5))});
        f.SetEndLine(pick(3) == 0);
        f.SetOverflow(pick(2) == 0 ? UIOverflow::Wrap : UIOverflow::Hidden);
        f.AlignItems = static_cast<UIAlign>(pick(5));
        f.JustifyContent = static_cast<UIJustify>(pick(5));
        if (pick(6) == 0)
            f.SetPosAndType({static_cast<float>(pick(40) - 20), static_cast<float>(pick(40))},
                            pick(2) == 0 ? UIPosType::Fixed : UIPosType::Percent);
        if (pick(8) == 0)
            w->SetVisible(false);
        if (w->Is<Panel>()) {
            if (pick(7) == 0)
                static_cast<Panel&>(*w).SetScrollY(true);
            Grow(rng, *w, depth + 1, budget);
        }
    }
}

void GrowTree(Window& window, unsigned seed) {
    std::mt19937 rng(seed);
    Window* w = &window;
    const bool units = rng() % 2 == 0;
    w->frame.SetSize({static_cast<float>(100 + rng() % 400), static_cast<float>(100 + rng() % 300)},
                     units ? UISizeType::Units : UISizeType::ByContent, units ? UISizeType::Units : UISizeType::ByContent);
    w->SetHeader(rng() % 3 != 0);
    if (rng() % 4 == 0)
        w->SetScrollY(true);
    if (rng() % 4 == 0)
        w->PlaceAtPercent({30.0f, 60.0f});
    int budget = 120;
    Grow(rng, *w, 0, budget);
}

std::shared_ptr<Window> MakeTree(UI& ui, unsigned seed) {
    std::shared_ptr<Window> w = ui.CreateWindow("tree");
    GrowTree(*w, seed);
    return w;
}

TEST(UILayoutStages, TheLayoutLeavesWhatThePlainStagesLeave) {
    int skipped = 0, run = 0;
    for (unsigned seed = 1; seed <= 300; ++seed) {
        TreeUI a, b;
        std::shared_ptr<Window> wa = MakeTree(a.ui, seed);
        std::shared_ptr<Window> wb = MakeTree(b.ui, seed);
        // Twice: the second layout starts from the first one's results, as frames do.
        for (int round = 0; round < 2; ++round) {
            a.ui.LayoutWindow(*wa);
            PlainLayout(b.ui, *wb);
            ASSERT_EQ(Results(wa->frame), Results(wb->frame)) << "seed " << seed << " round " << round;
        }
        // Which way the layout went: a tree without scroll areas whose second stage kept
        // every frame in place skips the third.
        (a.ui.GetLayoutStagesSkipped() > 0 ? skipped : run) += 1;
    }
    // Both ways are taken among the trees (else the comparison above proves little).
    EXPECT_GT(skipped, 0);
    EXPECT_GT(run, 0);
}


// Every widget class, nested in every container class (sub-windows among them), with
// every sizing, margin and padding mode (inherited ones too), scroll areas on panels and
// windows, switches and sliders that move their parts after a layout, boxes with a
// prefix, positioned and hidden widgets, in random trees.
// With `fixedOnly` no widget is sized in percent, so that some trees are not moved by a
// layout that starts from the last one's results.
void GrowEveryClass(std::mt19937& rng, Widget& parent, int depth, int& budget, bool fixedOnly) {
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // Button, window, panel, header, checkbox, input box, label, vector box, slider,
    // select box, colour box, button panel, separator, graph.
    static constexpr std::uint16_t kTypes[] = {301, 302, 303, 304, 305, 306, 307, 308, 309, 310, 311, 312, 334, 335};
    const int kids = depth > 4 ? 0 : pick(6);
    for (int i = 0; i < kids && budget > 0; ++i, --budget) {
        std::shared_ptr<Widget> w = parent.AddByType(kTypes[pick(static_cast<int>(std::size(kTypes)))]);
        if (!w)
            continue;
        UIFrame& f = w->frame;
        if (fixedOnly || pick(3) != 0) {
            const UISizeType types[] = {UISizeType::Units, UISizeType::ByContent, UISizeType::Ratio,
                                        UISizeType::Percent};
            const int n = fixedOnly ? 3 : 4;
            f.SetSize({static_cast<float>(5 + pick(80)), static_cast<float>(5 + pick(60))}, types[pick(n)],
                      types[pick(n)]);
        }
        const UIPropertyMode modes[] = {UIPropertyMode::Default, UIPropertyMode::Override, UIPropertyMode::Inherit};
        if (pick(2) == 0)
            f.SetPaddingAndMode({static_cast<float>(pick(6)), static_cast<float>(pick(6))}, modes[pick(3)]);
        if (pick(2) == 0)
            f.SetMarginAndMode({static_cast<float>(pick(5)), static_cast<float>(pick(5))}, modes[pick(3)]);
        if (pick(2) == 0)
            f.SetGap({static_cast<float>(pick(5)), static_cast<float>(pick(5))});
        if (pick(3) == 0)
            f.SetEndLine(!f.EndLine);
        if (pick(3) == 0)
            f.SetOverflow(pick(2) == 0 ? UIOverflow::Wrap : UIOverflow::Hidden);
        if (pick(3) == 0)
            f.AlignItems = static_cast<UIAlign>(pick(5));
        if (pick(4) == 0)
            f.AlignSelf = static_cast<UIAlign>(pick(5));
        if (pick(3) == 0)
            f.JustifyContent = static_cast<UIJustify>(pick(5));
        if (pick(8) == 0)
            f.SetPosAndType({static_cast<float>(pick(40) - 20), static_cast<float>(pick(40) - 10)},
                            pick(2) == 0 ? UIPosType::Fixed : UIPosType::Percent);
        if (pick(4) == 0)
            f.PixelSnap = false;
        if (pick(9) == 0)
            w->SetVisible(false);
        if (auto* box = dynamic_cast<Checkbox*>(w.get()); box != nullptr && pick(2) == 0)
            box->SetCheckboxType(1);
        if (auto* box = dynamic_cast<Inputbox*>(w.get()); box != nullptr && pick(2) == 0)
            box->SetPrefixLabel("p");
        if (auto* panel = dynamic_cast<Panel*>(w.get()); panel != nullptr && pick(6) == 0) {
            if (pick(2) == 0)
                panel->SetScrollY(true);
            else
                panel->SetScrollX(true);
        }
        if (auto* sub = dynamic_cast<Window*>(w.get()); sub != nullptr) {
            sub->SetHeader(pick(2) == 0);
            if (pick(4) == 0)
                sub->SetScrollY(true);
        }
        if (w->GetContentFrame() != nullptr && !w->HasPrivateChildren() && w->CanAddChild())
            GrowEveryClass(rng, *w, depth + 1, budget, fixedOnly);
    }
}

// The layout asks a widget for its default padding and margin only when its class marks
// that it has its own: every class that does not gives the style's, in each of the states
// the random trees put it in.
TEST(UILayoutStages, OnlyClassesMarkedForThemHaveTheirOwnDefaults) {
    TreeUI t;
    std::shared_ptr<Window> w = t.ui.CreateWindow("classes");
    const UIStyle& style = t.ui.GetScaledStyle();
    int marked = 0;
    for (std::uint16_t type : {301, 302, 303, 304, 305, 306, 307, 308, 309, 310, 311, 312, 334, 335}) {
        SCOPED_TRACE(::testing::Message() << "type " << type);
        for (int state = 0; state < 2; ++state) {
            std::shared_ptr<Widget> c = w->AddByType(static_cast<std::uint16_t>(type));
            ASSERT_TRUE(c);
            if (state == 1) {
                if (auto* box = dynamic_cast<Checkbox*>(c.get()))
                    box->SetCheckboxType(1);
                if (auto* box = dynamic_cast<Inputbox*>(c.get())) {
                    box->SetPrefixLabel("p");
                    box->frame.SetSizeTypes(UISizeType::Units, UISizeType::Units);
                }
            }
            if (c->HasOwnLayoutDefaults()) {
                ++marked;
                continue;
            }
            EXPECT_EQ(c->GetDefaultMargin(style), style.Margin);
            EXPECT_EQ(c->GetDefaultPadding(style), style.Padding);
        }
    }
    // The window, the input box, the vector box and the separator, in both states.
    EXPECT_EQ(marked, 8);
}

// Likewise the hook before the layout: a class that does not mark that it has one acts
// on none of its frames (the layout asks only marked widgets). Each class with every
// optional part made (a button's icons, a box's prefix, a switch's knob).
TEST(UILayoutStages, OnlyClassesMarkedForItHaveAHookBeforeTheLayout) {
    TreeUI t;
    std::shared_ptr<Window> w = t.ui.CreateWindow("hooks");
    int marked = 0;
    for (std::uint16_t type : {301, 302, 303, 304, 305, 306, 307, 308, 309, 310, 311, 312, 334, 335}) {
        SCOPED_TRACE(::testing::Message() << "type " << type);
        std::shared_ptr<Widget> c = w->AddByType(type);
        ASSERT_TRUE(c);
        if (auto* button = dynamic_cast<Button*>(c.get())) {
            button->SetIcon("solid");
            button->SetIcon2("solid");
        }
        if (auto* box = dynamic_cast<Checkbox*>(c.get()))
            box->SetCheckboxType(1);
        if (auto* box = dynamic_cast<Inputbox*>(c.get()))
            box->SetPrefixLabel("p");
        t.ui.LayoutWindow(*w);
        if (c->HasLayoutHook()) {
            ++marked;
            continue;
        }
        std::vector<UIFrame*> todo{&c->frame};
        int frames = 0;
        while (!todo.empty()) {
            UIFrame* f = todo.back();
            todo.pop_back();
            if (f->Owner != c.get())
                continue;
            ++frames;
            EXPECT_FALSE(c->OnLayout(*f, true));
            for (UIFrame* k : f->Children)
                todo.push_back(k);
        }
        EXPECT_GT(frames, 0);
    }
    // The button, which fits its icons.
    EXPECT_EQ(marked, 1);
}

TEST(UILayoutStages, EveryWidgetClassLaysOutAsThePlainStagesDo) {
    int skipped = 0, run = 0, secondSkipped = 0;
    for (unsigned seed = 1; seed <= 160; ++seed) {
        TreeUI a, b;
        std::shared_ptr<Window> wa, wb;
        const bool fixedOnly = seed % 2 == 0;
        for (auto [ui, win] : {std::pair{&a.ui, &wa}, std::pair{&b.ui, &wb}}) {
            std::mt19937 rng(seed);
            *win = ui->CreateWindow("tree");
            const bool units = !fixedOnly && rng() % 2 == 0;
            (*win)->frame.SetSize({static_cast<float>(150 + rng() % 500), static_cast<float>(100 + rng() % 400)},
                                  units ? UISizeType::Units : UISizeType::ByContent,
                                  units ? UISizeType::Units : UISizeType::ByContent);
            (*win)->SetHeader(rng() % 3 != 0);
            if (rng() % 5 == 0)
                (*win)->SetScrollY(true);
            int budget = 90;
            GrowEveryClass(rng, **win, 0, budget, fixedOnly);
        }
        // Between rounds one widget changes the same way in both trees (hidden or shown,
        // sized anew), so later layouts start from results that no longer hold.
        std::mt19937 change(seed * 7919u);
        auto widgets = [](Widget& root) {
            std::vector<Widget*> out;
            std::vector<Widget*> todo{&root};
            while (!todo.empty()) {
                Widget* w = todo.back();
                todo.pop_back();
                out.push_back(w);
                for (const auto& c : w->GetChildren())
                    todo.push_back(c.get());
            }
            return out;
        };
        for (int round = 0; round < 5; ++round) {
            if (round >= 3) {
                const std::vector<Widget*> listA = widgets(*wa), listB = widgets(*wb);
                ASSERT_EQ(listA.size(), listB.size());
                const std::size_t at = change() % listA.size();
                const bool hide = change() % 2 == 0;
                const float size = static_cast<float>(5 + change() % 70);
                for (Widget* w : {listA[at], listB[at]}) {
                    if (hide)
                        w->SetVisible(!w->IsVisible());
                    else
                        w->frame.SetSizeValue({size, w->frame.Size.y});
                }
            }
            const std::uint64_t before = a.ui.GetLayoutStagesSkipped();
            a.ui.LayoutWindow(*wa);
            PlainLayout(b.ui, *wb);
            ASSERT_EQ(Results(wa->frame), Results(wb->frame)) << "seed " << seed << " round " << round;
            (a.ui.GetLayoutStagesSkipped() > before ? skipped : run) += 1;
        }
        secondSkipped += a.ui.GetSecondStagesSkipped() > 0 ? 1 : 0;
    }
    EXPECT_GT(skipped, 0);
    EXPECT_GT(run, 0);
    EXPECT_GT(secondSkipped, 0);
}

// Rows sized by their content holding children sized in percent (whose own sizes wait
// for the rows' flow), as a wide list is built: laid out again from its own results the
// first stage moves nothing and is the whole layout, with what the plain stages leave.
TEST(UILayoutStages, ALayoutFromItsOwnResultsIsItsFirstStage) {
    TreeUI a, b;
    std::shared_ptr<Window> wa, wb;
    for (auto [ui, win] : {std::pair{&a.ui, &wa}, std::pair{&b.ui, &wb}}) {
        *win = ui->CreateWindow("rows");
        (*win)->frame.SetSize({600, 500}, UISizeType::Units, UISizeType::Units);
        for (int r = 0; r < 6; ++r) {
            std::shared_ptr<Panel> row = (*win)->AddChild<Panel>();
            row->frame.SetSize({0, 0}, UISizeType::ByContent, UISizeType::ByContent);
            row->frame.SetEndLine(true);
            for (int i = 0; i < 9; ++i)
                row->AddChild<Panel>()->frame.SetSize({7.0f + static_cast<float>(r), 20.0f + static_cast<float>(i)},
                                                      UISizeType::Percent, UISizeType::Units);
        }
    }
    for (int round = 0; round < 3; ++round) {
        a.ui.LayoutWindow(*wa);
        PlainLayout(b.ui, *wb);
        ASSERT_EQ(Results(wa->frame), Results(wb->frame)) << "round " << round;
    }
    // The first layout starts from nothing; the next ones from their own results.
    EXPECT_EQ(a.ui.GetSecondStagesSkipped(), 2u);
}


// A tree edited and laid out again against the same tree built with the edit already made
// and laid out once: where the result depends only on the inputs, the two are equal bit
// for bit.
struct EditCase {
    const char* name;
    // Builds the tree; `edited` builds it with the edit already made.
    void (*build)(Window& w, bool edited);
    // Makes the edit on a tree built without it.
    void (*edit)(Window& w);
};

void ExpectEditedAsFresh(const EditCase& c) {
    SCOPED_TRACE(c.name);
    TreeUI a, b;
    std::shared_ptr<Window> wa = a.ui.CreateWindow("edited"), wb = b.ui.CreateWindow("fresh");
    c.build(*wa, false);
    c.build(*wb, true);
    a.ui.LayoutWindow(*wa);
    c.edit(*wa);
    a.ui.LayoutWindow(*wa);
    b.ui.LayoutWindow(*wb);
    EXPECT_EQ(Results(wa->frame, true), Results(wb->frame, true));
}

// A panel sized by its content (its percent child therefore sized by content too) whose
// children sit at its far end or its middle: the room a percent child makes in its parent
// is measured from where this pass puts it, not from where the last layout left it (which
// kept a parent wide after its content shrank).
Panel& ContentRow(Window& w, UIJustify justify) {
    w.frame.SetSize({400, 300}, UISizeType::Units, UISizeType::Units);
    std::shared_ptr<Panel> row = w.AddChild<Panel>();
    row->frame.SetSize({0, 0}, UISizeType::ByContent, UISizeType::ByContent);
    row->frame.JustifyContent = justify;
    return *row;
}

void RowOfUnitsAndPercent(Window& w, bool edited, UIJustify justify) {
    Panel& row = ContentRow(w, justify);
    row.AddChild<Panel>()->frame.SetSize({edited ? 10.0f : 60.0f, 20}, UISizeType::Units, UISizeType::Units);
    std::shared_ptr<Panel> p = row.AddChild<Panel>();
    p->frame.SetSize({50, 20}, UISizeType::Percent, UISizeType::Units);
    p->AddChild<Panel>()->frame.SetSize({8, 8}, UISizeType::Units, UISizeType::Units);
}

void ShrinkFirstOfRow(Window& w) {
    w.GetChildren()[0]->GetChildren()[0]->frame.SetSizeValue({10, 20});
}

// A label of many lines sized by its content in a parent sized by its content: it does
// not wrap (no definite width to wrap at), so a text made longer lays out as that text
// does, not wrapped at the width the shorter one had.
void LabelByContent(Window& w, bool edited, UISizeType widthType) {
    Panel& row = ContentRow(w, UIJustify::Start);
    std::shared_ptr<Label> label = row.AddChild<Label>();
    label->frame.SetSize({40, 0}, widthType, UISizeType::ByContent);
    label->SetMultiLine(true);
    label->SetText(edited ? "many words of a longer text" : "ab");
}

void LengthenLabel(Window& w) {
    static_cast<Label&>(*w.GetChildren()[0]->GetChildren()[0]).SetText("many words of a longer text");
}

// A scrolling panel of wrapping tiles 30 units square, 100 units wide (so three to a row
// without the bar, two beside it) and 80 tall: `tiles` of them, `tall` units high each.
void ScrollTiles(Window& w, int tiles, float tall) {
    w.frame.SetSize({400, 300}, UISizeType::Units, UISizeType::Units);
    std::shared_ptr<Panel> box = w.AddChild<Panel>();
    box->frame.SetSize({100, 80}, UISizeType::Units, UISizeType::Units);
    box->frame.SetPadding({0, 0});
    box->frame.SetGap({0, 0});
    box->frame.SetOverflow(UIOverflow::Wrap);
    for (int i = 0; i < tiles; ++i) {
        std::shared_ptr<Panel> t = box->AddChild<Panel>();
        t->frame.SetSize({30, tall}, UISizeType::Units, UISizeType::Units);
        t->frame.SetMargin({0, 0});
    }
    box->SetScrollY(true);
}

Panel& ScrollBox(Window& w) { return static_cast<Panel&>(*w.GetChildren()[0]); }

void SetTileHeights(Window& w, float tall) {
    UIScrollArea& area = *ScrollBox(w).GetScrollArea();
    for (UIFrame* t : area.Content->Children)
        t->SetSizeValue({30, tall});
}

// A random tree (of the generator above) laid out at one UI scale and again at another.
template <unsigned kSeed>
void RandomTreeScaled(Window& w, bool edited) {
    if (edited)
        w.ui->ApplyScale(1.25f);
    GrowTree(w, kSeed);
}

void ScaleDown(Window& w) { w.ui->ApplyScale(1.25f); }

const EditCase kEditCases[] = {
    {"random tree 77, UI scale changed", RandomTreeScaled<77>, ScaleDown},
    {"random tree 168, UI scale changed", RandomTreeScaled<168>, ScaleDown},
    {"scrolling panel whose tiles grow to fit only without the bar",
     [](Window& w, bool e) { ScrollTiles(w, 7, e ? 26.0f : 20.0f); }, [](Window& w) { SetTileHeights(w, 26.0f); }},
    {"scrolling panel whose tiles grow past its height",
     [](Window& w, bool e) { ScrollTiles(w, 6, e ? 35.0f : 20.0f); }, [](Window& w) { SetTileHeights(w, 35.0f); }},
    {"scrolling panel whose tiles shrink to fit it",
     [](Window& w, bool e) { ScrollTiles(w, 6, e ? 20.0f : 35.0f); }, [](Window& w) { SetTileHeights(w, 20.0f); }},
    {"scrolling panel of tiles that fit only without the bar, a tile hidden",
     [](Window& w, bool e) {
         ScrollTiles(w, 7, 26.0f);
         if (e)
             ScrollBox(w).GetScrollArea()->Content->Children[6]->Owner->SetVisible(false);
     },
     [](Window& w) { ScrollBox(w).GetScrollArea()->Content->Children[6]->Owner->SetVisible(false); }},
    {"label of many lines by content in a row by content, text made longer",
     [](Window& w, bool e) { LabelByContent(w, e, UISizeType::ByContent); }, LengthenLabel},
    {"label of many lines in percent of a row by content, text made longer",
     [](Window& w, bool e) { LabelByContent(w, e, UISizeType::Percent); }, LengthenLabel},
    {"percent child at the end of a row by content, sibling shrinks",
     [](Window& w, bool e) { RowOfUnitsAndPercent(w, e, UIJustify::End); }, ShrinkFirstOfRow},
    {"percent child in the middle of a row by content, sibling shrinks",
     [](Window& w, bool e) { RowOfUnitsAndPercent(w, e, UIJustify::Center); }, ShrinkFirstOfRow},
    {"percent child spaced around in a row by content, sibling shrinks",
     [](Window& w, bool e) { RowOfUnitsAndPercent(w, e, UIJustify::SpaceAround); }, ShrinkFirstOfRow},
    {"percent child at the start of a row by content, sibling shrinks",
     [](Window& w, bool e) { RowOfUnitsAndPercent(w, e, UIJustify::Start); }, ShrinkFirstOfRow},
    {"percent child at the end of a row by content, sibling hidden",
     [](Window& w, bool e) {
         RowOfUnitsAndPercent(w, false, UIJustify::End);
         if (e)
             w.GetChildren()[0]->GetChildren()[0]->SetVisible(false);
     },
     [](Window& w) { w.GetChildren()[0]->GetChildren()[0]->SetVisible(false); }},
};

TEST(UILayoutStages, AnEditedTreeLaysOutAsOneBuiltWithTheEdit) {
    for (const EditCase& c : kEditCases)
        ExpectEditedAsFresh(c);
}


// The widget and every widget below it, parents first.
std::vector<Widget*> WidgetsOf(Widget& top) {
    std::vector<Widget*> all{&top};
    for (std::size_t k = 0; k < all.size(); ++k)
        for (const auto& c : all[k]->GetChildren())
            all.push_back(c.get());
    return all;
}

// The frame and every frame below it that shows (a hidden frame's subtree is left out).
std::vector<const UIFrame*> ShownFramesOf(const UIFrame& top) {
    std::vector<const UIFrame*> shown, todo{&top};
    while (!todo.empty()) {
        const UIFrame* f = todo.back();
        todo.pop_back();
        if (!f->IsShown())
            continue;
        shown.push_back(f);
        for (const UIFrame* c : f->Children)
            todo.push_back(c);
    }
    return shown;
}

// Every shown scroll area's bar against its content and view as this layout left them,
// worked out apart in double precision: the bar shows when the content is taller than the
// view (or fits only beside the bar), and the thumb is that part of its track (its percent).
// Random trees, the UI scale changed and a frame edited between layouts.
TEST(UILayoutStages, AScrollBarsThumbIsTheViewOverTheContentOfThisLayout) {
    int areas = 0, partial = 0;
    for (unsigned seed = 1; seed <= 200; ++seed) {
        TreeUI t;
        std::shared_ptr<Window> w = MakeTree(t.ui, seed);
        std::mt19937 change(seed * 7919u);
        for (int round = 0; round < 3; ++round) {
            if (round == 1)
                t.ui.ApplyScale(1.25f);
            if (round == 2) {
                const std::vector<Widget*> all = WidgetsOf(*w);
                Widget* x = all[change() % all.size()];
                x->frame.SetSizeValue({static_cast<float>(5 + change() % 70), static_cast<float>(5 + change() % 70)});
            }
            t.ui.LayoutWindow(*w);
            for (const UIFrame* f : ShownFramesOf(w->frame)) {
                const UIScrollArea* area = f->Owner != nullptr ? f->Owner->GetScrollArea() : nullptr;
                if (area == nullptr || area->Host != f || !area->ScrollY || area->BarMode == 1)
                    continue;
                const double view = area->Content->SizeInPx.y, content = area->Content->ContentSize.y;
                const bool shows = content - view > 0.0;
                double part = content > 0.0 ? view / content : 1.0;
                part = std::min(1.0, std::max(0.0, part));
                ++areas;
                partial += part < 1.0 ? 1 : 0;
                const std::string at = "seed " + std::to_string(seed) + " round " + std::to_string(round);
                // Content that fits only without the bar keeps the bar with a whole thumb.
                if (!area->TrackY->IsAttached()) {
                    ASSERT_FALSE(shows) << at;
                }
                ASSERT_NEAR(area->ThumbY->Size.y, part * 100.0, 1e-3) << at;
            }
        }
    }
    EXPECT_GT(areas, 0);
    EXPECT_GT(partial, 0);
}

// Every shown child positioned in its parent (Fixed or Percent) sits where its position
// puts it against its parent's laid-out size, worked out here from the inputs and the final
// sizes: measured from the far edge for a negative Fixed value, at a percent of the width
// for a Percent one. Random trees, with an edit between layouts.
// A parent with one shown inline child (a button's label) has its row distributed by a
// short path; the same parent with a hidden second child takes the general one. Over
// random sizes, percents, margins, paddings and gaps (zeros of both signs, negatives,
// infinities and NaN among them) and an end of line, the child comes out bit for bit
// the same both ways.
TEST(UILayoutStages, AnOnlyChildIsDistributedAsWithAHiddenSibling) {
    TreeUI t;
    std::mt19937 rng(1240);
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> odd{0.0f, -0.0f, -3.0f, inf, -inf, nan, 1e30f};
    auto value = [&](float lo, float hi) {
        if (rng() % 8 == 0)
            return odd[rng() % odd.size()];
        return std::uniform_real_distribution<float>(lo, hi)(rng);
    };
    const UISizeType types[] = {UISizeType::Percent, UISizeType::Units, UISizeType::ByContent};
    auto bits = [](const UIFrame& f) {
        std::vector<std::uint32_t> out;
        for (const TVector2<float>* v : {&f.SizePx, &f.SizeInPx, &f.SizeOutPx}) {
            out.push_back(std::bit_cast<std::uint32_t>(v->x));
            out.push_back(std::bit_cast<std::uint32_t>(v->y));
        }
        return out;
    };
    int percentRows = 0;
    for (int i = 0; i < 4000; ++i) {
        UIFrame alone, withHidden;
        UIFrame* a = alone.AddChildFrame();
        UIFrame* b = withHidden.AddChildFrame();
        withHidden.AddChildFrame()->SetAttached(false);
        const TVector2<float> gap{value(0, 20), value(0, 20)}, parentPad{value(0, 10), value(0, 10)};
        const TVector2<float> parentSize{value(0, 400), value(0, 300)};
        const TVector2<float> size{value(0, 150), value(0, 150)}, margin{value(0, 8), value(0, 8)};
        const TVector2<float> pad{value(0, 8), value(0, 8)}, out{value(0, 200), value(0, 200)};
        const UISizeType tx = types[rng() % 3], ty = types[rng() % 3];
        const bool endLine = rng() % 4 == 0;
        for (UIFrame* parent : {&alone, &withHidden}) {
            parent->Gap = gap;
            parent->PaddingPx = parentPad;
            parent->SetResolvedWidth(parentSize.x);
            parent->SetResolvedHeight(parentSize.y);
        }
        for (UIFrame* c : {a, b}) {
            c->SizeTypeX = tx;
            c->SizeTypeY = ty;
            c->Size = size;
            c->MarginPx = margin;
            c->PaddingPx = pad;
            c->EndLine = endLine;
            c->SetResolvedWidth(out.x);
            c->SetResolvedHeight(out.y);
        }
        t.ui.DistributePercent(alone);
        t.ui.DistributePercent(withHidden);
        ASSERT_EQ(bits(*a), bits(*b)) << "case " << i;
        percentRows += tx == UISizeType::Percent && ty == UISizeType::Percent;
    }
    EXPECT_GT(percentRows, 300) << "the label's case, percent on both axes, is among them";
}

// The flow of a parent with one shown inline child (a button's label) takes a short path;
// the same parent with a hidden second child takes the general one. Over random sizes,
// margins, paddings, gaps (zeros of both signs, negatives, infinities and NaN among them),
// every justification and alignment, wrapping, pixel snapping and an end of line, in the
// flow alone, with the distribution sharing the walk and placing as it goes, the child's
// sizes, place and rectangle and the parent's content size come out bit for bit the same.
TEST(UILayoutStages, AnOnlyChildFlowsAsWithAHiddenSibling) {
    TreeUI t;
    std::mt19937 rng(1241);
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> odd{0.0f, -0.0f, -3.0f, inf, -inf, nan, 1e30f, 0.5f};
    auto value = [&](float lo, float hi) {
        if (rng() % 8 == 0)
            return odd[rng() % odd.size()];
        return std::uniform_real_distribution<float>(lo, hi)(rng);
    };
    const UISizeType types[] = {UISizeType::Percent, UISizeType::Units, UISizeType::ByContent};
    auto bits = [](const UIFrame& child, const UIFrame& parent) {
        std::vector<std::uint32_t> out;
        const UIRect r = child.GetRect();
        for (const TVector2<float>* v :
             {&child.SizePx, &child.SizeInPx, &child.SizeOutPx, &child.PosPx, &parent.ContentSize, &parent.SizePx}) {
            out.push_back(std::bit_cast<std::uint32_t>(v->x));
            out.push_back(std::bit_cast<std::uint32_t>(v->y));
        }
        for (float f : {r.x0, r.y0, r.x1, r.y1, parent.NextLineY})
            out.push_back(std::bit_cast<std::uint32_t>(f));
        return out;
    };
    int stretched = 0, centred = 0;
    for (int i = 0; i < 6000; ++i) {
        UIFrame alone, withHidden;
        UIFrame* a = alone.AddChildFrame();
        UIFrame* b = withHidden.AddChildFrame();
        withHidden.AddChildFrame()->SetAttached(false);
        const TVector2<float> gap{value(0, 20), value(0, 20)}, parentPad{value(0, 10), value(0, 10)};
        const TVector2<float> parentSize{value(0, 400), value(0, 300)};
        const TVector2<float> size{value(0, 150), value(0, 150)}, margin{value(0, 8), value(0, 8)};
        const TVector2<float> pad{value(0, 8), value(0, 8)}, out{value(0, 200), value(0, 200)};
        const UISizeType tx = types[rng() % 3], ty = types[rng() % 3];
        const bool endLine = rng() % 4 == 0, wrap = rng() % 2 == 0, snap = rng() % 2 == 0;
        const auto justify = static_cast<UIJustify>(rng() % 5);
        const auto items = static_cast<UIAlign>(rng() % 5), self = static_cast<UIAlign>(rng() % 5);
        for (UIFrame* parent : {&alone, &withHidden}) {
            parent->Gap = gap;
            parent->PaddingPx = parentPad;
            parent->JustifyContent = justify;
            parent->AlignItems = items;
            parent->Overflow = wrap ? UIOverflow::Wrap : UIOverflow::Hidden;
            parent->SetResolvedWidth(parentSize.x);
            parent->SetResolvedHeight(parentSize.y);
        }
        for (UIFrame* c : {a, b}) {
            c->SizeTypeX = tx;
            c->SizeTypeY = ty;
            c->Size = size;
            c->MarginPx = margin;
            c->PaddingPx = pad;
            c->EndLine = endLine;
            c->AlignSelf = self;
            c->PixelSnap = snap;
            c->SetResolvedWidth(out.x);
            c->SetResolvedHeight(out.y);
        }
        t.ui.FlowRows(alone);
        t.ui.FlowRows(withHidden);
        ASSERT_EQ(bits(*a, alone), bits(*b, withHidden)) << "case " << i;
        const UIAlign align = self == UIAlign::Auto ? items : self;
        stretched += align == UIAlign::Stretch;
        centred += justify == UIJustify::Center && align == UIAlign::Center;
    }
    EXPECT_GT(stretched, 600);
    EXPECT_GT(centred, 100) << "the label centred in its button is among them";

    // The whole layout (sizes, the distribution in the flow's walk, the placing walk),
    // twice in a row, in two windows alike but for the hidden sibling.
    TreeUI ta, tb;
    std::shared_ptr<Window> wa = ta.ui.CreateWindow("one"), wb = tb.ui.CreateWindow("one");
    for (int i = 0; i < 600; ++i) {
        std::shared_ptr<Panel> pa = wa->AddChild<Panel>(), pb = wb->AddChild<Panel>();
        UIFrame* a = pa->frame.AddChildFrame();
        UIFrame* b = pb->frame.AddChildFrame();
        pb->frame.AddChildFrame()->SetAttached(false);
        const TVector2<float> gap{value(0, 20), value(0, 20)}, parentPad{value(0, 10), value(0, 10)};
        const TVector2<float> parentSize{value(0, 300), value(0, 200)};
        const TVector2<float> size{value(0, 150), value(0, 150)}, margin{value(0, 8), value(0, 8)};
        const TVector2<float> pad{value(0, 8), value(0, 8)};
        const UISizeType px = types[rng() % 3], py = types[rng() % 3];
        const UISizeType tx = types[rng() % 3], ty = types[rng() % 3];
        const bool wrap = rng() % 2 == 0, snap = rng() % 2 == 0, text = rng() % 2 == 0;
        const auto justify = static_cast<UIJustify>(rng() % 5);
        const auto items = static_cast<UIAlign>(rng() % 5), self = static_cast<UIAlign>(rng() % 5);
        for (UIFrame* parent : {&pa->frame, &pb->frame}) {
            parent->Gap = gap;
            parent->Padding = parentPad;
            parent->PaddingType = UIPropertyMode::Override;
            parent->JustifyContent = justify;
            parent->AlignItems = items;
            parent->Overflow = wrap ? UIOverflow::Wrap : UIOverflow::Hidden;
            parent->Size = parentSize;
            parent->SizeTypeX = px;
            parent->SizeTypeY = py;
        }
        for (UIFrame* c : {a, b}) {
            c->SizeTypeX = tx;
            c->SizeTypeY = ty;
            c->Size = size;
            c->Margin = margin;
            c->MarginType = UIPropertyMode::Override;
            c->Padding = pad;
            c->PaddingType = UIPropertyMode::Override;
            c->AlignSelf = self;
            c->PixelSnap = snap;
            if (text)
                c->SetText("Button text");
        }
        for (int round = 0; round < 2; ++round) {
            wa->MarkDirty();
            wb->MarkDirty();
            ta.ui.LayoutWindow(*wa);
            tb.ui.LayoutWindow(*wb);
            ASSERT_EQ(bits(*a, pa->frame), bits(*b, pb->frame)) << "window case " << i << " round " << round;
            const UIRect ra = pa->frame.GetRect(), rb = pb->frame.GetRect();
            using Words = std::array<std::uint32_t, 4>;
            ASSERT_EQ(std::bit_cast<Words>(ra), std::bit_cast<Words>(rb)) << "window case " << i;
        }
        wa->RemoveChild(pa);
        wb->RemoveChild(pb);
    }
}

// Buttons of random texts (none, short, long and wrapped), sizes, paddings, margins,
// alignments, roundings (the style's, none, small, past half the side), icons added and
// taken away, some hidden, at three UI scales, against the same buttons with a hidden
// extra frame (which takes the layout's general paths for a frame of several children):
// every rectangle of the button and every word the window's draw list holds but the
// texture handles (each UI has its own atlas), its clip sets shape by shape included, come
// out the same. The second buttons' labels are drawn by the draw's general path too.
TEST(UILayoutStages, ButtonsLayOutAndDrawAsWithAHiddenFrame) {
    std::mt19937 rng(1243);
    const char* const texts[] = {"", "OK", "Button", "A longer label that wraps over several lines"};
    const float aligns[] = {0.0f, 0.5f, 1.0f, 0.3f};
    const UISizeType types[] = {UISizeType::ByContent, UISizeType::Units, UISizeType::Percent};
    auto rects = [](const Button& b) {
        std::vector<std::uint32_t> out;
        std::vector<const UIFrame*> frames{&b.frame, b.GetLabelFrame()};
        if (b.FindIconFrame() != nullptr)
            frames.push_back(b.FindIconFrame());
        for (const UIFrame* f : frames) {
            const UIRect r = f->GetRect();
            for (float v : {r.x0, r.y0, r.x1, r.y1})
                out.push_back(std::bit_cast<std::uint32_t>(v));
        }
        return out;
    };
    auto words = [](Window& w) {
        UIDrawList& l = w.draw.List();
        std::vector<std::uint32_t> out;
        for (const std::vector<float>* v : {&l.positions, &l.uvs})
            for (float f : *v)
                out.push_back(std::bit_cast<std::uint32_t>(f));
        for (const std::vector<std::uint32_t>* v : {&l.colors, &l.glyphParams, &l.effect1, &l.cornerCodes, &l.indices})
            out.insert(out.end(), v->begin(), v->end());
        if (const UIDrawCommands* c = l.Commands()) {
            for (const UIDrawCommand& d : c->commands)
                out.insert(out.end(), {d.kind, d.firstIndex, d.indexCount, d.textFlag, d.clipIndex});
            for (const UIClipShapeSet& set : c->Sets()) {
                out.insert(out.end(), {static_cast<std::uint32_t>(set.count), set.hasOuter ? 1u : 0u});
                for (const UIClipShape* shape : {&set.shapes[0], &set.shapes[1], &set.shapes[2], &set.shapes[3], &set.outer})
                    for (float v : shape->v)
                        out.push_back(std::bit_cast<std::uint32_t>(v));
            }
        }
        return out;
    };
    int withIcon = 0, drawn = 0, rounded = 0, hidden = 0;
    for (int i = 0; i < 40; ++i) {
        TreeUI ta, tb;
        std::shared_ptr<Window> wa = ta.ui.CreateWindow("one"), wb = tb.ui.CreateWindow("one");
        std::vector<std::pair<std::shared_ptr<Button>, std::shared_ptr<Button>>> pairs;
        for (int k = 0; k < 6; ++k) {
            auto a = wa->AddChild<Button>(), b = wb->AddChild<Button>();
            b->frame.AddChildFrame()->SetAttached(false);
            // A rounding of none leaves the label unrounded but takes the draw's general
            // path for a frame (a leaf that draws its text alone takes a short one).
            b->GetLabelFrame()->Rounding = 0.0f;
            pairs.emplace_back(a, b);
        }
        for (int round = 0; round < 4; ++round) {
            const float scale = round == 3 ? 1.25f : (round == 2 ? 1.0f : 1.5f);
            ta.ui.ApplyScale(scale);
            tb.ui.ApplyScale(scale);
            for (auto& [a, b] : pairs) {
                const char* text = texts[rng() % 4];
                const TVector2<float> align{aligns[rng() % 4], aligns[rng() % 4]};
                const TVector2<float> pad{static_cast<float>(rng() % 6), static_cast<float>(rng() % 6)};
                const UISizeType tx = types[rng() % 3], ty = types[rng() % 3];
                const TVector2<float> size{static_cast<float>(20 + rng() % 180), static_cast<float>(10 + rng() % 60)};
                const int icon = static_cast<int>(rng() % 3);
                const bool wrap = rng() % 2 == 0;
                const float iconSize = rng() % 3 == 0 ? 12.0f : 0.0f;
                const TVector2<float> margin{static_cast<float>(rng() % 5), static_cast<float>(rng() % 5)};
                const unsigned rounding = rng() % 4;
                const bool shown = rng() % 6 != 0;
                // An overriding rounding takes every frame of the button to the general path
                // and rounds the label as well, so the second label keeps its own default.
                b->GetLabelFrame()->Rounding = rounding == 0 ? 0.0f : -1.0f;
                for (Button* x : {a.get(), b.get()}) {
                    x->SetText(text);
                    x->SetTextAlign(align);
                    x->frame.SetMargin(margin);
                    x->roundingMode = rounding == 0 ? UIPropertyMode::Default : UIPropertyMode::Override;
                    x->rounding = rounding == 1 ? 0.0f : (rounding == 2 ? 3.0f : 500.0f);
                    x->SetVisible(shown);
                    x->frame.SetPadding(pad);
                    x->frame.SetSize(size, tx, ty);
                    x->GetLabelFrame()->EnsureText().SetWrap(wrap);
                    x->SetIconSize(iconSize);
                    if (icon == 1)
                        x->SetIcon("solid");
                    else if (icon == 2)
                        x->SetIcon("");
                }
                withIcon += a->FindIconFrame() != nullptr && !a->icon.empty();
                rounded += rounding != 1;
                hidden += !shown;
            }
            wa->MarkDirty();
            wb->MarkDirty();
            ta.ui.LayoutWindow(*wa);
            tb.ui.LayoutWindow(*wb);
            for (auto& [a, b] : pairs)
                ASSERT_EQ(rects(*a), rects(*b)) << "case " << i << " round " << round;
            wa->RebuildDrawList();
            wb->RebuildDrawList();
            const std::vector<std::uint32_t> da = words(*wa);
            ASSERT_EQ(da, words(*wb)) << "case " << i << " round " << round;
            drawn += !da.empty();
        }
    }
    EXPECT_GT(withIcon, 100);
    EXPECT_GT(drawn, 100);
    EXPECT_GT(rounded, 600);
    EXPECT_GT(hidden, 60);
}

// A panel that counts the walk after the layout's calls of its frames' hook.
class LaidOutCounter : public Panel {
public:
    using Panel::Panel;
    bool OnFrameLaidOut(UIFrame& f) override {
        ++calls[&f];
        return false;
    }
    std::map<const UIFrame*, int> calls;
};

// The walk after the layout asks every marked frame once a layout, wherever it sits: a
// frame over one leaf, a leaf alone under its parent (the walk goes past such a parent
// only while neither is marked), a leaf beside a sibling, a frame two levels down.
TEST(UILayoutStages, TheWalkAfterTheLayoutAsksEveryMarkedFrame) {
    for (int marked = 0; marked < 5; ++marked) {
        TreeUI t;
        std::shared_ptr<Window> w = t.ui.CreateWindow("one");
        auto p = w->AddChild<LaidOutCounter>();
        UIFrame* sub = p->frame.AddChildFrame();
        UIFrame* leaf = sub->AddChildFrame();
        UIFrame* pair = p->frame.AddChildFrame();
        UIFrame* first = pair->AddChildFrame();
        UIFrame* second = pair->AddChildFrame();
        UIFrame* deep = leaf;
        if (marked == 4)
            deep = leaf->AddChildFrame()->AddChildFrame();
        UIFrame* const frames[] = {sub, leaf, second, first, deep};
        frames[marked]->LaidOutHook = true;
        for (int layout = 1; layout <= 2; ++layout) {
            w->MarkDirty();
            t.ui.LayoutWindow(*w);
            for (UIFrame* f : {sub, leaf, pair, first, second, deep})
                EXPECT_EQ(p->calls[f], f == frames[marked] ? layout : 0) << "case " << marked << " layout " << layout;
        }
    }
}

TEST(UILayoutStages, PositionedChildrenArePlacedFromTheirParentsFinalSize) {
    int checked = 0, fromFarEdge = 0;
    for (unsigned seed = 1; seed <= 200; ++seed) {
        TreeUI t;
        std::shared_ptr<Window> w = MakeTree(t.ui, seed);
        std::mt19937 change(seed * 104729u);
        for (int round = 0; round < 3; ++round) {
            if (round > 0) {
                const std::vector<Widget*> all = WidgetsOf(*w);
                Widget* x = all[change() % all.size()];
                if (change() % 2 == 0)
                    x->SetVisible(!x->IsVisible());
                else
                    x->frame.SetSizeValue({static_cast<float>(5 + change() % 70), x->frame.Size.y});
            }
            t.ui.LayoutWindow(*w);
            const double scale = t.ui.GetScale();
            for (const UIFrame* f : ShownFramesOf(w->frame)) {
                const UIFrame* p = f->Parent;
                if (p == nullptr || f->PosType == UIPosType::Inline)
                    continue;
                auto snap = [&](double v) { return f->PixelSnap ? std::round(v) : v; };
                double x, y;
                if (f->PosType == UIPosType::Fixed) {
                    x = snap(static_cast<double>(f->Pos.x) * scale);
                    y = snap(static_cast<double>(f->Pos.y) * scale);
                    if (!f->PosAbsolute && f->Pos.x < 0.0f) {
                        x += static_cast<double>(p->SizePx.x) - f->SizePx.x;
                        ++fromFarEdge;
                    }
                    if (!f->PosAbsolute && f->Pos.y < 0.0f)
                        y += static_cast<double>(p->SizePx.y) - f->SizePx.y;
                } else {
                    x = snap(static_cast<double>(p->SizePx.x) * f->Pos.x * 0.01 - f->SizePx.x / 2.0);
                    y = snap(static_cast<double>(f->Pos.y) * scale);
                    if (f->Pos.y < 0.0f)
                        y += static_cast<double>(p->SizePx.y) - f->SizePx.y;
                    y = snap(y);
                }
                ++checked;
                ASSERT_NEAR(f->PosPx.x, x, 1e-3) << "seed " << seed << " round " << round;
                ASSERT_NEAR(f->PosPx.y, y, 1e-3) << "seed " << seed << " round " << round;
            }
        }
    }
    EXPECT_GT(fromFarEdge, 0);
    EXPECT_GT(checked, fromFarEdge);
}


// A window placed at a percent of the screen keeps the place that placement gave it (it is
// placed once, then stays where it is as a dragged window does): after a UI scale change
// its top-left stays, and everything else is what a window built at that place lays out.
TEST(UILayoutStages, AWindowPlacedAtAPercentKeepsItsPlaceAndNothingElse) {
    auto build = [](Window& w) {
        w.frame.SetSize({200, 120}, UISizeType::Units, UISizeType::Units);
        std::shared_ptr<Panel> row = w.AddChild<Panel>();
        row->frame.SetSize({0, 0}, UISizeType::ByContent, UISizeType::ByContent);
        row->AddChild<Panel>()->frame.SetSize({30, 20}, UISizeType::Units, UISizeType::Units);
        row->AddChild<Panel>()->frame.SetSize({40, 50}, UISizeType::Percent, UISizeType::Units);
    };
    TreeUI a, b, c;
    std::shared_ptr<Window> placed = a.ui.CreateWindow("placed");
    build(*placed);
    placed->PlaceAtPercent({30.0f, 60.0f});
    a.ui.LayoutWindow(*placed);
    const TVector2<float> kept = placed->frame.PosPx;
    const TVector2<float> stored = placed->frame.Pos;
    a.ui.ApplyScale(1.25f);
    a.ui.LayoutWindow(*placed);
    EXPECT_EQ(placed->frame.PosPx, kept);

    // Built at the stored place, at the new scale: the same in every frame.
    std::shared_ptr<Window> atPlace = b.ui.CreateWindow("at place");
    build(*atPlace);
    atPlace->frame.SetPos(stored);
    b.ui.ApplyScale(1.25f);
    b.ui.LayoutWindow(*atPlace);
    EXPECT_EQ(Results(placed->frame), Results(atPlace->frame));

    // Placed afresh at the new scale it is centred on the percent with its new size, which
    // is what the kept place is not.
    std::shared_ptr<Window> fresh = c.ui.CreateWindow("fresh");
    build(*fresh);
    fresh->PlaceAtPercent({30.0f, 60.0f});
    c.ui.ApplyScale(1.25f);
    c.ui.LayoutWindow(*fresh);
    EXPECT_NE(fresh->frame.PosPx, kept);
    EXPECT_EQ(fresh->frame.SizePx, placed->frame.SizePx);
}

// A hidden frame is not laid out: it keeps what its last layout gave it, and only it (its
// shown siblings lay out as in a tree where it was hidden from the start).
TEST(UILayoutStages, AHiddenFrameKeepsItsLastLayoutAndNothingElse) {
    TreeUI a, b;
    std::shared_ptr<Window> wa = a.ui.CreateWindow("edited"), wb = b.ui.CreateWindow("fresh");
    for (Window* w : {wa.get(), wb.get()})
        RowOfUnitsAndPercent(*w, false, UIJustify::End);
    a.ui.LayoutWindow(*wa);
    Widget& gone = *wa->GetChildren()[0]->GetChildren()[0];
    const TVector2<float> size = gone.frame.SizePx, place = gone.frame.PosPx;
    gone.SetVisible(false);
    a.ui.LayoutWindow(*wa);
    wb->GetChildren()[0]->GetChildren()[0]->SetVisible(false);
    b.ui.LayoutWindow(*wb);
    EXPECT_EQ(gone.frame.SizePx, size);
    EXPECT_EQ(gone.frame.PosPx, place);
    EXPECT_GT(size.x, 0.0f);
    EXPECT_EQ(Results(wa->frame, true), Results(wb->frame, true));
}

} // namespace
} // namespace yq::ui
