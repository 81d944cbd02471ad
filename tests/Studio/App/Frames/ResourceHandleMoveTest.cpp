// Handle moves as the shell uses them (the probe buffer, targets): a handle moved
// onto itself keeps its resource; moving onto a held handle releases that resource
// exactly once; validity and the slot number through GetResourceId.

#include "Render/Backend/Common/ResourceHandle.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace yq::render {
namespace {

// Keeps two counts per id. references is a running balance, raised by Issue and AddRef and lowered
// by Release, while releases only grows. A resource given back twice would therefore show as 2 in
// releases and as -1 in references.
class CountingOwner final : public ResourceSlotOwner {
public:
    std::map<std::uint64_t, int> references;
    std::map<std::uint64_t, int> releases;
    bool open = true;
    bool AddRef(std::uint64_t id) override {
        ++references[id];
        return true;
    }
    void Release(std::uint64_t id) override {
        ++releases[id];
        --references[id];
    }
    bool IsOpen() const override { return open; }
    void CancelPendingCreation(std::uint64_t) override {}
    ResourceState GetState(std::uint64_t) const override { return ResourceState::Ready; }

    // Counts the reference before the handle exists. The zero balances at the end of the first
    // test hold only if building the handle adds no reference of its own.
    ResourceHandle Issue(std::uint64_t id, const std::shared_ptr<CountingOwner>& self) {
        ++references[id];
        return ResourceHandle(id, id, self);
    }
};

TEST(ResourceHandleMoveTest, MovesReleaseOnceAndSelfMovesKeep) {
    auto owner = std::make_shared<CountingOwner>();
    const std::uint64_t a = MakeSlotId(0, 1), b = MakeSlotId(1, 1);
    ResourceHandle held = owner->Issue(a, owner);
    ResourceHandle other = owner->Issue(b, owner);

    // Source and destination are one object here. A move that released its destination before
    // reading the source would lose the resource it was about to take.
    ResourceHandle& alias = held;
    held.MoveFrom(alias);
    EXPECT_TRUE(held.IsValid()) << "moved onto itself: the resource stays";
    EXPECT_EQ(owner->releases[a], 0);

    held.MoveFrom(other);
    EXPECT_EQ(owner->releases[a], 1) << "the destination's resource is released once";
    EXPECT_EQ(owner->releases[b], 0);
    EXPECT_FALSE(other.IsValid());
    EXPECT_EQ(held.GetId(), b);

    other.Release(); // empty: no owner is called
    held.Reset();
    // The second Reset meets an empty handle, so releases[b] stays at 1.
    held.Reset();
    EXPECT_EQ(owner->releases[b], 1);
    EXPECT_EQ(owner->references[a], 0);
    EXPECT_EQ(owner->references[b], 0);
}

TEST(ResourceHandleMoveTest, ResourceIdAnswersValidityAndSlot) {
    auto owner = std::make_shared<CountingOwner>();
    struct Case {
        std::uint64_t id;
        bool valid;
    };
    // The high half holds the generation and the low half the slot number plus one, and both must
    // be non-zero. (7 << 32) + 5 is generation 7, slot 4.
    const Case cases[] = {
        {0, false},
        {std::uint64_t(1) << 32, false}, // no slot in the low half
        {1, false},                      // no generation
        {(std::uint64_t(1) << 32) + 1, true},
        {(std::uint64_t(7) << 32) + 5, true},
    };
    for (const Case& c : cases) {
        ResourceHandle h = owner->Issue(c.id, owner);
        EXPECT_EQ(h.GetResourceId() != 0, c.valid) << c.id;
        if (c.valid) {
            EXPECT_EQ(h.GetResourceId(), c.id);
            EXPECT_EQ(h.GetSlotIndex(), std::uint32_t(c.id) - 1);
        }
    }
    ResourceHandle h = owner->Issue(MakeSlotId(2, 3), owner);
    // The handle keeps its non-zero id; only the owner's answer from IsOpen changes.
    owner->open = false;
    EXPECT_EQ(h.GetResourceId(), 0u) << "an owner that is gone makes every handle invalid";
}

} // namespace
} // namespace yq::render
