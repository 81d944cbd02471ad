// The change detector's judging of a change box against a node's stored state: the
// cell range of the box, the state lookup, the covering gelm of a cell and the voxel
// read from its tsegm texel, with statistics per invalidation pass.
#include "kqRendScene/RAtomChangeDetector/RAtomChangeDetector.h"
#include "Core/Thread/AppTime.h"

#include "kqRendScene/VolumeVideoStreams.h"
#include "kqRendScene/kqRendYQVV/DebugDraw.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"
#include "kqRendScene/kqRendYQVVCDWithVV/YQVVRendererWithCD.h"

#include "Core/Thread/Logging.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace YQRendVolume {

namespace {

using Coder = _PrecompiledRAtomManag;

// One report per 5 s across all detectors; the first passes.
std::atomic<std::int64_t> gNotSerializedAt{-1};

// Stats starts its ranges inverted at (1000, -1), so the first value sets both ends: 3 gives (3,
// 3), then 5 gives (3, 5).
void Widen(std::int32_t& lo, std::int32_t& hi, std::int32_t v) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
}

// Axes (width, height, normal) of a quad by orientation.
constexpr int kQuadAxes[3][3] = {{0, 1, 2}, {2, 0, 1}, {2, 1, 0}};

// Takes the sink by reference, so callers have to test the pointer first. Both ends get the same
// opaque colour.
void DrawLine(DebugDraw& sink, const float from[3], const float to[3], const float rgb[3]) {
    const float colour[4] = {rgb[0], rgb[1], rgb[2], 1.0f};
    sink.Line(from, to, colour, colour, 1.0f, std::uint32_t(RAtomChangeDetector::kDebugLifetime));
}

}  // namespace

