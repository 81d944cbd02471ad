// The coder pool, positions, the timeline index and timelines, state headers, the
// hierarchy repair and the stream statistics.
#include "kqRendScene/VolumeVideoStreams.h"

#include "Core/Thread/Logging.h"
#include "kqRendScene/RAtomRenderResources.h"
#include "kqRendScene/VolumeVideoLog.h"
#include "kqRendScene/kqRendYQVV/IntBoxes.h"
#include "kq_t/TFmt.h"

#include <zstd.h>

#include <algorithm>
#include <new>

using Coder = _PrecompiledRAtomManag;

namespace {
std::atomic<bool> gReleaseNoteLogged{false};
} // namespace

// ---------------------------------------------------------------- positions

Coder::_RAtomPos::_RAtomPos(std::int32_t px, std::int32_t py, std::int32_t pz, int l, std::int32_t entity) {
    x = px;
    y = py;
    z = pz;
    level = std::int8_t(l);
    spare = 0;
    // Set first because SetEntityId leaves the field alone when it refuses an id; the position
    // then has the same value as for -1, no entity.
    entityId = 0xFFFF;
    SetEntityId(entity);
}

// Level 0 belongs to a shift of 13: voxel 20000 lands in cell 20000 >> 13 = 2. The shift rounds
// down for negative values too, so voxel -1 lies in cell -1. The level is taken from the shift as
// passed, before clamping.
Coder::_RAtomPos Coder::_RAtomPos::FromVoxel(const std::int32_t p[3], int shift, std::int32_t entity) {
    const int s = std::clamp(shift, 0, 31);
    return _RAtomPos(p[0] >> s, p[1] >> s, p[2] >> s, shift - 13, entity);
}

bool Coder::_RAtomPos::SetEntityId(std::int32_t id) {
    // 65535 is what -1 becomes in 16 bits, so the largest real id is 65534.
    if (id < -1 || id > 65534) {
        // A caller's bug: the id is refused instead of ending the program.
        YQ_LOG_CRITICAL("_PrecompiledRAtomManag::_RAtomPos::SetEntityId failed to store entity id - entity ID too "
                        "large for storing in this sub-32bit member?");
        return false;
    }
    entityId = std::uint16_t(id);
    return true;
}

// Here sdp is the shift handed to FromVoxel, so the key's level is sdp - 13.
RASTKey::RASTKey(std::int32_t entity, const std::int32_t position[3], int sdp, std::int32_t rangeStart,
                 std::int32_t rangeEnd)
    : pos(Coder::_RAtomPos::FromVoxel(position, sdp, entity)), start(rangeStart), end(rangeEnd) {}

// ---------------------------------------------------------------- index

bool Coder::LevelTable::Rehash(std::uint32_t newSize) {
    // Moves the nodes to a bucket array of newSize, which must be a power of two because the hash
    // is masked with newSize - 1. The new array is built first, so running out of memory leaves
    // the table as it was. Size 0 drops the array without moving nodes and is for a table whose
    // count is 0.
    std::vector<HTElm*> next;
    if (newSize > 0) {
        try {
            next.assign(std::size_t(RoundUpCapacity(newSize)), nullptr);
        } catch (const std::bad_alloc&) {
            return false;
        }
        for (HTElm* head : buckets)
            while (head) {
                // Nodes are relinked, not copied. Nothing is allocated in this loop, so it cannot
                // stop halfway with nodes in two arrays.
                HTElm* e = head;
                head = e->next;
                // The low half of xy is x and the high half y. The hash must get the same three
                // values as in Find, or the node would land in a bucket where it is not looked
                // for.
                const std::uint32_t b = RAtomIndexMap::Hash(std::int32_t(std::uint32_t(e->xy)),
                                                            std::int32_t(std::uint32_t(e->xy >> 32)), e->z) &
                                        (newSize - 1);
                e->next = next[b];
                next[b] = e;
            }
    }
    buckets.swap(next);
    size = newSize;
    if (newSize == 0) {
        // With a threshold of 1 the first Insert, at count 0, already rehashes and so creates the
        // buckets before they are indexed.
        growThreshold = 1;
        shrinkThreshold = 0;
        return true;
    }
    // A table of 1024 buckets grows at 819 nodes and, if larger than kMinSize, shrinks below 307.
    // At 2^31 buckets doubling would overflow, so -1 switches growth off and the chains get longer
    // instead. The smallest table has a shrink threshold of 1, which means it goes away only when
    // empty.
    growThreshold = newSize >= 0x80000000u ? -1 : std::int64_t(double(newSize) * 0.8);
    shrinkThreshold = kMinSize >= newSize ? 1 : std::int64_t(double(newSize) * 0.3);
    return true;
}

