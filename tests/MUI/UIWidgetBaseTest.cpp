// The widget base: ids and the creating table, the tree queries, the child list edits
// (detach, insert, teardown) with their frames, the look from the style, and the trip
// of widgets into Lua as their own classes.

#include "MUI/UITypes.h"

#include "Core/File/LogCapture.h"
#include "UITestSupport.h"

#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaMathReg.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace yq::ui {
namespace {

// A container with a look of its own and a leaf that holds no children.
class FixtureBox : public Panel {
public:
    using Panel::Panel;
    // Rounding 21 matches no other value the look test expects, so a result of 21 there can only
    // have come through this override and not from the style's own fields.
    float GetDefaultRounding(const UIStyle&) const override { return 21; }
};
class FixtureLeaf : public Button {
public:
    using Button::Button;
};

// Both makers take no UI and pass the parent to the constructor alone; the entry in the parent's
// child list is made by AddByType, which calls them through the factory table.
std::shared_ptr<Widget> MakeBox(Widget& parent) { return std::make_shared<FixtureBox>(nullptr, &parent); }
std::shared_ptr<Widget> MakeLeaf(Widget& parent) { return std::make_shared<FixtureLeaf>(nullptr, &parent); }

// Installs the fixture classes under the panel and button ids for one test.
struct FixtureFactories {
    // SetFactory installs the new maker and hands back the one it replaces, so construction both
    // swaps the entry and saves the old one. The destructor needs those saved values because the
    // table is shared by every test in the process.
    FixtureFactories() : box(Widget::SetFactory(303, &MakeBox)), leaf(Widget::SetFactory(301, &MakeLeaf)) {}
    ~FixtureFactories() {
        Widget::SetFactory(303, box);
        Widget::SetFactory(301, leaf);
    }
    Widget::Factory box, leaf;
};

// Raw pointers in child order, handy for comparing with a literal list. They own nothing, so use
// the result before the tree changes.
std::vector<Widget*> Children(const Widget& w) {
    std::vector<Widget*> out;
    for (const auto& c : w.GetChildren())
        out.push_back(c.get());
    return out;
}

// Takes the address of each widget's own frame, in the order given, to match what a content frame
// stores in its Children.
std::vector<UIFrame*> FramesOf(const std::vector<Widget*>& ws) {
    std::vector<UIFrame*> out;
    for (Widget* w : ws)
        out.push_back(&w->frame);
    return out;
}

// The frame tree must list exactly the children's frames, in order.
void ExpectFramesInStep(Widget& w) {
    // The content frame is asked for rather than assumed to be the widget's own frame. A failed
    // assertion here leaves this helper alone; the calling test goes on.
    UIFrame* content = w.GetContentFrame();
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->Children, FramesOf(Children(w)));
    for (const auto& c : w.GetChildren())
        EXPECT_EQ(c->frame.Parent, content);
}

TEST(UIWidgetBase, IdsRiseAndTheRegistryValueHasNone) {
    // The default constructor is the registry value: it takes no number from the id counter, which
    // is why it stays at 0 while the two-argument form rises.
    Widget bare;
    EXPECT_EQ(bare.id, 0);
    Widget a(nullptr, nullptr), b(nullptr, nullptr);
    EXPECT_GT(a.id, 0);
    // Holds because nothing else is constructed between a and b; a widget made in between would
    // take the next id.
    EXPECT_EQ(b.id, a.id + 1);
    EXPECT_EQ(Widget::GetLiveWidgets().count(&a), 1u);
    // Kept outside the block so that the address can be looked up after the widget is freed. It is
    // used as a key and not dereferenced from then on.
    Widget* gone = nullptr;
    {
        auto c = std::make_unique<Widget>(nullptr, nullptr);
        gone = c.get();
        EXPECT_EQ(Widget::GetLiveWidgets().count(gone), 1u);
    }
    EXPECT_EQ(Widget::GetLiveWidgets().count(gone), 0u) << "the destructor leaves the live set";
}

// The live set reuses the slots widgets leave and packs itself when most are holes; the
// widgets that stay must stay counted through both, and the ones gone must not be.
TEST(UIWidgetBase, TheLiveSetKeepsItsWidgetsThroughReuseAndPacking) {
    // Other widgets may already be alive in the process, so the expectations below are built on
    // top of this snapshot instead of assuming an empty set.
    const std::vector<Widget*> before = Widget::GetLiveWidgets().Snapshot();
    const std::set<Widget*> outside(before.begin(), before.end());
    std::vector<std::unique_ptr<Widget>> made;
    for (int i = 0; i < 5000; ++i)
        made.push_back(std::make_unique<Widget>(nullptr, nullptr));
    // Every fifth stays; the rest go from both ends towards the middle, so the packing
    // (after more than 1,024 holes outnumber twice the live ones) moves survivors down.
    std::set<Widget*> kept;
    // Indices 0, 5, 10 and so on stay: 1,000 of the 5,000, with 4,000 to be freed. With no outside
    // widgets, 3,334 holes against 1,666 live ones is the first point where holes exceed twice the
    // live count, so packing falls inside the loop below.
    for (std::size_t i = 0; i < made.size(); i += 5)
        kept.insert(made[i].get());
    // The unvisited indices are the half-open range from lo to hi, taken in turns from both ends:
    // 0, 4999, 1, 4998 and so on until the two meet.
    for (std::size_t lo = 0, hi = made.size(); lo < hi;) {
        for (std::size_t* at : {&lo, &hi}) {
            // With an odd count the lo turn would take the last index, and this stops the hi turn
            // from stepping below lo to an index already done.
            if (lo >= hi)
                break;
            // The low end reads and then steps, the high end steps and then reads, because hi is
            // one past the last unvisited index.
            const std::size_t i = at == &lo ? lo++ : --hi;
            if (i % 5 != 0)
                made[i].reset();
        }
    }
    // New widgets take freed slots; half of them go again.
    for (int i = 0; i < 600; ++i) {
        // Growing the vector may move the unique_ptrs but not the widgets, so the raw pointers in
        // kept stay good. Of these 600 the 300 with even i stay, which makes 1,300 survivors
        // besides the outside ones.
        made.push_back(std::make_unique<Widget>(nullptr, nullptr));
        if (i % 2 == 0)
            kept.insert(made.back().get());
        else
            made.back().reset();
    }
    std::set<Widget*> expected = outside;
    expected.insert(kept.begin(), kept.end());
    const std::vector<Widget*> now = Widget::GetLiveWidgets().Snapshot();
    // Comparing as sets hides a widget listed twice, so the size of the raw snapshot is checked as
    // well.
    EXPECT_EQ(std::set<Widget*>(now.begin(), now.end()), expected);
    EXPECT_EQ(now.size(), expected.size()) << "each live widget once";
    EXPECT_EQ(Widget::GetLiveWidgets().size(), expected.size());
    for (Widget* w : kept)
        EXPECT_EQ(Widget::GetLiveWidgets().count(w), 1u);
    // Frees all survivors at once; what remains must be exactly the widgets that were there before
    // the test.
    made.clear();
    const std::vector<Widget*> after = Widget::GetLiveWidgets().Snapshot();
    EXPECT_EQ(std::set<Widget*>(after.begin(), after.end()), outside);
    EXPECT_EQ(Widget::GetLiveWidgets().size(), outside.size());
}

