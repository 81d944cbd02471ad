/*
 * Divides vertex buffers of a fixed capacity into equal chunks and lends chains of them to atoms,
 * taking chunks back from the atoms in the oldest age groups when the free chain runs short. The
 * table picks the attributes, AllocBuffer sets up a buffer in a new slot, and GrantChunks and
 * ReleaseRAtomChunks then move chunk records between the free chain and the atoms. Chunk chain,
 * free count and age groups have to change together, and AdvanceFrame drives the counter that ages
 * are measured against. Separately, the gelm functions write sibling indices into packed 64-bit
 * quads and split quads whose size bits are needed for that.
 */
#include "kqRendScene/kqRendVolumeCompiledQuadBuffer/CompiledQuadBuffer.h"

#include "Core/Thread/Logging.h"
#include "kq_t/TCont.h"
#include "kq_t/TFmt.h"
#include "kq_t/TLogStream.h"

#include <atomic>
#include <bit>
#include <climits>
#include <cstdlib>
#include <new>

namespace {

using Vertex = _CompiledQuadBuffer::_PtRendVertex;

// A gelm is handled as two 32-bit words. As used below, word 0 holds three 6-bit cell positions
// from bit 0, a sibling bit at 18, width minus one at 19 to 23 and the orientation at 24 and 25.
// Word 1 holds two 13-bit atlas positions from bit 0 and height minus one at 26 to 30.
std::uint32_t W0(std::uint64_t g) { return std::uint32_t(g); }
std::uint32_t W1(std::uint64_t g) { return std::uint32_t(g >> 32); }
std::uint64_t Gelm(std::uint32_t w0, std::uint32_t w1) { return std::uint64_t(w0) | (std::uint64_t(w1) << 32); }

// Adds d to the field of `width` bits at `shift`, inside the field.
std::uint32_t AddField(std::uint32_t word, int shift, int width, std::uint32_t d) {
    const std::uint32_t mask = ((1u << width) - 1u) << shift;
    // A sum too large for the field wraps around inside it and never carries into the neighbouring
    // field. In a 6-bit field, 60 + 8 gives 4.
    const std::uint32_t v = (((word & mask) >> shift) + d) << shift;
    return (word & ~mask) | (v & mask);
}
// Bits of v that do not fit the field are dropped, and the rest of the word is kept.
std::uint32_t SetField(std::uint32_t word, int shift, int width, std::uint32_t v) {
    const std::uint32_t mask = ((1u << width) - 1u) << shift;
    return (word & ~mask) | ((v << shift) & mask);
}

// Width split of a gelm wider than 16 cells: it keeps the lower half, the fragment
// takes the rest, moved along the width in cells and in atlas u.
void SplitWidth(std::uint64_t& g, std::uint64_t& fragment) {
    std::uint32_t w0 = W0(g), w1 = W1(g);
    // The field stores width minus one. A width of 17 gives d = 8, so the gelm keeps 8 cells and
    // the fragment gets 9; a width of 32 gives 16 and 16. Neither half exceeds 16, so bit 23 is
    // clear in both and free for a sibling bit.
    const std::uint32_t width = ((w0 >> 19) & 31u) + 1u, d = width / 2;
    const int widthShift = ((w0 >> 24) & 3u) == 0 ? 0 : 12; // x for orientation 0, else z
    std::uint32_t f0 = SetField(w0, 19, 5, width - d - 1u), f1 = AddField(w1, 0, 13, d);
    f0 = AddField(f0, widthShift, 6, d);
    w0 = SetField(w0, 19, 5, d - 1u);
    g = Gelm(w0, w1);
    fragment = Gelm(f0, f1);
}

void SplitHeight(std::uint64_t& g, std::uint64_t& fragment) {
    std::uint32_t w0 = W0(g), w1 = W1(g);
    // The same split along the height, with the second atlas position moved instead of u. A height
    // of 20 becomes 10 and 10, stored as 9 and 9, which leaves bit 30 clear.
    const std::uint32_t height = ((w1 >> 26) & 31u) + 1u, e = height / 2;
    const int heightShift = ((w0 >> 24) & 3u) == 1 ? 0 : 6; // x for orientation 1, else y
    std::uint32_t f1 = SetField(w1, 26, 5, height - e - 1u);
    f1 = AddField(f1, 13, 13, e);
    const std::uint32_t f0 = AddField(w0, heightShift, 6, e);
    w1 = SetField(w1, 26, 5, e - 1u);
    g = Gelm(w0, w1);
    fragment = Gelm(f0, f1);
}

// How many gelms one gelm becomes in a grouping.
int SplitShift(std::uint64_t g, int grouping) {
    // The result is a power of two exponent: 0, 1 or 2 for one, two or four gelms. Bits 23 and 30
    // are the top bits of width and height minus one, so they are set exactly when the size is
    // above 16. A gelm of 20 by 20 cells gives 2 in grouping 2 and 1 in grouping 1.
    const int w = (grouping == 2 && ((W0(g) >> 23) & 1u)) ? 1 : 0;
    const int h = (grouping > 0 && ((W1(g) >> 30) & 1u)) ? 1 : 0;
    return w + h;
}

// Shared by all threads. The two flags let each error be logged once per run, and the counter
// thins out the warning in GrantChunks.
std::atomic<bool> gBadModeLogged{false};
std::atomic<bool> gMissingOutputLogged{false};
std::atomic<std::uint32_t> gBadGrantCalls{0};

const char* Grouped(std::int64_t v) { return TFmt::Int64(v, 0, '0', ','); }

} // namespace