std::int32_t Coder::RAtomIndexMap::Find(const std::int32_t pos[3], int level) const {
    // The mask folds negative levels into the 64 tables: -13 uses table 51. Nodes do not store a
    // level, so the choice of table is all that separates equal positions on different levels.
    const LevelTable& t = tables[level & 63];
    if (t.buckets.empty()) return -1;
    const std::uint64_t xy = PackXY(pos[0], pos[1]);
    for (const HTElm* e = t.buckets[Hash(pos[0], pos[1], pos[2]) & (t.size - 1)]; e; e = e->next)
        if (e->xy == xy && e->z == pos[2]) return e->index;
    return -1;
}

// Does not look for an existing entry. A second insert of the same position would sit in front of
// the first and hide it, so callers look the position up beforehand.
bool Coder::RAtomIndexMap::Insert(const std::int32_t pos[3], int level, std::int32_t index) {
    LevelTable& t = tables[level & 63];
    // Growth comes first, since it also creates the buckets of an empty table. If it fails nothing
    // has been added.
    if (t.count + 1 >= t.growThreshold && t.growThreshold >= 0)
        if (!t.Rehash(std::max(LevelTable::kMinSize, 2 * t.size))) return false;
    HTElm* e = TCont::AllocCached<HTElm>();
    if (!e) return false;
    e->xy = PackXY(pos[0], pos[1]);
    e->z = pos[2];
    e->index = index;
    HTElm*& head = t.buckets[Hash(pos[0], pos[1], pos[2]) & (t.size - 1)];
    e->next = head;
    head = e;
    ++t.count;
    return true;
}

// Returns the index stored for the position, or -1 when it is not there.
std::int32_t Coder::RAtomIndexMap::Remove(const std::int32_t pos[3], int level) {
    LevelTable& t = tables[level & 63];
    if (t.buckets.empty()) return -1;
    const std::uint64_t xy = PackXY(pos[0], pos[1]);
    for (HTElm** link = &t.buckets[Hash(pos[0], pos[1], pos[2]) & (t.size - 1)]; *link; link = &(*link)->next) {
        HTElm* e = *link;
        if (e->xy != xy || e->z != pos[2]) continue;
        *link = e->next;
        // Read before the node is given back.
        const std::int32_t index = e->index;
        TCont::FreeCached(e);
        --t.count;
        // Half the size leaves room on both sides: 1024 buckets shrink at 306 nodes to 512, which
        // grow again only at 409. The result of Rehash can be ignored, because a failed shrink
        // keeps the larger table in working order.
        if (t.count < t.shrinkThreshold) t.Rehash(t.count == 0 ? 0 : std::max(LevelTable::kMinSize, t.size / 2));
        return index;
    }
    return -1;
}

void Coder::RAtomIndexMap::Clear() {
    for (LevelTable& t : tables) {
        for (HTElm*& head : t.buckets) GiveBackNodeList(head);
        // Resets count and thresholds together with the buckets, so that no stale count remains
        // beside an empty table.
        t = LevelTable{};
    }
}

// ---------------------------------------------------------------- timelines

bool Coder::_RAtomTimelineMan::ShouldFail() {
    // A countdown for forced failures: 3 makes the third call from now fail, after which the
    // counter rests at 0 and nothing more fails.
    if (failAfter <= 0) return false;
    return --failAfter == 0;
}

// Takes a slot from the free list, or makes one, and enters it in the index. The level argument
// overrides the level in pos. The caller has checked that the position is not indexed yet.
std::int32_t Coder::_RAtomTimelineMan::AllocTimeline(const _RAtomPos& pos, int level) {
    if (freeHead < 0) {
        // Room grows by whole steps; slots are made as they are first needed, in
        // ascending order, so a small coder does not touch a step's worth of memory.
        const std::size_t old = slots.size();
        if (old == slots.capacity()) {
            // Slot numbers are 32-bit and -1 means none, so the table stops before its indices
            // leave that range.
            if (old + kGrowStep > std::size_t(INT32_MAX)) return -1;
            try {
                // Reserving can move all slots. A pointer or reference to a timeline taken earlier
                // must not be used after a call that may allocate one.
                slots.reserve(old + kGrowStep);
                const std::size_t words = (slots.capacity() + 31) / 32;
                // One bit per slot, with the words rounded up to steps of 512: room for 1000 slots
                // needs 32 words and gets 512.
                if (usedBits.size() < words) usedBits.resize((words + 511) / 512 * 512, 0u);
            } catch (const std::bad_alloc&) {
                return -1;
            }
        }
        slots.emplace_back(); // within the reserved room: no throw
        freeHead = std::int32_t(old);
    }
    const std::int32_t i = freeHead;
    _RAtomTimeline& t = slots[std::size_t(i)];
    // Done before the slot leaves the free list, so after a failure the slot is still free and no
    // counter has changed.
    if (ShouldFail() || !indexMap.Insert(&pos.x, level, i)) return -1;
    // The link has to be read now; the reset of the slot below overwrites it.
    freeHead = t.nextFree;
    usedBits[std::size_t(i) / 32] |= 1u << (i % 32);
    ++usedCount;
    end = std::max(end, i + 1);
    t = _RAtomTimeline{};
    t.pos = pos;
    t.pos.SetLevel(level);
    return i;
}

