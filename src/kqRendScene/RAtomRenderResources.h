#pragma once
// The renderer's shared render resources: the texture-segment manager and the table of
// extended infos, one record per render atom in video memory (its tsegm chain, its
// chunks in a compiled quad buffer, its light-probe segment info). The compiled quad
// buffers themselves are kept in the settings record beside it.

#include "kqRendScene/RAtomTSegmMan.h"
#include "kqRendScene/kqRendVolumeCompiledQuadBuffer/CompiledQuadBuffer.h"
#include "kqRendScene/kqRendYQVV/EntityMan.h"

#include "kq_t/TCont.h"
#include "kq_t/TTransform.h"

#include <cstdint>
#include <vector>

class OGLTextureTable;

// A loaded render atom. The buffer reads and writes the quad record part (words and
// chunk chain) through the table's `QuadAtomTable` face.
struct _RAtomExtendedInfo : QuadAtomRecord {
    std::int32_t firstTSegm = 0;  // index + 1 of the last tsegm taken; 0 none
    std::int16_t gelmCount = 0;
    std::int16_t tsegmCount = 0;
    std::int32_t pos[3] = {0, 0, 0};
    // Light-probe segment info: kind 0 is the fresh state with nothing to clean up.
    std::int32_t lfInfoKind = 0;
    std::int32_t lfInfoSlot = -1;
    // Own transform of render atoms whose entity keeps one (a hot volume).
    bool hasTransform = false;
    TTransform transform;

    std::uint32_t Level() const noexcept { return word1 & 31u; }
};

// Cleans up the light-probe segment info of a released record (the light-probe
// compiler); absent in programs without light probes.
class SegmLFInfoCleaner {
public:
    virtual ~SegmLFInfoCleaner() = default;
    virtual void CleanupSegmLFInfo(_RAtomExtendedInfo& info) = 0;
};

class RAtomExtInfoTable final : public QuadAtomTable {
public:
    static constexpr std::int32_t kGrowth = 1024;

    QuadAtomRecord* FindAtom(std::int32_t index) override { return Get(index); }
    _RAtomExtendedInfo* Get(std::int32_t id) noexcept {
        return ids_.IsUsed(id) && std::size_t(id) < slots_.size() ? slots_[std::size_t(id)] : nullptr;
    }
    // A new id with a zero-filled record, or -1.
    std::int32_t Add();
    // Destroys the record and frees the id (nothing for an id not in use).
    void Remove(std::int32_t id);
    std::int32_t Count() const noexcept { return ids_.Count(); }
    std::int32_t Length() const noexcept { return ids_.Length(); }
    void Clear();

    YQRendVolume::TIdTable& Ids() noexcept { return ids_; }
    YQRendVolume::BlockPool<_RAtomExtendedInfo>& Pool() noexcept { return pool_; }

private:
    YQRendVolume::TIdTable ids_{kGrowth};
    YQRendVolume::BlockPool<_RAtomExtendedInfo> pool_;
    std::vector<_RAtomExtendedInfo*> slots_;
};

struct RAtomRenderResources {
    _RAtomTSegmMan tsegmMan;
    RAtomExtInfoTable extInfos;
    // The texture-table record of the render data's own texture; -1 for none. The
    // teardown releases it.
    std::int32_t textureId = -1;
};

// Returns everything the record holds: its tsegms to their materials, its chunks to
// their quad buffer, its light-probe info to the cleaner, then frees the id. An id not
// in use frees nothing.
void ReleaseRAtomExtInfo(RAtomRenderResources& res, _CompiledQuadBufferArr& buffers, std::int32_t id,
                         SegmLFInfoCleaner* lightProbes);

// Releases every record in use as ReleaseRAtomExtInfo does. Whoever empties or
// replaces the quad buffers calls it first: a chain left in a record would otherwise
// name a slot that a later buffer takes again, and its release would put chunks of
// the old buffer into the new one's free chain.
void ReleaseAllRAtomExtInfos(RAtomRenderResources& res, _CompiledQuadBufferArr& buffers,
                             SegmLFInfoCleaner* lightProbes);

// Tears the render data down: the extended infos (their chains go back first), the
// quad buffers, the tsegm grids and the texture `res.textureId` names in `textures`
// (the process-wide legacy table when null), after which the id is -1.
void ReleaseRenderResources(RAtomRenderResources& res, _CompiledQuadBufferArr& buffers,
                            OGLTextureTable* textures = nullptr);

// Gives every node of a singly linked list back to its thread-cached pool (through the
// calling thread's cache) and empties the head.
template <class Node>
void GiveBackNodeList(Node*& head) noexcept {
    static_assert(TContThreadCached<Node>::value, "node lists come from thread-cached pools");
    while (Node* n = head) {
        head = n->next;
        TCont::FreeCached(n);
    }
}

// A statistics window of the client's dynamics records: how many entries, the range of
// their frame numbers, a time window in 20000-wide steps around their times, and the
// range of their offsets.
struct StatsWindow {
    std::int64_t count = 0;
    std::int64_t start = 0, end = -1;  // empty while the end is below the start
    std::int64_t minFrame = INT64_MAX, maxFrame = INT64_MIN;
    std::int64_t minOffset = INT64_MAX, maxOffset = INT64_MIN;
    bool Empty() const noexcept { return end < start; }
};
// Adds an entry. An empty window first becomes the 20000 step that holds the time,
// rounded down also for negative times, so that every window is one step of the grid.
void WidenStatsWindow(StatsWindow& w, std::int64_t frame, std::int64_t time, std::int64_t offset) noexcept;
