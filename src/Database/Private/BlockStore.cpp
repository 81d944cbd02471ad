/*
 * Hands out 64-byte blocks by index and keeps a fixed set of shared ones that are found by
 * content. Fresh slots come from one advancing reservation, which adds chunks when it passes the
 * storage, and reach the four free lists in groups. Allocation pops at a list's head and release
 * appends at its tail under separate locks, which works because a list is refilled before the two
 * ends meet. Only constants carry reference counts, so deduplicating, sharing and making writable
 * turn a counted reference into an owned block or back. The rest of the code picks which blocks
 * are frequent enough to become constants.
 */
#include "Database/Private/BlockStore.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace yq::database {
namespace {

constexpr std::uint64_t kHashModulus = 0x7FFFFFFFFC7ull;
constexpr std::uint64_t kHashTable[32] = {
    5944711979223, 4888226268587, 1088871378212, 6368046812720, 5682482463725, 6980463874713,
    4474597161960, 3050433740522, 4419504424015, 7686991881063, 4860352712696, 3954861113044,
    100913750218,  7617674651447, 870392028436,  8144819954612, 5607682262899, 4298315880084,
    8346575821400, 7352355788314, 2809282536675, 6913369912370, 5451192126612, 4805208003318,
    5185419420497, 3389323909658, 3790747989636, 2405024174203, 7269509666190, 595217685378,
    6309768715074, 3873446749003,
};
constexpr std::uint64_t kChunkBytes = 4096;
constexpr std::uint32_t kRefill = 16;

bool SameBlock(const std::uint8_t* a, const std::uint8_t* b) {
    return std::memcmp(a, b, kBlockBytes) == 0;
}

// Rounds up and keeps exact powers: 5 gives 8, 8 gives 8, and 0 gives 1. n must not exceed 2^63,
// since p would wrap to zero and the loop would not end.
std::uint64_t NextPowerOfTwo(std::uint64_t n) {
    std::uint64_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

} // namespace

// The words are put together from single bytes, so the hash does not depend on the machine's byte
// order. Even with every byte 0xFF the sum is about 1.01e19, which stays below 2^64.
std::uint64_t BlockContentHash(const std::uint8_t* block) {
    std::uint64_t sum = 0;
    for (int i = 0; i < 32; ++i) {
        const std::uint64_t w = std::uint64_t(block[2 * i]) | (std::uint64_t(block[2 * i + 1]) << 8);
        sum += w * kHashTable[i];
    }
    return sum % kHashModulus;
}

BlockStore::BlockStore(const std::vector<BlockBytes>& constants) {
    const std::uint64_t n = constants.size();
    // The slots must exist before the constants are copied in. The 64 slots past them are the
    // first group of the free lists: 10 constants reserve 74 slots, which takes two chunks.
    Reserve(n + 4 * kRefill);
    for (std::uint64_t i = 0; i < n; ++i)
        std::memcpy(SlotAddress(std::uint32_t(i)), constants[i].data(), kBlockBytes);
    constantCount = n;
    blockCount.store(n, std::memory_order_relaxed);
    // The counts start at zero, and a constant keeps its slot whatever its count is.
    refCounts = std::make_unique<std::atomic<std::uint32_t>[]>(std::max<std::uint64_t>(n, 1));
    const std::uint64_t bucketCount = NextPowerOfTwo(std::max<std::uint64_t>(n, 1));
    hashMask = std::uint32_t(bucketCount - 1);
    buckets.assign(bucketCount, kNoBlock);
    chain.assign(n, kNoBlock);
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint32_t b = std::uint32_t(BlockContentHash(constants[i].data()) & hashMask);
        // Each constant goes to the front of its bucket's chain, so of two equal constants a
        // lookup returns the later one.
        chain[i] = buckets[b];
        buckets[b] = std::uint32_t(i);
    }
    // A power of two lets a mask pick the bit: 1000 constants ask for 8000 bits and get 8192, in
    // 128 words. The high part of the key selects the word, its low six bits the bit.
    const std::uint64_t keyBits = NextPowerOfTwo(std::max<std::uint64_t>(n * 8, 4096));
    quickKeyMask = keyBits - 1;
    quickKeys.assign(std::size_t(keyBits / 64), 0);
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t k = BlockQuickKey(constants[i].data()) & quickKeyMask;
        quickKeys[std::size_t(k >> 6)] |= std::uint64_t(1) << (k & 63);
    }
    InitStripes(n);
}