TEST(UIWidgetBase, TheFactoryCreatesWidgetClassesAndRefusesOtherIds) {
    yq::test::LogCapture log;
    UI ui;
    std::shared_ptr<Window> w = ui.CreateWindow("w");
    struct Case {
        std::uint16_t type;
        bool made;
    };
    // The refused ids sit on the edges of the accepted ranges: 300 before 301, 313 after 312, 333
    // before 334 and 336 after 335, with 320 in the gap and 0 for no type.
    for (const Case& c : {Case{300, false}, Case{313, false}, Case{320, false}, Case{333, false}, Case{336, false},
                          Case{0, false}, Case{301, true}, Case{302, true}, Case{303, true}, Case{307, true},
                          Case{312, true}, Case{334, true}, Case{335, true}}) {
        // Cleared for each case, so the refusal message found below belongs to this id and not to
        // an earlier one.
        log.Clear();
        std::shared_ptr<Widget> made = w->AddByType(c.type);
        EXPECT_EQ(made != nullptr, c.made) << c.type;
        EXPECT_EQ(IsWidgetTypeId(c.type), c.made) << c.type;
        if (made) {
            EXPECT_EQ(made->GetType(), c.type);
            EXPECT_EQ(made->GetParent(), w.get());
            EXPECT_EQ(made->GetSelf(), made) << "created widgets hold their self link";
        } else {
            EXPECT_TRUE(log.Contains("Widget::AddByType: not a widget type!")) << c.type;
        }
    }
    // The refused ids must have left neither a child nor a frame behind, which a stray entry in
    // one of the two lists would show.
    ExpectFramesInStep(*w);
    // A widget without a content frame takes no children, silently.
    log.Clear();
    std::shared_ptr<Widget> button = w->AddByType(301);
    // 307 is a valid type, so the null result comes from the button having no content frame. The
    // empty log tells this refusal apart from that of a wrong id.
    EXPECT_EQ(button->AddByType(307), nullptr);
    EXPECT_TRUE(log.Empty());
}

TEST(UIWidgetBase, PlacesOfNewChildren) {
    FixtureFactories fixtures;
    UI ui;
    std::shared_ptr<Window> w = ui.CreateWindow("w");
    std::shared_ptr<Widget> box = w->AddByType(303);
    std::shared_ptr<Widget> a = box->AddByType(301);
    std::shared_ptr<Widget> b = box->AddByType(301);
    // With no anchor, the last argument picks the end of the list: true puts the child at the
    // front, while the default appends. With an anchor it picks before or after that anchor.
    std::shared_ptr<Widget> first = box->AddByType(301, nullptr, true);
    std::shared_ptr<Widget> third = box->AddByType(305, b.get(), false);
    std::shared_ptr<Widget> beforeA = box->AddByType(334, a.get(), true);
    // Step by step: a, b; then first, a, b; then first, a, b, third; then beforeA slips in ahead
    // of a.
    EXPECT_EQ(Children(*box), (std::vector<Widget*>{first.get(), beforeA.get(), a.get(), b.get(), third.get()}));
    ExpectFramesInStep(*box);
    FixtureLeaf stranger(nullptr, nullptr);
    EXPECT_EQ(box->AddByType(301, &stranger, false), nullptr) << "relativeTo must be a child";
    EXPECT_EQ(box->GetChildren().size(), 5u);
    EXPECT_EQ(a->FindWindow(), w.get());
    // Building the tree has already touched the flag, so it is reset to show that this one
    // addition sets it, on the window above and not just on the direct parent.
    w->dirty = false;
    box->AddByType(301);
    EXPECT_TRUE(w->dirty);
}

