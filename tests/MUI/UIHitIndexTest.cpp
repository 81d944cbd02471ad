// The hit test through the children's grid index answers exactly as a plain walk of every
// frame: random trees of many children (hidden ones, paint transforms, hits across the
// margin, rectangles that are inverted, huge or not numbers), points inside, outside and
// on the edges, and every kind of change made between two hits without a layout.

#include "UITestSupport.h"

#include "MUI/UIButton.h"
#include "MUI/UIHitIndex.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace yq::ui {
namespace {

bool Holds(const UIRect& r, TVector2<float> q) { return !(q.x < r.x0 || q.x > r.x1 || q.y < r.y0 || q.y > r.y1); }

UIRect HitRectOf(const UIFrame& f) {
    UIRect hit = f.Rect;
    if (f.HitIncludesMargin) {
        hit.x0 -= f.MarginPx.x;
        hit.x1 += f.MarginPx.x;
        if (f.Parent != nullptr) {
            hit.y0 = f.Parent->Rect.y0;
            hit.y1 = f.Parent->Rect.y1;
        } else {
            hit.y0 -= f.MarginPx.y;
            hit.y1 += f.MarginPx.y;
        }
    }
    return hit;
}

// The hit as the walk of every frame finds it: the last frame in drawing order that
// holds the point inside all its ancestors, the point mapped through each transform.
void Walk(UIFrame* f, TVector2<float> q, int depth, UIFrame*& result) {
    if (!f->IsShown())
        return;
    if (f->HasPaintTransform() && f->Scale.x != 0.0f && f->Scale.y != 0.0f) {
        const TVector2<float> t = f->GetTranslatePx();
        const TVector2<float> pivot{f->Rect.x0 + (f->Rect.x1 - f->Rect.x0) * f->ScaleOrigin.x,
                                    f->Rect.y0 + (f->Rect.y1 - f->Rect.y0) * f->ScaleOrigin.y};
        q = {(q.x - t.x - pivot.x) / f->Scale.x + pivot.x, (q.y - t.y - pivot.y) / f->Scale.y + pivot.y};
    }
    if (!Holds(HitRectOf(*f), q))
        return;
    result = f;
    if (depth < kYQMaxNesting)
        for (UIFrame* c : f->Children)
            Walk(c, q, depth + 1, result);
}

UIFrame* WalkHit(Window& w, TVector2<float> p) {
    const UIRect& W = w.frame.Rect;
    if (!(std::trunc(W.x1) > std::trunc(W.x0) && std::trunc(W.y1) > std::trunc(W.y0)))
        return nullptr;
    UIFrame* result = nullptr;
    Walk(&w.frame, p, 0, result);
    return result;
}

struct Tree {
    UI ui;
    std::shared_ptr<Window> window;
    std::vector<std::shared_ptr<Widget>> panels;
    std::mt19937 rng;

    explicit Tree(unsigned seed) : rng(seed) {
        test::EnsureUITypes();
        window = ui.CreateWindow("hits");
        window->SetHeader(false);
        window->frame.SetRect({0, 0, 1000, 800});
        window->GetWindowContentFrame()->SetRect({0, 0, 1000, 800});
    }
    float Uniform(float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); }
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

    // A rectangle as a flow would leave it, now and then an odd one.
    UIRect RandomRect() {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        switch (Pick(40)) {
        case 0: return {nan, 10, 50, 60};
        case 1: return {300, 300, 200, 350}; // inverted
        case 2: return {-1e30f, 0, 1e30f, 800};
        case 3: return {0, 0, std::numeric_limits<float>::infinity(), 20};
        case 4: return {0, 0, 1000, 800}; // covers all
        default: {
            const float x = std::round(Uniform(-20, 1000)), y = std::round(Uniform(-20, 800));
            return {x, y, x + std::round(Uniform(0, 90)), y + std::round(Uniform(0, 40))};
        }
        }
    }