// ---------------------------------------------------------------- gelm encoding

std::uint64_t Vertex::WriteSiblingBits(std::uint64_t g, std::uint32_t s, int grouping) {
    std::uint32_t w0 = W0(g), w1 = W1(g);
    w0 = (w0 & ~(1u << 18)) | ((s & 1u) << 18);
    // Grouping 1 stores three bits of s, at bit 18 of word 0 and bits 30 and 31 of word 1. For s =
    // 5, binary 101, bits 18 and 31 are set and bit 30 is clear. The width field stays whole here,
    // so only tall gelms need a split.
    if (grouping == 1) {
        w1 = (w1 & 0x3FFFFFFFu) | ((s << 29) & 0xC0000000u);
    } else {
        // The other groupings store four bits and also take bit 23, the top bit of the width. For
        // s = 13, binary 1101, bit 18 is set, bit 23 is clear, and bits 30 and 31 are set.
        w0 = (w0 & ~(1u << 23)) | (((s >> 1) & 1u) << 23);
        w1 = (w1 & 0x3FFFFFFFu) | ((s << 28) & 0xC0000000u);
    }
    return Gelm(w0, w1);
}

// Splits g as far as the grouping needs, then writes s into g and all its fragments. Returns the
// number of fragments, which is 0, 1 or 3, so the array needs room for three. With a null array
// nothing is split and only the sibling bits are written.
int Vertex::EncodeVertexSibIdx(std::uint64_t& g, std::uint32_t s, int grouping, std::uint64_t* fragments) {
    int made = 0;
    if (fragments) {
        // Both tests are made before the first split, while g still has its full size.
        const bool widthSplit = grouping > 1 && ((W0(g) >> 23) & 1u);
        const bool heightSplit = grouping > 0 && ((W1(g) >> 30) & 1u);
        if (widthSplit) SplitWidth(g, fragments[made++]);
        if (heightSplit) {
            // With a width split both halves are split: fragments 1 and 2 come from the
            // gelm and from the width fragment.
            if (widthSplit) SplitHeight(fragments[0], fragments[made++]);
            SplitHeight(g, fragments[made++]);
        }
    }
    // The sibling bits come last, because they overwrite the size bits that the splits read.
    for (int i = 0; i < made; ++i) fragments[i] = WriteSiblingBits(fragments[i], s, grouping);
    g = WriteSiblingBits(g, s, grouping);
    return made;
}

