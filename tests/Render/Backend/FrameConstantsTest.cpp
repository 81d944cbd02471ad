// Constant blocks in a frame and their placement at replay: block ids and their
// checks, the table's limits, packing with alignment padding, each block placed
// once, arena slots reused by fence serial, and buffer growth.

#include "Render/Backend/Common/FrameConstants.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace yq::render {
namespace {

// Blocks go into a constant table, are named by bindings and copied by an arena to a fake device
// whose byte vectors show where they landed. The id that Store returns ties the steps together: a
// binding carries it into the upload, and the same binding is handed to Placement to get the
// offset. A table takes blocks only once it has been reset, and a placement exists only after a
// successful upload. The device's completed serial moves only when a test sets it, so slot reuse
// does not depend on timing.
class Owner : public ResourceSlotOwner {
public:
    bool AddRef(std::uint64_t) override { return true; }
    void Release(std::uint64_t) override {}
    bool IsOpen() const override { return true; }
    void CancelPendingCreation(std::uint64_t) override {}
    ResourceState GetState(std::uint64_t) const override { return ResourceState::Ready; }
};

class FakeDevice : public ConstantArenaDevice {
public:
    std::uint64_t Alignment() const override { return alignment; }
    std::uint64_t LastCompletedSerial() const override { return completed; }
    // The object number and the handle's slot index are the same value of next, which starts at 1.
    // The new bytes are zero until Write fills them, and Placement's buffer number is the key
    // under which a test reads them back.
    Buffer CreateBuffer(std::uint64_t capacity) override {
        Buffer b;
        b.handle = ResourceHandle(MakeSlotId(std::uint32_t(next), 1), 1, owner);
        b.object = next++;
        b.capacity = capacity;
        contents[b.object].resize(capacity);
        return b;
    }
    bool Write(const Buffer& buffer, std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
        // Counted before the range check, so a refused write shows up in the count as well.
        ++writes;
        auto& target = contents.at(buffer.object);
        // The offset is tested first so that the subtraction cannot wrap, and no sum is formed
        // that could overflow. In a 256-byte buffer, 16 bytes at offset 250 are refused because
        // only 6 remain.
        if (offset > target.size() || bytes.size() > target.size() - offset)
            return false;
        std::memcpy(target.data() + offset, bytes.data(), bytes.size());
        return true;
    }
    std::shared_ptr<Owner> owner = std::make_shared<Owner>();
    std::uint64_t alignment = 256;
    std::uint64_t completed = 0;
    std::uint32_t next = 1;
    int writes = 0;
    std::map<std::uint32_t, std::vector<std::uint8_t>> contents;
};

// The fallback key and binding keep their defaults, so a test that wants them used passes a key of
// 0 and sets them itself.
ConstantBlockBinding Bind(std::uint64_t id, std::uint64_t key, std::uint32_t binding, std::uint32_t size) {
    ConstantBlockBinding b;
    b.blockId = id;
    b.key = key;
    b.binding = binding;
    b.size = size;
    return b;
}

TEST(FrameConstantsTest, StoreAndFind) {
    FrameConstantTable t;
    const std::uint8_t data[32] = {1, 2, 3};
    EXPECT_EQ(t.Store({5, 0, 16}, data), 0u); // stamp 0: no table yet
    // Room for 48 bytes and 64 blocks, under stamp 7.
    t.Reset(48, 64, 7);
    const std::uint64_t a = t.Store({5, 1, 16}, data);
    // An id is the table's stamp in the high 32 bits and a position counted from 1 in the low
    // ones. Starting at 1 leaves 0 free as the answer for a block that was not stored.
    EXPECT_EQ(a, (7ull << 32) | 1);
    const std::uint64_t b = t.Store({5, 1, 16}, data); // never deduplicated
    EXPECT_EQ(b, (7ull << 32) | 2);
    EXPECT_EQ(t.Latest({5, 1, 16}), b);
    EXPECT_EQ(t.Store({5, 1, 0}, data), 0u);
    // Key 0 cannot be stored, since in a binding it means that the fallback pair is to be used.
    EXPECT_EQ(t.Store({0, 1, 4}, data), 0u);
    EXPECT_EQ(t.Store({5, 1, 17}, data), 0u); // 32 of 48 bytes used
    EXPECT_EQ(t.Store({5, 1, 4}, nullptr), 0u);

    EXPECT_EQ(t.Find(Bind(a, 5, 1, 16))[0], 1);
    EXPECT_EQ(t.Find(Bind(a, 5, 2, 16)), nullptr);             // binding differs
    EXPECT_EQ(t.Find(Bind(a, 5, 1, 8)), nullptr);              // size differs
    EXPECT_EQ(t.Find(Bind(a + (1ull << 32), 5, 1, 16)), nullptr); // stamp differs
    EXPECT_EQ(t.Find(Bind((7ull << 32) | 3, 5, 1, 16)), nullptr);  // past the index
    EXPECT_EQ(t.Find(Bind(7ull << 32, 5, 1, 16)), nullptr);        // position 0
    // With key 0 the binding number 9 is ignored and the block is looked up as key 5, binding 1,
    // the pair it was stored under.
    ConstantBlockBinding fallback = Bind(b, 0, 9, 16);
    fallback.fallbackKey[0] = 5;
    fallback.fallbackBinding = 1;
    EXPECT_NE(t.Find(fallback), nullptr);
}

TEST(FrameConstantsTest, BlockCapacityIsAHardLimit) {
    FrameConstantTable t;
    t.Reset(1 << 20, 64, 1);
    const std::uint8_t data[4] = {};
    // 64 blocks of 4 bytes take 256 bytes of the 1 MiB, so the refusal after the loop can only
    // come from the block count.
    for (int i = 0; i < 64; ++i)
        ASSERT_NE(t.Store({std::uint64_t(i + 1), 0, 4}, data), 0u);
    EXPECT_EQ(t.Store({99, 0, 4}, data), 0u);
}

// Two blocks with different fill bytes, so that a test can tell from the device's memory which one
// it is looking at.
struct ArenaFixture {
    ArenaFixture() {
        table.Reset(1 << 20, 1024, 3);
        std::vector<std::uint8_t> a(16, 0xaa), b(32, 0xbb);
        idA = table.Store({1, 0, 16}, a.data());
        idB = table.Store({2, 0, 32}, b.data());
    }
    // Passes the list as the frame's only group. The serial decides which arena slot the frame
    // uses.
    bool Upload(std::span<const ConstantBlockBinding> list, std::uint64_t serial) {
        const std::span<const ConstantBlockBinding> groups[] = {list};
        return arena.UploadFrameConstants(device, table, groups, serial);
    }
    FakeDevice device;
    FrameConstantTable table;
    ConstantArena arena;
    std::uint64_t idA = 0, idB = 0;
};

TEST(FrameConstantsTest, PacksEachBlockOnceWithAlignment) {
    ArenaFixture f;
    const ConstantBlockBinding list[] = {Bind(f.idA, 1, 0, 16), Bind(f.idB, 2, 0, 32), Bind(f.idA, 1, 0, 16)};
    ASSERT_TRUE(f.Upload(list, 1));
    const ConstantPlacement* a = f.arena.Placement(list[0]);
    const ConstantPlacement* b = f.arena.Placement(list[1]);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(f.arena.Placement(list[2]), a);
    EXPECT_EQ(a->offset, 0u);
    EXPECT_EQ(b->offset, 256u);
    // Block A ends at byte 16 and B has to start at 256, which leaves 240 bytes of padding. The
    // repeated A adds nothing: 16 + 32 = 48 bytes copied, in a single write.
    EXPECT_EQ(f.arena.Counters().alignmentPadding, 240u);
    EXPECT_EQ(f.arena.Counters().bytesCopied, 48u);
    EXPECT_EQ(f.device.writes, 1);
    const auto& gpu = f.device.contents.at(a->buffer);
    EXPECT_EQ(gpu[0], 0xaa);
    EXPECT_EQ(gpu[256 + 31], 0xbb);

    // A second frame in the same slot appends after the first frame's bytes.
    ASSERT_TRUE(f.Upload(list, 1));
    // The first frame ended at 256 + 32 = 288, and the next multiple of 256 is 512. Both frames
    // have serial 1, so the slot is shared although the device has completed nothing yet.
    EXPECT_EQ(f.arena.Placement(list[0])->offset, 512u);
    EXPECT_EQ(f.arena.Counters().allocations, 1u);
}

TEST(FrameConstantsTest, UnresolvedBindingsUploadNothing) {
    ArenaFixture f;
    // One binding for each way to miss: a binding number the block was not stored under, a stamp
    // of 4 instead of 3, id 0 and size 0. Having nothing to place is not a failure, so the upload
    // still returns true.
    const ConstantBlockBinding list[] = {Bind(f.idA, 1, 5, 16), Bind(f.idB + (1ull << 32), 2, 0, 32),
                                         Bind(0, 1, 0, 16), Bind(f.idA, 1, 0, 0)};
    EXPECT_TRUE(f.Upload(list, 1));
    EXPECT_EQ(f.device.writes, 0);
    EXPECT_EQ(f.arena.BufferCount(), 0u);
    for (const auto& b : list)
        EXPECT_EQ(f.arena.Placement(b), nullptr);
}

// A binding is bound to a placed block only when it names that block by its id
// and by the key, binding and size the block was stored under (the fallback
// pair standing in for a zero key); a binding that shares only the id and size
// names something else and must not be bound to those bytes.
TEST(FrameConstantsTest, PlacementNeedsTheKeyAndBindingOfItsBlock) {
    ArenaFixture f;
    // Drops the fixture's two blocks, so the block stored next is the only one in the table.
    f.table.Reset(1 << 20, 1024, 3);
    std::vector<std::uint8_t> a(16, 0xaa);
    const std::uint64_t id = f.table.Store({(7ull << 32) | 1, 4, 16}, a.data());
    ASSERT_NE(id, 0u);
    const ConstantBlockBinding stored = Bind(id, (7ull << 32) | 1, 4, 16);
    const ConstantBlockBinding list[] = {stored};
    ASSERT_TRUE(f.Upload(list, 1));
    ASSERT_NE(f.arena.Placement(stored), nullptr);

    ConstantBlockBinding byFallback = Bind(id, 0, 99, 16);
    // The fallback key is the 64-bit key in two halves, low word first: 1 and 7 make (7 << 32) |
    // 1.
    byFallback.fallbackKey[0] = 1;
    byFallback.fallbackKey[1] = 7;
    byFallback.fallbackBinding = 4;
    EXPECT_NE(f.arena.Placement(byFallback), nullptr);

    struct Case {
        const char* what;
        ConstantBlockBinding binding;
    };
    // Each copy differs from the accepted fallback binding in one field, so a match would show
    // that this field is not compared.
    ConstantBlockBinding wrongFallbackKey = byFallback;
    wrongFallbackKey.fallbackKey[0] = 2;
    ConstantBlockBinding wrongFallbackBinding = byFallback;
    wrongFallbackBinding.fallbackBinding = 5;
    const Case cases[] = {
        {"another key", Bind(id, (7ull << 32) | 2, 4, 16)},
        {"another binding", Bind(id, (7ull << 32) | 1, 5, 16)},
        {"another fallback key", wrongFallbackKey},
        {"another fallback binding", wrongFallbackBinding},
        {"another size", Bind(id, (7ull << 32) | 1, 4, 8)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(f.arena.Placement(c.binding), nullptr) << c.what;
}

TEST(FrameConstantsTest, SlotWaitsForItsLastFrame) {
    ArenaFixture f;
    const ConstantBlockBinding list[] = {Bind(f.idA, 1, 0, 16)};
    ASSERT_TRUE(f.Upload(list, 1));
    f.device.completed = 0;
    EXPECT_FALSE(f.Upload(list, 17)); // slot 1 still in use by serial 1
    // The refused upload also leaves no placement from the earlier frame to be found by mistake.
    EXPECT_EQ(f.arena.Placement(list[0]), nullptr);
    f.device.completed = 1;
    ASSERT_TRUE(f.Upload(list, 17));
    EXPECT_EQ(f.arena.Placement(list[0])->offset, 0u); // the slot was taken afresh
    EXPECT_EQ(f.arena.Counters().allocations, 1u);
}

TEST(FrameConstantsTest, BuffersGrowByPowersOfTwo) {
    ArenaFixture f;
    std::vector<std::uint8_t> big(100000, 1);
    const std::uint64_t id = f.table.Store({9, 0, 100000}, big.data());
    const ConstantBlockBinding list[] = {Bind(id, 9, 0, 100000)};
    ASSERT_TRUE(f.Upload(list, 2));
    // 100000 bytes do not fit in 65536, so the buffer gets the next power of two, 131072.
    EXPECT_EQ(f.device.contents.at(f.arena.Placement(list[0])->buffer).size(), 131072u);
    f.arena.Release();
    EXPECT_EQ(f.arena.BufferCount(), 0u);
}

} // namespace
} // namespace yq::render