    void Vary(UIFrame& f) {
        f.SetRect(RandomRect());
        switch (Pick(30)) {
        case 0: f.SetTranslate({Uniform(-30, 30), Uniform(-30, 30)}); break;
        case 1: f.SetScale({Uniform(0.5f, 2.0f), Uniform(0.5f, 2.0f)}); break;
        case 2: f.SetOpacity(0.5f); break;
        case 3:
            f.SetHitIncludesMargin(true);
            f.MarginPx = {Uniform(0, 10), Uniform(0, 10)};
            break;
        default: break;
        }
    }

    void Build(int panelCount, int subFrames) {
        UIFrame* content = window->GetContentFrame();
        for (int i = 0; i < panelCount; ++i) {
            std::shared_ptr<Widget> p = window->AddChild<Panel>();
            Vary(p->frame);
            if (Pick(12) == 0)
                p->SetVisible(false);
            if (i % 7 == 0)
                for (int k = 0; k < subFrames; ++k) {
                    UIFrame* s = p->frame.AddChildFrame();
                    const UIRect& r = p->frame.Rect;
                    const float x = std::round(Uniform(r.x0 - 5, r.x1)), y = std::round(Uniform(r.y0 - 5, r.y1));
                    s->SetRect({x, y, x + std::round(Uniform(0, 12)), y + std::round(Uniform(0, 8))});
                    if (Pick(10) == 0)
                        s->SetAttached(false);
                }
            panels.push_back(p);
        }
        (void)content;
    }

    // Points all over, past the edges, and on the edges of rectangles.
    std::vector<TVector2<float>> Points(int count) {
        std::vector<TVector2<float>> pts;
        for (int i = 0; i < count; ++i)
            pts.push_back({std::round(Uniform(-50, 1050)), std::round(Uniform(-50, 850))});
        for (int i = 0; i < count / 4 && !panels.empty(); ++i) {
            const UIRect& r = panels[static_cast<std::size_t>(Pick(static_cast<int>(panels.size())))]->frame.Rect;
            pts.push_back({r.x0, r.y0});
            pts.push_back({r.x1, r.y1});
            pts.push_back({r.x0, r.y1});
            pts.push_back({std::nextafter(r.x1, 2e9f), r.y0});
        }
        pts.push_back({std::numeric_limits<float>::quiet_NaN(), 100});
        pts.push_back({100, std::numeric_limits<float>::infinity()});
        return pts;
    }

    UIFrame* WalkHitAt(TVector2<float> p) { return WalkHit(*window, p); }

    // Every point twice (the index is built on the second hit at one generation).
    void ExpectSameHits(const char* what) {
        for (int round = 0; round < 2; ++round)
            for (const TVector2<float>& p : Points(300))
                ASSERT_EQ(window->FindFrameAt(p), WalkHit(*window, p)) << what << " at " << p.x << ", " << p.y;
    }
};

TEST(UIHitIndex, AnswersAsTheWalkOfEveryFrame) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        Tree t(seed);
        t.Build(40 + static_cast<int>(seed) * 7, 40);
        t.ExpectSameHits("fresh tree");
        EXPECT_TRUE(t.window->GetContentFrame()->EnsureHitIndex().IsCurrent(*t.window->GetContentFrame()))
            << "a frame of many children keeps an index once hit twice";
    }
}