// Applies one sibling index to an array of gelms, or only counts what that would produce. For a
// single gelm of 20 by 20 cells in grouping 2, ENCODE_AND_ADD_NEW changes it in place, appends 3
// fragments and returns 3. ENCODE_AND_ADD_ALL leaves the input alone, appends 4 gelms and also
// returns 3, the new ones only. COUNT_NEW gives 3 and COUNT_ALL gives 4.
std::int64_t Vertex::EncodeSibIdx(std::uint64_t* gelms, std::int64_t count, int grouping, std::uint32_t s,
                                  std::vector<std::uint64_t>* out, EncodingSibIdxMode mode) {
    // An enum can hold a value that has no name, so the range is checked as a number.
    const int m = int(mode);
    if (m < 0 || m > 4) {
        // The exchange returns the previous value, so of several threads arriving together just
        // one writes the message.
        if (!gBadModeLogged.exchange(true)) {
            YQ_LOG_ERROR("_CompiledQuadBuffer::_PtRendVertex::Invalid EncodingSibIdxMode!");
            auto line = LegacyLog().LockLine();
            LegacyLog()
                .PutColor(TLogColor::LightRed)
                .PutText("Error: _CompiledQuadBuffer::_PtRendVertex::EncodeSibIdx: Invalid EncodingSibIdxMode!\n")
                .PutColor(TLogColor::Grey);
        }
        return -1;
    }
    if ((mode == EncodingSibIdxMode::ENCODE_AND_ADD_NEW || mode == EncodingSibIdxMode::ENCODE_AND_ADD_ALL) && !out) {
        if (!gMissingOutputLogged.exchange(true)) {
            YQ_LOG_ERROR("_CompiledQuadBuffer::_PtRendVertex::EncodeSibIdx: Set to add all gelms to "
                         "newGElmFragments, but newGElmFragments not provided!");
            auto line = LegacyLog().LockLine();
            LegacyLog()
                .PutColor(TLogColor::LightRed)
                .PutText("Error: _CompiledQuadBuffer::_PtRendVertex::EncodeSibIdx: Set to add all newGElmFragments "
                         "to vector, but newGElmFragments not provided!\n")
                .PutColor(TLogColor::Grey);
        }
        return -1;
    }
    if (count <= 0) return 0;
    // Without grouping there are no sibling bits: nothing is changed or appended in any mode, and
    // COUNT_ALL returns the input count.
    if (grouping == 0) return mode == EncodingSibIdxMode::COUNT_ALL ? count : 0;

    std::int64_t total = 0;
    std::uint64_t fragments[3];
    switch (mode) {
    case EncodingSibIdxMode::ENCODE_ONLY:
        // No split happens in this mode. The gelms must already fit the grouping, because the top
        // size bits are overwritten here.
        for (std::int64_t i = 0; i < count; ++i) gelms[i] = WriteSiblingBits(gelms[i], s, grouping);
        return 0;
    case EncodingSibIdxMode::ENCODE_AND_ADD_NEW:
        for (std::int64_t i = 0; i < count; ++i) {
            const int n = EncodeVertexSibIdx(gelms[i], s, grouping, fragments);
            out->insert(out->end(), fragments, fragments + n);
            total += n;
        }
        return total;
    case EncodingSibIdxMode::ENCODE_AND_ADD_ALL:
        for (std::int64_t i = 0; i < count; ++i) {
            // Works on a copy, so the caller's array can be encoded again with another sibling
            // index.
            std::uint64_t g = gelms[i];
            const int n = EncodeVertexSibIdx(g, s, grouping, fragments);
            out->push_back(g);
            out->insert(out->end(), fragments, fragments + n);
            total += n;
        }
        return total;
    case EncodingSibIdxMode::COUNT_NEW:
        for (std::int64_t i = 0; i < count; ++i) total += (std::int64_t(1) << SplitShift(gelms[i], grouping)) - 1;
        return total;
    case EncodingSibIdxMode::COUNT_ALL:
        for (std::int64_t i = 0; i < count; ++i) total += std::int64_t(1) << SplitShift(gelms[i], grouping);
        return total;
    }
    return -1;
}

// ---------------------------------------------------------------- age groups