// The typed creation of children (the classes the UI's own windows are built from)
// places them as the factory does and refuses the same parents and anchors.
TEST(UIWidgetBase, TypedChildrenGoWhereAskedOrNowhere) {
    UI ui;
    std::shared_ptr<Window> w = ui.CreateWindow("w");
    std::shared_ptr<Panel> box = w->AddChild<Panel>();
    std::shared_ptr<Panel> elsewhere = w->AddChild<Panel>();
    const std::shared_ptr<Button> stranger = elsewhere->AddChild<Button>();
    const std::shared_ptr<Label> leaf = w->AddChild<Label>();
    // A lambda with an explicit template parameter, so the calls below must name operator() to
    // choose T. An ASSERT inside ends the check for that type, and the next type still runs.
    auto check = [&]<class T>() {
        SCOPED_TRACE(T::kTypeId);
        // Empties the box left over from the previous type, so each type starts from no children
        // and the count of 5 below holds.
        while (!box->GetChildren().empty())
            box->RemoveChild(box->GetChildren().back());
        const std::shared_ptr<Button> anchor = box->AddChild<Button>();
        const std::shared_ptr<T> last = box->AddChild<T>();
        const std::shared_ptr<T> first = box->AddChild<T>(nullptr, true);
        const std::shared_ptr<T> afterAnchor = box->AddChild<T>(anchor.get(), false);
        const std::shared_ptr<T> beforeAnchor = box->AddChild<T>(anchor.get(), true);
        ASSERT_TRUE(last && first && afterAnchor && beforeAnchor);
        // The anchor and last come first as a pair, first goes in front of both, and the two
        // anchored children then close in on either side of the anchor.
        EXPECT_EQ(Children(*box), (std::vector<Widget*>{first.get(), beforeAnchor.get(), anchor.get(),
                                                        afterAnchor.get(), last.get()}));
        ExpectFramesInStep(*box);
        EXPECT_EQ(first->GetType(), T::kTypeId);
        EXPECT_EQ(first->GetSelf(), first) << "the new child holds its self link";
        EXPECT_EQ(first->GetParent(), box.get());
        // The stranger is alive and in the same window, under a sibling panel. Being somewhere in
        // the tree is not enough: an anchor has to be a direct child.
        EXPECT_EQ(box->AddChild<T>(stranger.get(), false), nullptr) << "an anchor of another parent";
        EXPECT_EQ(leaf->AddChild<T>(), nullptr) << "a parent without a content frame";
        EXPECT_EQ(box->GetChildren().size(), 5u);
        EXPECT_TRUE(leaf->GetChildren().empty());
    };
    check.operator()<Button>();
    check.operator()<Window>();
    check.operator()<Panel>();
    check.operator()<Header>();
    check.operator()<Label>();
}

TEST(UIWidgetBase, TreeQueries) {
    FixtureFactories fixtures;
    UI ui;
    std::shared_ptr<Window> w = ui.CreateWindow("w");
    // The tree is w with p1 holding deepA and p1b, and p2 holding directA. Both widgets named "a"
    // sit at the same depth, so their order in the tree decides which one is found from w.
    std::shared_ptr<Widget> p1 = w->AddByType(303);
    std::shared_ptr<Widget> p2 = w->AddByType(303);
    std::shared_ptr<Widget> deepA = p1->AddByType(301);
    std::shared_ptr<Widget> p1b = p1->AddByType(301);
    std::shared_ptr<Widget> directA = p2->AddByType(301);
    deepA->name = "a";
    directA->name = "a";
    p2->name = "p2";
    // HasChild looks through the whole subtree but does not count the widget itself, whereas
    // IndexOfChild below knows direct children alone and gives -1 for a deeper one.
    EXPECT_TRUE(w->HasChild(deepA.get()));
    EXPECT_FALSE(w->HasChild(w.get()));
    EXPECT_FALSE(p1->HasChild(directA.get()));
    EXPECT_EQ(w->IndexOfChild(p2.get()), 1);
    EXPECT_EQ(w->IndexOfChild(deepA.get()), -1);
    EXPECT_EQ(p2->FindChildByName("a"), directA.get());
    EXPECT_EQ(w->FindChildByName("a"), deepA.get()) << "no direct child: the first child's subtree first";
    EXPECT_EQ(w->FindChildByName("p2"), p2.get()) << "a direct child before a deeper one";
    EXPECT_EQ(w->FindChildByName("none"), nullptr);
    // deepA is the first child, so the step back goes to its parent; p1b has an earlier sibling
    // and goes there instead.
    EXPECT_EQ(deepA->PrevOrParent(), p1.get());
    EXPECT_EQ(p1b->PrevOrParent(), deepA.get());
    // p1b is the last child of p1, so the search climbs to p1 and takes its next sibling. From
    // directA the climb finds no later sibling at any level and ends in null.
    EXPECT_EQ(p1b->NextInTree(), p2.get());
    EXPECT_EQ(directA->NextInTree(), nullptr);
    EXPECT_EQ(p1->NextSibling(), p2.get());
    EXPECT_EQ(p1->PrevSibling(), nullptr);
    EXPECT_EQ(w->NextSibling(), nullptr);
    EXPECT_EQ(deepA->FindRoot(), w.get());
    EXPECT_EQ(deepA->FindWindow(), w.get());
    // Visibility is decided by the ancestors as well: hiding p1 hides deepA, whose own flag is
    // unchanged, and leaves the branch under p2 visible.
    p1->visible = false;
    EXPECT_FALSE(deepA->IsVisibleInTree());
    EXPECT_TRUE(directA->IsVisibleInTree());
    w->enabled = false;
    EXPECT_FALSE(directA->IsEnabledInTree());
    deepA->selected = directA->selected = p2->selected = true;
    std::vector<std::shared_ptr<Widget>> sel;
    w->CollectSelected(sel);
    // Parents come before their children, in child order. By now p1 is hidden and w disabled, yet
    // deepA is still collected, so neither state cuts a branch off.
    EXPECT_EQ(sel, (std::vector<std::shared_ptr<Widget>>{deepA, p2, directA}));
    w->ClearSelection();
    sel.clear();
    w->CollectSelected(sel);
    EXPECT_TRUE(sel.empty());
    // Composite ancestors: a vector box's parts report to it.
    std::shared_ptr<Widget> vec = w->AddByType(308);
    std::shared_ptr<Widget> part = vec->AddByType(306);
    EXPECT_EQ(part->FindCompositeAncestor(), vec.get());
    EXPECT_TRUE(part->HasCompositeAncestor());
    // The search starts at the parent, so the vector box does not count as its own ancestor. The
    // button panel query below follows the same rule.
    EXPECT_FALSE(vec->HasCompositeAncestor());
    std::shared_ptr<Widget> bp = w->AddByType(312);
    std::shared_ptr<Widget> inBp = bp->AddByType(301);
    EXPECT_EQ(inBp->FindButtonPanelAncestor(), bp.get());
    EXPECT_EQ(bp->FindButtonPanelAncestor(), nullptr);
}