// Each change between two hits, with no layout to rebuild anything: the index must not
// answer from the rectangles it was built from.
TEST(UIHitIndex, FollowsEveryChangeWithoutALayout) {
    enum Change { MoveRect, Transform, Untransform, MarginHits, Hide, Show, Remove, Insert, Detach, SubFrame, Scroll };
    const Change changes[] = {MoveRect, Transform, Untransform, MarginHits, Hide, Show,
                              Remove,   Insert,    Detach,      SubFrame,   Scroll};
    for (const Change change : changes) {
        for (unsigned seed = 100; seed < 104; ++seed) {
            Tree t(seed + 1000u * static_cast<unsigned>(change));
            t.Build(120, 40);
            t.ExpectSameHits("before the change");
            for (int step = 0; step < 12; ++step) {
                std::shared_ptr<Widget> p = t.panels[static_cast<std::size_t>(t.Pick(static_cast<int>(t.panels.size())))];
                switch (change) {
                case MoveRect: p->frame.SetRect(t.RandomRect()); break;
                case Transform: p->frame.SetTranslate({t.Uniform(-200, 200), t.Uniform(-200, 200)}); break;
                case Untransform:
                    p->frame.SetTranslate({0, 0});
                    p->frame.SetScale({1, 1});
                    p->frame.SetOpacity(1);
                    break;
                case MarginHits: p->frame.SetHitIncludesMargin(!p->frame.HitIncludesMargin); break;
                case Hide: p->SetVisible(false); break;
                case Show: p->SetVisible(true); break;
                case Remove: t.window->RemoveChild(p.get()); break;
                case Insert: {
                    std::shared_ptr<Widget> n = t.window->AddChild<Panel>(p.get(), t.Pick(2) == 0);
                    if (n) {
                        n->frame.SetRect(t.RandomRect());
                        t.panels.push_back(n);
                    }
                    break;
                }
                case Detach:
                    if (t.window->DetachChild(p.get()))
                        t.window->InsertChildAfter(p, nullptr);
                    break;
                case SubFrame:
                    if (!p->frame.Children.empty())
                        p->frame.Children[static_cast<std::size_t>(t.Pick(static_cast<int>(p->frame.Children.size())))]
                            ->SetRect(t.RandomRect());
                    break;
                case Scroll:
                    // The scroll area takes the children into its content frame and gives them back.
                    t.window->SetScrollY(step % 2 == 0);
                    t.window->GetContentFrame()->SetRect({0, 0, 1000, 800});
                    break;
                }
                t.ExpectSameHits("after a change");
            }
        }
    }
}

// Changes of every kind drawn at random, one after another with hits between them, and
// among them the changes the index does not count (a panel's own sub-frames moved, hidden,
// added or taken away, a panel's owner hidden): each hit still equals the walk's.
TEST(UIHitIndex, FollowsRandomChangesOfEveryKind) {
    for (unsigned seed = 500; seed < 508; ++seed) {
        Tree t(seed);
        t.Build(150, 6);
        t.ExpectSameHits("before the changes");
        for (int step = 0; step < 40; ++step) {
            std::shared_ptr<Widget> p = t.panels[static_cast<std::size_t>(t.Pick(static_cast<int>(t.panels.size())))];
            UIFrame& f = p->frame;
            switch (t.Pick(9)) {
            case 0: f.SetRect(t.RandomRect()); break;
            case 1: p->SetVisible(!p->IsVisible()); break;
            case 2: t.Vary(f); break;
            case 3:
                if (!f.Children.empty())
                    f.Children[static_cast<std::size_t>(t.Pick(static_cast<int>(f.Children.size())))]->SetRect(
                        t.RandomRect());
                break;
            case 4:
                if (!f.Children.empty()) {
                    UIFrame* s = f.Children[static_cast<std::size_t>(t.Pick(static_cast<int>(f.Children.size())))];
                    s->SetAttached(!s->IsAttached());
                }
                break;
            case 5: {
                // A sub-frame over the panel's middle, where the points land.
                UIFrame* s = t.Pick(2) == 0 ? f.AddChildFrame() : f.AddChildFrameFirst();
                const UIRect& r = f.Rect;
                s->SetRect({r.x0, r.y0, (r.x0 + r.x1) * 0.5f + 1, (r.y0 + r.y1) * 0.5f + 1});
                break;
            }
            case 6:
                if (!f.Children.empty())
                    f.RemoveChild(f.Children[static_cast<std::size_t>(t.Pick(static_cast<int>(f.Children.size())))]);
                break;
            case 7: t.window->RemoveChild(p.get()); break;
            default: {
                std::shared_ptr<Widget> n = t.window->AddChild<Panel>(p.get(), t.Pick(2) == 0);
                if (n) {
                    t.Vary(n->frame);
                    t.panels.push_back(n);
                }
                break;
            }
            }
            t.ExpectSameHits("after a random change");
        }
    }
}