bool _CompiledQuadBuffer::TempGroup::Add(std::int32_t atom, std::int32_t n) {
    // The pool record is taken first, so a failure leaves the group as it was.
    auto* rec = TCont::Alloc<_ContainerRec>();
    if (!rec) return false;
    rec->atom = atom;
    rec->chunkCount = n;
    // New records go to the front of the list, which is also the end GrantChunks evicts from.
    rec->next = head;
    head = rec;
    chunkTotal += n;
    ++count;
    ++operations;
    return true;
}

bool _CompiledQuadBuffer::TempGroup::Remove(std::int32_t atom) {
    // Walking by the address of the link lets the first record be removed like any other. The cost
    // grows with the length of the list, and operations counts the records visited.
    for (_ContainerRec** link = &head; *link; link = &(*link)->next) {
        ++operations;
        if ((*link)->atom != atom) continue;
        _ContainerRec* rec = *link;
        *link = rec->next;
        chunkTotal -= rec->chunkCount;
        --count;
        TCont::Free(rec);
        return true;
    }
    return false;
}

// Lays out the age ranges without gaps, growing by about half or a third from one group to the
// next.
void _CompiledQuadBuffer::LRUCache::Init() {
    auto step = [](int k) -> std::int64_t {
        // The widths for k = 1 to 7 are 1, 2, 3, 4, 6, 8 and 12. With enough groups, group 1
        // covers age 1, group 2 ages 2 to 3, group 3 ages 4 to 6 and group 4 ages 7 to 10.
        if (k % 2 == 0) return std::int64_t(1) << (k / 2);
        return 3 * (std::int64_t(1) << ((k - 1) / 2)) / 2;
    };
    std::int64_t hi = 0;
    for (int k = 0; k < kAgeGroups; ++k) {
        TempGroup& g = groups[k];
        g.index = k;
        // The first group is open downwards and the last one upwards, so every 32-bit age belongs
        // to exactly one group.
        if (k == 0) {
            g.lowestAge = INT32_MIN;
            g.highestAge = 0;
        } else if (k == kAgeGroups - 1) {
            g.lowestAge = hi + 1;
            g.highestAge = INT32_MAX;
        } else {
            g.lowestAge = hi + 1;
            g.highestAge = hi + step(k);
        }
        hi = g.highestAge;
    }
    useCounter = 0;
}

int _CompiledQuadBuffer::LRUCache::GroupOf(std::int64_t age) const {
    for (int k = 0; k < kAgeGroups; ++k)
        if (groups[k].lowestAge <= age && age <= groups[k].highestAge) return k;
    // Reached only for an age outside the 32-bit range. GrantChunks passes ages of at most 22
    // bits, which always match above.
    return 0;
}

// ---------------------------------------------------------------- buffer

void _CompiledQuadBuffer::ReturnChain(_CompiledQuadChunk* chain) {
    while (chain) {
        // The link is read first, because a freed record belongs to the pool again.
        _CompiledQuadChunk* next = chain->next;
        TCont::Free(chain);
        chain = next;
    }
}

// Gives back what the buffer itself holds and resets it to an empty one, so it may be called
// repeatedly. Chunks lent to atoms are not reached from here; ReleaseRAtomChunks deals with those
// later, when it finds that their buffer is gone.
void _CompiledQuadBuffer::Release() {
    for (int i = 0; i < kAttributeSlots; ++i) {
        attributes[i] = {};
        std::free(copies[i].data);
        copies[i] = {};
    }
    ReturnChain(freeChunks);
    freeChunks = nullptr;
    // The group records must go back to the pool before the assignment at the end, which would
    // drop the only pointers to them.
    for (TempGroup& g : lru.groups) {
        while (g.head) {
            auto* rec = g.head;
            g.head = rec->next;
            TCont::Free(rec);
        }
        g.chunkTotal = 0;
    }
    *this = _CompiledQuadBuffer{};
}

