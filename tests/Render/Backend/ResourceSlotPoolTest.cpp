// Resource handles and the slot pool: ids, generations, reuse, retirement, refused
// copies, settlement of pending slots and a full pool.

#include "Core/File/LogCapture.h"
#include "Render/Backend/Common/ResourceSlotPool.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace yq::render {
namespace {

// Storage whose destructor bumps an outside counter, so a test can tell real destruction from a
// dropped reference. A null pointer counts nothing. When one is given, the int must outlive the
// pool, so the tests declare it first and reverse destruction order keeps it valid.
struct Item : ResourceStorage {
    explicit Item(int* destroyed = nullptr) : destroyed_(destroyed) {}
    ~Item() override {
        if (destroyed_)
            ++*destroyed_;
    }
    int* destroyed_;
};
using Pool = ResourceSlotPool<Item, int>;

TEST(ResourceSlotPoolTest, IdsCarryIndexPlusOneAndGeneration) {
    auto pool = Pool::Create("Items");
    const ResourceHandle a = pool->ReservePending(NextResourceSerial(), std::make_shared<const int>(7));
    const ResourceHandle b = pool->InsertReady(std::make_unique<Item>());
    ASSERT_TRUE(a.IsValid());
    // The high 32 bits are the generation, starting at 1, and the low 32 bits are the index plus
    // one. Slot 0 therefore gives 0x100000001, and no slot's id can equal 0, the id of an empty
    // handle.
    EXPECT_EQ(a.GetId(), (1ull << 32) | 1u);
    EXPECT_EQ(b.GetId(), (1ull << 32) | 2u);
    EXPECT_EQ(a.GetState(), ResourceState::Pending);
    EXPECT_EQ(b.GetState(), ResourceState::Ready);
    EXPECT_NE(a.GetKey(), 0u);
    EXPECT_EQ(*pool->GetInfo(a), 7);
    // The storage is stamped with its slot, so a handle can be made from it.
    Item* item = pool->GetStorage(b);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(ResourceHandle::FromStorage(item), b);
    EXPECT_EQ(item->GetKey(), b.GetKey());
    // Key 0 reserves nothing.
    EXPECT_FALSE(pool->ReservePending(0, nullptr).IsValid());
    // The refused reservation must not use up a slot, so only a and b are counted.
    EXPECT_EQ(pool->GetSlotCount(), 2u);
}

TEST(ResourceSlotPoolTest, ReleasedSlotsAreReusedWithTheNextGenerationAndOldHandlesStopMatching) {
    int destroyed = 0;
    auto pool = Pool::Create("Items");
    ResourceHandle a = pool->InsertReady(std::make_unique<Item>(&destroyed));
    // The copy takes a second reference, so the slot needs two releases before it can be
    // collected.
    ResourceHandle copy = a;
    // Kept as a plain number, which holds no reference and so can go stale while the test still
    // uses it.
    const std::uint64_t oldId = a.GetId();
    a.Release();
    EXPECT_EQ(copy.GetState(), ResourceState::Ready); // one reference left
    copy.Release();
    EXPECT_EQ(destroyed, 0); // releasing never destroys by itself
    // Collection is the step that destroys the storage and frees the slot; it returns how many
    // slots it collected.
    EXPECT_EQ(pool->CollectReleased(), 1u);
    EXPECT_EQ(destroyed, 1);
    const ResourceHandle b = pool->InsertReady(std::make_unique<Item>());
    // Index 0 comes back with generation 2, so the id changes from (1 << 32) | 1 to (2 << 32) | 1.
    // That difference is what makes oldId stop matching.
    EXPECT_EQ(b.GetSlotIndex(), 0u);
    EXPECT_EQ(b.GetGeneration(), 2u);
    // The stale id names no slot: no new reference, no release, state Free.
    EXPECT_FALSE(pool->AddRef(oldId));
    // Matching by index alone would drop the only reference b has, so the generation must be
    // compared too.
    pool->Release(oldId);
    EXPECT_EQ(pool->GetState(oldId), ResourceState::Free);
    EXPECT_EQ(b.GetState(), ResourceState::Ready);
    EXPECT_FALSE(pool->Find(oldId).IsValid());
    EXPECT_EQ(pool->Find(b.GetId()), b);
}

TEST(ResourceSlotPoolTest, ASlotAtTheLastGenerationIsRetired) {
    auto pool = Pool::Create("Items");
    ResourceHandle a = pool->InsertReady(std::make_unique<Item>());
    a.Release();
    pool->CollectReleased();
    // Reaching this value by reuse would take over four billion rounds. It is set after the
    // collection, while slot 0 is free, and the next insert hands it out as it stands.
    pool->SetSlotGenerationForTest(0, 0xFFFFFFFFu);
    ResourceHandle last = pool->InsertReady(std::make_unique<Item>());
    EXPECT_EQ(last.GetGeneration(), 0xFFFFFFFFu);
    last.Release();
    // The next generation would not fit in 32 bits, and wrapping round could make old ids match
    // again, so collection retires the slot instead of freeing it.
    pool->CollectReleased();
    const ResourceHandle next = pool->InsertReady(std::make_unique<Item>());
    EXPECT_EQ(next.GetSlotIndex(), 1u) << "the retired slot is never handed out again";
    // The retired slot 0 still counts, next to the new slot 1.
    EXPECT_EQ(pool->GetSlotCount(), 2u);
}

TEST(ResourceSlotPoolTest, CopiesOfDeadOrClosedHandlesAreEmpty) {
    auto pool = Pool::Create("Items");
    ResourceHandle a = pool->InsertReady(std::make_unique<Item>());
    const ResourceHandle empty;
    const ResourceHandle emptyCopy = empty;
    EXPECT_FALSE(emptyCopy.IsValid());
    EXPECT_EQ(emptyCopy.GetId(), 0u);

    // The pool closes while a still holds its reference, so the checks below cover a handle that
    // was never released yet reports itself invalid.
    pool->Close();
    EXPECT_FALSE(a.IsValid());
    EXPECT_EQ(a.GetResourceId(), 0u);
    const ResourceHandle afterClose = a; // the slot refuses the reference
    EXPECT_FALSE(afterClose.IsValid());
    EXPECT_EQ(afterClose.GetOwner(), nullptr);
    a.Release(); // releasing after close is harmless
    // The key is not 0 here, so it is the closed pool that causes the refusal.
    EXPECT_FALSE(pool->ReservePending(NextResourceSerial(), nullptr).IsValid());
}

TEST(ResourceSlotPoolTest, HandlesKeepTheirPoolAlive) {
    ResourceHandle h;
    {
        auto pool = Pool::Create("Items");
        // Once the local pointer goes out of scope, h holds the last shared ownership of the pool,
        // which keeps the slot and its storage alive.
        h = pool->InsertReady(std::make_unique<Item>());
    }
    EXPECT_TRUE(h.IsValid());
    // Copying needs a working owner to grant the reference, so this shows more than a surviving
    // id.
    ResourceHandle copy = h;
    EXPECT_TRUE(copy.IsValid());
}

TEST(ResourceSlotPoolTest, FulfilMarkFailedAndIsShared) {
    int destroyed = 0;
    auto pool = Pool::Create("Items");
    auto other = Pool::Create("Other");
    const std::uint64_t key = NextResourceSerial();
    ResourceHandle mine = pool->ReservePending(key, nullptr);
    EXPECT_FALSE(pool->IsShared(mine));
    ResourceHandle requester = mine;
    EXPECT_TRUE(pool->IsShared(mine));

    // A handle of another pool is refused and its storage destroyed.
    EXPECT_FALSE(other->Fulfil(mine, std::make_unique<Item>(&destroyed)));
    EXPECT_EQ(destroyed, 1);
    // The other pool's refusal left the slot Pending, so its own pool can still settle it. This
    // item stays alive in the slot, which is why the counter only reaches 2 with the duplicate
    // below.
    EXPECT_TRUE(pool->Fulfil(mine, std::make_unique<Item>(&destroyed)));
    EXPECT_EQ(pool->GetStorage(mine)->GetKey(), key) << "the storage keeps the reserved key";
    // Settled once: a second fulfil destroys what it is offered.
    EXPECT_FALSE(pool->Fulfil(mine, std::make_unique<Item>(&destroyed)));
    EXPECT_EQ(destroyed, 2);

    ResourceHandle cancelled = pool->ReservePending(NextResourceSerial(), nullptr);
    // Cancelling settles the slot as Failed, so storage that arrives late is destroyed, taking the
    // counter from 2 to 3, and cannot revive it.
    pool->CancelPendingCreation(cancelled.GetId());
    EXPECT_EQ(cancelled.GetState(), ResourceState::Failed);
    EXPECT_FALSE(pool->Fulfil(cancelled, std::make_unique<Item>(&destroyed)));
    EXPECT_EQ(destroyed, 3);
    EXPECT_EQ(cancelled.GetState(), ResourceState::Failed);

    ResourceHandle empty = pool->ReservePending(NextResourceSerial(), nullptr);
    // Null storage settles the slot as Failed; it does not stay Pending.
    EXPECT_FALSE(pool->Fulfil(empty, nullptr));
    EXPECT_EQ(empty.GetState(), ResourceState::Failed);

    ResourceHandle failed = pool->ReservePending(NextResourceSerial(), std::make_shared<const int>(1));
    other->MarkFailed(failed); // not the owner: nothing changes
    EXPECT_EQ(failed.GetState(), ResourceState::Pending);
    pool->MarkFailed(failed);
    EXPECT_EQ(failed.GetState(), ResourceState::Failed);
    EXPECT_EQ(pool->GetInfo(failed), nullptr) << "a failed slot has no info";
    pool->MarkFailed(mine); // a Ready slot stays Ready
    EXPECT_EQ(mine.GetState(), ResourceState::Ready);
}

TEST(ResourceSlotPoolTest, AFullPoolRefusesWithOneWarningNamingTheLimit) {
    test::LogCapture log;
    int destroyed = 0;
    auto pool = Pool::Create("Tiny", 2);
    const ResourceHandle a = pool->InsertReady(std::make_unique<Item>());
    // A Pending slot counts towards the limit just as a Ready one does, so these two fill the
    // pool.
    const ResourceHandle b = pool->ReservePending(NextResourceSerial(), nullptr);
    EXPECT_TRUE(a.IsValid() && b.IsValid());
    // Drops anything logged so far, so that the text checked below comes from the refused insert
    // alone.
    log.Clear();
    EXPECT_FALSE(pool->InsertReady(std::make_unique<Item>(&destroyed)).IsValid());
    EXPECT_EQ(destroyed, 1);
    const std::string text = log.Text();
    EXPECT_NE(text.find("warning|Resource pool 'Tiny' is full: it holds at most 2 slots"), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line";
    EXPECT_FALSE(pool->ReservePending(NextResourceSerial(), nullptr).IsValid());
}

TEST(ResourceSlotPoolTest, HandlesCopiedAndReleasedFromManyThreadsBalance) {
    auto pool = Pool::Create("Items");
    // root keeps its reference until the threads have ended, so the count cannot reach zero while
    // they copy.
    ResourceHandle root = pool->InsertReady(std::make_unique<Item>());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                ResourceHandle copy = root;
                // The move hands the reference over without adding one, so each pass takes one and
                // returns one: 4 threads times 10000 passes make 40000 balanced pairs.
                ResourceHandle moved = std::move(copy);
                // A failed assertion returns from the lambda only, ending this thread's loop while
                // the test goes on to join.
                ASSERT_TRUE(moved.IsValid());
            }
        });
    for (std::thread& t : threads)
        t.join();
    // A leaked reference would leave the handle shared here, and one release too many would spoil
    // the final collection.
    EXPECT_FALSE(pool->IsShared(root));
    root.Release();
    EXPECT_EQ(pool->CollectReleased(), 1u);
}

} // namespace
} // namespace yq::render