void RAtomChangeDetector::DrawDebugBox(const AABBi& box) const {
    if (!sink) return;
    static constexpr float kBlue[3] = {0, 0, 1};
    float corners[8][3];
    // Bit a of n picks max or min on axis a: corner 5 (binary 101) is max x, min y, max z. The
    // edge table relies on this numbering, since the two ends of an edge differ in exactly one
    // bit.
    for (int n = 0; n < 8; ++n)
        for (int a = 0; a < 3; ++a) corners[n][a] = float(n >> a & 1 ? box.max[a] : box.min[a]);
    static constexpr int kEdges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                          {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    for (const auto& e : kEdges) DrawLine(*sink, corners[e[0]], corners[e[1]], kBlue);
}

// The orientation indexes kQuadAxes unchecked, so callers must reject values outside 0 to 2 first.
// The corners go round the face, which lets callers draw the outline from neighbours and the
// diagonals from 0-2 and 1-3.
void RAtomChangeDetector::FaceCorners(std::int32_t orientation, const std::int32_t at[3], std::int32_t width,
                                      std::int32_t height, bool side, float corners[4][3]) const {
    const int* ax = kQuadAxes[orientation];
    const float s = float(atomCellSize_);
    // Cells become voxels here, before the matrix is applied: with an origin of 256 and cells of 4
    // voxels, cell 3 starts at 268.
    yq::Vec3f origin(float(atomOrigin_[0]) + float(at[0]) * s, float(atomOrigin_[1]) + float(at[1]) * s,
                     float(atomOrigin_[2]) + float(at[2]) * s);
    yq::Vec3f w, h;
    w[ax[0]] = float(width) * s;
    h[ax[1]] = float(height) * s;
    // The far side is one cell along the normal, whatever the width and height of the face.
    if (side) origin[ax[2]] += s;
    const yq::Vec3f local[4] = {origin, origin + w, origin + w + h, origin + h};
    for (int i = 0; i < 4; ++i) {
        const yq::Vec3f p = voxelToWorld.TransformPoint(local[i]);
        corners[i][0] = p.x, corners[i][1] = p.y, corners[i][2] = p.z;
    }
}

void RAtomChangeDetector::DrawDebugQuad(std::int32_t orientation, const std::int32_t at[3], std::int32_t width,
                                        std::int32_t height, bool side) const {
    if (!sink || orientation < 0 || orientation > 2) return;
    float corners[4][3];
    FaceCorners(orientation, at, width, height, side, corners);
    static constexpr float kGreen[3] = {0, 1, 0};
    for (int i = 0; i < 4; ++i) DrawLine(*sink, corners[i], corners[(i + 1) % 4], kGreen);
    const std::string label = fmt::format("LOD {}", atomLod_);
    sink->Text(corners[0], 1.0f, label.c_str(), 0);
}

void RAtomChangeDetector::DrawDebugVoxel(std::int32_t orientation, const std::int32_t cell[3], bool side,
                                         const float colour[3]) const {
    if (!sink || orientation < 0 || orientation > 2) return;
    float corners[4][3];
    FaceCorners(orientation, cell, 1, 1, side, corners);
    // The face: its outline and both diagonals, so that it reads as filled.
    for (int i = 0; i < 4; ++i) DrawLine(*sink, corners[i], corners[(i + 1) % 4], colour);
    DrawLine(*sink, corners[0], corners[2], colour);
    DrawLine(*sink, corners[1], corners[3], colour);
}

// The assignment wipes the whole record, so the print flag has to be set after it. The grouping is
// what GetVoxelFromGChunks passes to the gelm decoder.
void RAtomChangeDetector::ResetStats(std::uint32_t grouping, bool print) {
    stats = Stats{};
    stats.print = print;
    siblingGrouping = grouping;
    printStats = print ? 1 : 0;
}

void RAtomChangeDetector::Stats::Print() const {
    if (!print) return;
    // The divisors are at least 1, so a pass that met no atoms prints 0.0% instead of dividing by
    // zero.
    const double efficiency = 100.0 * double(negligible64) / double(std::max<std::uint64_t>(encountered64, 1));
    YQ_LOG_INFO("Stats 1: totalEfficiency {:.1f}%, negligibleRaCnt {}, min/maxNegligibleLodIdx ({},{}), "
                "avgTestedVoxelCntPerNegligibleRa {:.1f}",
                efficiency, negligible, minNegligibleLod, maxNegligibleLod,
                double(negligibleTestedVoxels) / double(std::max<std::uint32_t>(negligible, 1)));
    YQ_LOG_INFO("Stats 2: fullyTestedRaCnt {}, avgTestedVoxelCntPerRa {:.1f}, encounteredRaCnt {}, "
                "min/maxEncounteredLodIdx ({},{})",
                fullyTested, double(testedVoxels) / double(std::max<std::uint32_t>(fullyTested, 1)), encountered,
                minEncounteredLod, maxEncounteredLod);
}

// The box is half open: max is the first voxel outside it. A cell is 1 << max(level - 6, 0) voxels
// wide, so a node of level 6 or more has 64 cells per axis. The results count from the node's own
// corner and are complete only when the method returns true.
bool RAtomChangeDetector::GetCellRange(const _RendYQVVGraphNode& node, const AABBi& change, std::int32_t first[3],
                                       std::int32_t last[3]) {
    const std::int32_t level = std::int32_t(node.sdp());
    const std::int32_t s = std::max(level - 6, 0);
    const std::int64_t cell = std::int64_t(1) << s;
    // The extent is tested before clipping, so a large box that only grazes the node is refused
    // too. The 64-bit subtraction cannot overflow for far apart corners.
    for (int k = 0; k < 3; ++k)
        if (std::int64_t(change.max[k]) - change.min[k] > 2 * cell) return false;
    for (int k = 0; k < 3; ++k) {
        const std::int64_t nlo = node.pos[k], nhi = nlo + (std::int64_t(1) << level);
        const std::int64_t lo = std::max<std::int64_t>(change.min[k], nlo);
        const std::int64_t hi = std::min<std::int64_t>(change.max[k], nhi);
        if (lo >= hi) return false;
        // As hi is excluded, hi - 1 is the last voxel touched. At level 8 (cells of 4) with the
        // node at 256, a box from 258 to 263 gives a = 64 and b = 262 >> 2 = 65, hence first 0 and
        // last 1.
        const std::int64_t a = lo >> s, b = std::max(hi - 1, lo) >> s;
        // A box that passed the extent test can still touch three cells: with cells of 4, the
        // range 3 to 11 is 8 wide but reaches cells 0, 1 and 2.
        if (b - a >= 2) return false;
        first[k] = std::int32_t(a - (nlo >> s));
        last[k] = std::int32_t(b - (nlo >> s));
    }
    return true;
}

// The exists flag stays 0 for missing data, negative coordinates, a texel beyond the buffer, an
// empty texel or an unknown format, so callers test it before using the colour. The format is
// filled in regardless.
RAtomChangeDetector::Voxel RAtomChangeDetector::ReadTSegmVoxel(std::uint8_t format, std::int32_t xRes,
                                                               const std::uint8_t* data, std::int64_t bytes,
                                                               std::int32_t u, std::int32_t v) {
    Voxel out;
    out.format = format;
    if (!data || u < 0 || v < 0 || xRes <= 0) return out;
    const auto colour = [&](std::uint32_t c) {
        out.colour[0] = float(c & 0xFFu) / 255.0f;
        out.colour[1] = float((c >> 8) & 0xFFu) / 255.0f;
        out.colour[2] = float((c >> 16) & 0xFFu) / 255.0f;
    };
    if (format == 0 || format == 1) {
        const std::int64_t i = std::int64_t(v) * xRes + u;
        if ((i + 1) * 4 > bytes) return out;
        std::uint32_t t;
        // Copying the bytes avoids relying on the alignment of the store's data. A zero word means
        // that there is no voxel.
        std::memcpy(&t, data + i * 4, 4);
        if (!t) return out;
        out.exists = 1;
        if (format == 0) {
            colour(t);
            return out;
        }
        // A PBR0 word: a dielectric one carries its own colour; a metal one names a
        // palette entry, whose metal is the entry's group of 16 levels.
        out.pbr = DecodePBR0Word(t);
        for (int i = 0; i < 3; ++i) out.colour[i] = out.pbr.color[i];
        out.material = out.pbr.material < 0 ? -1 : (out.pbr.material & ~15);
        return out;
    }
    if (format != 2) return out;
    // Format 2 packs 4 x 4 texels into 8 bytes. With xRes 128, texel (5, 6) lies in block 1 * 32 +
    // 1 = 33, at byte 264.
    const std::int64_t i = std::int64_t(v / 4) * (xRes / 4) + u / 4;
    if ((i + 1) * 8 > bytes) return out;
    std::uint64_t block;
    std::memcpy(&block, data + i * 8, 8);
    if (!block) return out;
    const auto expand = [](std::uint32_t c565) {
        const std::uint32_t r = (c565 >> 11) & 31u, g = (c565 >> 5) & 63u, b = c565 & 31u;
        // Red goes into the low byte, as the colour step expects. The shifts leave the low two
        // bits of every channel zero, which the blending below depends on.
        return (r << 3) | (g << 2) << 8 | (b << 3) << 16;
    };
    const std::uint32_t c0 = std::uint32_t(block & 0xFFFFu), c1 = std::uint32_t((block >> 16) & 0xFFFFu);
    const std::uint32_t p0 = expand(c0), p1 = expand(c1);
    std::uint32_t palette[4] = {p0, p1, 0, 0};
    bool fourth = true;
    if (c1 < c0) {
        // Blends the three packed channels at once, with weights 3/4 and 1/4: reds 248 and 0 give
        // 186. A channel's sum may spill two bits upwards, but the next channel's sum has zeros
        // there and the shift brings the spill back.
        palette[2] = (3 * p0 + p1) >> 2;
        palette[3] = (3 * p1 + p0) >> 2;
    } else {
        palette[2] = (p0 + p1) >> 1;
        fourth = false;
    }
    // The two-bit codes follow the two 16-bit end colours, row by row. Texel (5, 6) is column 1 of
    // row 2 in its block, so its code starts at bit 2 * (16 + 8 + 1) = 50.
    const unsigned code = unsigned(block >> (2 * (16 + 4 * (v % 4) + (u % 4)))) & 3u;
    // In a block with three colours, code 3 marks a transparent texel, hence no voxel.
    if (code == 3 && !fourth) return out;
    out.exists = 1;
    colour(palette[code] | 0xFF000000u);
    return out;
}

// Tells absence from failure: 0 with a null state when nothing is stored for the node, -1 without
// a stream or when the stored state cannot be read here. The view points into the timeline and the
// pool, so it must be used before the stream changes.
int RAtomChangeDetector::FindRAtomState(const _RendYQVVGraphNode& node, StateView& view) const {
    view = StateView{};
    if (!stream) return -1;
    const std::uint32_t sdp = node.sdp();
    // The shift turns the voxel position into the atom's index at its level: 768 at level 8
    // becomes 3.
    const std::int32_t p[3] = {node.pos[0] >> sdp, node.pos[1] >> sdp, node.pos[2] >> sdp};
    const std::int32_t ratl = stream->timelineMan.indexMap.Find(p, int(sdp) - 13);
    const Coder::_RAtomTimeline* tl = ratl >= 0 ? stream->timelineMan.Get(ratl) : nullptr;
    if (!tl) return 0;
    const std::int32_t si = SortedRangeIndex::Find(*tl, 0);
    if (si < 0 || std::size_t(si) >= tl->states.size()) return 0;
    const Coder::_RAtomStateRec& st = tl->states[std::size_t(si)];
    if (!st.HasData()) return 0;
    if (!st.geom.head) return -1;
    const std::uint8_t enc = st.geom.h.encoding >> 4;
    if (enc == 1 || enc == 2) return -1;
    view.state = &st;
    const std::int32_t count = std::max<std::int32_t>(0, st.tsegm.h.count);
    // Sized by the header's count and not by the list, because gelms index it by segment number.
    // Entries that a short list or an absent block leaves null read as no voxel.
    view.segments.assign(std::size_t(count), StateView::Segment{});
    const std::int64_t bytes = st.tsegm.BytesPerTSegm();
    std::int32_t i = 0;
    for (const Coder::_TSegmListElm* e = st.tsegm.head; e && i < count; e = e->next, ++i)
        if (const std::uint8_t* a = CDStoreBlockAddress(stream->Pool(), bytes, e->block))
            view.segments[std::size_t(i)] = StateView::Segment{a, bytes};
    return 0;
}

// Scans the gelms in list order and stops at the first covering one whose texel holds a voxel. A
// covering gelm with an empty texel does not end the search, and the gelm's side plays no part in
// the match.
int RAtomChangeDetector::GetVoxelFromGChunks(const StateView& view, const std::int32_t cell[3], Voxel& out) {
    out = Voxel{};
    const auto* state = static_cast<const Coder::_RAtomStateRec*>(view.state);
    if (!state || !stream) return -4;
    const auto& h = state->geom.h;
    const std::int64_t chunkBytes = std::int64_t(h.bytesPerGElm) * h.gelmsPerGChunk;
    if (chunkBytes <= 0 || h.bytesPerGElm != 8) return -4;
    const std::int32_t count = state->tsegm.h.count;
    std::int32_t remaining = h.gelmCount;
    for (const Coder::_GChunkListElm* e = state->geom.head; e && remaining > 0; e = e->next) {
        // The last chunk may be partly filled: 150 gelms at 64 per chunk are taken as 64, 64 and
        // 22.
        const std::int32_t take = std::min<std::int32_t>(h.gelmsPerGChunk, remaining);
        remaining -= take;
        const std::uint8_t* data = CDStoreBlockAddress(stream->Pool(), chunkBytes, e->block);
        if (!data) return -4;
        for (std::int32_t j = 0; j < take; ++j) {
            std::uint64_t word;
            std::memcpy(&word, data + std::int64_t(j) * 8, 8);
            const CDGElm g = DecodeCDGElm(word, int(siblingGrouping));
            // Also guards the segment lookup below, as FindRAtomState sized the view by this same
            // count.
            if (g.tsegm > count - 1) {
                const std::int64_t now = yq::SteadyNowMs();
                std::int64_t last = gNotSerializedAt.load();
                // The exchange lets one thread win the right to report; a thread that loses it
                // stays silent but still returns the error.
                if ((last < 0 || now - last >= 5000) && gNotSerializedAt.compare_exchange_strong(last, now))
                    YQ_LOG_ERROR("RAtomChangeDetector::GetVoxelFromGChunks: gelm is not serialized");
                return -4;
            }
            if (g.orientation == 3) continue;
            const int* ax = kQuadAxes[g.orientation];
            const std::int32_t at[3] = {g.x, g.y, g.z};
            if (at[ax[2]] != cell[ax[2]]) continue;
            // Offsets within the quad along its width and height axes. They are added to the
            // gelm's texel origin, one texel per cell.
            const std::int32_t du = cell[ax[0]] - at[ax[0]], dv = cell[ax[1]] - at[ax[1]];
            if (du < 0 || du >= g.width || dv < 0 || dv >= g.height) continue;
            const std::int32_t u = g.texelColumn + std::clamp(du, 0, g.width - 1);
            const std::int32_t v = g.texelRow + std::clamp(dv, 0, g.height - 1);
            const StateView::Segment& seg = view.segments[std::size_t(g.tsegm)];
            out = ReadTSegmVoxel(state->tsegm.h.sampleFormat, state->tsegm.h.width, seg.data, seg.bytes, u, v);
            if (out.exists) {
                if (debugDraw && sink) {
                    DrawDebugQuad(g.orientation, at, g.width, g.height, g.side);
                    DrawDebugVoxel(g.orientation, cell, g.side, out.colour);
                }
                return 0;
            }
        }
    }
    return 0;
}

// The flag is cleared before the first return, so no early exit or error can leave a stale true
// from the caller.
int RAtomChangeDetector::GetVoxelFromRAtom(const _RendYQVVGraphNode& node, const AABBi& change, bool& negligible) {
    negligible = false;
    if (!enabled) return 0;
    if (!source) return -1;
    if (source->collectionIndex == -1) return 0;
    if (layerCount <= 0 || rootLayer < 0) return -2;
    const std::int32_t level = std::int32_t(node.sdp());
    const std::int32_t lod = level - rootVoxelShift - 6;
    // Counted before the range test, so atoms skipped because the box is too large or misses them
    // are included here but not in fullyTested.
    ++stats.encountered;
    ++stats.encountered64;
    Widen(stats.minEncounteredLod, stats.maxEncounteredLod, lod);
    if (debugDraw) DrawDebugBox(change);
    // Set before the lookup, because GetVoxelFromGChunks may draw quads that FaceCorners places
    // from these members.
    for (int a = 0; a < 3; ++a) atomOrigin_[a] = node.pos[a];
    // Matches the cell size of GetCellRange: level 8 gives 4 voxels, and levels below 6 give
    // single voxels. The upper bound keeps the shift within 32 bits.
    atomCellSize_ = level >= 6 && level - 6 < 31 ? std::int32_t(1) << (level - 6) : 1;
    atomLod_ = lod;
    std::int32_t first[3], last[3];
    if (!GetCellRange(node, change, first, last)) return 0;
    StateView view;
    if (FindRAtomState(node, view) < 0) return -3;
    // Only the first cell is examined, and examining it ends the test: the atom is
    // fully tested and judged not negligible whatever the lookup finds.
    std::uint64_t tested = 1;
    // A null state is a valid answer, not an error: there is nothing to look up, yet the atom
    // still counts as tested.
    if (view.state) {
        Voxel v;
        if (GetVoxelFromGChunks(view, first, v) < 0) return -4;
    }
    ++stats.fullyTested;
    stats.testedVoxels += tested;
    negligible = false;
    return 0;
}

}  // namespace YQRendVolume
