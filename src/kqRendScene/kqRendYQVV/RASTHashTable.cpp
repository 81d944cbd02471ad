// The chained hash table of RAST keys behind the node-mark tables.
#include "kqRendScene/kqRendYQVV/RASTHashTable.h"

#include "kqRendScene/kqRendYQVV/IntBoxes.h"

#include <algorithm>
#include <new>
#include <utility>

namespace YQRendVolume {

namespace {

// Labels the pool if it has no label yet; a null result is passed on for Add to handle.
RASTHashTable::HTElm* TakeElm() {
    if (TCont* pool = GetTypeRecord<RASTHashTable::HTElm>(); pool && !pool->label)
        pool->label = "RASTHashTable::HTElm";
    return TCont::AllocCached<RASTHashTable::HTElm>();
}

// The largest power of two that fits in 32 bits; doubling it would wrap to 0.
constexpr std::uint32_t kMaxBuckets = std::uint32_t{1} << 31;

}  // namespace

// Sums the key's fields, each with its own multiplier, wrapping modulo 2^32, so swapping two
// coordinates normally changes the hash.
std::uint32_t RASTHashTable::Hash(const RASTKey& k) noexcept {
    const std::uint32_t e = k.pos.entityId == 0xffff ? 0xffffffffu : std::uint32_t(k.pos.entityId);
    const std::uint32_t l = std::uint32_t(std::int32_t(k.pos.level));
    return std::uint32_t(k.pos[0]) * 1593743317u + std::uint32_t(k.pos[1]) * 313752091u +
           std::uint32_t(k.pos[2]) * 917135663u + e * 226356187u + l * 861477251u +
           std::uint32_t(k.start) * 564532679u + std::uint32_t(k.end) * 798125131u;
}

RASTHashTable::RASTHashTable(RASTHashTable&& other) noexcept { *this = std::move(other); }

RASTHashTable& RASTHashTable::operator=(RASTHashTable&& other) noexcept {
    if (this == &other) return *this;
    // The chains are raw pointers, so this table's own elements must go back to the pool before
    // the buckets are replaced.
    Clear();
    buckets_ = std::move(other.buckets_);
    bucketCount_ = std::exchange(other.bucketCount_, 0);
    count_ = std::exchange(other.count_, 0);
    // Leaves the source without buckets, in the same state as after Clear, so it can be filled
    // again.
    growThreshold_ = std::exchange(other.growThreshold_, 1);
    shrinkThreshold_ = std::exchange(other.shrinkThreshold_, 0);
    minBuckets_ = other.minBuckets_;
    growFactor_ = other.growFactor_;
    shrinkFactor_ = other.shrinkFactor_;
    autoResize_ = other.autoResize_;
    freeWhenEmpty_ = other.freeWhenEmpty_;
    other.buckets_.clear();
    return *this;
}

void RASTHashTable::SetUp(std::uint32_t minBuckets, bool autoResize, double growFactor, double shrinkFactor,
                          bool freeWhenEmpty) {
    // Existing elements are dropped. The new factors take effect when Rehash next computes the
    // thresholds.
    Clear();
    // Masking needs a power of two.
    std::uint32_t m = 1;
    while (m < minBuckets && m < kMaxBuckets) m <<= 1;
    minBuckets_ = m;
    autoResize_ = autoResize;
    growFactor_ = growFactor;
    shrinkFactor_ = shrinkFactor;
    freeWhenEmpty_ = freeWhenEmpty;
}

const RASTHashTable::HTElm* RASTHashTable::Find(const RASTKey& key) const {
    if (bucketCount_ == 0) return nullptr;
    for (const HTElm* e = buckets_[BucketOf(key)]; e; e = e->next)
        if (e->key == key) return e;
    return nullptr;
}

RASTHashTable::HTElm* RASTHashTable::Add(const RASTKey& key) {
    if (const HTElm* found = Find(key)) return const_cast<HTElm*>(found);
    // After Clear the threshold is 1, so the first Add creates the buckets. With 16 buckets and a
    // grow factor of 0.75 the threshold is 12, and adding the twelfth element doubles the table to
    // 32.
    if (autoResize_ && growThreshold_ >= 0 && std::int64_t{count_} + 1 >= growThreshold_ &&
        bucketCount_ < kMaxBuckets) {
        // A table that cannot grow keeps its buckets; only one without any refuses.
        (void)Rehash(std::max(bucketCount_ * 2, minBuckets_));
    }
    if (bucketCount_ == 0) return nullptr;
    HTElm* e = TakeElm();
    if (!e) return nullptr;
    e->key = key;
    // Must come after the possible rehash, which changes the bucket a key belongs to.
    HTElm*& head = buckets_[BucketOf(key)];
    e->next = head;
    head = e;
    ++count_;
    return e;
}

int RASTHashTable::Remove(const RASTKey& key) {
    if (bucketCount_ == 0) return -1;
    // Walks the links rather than the elements, so unlinking a chain's head and a later element is
    // the same write.
    for (HTElm** link = &buckets_[BucketOf(key)]; *link; link = &(*link)->next) {
        HTElm* e = *link;
        if (!(e->key == key)) continue;
        *link = e->next;
        TCont::FreeCached(e);
        --count_;
        // With 32 buckets, a shrink factor of 0.25 and a minimum of 4, the removal that leaves 7
        // elements halves the table to 16.
        if (autoResize_ && count_ < shrinkThreshold_) {
            if (count_ == 0 && freeWhenEmpty_)
                Clear();
            else
                (void)Rehash(std::max(bucketCount_ / 2, minBuckets_));
        }
        return 0;
    }
    return -1;
}

// Expects 0 or a power of two, since buckets are chosen by masking with b - 1. Elements are
// relinked rather than copied, so pointers to them stay valid. If the new array cannot be
// allocated, the table is unchanged.
bool RASTHashTable::Rehash(std::uint32_t b) {
    if (b == bucketCount_) return true;
    if (b == 0) {
        Clear();
        return true;
    }
    std::vector<HTElm*> next;
    try {
        next.reserve(std::size_t(RoundUpCapacity(std::int64_t{b})));
        next.assign(b, nullptr);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (HTElm* head : buckets_) {
        while (HTElm* e = head) {
            head = e->next;
            HTElm*& to = next[Hash(e->key) & (b - 1)];
            e->next = to;
            to = e;
        }
    }
    buckets_.swap(next);
    bucketCount_ = b;
    // A negative threshold switches growth off at the largest size.
    growThreshold_ = b >= kMaxBuckets ? -1 : std::int64_t(double(b) * growFactor_);
    shrinkThreshold_ = std::int64_t(double(b) * shrinkFactor_);
    // Once the minimum reaches the threshold, shrinking ends: 1 lets only the removal of the last
    // element trigger, to free the table, and 0 is never undercut.
    if (std::int64_t{minBuckets_} >= shrinkThreshold_) shrinkThreshold_ = freeWhenEmpty_ ? 1 : 0;
    return true;
}

void RASTHashTable::Clear() {
    for (HTElm* head : buckets_) {
        while (HTElm* e = head) {
            head = e->next;
            TCont::FreeCached(e);
        }
    }
    // Swapping with an empty vector releases the bucket memory, which clear() alone would keep.
    std::vector<HTElm*>().swap(buckets_);
    bucketCount_ = 0;
    count_ = 0;
    growThreshold_ = 1;
    shrinkThreshold_ = 0;
}

}  // namespace YQRendVolume
