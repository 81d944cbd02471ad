// Invalidation of nodes whose cubes meet an edited region (a box or a capsule), so that
// the load phase reloads them. Region arithmetic runs in 64 bits: edits come from
// tools, scripts and peers.
#include "kqRendScene/VolumeVideoStreams.h"
#include "kqRendScene/kqRendYQVV/OBox.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include "Core/Thread/YQLog.h"
#include "kq_t/TFmt.h"
#include "kq_t/TLogStream.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <vector>

namespace YQRendVolume {

namespace {

std::atomic<bool> gBadBoxLogged{false}, gBadCapsuleLogged{false};

bool IsIdentityTransform(const TTransform& t) { return t.kind == TTransform::kIdentity; }

// The box widened by w on every side, clamped to the 32-bit range.
AABBi Widen(const AABBi& b, std::int64_t w) {
    AABBi r;
    for (int a = 0; a < 3; ++a) {
        r.min[a] = std::int32_t(std::clamp<std::int64_t>(std::int64_t{b.min[a]} - w, INT32_MIN, INT32_MAX));
        r.max[a] = std::int32_t(std::clamp<std::int64_t>(std::int64_t{b.max[a]} + w, INT32_MIN, INT32_MAX));
    }
    return r;
}

// Half-open boxes: touching faces do not overlap.
bool Overlap(const AABBi& a, const AABBi& b) {
    for (int i = 0; i < 3; ++i)
        if (!(std::int64_t{a.min[i]} < b.max[i] && std::int64_t{b.min[i]} < a.max[i])) return false;
    return true;
}

}  // namespace

struct _YQVVRenderer::Region {
    enum Kind { Box, TransformedBox, CapsuleShape } kind = Box;
    AABBi box;
    BoxTransform transformed;
    Capsule capsule;

