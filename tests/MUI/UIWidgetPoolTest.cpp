// The widgets' memory pool: a torn-down widget's block serves the next widget of its
// class, trees built again from kept memory are the trees built the first time, what the
// pool keeps stays within its bound, and threads taking and giving blocks at once never
// get one block twice.

#include "MUI/UITypes.h"
#include "MUI/UIWidgetPool.h"
#include "UITestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace yq::ui {
namespace {

struct WidgetPoolTest : ::testing::Test {
    WidgetPoolTest() {
        test::EnsureUITypes();
        WidgetPool::Release();
    }
    ~WidgetPoolTest() override { WidgetPool::Release(); }
};

// The rectangles of every frame below `f`, depth first.
void Rects(const UIFrame& f, std::vector<UIRect>& out) {
    out.push_back(f.GetRect());
    for (const UIFrame* c : f.Children)
        Rects(*c, out);
}

TEST_F(WidgetPoolTest, ATornDownWidgetsBlockServesTheNextWidgetOfItsClass) {
    UI ui;
    std::shared_ptr<Window> w = ui.CreateWindow("pool");
    std::set<const void*> first;
    std::vector<Widget*> made;
    for (int i = 0; i < 50; ++i) {
        made.push_back(w->AddChild<Panel>().get());
        first.insert(made.back());
    }
    const std::size_t live = Widget::GetLiveWidgets().size();
    for (Widget* p : made)
        w->RemoveChild(p);
    EXPECT_EQ(Widget::GetLiveWidgets().size(), live - 50);
    EXPECT_GT(WidgetPool::KeptBytes(), 50 * sizeof(Panel));
    // Every new panel takes one of the kept blocks: a panel lies at the same place in
    // each block, so it lies where one of the first panels did.
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(first.count(w->AddChild<Panel>().get()), 1u) << i;
    EXPECT_EQ(WidgetPool::KeptBytes(), 0u);
    ui.Shutdown();
}

TEST_F(WidgetPoolTest, TreesBuiltFromKeptMemoryLayOutAsTheFirstOnes) {
    // A wide and a nested tree of mixed classes, laid out from fresh memory and again
    // after two teardowns left their blocks in the pool.
    auto build = [](UI& ui) {
        std::shared_ptr<Window> w = ui.CreateWindow("tree");
        w->frame.SetSize({900, 700}, UISizeType::Units, UISizeType::Units);
        Widget* parent = w.get();
        for (int i = 0; i < 300; ++i) {
            const std::uint16_t type = i % 3 == 0 ? 303 : (i % 3 == 1 ? 301 : 307);
            std::shared_ptr<Widget> c = parent->AddByType(type);
            c->frame.SetSize({float(10 + i % 40), float(5 + i % 13)}, i % 4 == 0 ? UISizeType::Percent : UISizeType::Units,
                             UISizeType::Units);
            c->frame.SetEndLine(i % 17 == 0);
            if (type == 303 && i % 30 == 0)
                parent = c.get();
        }
        ui.LayoutWindow(*w);
        std::vector<UIRect> rects;
        Rects(w->frame, rects);
        return std::make_pair(w, rects);
    };
    UI ui;
    auto [w0, fresh] = build(ui);
    ui.DestroyWindow(w0);
    w0.reset();
    EXPECT_GT(WidgetPool::KeptBytes(), 0u);
    for (int round = 0; round < 2; ++round) {
        auto [w, again] = build(ui);
        EXPECT_EQ(again, fresh) << round;
        ui.DestroyWindow(w);
    }
    ui.Shutdown();
}

TEST_F(WidgetPoolTest, WhatThePoolKeepsStaysWithinItsBound) {
    constexpr std::size_t kBlock = std::size_t{1} << 20;
    std::vector<unsigned char*> blocks;
    const std::size_t n = WidgetPool::kMaxKeptBytes / kBlock + 8;
    for (std::size_t i = 0; i < n; ++i) {
        blocks.push_back(static_cast<unsigned char*>(WidgetPool::Take(kBlock)));
        std::memset(blocks.back(), int(i & 0xFF), kBlock);
    }
    for (unsigned char* b : blocks)
        WidgetPool::Give(b, kBlock);
    EXPECT_EQ(WidgetPool::KeptBytes(), WidgetPool::kMaxKeptBytes);
    // Taken again: the kept ones first, then new ones, each writable in whole.
    blocks.clear();
    for (std::size_t i = 0; i < n; ++i) {
        blocks.push_back(static_cast<unsigned char*>(WidgetPool::Take(kBlock)));
        std::memset(blocks.back(), 0x5A, kBlock);
    }
    EXPECT_EQ(WidgetPool::KeptBytes(), 0u);
    for (unsigned char* b : blocks)
        WidgetPool::Give(b, kBlock);
    WidgetPool::Release();
    EXPECT_EQ(WidgetPool::KeptBytes(), 0u);
    // The allocator keeps single objects only; arrays go to the allocator directly, and
    // a count that would overflow the size is refused.
    WidgetAllocator<std::uint64_t> alloc;
    std::uint64_t* one = alloc.allocate(1);
    std::uint64_t* many = alloc.allocate(100);
    alloc.deallocate(many, 100);
    EXPECT_EQ(WidgetPool::KeptBytes(), 0u);
    alloc.deallocate(one, 1);
    EXPECT_EQ(WidgetPool::KeptBytes(), sizeof(std::uint64_t));
    EXPECT_EQ(alloc.allocate(1), one);
    alloc.deallocate(one, 1);
    EXPECT_THROW((void)alloc.allocate(static_cast<std::size_t>(-1) / 4), std::bad_alloc);
}

TEST_F(WidgetPoolTest, ThreadsTakingAndGivingAtOnceNeverShareABlock) {
    constexpr int kThreads = 4, kRounds = 40, kPerRound = 200;
    constexpr std::size_t kSizes[] = {96, 200, 872};
    std::mutex mutex;
    std::set<std::uintptr_t> held;
    bool shared = false;
    std::vector<char> torn(kThreads, 0);
    auto work = [&](int id) {
        for (int r = 0; r < kRounds; ++r) {
            const std::size_t size = kSizes[(r + id) % 3];
            std::vector<unsigned char*> mine;
            for (int i = 0; i < kPerRound; ++i) {
                auto* p = static_cast<unsigned char*>(WidgetPool::Take(size));
                std::memset(p, id + 1, size);
                mine.push_back(p);
                std::lock_guard<std::mutex> lock(mutex);
                shared = !held.insert(reinterpret_cast<std::uintptr_t>(p)).second || shared;
            }
            for (unsigned char* p : mine) {
                torn[static_cast<std::size_t>(id)] |= std::any_of(p, p + size, [&](unsigned char c) { return c != id + 1; });
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    held.erase(reinterpret_cast<std::uintptr_t>(p));
                }
                WidgetPool::Give(p, size);
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(work, t);
    for (std::thread& t : threads)
        t.join();
    EXPECT_FALSE(shared);
    EXPECT_EQ(std::count(torn.begin(), torn.end(), 1), 0);
    EXPECT_TRUE(held.empty());
}

} // namespace
} // namespace yq::ui