TEST(UIWidgetBase, MemoryPixelsAndTrimming) {
    UI ui;
    std::shared_ptr<Window> w = ui.CreateWindow("w");
    std::shared_ptr<Widget> leaf = w->AddByType(301);
    leaf->luaEvents = {{WidgetEvent::OnPress, "a"}, {WidgetEvent::OnHover, "b"}};
    // The events are set first because they belong to the widget whose size is taken. The window's
    // total further down also includes its child's whole size.
    EXPECT_EQ(leaf->ComputeMemorySize(), leaf->frame.ComputeMemorySize(leaf.get()) + 424 + leaf->MemoryUsage());
    EXPECT_EQ(w->ComputeMemorySize(),
              w->frame.ComputeMemorySize(w.get()) + 344 + w->MemoryUsage() + leaf->ComputeMemorySize());
    struct Case {
        float in, out;
    };
    // At scale 1 halves round away from zero: 2.5 gives 3 and -2.5 gives -3, where rounding halves
    // to even would give 2 and -2.
    for (const Case& c : {Case{2.5f, 3}, Case{-2.5f, -3}, Case{2.4f, 2}, Case{0, 0}})
        EXPECT_EQ(leaf->ToPixels(c.in), c.out) << c.in;
    // At scale 2, 7 pixels are 3.5 units and round to 4. In the other direction 1.5 becomes 3 and
    // -1.25 becomes -2.5, which rounds to -3.
    ui.ApplyScale(2);
    EXPECT_EQ(leaf->FromPixels(7), 4);
    EXPECT_EQ(leaf->ToPixels(TVector2<float>{1.5f, -1.25f}), (TVector2<float>{3, -3}));
    // Only space characters at the two ends go: inner spaces and tabs stay, and a string made of
    // spaces becomes empty.
    for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
             {"  a b  ", "a b"}, {"   ", ""}, {"", ""}, {"\ta\t", "\ta\t"}, {"x", "x"}})
        EXPECT_EQ(Widget::TrimSpaces(in), out) << in;
}

TEST(UIWidgetBase, DetachAndInsertKeepBothListsInStep) {
    FixtureFactories fixtures;
    UI ui;
    std::shared_ptr<Window> w = ui.CreateWindow("w");
    std::shared_ptr<Widget> box = w->AddByType(303);
    std::shared_ptr<Widget> a = box->AddByType(301), b = box->AddByType(301), c = box->AddByType(301);
    // The local shared pointers keep detached children alive. The order goes from a, b, c to a, c,
    // and putting b after c gives a, c, b; a second detach finds no such child and returns false.
    ASSERT_TRUE(box->DetachChild(b.get()));
    EXPECT_FALSE(b->IsDestroyed()) << "a detached child lives on";
    EXPECT_FALSE(box->DetachChild(b.get()));
    ASSERT_TRUE(box->InsertChildAfter(b, c.get()));
    EXPECT_EQ(Children(*box), (std::vector<Widget*>{a.get(), c.get(), b.get()}));
    ExpectFramesInStep(*box);
    ASSERT_TRUE(box->DetachChild(c.get()));
    ASSERT_TRUE(box->InsertChildAfter(c, nullptr));
    EXPECT_EQ(Children(*box), (std::vector<Widget*>{c.get(), a.get(), b.get()})) << "no after: first";
    ExpectFramesInStep(*box);
    FixtureLeaf stranger(nullptr, nullptr);
    // The list is now c, b. The failed insert must leave it and the frames as they are, and a
    // stays detached, to be torn down by hand.
    ASSERT_TRUE(box->DetachChild(a.get()));
    EXPECT_FALSE(box->InsertChildAfter(a, &stranger));
    EXPECT_EQ(box->GetChildren().size(), 2u) << "nothing changes when after is no child";
    // The mark goes first and Destroy second, the same pair used wherever these tests tear a
    // widget down directly.
    a->MarkDestroyed(); // a detached widget lives until its teardown
    a->Destroy();

    // Moving a subtree into another window: it and its non-window descendants follow.
    std::shared_ptr<Window> other = ui.CreateWindow("other");
    std::shared_ptr<Widget> target = other->AddByType(303);
    std::shared_ptr<Widget> inner = b->GetType() == 301 ? box->AddByType(303) : nullptr;
    std::shared_ptr<Widget> grandchild = inner->AddByType(301);
    // A window nested in the moved subtree is the boundary: grandchild gets the new window, while
    // inSub keeps subWindow as its window although its whole branch moved.
    std::shared_ptr<Widget> subWindow = inner->AddByType(302);
    std::shared_ptr<Widget> inSub = subWindow->AddByType(301);
    ASSERT_TRUE(box->DetachChild(inner.get()));
    ASSERT_TRUE(target->InsertChildAfter(inner, nullptr));
    EXPECT_EQ(grandchild->FindWindow(), other.get());
    EXPECT_EQ(subWindow->FindWindow(), subWindow.get());
    EXPECT_EQ(inSub->FindWindow(), subWindow.get());
    ExpectFramesInStep(*target);
    // The old parent is checked too, since a move that left the frame behind would show there and
    // not in the target.
    ExpectFramesInStep(*box);
}