BlockStore::BlockStore(std::uint64_t slotHint) {
    // Rounds the hint up to whole chunks, so 100 slots take two. Grow sets neither the slot count
    // nor the reservation, so both are set here to cover the 64 slots that InitStripes links; the
    // chunks must come first because the links are written into the slots.
    Grow((std::max<std::uint64_t>(slotHint, 64) + 63) / 64);
    slotCount.store(4 * kRefill, std::memory_order_relaxed);
    reservation.store(4 * kRefill, std::memory_order_relaxed);
    refCounts = std::make_unique<std::atomic<std::uint32_t>[]>(1);
    InitStripes(0);
}

BlockStore::~BlockStore() = default;

// The first four bytes of a free slot hold the index of the next free one. The value has meaning
// only while the slot is on a free list.
std::uint32_t BlockStore::GetLink(std::uint32_t index) const {
    std::uint32_t v;
    std::memcpy(&v, SlotAddress(index), sizeof v);
    return v;
}

void BlockStore::SetLink(std::uint32_t index, std::uint32_t next) {
    std::memcpy(SlotAddress(index), &next, sizeof next);
}

// Links stripe s through every fourth slot: with first = 0, stripe 1 gets 1, 5, 9 and so on up to
// 61, with head 1 and tail 61.
void BlockStore::InitStripes(std::uint64_t first) {
    for (std::uint32_t s = 0; s < 4; ++s) {
        const std::uint32_t a = std::uint32_t(first + s);
        for (std::uint32_t k = 0; k + 1 < kRefill; ++k) SetLink(a + 4 * k, a + 4 * (k + 1));
        SetLink(a + 4 * (kRefill - 1), kNoBlock);
        stripes[s].head = a;
        stripes[s].tail = a + 4 * (kRefill - 1);
        stripes[s].freeCount.store(kRefill, std::memory_order_relaxed);
    }
    refillFirst = std::uint32_t(first);
    // All four shares of this group are already linked, so the first refill must reserve a new
    // group.
    refillTaken = 0xF;
}

// Returns only the start of the share; Allocate links it. The caller holds its stripe's allocation
// lock, then come the refill lock and the release locks of other stripes. Release takes just a
// release lock, so this order cannot close a cycle.
std::uint32_t BlockStore::RefillOf(std::uint32_t s) {
    std::lock_guard lock(refillMutex);
    if (refillTaken >> s & 1) {
        // Back for more before every other stripe took its share: theirs go to their
        // free lists, as released blocks do, so no slot is left out of every list.
        for (std::uint32_t t = 0; t < 4; ++t) {
            if (refillTaken >> t & 1) continue;
            Stripe& st = stripes[t];
            std::lock_guard tail(st.releaseMutex);
            for (std::uint32_t k = 0; k < kRefill; ++k) {
                const std::uint32_t a = refillFirst + t + 4 * k;
                SetLink(st.tail, a);
                SetLink(a, kNoBlock);
                st.tail = a;
            }
            st.freeCount.fetch_add(kRefill, std::memory_order_acq_rel);
        }
        refillFirst = std::uint32_t(Reserve(4 * kRefill));
        refillTaken = 0;
    }
    refillTaken |= 1u << s;
    return refillFirst + s;
}

// The atomic add gives each caller a range of its own. A caller that gets s = 60 with k = 10 ends
// at slot 70, beyond one chunk, and asks for two chunks in total.
std::uint64_t BlockStore::Reserve(std::uint64_t k) {
    const std::uint64_t s = reservation.fetch_add(k, std::memory_order_relaxed);
    if (s + k > chunkCount.load(std::memory_order_acquire) * 64)
        Grow((s + k + 63) / 64);
    {
        std::uint64_t seen = slotCount.load(std::memory_order_relaxed);
        // Raises the slot count but never lowers it, so a thread finishing late with a lower range
        // leaves a higher count alone. It runs after the growth, when the chunks for these slots
        // exist.
        while (seen < s + k && !slotCount.compare_exchange_weak(seen, s + k, std::memory_order_relaxed)) {
        }
    }
    return s;
}

