#pragma once
// _KqVBTCache: copies of the BTs in a cube of N x N x N BT positions of one level of a
// 1-bit occupancy layer, for walks that need each BT with its neighbours. The window
// covers origin - 1 to origin + N - 2 on each axis. A BT the level lacks is derived
// from the next coarser level when one is attached; copies marked modified are written
// back when they leave the window or the cache is flushed.

#include "Database/BtRef.h"
#include "Database/Layer.h"
#include "kq_t/TLogStream.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>

namespace yq::database {

namespace btwindow {
inline constexpr std::uint32_t kGenerationMask = 0x1FFFFFFFu;
inline constexpr std::uint32_t kModifiedBit = 1u << 29;
inline constexpr std::uint32_t kDerivedBit = 1u << 30;
inline constexpr std::uint32_t kLastGeneration = 0x1FFFFFFEu;

// Entry b has byte k equal to 0xFF when bit k of b is set.
struct ExpansionTable {
    std::uint64_t entry[256];
    constexpr ExpansionTable() : entry{} {
        for (int b = 0; b < 256; ++b) {
            std::uint64_t v = 0;
            for (int k = 0; k < 8; ++k)
                if (b & (1 << k)) v |= std::uint64_t(0xFF) << (8 * k);
            entry[b] = v;
        }
    }
};
inline constexpr ExpansionTable kExpansion{};
inline constexpr std::uint8_t kZeroBytes[64] = {};
inline constexpr std::uint8_t kOnesBytes[64] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The write-back mismatch is reported once per process, whichever window size saw it.
inline std::atomic<bool> gMismatchReported{false};
} // namespace btwindow

struct BtWindowSlot {
    std::uint8_t data[64];
    std::uint8_t allOnes;
    std::uint8_t allZero;
    std::uint8_t exists;
    std::uint32_t flags; // bits 0-28 generation (0 empty), 29 modified, 30 derived
};

struct BtWindowCounters {
    std::uint64_t filled = 0;    // slots filled from the level
    std::uint64_t derived = 0;   // slots derived from the coarser level
    std::uint64_t floor = 0;     // slots filled below the floor
    std::uint64_t hits = 0;      // accesses served from a valid slot
    std::uint64_t kept = 0;      // slots kept by shifts
    std::uint64_t modified = 0;  // slots marked modified
    std::uint64_t writtenBack = 0;
};

template <int N>
class _KqVBTCache {
    static_assert(N == 4 || N == 6, "the window is 4 or 6 BTs wide");

public:
    static constexpr int kEdge = N;
    static constexpr int kSlotCount = N * N * N;

    explicit _KqVBTCache(std::int32_t floorY = INT_MIN) : floor(floorY) { std::memset(slots, 0, sizeof(slots)); }
    ~_KqVBTCache() { WriteBack(); }
    _KqVBTCache(const _KqVBTCache&) = delete;
    _KqVBTCache& operator=(const _KqVBTCache&) = delete;

    // -1 when the layer is null or has no level n (the cache stays detached), else 0.
    int Attach(ILayer* layer, std::uint32_t n, bool withCoarser) {
        if (!layer) return -1;
        LayerLod* lod = layer->GetLod(n);
        if (!lod) return -1;
        WriteBack();
        level = lod;
        bt = layer->GetBt(n, Vec3i{0, 0, 0});
        coarser = nullptr;
        if (withCoarser && n < 0xFFFFFFFFu) {
            if (LayerLod* c = layer->GetLod(n + 1)) {
                coarser = c;
                coarseBt = layer->GetReadBt(n + 1, Vec3i{0, 0, 0});
            }
        }
        return 0;
    }

    static int SlotIndex(const Vec3i& r) { return (r.x + 1) + N * (r.y + 1) + N * N * (r.z + 1); }
    static bool InWindow(const Vec3i& r) {
        return r.x >= -1 && r.x <= N - 2 && r.y >= -1 && r.y <= N - 2 && r.z >= -1 && r.z <= N - 2;
    }