TEST(UIWidgetBase, RemovalTearsTheSubtreeDownOnceEach) {
    FixtureFactories fixtures;
    UI ui;
    std::shared_ptr<Window> w = ui.CreateWindow("w");
    std::shared_ptr<Widget> box = w->AddByType(303);
    std::shared_ptr<Widget> a = box->AddByType(303), b = box->AddByType(301);
    std::shared_ptr<Widget> aa = a->AddByType(301);
    b->MarkDestroyed(); // already torn down by someone else: not again
    b->Destroy();
    // The link is a strong reference to a child of the same box. Teardown has to drop it, or the
    // box would keep b alive for as long as the box itself lives.
    box->linkWidget = b;
    std::weak_ptr<Widget> weakBox = box;
    // Reads through this pointer are good as long as the local box holds its reference, that is
    // until box.reset() below.
    Widget* boxRaw = box.get();
    w->RemoveChild(box);
    EXPECT_TRUE(boxRaw->IsDestroyed());
    EXPECT_TRUE(boxRaw->GetChildren().empty());
    EXPECT_TRUE(boxRaw->frame.Children.empty()) << "the content frame lists no child frames";
    EXPECT_EQ(boxRaw->GetParent(), nullptr);
    EXPECT_EQ(boxRaw->FindWindow(), nullptr);
    EXPECT_EQ(boxRaw->GetSelf(), nullptr);
    EXPECT_EQ(boxRaw->linkWidget, nullptr);
    EXPECT_TRUE(a->IsDestroyed());
    EXPECT_TRUE(aa->IsDestroyed());
    EXPECT_TRUE(a->GetChildren().empty());
    EXPECT_TRUE(w->GetChildren().empty());
    EXPECT_TRUE(w->GetContentFrame()->Children.empty());
    // The test's own reference was the last one: an entry left in the parent's list or a surviving
    // self link would keep the weak pointer from expiring.
    box.reset();
    EXPECT_TRUE(weakBox.expired()) << "freed once the last outside reference goes";
    // A destroyed window frees its tree.
    std::weak_ptr<Widget> weakA = a;
    a.reset();
    aa.reset();
    b.reset();
    EXPECT_TRUE(weakA.expired());
    std::weak_ptr<Window> weakW = w;
    // The tree is the sole owner of this child, so its expiry shows that the window really let go
    // of its children.
    std::weak_ptr<Widget> kid = w->AddByType(301);
    ui.DestroyWindow(w);
    w.reset();
    EXPECT_TRUE(weakW.expired());
    EXPECT_TRUE(kid.expired());
}

// ---- the teardown's order and what each widget sees of it ---------------------------------------

// What a traced panel saw of itself and of the others when its own part of a teardown ran.
struct TearDownSeen {
    const Widget* widget;
    bool destroyed;
    const Widget* parent;
    const Window* window;
    // Taken from the frame and not from the widget, so it tells whether the frame could still
    // reach its UI at that moment.
    const UI* ui;
    std::size_t freedBefore; // traced panels freed before this one's part ran
    bool linksSound;         // no traced panel alive pointed at a freed one
};

// A panel that records its own part of a teardown. The sets hold addresses taken at
// construction, so a link to a freed panel is found without reading the freed memory.
class TracedPanel : public Panel {
public:
    // The frame's address is recorded with its owner because a frame's Parent link names a frame,
    // and the check has to get from there back to a panel.
    TracedPanel(UI* ui, Widget* parent) : Panel(ui, parent) {
        tearDownHook_ = true;
        Made().insert(this);
        Alive().insert(this);
        Frames()[&frame] = this;
    }
    // The address leaves Alive but stays in Made and Frames. That difference is what marks a link
    // as dangling; erased from all of them, a freed panel would look like any untraced pointer.
    ~TracedPanel() override {
        Alive().erase(this);
        ++Freed();
    }
    static std::set<const Widget*>& Alive() {
        static std::set<const Widget*> alive;
        return alive;
    }
    static std::set<const Widget*>& Made() {
        static std::set<const Widget*> made;
        return made;
    }
    static std::map<const UIFrame*, const Widget*>& Frames() {
        static std::map<const UIFrame*, const Widget*> frames;
        return frames;
    }
    // A running total over all rounds that is not reset, so expectations start from its value just
    // before the teardown.
    static std::size_t& Freed() {
        static std::size_t freed = 0;
        return freed;
    }
    static std::vector<TearDownSeen>& Log() {
        static std::vector<TearDownSeen> log;
        return log;
    }

protected:
    void OnTearDown() override {
        bool sound = true;
        // Looks at all living panels, not just this one, since any of them could be holding a link
        // to a panel already freed.
        for (const Widget* w : Alive()) {
            // A null or untraced parent is not in Made and passes. An address that was made but is
            // no longer alive belongs to a freed panel.
            if (Made().count(w->GetParent()) != 0 && Alive().count(w->GetParent()) == 0)
                sound = false;
            if (const auto it = Frames().find(w->frame.Parent); it != Frames().end() && Alive().count(it->second) == 0)
                sound = false;
        }
        // The values are in the order of the struct's fields, and all are read now, in the middle
        // of the teardown, because later they would show the finished state.
        Log().push_back({this, IsDestroyed(), GetParent(), FindWindow(), frame.GetUI(), Freed(), sound});
    }
};

std::shared_ptr<Widget> MakeTraced(Widget& parent) { return std::make_shared<TracedPanel>(nullptr, &parent); }

