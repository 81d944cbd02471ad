// Image tiles into the result maps, and the finished or cancelled jobs of worker
// processes in shared-memory blocks.
#include "game_volume/yqRaytrace.h"
#include "kq_t/LegacyLogLines.h"
#include "kq_t/TLogStream.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <atomic>
#include <cmath>
#include <fmt/format.h>

// Gives the unit direction through the pixel's centre, and the factor that turns depth along the
// view axis into distance along the ray.
_YQRaytrace::PixelRay _YQRaytrace::_PixelRay(const RaytraceJob& job, std::int32_t x, std::int32_t y) const {
    PixelRay r;
    r.x = x;
    r.y = y;
    // Rows run upward.
    const float u = ((float(x) + 0.5f) * job.invWidth - 0.5f) * 2.0f * job.tanHalf[0];
    const float v = ((float(y) + 0.5f) * job.invHeight - 0.5f) * 2.0f * job.tanHalf[1];
    for (int k = 0; k < 3; ++k) r.dir[k] = job.forward[k] + u * job.right[k] + v * job.up[k];
    const float len = std::sqrt(r.dir[0] * r.dir[0] + r.dir[1] * r.dir[1] + r.dir[2] * r.dir[2]);
    // A zero direction is left as it is instead of being divided by zero.
    if (len > 0.0f)
        for (float& c : r.dir) c /= len;
    const float cosine = r.dir[0] * job.forward[0] + r.dir[1] * job.forward[1] + r.dir[2] * job.forward[2];
    // With a cosine of 0.5 a point at depth 100 is 200 along the ray. Directions at or beyond a
    // right angle get 1, which avoids a huge or negative factor.
    r.invCos = cosine > 1e-6f ? 1.0f / cosine : 1.0f;
    return r;
}

namespace {

// A pixel's record in its tile; -1 outside the image or the tile.
int TileIndex(const RaytraceJob& job, std::int64_t x, std::int64_t y) {
    // Taken in 64 bits, since the difference of two 32-bit positions may not fit 32.
    const std::int64_t i = x - job.tileX, j = y - job.tileY;
    if (x < 0 || y < 0 || x >= job.width || y >= job.height) return -1;
    if (i < 0 || j < 0 || i >= RaytraceJob::kTileSize || j >= RaytraceJob::kTileSize) return -1;
    // Rows are always kTileSize records apart, even in a smaller tile; _StoreTile reads them with
    // the same step.
    return int(j * RaytraceJob::kTileSize + i);
}

} // namespace

void _YQRaytrace::_StoreSkyRect(RaytraceJob& job, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                                const TraceState& ts) {
    // Both ends are included. The counters are 64 bits wide because an end may be INT32_MAX, where
    // a 32-bit counter would overflow before leaving the loop.
    for (std::int64_t y = y0; y <= y1; ++y)
        for (std::int64_t x = x0; x <= x1; ++x) {
            const int index = TileIndex(job, x, y);
            if (index < 0) continue;
            const PixelRay r = _PixelRay(job, std::int32_t(x), std::int32_t(y));
            _StoreSky(job, index, r.dir, 0, ts);
        }
}

// Wraps the quad between two depths in one thick ray, from two diagonally opposite corner rays.
// The axis runs from the middle of their near points to the middle of their far points, and the
// radius is half the gap at the far end, where it is widest.
void _YQRaytrace::_QuadCone(const RaytraceJob& job, const PixelRay& a, const PixelRay& d, const TraceState& qs,
                            float axis[3], float& invCos, float& radius) const {
    // A ray's point at depth t: the camera position + direction x t / cos.
    float as[3], ae[3], ds[3], de[3];
    for (int k = 0; k < 3; ++k) {
        // The camera position is left out, as only differences of these points are used.
        as[k] = a.dir[k] * qs.startFactor * a.invCos;
        ae[k] = a.dir[k] * qs.endFactor * a.invCos;
        ds[k] = d.dir[k] * qs.startFactor * d.invCos;
        de[k] = d.dir[k] * qs.endFactor * d.invCos;
    }
    float len = 0.0f, gap = 0.0f;
    for (int k = 0; k < 3; ++k) {
        axis[k] = 0.5f * (ae[k] + de[k]) - 0.5f * (as[k] + ds[k]);
        len += axis[k] * axis[k];
        gap += (ae[k] - de[k]) * (ae[k] - de[k]);
    }
    // At least 1, so near and far points that coincide cause no division by zero; an axis shorter
    // than 1 stays shorter than unit length.
    len = std::max(std::sqrt(len), 1.0f);
    for (int k = 0; k < 3; ++k) axis[k] /= len;
    radius = 0.5f * std::sqrt(gap);
    const float cosine = axis[0] * job.forward[0] + axis[1] * job.forward[1] + axis[2] * job.forward[2];
    invCos = cosine > 1e-6f ? 1.0f / cosine : 1.0f;
}