// Computes the capacity from the budget, records the array sizes, and creates chunks and age
// groups. Returns -1 with the buffer left empty if the mask selects no attribute, the budget is
// too small or a chunk record cannot be had.
std::int32_t _CompiledQuadBuffer::Setup(std::int32_t slotIndex, std::uint32_t mask, std::int64_t budget, bool p2,
                                        bool verbose) {
    Release();
    // Must follow Release, which resets the slot along with everything else.
    slot = slotIndex;
    std::int64_t cap = -1;
    std::int64_t sizes[kAttributeSlots] = {};
    for (int i = 0; i < kAttributeSlots; ++i) {
        if (!(mask & (1u << i))) continue;
        std::int64_t size = kAttributeSizes[i];
        if (p2) size = std::int64_t(std::bit_ceil(std::uint64_t(size)));
        sizes[i] = size;
        // The budget applies to each attribute array by itself, and the largest element decides
        // the capacity. With elements of 16 and 12 bytes and a budget of 1000, the limits are 62
        // and 83, so 62 counts and is rounded down to 60 below. The arrays then take 960 and 720
        // bytes.
        const std::int64_t c = budget / size;
        if (cap < 0 || c < cap) cap = c;
        if (verbose) {
            auto line = LegacyLog().LockLine();
            LegacyLog().PutText("attr[").PutInt(i).PutText("] total size:").PutInt64(size).PutText("\n");
        }
    }
    // Also catches a mask without a usable bit, which leaves cap at -1.
    if (cap < 4) return -1;
    cap = cap / 4 * 4;
    for (int i = 0; i < kAttributeSlots; ++i) {
        if (!sizes[i]) continue;
        attributes[i].arrayBytes = sizes[i] * cap;
        if (verbose) {
            auto line = LegacyLog().LockLine();
            LegacyLog()
                .PutText("attr[")
                .PutInt(i)
                .PutText("] total size:")
                .PutInt64(sizes[i])
                .PutText("\tVBO: Setting things up as if a VBO was allocated here of ")
                .PutText(Grouped(attributes[i].arrayBytes))
                .PutText("B size.\n");
        }
    }
    capacity = cap;
    // The ten attribute bits sit above bit 0. kFlagSetUp makes GetAllocatedBytes count the planned
    // arrays although no GPU object exists yet.
    flags = (mask & 0x3FFu) << 1 | (p2 ? kFlagPow2 : 0u) | kFlagSet | kFlagAllocated | kFlagSetUp;
    // Needs slot and capacity, which are set above.
    if (MakeChunks() != 0) {
        Release();
        return -1;
    }
    lru.Init();
    return 0;
}

std::int32_t _CompiledQuadBuffer::MakeChunks() {
    ReturnChain(freeChunks);
    freeChunks = nullptr;
    chunkRecords.clear();
    // Rounds down, so gelms behind the last full chunk are never handed out.
    const std::int64_t n = capacity / kChunkGelms;
    const auto fail = [this] {
        ReturnChain(freeChunks);
        freeChunks = nullptr;
        chunkRecords.clear();
        freeCount = 0;
        totalChunks = 0;
        return -1;
    };
    try {
        chunkRecords.assign(std::size_t(n), nullptr);
    } catch (const std::bad_alloc&) {
        return fail();
    }
    for (std::int64_t k = 0; k < n; ++k) {
        auto* c = TCont::Alloc<_CompiledQuadChunk>();
        if (!c) return fail();
        // Bit 0 marks the chunk as free and the next 20 bits name the slot; slot 3 gives 7. The
        // low 20 bits of word1 are the chunk's index in the buffer.
        c->word0 = 1u | ((std::uint32_t(slot) & 0xFFFFFu) << 1);
        c->word1 = std::uint32_t(k) & 0xFFFFFu;
        // Each record goes to the front, so the free chain starts with the highest index and
        // chunks are granted from there downwards.
        c->next = freeChunks;
        freeChunks = c;
        chunkRecords[std::size_t(k)] = c;
    }
    freeCount = totalChunks = std::int32_t(n);
    return 0;
}