// The index records each child's attached flag and owner and, for a child over a few
// leaves (a button over its label), those leaves' rectangles, flags and owners, so a hit
// there reads no frame. Every writer of what it copies is used between hits, on the
// children and on their sub-frames (moved, transformed, given margin hits, detached and
// attached, given children of their own, taken away and added past the recorded count,
// moved to another panel, given another owner), among owners hidden and shown: each hit
// still equals the plain walk's.
TEST(UIHitIndex, TheRecordedDescentFollowsEveryWriterOfWhatItCopies) {
    for (unsigned seed = 700; seed < 706; ++seed) {
        Tree t(seed);
        for (int i = 0; i < 120; ++i) {
            std::shared_ptr<Widget> p = t.Pick(3) == 0 ? t.window->AddByType(Button::kTypeId) : t.window->AddChild<Panel>();
            ASSERT_TRUE(p);
            const float x = std::round(t.Uniform(0, 960)), y = std::round(t.Uniform(0, 780));
            p->frame.SetRect({x, y, x + std::round(t.Uniform(4, 60)), y + std::round(t.Uniform(4, 30))});
            const int subs = t.Pick(static_cast<int>(UIHitIndex::kMaxRecordedKids) + 2);
            for (int k = static_cast<int>(p->frame.Children.size()); k < subs; ++k)
                p->frame.AddChildFrame();
            t.panels.push_back(p);
        }
        // A sub-frame somewhere over its parent, so the points below land on it.
        auto place = [&](UIFrame& s) {
            const UIRect& r = s.Parent->Rect;
            const float x = std::round(t.Uniform(r.x0 - 3, r.x1)), y = std::round(t.Uniform(r.y0 - 3, r.y1));
            s.SetRect({x, y, x + std::round(t.Uniform(1, 40)), y + std::round(t.Uniform(1, 20))});
        };
        for (const std::shared_ptr<Widget>& p : t.panels)
            for (UIFrame* s : p->frame.Children)
                place(*s);
        auto anySub = [&]() -> UIFrame* {
            for (int tries = 0; tries < 20; ++tries) {
                UIFrame& f = t.panels[static_cast<std::size_t>(t.Pick(static_cast<int>(t.panels.size())))]->frame;
                if (!f.Children.empty())
                    return f.Children[static_cast<std::size_t>(t.Pick(static_cast<int>(f.Children.size())))];
            }
            return nullptr;
        };
        // Every sub-frame's middle and corners, and the plain points, each twice.
        auto expectSame = [&](const std::string& what) {
            std::vector<TVector2<float>> pts = t.Points(120);
            for (const std::shared_ptr<Widget>& p : t.panels)
                for (const UIFrame* s : p->frame.Children) {
                    const UIRect& r = s->Rect;
                    pts.push_back({(r.x0 + r.x1) * 0.5f, (r.y0 + r.y1) * 0.5f});
                    pts.push_back({r.x0, r.y0});
                    pts.push_back({r.x1, r.y1});
                }
            for (int round = 0; round < 2; ++round)
                for (const TVector2<float>& p : pts)
                    ASSERT_EQ(t.window->FindFrameAt(p), t.WalkHitAt(p)) << what << " at " << p.x << ", " << p.y;
        };
        expectSame("before the changes");
        const char* names[] = {"a sub-frame moved",         "a sub-frame translated",       "a sub-frame scaled",
                               "a sub-frame faded",         "a sub-frame untransformed",    "a sub-frame's margin hits",
                               "a sub-frame detached",      "a sub-frame attached",         "a sub-frame's own child",
                               "a sub-frame's child taken", "a sub-frame added",            "a sub-frame added first",
                               "a sub-frame taken away",    "a sub-frame to another panel", "a sub-frame's owner",
                               "an owner hidden or shown",  "a panel's frame detached",     "a panel moved",
                               "a panel's own owner"};
        for (int step = 0; step < 45; ++step) {
            const int change = t.Pick(static_cast<int>(std::size(names)));
            std::shared_ptr<Widget> p = t.panels[static_cast<std::size_t>(t.Pick(static_cast<int>(t.panels.size())))];
            UIFrame* s = anySub();
            switch (change) {
            case 0:
                if (s)
                    place(*s);
                break;
            case 1:
                if (s)
                    s->SetTranslate({t.Uniform(-20, 20), t.Uniform(-20, 20)});
                break;
            case 2:
                if (s)
                    s->SetScale({t.Uniform(0.5f, 2.0f), t.Uniform(0.5f, 2.0f)});
                break;
            case 3:
                if (s)
                    s->SetOpacity(0.5f);
                break;
            case 4:
                if (s) {
                    s->SetTranslate({0, 0});
                    s->SetScale({1, 1});
                    s->SetOpacity(1);
                }
                break;
            case 5:
                if (s) {
                    s->MarginPx = {t.Uniform(0, 10), t.Uniform(0, 10)};
                    s->SetHitIncludesMargin(!s->HitIncludesMargin);
                }
                break;
            case 6:
                if (s)
                    s->SetAttached(false);
                break;
            case 7:
                if (s)
                    s->SetAttached(true);
                break;
            case 8:
                if (s)
                    s->AddChildFrame()->SetRect(s->Rect);
                break;
            case 9:
                if (s && !s->Children.empty())
                    s->RemoveChild(s->Children.back());
                break;
            case 10: place(*p->frame.AddChildFrame()); break;
            case 11: place(*p->frame.AddChildFrameFirst()); break;
            case 12:
                if (s)
                    s->Parent->RemoveChild(s);
                break;
            case 13:
                if (s) {
                    p->frame.InsertChild(static_cast<std::size_t>(t.Pick(3)), s);
                    place(*s);
                }
                break;
            case 14:
                // Panels stay in the tree for the whole test, so an owner outlives its frames.
                if (s)
                    s->SetOwner(t.Pick(4) == 0 ? nullptr : p.get());
                break;
            case 15: p->SetVisible(!p->IsVisible()); break;
            case 16: p->frame.SetAttached(!p->frame.IsAttached()); break;
            case 17: t.Vary(p->frame); break;
            default: p->frame.SetOwner(t.Pick(2) == 0 ? nullptr : p.get()); break;
            }
            expectSame(std::string("after ") + names[change] + " (seed " + std::to_string(seed) + ")");
        }
        for (const std::shared_ptr<Widget>& p : t.panels)
            p->frame.SetOwner(p.get());
    }
}