// Cuts the quad at its middle and traces the quarters, each starting from the same state because
// _TraceQuad takes its own copy.
void _YQRaytrace::_SplitQuad(RaytraceJob& job, const PixelRay corners[4], const TraceState& qs) {
    const std::int32_t x0 = corners[0].x, y0 = corners[0].y, x1 = corners[3].x, y1 = corners[3].y;
    // Added in 64 bits to avoid overflow. Columns 0 to 15 give mx = 7, so the halves are 0 to 7
    // and 8 to 15, with no pixel in both.
    const std::int32_t mx = std::int32_t((std::int64_t(x0) + x1) / 2), my = std::int32_t((std::int64_t(y0) + y1) / 2);
    // A second half is traced only if it has pixels and begins inside the image.
    const bool right = std::int64_t(mx) + 1 < job.width && mx < x1, below = std::int64_t(my) + 1 < job.height && my < y1;
    const std::int32_t xs[2][2] = {{x0, mx}, {mx + 1, x1}}, ys[2][2] = {{y0, my}, {my + 1, y1}};
    for (int qy = 0; qy < 2; ++qy)
        for (int qx = 0; qx < 2; ++qx) {
            if ((qx && !right) || (qy && !below)) continue;
            const std::int32_t a = xs[qx][0], b = xs[qx][1], c = ys[qy][0], d = ys[qy][1];
            // The order matters: corners 0 and 3 must be the diagonal ones, since _TraceQuad takes
            // the quad's extent and cone from them.
            const PixelRay quarter[4] = {_PixelRay(job, a, c), _PixelRay(job, b, c), _PixelRay(job, a, d),
                                         _PixelRay(job, b, d)};
            _TraceQuad(job, quarter, qs);
        }
}

