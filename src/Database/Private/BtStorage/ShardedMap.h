#pragma once
// The hash tables of the BT storages: open-addressing flat maps (Abseil) from a
// position key to a pointer, hashed with the coordinate hash, allocating through a
// counter of bytes. ShardedMap splits one into 2^n submaps with a mutex each; the
// submap of a key comes from its hash, and nothing depends on the order of entries
// across submaps.

#include "Database/Private/BtStorage/BtStorage.h"

#include <absl/container/flat_hash_map.h>

#include <array>
#include <mutex>

namespace yq::database {

// Where a table's bytes are counted: the load limiter's current load (raising its
// peak) or a plain counter.
struct MemoryCounter {
    LoadLimiter* limiter = nullptr;
    std::atomic<std::uint64_t>* bytes = nullptr;
    void Add(std::uint64_t n) const {
        if (limiter) limiter->AddLoad(n);
        else if (bytes) bytes->fetch_add(n, std::memory_order_relaxed);
    }
    void Sub(std::uint64_t n) const {
        if (limiter) limiter->SubLoad(n);
        else if (bytes) bytes->fetch_sub(n, std::memory_order_relaxed);
    }
};

template <class T>
struct CountingAllocator {
    using value_type = T;
    MemoryCounter counter;

    CountingAllocator() = default;
    explicit CountingAllocator(MemoryCounter c) : counter(c) {}
    template <class U>
    CountingAllocator(const CountingAllocator<U>& other) : counter(other.counter) {}

    T* allocate(std::size_t n) {
        T* p = std::allocator<T>().allocate(n);
        counter.Add(n * sizeof(T));
        return p;
    }
    void deallocate(T* p, std::size_t n) {
        counter.Sub(n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    bool operator==(const CountingAllocator<U>& o) const {
        return counter.limiter == o.counter.limiter && counter.bytes == o.counter.bytes;
    }
};

struct CoordHasher {
    std::size_t operator()(std::uint64_t key) const { return std::size_t(CoordHash(key)); }
};

template <class V>
using CountedMap = absl::flat_hash_map<std::uint64_t, V*, CoordHasher, std::equal_to<std::uint64_t>,
                                       CountingAllocator<std::pair<const std::uint64_t, V*>>>;

template <class V, std::size_t N>
class ShardedMap {
    static_assert((N & (N - 1)) == 0, "a power of two of submaps");

public:
    struct Submap {
        std::mutex mutex;
        CountedMap<V> map;
    };

    explicit ShardedMap(MemoryCounter counter) {
        for (auto& s : subs) s.map = CountedMap<V>(0, CoordHasher(), std::equal_to<std::uint64_t>(),
                                                   CountingAllocator<std::pair<const std::uint64_t, V*>>(counter));
    }

    static std::size_t SubmapIndex(std::uint64_t key) {
        // Mix before choosing: the coordinate hash's high bits are mostly zero.
        return std::size_t((CoordHash(key) * 0x9E3779B97F4A7C15ull) >> 58) & (N - 1);
    }
    Submap& For(std::uint64_t key) { return subs[SubmapIndex(key)]; }
    Submap& operator[](std::size_t i) { return subs[i]; }
    const Submap& operator[](std::size_t i) const { return subs[i]; }
    static constexpr std::size_t Count() { return N; }

    // Walks without locks: only while no other thread uses the map.
    template <class F>
    void ForEach(F&& f) {
        for (auto& s : subs)
            for (auto& [k, v] : s.map) f(k, v);
    }
    std::size_t SizeLocked() {
        std::size_t n = 0;
        for (auto& s : subs) {
            std::lock_guard lock(s.mutex);
            n += s.map.size();
        }
        return n;
    }
    std::size_t SizeUnlocked() const {
        std::size_t n = 0;
        for (auto& s : subs) n += s.map.size();
        return n;
    }

private:
    std::array<Submap, N> subs;
};

} // namespace yq::database
