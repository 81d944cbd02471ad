// The frame asset table: frame-local ids, matching by id, owner and view key,
// counted references kept and released, lookups that never add, truncation back
// after a skipped operation, resets and swaps.

#include "Render/FrameAssetTable.h"

#include <gtest/gtest.h>

#include <map>

namespace yq::render {
namespace {

// Counts references per id; `live` switches what IsOpen answers.
class CountingOwner : public ResourceSlotOwner {
public:
    bool AddRef(std::uint64_t id) override {
        if (refuseCopies)
            return false;
        ++refs[id];
        return true;
    }
    void Release(std::uint64_t id) override {
        --refs[id];
        releaseOrder.push_back(id);
    }
    bool IsOpen() const override { return live; }
    void CancelPendingCreation(std::uint64_t) override {}
    ResourceState GetState(std::uint64_t) const override { return ResourceState::Ready; }

    // A handle carrying one new reference.
    static ResourceHandle Make(const std::shared_ptr<CountingOwner>& o, std::uint64_t id, std::uint64_t key = 7) {
        ++o->refs[id];
        return ResourceHandle(id, key, o);
    }

    std::map<std::uint64_t, int> refs;
    std::vector<std::uint64_t> releaseOrder;
    bool live = true;
    bool refuseCopies = false;
};

const std::uint64_t kA = MakeSlotId(0, 1);
const std::uint64_t kB = MakeSlotId(1, 1);

TEST(FrameAssetTableTest, IdsMatchingAndReferences) {
    auto owner = std::make_shared<CountingOwner>();
    auto other = std::make_shared<CountingOwner>();
    FrameAssetTable t;
    ResourceHandle a = CountingOwner::Make(owner, kA);

    const FrameAssetId first = t.AddBufferRef(a);
    EXPECT_EQ(std::uint32_t(first), 0x80000001u);
    EXPECT_EQ(first >> 32, 1u);
    EXPECT_EQ(owner->refs[kA], 2); // the caller's and the table's
    EXPECT_EQ(t.AddBufferRef(a), first);
    EXPECT_EQ(owner->refs[kA], 2); // the second copy went back at once
    EXPECT_EQ(t.Size(), 1u);

    int view = 0;
    const FrameAssetId withView = t.AddBufferRef(a, &view);
    EXPECT_EQ(std::uint32_t(withView), 0x80000002u);
    EXPECT_EQ(withView >> 32, 2u);
    // Same id, other owner: a separate entry.
    const FrameAssetId otherOwner = t.FindOrAddBuffer(CountingOwner::Make(other, kA, 9));
    EXPECT_NE(otherOwner, first);
    // Same resource as texture kind: its own slot, its own entry.
    EXPECT_NE(t.AddTextureRef(a), first);
    EXPECT_EQ(t.Size(), 4u);

    ASSERT_NE(t.Resolve(first), nullptr);
    EXPECT_EQ(t.Resolve(first)->slots[0].GetId(), kA);
    EXPECT_EQ(t.Resolve(first ^ (1ull << 32)), nullptr); // wrong serial
    EXPECT_EQ(t.Resolve(0x7fffffffull), nullptr);
    EXPECT_EQ(t.Resolve(0), nullptr);

    // Lookups: by id and data word, never entries with a view key, never adding.
    EXPECT_EQ(t.FindBuffer({kA, 7}), first);
    EXPECT_EQ(t.FindBuffer({kA, 8}), 0u);
    EXPECT_EQ(t.FindBuffer({kA, 0}), 0u);
    EXPECT_EQ(t.FindBuffer({std::uint32_t(kA), 7}), 0u);
    EXPECT_EQ(t.FindSampler({kA, 7}), 0u);
    EXPECT_EQ(t.Size(), 4u);

    t.Reset();
    EXPECT_EQ(owner->refs[kA], 1);
    EXPECT_EQ(other->refs[kA], 0);
    EXPECT_EQ(t.AddBufferRef(a), first); // same id again after the reset
}

TEST(FrameAssetTableTest, RenderTargetEntriesKeyOnTheExpectedRevision) {
    auto owner = std::make_shared<CountingOwner>();
    FrameAssetTable t;
    ResourceHandle target = CountingOwner::Make(owner, kA);
    ResourceHandle buffer = CountingOwner::Make(owner, kB);
    const FrameAssetId seen1 = t.AddRenderTargetRef(target, nullptr, 1);
    EXPECT_EQ(t.AddRenderTargetRef(target, nullptr, 1), seen1);
    const FrameAssetId seen2 = t.AddRenderTargetRef(target, nullptr, 2);
    const FrameAssetId unnoted = t.AddRenderTargetRef(target);
    EXPECT_NE(seen2, seen1) << "the same target seen at another revision is a second entry";
    EXPECT_NE(unnoted, seen1);
    EXPECT_NE(unnoted, seen2);
    EXPECT_EQ(t.Resolve(seen1)->targetRevision, 1u);
    EXPECT_EQ(t.Resolve(seen2)->targetRevision, 2u);
    EXPECT_EQ(t.Resolve(unnoted)->targetRevision, 0u);
    // Only render targets carry one: other kinds ignore it and match as before.
    const FrameAssetId b = t.FindOrAdd(FrameAssetKind::Buffer, ResourceHandle(buffer), nullptr, 5);
    EXPECT_EQ(t.Resolve(b)->targetRevision, 0u);
    EXPECT_EQ(t.AddBufferRef(buffer), b);
    // A moved entry keeps it.
    FrameAssetTable moved;
    moved.Swap(t);
    EXPECT_EQ(moved.Resolve(seen2)->targetRevision, 2u);
}

TEST(FrameAssetTableTest, RefusedHandlesLeaveNoEntry) {
    auto owner = std::make_shared<CountingOwner>();
    FrameAssetTable t;
    EXPECT_EQ(t.AddBufferRef(ResourceHandle()), 0u);
    ResourceHandle a = CountingOwner::Make(owner, kA);
    owner->refuseCopies = true;
    EXPECT_EQ(t.AddBufferRef(a), 0u);
    owner->refuseCopies = false;
    owner->live = false;
    EXPECT_EQ(t.AddBufferRef(a), 0u);
    EXPECT_EQ(t.FindOrAddBuffer(CountingOwner::Make(owner, kB)), 0u);
    EXPECT_EQ(owner->refs[kB], 0); // taken over and released
    EXPECT_EQ(t.Size(), 0u);
    owner->live = true;
}

TEST(FrameAssetTableTest, TruncateDestroysNewerEntriesAndSwapExchangesTables) {
    auto owner = std::make_shared<CountingOwner>();
    FrameAssetTable t;
    const FrameAssetId a = t.FindOrAddBuffer(CountingOwner::Make(owner, kA));
    t.FindOrAddTexture(CountingOwner::Make(owner, kB));
    t.Truncate(1);
    EXPECT_EQ(t.Size(), 1u);
    EXPECT_EQ(owner->refs[kB], 0);
    EXPECT_EQ(owner->refs[kA], 1);
    // A cached position now past the end is harmless.
    EXPECT_EQ(t.FindTexture({kB, 7}), 0u);

    FrameAssetTable published;
    t.Swap(published);
    EXPECT_EQ(t.Size(), 0u);
    EXPECT_EQ(published.Resolve(a)->slots[0].GetId(), kA);
    EXPECT_EQ(owner->refs[kA], 1);

    // Slots are released from the last to the first.
    FrameAssetEntry e;
    e.slots[0] = CountingOwner::Make(owner, MakeSlotId(5, 1));
    e.slots[5] = CountingOwner::Make(owner, MakeSlotId(6, 1));
    owner->releaseOrder.clear();
    FrameAssetEntry moved(std::move(e));
    EXPECT_TRUE(owner->releaseOrder.empty());
    moved.Destroy();
    ASSERT_EQ(owner->releaseOrder.size(), 2u);
    EXPECT_EQ(owner->releaseOrder[0], MakeSlotId(6, 1));
    EXPECT_EQ(owner->releaseOrder[1], MakeSlotId(5, 1));
}

} // namespace
} // namespace yq::render