// Searches one cone for the whole quad, segment by segment, each starting where the last ended.
// The first hit splits the quad, and its quarters go on from near the hit depth, so empty space is
// crossed once for many pixels. If nothing is hit up to maxDistance, the whole quad becomes sky.
void _YQRaytrace::_TraceQuad(RaytraceJob& job, const PixelRay corners[4], TraceState qs) {
    const std::int32_t x0 = corners[0].x, y0 = corners[0].y, x1 = corners[3].x, y1 = corners[3].y;
    if (job.settings.skyOnly) {
        _StoreSkyRect(job, x0, y0, x1, y1, qs);
        return;
    }
    // 2 x 2 pixels (or fewer at a tile narrower than a power of two): one by one.
    if (std::int64_t(x1) - x0 <= 1 || std::int64_t(y1) - y0 <= 1) {
        for (std::int64_t y = y0; y <= y1; ++y)
            for (std::int64_t x = x0; x <= x1; ++x) {
                const int index = TileIndex(job, x, y);
                if (index < 0) continue;
                const PixelRay r = _PixelRay(job, std::int32_t(x), std::int32_t(y));
                TraceState ts = qs;
                // Each quad level above has multiplied the weight by 0.25; this takes back one of
                // those steps.
                ts.costWeight *= 4.0f;
                // debugY counts from the opposite edge: in an image 100 high, row 1 matches debugY
                // 99. A negative debugX turns this off.
                ts.debug = debugX >= 0 && x == debugX && job.height - y == debugY;
                _TraceRay(job, index, r.invCos, r.dir, ts);
            }
        return;
    }
    // A quarter of the weight handed in, so four quarters together weigh as much as their parent.
    qs.costWeight *= 0.25f;
    float axis[3], d, r;
    _QuadCone(job, corners[0], corners[3], qs, axis, d, r);
    const float origin[3] = {float(job.cameraPosI[0]), float(job.cameraPosI[1]), float(job.cameraPosI[2])};
    const float D = job.settings.maxDistance;
    // startFactor and endFactor are depths along the view axis; times d they become distances
    // along the cone's axis.
    float H = qs.startFactor * d, I = qs.endFactor * d;
    // The last test is negated so that a NaN distance also ends in the sky.
    if (!std::isfinite(H) || !std::isfinite(I) || !std::isfinite(r) || !(H <= 0.999f * D)) {
        _StoreSkyRect(job, x0, y0, x1, y1, qs);
        return;
    }
    // Gives one less than the whole part of log2: 8 gives 2, 4 gives 1, and anything below 4 but
    // at least 2 gives 0; smaller values give -1. The upper limit keeps the cast to an integer
    // defined.
    auto floorLog2 = [](float v) {
        const std::int64_t t = v < 1.0f ? 0 : std::int64_t(std::min(v, 1e18f));
        return t == 0 ? -1 : std::int32_t(std::bit_width(std::uint64_t(t))) - 2;
    };
    const std::int32_t F = floorLog2(r);
    std::int32_t doublings = 0;
    // Ends when no more than one unit of the segment is left before maxDistance.
    while (std::min(I, D) - H > 1.0f) {
        // The lowest LOD rises with the doublings, and is never finer than F, which comes from the
        // cone's radius on the first segment.
        const std::int32_t low = std::max<std::int32_t>(F, std::int32_t(qs.startLod) + doublings);
        float p[3];
        for (int k = 0; k < 3; ++k) p[k] = origin[k] + axis[k] * H;
        RaytraceHit hit;
        // The cone's radius is passed as the query's margin, limited to 1e9 so that it fits the
        // integer.
        const std::int32_t margin = std::int32_t(std::min(r, 1e9f));
        if (_Query(job, p, axis, std::min(I, D) - H, low, 0.0f, hit, qs, margin)) {
            // The quarters start at the hit cell's corner nearest to the viewer, less
            // the cone's reach at that depth.
            const std::int32_t e = std::clamp(hit.sizeExponent != 0 ? hit.sizeExponent : hit.terminalSdp, 0, 30);
            const float size = std::ldexp(1.0f, e);
            float depth = 0.0f;
            for (int k = 0; k < 3; ++k) {
                // Where the axis points up a coordinate the low side is nearer, otherwise the high
                // side: a cell of 8 at 16 gives 24 for a falling axis.
                const float corner = axis[k] > 0.0f ? float(hit.voxel[k]) : float(hit.voxel[k]) + size;
                depth += (corner - origin[k]) * axis[k];
            }
            // The root is the tangent of the angle between the axis and the view direction;
            // dividing by d turns axis distance back into depth. With depth 100, r = 4 and d =
            // 1.25 this is (100 - 0.75 * 4) / 1.25 = 77.6. The max guards against a d that
            // rounding put just under 1.
            const float start = (depth - std::sqrt(std::max(d * d - 1.0f, 0.0f)) * r) / d;
            // The start only moves forward, so the quarters do not search again what this quad
            // found empty.
            if (std::isfinite(start)) qs.startFactor = std::max(start, qs.startFactor);
            // If less than one unit would remain, the quarters get the next segment instead: start
            // 99.5 and end 100 become 100 and 200, one LOD coarser.
            if (qs.startFactor >= qs.endFactor - 1.0f) {
                qs.startFactor = qs.endFactor;
                qs.endFactor *= 2.0f;
                qs.startLod = std::uint8_t(std::min<int>(qs.startLod + 1, 255));
            }
            _SplitQuad(job, corners, qs);
            return;
        }
        // After 16 doublings without a hit the pixels are stored as misses, not as sky.
        if (doublings >= 16) {
            for (std::int64_t y = y0; y <= y1; ++y)
                for (std::int64_t x = x0; x <= x1; ++x)
                    if (const int index = TileIndex(job, x, y); index >= 0) _StoreMiss(job, index, qs);
            return;
        }
        qs.startFactor = qs.endFactor;
        qs.endFactor *= 2.0f;
        // A cone's radius grows with depth, so it doubles along with the far end.
        r *= 2.0f;
        // Cuts the new segment off at maxDistance: with I = 600 and D = 1000, k is 1000 / 1200 and
        // the far end lands on 1000 rather than 1200.
        if (2.0f * I > D) {
            const float k = D / (2.0f * I);
            qs.endFactor *= k;
            r *= k;
        }
        qs.startLod = std::uint8_t(std::clamp(low + 1, 0, 255));
        ++doublings;
        if (I > 0.999f * D) {
            _StoreSkyRect(job, x0, y0, x1, y1, qs);
            return;
        }
        H = I;
        I = qs.endFactor * d;
    }
    _StoreSkyRect(job, x0, y0, x1, y1, qs);
}