// The reference order, from the tree as it stands: each traced panel not torn down before
// in child order, parents first. A panel whose link is the last reference to a detached
// widget frees it at its visit, and that widget's children are torn down there, each
// still seeing that widget as its parent (and no UI: its top is that detached widget);
// they are all freed before the walk goes on.
struct ExpectedPart {
    const Widget* widget;
    const Widget* parent;
    const Window* window;
    const UI* ui;
    std::size_t freed; // traced panels freed before its part
};
// Must run while the tree is still whole, because it reads the child lists and links that the
// teardown takes apart. freed is carried by reference through the whole walk, so later entries see
// what earlier visits released.
void PreOrder(Widget* w, const Widget* parentSeen, const Window* windowSeen, const UI* ui,
              std::vector<ExpectedPart>& out, std::size_t& freed) {
    // A widget torn down before gets no second part, and the return also skips everything below
    // it.
    if (w->IsDestroyed())
        return;
    // Untraced widgets, such as a nested window, add no entry of their own, but their children are
    // still walked.
    const bool traced = dynamic_cast<TracedPanel*>(w) != nullptr;
    if (traced)
        out.push_back({w, parentSeen, windowSeen, ui, freed});
    // With any other owner the dropped link would free nothing, so the detached tree would not be
    // torn down here.
    if (traced && w->linkWidget && w->linkWidget.use_count() == 1) {
        const std::size_t before = out.size();
        for (const auto& c : w->linkWidget->GetChildren())
            PreOrder(c.get(), w->linkWidget.get(), nullptr, nullptr, out, freed);
        // Added after the walk, not during it: the detached panels all see the old count and later
        // ones the new. In the mixed shape that is three traced panels; their top is a plain Panel
        // and is not counted.
        freed += out.size() - before;
    }
    // Below the top, a widget's part sees neither parent nor window, because it has been cut from
    // both by then; the UI is still reachable.
    for (const auto& c : w->GetChildren())
        PreOrder(c.get(), nullptr, nullptr, ui, out, freed);
}

// Tears trees of three shapes down three ways (the window deleted, a subtree removed from
// a live window, the UI shut down) against the reference: the order of the widgets' own
// parts and what each saw, nothing freed (and no link left to a freed widget) before
// every part had run, and afterwards widgets held outside are whole tops of their own and
// the UI forgets the rest.
TEST(UIWidgetBase, TeardownRunsEachPartInChildOrderAndLeavesHeldWidgetsWhole) {
    test::EnsureUITypes();
    const Widget::Factory old = Widget::SetFactory(303, &MakeTraced);
    enum class Way { DeleteWindow, RemoveSubtree, Shutdown };
    enum class Shape { Wide, Chain, Mixed };
    for (const Way way : {Way::DeleteWindow, Way::RemoveSubtree, Way::Shutdown})
        for (const Shape shape : {Shape::Wide, Shape::Chain, Shape::Mixed}) {
            SCOPED_TRACE(testing::Message() << "way " << int(way) << " shape " << int(shape));
            // Taken before the UI exists, so the counts at the end of the round compare with a
            // state free of this round's widgets.
            const std::size_t bare = Widget::GetLiveWidgets().size();
            // Stale addresses must go between rounds: a window allocated where an old panel was
            // would be in Made but not in Alive, and would be reported as a freed parent.
            TracedPanel::Frames().clear();
            TracedPanel::Made().clear();
            UI ui;
            std::shared_ptr<Window> w = ui.CreateWindow("w");
            std::shared_ptr<Widget> top = w->AddByType(303); // the subtree removed
            std::vector<std::shared_ptr<Widget>> all, held;
            if (shape == Shape::Wide) {
                for (int i = 0; i < 40; ++i)
                    all.push_back(top->AddByType(303));
                // The first, a middle and the last child are held, so survivors at both ends of
                // the list and inside it are covered.
                held = {all[0], all[17], all[39]};
            } else if (shape == Shape::Chain) {
                Widget* at = top.get();
                // Each new panel goes under the one before, 30 levels below top; emplace_back
                // returns the stored pointer, which becomes the next parent.
                for (int i = 0; i < 30; ++i)
                    at = all.emplace_back(at->AddByType(303)).get();
                held = {all[5], all[29]};
            } else {
                // Panels holding panels, a nested window with panels in it, a child torn
                // down before and put back, and a link that is the last reference to a
                // detached panel with children of its own.
                for (int i = 0; i < 12; ++i) {
                    // The inner loop adds 0, 1, 2, 3 children in turn, 30 panels in all. all[3] is
                    // the third child of top, all[5] its second child, all[6] the fourth child of
                    // top and all[7] the first child of that.
                    all.push_back(top->AddByType(303));
                    Widget* mid = all.back().get();
                    for (int j = 0; j < i % 4; ++j)
                        all.push_back(mid->AddByType(303));
                }
                std::shared_ptr<Widget> nested = all[3]->AddByType(302);
                ASSERT_NE(nested, nullptr);
                for (int j = 0; j < 3; ++j)
                    all.push_back(nested->AddByType(303));
                std::shared_ptr<Widget> gone = all[5]->AddByType(303);
                // Torn down and then put back in the list, so the coming teardown meets a child
                // already destroyed and must not run its part again.
                gone->MarkDestroyed();
                gone->Destroy();
                ASSERT_TRUE(all[5]->InsertChildAfter(gone, nullptr));
                auto loose = std::make_shared<Panel>(nullptr, nullptr);
                loose->AddByType(303);
                loose->AddByType(303)->AddByType(303);
                // The move makes the link the single owner. A copy would leave a count of 2 and
                // the reference walk would pass over this tree.
                all[7]->linkWidget = std::move(loose);
                held = {gone, all[2], all[3], all[5], all[12]};
            }
            ui.SetHoveredWidget(all[all.size() / 2]);
            ASSERT_EQ(ui.GetHoveredWidget(), all[all.size() / 2]);
            // Focus may be refused, so the result is kept and the clearing of the focus is checked
            // only where it was taken.
            const bool focused = ui.SetFocusedWidget(all.back()) && ui.GetFocusedWidget() == all.back();
            std::vector<ExpectedPart> expected;
            std::size_t freed = TracedPanel::Freed();
            // When the subtree alone goes, its top still sees the live window as its parent during
            // its part. In the other two ways the window goes first, and top is then an inner
            // widget like the rest.
            if (way == Way::RemoveSubtree)
                PreOrder(top.get(), w.get(), w.get(), &ui, expected, freed);
            else
                PreOrder(top.get(), nullptr, nullptr, &ui, expected, freed);
            // Without these references the tree owns everything outside held, so a panel freed too
            // early would show in the counts and not be kept alive by the test.
            all.clear();
            Widget* topRaw = top.get();
            top.reset();
            TracedPanel::Log().clear();
            // Reset so that the later check sees the mark made by the removal and not one left
            // from building the tree.
            w->dirty = false;
            if (way == Way::DeleteWindow)
                ui.DestroyWindow(w);
            else if (way == Way::RemoveSubtree)
                w->RemoveChild(topRaw);
            else
                ui.Shutdown();

            const std::vector<TearDownSeen>& log = TracedPanel::Log();
            // An assertion and not an expectation, because the loop indexes both lists by the same
            // i.
            ASSERT_EQ(log.size(), expected.size());
            for (std::size_t i = 0; i < log.size(); ++i) {
                SCOPED_TRACE(i);
                EXPECT_EQ(log[i].widget, expected[i].widget);
                EXPECT_TRUE(log[i].destroyed);
                EXPECT_EQ(log[i].parent, expected[i].parent);
                EXPECT_EQ(log[i].window, expected[i].window);
                EXPECT_EQ(log[i].ui, expected[i].ui);
                EXPECT_EQ(log[i].freedBefore, expected[i].freed) << "no widget goes before every part ran";
                EXPECT_TRUE(log[i].linksSound);
            }
            EXPECT_EQ(ui.GetHoveredWidget(), nullptr);
            if (focused) {
                EXPECT_EQ(ui.GetFocusedWidget(), nullptr);
            }
            // Held widgets outlive the teardown as empty tops: no parent, no children, depth 0 and
            // themselves as root. Any link left here would point at freed memory once the others
            // are gone.
            for (const auto& h : held) {
                EXPECT_TRUE(h->IsDestroyed());
                EXPECT_EQ(h->GetParent(), nullptr);
                EXPECT_EQ(h->frame.Parent, nullptr);
                EXPECT_EQ(h->GetDepth(), 0);
                EXPECT_EQ(h->FindRoot(), h.get());
                EXPECT_EQ(h->FindWindow(), nullptr);
                EXPECT_EQ(h->GetSelf(), nullptr);
                EXPECT_TRUE(h->GetChildren().empty());
                EXPECT_TRUE(h->frame.Children.empty()) << "its children's frames left its frame";
            }
            if (way == Way::RemoveSubtree) {
                EXPECT_TRUE(w->GetChildren().empty());
                EXPECT_TRUE(w->GetContentFrame()->Children.empty());
                EXPECT_FALSE(w->IsDestroyed());
                EXPECT_TRUE(w->dirty);
                // Brings this way to the same end as the other two, with the window torn down, so
                // the live counts below hold for all three.
                ui.Shutdown();
            }
            w.reset();
            // Nothing but the held widgets is left; once they are dropped the count must return to
            // where the round began.
            EXPECT_EQ(Widget::GetLiveWidgets().size(), bare + held.size());
            held.clear();
            EXPECT_EQ(Widget::GetLiveWidgets().size(), bare);
            EXPECT_TRUE(TracedPanel::Alive().empty());
        }
    Widget::SetFactory(303, old);
}

