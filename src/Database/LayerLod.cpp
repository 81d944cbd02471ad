/*
 * Turns voxel positions into a BT position and an element index, and reads or writes that element
 * through a handle cached per thread and level. An accessor first computes the BT position, moves
 * the cached handle there, then uses the Morton index to find the bits or bytes. The position and
 * the index must be computed with the same bits code, as the code decides how many voxels a BT
 * spans on each axis. Whole-level operations go to the owning layer with this level's index.
 * Handles depend on the layer's storage, so a level has to be destroyed before it.
 */
#include "Database/LayerLod.h"

#include "Database/Layer.h"

#include <atomic>
#include <cstring>
#include <unordered_map>

namespace yq::database {
namespace {

// Moves the low six bits of v three places apart, starting at the axis number. Spread(5, 1) sets
// bits 1 and 7, giving 130. The three axes never share a bit, so their results can be added.
constexpr std::uint32_t Spread(std::uint32_t v, int axis) {
    std::uint32_t r = 0;
    for (int k = 0; k < 6; ++k)
        if (v >> k & 1) r |= 1u << (3 * k + axis);
    return r;
}

// The row is the bits code: extent in voxels, then how many powers of two each axis falls short of
// 8. Extent times width is 512 bits in each row, such as 4 * 4 * 2 voxels of 16 bits. Axes are
// halved in the order z, y, x, which keeps the Morton index dense: that row uses exactly indices 0
// to 31.
constexpr BtShape kShapes[10] = {
    {{8, 8, 8}, {0, 0, 0}}, {{8, 8, 4}, {0, 0, 1}}, {{8, 4, 4}, {0, 1, 1}}, {{4, 4, 4}, {1, 1, 1}},
    {{4, 4, 2}, {1, 1, 2}}, {{4, 2, 2}, {1, 2, 2}}, {{2, 2, 2}, {2, 2, 2}}, {{2, 2, 1}, {2, 2, 3}},
    {{2, 1, 1}, {2, 3, 3}}, {{1, 1, 1}, {3, 3, 3}},
};

// Thread maps are keyed by this number rather than by address, so a new level placed at a
// destroyed one's address cannot pick up its old cell.
std::atomic<std::uint64_t> g_nextLevelId{1};

// Each thread has one map per handle type, so looking up a cell needs no lock.
template <class H>
std::unordered_map<std::uint64_t, std::shared_ptr<LayerLod::Cell<H>>>& ThreadMap() {
    thread_local std::unordered_map<std::uint64_t, std::shared_ptr<LayerLod::Cell<H>>> map;
    return map;
}

template <class H>
H MakeHandle(LayerLod& lod, const Vec3i& p);
template <>
BtRef MakeHandle<BtRef>(LayerLod& lod, const Vec3i& p) { return lod.GetBt(p); }
template <>
ReadBtRef MakeHandle<ReadBtRef>(LayerLod& lod, const Vec3i& p) { return lod.GetReadBt(p); }

} // namespace

// Multiplies each axis by what the BT shape lost on it. A width of 16 gives code 4 and factors 2,
// 2, 4; a width of 12 rounds up to the same code. Multiplying keeps negative coordinates well
// defined.
TVector3<std::int64_t> ScaleByVoxelBits(const TVector3<std::int64_t>& point, std::uint32_t bitsPerVoxel) {
    // The smallest bits code whose width holds the given width; powers of two map to their own.
    std::uint32_t code = 0;
    while (code < 9 && (std::uint64_t{1} << code) < bitsPerVoxel) ++code;
    const std::uint8_t* shift = kShapes[code].shiftLess;
    return {point.x * (std::int64_t{1} << shift[0]), point.y * (std::int64_t{1} << shift[1]),
            point.z * (std::int64_t{1} << shift[2])};
}

// Holds 64 entries per axis: x from 0, y from 64, z from 128. IndexInBt relies on these offsets.
const std::uint32_t kMortonTable[192] = {
#define YQ_ROW(axis)                                                                                        \
    Spread(0, axis), Spread(1, axis), Spread(2, axis), Spread(3, axis), Spread(4, axis), Spread(5, axis),   \
        Spread(6, axis), Spread(7, axis), Spread(8, axis), Spread(9, axis), Spread(10, axis), Spread(11, axis), \
        Spread(12, axis), Spread(13, axis), Spread(14, axis), Spread(15, axis), Spread(16, axis),            \
        Spread(17, axis), Spread(18, axis), Spread(19, axis), Spread(20, axis), Spread(21, axis),            \
        Spread(22, axis), Spread(23, axis), Spread(24, axis), Spread(25, axis), Spread(26, axis),            \
        Spread(27, axis), Spread(28, axis), Spread(29, axis), Spread(30, axis), Spread(31, axis),            \
        Spread(32, axis), Spread(33, axis), Spread(34, axis), Spread(35, axis), Spread(36, axis),            \
        Spread(37, axis), Spread(38, axis), Spread(39, axis), Spread(40, axis), Spread(41, axis),            \
        Spread(42, axis), Spread(43, axis), Spread(44, axis), Spread(45, axis), Spread(46, axis),            \
        Spread(47, axis), Spread(48, axis), Spread(49, axis), Spread(50, axis), Spread(51, axis),            \
        Spread(52, axis), Spread(53, axis), Spread(54, axis), Spread(55, axis), Spread(56, axis),            \
        Spread(57, axis), Spread(58, axis), Spread(59, axis), Spread(60, axis), Spread(61, axis),            \
        Spread(62, axis), Spread(63, axis)
    YQ_ROW(0), YQ_ROW(1), YQ_ROW(2)
#undef YQ_ROW
};

// The level constructor masks the code to four bits, so 10 to 15 can still arrive; they get the
// last row.
const BtShape& GetBtShape(std::uint32_t bitsCode) { return kShapes[bitsCode < 10 ? bitsCode : 9]; }

// BT level 3 with voxel shift 2 gives a BT shift of 5: BTs 32 units wide, made of voxels 4 units
// wide. The sum must stay below 32 for the size to fit.
LayerLod::LayerLod(std::uint32_t btLevel, std::uint32_t voxelShift, Layer* layer, std::uint32_t lodIndex,
                   std::uint32_t bitsCode)
    : lodIndex(lodIndex), layer(layer), bitsCode(bitsCode & 0xF), btShift(btLevel + voxelShift),
      btSize(1u << (btLevel + voxelShift)), voxelShift(voxelShift), id(g_nextLevelId.fetch_add(1)) {}

LayerLod::~LayerLod() {
    // Handles go while the storage still exists; cells held by thread maps stay empty.
    {
        // The lock covers the cell list only. ThreadCached uses an existing handle without it, so
        // other threads must have finished with this level before it is destroyed.
        std::lock_guard lock(writeHandles.mutex);
        for (auto& c : writeHandles.cells) c->handle.reset();
    }
    std::lock_guard lock(readHandles.mutex);
    for (auto& c : readHandles.cells) c->handle.reset();
}

BtRef LayerLod::GetBt(const Vec3i& p) { return layer->GetBt(lodIndex, p); }
// Returns -1 when either level has no layer or its layer has no storage.
std::int64_t LayerLod::CopyBtBytesTo(LayerLod& to, const Vec3i& offset) {
    IBtStorage* from = layer ? layer->GetStorage() : nullptr;
    IBtStorage* into = to.layer ? to.layer->GetStorage() : nullptr;
    if (!from || !into) return -1;
    return from->CopyLevelBytes(std::int32_t(lodIndex), *into, std::int32_t(to.lodIndex), offset);
}
ReadBtRef LayerLod::GetReadBt(const Vec3i& p) { return layer->GetReadBt(lodIndex, p); }
yq::database::BtIterator LayerLod::BtIterator(bool finer) { return layer->BtIterator(lodIndex, finer); }
yq::database::ReadBtIterator LayerLod::ReadBtIterator(bool finer) { return layer->ReadBtIterator(lodIndex, finer); }
yq::database::BtIterator LayerLod::BtIteratorAabb(const Box3i& box, bool finer) {
    return layer->BtIteratorAabb(lodIndex, box, finer);
}
yq::database::ReadBtIterator LayerLod::ReadBtIteratorAabb(const Box3i& box, bool finer) {
    return layer->ReadBtIteratorAabb(lodIndex, box, finer);
}
std::uint64_t LayerLod::GetBtCount() const { return layer->GetBtCount(lodIndex); }

std::uint64_t LayerLod::Clear() {
    if (!layer) return 0;
    // The count is taken first because clearing removes the BTs it reports.
    const std::uint64_t n = layer->GetBtCount(lodIndex);
    layer->ClearLod(lodIndex);
    return n;
}

std::uint64_t LayerLod::RemoveBtsInAabb(const Box3i& box) {
    // A box with min.x beyond max.x counts as empty: no iterator is made and no alignment warning
    // is logged.
    if (box.min.x > box.max.x) return 0;
    std::uint64_t n = 0;
    for (auto it = layer->BtIteratorAabb(lodIndex, box, false); it.IsValid(); it.Next()) {
        it.Remove();
        ++n;
    }
    return n;
}

template <class H>
H* LayerLod::ThreadCached(Registry<H>& registry, const Vec3i& p) {
    auto& map = ThreadMap<H>();
    auto& cell = map[id];
    if (!cell) cell = std::make_shared<Cell<H>>();
    if (cell->handle) {
        cell->handle->MoveTo(p);
        return cell->handle.get();
    }
    cell->handle = std::make_unique<H>(MakeHandle<H>(*this, p));
    // Reached only when this thread makes its handle. Registering the cell lets the destructor
    // release a handle that belongs to another thread's map.
    std::lock_guard lock(registry.mutex);
    registry.cells.push_back(cell);
    return cell->handle.get();
}

BtRef* LayerLod::GetThreadCachedBt(const Vec3i& p) { return ThreadCached(writeHandles, p); }
ReadBtRef* LayerLod::GetThreadCachedReadBt(const Vec3i& p) { return ThreadCached(readHandles, p); }

// With BT shift 3 and code 4 the shifts are 2, 2, 1, so (13, 6, 5) lies in BT (3, 1, 2). Negative
// coordinates round down. The BT shift must not be smaller than the shape's reduction, which is at
// most 3.
Vec3i LayerLod::BtPositionOf(const Vec3i& p, std::uint32_t code) const {
    const BtShape& s = GetBtShape(code);
    return {p.x >> (btShift - s.shiftLess[0]), p.y >> (btShift - s.shiftLess[1]), p.z >> (btShift - s.shiftLess[2])};
}

// Continues the example above with voxel shift 0: the local position is (1, 2, 1), and the table
// gives 1 + 16 + 4 = 21. Masking works because extents are powers of two; x = -1 becomes 3, the
// last voxel of its BT.
std::uint32_t LayerLod::IndexInBt(const Vec3i& p, std::uint32_t code) const {
    const BtShape& s = GetBtShape(code);
    const std::uint32_t lx = std::uint32_t(p.x >> voxelShift) & (s.extent[0] - 1u);
    const std::uint32_t ly = std::uint32_t(p.y >> voxelShift) & (s.extent[1] - 1u);
    const std::uint32_t lz = std::uint32_t(p.z >> voxelShift) & (s.extent[2] - 1u);
    return kMortonTable[lx] + kMortonTable[64 + ly] + kMortonTable[128 + lz];
}

// The accessors fix the bits code themselves, here 0, and do not consult the level's own, so the
// caller must pick the one matching the layer's width. Index 21 is bit 5 of byte 2.
bool LayerLod::IsVoxelSet(const Vec3i& p) {
    BtRef* h = GetThreadCachedBt(BtPositionOf(p, 0));
    if (!h->Exists()) return false;
    const std::uint32_t i = IndexInBt(p, 0);
    return (h->GetReadData()[i >> 3] >> (i & 7)) & 1;
}

void LayerLod::SetVoxel(const Vec3i& p) {
    BtRef* h = GetThreadCachedBt(BtPositionOf(p, 0));
    const std::uint32_t i = IndexInBt(p, 0);
    if (h->Exists() && ((h->GetReadData()[i >> 3] >> (i & 7)) & 1)) return; // already set: not modified
    h->GetWriteData()[i >> 3] |= std::uint8_t(1u << (i & 7));
}

int LayerLod::ReadVoxel4(const Vec3i& p, int defaultValue) {
    ReadBtRef* h = GetThreadCachedReadBt(BtPositionOf(p, 2));
    if (!h->Exists()) return defaultValue;
    const std::uint32_t i = IndexInBt(p, 2);
    const std::uint8_t b = h->GetReadData()[i >> 1];
    // Two voxels share a byte, the even index in the low half: with byte 0xA3, index 4 reads 3 and
    // index 5 reads 10.
    return (i & 1) ? b >> 4 : b & 0xF;
}

namespace {
// The index counts elements, not bytes. Copying avoids any demand on the alignment of data.
template <class T>
T ReadElement(const std::uint8_t* data, std::uint32_t index) {
    T v;
    std::memcpy(&v, data + index * sizeof(T), sizeof(T));
    return v;
}
} // namespace

// The default stands for a missing BT only; a stored 0 comes back as 0.
std::uint16_t LayerLod::ReadVoxel16(const Vec3i& p, std::uint16_t defaultValue) {
    BtRef* h = GetThreadCachedBt(BtPositionOf(p, 4));
    return h->Exists() ? ReadElement<std::uint16_t>(h->GetReadData(), IndexInBt(p, 4)) : defaultValue;
}

std::uint32_t LayerLod::ReadVoxel32(const Vec3i& p, std::uint32_t defaultValue) {
    BtRef* h = GetThreadCachedBt(BtPositionOf(p, 5));
    return h->Exists() ? ReadElement<std::uint32_t>(h->GetReadData(), IndexInBt(p, 5)) : defaultValue;
}

std::uint64_t LayerLod::ReadVoxel64(const Vec3i& p, std::uint64_t defaultValue) {
    BtRef* h = GetThreadCachedBt(BtPositionOf(p, 6));
    return h->Exists() ? ReadElement<std::uint64_t>(h->GetReadData(), IndexInBt(p, 6)) : defaultValue;
}

// Asks for write data without comparing the old value, unlike SetVoxel, so writing an equal value
// still takes the write path.
int LayerLod::WriteVoxel16(const Vec3i& p, std::uint16_t value) {
    BtRef* h = GetThreadCachedBt(BtPositionOf(p, 4));
    std::memcpy(h->GetWriteData() + IndexInBt(p, 4) * 2, &value, 2);
    return 0;
}

int LayerLod::WriteVoxel32(const Vec3i& p, std::uint32_t value) {
    BtRef* h = GetThreadCachedBt(BtPositionOf(p, 5));
    std::memcpy(h->GetWriteData() + IndexInBt(p, 5) * 4, &value, 4);
    return 0;
}

// The result borrows this thread's cached read handle. Use it before the next cached read access
// to this level, such as ReadVoxel4, moves that handle to another BT.
VoxelRef LayerLod::GetVoxelRef(const Vec3i& p) {
    VoxelRef r;
    r.bt = GetThreadCachedReadBt(BtPositionOf(p, 4));
    const std::uint8_t* data = r.bt->Exists() ? r.bt->GetReadData() : nullptr;
    if (data) r.element = data + (IndexInBt(p, 4) & 0x0FFFFFFFu) * 2;
    return r;
}

std::uint16_t VoxelRef::Value(std::uint16_t defaultValue) const {
    // The element pointer already addresses the voxel itself, hence index 0.
    return element ? ReadElement<std::uint16_t>(element, 0) : defaultValue;
}

// On false, value is left unchanged, so a caller can tell a missing BT from any stored number.
bool LayerLod::ReadVoxel32Cached(const Vec3i& p, std::uint32_t& value) {
    BtRef* h = GetThreadCachedBt(BtPositionOf(p, 5));
    if (!h->Exists()) return false;
    value = ReadElement<std::uint32_t>(h->GetReadData(), IndexInBt(p, 5));
    return true;
}

} // namespace yq::database