// A frame listed by another parent leaves that list when inserted, so the hit generation
// of the frame that lists a child is the one its changes move.
TEST(UIHitIndex, AFrameIsListedOnceAndByItsParent) {
    UIFrame a, b, child;
    a.InsertChild(0, &child);
    const std::uint64_t before = a.GetHitGeneration();
    b.InsertChild(0, &child);
    EXPECT_TRUE(a.Children.empty());
    EXPECT_EQ(b.Children.size(), 1u);
    EXPECT_EQ(child.Parent, &b);
    EXPECT_NE(a.GetHitGeneration(), before);
    const std::uint64_t atB = b.GetHitGeneration();
    child.SetRect({1, 2, 3, 4});
    EXPECT_NE(b.GetHitGeneration(), atB);
}

// A frame taken out of a list (a widget detached) names no parent any more, so the changes
// made to it and below it afterwards reach no frame that may since be gone.
TEST(UIHitIndex, AFrameTakenOutOfItsListNamesNoParent) {
    UIFrame grand, parent, child;
    grand.InsertChild(0, &parent);
    parent.InsertChild(0, &child);
    grand.RemoveChild(&parent);
    EXPECT_EQ(parent.Parent, nullptr);
    const std::uint64_t before = grand.GetHitGeneration();
    child.SetRect({1, 2, 3, 4});
    parent.AddChildFrame();
    EXPECT_EQ(grand.GetHitGeneration(), before);

    Tree t(1);
    std::shared_ptr<Widget> holder = t.window->AddChild<Panel>();
    std::shared_ptr<Widget> inner = holder->AddChild<Panel>();
    ASSERT_TRUE(holder->DetachChild(inner.get()));
    EXPECT_EQ(inner->frame.Parent, nullptr);
    t.window->RemoveChild(holder.get());
    holder.reset();
    // The detached panel's own and its sub-frames' changes touch only frames that live.
    inner->frame.AddChildFrame()->SetRect({0, 0, 5, 5});
    inner->frame.SetTranslate({1, 1});
    EXPECT_TRUE(t.window->InsertChildAfter(inner, nullptr));
    EXPECT_EQ(inner->frame.Parent, t.window->GetContentFrame());
}

} // namespace
} // namespace yq::ui
