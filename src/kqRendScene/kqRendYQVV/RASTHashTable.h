#pragma once
// A chained hash table of RAST keys: the node marks a client keeps per source and a
// server keeps per client slot. Buckets are a power of two in number (none while the
// table is empty); elements come from their per-type pool and a new one goes to the
// head of its bucket. With automatic resizing on, an insertion that brings the element
// count to the grow threshold first doubles the buckets (to at least the minimum).
// Frame thread only.

#include "kqRendScene/VolumeVideoStreams.h"

#include <cstdint>
#include <vector>

namespace YQRendVolume {

class RASTHashTable {
public:
    struct HTElm {
        RASTKey key;
        HTElm* next = nullptr;
    };

    static constexpr std::uint32_t kMinBuckets = 16;
    static constexpr double kGrowFactor = 1.6;

    RASTHashTable() = default;
    ~RASTHashTable() { Clear(); }
    RASTHashTable(const RASTHashTable&) = delete;
    RASTHashTable& operator=(const RASTHashTable&) = delete;
    RASTHashTable(RASTHashTable&& other) noexcept;
    RASTHashTable& operator=(RASTHashTable&& other) noexcept;

    // Empties the table and sets its sizing: minimum bucket count, automatic resizing,
    // grow and shrink factors, whether a removal that empties it frees the buckets.
    void SetUp(std::uint32_t minBuckets, bool autoResize, double growFactor, double shrinkFactor,
               bool freeWhenEmpty);

    // The element holding `key`: an equal one already there, else a new one; null when no
    // element can be had (nothing is inserted then).
    HTElm* Add(const RASTKey& key);
    // 0, or -1 when the key is absent.
    int Remove(const RASTKey& key);
    const HTElm* Find(const RASTKey& key) const;
    bool Contains(const RASTKey& key) const { return Find(key) != nullptr; }
    // Moves every element into `buckets` buckets (a power of two; 0 clears). False when
    // the new bucket array cannot be had: the table is unchanged then.
    bool Rehash(std::uint32_t buckets);
    // Every element back to its pool, the bucket array freed, the start values again.
    void Clear();

    std::int32_t Count() const { return count_; }
    bool Empty() const { return count_ == 0; }
    std::uint32_t BucketCount() const { return bucketCount_; }
    std::int64_t GrowThreshold() const { return growThreshold_; }
    std::int64_t ShrinkThreshold() const { return shrinkThreshold_; }
    // The first element of bucket i (null for none or out of range).
    const HTElm* BucketHead(std::uint32_t i) const { return i < bucketCount_ ? buckets_[i] : nullptr; }

    // The key's hash before masking; the same on every peer (32-bit wrap-around).
    static std::uint32_t Hash(const RASTKey& key) noexcept;

private:
    std::uint32_t BucketOf(const RASTKey& key) const { return Hash(key) & (bucketCount_ - 1); }

    std::vector<HTElm*> buckets_;
    std::uint32_t bucketCount_ = 0;
    std::int32_t count_ = 0;
    std::int64_t growThreshold_ = 1;
    std::int64_t shrinkThreshold_ = 0;
    std::uint32_t minBuckets_ = kMinBuckets;
    double growFactor_ = kGrowFactor;
    double shrinkFactor_ = 0.0;
    bool autoResize_ = true;
    bool freeWhenEmpty_ = false;
};

}  // namespace YQRendVolume

YQ_TCONT_THREAD_CACHED(YQRendVolume::RASTHashTable::HTElm);