TEST(UIWidgetBase, LookFromTheStyleAndTheDefaultStyle) {
    FixtureFactories fixtures;
    // Before a UI: the built-in record.
    const UIStyle& builtIn = GetUIStyle(nullptr);
    EXPECT_EQ(builtIn.Rounding, 6);
    EXPECT_EQ(builtIn.WindowBg, (Colori{32, 42, 51, 255}));
    // Has neither UI nor parent, so its rounding has to come from the built-in record, 6.
    Widget lone(nullptr, nullptr);
    EXPECT_EQ(lone.GetEffectiveRounding(), 6);

    test::TestUI t;
    t.ui.GetStyle().Rounding = 7;
    std::shared_ptr<Widget> box = t.window->AddByType(303);
    std::shared_ptr<Widget> leaf = box->AddByType(301);
    struct Case {
        UIPropertyMode parentMode, childMode;
        float parentRounding, childRounding, expected;
    };
    using M = UIPropertyMode;
    // Each source has its own number: 5 and 9 are the stored values, 21 the box's class default, 7
    // the style's. When both inherit, the search goes past the box and its unused 5 to what lies
    // above it, 14.
    for (const Case& c : {Case{M::Override, M::Inherit, 5, 0, 5}, Case{M::Default, M::Inherit, 5, 0, 21},
                          Case{M::Inherit, M::Inherit, 5, 0, 14}, Case{M::Override, M::Override, 5, 9, 9},
                          Case{M::Override, M::Default, 5, 9, 7}}) {
        box->roundingMode = c.parentMode;
        box->rounding = c.parentRounding;
        leaf->roundingMode = c.childMode;
        leaf->rounding = c.childRounding;
        EXPECT_EQ(leaf->GetEffectiveRounding(), c.expected) << int(c.parentMode) << " " << int(c.childMode);
    }
    // The window's own background colour, every other type the panel's.
    t.ui.GetStyle().WindowBg = {1, 2, 3, 255};
    t.ui.GetStyle().PanelBg = {4, 5, 6, 255};
    t.window->SetBgFrame(true);
    leaf->SetBgFrame(true);
    EXPECT_EQ(t.window->frame.GetTextureName(), "solid");
    EXPECT_EQ(t.window->frame.GlyphColor, (Colori{1, 2, 3, 255}));
    EXPECT_EQ(t.window->frame.GlyphStretch, UITextureScaleMode::FrameStretch);
    EXPECT_EQ(leaf->frame.GetTextureName(), "solid");
    EXPECT_EQ(leaf->frame.GlyphColor, (Colori{4, 5, 6, 255}));
    leaf->SetBgFrame(false);
    EXPECT_FALSE(leaf->bgFrame);
    EXPECT_EQ(leaf->frame.GetTextureName(), "");
    // Text settings reach the frame's text; ApplyLook puts the stored look back.
    t.label->fontSize = 2;
    t.label->fontName = "InterB";
    t.label->textAlign = {1, 0};
    t.label->textColor = {9, 8, 7, 255};
    t.label->ApplyLook();
    // The stored 2 arrives as 40, so fontSize is converted on its way to the text and not passed
    // on as it stands.
    EXPECT_EQ(t.label->Text().fontSize, 40);
    EXPECT_EQ(t.label->Text().fontName, "InterB");
    EXPECT_EQ(t.label->Text().align, (TVector2<float>{1, 0}));
    EXPECT_EQ(t.label->GetTextColor(), (Colori{9, 8, 7, 255}));
    // Unlike the fields written above, the setter reaches the text without a call to ApplyLook.
    t.label->SetFontBold(true);
    EXPECT_TRUE(t.label->Text().bold);
    EXPECT_EQ(leaf->GetTextColor(), (Colori{255, 255, 255, 255})) << "no text: opaque white";
    // The metrics of each type.
    const UIStyle& s = t.ui.GetStyle();
    struct Metric {
        std::uint16_t type;
        TVector2<float> padding, margin;
        float rounding;
    };
    // Expectations are read from the live style and not written as numbers, so they follow the
    // changes made above. Types 301 and 303 are left out: the fixtures stand in for them here, and
    // the box has its own rounding.
    for (const Metric& m :
         {Metric{302, s.Padding, s.Margin, s.RoundingWindow}, Metric{306, s.PaddingInputbox, s.Margin, s.RoundingInputbox},
          Metric{308, s.PaddingVectorbox, s.Margin, s.Rounding}, Metric{334, {0, 0}, s.MarginSeparator, s.Rounding},
          Metric{307, s.Padding, s.Margin, s.Rounding}}) {
        std::shared_ptr<Widget> made = t.window->AddByType(m.type);
        ASSERT_NE(made, nullptr) << m.type;
        EXPECT_EQ(made->GetDefaultPadding(s), m.padding) << m.type;
        EXPECT_EQ(made->GetDefaultMargin(s), m.margin) << m.type;
        EXPECT_EQ(made->GetDefaultRounding(s), m.rounding) << m.type;
    }
}