void BlockStore::Grow(std::uint64_t c) {
    std::lock_guard lock(growMutex);
    // c is the total wanted, not the number to add. Another thread may have grown the store while
    // this one waited for the lock, so the count is read again under it.
    const std::uint64_t have = chunkCount.load(std::memory_order_relaxed);
    if (have >= c)
        return;
    // A large store grows by an eighth at a time (at most 64 chunks, 256 KiB), in one
    // allocation: every grow is a lock that allocating threads queue on.
    c = std::max(c, have + std::min<std::uint64_t>(have / 8, 64));
    // With 80 chunks and a request for 81, the step of an eighth makes c 90. The table's capacity
    // doubles separately, so most growth of a large store needs no new table.
    if (tableCapacity < c) {
        std::uint64_t cap = tableCapacity ? tableCapacity * 2 : 1;
        while (cap < c) cap *= 2;
        auto table = std::make_unique<std::uint8_t*[]>(cap);
        // The known chunks are copied before the table is published, so a reader finds them at the
        // same places in the old table and the new.
        if (have) std::copy_n(chunkTable.load(std::memory_order_relaxed), have, table.get());
        chunkTable.store(table.get(), std::memory_order_release);
        tables.push_back(std::move(table)); // the older tables stay for readers holding them
        tableCapacity = cap;
        storageBytes.fetch_add(cap * sizeof(std::uint8_t*), std::memory_order_relaxed);
    }
    std::uint8_t** table = chunkTable.load(std::memory_order_relaxed);
    const std::uint64_t n = c - have;
    // Not zeroed here: every slot is zeroed when it is taken, by the thread taking it,
    // which also spreads the first touch of the pages over the writing threads.
    std::unique_ptr<std::uint8_t[], LineAlignedDelete> run(
        static_cast<std::uint8_t*>(::operator new[](n * kChunkBytes, std::align_val_t(kBlockBytes))));
    chunks.push_back(std::move(run));
    for (std::uint64_t i = 0; i < n; ++i) table[have + i] = chunks.back().get() + i * kChunkBytes;
    // The release store comes after the table entries are written, so a reader that acquires this
    // count also sees the pointers of every chunk below it.
    chunkCount.store(c, std::memory_order_release);
    storageBytes.fetch_add(n * kChunkBytes, std::memory_order_relaxed);
}

// Yields 0, 1, 2, 3 in rotation. Taking 4 off leaves the low two bits as they were, so the counter
// stays small without disturbing the turn of other threads.
std::uint32_t BlockStore::PickStripe(std::atomic<std::uint64_t>& counter) {
    const std::uint64_t old = counter.fetch_add(1, std::memory_order_relaxed);
    const std::uint32_t s = std::uint32_t(old & 3);
    if (s == 3) counter.fetch_sub(4, std::memory_order_relaxed);
    return s;
}

std::uint32_t BlockStore::Allocate() {
    // The picked stripe even while another thread holds it: allocations and releases
    // then land evenly on the four lists, and no list refills from fresh slots while
    // freed blocks pile up on the others.
    const std::uint32_t si = PickStripe(allocCounter);
    Stripe& st = stripes[si];
    const std::lock_guard lock(st.allocMutex);
    const std::uint32_t r = st.head;
    // The link lies in the block's own bytes, so it must be read before they are zeroed.
    st.head = GetLink(r);
    std::memset(SlotAddress(r), 0, kBlockBytes);
    // A list of 16 reaches this case on its 15th allocation, with one slot left, and goes on with
    // 17. That last slot is the tail, whose link a release may be writing under the other lock, so
    // popping it would read the link during the write.
    if (st.freeCount.fetch_sub(1, std::memory_order_acq_rel) - 1 == 1) {
        // Refill before the list runs dry, so the head taken is never the tail that
        // releases append to.
        const std::uint32_t d = RefillOf(si);
        // Pushing the share from its last slot to its first leaves d at the head, so the slots are
        // handed out in ascending order.
        for (std::uint32_t k = kRefill; k-- > 0;) {
            SetLink(d + 4 * k, st.head);
            st.head = d + 4 * k;
        }
        st.freeCount.fetch_add(kRefill, std::memory_order_acq_rel);
    }
    blockCount.fetch_add(1, std::memory_order_relaxed);
    return r;
}

