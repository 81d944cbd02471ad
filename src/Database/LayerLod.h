#pragma once
// LayerLod: one level of detail of a layer. It knows the geometry of its level (BT
// shift and size, voxel shift, attribute width) and offers voxel-level access and
// the BT operations of its level, forwarded to its layer.
//
// A BT is 512 bits whatever the width: 512 / width voxels in Morton order (x bit
// lowest), so narrower attributes hold more voxels per axis. Widths run from 1 bit
// (bits code 0) to 512 bits (bits code 9).

#include "Database/BtRef.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace yq::database {

class Layer;

// The BT shape of a bits code: voxels per axis and the BT position shift per axis
// (S minus these).
struct BtShape {
    std::uint8_t extent[3];
    std::uint8_t shiftLess[3];
};
const BtShape& GetBtShape(std::uint32_t bitsCode);
// Morton spreading of a local coordinate 0-63 per axis: x bit k to 3k, y to 3k + 1,
// z to 3k + 2 (one array of 192 entries: x, then y, then z).
extern const std::uint32_t kMortonTable[192];

// Whether a width keeps world y and z exchanged in its BT addressing (2, 16 and 128
// bits: codes 1, 4 and 7). The level's voxel accessors take storage order; a caller
// holding a world voxel converts it with `LayerLod::StorageOrder`.
constexpr bool ExchangesYZ(std::uint32_t bitsCode) { return bitsCode == 1 || bitsCode == 4 || bitsCode == 7; }

// A point in the BT address space of a width: each component times the width's factor,
// (1, 1, 1) for 1 bit or less, (1, 1, 2) for 2, (1, 2, 2) for 4, (2, 2, 2) for 8, and so
// on to (8, 8, 8) above 256 bits, after which every BT spans 2^(BT shift) units per axis.
// The exchange of y and z for the widths that keep it is the caller's, done beforehand.
// Computed in 64 bits: eight times a 32-bit coordinate does not fit 32.
TVector3<std::int64_t> ScaleByVoxelBits(const TVector3<std::int64_t>& point, std::uint32_t bitsPerVoxel);

// One voxel's 16-bit element: the calling thread's cached read handle on the BT that
// holds it and the address of the element in that BT's data (null when the BT is
// absent). Valid until the thread's next call on the same level.
struct VoxelRef {
    ReadBtRef* bt = nullptr;
    const std::uint8_t* element = nullptr;  // two bytes, native order
    std::int32_t spare = 0;

    std::uint16_t Value(std::uint16_t defaultValue) const;
};

class LayerLod {
public:
    // BT level a, voxel shift b: BT shift S = a + b, BT size 1 << S; the bits code keeps
    // its low 4 bits.
    LayerLod(std::uint32_t btLevel, std::uint32_t voxelShift, Layer* layer, std::uint32_t lodIndex,
             std::uint32_t bitsCode);
    ~LayerLod();
    LayerLod(const LayerLod&) = delete;
    LayerLod& operator=(const LayerLod&) = delete;

    // BT-level operations of this level.
    BtRef GetBt(const Vec3i& btPosition);
    ReadBtRef GetReadBt(const Vec3i& btPosition);
    yq::database::BtIterator BtIterator(bool finerContent);
    yq::database::ReadBtIterator ReadBtIterator(bool finerContent);
    yq::database::BtIterator BtIteratorAabb(const Box3i& voxelBox, bool finerContent);
    yq::database::ReadBtIterator ReadBtIteratorAabb(const Box3i& voxelBox, bool finerContent);
    std::uint64_t GetBtCount() const;
    // Copies the bytes of every BT of this level into level `to`'s BT at its position
    // moved by `offset` BT positions, as writing each through `to.GetBt` would (see
    // IBtStorage::CopyLevelBytes); the number copied, or -1 when the two levels' storages
    // have no such copy and nothing was done.
    std::int64_t CopyBtBytesTo(LayerLod& to, const Vec3i& offset);
    // Removes every BT of the level; the number it held.
    std::uint64_t Clear();
    // Removes the BTs overlapping a box of voxel coordinates; the number removed.
    std::uint64_t RemoveBtsInAabb(const Box3i& voxelBox);

    // Voxel access by voxel coordinates; each read only on a level of its width.
    bool IsVoxelSet(const Vec3i& p);
    void SetVoxel(const Vec3i& p);
    int ReadVoxel4(const Vec3i& p, int defaultValue);
    std::uint16_t ReadVoxel16(const Vec3i& p, std::uint16_t defaultValue);
    std::uint32_t ReadVoxel32(const Vec3i& p, std::uint32_t defaultValue);
    std::uint64_t ReadVoxel64(const Vec3i& p, std::uint64_t defaultValue);
    // Single-voxel writes through the thread's cached handle (the BT is created when
    // absent); 0.
    int WriteVoxel16(const Vec3i& p, std::uint16_t value);
    int WriteVoxel32(const Vec3i& p, std::uint32_t value);
    // False when the voxel's BT does not exist; else the value.
    bool ReadVoxel32Cached(const Vec3i& p, std::uint32_t& value);
    // The 16-bit element of a voxel of a 16-bit level. The position is in the level's
    // storage order, as for ReadVoxel16: 16-bit layers keep world y and z exchanged, so a
    // caller holding the world voxel (x, y, z) passes (x, z, y).
    VoxelRef GetVoxelRef(const Vec3i& p);
    // The storage position of a world voxel on this level: y and z exchanged for the
    // widths that keep them so, else the position itself.
    Vec3i StorageOrder(const Vec3i& world) const {
        return ExchangesYZ(bitsCode) ? Vec3i{world.x, world.z, world.y} : world;
    }
    int SetVoxelBit(const Vec3i& p) {
        SetVoxel(p);
        return 0;
    }

    // The calling thread's handle for this level, moved to a BT position; owned by the
    // level, usable until the thread's next call on this level.
    BtRef* GetThreadCachedBt(const Vec3i& btPosition);
    ReadBtRef* GetThreadCachedReadBt(const Vec3i& btPosition);

    // The BT position of a voxel for a width, and the voxel's index in that BT.
    Vec3i BtPositionOf(const Vec3i& p, std::uint32_t bitsCode) const;
    std::uint32_t IndexInBt(const Vec3i& p, std::uint32_t bitsCode) const;

    std::uint32_t lodIndex;
    Layer* layer; // the owning layer; not owned
    std::uint32_t bitsCode : 4;
    std::uint32_t btShift;
    std::uint32_t btSize;
    std::uint32_t voxelShift;

    // A per-thread handle slot: shared by the thread's map and the level's registry;
    // the level empties it when it goes, so a slot that outlives its level is harmless.
    template <class H>
    struct Cell {
        std::unique_ptr<H> handle;
    };

private:
    template <class H>
    struct Registry {
        std::mutex mutex;
        std::vector<std::shared_ptr<Cell<H>>> cells;
    };
    template <class H>
    H* ThreadCached(Registry<H>& registry, const Vec3i& btPosition);

    const std::uint64_t id; // unique per level for the thread maps, never reused
    Registry<BtRef> writeHandles;
    Registry<ReadBtRef> readHandles;
};

} // namespace yq::database