    // The region's integer box in the entity's space.
    AABBi LocalBox() const {
        switch (kind) {
            case Box: return box;
            case TransformedBox: return transformed.LocalAabbi();
            case CapsuleShape: return CapsuleAabbi(capsule);
        }
        return box;
    }
    bool Meets(const AABBi& target) const {
        switch (kind) {
            case Box: return Overlap(box, target);
            case TransformedBox: return SphereOfBoxAabbiOverlap(transformed, target);
            case CapsuleShape: return CapsuleAabbiOverlap(capsule, target);
        }
        return false;
    }
};

void _YQVVRenderer::InvalidateData(const AABBi& box, std::int32_t margin, const std::uint64_t masks[2],
                                   std::int32_t flags, bool local) {
    if (!streaming.server) return;
    for (int a = 0; a < 3; ++a)
        if (box.max[a] < box.min[a]) {
            if (!gBadBoxLogged.exchange(true))
                LegacyLog()
                    .PutColor(TLogColor::LightYellow)
                    .PutText("Warning: _YQVVRenderer::InvalidateData: Inverted box ignored.\n")
                    .PutColor(TLogColor::Grey);
            return;
        }
    Region r;
    r.kind = Region::Box;
    r.box = box;
    InvalidateRegion(r, margin, masks, flags, local);
}

void _YQVVRenderer::InvalidateDataCapsule(const Capsule& c, std::int32_t margin, const std::uint64_t masks[2],
                                          std::int32_t flags, bool local) {
    if (!streaming.server) return;
    const float values[8] = {c.o.x, c.o.y, c.o.z, c.r.x, c.r.y, c.r.z, c.length, c.radius};
    for (float v : values)
        if (!std::isfinite(v)) {
            if (!gBadCapsuleLogged.exchange(true))
                LegacyLog()
                    .PutColor(TLogColor::LightYellow)
                    .PutText("Warning: _YQVVRenderer::InvalidateDataCapsule: Capsule with non-finite values ignored.\n")
                    .PutColor(TLogColor::Grey);
            return;
        }
    Region r;
    r.kind = Region::CapsuleShape;
    r.capsule = c;
    InvalidateRegion(r, margin, masks, flags, local);
}

bool _YQVVRenderer::InvalidationStatsDue() {
    const std::int64_t frame = frameInfo.frameIndex;
    if (frame >= 2 && frame <= debugStatsEndFrame) {
        if (!statsSkipNoted_) {
            statsSkipNoted_ = true;
            LegacyLog()
                .PutText("Skipping debug Entity node hierarchy stats for frames (2,")
                .PutText(TFmt::Int64(debugStatsEndFrame))
                .PutText(")\n");
        }
        return false;
    }
    if (statsFrame_ == frame) return false;  // one call per frame prints
    statsFrame_ = frame;
    return true;
}

void _YQVVRenderer::PrintInvalidationStats(const _Entity& e) {
    NodeHierarchyStats stats;
    if (CollectNodeStats(e.id, stats) < 0) return;
    LegacyLog()
        .PutText("Frm ")
        .PutText(TFmt::Int64(frameInfo.frameIndex))
        .PutText(" Entity #")
        .PutInt(e.id)
        .PutText(" node hierarchy stats after invalidate:\n");
    stats.Print(true, false, false, "  ");
}

void _YQVVRenderer::InvalidateRegion(const Region& region, std::int32_t margin, const std::uint64_t masks[2],
                                     std::int32_t flags, bool local) {
    const bool stats = InvalidationStatsDue();
    if (changeDetector) {
        // The developer settings are taken at the start of every pass.
        const yq::YQLog& settings = yq::YQLog::Get();
        changeDetector->enabled = settings.GetValue("Dev/RA/EnableRAChangeDetector", 1.0f) != 0.0f ? 1 : 0;
        const bool print = settings.GetValue("Dev/RA/PrintRAChangeDetectorStats", 0.0f) != 0.0f;
        changeDetector->sink = debugDraw.get();
        changeDetector->ResetStats(std::uint32_t(Grouping()), print);
    }
    for (std::int32_t id = 0; id < entityIds_.Length(); ++id) {
        _Entity* e = GetEntity(id);
        if (!e || !e->rootCells || e->rootAabb.IsEmpty()) continue;
        const _Source* s = GetSource(e->sourceIndex);
        if (!s) continue;
        const bool collection = s->collection && s->collectionIndex >= 0 && s->collectionIndex < 64 &&
                                (masks[0] >> s->collectionIndex & 1u) != 0;
        const bool coder = s->coderIndex >= 0 && s->coderIndex < 64 && (masks[1] >> s->coderIndex & 1u) != 0;
        if (!collection && !coder) continue;
        _InvalidateEntityNodes(id, region, margin, flags, local);
        if (stats) PrintInvalidationStats(*e);
    }
    if (changeDetector) changeDetector->stats.Print();
}

void _YQVVRenderer::_InvalidateEntityNodes(std::int32_t id, const Region& region, std::int32_t margin,
                                           std::int32_t flags, bool local) {
    _Entity* e = GetEntity(id);
    if (!e || !e->rootCells) return;
    const std::int64_t a = std::max(margin, 0);
    // The margin at root level: a render-atom cell of a root is 2^(sdp - 6) here.
    const int rootShift = std::max(e->rootNodeSdp - 6, 0);
    const std::int64_t m = rootShift < 62 - 8 ? a << rootShift : INT32_MAX;
    const AABBi eb = _GetEntityBox(id, true, true);
    const bool ebValid = !eb.IsEmpty();
    Region r = region;
    if (!local && !IsIdentityTransform(e->entityTransform)) {
        if (r.kind == Region::Box) {
            r.kind = Region::TransformedBox;
            r.transformed = BoxTransform::Set(region.box, e->entityTransform.GetMatrix());
        } else {
            r.capsule = CapsuleToSpace(region.capsule, e->entityTransform.GetMatrix());
        }
    }
    // A local region is tested as it is; any other one after it came into the entity's space.
    if (ebValid && !r.Meets(Widen(eb, m))) return;
    for (RootCell& cell : e->rootCells->cells) {
        if (!cell.node) continue;
        if (ebValid && !Overlap(cell.box, eb)) continue;
        if (r.Meets(Widen(cell.box, m))) _InvalidateNodeTree(r, margin, cell.node, cell.box, flags, 0);
    }
}

bool _YQVVRenderer::IsNegligibleChange(const _Entity& e, const _RendYQVVGraphNode& n, const AABBi& local) {
    if (negligibleChange) return negligibleChange(n, local) == 1;
    if (!changeDetector) return false;
    changeDetector->source = GetSource(e.sourceIndex);
    bool negligible = false;
    return changeDetector->GetVoxelFromRAtom(n, local, negligible) == 0 && negligible;
}

void _YQVVRenderer::_InvalidateNodeTree(const Region& region, std::int32_t margin, _RendYQVVGraphNode* n,
                                        const AABBi& box, std::int32_t flags, int depth) {
    ++invalidationVisits;
    // Node depth is bounded by the 5-bit sizes; a deeper walk means a broken graph.
    if (depth > 40) return;
    const int k = rv ? rv->raResolutionShift[0] + rv->raResolutionShift[1] : 0;
    const int shift = int(n->sdp()) - k - 5;
    // A node finer than its cells' shift still has cells of at least one unit.
    const std::int64_t cell = shift > 0 ? (shift < 40 ? std::int64_t{1} << shift : std::int64_t{1} << 40) : 1;
    const std::int64_t e = std::int64_t(std::max(margin, 0)) * cell;
    for (int i = 0; i < 8; ++i) {
        const AABBi cb = OctantBox(box, i);
        if (!region.Meets(Widen(cb, e))) continue;
        if (_RendYQVVGraphNode* child = n->children[i]) {
            _InvalidateNodeTree(region, margin, child, cb, flags, depth + 1);
        } else if ((n->oct_empty() >> i & 1u) && (flags & 2)) {
            // The clients still hold the missing child's empty mark: without the withdrawal
            // they would keep the edited octant empty after the server filled it again.
            if (streaming.server) {
                RASTKey c = NodeKey(*n);
                c.pos[0] = std::int32_t(std::uint32_t(c.pos[0]) * 2u + std::uint32_t(i & 1));
                c.pos[1] = std::int32_t(std::uint32_t(c.pos[1]) * 2u + std::uint32_t(i >> 1 & 1));
                c.pos[2] = std::int32_t(std::uint32_t(c.pos[2]) * 2u + std::uint32_t(i >> 2 & 1));
                c.pos.level = std::int8_t(c.pos.level - 1);
                std::uint64_t allClients = kAllClients;
                QueueNodeInvalidation(c, allClients, streaming.resendMarks != 0);
            }
            // The scan tests the octant again.
            n->setOctEmpty(n->oct_empty() & ~(1u << i));
        }
    }
    const std::uint32_t s = n->status();
    if (s == NODE_STATUS_EMPTY || s == NODE_STATUS_STANDBY || IsDataStatus(s)) {
        const _Entity* e = GetEntity(n->entityId);
        // A database edit that the change detector judges negligible for this node
        // leaves its render atom as it is.
        if (e && e->db_segm_ptr.collection >= 0 && IsNegligibleChange(*e, *n, region.LocalBox())) return;
        _ReleaseStreamResource(n, false);
        _ReleaseOutStreamResource(n);
        const std::uint64_t sentBefore = n->streamedToCamMask;
        _ChangeNodeStatus(n, NODE_STATUS_INVALIDATED, 9, true, false, 0, 1, false);
        if (streaming.server) {
            // Edited data is withdrawn from every client, not only from those the server
            // recorded as holding it: a copy it lost track of would stay stale for good.
            // The clients just withdrawn from are not told twice.
            std::uint64_t others = kAllClients & ~(sentBefore & ~n->streamedToCamMask);
            QueueNodeInvalidation(NodeKey(*n), others, streaming.resendMarks != 0);
        }
        if ((debugDrawFlags & 4u) && e && debugDraw) {
            const AABBi scaled = ScaleAabbi(box, 0.95f);
            debugDraw->OrientedBox(AabbiToObb(scaled, e->entityTransform.GetMatrix()), 300);
        }
    }
}

}  // namespace YQRendVolume
