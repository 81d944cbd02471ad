/*
 * Implements a chained hash table of integer cells, and the small operations on the surface
 * collidees' hints, box lists and records. Rehash gives the table its bucket array and must
 * succeed before Insert can add anything; Insert never resizes, so sizing is up to the caller.
 * Clear returns the nodes and may shrink the table through Rehash, which hands size 0 on to Free.
 * Releasing the whole collidee block also runs the tables' destructors, through the level records.
 */
#include "kqPhys/KqPhysCollidees.h"

#include "kq_t/Capacity.h"
#include "kq_t/TCont.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace KqPhysics::CollideeUpdater {

namespace {

// Clearing the lowest set bit leaves 0 only for a power of two: 8 & 7 is 0, but 12 & 11 is 8.
bool IsPowerOfTwo(std::int64_t v) { return v > 0 && (v & (v - 1)) == 0; }

} // namespace

std::uint32_t CoverageHT::Hash(const std::int32_t cell[3]) noexcept {
    // Unsigned arithmetic lets negative cells and large products wrap without undefined behaviour.
    // Cell (1, 2, 3) hashes to 615882, which is bucket 10 of 16.
    return std::uint32_t(cell[0]) * 99277u + std::uint32_t(cell[1]) * 101209u + std::uint32_t(cell[2]) * 104729u;
}

void CoverageHT::Clear() {
    if (count == 0) return;
    for (std::int32_t b = 0; b < size && buckets; ++b) {
        // A chain is at most `count` long; a damaged one cannot hold the walk.
        std::int32_t budget = count;
        for (Node* n = buckets[b]; n && budget-- >= 0;) {
            Node* next = n->next;
            TCont::Free(n);
            n = next;
        }
        buckets[b] = nullptr;
    }
    // Must be zero before the Rehash below: a Rehash to 0 calls Free, which calls Clear again, and
    // the zero count ends that second call at once.
    count = 0;
    if (shrinkOnClear && shrinkAt != 0) Rehash(shrinkToZero ? 0 : std::max(minSize, size / 2), false);
}

std::int32_t CoverageHT::Rehash(std::int32_t a, bool) {
    // An unchanged size returns before the thresholds are worked out, so new factors or a new
    // minSize count only from the next real resize.
    if (a == size) return 0;
    if (a == 0) {
        Free();
        return 0;
    }
    if (!IsPowerOfTwo(a)) return -1;
    // A power of two is its own capacity step.
    const std::int32_t n = std::int32_t(RoundUpCapacity(a));
    // The trailing parentheses null every bucket head, which the relinking below relies on. The
    // old array is untouched until this one exists.
    std::unique_ptr<Node*[]> fresh(new (std::nothrow) Node*[std::size_t(n)]());
    if (!fresh) return -1;
    const std::uint32_t mask = std::uint32_t(a) - 1u;
    for (std::int32_t b = 0; b < size && buckets; ++b) {
        std::int32_t budget = count;
        for (Node* node = buckets[b]; node && budget-- >= 0;) {
            Node* next = node->next;
            const std::uint32_t at = Hash(node->value.cell) & mask;
            // Nodes are moved, not copied. Going from 8 to 16 buckets, a cell in bucket 2 lands in
            // 2 or 10.
            node->next = fresh[at];
            fresh[at] = node;
            node = next;
        }
    }
    buckets = std::move(fresh);
    allocated = n;
    size = a;
    // A threshold beyond the counter's range means "never" (-1 to grow, 0 to shrink).
    const double grow = double(a) * double(growFactor);
    const double shrink = double(a) * double(shrinkFactor);
    growAt = grow >= 0.0 && grow < double(INT32_MAX) ? std::int32_t(grow) : -1;
    shrinkAt = shrink >= 0.0 && shrink < double(INT32_MAX) ? std::int32_t(shrink) : 0;
    // With size 16 and the default factors, growAt is 32 and shrinkAt is 4. A minSize of 4 then
    // turns shrinking off (0), or sets the threshold to 1 when the table may shrink to nothing.
    if (minSize >= shrinkAt) shrinkAt = shrinkToZero ? 1 : 0;
    return 0;
}

void CoverageHT::Free() {
    // The nodes are reachable only through the buckets, so they go back before the array is
    // dropped.
    Clear();
    buckets.reset();
    allocated = size = 0;
    count = 0;
    growAt = 1;
    shrinkAt = 0;
}

std::int32_t CoverageHT::Insert(const std::int32_t cell[3], std::int32_t value) {
    if (size <= 0 || !buckets) return -1;
    Node* node = TCont::AllocNamed<Node>("CoverageHTElm");
    if (!node) return -1;
    std::memcpy(node->value.cell, cell, sizeof node->value.cell);
    node->value.value = value;
    const std::uint32_t at = Hash(cell) & (std::uint32_t(size) - 1u);
    node->next = buckets[at];
    buckets[at] = node;
    ++count;
    return 0;
}

std::int32_t CoverageHT::BucketOf(const std::int32_t cell[3]) const {
    if (size <= 0 || !buckets) return -1;
    const std::uint32_t at = Hash(cell) & (std::uint32_t(size) - 1u);
    // The budget ends the search after count nodes, even if a chain loops.
    std::int32_t budget = count;
    for (const Node* n = buckets[at]; n && budget-- > 0; n = n->next)
        if (std::memcmp(n->value.cell, cell, sizeof n->value.cell) == 0) return std::int32_t(at);
    return -1;
}

bool CoverageHT::Contains(const std::int32_t cell[3]) const { return BucketOf(cell) >= 0; }

} // namespace KqPhysics::CollideeUpdater

std::int32_t KqPhysSurfaceCollidees::AddGenHint() {
    if (genHints.size() >= std::size_t(kMaxGenHints)) return -1;
    KqPhysCollideeGenHint h;
    std::memset(&h, 0, sizeof h);
    genHints.push_back(h);
    // An index stays good when the vector grows; a reference to a hint may not.
    return std::int32_t(genHints.size() - 1);
}

void KqPhysSurfaceCollidees::SetGenHintIds(KqPhysCollideeGenHint& hint, std::int32_t collection, std::int32_t first,
                                           std::int32_t second, std::int32_t third) {
    hint.ids[0] = first;
    hint.ids[1] = second;
    hint.ids[2] = third;
    hint.ids[3] = collection;
}

void KqPhysSurfaceCollidees::SetGenHintMaterial(KqPhysCollideeGenHint& hint, const char* text, std::int32_t number) {
    hint.number = number;
    // Wiping the whole field first removes the tail of a longer old text and supplies the
    // terminator, since at most 31 bytes are copied. A null text leaves the material empty but the
    // number set.
    std::memset(hint.material, 0, sizeof hint.material);
    if (!text) return;
    const std::size_t n = strnlen(text, sizeof hint.material - 1);
    std::memcpy(hint.material, text, n);
}

void KqPhysSurfaceCollidees::ClearBoxLists() {
    for (auto& list : boxLists) list.clear();
}

void KqPhysSurfaceCollidees::Release() {
    texts[0].clear();
    texts[1].clear();
    // Swapping with an empty vector gives the storage back, which clear() would keep.
    std::vector<KqPhysCollisionRecord>().swap(collisionRecords);
    for (auto& list : boxLists) std::vector<KqPhysCollideeBox>().swap(list);
    levels.clear();  // each level record frees its tables and releases its blocks' references
    std::vector<KqPhysCollideeGenHint>().swap(genHints);
}