    std::uint8_t* Get(const Vec3i& p) {
        Vec3i r{p.x - origin.x, p.y - origin.y, p.z - origin.z};
        if (!InWindow(r)) {
            Flush();
            origin = p;
            r = {0, 0, 0};
        }
        const int i = SlotIndex(r);
        if (IsValid(i)) {
            ++counters.hits;
            return slots[i].data;
        }
        return FetchSlot(r, i);
    }

    // The slot of BT position p after Get (p) (the window moves when p lies outside it).
    const BtWindowSlot& GetSlot(const Vec3i& p) {
        Get(p);
        const Vec3i r{p.x - origin.x, p.y - origin.y, p.z - origin.z};
        return InWindow(r) ? slots[SlotIndex(r)] : scratch;
    }

    std::uint8_t* FetchSlot(const Vec3i& r, int i) {
        // A position outside the window has no slot of its own: it reads as empty and
        // nothing a caller writes there reaches the level.
        if (!InWindow(r) || i != SlotIndex(r)) {
            std::memset(scratch.data, 0, sizeof(scratch.data));
            return scratch.data;
        }
        BtWindowSlot& s = slots[i];
        if (!level) {
            if (s.flags & btwindow::kModifiedBit) WriteBackSlot(i);
            std::memset(s.data, 0, 64);
            s.allOnes = 0, s.allZero = 1, s.exists = 0, s.flags = generation;
            return s.data;
        }
        const Vec3i a{origin.x + r.x, origin.y + r.y, origin.z + r.z};
        const std::uint32_t floorShift = std::min<std::uint32_t>(level->voxelShift + 3, 31);
        if (a.y < (floor >> floorShift)) {
            if (s.flags & btwindow::kModifiedBit) WriteBackSlot(i);
            std::memset(s.data, 0xFF, 64);
            s.allOnes = 1, s.allZero = 0, s.exists = 1, s.flags = generation;
            ++counters.floor;
            return s.data;
        }
        if (IsValid(i)) return s.data;
        bt.MoveTo(a);
        if (bt.Exists()) {
            SetSlot(i, bt.IsBlockZero(), bt.IsBlockOne(), true, bt.GetReadData(), false, false);
            ++counters.filled;
            return s.data;
        }
        if (coarser) {
            coarseBt.MoveTo(Vec3i{a.x >> 1, a.y >> 1, a.z >> 1});
            if (coarseBt.Exists() && !coarseBt.IsBlockZero()) {
                const int o = (a.x & 1) | (a.y & 1) << 1 | (a.z & 1) << 2;
                std::uint64_t word;
                std::memcpy(&word, coarseBt.GetReadData() + 8 * o, 8);
                if (word == ~std::uint64_t(0)) {
                    SetSlot(i, false, true, true, btwindow::kOnesBytes, true, false);
                    ++counters.derived;
                } else if (word == 0) {
                    SetSlot(i, true, false, true, btwindow::kZeroBytes, true, false);
                } else {
                    if (s.flags & btwindow::kModifiedBit) WriteBackSlot(i);
                    for (int k = 0; k < 8; ++k) {
                        const std::uint64_t e = btwindow::kExpansion.entry[(word >> (8 * k)) & 0xFF];
                        std::memcpy(s.data + 8 * k, &e, 8);
                    }
                    s.allOnes = 0, s.allZero = 0, s.exists = 0;
                    s.flags = generation | btwindow::kDerivedBit;
                    ++counters.derived;
                }
                return s.data;
            }
        }
        SetSlot(i, true, false, false, btwindow::kZeroBytes, false, false);
        return s.data;
    }

    void MoveTo(const Vec3i& q, bool allowShift) {
        const Vec3i d{q.x - origin.x, q.y - origin.y, q.z - origin.z};
        if (d.x == 0 && d.y == 0 && d.z == 0) return;
        const std::uint32_t g = generation;
        ++generation;
        const auto mag = [](int v) { return v < 0 ? -std::int64_t(v) : std::int64_t(v); };
        const std::int64_t largest = std::max(mag(d.x), std::max(mag(d.y), mag(d.z)));
        if (allowShift && largest < N && g != btwindow::kLastGeneration) {
            Shift(d, g);
        } else {
            Flush();
            origin = q;
        }
    }

