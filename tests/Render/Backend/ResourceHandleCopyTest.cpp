// Copying resource handles: a copy exists only when the owner hands out one more
// reference; assignment acquires before it releases, so self-assignment keeps the
// handle; lists of handles follow the same rules element by element.

#include "Render/Backend/Common/ResourceHandle.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace yq::render {
namespace {

// Counts references per id and logs every call; refuses the ids in `refused`.
class CountingOwner final : public ResourceSlotOwner {
public:
    std::map<std::uint64_t, int> refs;
    std::vector<std::string> calls;
    std::vector<std::uint64_t> refused;

    bool AddRef(std::uint64_t id) override {
        calls.push_back("add " + std::to_string(id));
        for (std::uint64_t r : refused)
            if (r == id)
                return false;
        ++refs[id];
        return true;
    }
    void Release(std::uint64_t id) override {
        calls.push_back("release " + std::to_string(id));
        --refs[id];
    }
    bool IsOpen() const override { return true; }
    void CancelPendingCreation(std::uint64_t) override {}
    ResourceState GetState(std::uint64_t) const override { return ResourceState::Ready; }
};

constexpr std::uint64_t kA = MakeSlotId(0, 1);
constexpr std::uint64_t kB = MakeSlotId(1, 1);

// A handle adopting a reference taken here.
ResourceHandle Adopt(const std::shared_ptr<CountingOwner>& owner, std::uint64_t id) {
    ++owner->refs[id];
    return ResourceHandle(id, id * 10, owner);
}

TEST(ResourceHandleCopyTest, CopiesAskTheOwnerAndAreEmptyWhenRefused) {
    auto owner = std::make_shared<CountingOwner>();
    {
        ResourceHandle empty;
        ResourceHandle copy(empty);
        EXPECT_EQ(copy.GetOwner(), nullptr);
        EXPECT_TRUE(owner->calls.empty());
    }
    ResourceHandle a = Adopt(owner, kA);
    {
        ResourceHandle copy(a);
        EXPECT_TRUE(copy.IsValid());
        EXPECT_EQ(copy.GetKey(), kA * 10);
        EXPECT_EQ(owner->refs[kA], 2);
        EXPECT_EQ(owner.use_count(), 3); // the test, a, copy
    }
    EXPECT_EQ(owner->refs[kA], 1);
    owner->refused = {kA};
    ResourceHandle refused(a);
    EXPECT_FALSE(refused.IsValid());
    EXPECT_EQ(refused.GetId(), 0u);
    EXPECT_EQ(refused.GetOwner(), nullptr);
    EXPECT_TRUE(a.IsValid()); // the source is unchanged
    EXPECT_EQ(owner->refs[kA], 1);
    EXPECT_EQ(owner.use_count(), 2);
}

TEST(ResourceHandleCopyTest, AssignmentAcquiresBeforeReleasing) {
    auto owner = std::make_shared<CountingOwner>();
    ResourceHandle a = Adopt(owner, kA);
    ResourceHandle b = Adopt(owner, kB);
    owner->calls.clear();
    b = a;
    EXPECT_EQ(owner->calls, (std::vector<std::string>{"add " + std::to_string(kA), "release " + std::to_string(kB)}));
    EXPECT_EQ(owner->refs[kA], 2);
    EXPECT_EQ(owner->refs[kB], 0);
    // Self-assignment keeps the handle and its one reference.
    owner->calls.clear();
    ResourceHandle& self = a;
    a = self;
    EXPECT_TRUE(a.IsValid());
    EXPECT_EQ(owner->refs[kA], 2);
    // An empty source releases the target's reference and leaves it empty.
    b = ResourceHandle();
    EXPECT_FALSE(b.IsValid());
    EXPECT_EQ(owner->refs[kA], 1);
    // A refused source leaves the target empty, its old reference released.
    ResourceHandle c = Adopt(owner, kB);
    owner->refused = {kA};
    c = a;
    EXPECT_FALSE(c.IsValid());
    EXPECT_EQ(owner->refs[kB], 0);
    EXPECT_EQ(owner->refs[kA], 1);
}

TEST(ResourceHandleCopyTest, ListsOfHandlesCountEveryElement) {
    auto owner = std::make_shared<CountingOwner>();
    std::vector<ResourceHandle> source;
    source.push_back(Adopt(owner, kA));
    source.push_back(Adopt(owner, kB));
    std::vector<ResourceHandle> target;
    target.push_back(Adopt(owner, kB));
    target.push_back(Adopt(owner, kB));
    target.push_back(Adopt(owner, kB));
    target = source; // two assigned in place, one released
    EXPECT_EQ(owner->refs[kA], 2);
    EXPECT_EQ(owner->refs[kB], 2);
    std::vector<ResourceHandle> grown = {ResourceHandle()};
    grown = target; // one assigned, one copy-constructed
    EXPECT_EQ(owner->refs[kA], 3);
    EXPECT_EQ(owner->refs[kB], 3);
    target.clear();
    grown.clear();
    source.clear();
    EXPECT_EQ(owner->refs[kA], 0);
    EXPECT_EQ(owner->refs[kB], 0);
}

} // namespace
} // namespace yq::render