// The argument is the total number of states wanted, not the number to add. stateCapacity follows
// the reserved room, and InsertAndGet relies on it to insert without an allocation.
bool Coder::_RAtomTimeline::Reserve(std::int64_t capacity) {
    if (capacity <= std::int64_t(stateCapacity)) return true;
    const std::int64_t c = RoundUpCapacity(capacity);
    if (c > INT32_MAX) return false;
    try {
        states.reserve(std::size_t(c));
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    stateCapacity = std::uint32_t(c);
    return true;
}

// Finds or creates the timeline and makes room for reserve more states beyond those it has. On
// failure a timeline created by this call is taken away again, while one that existed before
// stays.
std::int32_t Coder::_RAtomTimelineMan::GetOrAlloc(const _RAtomPos& pos, int level, std::int64_t reserve) {
    std::int32_t i = indexMap.Find(&pos.x, level);
    bool created = false;
    if (!IsUsed(i)) {
        i = AllocTimeline(pos, level);
        created = i >= 0;
    }
    if (i >= 0 && reserve > 0) {
        _RAtomTimeline& t = slots[std::size_t(i)];
        if (ShouldFail() || !t.Reserve(std::int64_t(t.stateCount) + reserve)) {
            if (created) {
                // The index entry goes first: RemoveFromIndex reads the position from the slot and
                // needs its used bit, and FreeSlot wipes both.
                RemoveFromIndex(i);
                FreeSlot(i);
            }
            i = -1;
        }
    }
    if (i < 0) {
        vvlog::Error("_PrecompiledRAtomManag::_RAtomTimelineMan::GetOrAlloc: Failed to create RAtom timeline.\n");
        return -1;
    }
    return i;
}

std::int32_t Coder::_RAtomTimelineMan::RemoveFromIndex(std::int32_t i) {
    if (!IsUsed(i)) return -1;
    const _RAtomTimeline& t = slots[std::size_t(i)];
    return indexMap.Remove(&t.pos.x, t.pos.GetLevel());
}

// Does not touch the index and makes no ReleaseAll call, so both the index entry and loaded state
// data have to be dealt with before. Freeing an unused slot does nothing.
void Coder::_RAtomTimelineMan::FreeSlot(std::int32_t i) {
    if (!IsUsed(i)) return;
    usedBits[std::size_t(i) / 32] &= ~(1u << (i % 32));
    --usedCount;
    _RAtomTimeline& t = slots[std::size_t(i)];
    t = _RAtomTimeline{};
    // Set after the reset, which would otherwise erase the link. The slot freed last is the next
    // one handed out.
    t.nextFree = freeHead;
    // Pulls end back to just behind the last used slot: with 0, 1 and 5 in use, freeing 5 brings
    // end from 6 to 2. Loops over the timelines run up to end.
    freeHead = i;
    while (end > 0 && !IsUsed(end - 1)) --end;
}

// Returns the data of each state to the pool before the slots disappear, so pool has to be the
// allocator the blocks came from.
void Coder::_RAtomTimelineMan::Clear(TSizedAllocator& pool) {
    for (std::int32_t i = 0; i < end; ++i) {
        if (!IsUsed(i)) continue;
        _RAtomTimeline& t = slots[std::size_t(i)];
        indexMap.Remove(&t.pos.x, t.pos.GetLevel());
        for (std::int32_t s = t.stateCount - 1; s >= 0; --s) {
            t.states[std::size_t(s)].tsegm.ReleaseAll(pool, true);
            t.states[std::size_t(s)].geom.ReleaseAll(pool, true);
        }
    }
    indexMap.Clear();
    // Swapping with an empty vector gives the memory back, which clear() would keep.
    std::vector<_RAtomTimeline>().swap(slots);
    std::vector<std::uint32_t>().swap(usedBits);
    freeHead = -1;
    end = 0;
    usedCount = 0;
}

// Finds the state whose half-open range holds t. The states must be sorted and must not overlap.
// With [0,10), [20,30) and [30,40), t = 25 gives 1, while 15 falls into a gap and gives -1.
std::int32_t SortedRangeIndex::Find(const Coder::_RAtomTimeline& tl, std::int32_t t) {
    const std::int32_t n = tl.stateCount;
    if (n <= 0) return -1;
    const auto& s = tl.states;
    if (t < s[0].start || t >= s[std::size_t(n - 1)].end) return -1;
    // The last and the first state are tried directly, before the binary search.
    if (t >= s[std::size_t(n - 1)].start) return n - 1;
    if (t < s[0].end) return 0;
    std::int32_t lo = 0, hi = n - 1; // the last state whose start is at or before t
    while (lo < hi) {
        // Rounded up on purpose: with lo = 0 and hi = 1 a rounded-down mid would be 0, and lo =
        // mid would repeat forever.
        const std::int32_t mid = lo + (hi - lo + 1) / 2;
        if (s[std::size_t(mid)].start <= t)
            lo = mid;
        else
            hi = mid - 1;
    }
    return t < s[std::size_t(lo)].end ? lo : -1;
}

// Like Find, but also tells what lies around t. For [0,10), [20,30) and [30,40), t = 25 gives
// previous 0, current 1 and next 2; t = 15 gives previous 0, no current and next 1.
SortedRangeIndex::Neighbours SortedRangeIndex::FindNeighbours(const Coder::_RAtomTimeline& tl, std::int32_t t) {
    Neighbours r;
    const std::int32_t n = tl.stateCount;
    if (n <= 0) return r;
    const auto& s = tl.states;
    if (n == 1) {
        if (s[0].start <= t && t < s[0].end)
            r.current = 0;
        else if (t >= s[0].end)
            r.previous = 0;
        else
            r.next = 0;
        return r;
    }
    // The first state whose start is after t.
    std::int32_t lo = 0, hi = n;
    while (lo < hi) {
        const std::int32_t mid = lo + (hi - lo) / 2;
        if (s[std::size_t(mid)].start <= t)
            lo = mid + 1;
        else
            hi = mid;
    }
    const std::int32_t after = lo; // n when none
    // The last state that starts at or before t, and so the only one that can contain it in
    // sorted, separate ranges; -1 when t lies before them all.
    const std::int32_t holder = after - 1;
    if (holder >= 0 && t < s[std::size_t(holder)].end) {
        r.current = holder;
        r.previous = holder > 0 ? holder - 1 : -1;
        r.next = holder + 1 < n ? holder + 1 : -1;
        return r;
    }
    r.next = after < n ? after : -1;
    // The holder does not reach t here, so its end is at or before t and it is taken as previous
    // at once. The loop body does not run for a holder of -1.
    for (std::int32_t i = holder; i >= 0; --i)
        if (s[std::size_t(i)].end <= t) {
            r.previous = i;
            break;
        }
    return r;
}

std::int32_t Coder::_RAtomTimeline::InsertPosition(std::int32_t start) const {
    // A start at or behind the last end goes to the back without a search, which covers states
    // added in time order.
    if (stateCount == 0 || start >= states[std::size_t(stateCount - 1)].end) return stateCount;
    const SortedRangeIndex::Neighbours nb = SortedRangeIndex::FindNeighbours(*this, start);
    // In a gap the new state follows the previous one: between [0,10) and [20,30) a start of 12
    // gives 1. A start before all states finds only a next and gives 0.
    return nb.previous >= 0 ? nb.previous + 1 : nb.current >= 0 ? nb.current + 1 : nb.next >= 0 ? nb.next : 0;
}

// Inserts an otherwise empty state at its place in time. States behind it move up by one, so state
// indices and pointers held from before may no longer refer to the same state.
std::int32_t Coder::_RAtomTimeline::InsertAndGet(std::int32_t start, std::int32_t stop) {
    const std::int32_t at = InsertPosition(start);
    const bool append = at == stateCount;
    // Room is secured before the vector changes, so a failure leaves the timeline as it was.
    if (std::uint32_t(stateCount) >= stateCapacity &&
        !Reserve(RoundUpCapacity(std::max<std::int64_t>(stateCapacity, 2) + 1))) {
        if (append)
            vvlog::Error("_PrecompiledRAtomManag::_LoadFileRAtomTimeline: Failed to add RAtom state.\n");
        else
            vvlog::Error("Error: _RAtomTimeline::InsertAndGet: Failed to insert new RAtom state.\n");
        return -1;
    }
    _RAtomStateRec rec;
    rec.start = start;
    rec.end = stop;
    states.insert(states.begin() + at, rec); // room reserved: no allocation
    ++stateCount;
    return at;
}

// ---------------------------------------------------------------- coder

void Coder::ZstdFree::operator()(ZSTD_CCtx_s* c) const { ZSTD_freeCCtx(c); }
void Coder::ZstdFree::operator()(ZSTD_DCtx_s* d) const { ZSTD_freeDCtx(d); }

// Without an allocator of its own the coder uses the shared gSizedAllocator. Blocks have to return
// to the pool they came from, so the pointer must not change while states hold data.
Coder::_PrecompiledRAtomManag(TSizedAllocator* allocator) : pool(allocator ? allocator : &gSizedAllocator) {}

Coder::~_PrecompiledRAtomManag() { Close(); }

// Null for an unused timeline or a state index out of range. The pointer lasts until states are
// inserted into this timeline or the slot table grows.
Coder::_RAtomStateRec* Coder::GetState(std::int32_t timeline, std::int32_t state) {
    _RAtomTimeline* t = timelineMan.Get(timeline);
    if (!t || state < 0 || state >= t->stateCount) return nullptr;
    return &t->states[std::size_t(state)];
}

// Looks up by position and level; the entity id in pos plays no part in the lookup.
std::int32_t Coder::FindTimeline(const _RAtomPos& pos) const {
    const std::int32_t i = timelineMan.indexMap.Find(&pos.x, pos.GetLevel());
    return timelineMan.IsUsed(i) ? i : -1;
}

bool Coder::CheckNewStateHeaders(const YQVVStateRecord& r) const {
    // The data loaders cut the data into blocks of the header's sizes: a header that
    // does not describe its data is refused before the state exists.
    if (!r.tsegm.IsConsistent()) {
        vvlog::Error("_PrecompiledRAtomManag::AddRAtomStateHeader: RAtom state tsegm_data header is corrupted.\n");
        return false;
    }
    if (!r.geom.IsConsistent(r.geomDecodedSize)) {
        vvlog::Error("_PrecompiledRAtomManag::AddRAtomStateHeader: RAtom state geom_data header is corrupted.\n");
        return false;
    }
    // Added in 64 bits, since two 32-bit sizes near their maximum would overflow before being
    // compared with the limit.
    if (std::int64_t(r.tsegm.decodedSize) + r.geomDecodedSize > maxStateDataBytes) {
        vvlog::Error("_PrecompiledRAtomManag::AddRAtomStateHeader: RAtom state data of ",
                     std::int64_t(r.tsegm.decodedSize) + r.geomDecodedSize, "B is larger than the limit of ",
                     maxStateDataBytes, "B.\n");
        return false;
    }
    return true;
}

// Creates a state from its record, with headers but no data; the data is loaded later. The
// returned index is the state's place in time order and need not be the last one.
std::int32_t Coder::AddRAtomStateHeader(std::int32_t sourceFile, std::int32_t timeline, const YQVVStateRecord& r) {
    _RAtomTimeline* t = timelineMan.Get(timeline);
    std::int32_t s = -1;
    // The headers are checked before InsertAndGet, so a refused record never shows up in the
    // timeline.
    if (t && CheckNewStateHeaders(r) && !timelineMan.ShouldFail()) s = t->InsertAndGet(r.start, r.end);
    if (s < 0) {
        vvlog::Error("_PrecompiledRAtomManag::AddRAtomStateHeader: Failed to add RAtom state.\n");
        return -1;
    }
    _RAtomStateRec& st = t->states[std::size_t(s)];
    st.start = r.start;
    st.end = r.end;
    // Stored in one byte, so file numbers must lie between 0 and 255.
    st.sourceFile = std::uint8_t(sourceFile);
    st.dataLoaded = 0;
    st.dataOffset = r.dataOffset;
    st.tsegm = {};
    st.tsegm.h = r.tsegm;
    // Keeps the low four bits and clears the high four, where EncodeRAtomSiblingIdx records the
    // grouping after encoding.
    st.tsegm.h.encoding &= 0x0F;
    st.geom = {};
    st.geom.h = r.geom;
    st.geom.h.encoding &= 0x0F;
    // The decoded size is set although no chunk is held yet. Until the data is loaded, serialising
    // such a state runs into the not-loaded branch.
    st.geom.decodedSize = r.geomDecodedSize;
    return s;
}

// Frees the blocks of a state but keeps the state itself. Returns a mask of what was held, 2 for
// tsegms and 1 for geometry, so 3 means both and 0 nothing; -1 means no such state. With
// updateHeaders false the sizes and counts remain.
std::int32_t Coder::_ReleaseRAtomStateStorableData(std::int32_t timeline, std::int32_t state, bool updateHeaders) {
    if (timeline < 0 || state < 0) return -1;
    _RAtomStateRec* st = GetState(timeline, state);
    if (!st) return -1;
    if (vvlog::First(gReleaseNoteLogged))
        vvlog::Line(TLogColor::Grey,
                    "Note: _PrecompiledRAtomManag::_ReleaseRAtomStateStorableData: Needs to remove data from client "
                    "memory if it wasn't removed automatically when copied to local memory (if applicable in "
                    "_PrecompiledRAtomManag).\n");
    std::int32_t mask = 0;
    // The mask has to be built before the release, which clears the pointers it looks at.
    if (st->tsegm.head || st->tsegm.heapBlock) mask |= 2;
    if (st->geom.head || st->geom.heapBlock) mask |= 1;
    st->tsegm.ReleaseAll(*pool, updateHeaders);
    st->geom.ReleaseAll(*pool, updateHeaders);
    st->dataLoaded = 0;
    return mask;
}

// Climbs from each timeline to the level highest, halving the position per level, and creates the
// parents that are missing. From (5,3,-1) the parents are (2,1,-1) and then (1,0,-1). Returns the
// number added, or -1; those added before a failure stay.
std::int32_t Coder::_AddMissingParentTimelines(int highest) {
    vvlog::Line(TLogColor::Grey, "Filling gaps in RAtom hierarchies:\n");
    std::int32_t added = 0;
    // Fixed before the loop, so timelines appended by it are not visited. They need no visit, as
    // the climb that made them goes on to their own parents.
    const std::int32_t end = timelineMan.end;
    for (std::int32_t i = 0; i < end; ++i) {
        if (!timelineMan.IsUsed(i)) continue;
        // A copy, because AllocTimeline may move the slots and leave a reference dangling.
        _RAtomPos p = timelineMan.slots[std::size_t(i)].pos;
        for (int level = p.GetLevel() + 1; level <= highest; ++level) {
            p.x >>= 1;
            p.y >>= 1;
            p.z >>= 1;
            p.SetLevel(level);
            // The climb can end here: the parent found is either visited by the outer loop itself
            // or was added by a climb that went on above it.
            if (timelineMan.IsUsed(timelineMan.indexMap.Find(&p.x, level))) break;
            if (timelineMan.AllocTimeline(p, level) < 0) {
                vvlog::Error("Error: _PrecompiledRAtomManag::_AddMissingParentTimelines: Failed to add a parent to fill "
                             "incomplete RAtom timeline hierarchy.\n");
                return -1;
            }
            ++added;
        }
    }
    return added;
}

// Gathers the figures from the timelines alone; timing mode and frame period come from the first
// file. Parents added to fill gaps have no states and are counted as empty.
void Coder::GetStreamInfo(StreamInfo& info, bool perLevel) const {
    info = StreamInfo{};
    if (!files.empty()) {
        info.timingMode = std::int32_t(files[0].timingMode);
        info.framePeriod = files[0].framePeriod;
    }
    for (std::int32_t i = 0; i < timelineMan.end; ++i) {
        const _RAtomTimeline* t = timelineMan.Get(i);
        if (!t) continue;
        if (t->stateCount <= 0) {
            ++info.emptyTimelines;
            continue;
        }
        ++info.geomTimelines;
        info.states += std::uint64_t(t->stateCount);
        const _RAtomStateRec& first = t->states.front();
        // States are sorted by time, so the first start and the last end bound the whole timeline.
        info.timeStart = std::min(info.timeStart, first.start);
        info.timeEnd = std::max(info.timeEnd, t->states[std::size_t(t->stateCount - 1)].end);
        const int level = t->pos.GetLevel();
        info.levelMin = std::min(info.levelMin, level);
        info.levelMax = std::max(info.levelMax, level);
        if (perLevel) {
            const int slot = level - StreamInfo::kLevelLow;
            if (slot >= 0 && slot < StreamInfo::kLevelCount)
                ++info.levelTimelines[slot];
            else
                ++info.otherLevels;
        }
        // Judged by the first state only. Such a timeline also stays in the other counts and in
        // the time range.
        if (first.start < 0 || first.start >= first.end) ++info.corruptTimelines;
        bool hasChild = false;
        for (int c = 0; c < 8 && !hasChild; ++c) {
            // The reverse of halving: child c adds bit 0 to x, bit 1 to y and bit 2 to z. For the
            // parent (3,-1,0), c = 5 gives (7,-2,1), which shifts back to the parent. Computed in
            // 64 bits because doubling can leave the 32-bit range.
            const std::int64_t wide[3] = {2 * std::int64_t(t->pos.x) + (c & 1), 2 * std::int64_t(t->pos.y) + ((c >> 1) & 1),
                                          2 * std::int64_t(t->pos.z) + ((c >> 2) & 1)};
            // A child whose coordinates do not fit 32 bits cannot exist.
            if (std::max({wide[0], wide[1], wide[2]}) > INT32_MAX || std::min({wide[0], wide[1], wide[2]}) < INT32_MIN)
                continue;
            const std::int32_t cp[3] = {std::int32_t(wide[0]), std::int32_t(wide[1]), std::int32_t(wide[2])};
            hasChild = timelineMan.IsUsed(timelineMan.indexMap.Find(cp, level - 1));
        }
        // A timeline with a child on the next finer level does not enter the box; the finest cells
        // decide it, which keeps a large parent cell from widening it.
        if (hasChild) continue;
        // Past 2^31 units every corner clamps to the i32 range anyway.
        const int shift = std::clamp(level + 13, 0, 31);
        const std::int64_t size = std::int64_t(1) << shift;
        const std::int32_t coords[3] = {t->pos.x, t->pos.y, t->pos.z};
        for (int a = 0; a < 3; ++a) {
            const std::int64_t lo = std::int64_t(coords[a]) * size, hi = (std::int64_t(coords[a]) + 1) * size;
            info.boxMin[a] = std::int32_t(std::clamp<std::int64_t>(std::min<std::int64_t>(info.boxMin[a], lo),
                                                                   INT32_MIN, INT32_MAX));
            info.boxMax[a] = std::int32_t(std::clamp<std::int64_t>(std::max<std::int64_t>(info.boxMax[a], hi),
                                                                   INT32_MIN, INT32_MAX));
        }
    }
}

void Coder::PrintStreamInfo(bool perLevel) const {
    StreamInfo info;
    // Collected before the log is locked, so the walk over the timelines does not hold up other
    // writers.
    GetStreamInfo(info, perLevel);
    TLogStream& s = LegacyLog();
    auto lock = s.LockLine();
    auto range = [&](const char* label, std::int32_t a, std::int32_t b, bool warn) {
        s.PutText(label);
        if (warn) s.PutColor(TLogColor::LightYellow);
        s.PutText("(").PutInt(a).PutText(",").PutInt(b).PutText(")");
        if (warn) s.PutColor(TLogColor::Grey);
        s.PutText("\n");
    };
    // Applies the warning colour only to a value that is not zero, then returns to grey for the
    // text that follows.
    auto count = [&](const char* label, std::uint64_t v, std::uint16_t colour) {
        s.PutText(label);
        if (v != 0 && colour != TLogColor::Grey) s.PutColor(colour);
        s.PutText(TFmt::UInt64(v, 0, '0', ','));
        s.PutColor(TLogColor::Grey);
        s.PutText("\n");
    };
    s.PutColor(TLogColor::Grey).PutText("Stream info:\n");
    s.PutText("  Timing mode:  ").PutText(GetTimingModeName(std::uint32_t(info.timingMode))).PutText("\n");
    s.PutText("  Frame [Us]:   ").PutInt64(info.framePeriod).PutText("\n");
    range("  Time range:   ", info.timeStart, info.timeEnd, info.timeStart < 0 || info.timeStart >= info.timeEnd);
    range("  mSDP range:   ", info.levelMin, info.levelMax, info.levelMin > info.levelMax);
    count("  geom RATLs:   ", info.geomTimelines, TLogColor::Grey);
    count("  empty RATLs:  ", info.emptyTimelines, TLogColor::LightYellow);
    count("  corrupt RATLs:", info.corruptTimelines, TLogColor::LightRed);
    count("  RASTs:        ", info.states, TLogColor::Grey);
    s.PutText("  AABBDC:       (")
        .PutInt(info.boxMin[0]).PutText(",").PutInt(info.boxMin[1]).PutText(",").PutInt(info.boxMin[2])
        .PutText(")..(")
        .PutInt(info.boxMax[0]).PutText(",").PutInt(info.boxMax[1]).PutText(",").PutInt(info.boxMax[2])
        .PutText(")\n");
    // 8192 units make a metre, which is 2^13, so a cell of level 0 measures one metre.
    constexpr double kMetre = 1.0 / 8192.0;
    s.PutText("  AABBDC[m]:    (")
        .PutText(TFmt::Double(info.boxMin[0] * kMetre, 3, false)).PutText(",")
        .PutText(TFmt::Double(info.boxMin[1] * kMetre, 3, false)).PutText(",")
        .PutText(TFmt::Double(info.boxMin[2] * kMetre, 3, false)).PutText(")..(")
        .PutText(TFmt::Double(info.boxMax[0] * kMetre, 3, false)).PutText(",")
        .PutText(TFmt::Double(info.boxMax[1] * kMetre, 3, false)).PutText(",")
        .PutText(TFmt::Double(info.boxMax[2] * kMetre, 3, false)).PutText(")\n");
    if (!perLevel) return;
    s.PutText("  RATLs per mSDP:\n");
    for (int i = 0; i < StreamInfo::kLevelCount; ++i)
        if (info.levelTimelines[i])
            s.PutText("    mSDP ").PutInt(i + StreamInfo::kLevelLow).PutText(": ")
                .PutText(TFmt::UInt64(info.levelTimelines[i], 0, '0', ',')).PutText("\n");
    if (info.otherLevels) count("    other mSDP: ", info.otherLevels, TLogColor::LightYellow);
}

// Writes what is pending, closes the files and frees the timelines and buffers. The destructor
// calls it as well; after an explicit call it finds no files and no timelines left.
void Coder::Close() {
    for (std::size_t i = 0; i < files.size(); ++i) {
        _FileRec& f = files[i];
        // Pending timelines of all files are written in a loop of their own, before the first file
        // closes and while the timelines still exist. Clearing the timelines earlier would leave
        // nothing to write.
        if (f.file && f.IsWriting() && f.writingState == 0) _WriteFileRAtomTimelines(std::int32_t(i), true);
    }
    for (std::size_t i = 0; i < files.size(); ++i) CloseFile(std::int32_t(i));
    std::vector<_FileRec>().swap(files);
    timelineMan.Clear(*pool);
    ioBuffer.Free();
    zstdCompress.reset();
    zstdDecompress.reset();
    spare.SetUp();
}

// ---------------------------------------------------------------- CoderMan

CoderMan& CoderMan::Get() {
    // Created on first use, once even if several threads arrive together, and destroyed at program
    // exit, which closes the coders still open.
    static CoderMan instance;
    return instance;
}

CoderMan::CoderMan() = default;

CoderMan::~CoderMan() { CloseAll(); }

std::int32_t CoderMan::CreateCoder() {
    // The exchange resets the flag, so one request makes exactly one call fail.
    if (failNextCreate.exchange(false)) return -1;
    std::int32_t i = -1;
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (freeHead_ < 0) {
            const std::size_t old = slots_.size();
            try {
                slots_.resize(old + kGrowStep);
                nextFree_.resize(old + kGrowStep);
                used_.resize((old + kGrowStep + 31) / 32, 0u);
            } catch (const std::bad_alloc&) {
                // Returns both vectors to their old length, so that slots_ and nextFree_ stay
                // equally long and the next call can try again.
                slots_.resize(old);
                nextFree_.resize(old);
                return -1;
            }
            // Chains the new slots in ascending order and ends with -1, so the lowest number is
            // handed out first.
            for (std::size_t k = old; k < slots_.size(); ++k)
                nextFree_[k] = k + 1 < slots_.size() ? std::int32_t(k + 1) : -1;
            freeHead_ = std::int32_t(old);
        }
        i = freeHead_;
        try {
            // Built before the slot leaves the free list; if memory runs out the slot remains
            // free. The coders made here share one allocator.
            slots_[std::size_t(i)] = std::make_unique<_PrecompiledRAtomManag>(&allocator);
        } catch (const std::bad_alloc&) {
            return -1;
        }
        freeHead_ = nextFree_[std::size_t(i)];
        used_[std::size_t(i) / 32] |= 1u << (i % 32);
        ++usedCount_;
        end_ = std::max(end_, i + 1);
    }
    return i;
}