    // Moves the window by d keeping the slots of generation g that stay inside.
    void Shift(const Vec3i& d, std::uint32_t g) {
        const auto order = [](int delta, int k) { return delta >= 0 ? k : N - 1 - k; };
        for (int kz = 0; kz < N; ++kz) {
            const int z = order(d.z, kz);
            for (int ky = 0; ky < N; ++ky) {
                const int y = order(d.y, ky);
                for (int kx = 0; kx < N; ++kx) {
                    const int x = order(d.x, kx);
                    const int di = x + N * y + N * N * z;
                    const int sx = x + d.x, sy = y + d.y, sz = z + d.z;
                    if (sx < 0 || sx >= N || sy < 0 || sy >= N || sz < 0 || sz >= N) {
                        if (slots[di].flags & btwindow::kModifiedBit) WriteBackSlot(di);
                        EmptySlot(di);
                        continue;
                    }
                    const int si = sx + N * sy + N * N * sz;
                    if ((slots[si].flags & btwindow::kGenerationMask) == g) {
                        if (slots[di].flags & btwindow::kModifiedBit) WriteBackSlot(di);
                        BtWindowSlot& ds = slots[di];
                        const BtWindowSlot& ss = slots[si];
                        std::memcpy(ds.data, ss.data, 64);
                        ds.allOnes = ss.allOnes, ds.allZero = ss.allZero, ds.exists = ss.exists;
                        ds.flags = (ss.flags & ~btwindow::kGenerationMask) | generation;
                        EmptySlot(si);
                        ++counters.kept;
                    } else {
                        if (slots[di].flags & btwindow::kModifiedBit) WriteBackSlot(di);
                        EmptySlot(di);
                        if (slots[si].flags & btwindow::kModifiedBit) WriteBackSlot(si);
                        EmptySlot(si);
                    }
                }
            }
        }
        origin = {origin.x + d.x, origin.y + d.y, origin.z + d.z};
    }

    void SetSlot(int i, bool allZero, bool allOnes, bool exists, const std::uint8_t* bytes, bool derived,
                 bool modified) {
        if (i < 0 || i >= kSlotCount) return;
        BtWindowSlot& s = slots[i];
        if (s.flags & btwindow::kModifiedBit) WriteBackSlot(i);
        if (bytes != s.data) std::memmove(s.data, bytes, 64);
        s.allOnes = allOnes, s.allZero = allZero, s.exists = exists;
        s.flags = generation | (derived ? btwindow::kDerivedBit : 0) | (modified ? btwindow::kModifiedBit : 0);
        if (modified) ++counters.modified;
    }

    void SetSlotFromHandle(const Vec3i& r, ReadBt& h, bool derived, bool modified) {
        if (!InWindow(r)) return;
        const bool exists = h.Exists();
        SetSlot(SlotIndex(r), !exists || h.IsBlockZero(), exists && h.IsBlockOne(), exists,
                exists ? h.GetReadData() : btwindow::kZeroBytes, derived, modified);
    }

    void WriteBackSlot(int i) {
        if (i < 0 || i >= kSlotCount) return;
        BtWindowSlot& s = slots[i];
        // Without a level there is nowhere to write; the count check reports the loss.
        if (!level || bt.IsNull()) {
            s.flags &= ~btwindow::kModifiedBit;
            return;
        }
        const int x = i % N, y = (i / N) % N, z = i / (N * N);
        bt.MoveTo(Vec3i{origin.x + x - 1, origin.y + y - 1, origin.z + z - 1});
        std::memcpy(bt.GetWriteData(), s.data, 64);
        s.flags &= ~btwindow::kModifiedBit;
        ++counters.writtenBack;
    }

    void Flush() {
        if (counters.modified != counters.writtenBack) {
            for (int i = 0; i < kSlotCount; ++i)
                if (slots[i].flags & btwindow::kModifiedBit) WriteBackSlot(i);
        }
        for (int i = 0; i < kSlotCount; ++i) EmptySlot(i);
        generation = 1;
    }