std::uint32_t BlockStore::AllocateRun(std::uint32_t n) {
    const std::uint32_t first = std::uint32_t(Reserve(n));
    blockCount.fetch_add(n, std::memory_order_relaxed);
    return first;
}

// A constant only loses a reference. Any other block joins the list whose turn it is, not the one
// it came from, and its first four bytes are overwritten by the link, so its contents must not be
// used afterwards.
void BlockStore::Release(std::uint32_t a) {
    if (a < constantCount) {
        refCounts[a].fetch_sub(1, std::memory_order_relaxed);
        return;
    }
    Stripe& st = stripes[PickStripe(releaseCounter)];
    const std::lock_guard lock(st.releaseMutex);
    // The list always keeps at least one slot, so there is a tail to append to and no empty case
    // to handle.
    SetLink(st.tail, a);
    SetLink(a, kNoBlock);
    st.tail = a;
    // Counted only once the slot is linked, so the allocating side does not rely on a slot it
    // cannot reach yet.
    st.freeCount.fetch_add(1, std::memory_order_acq_rel);
    blockCount.fetch_sub(1, std::memory_order_relaxed);
}

// Two stores without constants also count as the same.
bool BlockStore::SameConstantsAs(const BlockStore& other) const {
    if (this == &other) return true;
    if (constantCount != other.constantCount || constantCount > 4096) return false;
    for (std::uint64_t i = 0; i < constantCount; ++i)
        if (!SameBlock(SlotAddress(std::uint32_t(i)), other.SlotAddress(std::uint32_t(i)))) return false;
    return true;
}

std::uint32_t BlockStore::FindEqual(const std::uint8_t* data) const {
    if (constantCount == 0)
        return kNoBlock;
    // A clear bit proves that no constant matches. A set bit may come from a different block with
    // the same masked key, so the chain is still compared byte by byte.
    const std::uint64_t k = BlockQuickKey(data) & quickKeyMask;
    if (!(quickKeys[std::size_t(k >> 6)] >> (k & 63) & 1))
        return kNoBlock;
    for (std::uint32_t i = buckets[BlockContentHash(data) & hashMask]; i != kNoBlock; i = chain[i])
        if (SameBlock(SlotAddress(i), data))
            return i;
    return kNoBlock;
}

void BlockStore::AddRef(std::uint32_t index) {
    if (index < constantCount)
        refCounts[index].fetch_add(1, std::memory_order_relaxed);
}

// An allocated block has a single owner, so it reports 1, and AddRef leaves it alone.
std::uint32_t BlockStore::GetRefCount(std::uint32_t index) const {
    return index < constantCount ? refCounts[index].load(std::memory_order_relaxed) : 1;
}

// Four bytes for each bucket, and for each constant four for its chain link and four for its
// reference count.
std::uint64_t BlockStore::GetMemoryUsage() const {
    return storageBytes.load(std::memory_order_relaxed) + 4 * (buckets.size() + 2 * constantCount) +
           sizeof(BlockStore);
}

// The caller gives up its block a and must go on with the returned index. The search comes before
// the release, which overwrites the start of the block.
std::uint32_t BlockStore::Deduplicate(std::uint32_t a) {
    if (a < constantCount)
        return a;
    const std::uint32_t c = FindEqual(SlotAddress(a));
    if (c == kNoBlock)
        return a;
    Release(a);
    refCounts[c].fetch_add(1, std::memory_order_relaxed);
    return c;
}

// An allocated block cannot have two owners, so sharing it means copying it, and the new owner
// gets a different index.
std::uint32_t BlockStore::Share(std::uint32_t a) {
    if (a < constantCount) {
        refCounts[a].fetch_add(1, std::memory_order_relaxed);
        return a;
    }
    const std::uint32_t b = Allocate();
    std::memcpy(SlotAddress(b), SlotAddress(a), kBlockBytes);
    return b;
}