// Lends n chunks to an atom that has none, evicting other atoms if the free chain is too short.
// Returns 0, or -1 when the request cannot be met. Evictions already made are not undone on
// failure: those atoms have lost their chunks, which stay on the free chain.
std::int32_t _CompiledQuadBuffer::GrantChunks(QuadAtomTable& table, std::int32_t a, std::int32_t n) {
    if (n <= 0) {
        // The counter's old value is tested, so the warning appears on bad calls 1, 101, 201 and
        // so on.
        if (gBadGrantCalls.fetch_add(1) % 100 == 0) {
            auto line = LegacyLog().LockLine();
            LegacyLog()
                .PutText("WARN: Bad param 'chunk_c=")
                .PutInt(n)
                .PutText("' when calling _CompiledQuadBuffer::GrantChunks!\n");
        }
        return -1;
    }
    // A record is needed at the end; make sure the pool can give one before evicting.
    auto* probe = TCont::Alloc<TempGroup::_ContainerRec>();
    if (!probe) return -1;
    TCont::Free(probe);
    QuadAtomRecord* atom = table.FindAtom(a);
    // An atom that already has chunks is refused, since a new chain would overwrite the only
    // pointer to the old one.
    if (!atom || atom->chunks) return -1;

    // Starts at the oldest group and stops as soon as enough chunks are free, so younger groups
    // are touched last.
    for (int k = kAgeGroups - 1; k >= 0 && freeCount < n; --k) {
        TempGroup& g = lru.groups[k];
        while (g.head && freeCount < n) {
            TempGroup::_ContainerRec* rec = g.head;
            g.head = rec->next;
            // A record may name an atom that is gone or has no chunks any more. It frees nothing
            // and is simply dropped.
            if (QuadAtomRecord* victim = table.FindAtom(rec->atom); victim && victim->chunks) {
                _CompiledQuadChunk* last = victim->chunks;
                std::int32_t moved = 0;
                // Marks each chunk as empty and free, and finds the end of the chain so that it
                // can be put on the free chain in one piece.
                for (_CompiledQuadChunk* c = victim->chunks; c; c = c->next) {
                    c->SetGelmCount(0);
                    c->word0 |= 1u;
                    last = c;
                    ++moved;
                }
                last->next = freeChunks;
                freeChunks = victim->chunks;
                freeCount += moved;
                victim->word0 &= ~(0x3Fu << 17);
                victim->chunks = nullptr;
            }
            g.chunkTotal -= rec->chunkCount;
            --g.count;
            TCont::Free(rec);
        }
    }
    if (freeCount < n) return -1;

    // Cuts the first n chunks off the free chain. Because n is at least 1 and freeCount at least
    // n, the n - 1 steps cannot run past the end.
    _CompiledQuadChunk* chain = freeChunks;
    _CompiledQuadChunk* last = chain;
    for (std::int32_t i = 1; i < n; ++i) last = last->next;
    freeChunks = last->next;
    last->next = nullptr;
    freeCount -= n;
    atom->chunks = chain;

    // The stamp occupies bits 5 to 26. The masked difference stays right when the counter has
    // wrapped: counter 5 and stamp 4194300 give an age of 9.
    const std::uint32_t stamp = (atom->word1 >> 5) & 0x3FFFFFu;
    // Ages count frames modulo the 22 bits of the stamp.
    const std::int64_t age = std::int64_t((lru.useCounter - stamp) & 0x3FFFFFu);
    const int group = lru.GroupOf(age);
    // The atom keeps its group number, because the release has to look for its record in that
    // group's list.
    atom->word0 = (atom->word0 & ~(0x3Fu << 23)) | (std::uint32_t(group) << 23);
    if (!lru.groups[group].Add(a, n)) {
        // Undoes the grant: the chain goes back in front of the free chain and the atom is left
        // without chunks.
        last->next = freeChunks;
        freeChunks = chain;
        freeCount += n;
        atom->chunks = nullptr;
        return -1;
    }
    return 0;
}