    void WriteBack() {
        Flush();
        if (counters.modified != counters.writtenBack && !btwindow::gMismatchReported.exchange(true)) {
            TLogStream& log = LegacyLog();
            auto line = log.LockLine();
            log.PutColor(TLogColor::LightRed)
                .PutText("ERROR: _KqVBTCache: something went wrong - only ")
                .PutUInt64(counters.writtenBack)
                .PutText(" modified BTs out of ")
                .PutUInt64(counters.modified)
                .PutText(" have been written back!\n")
                .PutColor(TLogColor::Grey);
        }
        bt = BtRef();
        coarseBt = ReadBtRef();
        level = nullptr;
        coarser = nullptr;
    }

    bool IsValid(int i) const { return (slots[i].flags & btwindow::kGenerationMask) == generation; }
    const BtWindowSlot& Slot(int i) const { return slots[i]; }
    const Vec3i& Origin() const { return origin; }
    std::uint32_t Generation() const { return generation; }
    const BtWindowCounters& Counters() const { return counters; }
    LayerLod* Level() const { return level; }

    // Set voxels of the BT at window-relative position p with a clear face neighbour
    // (neighbour BTs read through the window); true when the mask has a set bit.
    bool GetSurfaceMask(const Vec3i& p, std::uint8_t* mask);

private:
    // A BT outside the window, read the way a slot is filled but into the scratch slot,
    // so that the window does not move.
    std::uint8_t* FetchOutside(const Vec3i& a) {
        std::uint8_t* out = scratch.data;
        std::memset(out, 0, 64);
        if (!level) return out;
        const std::uint32_t floorShift = std::min<std::uint32_t>(level->voxelShift + 3, 31);
        if (a.y < (floor >> floorShift)) {
            std::memset(out, 0xFF, 64);
            return out;
        }
        bt.MoveTo(a);
        if (bt.Exists()) {
            std::memcpy(out, bt.GetReadData(), 64);
            return out;
        }
        if (coarser) {
            coarseBt.MoveTo(Vec3i{a.x >> 1, a.y >> 1, a.z >> 1});
            if (coarseBt.Exists() && !coarseBt.IsBlockZero()) {
                const int o = (a.x & 1) | (a.y & 1) << 1 | (a.z & 1) << 2;
                std::uint64_t word;
                std::memcpy(&word, coarseBt.GetReadData() + 8 * o, 8);
                for (int k = 0; k < 8; ++k) {
                    const std::uint64_t e = btwindow::kExpansion.entry[(word >> (8 * k)) & 0xFF];
                    std::memcpy(out + 8 * k, &e, 8);
                }
            }
        }
        return out;
    }

    void EmptySlot(int i) {
        BtWindowSlot& s = slots[i];
        s.flags = 0, s.allOnes = 0, s.allZero = 0, s.exists = 0;
    }

    BtRef bt;
    ReadBtRef coarseBt;
    LayerLod* level = nullptr;
    LayerLod* coarser = nullptr;
    std::uint32_t generation = 1;
    Vec3i origin{0, 0, 0};
    std::int32_t floor;
    BtWindowSlot slots[kSlotCount];
    BtWindowSlot scratch{};
    BtWindowCounters counters;
};

} // namespace yq::database

#include "Database/OccupancyUtil.h"

namespace yq::database {

template <int N>
bool _KqVBTCache<N>::GetSurfaceMask(const Vec3i& p, std::uint8_t* mask) {
    const Vec3i a{origin.x + p.x, origin.y + p.y, origin.z + p.z};
    OccupancySlices centre = OccupancySlices::FromMorton(Get(a));
    OccupancySlices neighbours[6];
    const Vec3i steps[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    for (int f = 0; f < 6; ++f) {
        // A neighbour is read only when the BT has voxels on the face it touches.
        if (!centre.HasFaceVoxels(f)) continue;
        const Vec3i q{a.x + steps[f].x, a.y + steps[f].y, a.z + steps[f].z};
        const Vec3i rel{q.x - origin.x, q.y - origin.y, q.z - origin.z};
        // Reading outside the window would re-anchor it under the caller's feet; such a
        // neighbour is read straight from a detached fetch instead.
        if (InWindow(rel)) {
            neighbours[f] = OccupancySlices::FromMorton(Get(q));
        } else {
            neighbours[f] = OccupancySlices::FromMorton(FetchOutside(q));
        }
    }
    const OccupancySlices surface = centre.Surface(neighbours);
    surface.ToMorton(mask);
    return surface.Any();
}

} // namespace yq::database