std::uint32_t BlockStore::MakeWritable(std::uint32_t a) {
    if (a >= constantCount)
        return a;
    // Allocating may add chunks, but existing chunks do not move, so the source can be read
    // afterwards. The caller's reference to the constant is then exchanged for the owned copy.
    const std::uint32_t b = Allocate();
    std::memcpy(SlotAddress(b), SlotAddress(a), kBlockBytes);
    refCounts[a].fetch_sub(1, std::memory_order_relaxed);
    return b;
}

const std::uint8_t* BlockStore::GetData(std::uint32_t index) const {
    return index < slotCount.load(std::memory_order_acquire) ? SlotAddress(index) : nullptr;
}

std::uint8_t* BlockStore::GetData(std::uint32_t index) {
    return index < slotCount.load(std::memory_order_acquire) ? SlotAddress(index) : nullptr;
}

// ---- constant-block selection ----------------------------------------------------

BlockFrequencyFilter::BlockFrequencyFilter(BtContentEnumerator& blocks, std::uint64_t tableSize,
                                           std::uint64_t targetCount) {
    const std::uint64_t t = NextPowerOfTwo(std::max<std::uint64_t>(tableSize, 1));
    mask = t - 1;
    std::vector<std::uint8_t> counters(t, 0);
    for (; blocks.IsValid(); blocks.Next()) {
        // Blocks that fall into the same bucket add up, so a count can be too high but not too
        // low, up to the cap of 255, where it stops rather than wrapping to zero.
        std::uint8_t& c = counters[BlockContentHash(blocks.Current()) & mask];
        if (c != 255) ++c;
    }
    std::uint64_t histogram[256] = {};
    for (std::uint8_t c : counters) ++histogram[c];
    std::uint32_t th = 255;
    std::uint64_t count = histogram[255];
    // Lowers the threshold until the buckets at or above it number 1.5 times the target, or it
    // reaches 2. For a target of 100, with 90 buckets at 255 and 70 at 254, it stops at 254 with
    // 160.
    while (double(count) < 1.5 * double(targetCount)) {
        --th;
        count += histogram[th];
        if (th <= 2) break;
    }
    threshold = th;
    bits.assign(t, false);
    for (std::uint64_t j = 0; j < t; ++j) bits[j] = counters[j] >= th;
}

bool BlockFrequencyFilter::Passes(const std::uint8_t* block) const {
    return bits[BlockContentHash(block) & mask];
}

namespace {
struct BlockKeyHash {
    std::size_t operator()(const BlockBytes& b) const { return std::size_t(BlockContentHash(b.data())); }
};
} // namespace

// Counts exact contents, so unlike the filter it does not mix up blocks with equal hashes. A null
// enumerator gives just the two uniform blocks.
std::vector<BlockBytes> BlockStore::SelectConstantBlocks(std::unique_ptr<BtContentEnumerator> blocks,
                                                         std::uint64_t maxCount) {
    std::unordered_map<BlockBytes, std::uint64_t, BlockKeyHash> counts;
    if (blocks) {
        for (; blocks->IsValid(); blocks->Next()) {
            BlockBytes b;
            std::memcpy(b.data(), blocks->Current(), kBlockBytes);
            ++counts[b];
        }
        blocks.reset();
    }
    // The pairs point at keys inside the map, which stay in place because the map is not changed
    // after this.
    std::vector<std::pair<std::uint64_t, const BlockBytes*>> pairs;
    for (const auto& [b, n] : counts)
        if (n >= 2) pairs.emplace_back(n, &b);
    auto byCount = [](const auto& a, const auto& b) { return a.first > b.first; };
    // Only the most frequent maxCount entries need sorting. At most two of them are the uniform
    // blocks skipped below, so enough remain to fill the places after those two.
    if (pairs.size() > maxCount) {
        std::nth_element(pairs.begin(), pairs.begin() + std::ptrdiff_t(maxCount), pairs.end(), byCount);
        pairs.resize(maxCount);
    }
    // Blocks with equal counts come out in no fixed order.
    std::sort(pairs.begin(), pairs.end(), byCount);
    BlockBytes zero{}, ones;
    ones.fill(0xFF);
    std::vector<BlockBytes> result{zero, ones};
    for (const auto& [n, b] : pairs) {
        if (result.size() >= maxCount) break;
        if (*b == zero || *b == ones) continue;
        result.push_back(*b);
    }
    return result;
}

} // namespace yq::database