// Takes the chunks back from an atom. Returns -1 if the atom is unknown or holds none, otherwise
// 0, even when the records went to the pool and not to the free chain.
std::int32_t _CompiledQuadBuffer::ReleaseRAtomChunks(QuadAtomTable& table, std::int32_t a) {
    QuadAtomRecord* atom = table.FindAtom(a);
    if (!atom || !atom->chunks) return -1;
    atom->word0 &= ~(0x3Fu << 17);
    _CompiledQuadChunk* chain = atom->chunks;
    atom->chunks = nullptr;
    // The chunk names its buffer; a chain of another (or a gone) buffer goes back to
    // the pool instead of into a free chain it never belonged to.
    if (chain->BufferSlot() != slot || !IsAllocated()) {
        ReturnChain(chain);
        return 0;
    }
    // The modulo keeps the index inside the array whatever the bits in the atom say.
    lru.groups[AgeGroupOf(*atom) % kAgeGroups].Remove(a);
    // Only this buffer's own chunk records go on its free chain. A chain that outlived
    // an earlier buffer of the same slot names indices past this capacity, or indices
    // another atom holds now: on the free chain they would send uploads past the end
    // of the GPU buffer, or two atoms into the same gelms. Such records go back to the
    // pool instead. A chain cannot hold more chunks than a 20-bit index counts, which
    // bounds the walk.
    _CompiledQuadChunk* kept = nullptr;
    _CompiledQuadChunk* tail = nullptr;
    std::int32_t n = 0;
    std::int32_t steps = 1 << 20;
    for (_CompiledQuadChunk* c = chain; c && steps-- > 0;) {
        _CompiledQuadChunk* next = c->next;
        // The second condition keeps the free chain from ever counting more chunks than the buffer
        // has.
        if (OwnsChunk(c) && freeCount + n < totalChunks) {
            c->SetGelmCount(0);
            c->word0 |= 1u;
            c->next = nullptr;
            (tail ? tail->next : kept) = c;
            tail = c;
            ++n;
        } else {
            TCont::Free(c);
        }
        c = next;
    }
    // The accepted chunks were linked in their old order and go in front of the free chain
    // together, with the count raised by the same number.
    if (tail) {
        tail->next = freeChunks;
        freeChunks = kept;
        freeCount += n;
    }
    return 0;
}

// Sums the arrays, the system copies or both. An array counts if it has a GPU object or if Setup
// has planned it. Asking for system copies also writes the size of each one to the log.
std::int64_t _CompiledQuadBuffer::GetAllocatedBytes(bool gpuArrays, bool systemCopies) const {
    std::int64_t total = 0;
    for (int i = 0; i < kAttributeSlots; ++i) {
        const Attribute& a = attributes[i];
        if (gpuArrays && (a.gpuObject != 0 || ((flags & kFlagSetUp) && a.arrayBytes > 0))) total += a.arrayBytes;
        if (systemCopies) {
            total += copies[i].bytes;
            auto line = LegacyLog().LockLine();
            LegacyLog().PutInt64(copies[i].bytes).PutText(" ");
        }
    }
    return total;
}

// ---------------------------------------------------------------- table of buffers

void _CompiledQuadBufferArr::Init() {
    // A zero mask makes AllocBuffer refuse until SetDefaultParams or Reset has chosen the
    // attributes. The slots are not touched here.
    attributeMask = 0;
    flagByte = 0;
    byteBudget = 0;
    pow2 = false;
    activeCount = 0;
}

_CompiledQuadBufferArr::~_CompiledQuadBufferArr() { Clear(); }

void _CompiledQuadBufferArr::Clear() {
    for (std::int32_t i = 0; i < slots.End(); ++i)
        if (_CompiledQuadBuffer* b = slots.Find(i)) {
            // The buffer must give back its own records before it returns to the pool itself.
            b->Release();
            TCont::Free(b);
        }
    slots.Clear();
    activeCount = 0;
}

// Only stores the parameters for a later AllocBuffer; buffers that already exist keep their
// layout.
void _CompiledQuadBufferArr::SetDefaultParams(std::int64_t budget) {
    attributeMask = _CompiledQuadBuffer::kDefaultMask;
    flagByte = 1;
    byteBudget = budget;
    pow2 = false;
}

// Empties the buffers but keeps their slots, then stores new parameters. The active list is
// rebuilt in between, because it would otherwise still name the released buffers.
void _CompiledQuadBufferArr::Reset(std::uint32_t mask, std::uint8_t flag, std::int64_t budget, bool powerOfTwo) {
    for (std::int32_t i = 0; i < slots.End(); ++i)
        if (_CompiledQuadBuffer* b = slots.Find(i)) b->Release();
    UpdateActiveList();
    attributeMask = mask;
    flagByte = flag;
    byteBudget = budget;
    pow2 = powerOfTwo;
}