// Traces a tile from its four corner rays, then copies its records into the maps. The first tile
// after lastFraction was set negative also starts the progress clock.
void _YQRaytrace::_TraceTile(RaytraceJob& job) {
    if (lastFraction < 0.0f) {
        progressStart = std::chrono::steady_clock::now();
        lastFraction = 0.0f;
    }
    // The job's counter may already hold pixels, so only the increase is added to the run's total.
    const std::uint32_t storedBefore = job.stats.stored;
    const std::int32_t size = std::clamp(job.tileSize, 1, RaytraceJob::kTileSize);
    TraceState qs;
    std::int32_t m = std::clamp(job.settings.minTermSdp, 0, 255);
    qs.startFactor = job.footprintScale;
    // The depth at which one pixel is 2^(m+1) units wide: m = 0, width 1000 and a half-angle
    // tangent of 1 give 1000. It lies at least one unit beyond the start.
    qs.endFactor = std::max(std::ldexp(1.0f, std::min(m, 30) + 1) * float(job.width) * job.invTanHalf[0] * 0.5f,
                            job.footprintScale + 1.0f);
    // Bounded: a start that is no number, or beyond every float, ends in the sky.
    for (int i = 0; i < 256 && qs.endFactor <= qs.startFactor && std::isfinite(qs.endFactor); ++i) {
        qs.endFactor *= 2.0f;
        m = std::min(m + 1, 255);
    }
    qs.startLod = std::uint8_t(m);
    const std::int32_t x0 = job.tileX, y0 = job.tileY;
    // The last column belongs to the tile. It may lie beyond the image, in which case TileIndex
    // drops those pixels later.
    const std::int32_t x1 = std::int32_t(std::min<std::int64_t>(std::int64_t(x0) + size - 1, INT32_MAX));
    const std::int32_t y1 = std::int32_t(std::min<std::int64_t>(std::int64_t(y0) + size - 1, INT32_MAX));
    const PixelRay corners[4] = {_PixelRay(job, x0, y0), _PixelRay(job, x1, y0), _PixelRay(job, x0, y1),
                                 _PixelRay(job, x1, y1)};
    _TraceQuad(job, corners, qs);
    static constexpr float kOne[3] = {1.0f, 1.0f, 1.0f};
    _StoreTile(job, kOne);
    runStats.stored += job.stats.stored - storedBefore;
    // Only tiles larger than 16 pixels a side report progress.
    if (size - 1 > 15 && targetMap.pixels) _ReportProgress(job);
}

void _YQRaytrace::_ReportProgress(const RaytraceJob& job) {
    const double pixels = double(std::max(job.width, 1)) * double(std::max(job.height, 1));
    const double p = double(runStats.stored) / pixels;
    // With progressRate 100 a line appears for each further percent, not for each tile.
    if ((p - double(lastFraction)) * double(progressRate) < 1.0) return;
    lastFraction = float(p);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - progressStart).count();
    legacy_log::Status(fmt::format("{:.1f} ({:.1f}%) of {:.1f}, {} of {} remote jobs done  ", elapsed, p * 100.0,
                                   elapsed / std::max(p, 0.001), jobsDone, jobsSent));
}

// Copies the part of the tile that lies in the image and the maps. The target map sets the limits
// if it has pixels, otherwise the property map does.
void _YQRaytrace::_StoreTile(const RaytraceJob& job, const float multiplier[3]) {
    const std::int32_t size = std::clamp(job.tileSize, 0, RaytraceJob::kTileSize);
    const std::int32_t limitW = targetMap.pixels ? targetMap.width : propsMap.width;
    const std::int32_t limitH = targetMap.pixels ? targetMap.height : propsMap.height;
    if (job.tileX < 0 || job.tileY < 0) return;
    // In 64 bits: a worker's job may carry any tile position.
    const std::int32_t cols = std::int32_t(std::clamp<std::int64_t>(
        std::min<std::int64_t>({job.width, limitW, std::int64_t(job.tileX) + size}) - job.tileX, 0, size));
    // A tile of 16 at row 96 of an image 100 high keeps 4 rows; one wholly outside keeps none.
    const std::int32_t rows = std::int32_t(std::clamp<std::int64_t>(
        std::min<std::int64_t>({job.height, limitH, std::int64_t(job.tileY) + size}) - job.tileY, 0, size));
    for (std::int32_t j = 0; j < rows; ++j)
        for (std::int32_t i = 0; i < cols; ++i) {
            const RaytraceResult& r = job.records[j * RaytraceJob::kTileSize + i].out;
            const std::int32_t x = job.tileX + i, y = job.tileY + j;
            if (targetMap.pixels && x < targetMap.width && y < targetMap.height)
                for (int c = 0; c < 3; ++c) targetMap.At(x, y).c[c] = HalfFromFloat(r.colour[c] * multiplier[c]);
            if (propsMap.pixels && x < propsMap.width && y < propsMap.height) propsMap.At(x, y) = r.props;
        }
    // A property of -1 means no live saving. The rectangle's far corner is included, hence the -
    // 1, and an empty tile is not saved.
    if (liveSaveProperty != -1 && cols > 0 && rows > 0)
        SaveMap(liveSaveProperty, job.tileX, job.tileY, job.tileX + cols - 1, job.tileY + rows - 1);
}

