#pragma once
// The terrain's surface collidees as the physics world keeps them: the generation hints
// (which collection and material to make collidees of), the per-level coverage hash
// tables with the voxel read references their levels hold, the three box lists and the
// collidees' own per-step collision records. Building the collidees themselves is the
// volume collision code's; this holds the containers and their small operations.

#include "Database/BtRef.h"
#include "kq_t/CollisionQuery.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace KqPhysics::CollideeUpdater {

// A hash set of integer cells, chained through pooled nodes.
struct CoverageHT {
    struct HTElm {
        std::int32_t cell[3];
        std::int32_t value;
    };
    using Node = _TSimpleChain_<HTElm>;

    std::int32_t allocated = 0;
    std::int32_t size = 0;  // buckets the hash uses, a power of two
    std::unique_ptr<Node*[]> buckets;
    std::int32_t count = 0;
    std::int32_t minSize = 0;
    bool shrinkToZero = false;
    bool shrinkOnClear = false;
    float growFactor = 2.0f;
    std::int32_t growAt = 1;
    float shrinkFactor = 0.25f;
    std::int32_t shrinkAt = 0;

    CoverageHT() = default;
    ~CoverageHT() { Free(); }
    CoverageHT(const CoverageHT&) = delete;
    CoverageHT& operator=(const CoverageHT&) = delete;

    static std::uint32_t Hash(const std::int32_t cell[3]) noexcept;
    // Every element back to its pool; shrinks as the table's settings say.
    void Clear();
    // 0, or -1 when no bucket array could be had (the table is unchanged then). A size
    // that is not a power of two (or is negative) is refused with -1 as well.
    std::int32_t Rehash(std::int32_t newSize, bool release);
    void Free();
    // Adds a cell at the head of its chain (no duplicate check): 0, or -1 without a
    // table or a node.
    std::int32_t Insert(const std::int32_t cell[3], std::int32_t value);
    bool Contains(const std::int32_t cell[3]) const;
    // The bucket a cell sits in, -1 when it is not in the table.
    std::int32_t BucketOf(const std::int32_t cell[3]) const;
};

} // namespace KqPhysics::CollideeUpdater

// A collidee generation hint: which voxel collection (the fourth id) and material the
// surface collidees are made of, at which levels and cell sizes.
struct KqPhysCollideeGenHint {
    std::int32_t ids[4];          // first, second, third, collection
    std::int32_t number;          // the material's index, -1 when none
    char material[32];            // at most 31 characters and the terminator
    std::uint8_t levels[2];       // the levels collidees are made at
    std::int32_t cellShift[3];    // per-axis exponent of the cell size
    std::int32_t cellSize[3];     // 1 << cellShift
    std::int32_t settings[5];     // the volume collision code's own tuning
};

// A pair of integer boxes; min above max marks a box empty.
struct KqPhysCollideeBox {
    struct Box {
        std::int32_t min[3] = {INT32_MAX, INT32_MAX, INT32_MAX};
        std::int32_t max[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
    };
    Box a;
    std::int32_t aIndex = -1;
    std::int64_t aValue = 0;
    std::int64_t aIds[2] = {-1, -1};
    Box b;
    std::int32_t bIndex = -1;
    std::int64_t bValue = 0;
    std::int32_t bCount = 0;
};

// A collision record of the step (kind 3 box, kind 1 sphere).
struct KqPhysCollisionRecord {
    std::uint8_t kind;
    std::uint8_t flags;
    std::int16_t value;
    float point[4];
    float box[6];
    float extra[4];
};

struct KqPhysSurfaceCollidees {
    static constexpr int kMaxGenHints = 64;
    static constexpr int kBoxLists = 3;

    // Six read references into the voxel database; released with the block.
    struct ReadRefBlock {
        yq::database::ReadBtRef refs[6];
    };
    struct LevelRecord {
        KqPhysics::CollideeUpdater::CoverageHT tables[6];
        std::vector<ReadRefBlock> blocks;
    };

    std::vector<KqPhysCollideeGenHint> genHints;
    std::int32_t spare = 0;
    std::vector<std::vector<std::unique_ptr<LevelRecord>>> levels;
    std::int16_t spare16 = 0;
    std::mutex mutexes[2];
    std::vector<KqPhysCollideeBox> boxLists[kBoxLists];
    std::int64_t stamps[2] = {-1, -1};
    std::int64_t counters[9] = {};
    std::int64_t lastStamp = -1;
    std::int32_t lastIndex = -1;
    std::int64_t lastValue = 0;
    std::int32_t lastCount = 0;
    // The collidees' own collision records of a step (the world keeps another array).
    std::vector<KqPhysCollisionRecord> collisionRecords;
    std::string texts[2];

    // The index of a new zeroed hint, or -1 when all 64 exist.
    std::int32_t AddGenHint();
    void SetGenHintIds(KqPhysCollideeGenHint& hint, std::int32_t collection, std::int32_t first, std::int32_t second,
                       std::int32_t third);
    // The material text, cut to 31 characters.
    void SetGenHintMaterial(KqPhysCollideeGenHint& hint, const char* text, std::int32_t number);
    // Empties the three box lists and keeps their storage.
    void ClearBoxLists();
    // Everything back: texts, collision records, box lists, each level's tables and read
    // references, hints.
    void Release();
};