std::int64_t _CompiledQuadBufferArr::GetAllocatedBytes(bool gpuArrays, bool systemCopies) const {
    std::int64_t total = 0;
    for (std::int32_t i = 0; i < slots.End(); ++i)
        if (const _CompiledQuadBuffer* b = slots.Find(i); b && b->IsAllocated())
            total += b->GetAllocatedBytes(gpuArrays, systemCopies);
    return total;
}

// Sets up one buffer with the stored attributes and the given budget. It refuses with -1 while
// array bytes are still allocated, so an existing buffer has to be released first, for example by
// Reset.
std::int32_t _CompiledQuadBufferArr::AllocBuffer(std::int64_t budget, bool verbose) {
    if (attributeMask == 0) return -1;
    const std::int64_t already = GetAllocatedBytes(true, false);
    if (already > 0) {
        if (verbose) {
            auto line = LegacyLog().LockLine();
            LegacyLog()
                .PutText("Warning: A buffer has been allocated already - actual buffer size=")
                .PutText(Grouped(already))
                .PutText(" -> skipping\n");
        }
        return -1;
    }
    const std::int32_t s = NewSlot(true);
    if (s < 0) return -1;
    if (slots[s]->Setup(s, attributeMask, budget, pow2, verbose) != 0) return -1;
    if (verbose) {
        auto line = LegacyLog().LockLine();
        LegacyLog()
            .PutText("Allocated buffer(s) of ")
            .PutText(Grouped(GetAllocatedBytes(true, false)))
            .PutText(" total bytes.\n");
    }
    UpdateActiveList();
    return 0;
}

// Rounds up: no gelms need 0 chunks, and one more than kChunkGelms needs 2. The chunk size is the
// same for all buffers, so the first allocated one is enough; without one the result is -1.
std::int32_t _CompiledQuadBufferArr::GetChunkCountForGElms(std::int64_t n) const {
    for (std::int32_t i = 0; i < slots.End(); ++i)
        if (const _CompiledQuadBuffer* b = slots.Find(i); b && b->IsAllocated())
            return std::int32_t((n + _CompiledQuadBuffer::kChunkGelms - 1) / _CompiledQuadBuffer::kChunkGelms);
    return -1;
}

// Reserves an index and attaches a pooled buffer to it. Returns the index, or -1 if either step
// fails.
std::int32_t _CompiledQuadBufferArr::NewSlot(bool zero) {
    const std::int32_t s = slots.Add(true);
    if (s < 0) return -1;
    auto* b = TCont::Alloc<_CompiledQuadBuffer>();
    if (!b) {
        // Gives the index back, so that no slot stays reserved without a buffer.
        slots.Remove(s);
        return -1;
    }
    // Pooled elements come back as they were left.
    if (zero) *b = _CompiledQuadBuffer{};
    slots[s] = b;
    return s;
}

// Rebuilds the list from scratch, in slot order. Each buffer's activePosition is its place in that
// list, or -1 if it is not allocated or the list is full. It has to run again whenever a buffer is
// set up or released.
void _CompiledQuadBufferArr::UpdateActiveList() {
    activeCount = 0;
    for (std::int32_t i = 0; i < slots.End(); ++i) {
        _CompiledQuadBuffer* b = slots.Find(i);
        if (!b) continue;
        if (b->IsAllocated() && activeCount < kMaxActive) {
            b->activePosition = activeCount;
            active[activeCount++] = i;
        } else {
            b->activePosition = -1;
        }
    }
}

// Advances the use counter of the buffers on the active list, which makes the atoms' stamps one
// step older. Other buffers do not age.
void _CompiledQuadBufferArr::AdvanceFrame() {
    for (std::int32_t i = 0; i < activeCount; ++i)
        if (_CompiledQuadBuffer* b = slots.Find(active[i])) b->AdvanceUseCounter();
}