TEST(UIWidgetBase, WidgetsCrossIntoLuaAsTheirOwnClasses) {
    test::EnsureUITypes();
    yq::test::LogCapture log;
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    LuaReg_MathValues(L);
    UI::LuaReg(L, true);
    UI ui;
    std::shared_ptr<Window> w = ui.CreateWindow("w");
    struct Case {
        std::uint16_t type;
        const char* className;
    };
    for (const Case& c : {Case{301, "Button"}, Case{302, "Window"}, Case{303, "Panel"}, Case{304, "Header"},
                          Case{305, "Checkbox"}, Case{306, "Inputbox"}, Case{307, "Label"}, Case{308, "Vectorbox"},
                          Case{309, "Slider"}, Case{310, "Selectbox"}, Case{311, "Colorbox"}, Case{312, "ButtonPanel"},
                          Case{334, "Separator"}, Case{335, "Graph"}}) {
        std::shared_ptr<Widget> made = w->AddByType(c.type);
        Widget::GetSelfIntoLuaObj(made, L);
        ASSERT_EQ(lua_type(L, -1), LUA_TUSERDATA) << c.className;
        // luaL_getmetafield pushes the name on success and nothing on failure, so the single pop
        // below matches the passing case and leaves the userdata on top.
        ASSERT_TRUE(luaL_getmetafield(L, -1, "__name")) << c.className;
        EXPECT_STREQ(lua_tostring(L, -1), c.className);
        lua_pop(L, 1);
        EXPECT_EQ(Widget::GetWidgetFromLuaObj(L, -1), made.get()) << c.className;
        // Each round leaves the stack empty, which the check of index 1 further down relies on.
        lua_pop(L, 1);
    }
    // A destroyed widget and a bare base value push nil; other values are no widget.
    std::shared_ptr<Widget> gone = w->AddByType(301);
    // The local pointer keeps the object alive, so it is the destroyed state and not a null
    // pointer that makes the push give nil.
    w->RemoveChild(gone);
    Widget::GetSelfIntoLuaObj(gone, L);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
    log.Clear();
    Widget::GetSelfIntoLuaObj(std::make_shared<Widget>(), L);
    EXPECT_TRUE(lua_isnil(L, -1));
    EXPECT_TRUE(log.Contains("Widget::GetSelfIntoLuaObj: unknown widget type"));
    lua_pop(L, 1);
    // The stack is empty here, so index 1 names no value at all, a case Lua keeps apart from nil,
    // which comes next.
    EXPECT_EQ(Widget::GetWidgetFromLuaObj(L, 1), nullptr) << "none";
    lua_pushnil(L);
    EXPECT_EQ(Widget::GetWidgetFromLuaObj(L, -1), nullptr);
    lua_pop(L, 1);
    // Clears the message of the bare widget's push, so the one found below comes from the table.
    log.Clear();
    lua_newtable(L);
    EXPECT_EQ(Widget::GetWidgetFromLuaObj(L, -1), nullptr);
    EXPECT_TRUE(log.Contains("Widget::GetWidgetFromLuaObj: unknown widget type"));
    lua_pop(L, 1);
    // The widgets are torn down while the Lua state is still open. lua_close then finalizes the
    // userdata left over from the pushes above.
    ui.Shutdown();
    lua_close(L);
}

} // namespace
} // namespace yq::ui
