/*
 * Keeps the levels of one layer and hands BT access for them to a storage object, which the
 * cursors and iterators made here work on. Levels carry only geometry and an index; that index
 * selects the level inside the storage, so it must equal the position in the level list. Load and
 * Save move a fixed header of seven 32-bit values and then let the storage read or write its own
 * part through the same reader or writer. A box given in voxel coordinates is turned into BT
 * coordinates before an iterator is made.
 */
#include "Database/Layer.h"

#include "Core/Thread/Logging.h"
#include "Database/Private/BtStorage/MemoryBtStorage.h"
#include "Database/Private/BtStorage/PagedBtStorage.h"

namespace yq::database {
namespace {

// The low byte goes first whatever the host's byte order: 0x01020304 is stored as 04 03 02 01,
// which GetU32 puts together again.
void PutU32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}

// On a short read v keeps its old value. Each byte is widened to unsigned before its shift, so a
// top byte of 0x80 or more never shifts into the sign of an int.
bool GetU32(RecordReader& r, std::uint32_t& v) {
    std::uint8_t b[4];
    if (!r.Read(b, 4)) return false;
    v = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
    return true;
}

} // namespace

Layer::Layer(BlockStore* shared, RecordStore* recs, LoadLimiter* limiter, std::uint64_t id)
    : storage(std::make_unique<PagedBtStorage>(shared, recs, limiter)), records(recs), recordId(id) {
    if (recordId == kNoRecord) {
        auto created = records->CreateRecord();
        if (!created) throw RecordCreateError(created.error());
        recordId = *created;
    } else {
        Load();
    }
}

Layer::Layer(BlockStore* shared, LoadLimiter* limiter, std::uint32_t memoryVersion)
    : storage(MemoryBtStorage::Create(shared, limiter, memoryVersion)) {}

Layer::~Layer() {
    // The order must be explicit: storage is declared after levels, so the implicit member
    // destruction would drop the storage first.
    levels.clear(); // their cached handles hold cursors of the storage
    storage.reset();
}

// The bits code is the power of two of the voxel width: kind 13 gives code 3, 8 bits. Levels copy
// the code when they are added, so a change here reaches only levels added afterwards.
void Layer::SetKind(std::uint32_t k, bool updateWidth) {
    kind = k;
    if (!updateWidth) return;
    switch (k) {
    case 10: case 26: bitsCode = 0; break;
    case 11: case 27: bitsCode = 1; break;
    case 12: case 20: case 28: case 110: bitsCode = 2; break;
    case 5: case 13: case 21: case 29: case 40: bitsCode = 3; break;
    case 14: case 22: bitsCode = 4; break;
    case 15: case 23: bitsCode = 5; break;
    case 16: bitsCode = 6; break;
    case 17: case 120: bitsCode = 7; break;
    default: break; // other kinds keep their width
    }
}

std::int32_t Layer::AddLod(std::uint32_t btLevel, std::uint32_t voxelShift) {
    // lodCount is passed before it grows, so the new level's index is its position in the list.
    levels.push_back(std::make_unique<LayerLod>(btLevel, voxelShift, this, lodCount, bitsCode));
    ++lodCount;
    return 0;
}

std::int32_t Layer::AddNextLod() {
    // The next level follows the last one: without a level there is nothing to follow.
    if (levels.empty() || !levels.back()) {
        YQ_LOG_ERROR("Cannot add the next level of detail to layer '{}': it has no level", name);
        return -1;
    }
    // After a first level with BT level 3 and voxel shift 0 (BTs 8 units wide), this adds shift 1
    // with BTs 16 units wide, then shift 2 with 32.
    return AddLod(3, levels.back()->voxelShift + 1);
}

bool Layer::IsEmpty() const {
    for (std::uint32_t i = 0; i < levels.size(); ++i)
        if (levels[i] && GetBtCount(i) != 0) return false;
    return true;
}

ReadBtRef Layer::GetReadBt(std::uint32_t lod, const Vec3i& p) {
    return ReadBtRef(storage->CreateReadCursor(std::int32_t(lod), p));
}

BtRef Layer::GetBt(std::uint32_t lod, const Vec3i& p) { return BtRef(storage->CreateCursor(std::int32_t(lod), p)); }

// Inside the class the plain name BtIterator means this method, so the type has to be written with
// its namespace.
yq::database::BtIterator Layer::BtIterator(std::uint32_t lod, bool finer) {
    return yq::database::BtIterator(BtIteratorImplementation::MakeFull(storage.get(), std::int32_t(lod), finer));
}

yq::database::ReadBtIterator Layer::ReadBtIterator(std::uint32_t lod, bool finer) {
    return yq::database::ReadBtIterator(BtIteratorImplementation::MakeFull(storage.get(), std::int32_t(lod), finer));
}

