/*
 * Walks the BTs of one layer LOD by LOD and adds up how many there are, how many voxels are set
 * and how many lie on the surface. An iterator picks each BT, a window of neighbouring BTs is
 * moved to it, and the mask the window yields is counted. The totals run on across the LODs, so
 * the result is a sum over the range and not a figure per level.
 */
#include "Database/SurfaceStats.h"

#include "Database/BtWindowCache.h"
#include "Database/OccupancyUtil.h"
#include "kq_t/TFmt.h"

#include <algorithm>
#include <memory>

namespace yq::database {

namespace {
const char* Grouped(std::int64_t v) { return TFmt::Int64(v, 0, '0', ','); }
} // namespace

SurfaceStats _ZdVolumeSurfaceUtil::_SurfStats(LayerManager& layers, std::int32_t layerId, const Box3i* box,
                                              std::int32_t firstLod, std::int32_t lastLod, bool coarser,
                                              bool verbose) {
    TLogStream& log = LegacyLog();
    TLogIndentScope section(verbose ? &log : nullptr, verbose ? 1 : 0,
                            verbose ? "_ZdVolumeSurfaceUtil::_SurfStats: Counting surface vx.." : nullptr);
    SurfaceStats stats;
    Layer* layer = layers.GetLayer(layerId);
    if (!layer) return stats;
    // The window holds 216 slots of 70 bytes: kept off the stack of deep callers.
    auto window = std::make_unique<_KqVBTCache<6>>();
    // The 64-bit counter can step past a lastLod of 2147483647 without overflowing. A negative
    // firstLod starts at 0, and the break below ends the loop at the layer's LOD count.
    for (std::int64_t m = std::max(firstLod, 0); m <= std::int64_t(lastLod); ++m) {
        const std::uint32_t lodCount = layer->GetLodCount();
        if (m >= std::int64_t(lodCount)) break;
        const std::uint32_t lod = std::uint32_t(m);
        LayerLod* next = layer->GetLod(lod + 1);
        const bool withCoarser = coarser && next && next->GetBtCount() > 0;
        // A LOD the window cannot attach to adds nothing to the totals, and the walk goes on with
        // the next one.
        if (window->Attach(layer, lod, withCoarser) != 0) continue;
        ReadBtIterator it = box ? layer->ReadBtIteratorAabb(lod, *box, false) : layer->ReadBtIterator(lod, false);
        std::uint8_t mask[64];
        for (; it.IsValid(); it.Next()) {
            ++stats.bts;
            if (verbose && stats.bts % 1048576 == 0) {
                auto line = log.LockLine();
                log.PutText("processing vbt #").PutText(Grouped(stats.bts)).PutText(", found ");
                log.PutText(Grouped(stats.surfaceVoxels)).PutText(" surface voxels    ");
            }
            const Vec3i p = it.GetBtPos();
            window->MoveTo(p, true);
            // Taken after MoveTo, which may shift the origin: a BT at x 10 with the origin at 8
            // gives 2.
            const Vec3i rel{p.x - window->Origin().x, p.y - window->Origin().y, p.z - window->Origin().z};
            stats.voxels += std::int64_t(CountSetBits(it.GetReadData(), 64));
            if (window->GetSurfaceMask(rel, mask)) {
                ++stats.surfaceBts;
                stats.surfaceVoxels += std::int64_t(CountSetBits(mask, 64));
            }
        }
        window->WriteBack();
    }
    if (verbose) {
        auto line = log.LockLine();
        log.PutText("found ").PutText(Grouped(stats.bts)).PutText(" volume BTs (w/ ");
        log.PutText(Grouped(stats.voxels)).PutText(" vx total) out of which ");
        log.PutText(Grouped(stats.surfaceBts)).PutText(" BTs were on the surface; these contain ");
        log.PutText(Grouped(stats.surfaceVoxels)).PutText(" surface vx.\n");
    }
    return stats;
}

} // namespace yq::database