// The lock covers the lookup, not the use of the coder. The caller has to make sure that nobody
// removes the coder while the pointer is in use.
_PrecompiledRAtomManag* CoderMan::GetCoder(std::int32_t i) {
    std::lock_guard<std::mutex> g(mutex_);
    if (i < 0 || i >= end_ || !((used_[std::size_t(i) / 32] >> (i % 32)) & 1u)) return nullptr;
    return slots_[std::size_t(i)].get();
}

void CoderMan::RemoveCoder(std::int32_t i) {
    std::unique_ptr<_PrecompiledRAtomManag> coder;
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (i < 0 || i >= end_ || !((used_[std::size_t(i) / 32] >> (i % 32)) & 1u)) return;
        // Taken out of the table under the lock, so from here on GetCoder returns null for this
        // number, or a new coder once the slot is reused, even while the old one is still closing.
        coder = std::move(slots_[std::size_t(i)]);
        used_[std::size_t(i) / 32] &= ~(1u << (i % 32));
        --usedCount_;
        nextFree_[std::size_t(i)] = freeHead_;
        freeHead_ = i;
        // Steps back by one slot at most: removing 1 and then 2 out of 0, 1 and 2 leaves end_ at 2
        // although slot 1 is free. The used bit, not end_, decides whether a slot holds a coder.
        if (end_ == i + 1) --end_;
    }
    // Closing writes pending timelines and may take long: outside the table's lock.
    coder.reset();
}

// Closes the coders while holding the lock, so nothing that runs during closing may call back into
// CoderMan; the mutex is not recursive. Free slots hold null, and resetting them does nothing.
void CoderMan::CloseAll() {
    std::lock_guard<std::mutex> g(mutex_);
    for (std::int32_t i = end_ - 1; i >= 0; --i) slots_[std::size_t(i)].reset();
    slots_.clear();
    used_.clear();
    nextFree_.clear();
    freeHead_ = -1;
    end_ = 0;
    usedCount_ = 0;
}

std::int32_t CoderMan::GetUsedCount() {
    std::lock_guard<std::mutex> g(mutex_);
    return usedCount_;
}

// Counts slots including the free ones. The number rises by kGrowStep and does not fall when a
// coder is removed, only in CloseAll.
std::int32_t CoderMan::GetAllocatedCount() {
    std::lock_guard<std::mutex> g(mutex_);
    return static_cast<std::int32_t>(slots_.size());
}