namespace {
// The level must exist, since callers dereference it unchecked. With BTs 8 units wide, x from 5 to
// 17 becomes 0 to 2, after one warning however many coordinates are off. The shift rounds towards
// minus infinity, so -1 becomes BT -1, not 0.
Box3i ToBtBox(const LayerLod& level, const Box3i& b) {
    const int mask = int(level.btSize) - 1;
    const int coords[6] = {b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z};
    for (int c : coords)
        if (c & mask) {
            YQ_LOG_WARN("Input AABB ({}) not aligned to BT boundary ({}). By default the iterator will align the input "
                        "AABB down to prevent crashes in multithreaded code resulting from AABB overlaps.",
                        fmt::format("{}, {}, {} - {}, {}, {}", b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z),
                        level.btSize);
            break;
        }
    const int s = int(level.btShift);
    Box3i r;
    r.min = {b.min.x >> s, b.min.y >> s, b.min.z >> s};
    r.max = {b.max.x >> s, b.max.y >> s, b.max.z >> s};
    return r;
}
} // namespace

yq::database::BtIterator Layer::BtIteratorAabb(std::uint32_t lod, const Box3i& box, bool finer) {
    return yq::database::BtIterator(
        BtIteratorImplementation::MakeBox(storage.get(), std::int32_t(lod), ToBtBox(*levels[lod], box), finer));
}

yq::database::ReadBtIterator Layer::ReadBtIteratorAabb(std::uint32_t lod, const Box3i& box, bool finer) {
    return yq::database::ReadBtIterator(
        BtIteratorImplementation::MakeBox(storage.get(), std::int32_t(lod), ToBtBox(*levels[lod], box), finer));
}

std::uint64_t Layer::GetBtCount(std::uint32_t lod) const { return storage ? storage->GetBtCount(lod) : 0; }
std::uint64_t Layer::GetSharedBtCount(std::uint32_t lod) const { return storage ? storage->GetSharedBtCount(lod) : 0; }

void Layer::ClearAll(bool doIt) {
    if (!doIt) return;
    for (std::uint32_t i = 0; i < lodCount; ++i) ClearLod(i);
}

void Layer::ClearLod(std::uint32_t lod) {
    for (auto it = BtIterator(lod, false); it.IsValid(); it.Next()) it.Remove();
}

bool Layer::Load() {
    if (!records || recordId == kNoRecord) return false;
    auto r = records->OpenReader(recordId);
    std::uint32_t f[7] = {};
    for (auto& v : f)
        if (!GetU32(*r, v)) {
            YQ_LOG_ERROR("Layer record {} is too short", recordId);
            return false;
        }
    // The level count and geometry come from the file, and every later address
    // calculation shifts by them: checked in 64 bits before anything is taken over.
    // A BT is at most 2^30 units wide at every level; a layer has at most one level
    // per storage level; levels after the first have BT level 3 and the next shift.
    const std::uint64_t bits = f[3], count = f[4], btLevel = f[5], shift = f[6];
    // Sums in 64 bits cannot wrap: a BT level of 0xFFFFFFFF with shift 1 would give 0 in 32 bits
    // and pass. For five levels starting at BT level 3 and shift 0, the last one is 3 + 0 + 4 = 7,
    // well within 30.
    const bool geometryOk = bits <= 9 && count <= std::uint64_t(kLevelCount) &&
                            (count == 0 || (btLevel + shift <= 30 && (count == 1 || 3 + shift + (count - 1) <= 30)));
    if (!geometryOk) {
        YQ_LOG_ERROR("Layer record {} has an impossible geometry", recordId);
        return false;
    }
    // Nothing in the layer has changed up to here, so a rejected header leaves the old state. The
    // bits code must be set before AddLod, which hands it to each level.
    kind = f[0];
    paramA = f[1];
    paramB = f[2];
    bitsCode = f[3];
    levels.clear();
    lodCount = 0;
    if (f[4] > 0) {
        AddLod(f[5], f[6]);
        for (std::uint32_t i = 1; i < f[4]; ++i) AddNextLod();
    }
    // The reader now stands just behind the header, where the storage's own data begins.
    return storage->Load(*r);
}

bool Layer::Save() {
    if (!records || recordId == kNoRecord || levels.empty()) return false;
    std::vector<std::uint8_t> head;
    // Load reads these values back in exactly this order. Only the first level's geometry is
    // stored and Load derives the rest through AddNextLod, so later levels survive a round trip
    // only if they follow that pattern.
    for (std::uint32_t v : {kind, paramA, paramB, bitsCode, lodCount, levels[0]->btShift - levels[0]->voxelShift,
                            levels[0]->voxelShift})
        PutU32(head, v);
    auto w = records->OpenWriter(recordId);
    if (!w->Write(head.data(), head.size())) return false;
    const bool ok = storage->Save(*w);
    // The writer is closed even when the storage failed to save; success needs both.
    return w->Close().has_value() && ok;
}

// A layer without a record store is left untouched. The record id is not reset, so the object must
// not be saved again afterwards.
void Layer::Remove() {
    if (!records) return;
    if (recordId != kNoRecord) (void)records->RemoveRecord(recordId);
    storage->RemoveAll();
}

} // namespace yq::database