// Goes over the shared blocks once and returns how many job slots were handled. Mode 1 cancels
// jobs; other modes collect finished ones.
int _YQRaytrace::_RemoteProcessing(int mode) {
    if (!remoteMutexes || remoteMutexes->count <= 0 || remoteBlocks.empty() || remoteBlockBytes < 56) return 0;
    int handled = 0;
    for (const RemoteBlock& entry : remoteBlocks) {
        std::uint8_t* block = entry.block;
        if (!block || entry.mutex < 0 || entry.mutex >= remoteMutexes->count ||
            !remoteMutexes->entries[std::size_t(entry.mutex)].handle)
            continue;
        // A worker holding the block: it is looked at again on the next call.
        if (!MutexSet::WaitSucceeded(remoteMutexes->Wait(entry.mutex, 0))) continue;
        // The block is read and written only between Wait and Release; _RemoteBlock relies on the
        // mutex being held.
        handled += _RemoteBlock(block, mode);
        remoteMutexes->Release(entry.mutex);
    }
    return handled;
}

// A block has its slot count at byte 8 and slots of 72 bytes from byte 48 on, so slot 2 starts at
// 192. In a slot, the kind is at 0, the state at 4 and the job's offset at 32.
int _YQRaytrace::_RemoteBlock(std::uint8_t* block, int mode) {
    // Shared by both warnings below, so a damaged block is reported once and not on every call.
    static std::atomic<bool> told{false};
    int handled = 0;
    std::int32_t slotCount;
    std::memcpy(&slotCount, block + 8, 4);
    // The count comes from shared memory and may be anything: a negative one gives no slots, and
    // one too large stops at the bounds check.
    for (std::int64_t s = 0; s < slotCount; ++s) {
        const std::uint64_t at = 48 + std::uint64_t(s) * 72;
        // Other processes write these blocks: a slot, or the job it points at, that
        // lies outside the block is passed over.
        if (at + 72 > remoteBlockBytes) {
            if (!told.exchange(true))
                legacy_log::Line(TLogColor::LightYellow,
                                   "Warning: _YQRaytrace::_RemoteProcessing: job slot outside its block skipped.\n");
            break;
        }
        std::uint8_t* slot = block + at;
        std::int32_t kind, state;
        std::int64_t offset;
        std::memcpy(&kind, slot, 4);
        std::memcpy(&state, slot + 4, 4);
        std::memcpy(&offset, slot + 32, 8);
        if (kind != 3) continue;
        // Cancelling applies to each slot of kind 3, whatever its state, and its job is not read.
        if (mode == 1) {
            const std::int32_t cancel = 5;
            std::memcpy(slot + 4, &cancel, 4);
            ++handled;
            continue;
        }
        // Only state 4 carries a result to collect; slots in other states are left for a later
        // call.
        if (state != 4) continue;
        // The first two tests must come first: they keep the unsigned subtraction from wrapping
        // round to a large remainder. The 8 is there because offsets count from byte 8. A bad
        // offset costs only this slot, so the loop goes on.
        if (offset < 0 || std::uint64_t(offset) > remoteBlockBytes ||
            remoteBlockBytes - std::uint64_t(offset) < 8 + sizeof(RaytraceJob)) {
            if (!told.exchange(true))
                legacy_log::Line(TLogColor::LightYellow,
                                   "Warning: _YQRaytrace::_RemoteProcessing: job slot outside its block skipped.\n");
            continue;
        }
        // The job is copied out whole, as its place in the block need not be aligned for the type.
        auto job = std::make_unique<RaytraceJob>();
        std::memcpy(static_cast<void*>(job.get()), block + 8 + offset, sizeof(RaytraceJob));
        static constexpr float kOne[3] = {1.0f, 1.0f, 1.0f};
        _StoreTile(*job, kOne);
        runStats.Add(job->stats);
        // Written last, once tile and statistics have been taken over, because state 0 gives the
        // slot up for reuse.
        const std::int32_t freeState = 0;
        std::memcpy(slot + 4, &freeState, 4);
        ++handled;
        ++jobsDone;
    }
    return handled;
}
