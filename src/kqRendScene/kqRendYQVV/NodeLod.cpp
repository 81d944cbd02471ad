// The node step of the scan: the level of detail each active camera asks of a node, the
// node's camera records and priorities, data release when every camera finds the node
// too fine, the playback clock, and the creation and release of children.
#include "kqRendScene/VolumeVideoStreams.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"
#include "Database/Layer.h"

#include "kq_t/TLogStream.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>

namespace YQRendVolume {

namespace {

using Coder = _PrecompiledRAtomManag;

// The graph below a root spans at most the 5-bit SDP range.
constexpr int kMaxScanDepth = 32;

}  // namespace

// Returns 0 to keep the node as it is, 1 to split it and 2 to collapse it. Each active camera
// votes separately: one split vote is enough for 1, while 2 needs every camera to agree, so with
// no active camera an ordinary node yields 2. Bits are added to split and merge; bits are cleared
// from bubbles so that descendants skip tests that have already failed.
int _YQVVRenderer::_EvaluateNodeLod(_RendYQVVGraphNode* n, const AABBi& nb, const OBox& w, const ScanContext& ctx,
                                    std::uint64_t& split, std::uint64_t& merge, std::uint64_t& bubbles) {
    const std::uint64_t active = scanCamMask;
    // Supernodes skip the distance test. They ask for a split until all eight octants are marked
    // empty, and every active camera counts as wanting that split.
    if (n->status() == NODE_STATUS_SUPERNODE) {
        const bool full = n->oct_empty() == 0xFFu;
        n->SetFlag(_RendYQVVGraphNode::kTooLrgForSome, !full);
        n->SetFlag(_RendYQVVGraphNode::kTooSmallForAll, !full);
        n->farCamMask = full ? 0 : active;
        split = active;
        // A supernode belongs to every active camera with priority 0.
        for (std::uint64_t m = n->belongsToCamMask & ~active; m; m &= m - 1)
            if (NodeCameraRecord* r = node_man.GetNodeCameraRecord(n, std::countr_zero(m)))
                node_man.RemoveNodeCameraRecord(r);
        // The mask must match the records just removed, otherwise a camera that is no longer
        // active would still appear to own the node.
        n->belongsToCamMask &= active;
        for (std::uint64_t m = active; m; m &= m - 1) {
            const int cam = std::countr_zero(m);
            if (node_man.GetNodeCameraRecord(n, cam)) continue;
            n->belongsToCamMask |= std::uint64_t{1} << cam;
            (void)node_man.AddNodeCameraRecord(n, cam, 0, 0);
        }
        return full ? 0 : 1;
    }
    n->splitCamMask = n->farCamMask = n->outsideFrustumCamMask = 0;
    const _Entity& e = *ctx.entity;
    const int finest = e.nodeSdpRange[0];
    yq::Vec3f c;
    // The sum is taken in 64 bits because two large 32-bit coordinates of the same sign could
    // overflow before the division.
    for (int a = 0; a < 3; ++a) (&c.x)[a] = float((std::int64_t{nb.min[a]} + nb.max[a]) / 2);
    // 0.866026 is half the square root of 3, so h is the radius of the sphere around a cubic node:
    // an edge of 64 gives about 55.4.
    const float h = float(std::int64_t{nb.max[0]} - nb.min[0]) * 0.866026f;
    const bool parentSuper = n->parent && n->parent->status() == NODE_STATUS_SUPERNODE;
    const bool hidden = (e.entityFlags & _Entity::kGlobalVisibility) == 0;
    const bool client = streaming.client != 0;
    // The three "all" flags start true and any single camera can clear them; anySplit works the
    // other way round.
    bool allCollapse = true, allFar = true, allOutside = true, anySplit = false;
    std::int32_t minLoad = INT32_MAX, minLod = INT32_MAX;
    const int sdp = int(n->sdp());
    const float wEdge = std::max({w.edge.x, w.edge.y, w.edge.z});
    for (std::uint64_t mask = active; mask; mask &= mask - 1) {
        const int t = std::countr_zero(mask);
        const std::uint64_t bit = std::uint64_t{1} << t;
        const CameraScanRecord& r = camScan[0][t];
        const EntityCameraRecord& k = e.rootCells->cams[t];
        bool inside = false, force = false;
        if (bubbles & bit) {
            const LodPriorityBubbleSystem::PlayerBubble& bubble = playerBubbles[t];
            const int shape = bubble.FindShape(w);
            // A box outside the bubble's shapes drops this camera's bit. The caller hands the
            // reduced mask down to the children, which therefore do not repeat the search.
            if (shape < 0) {
                bubbles &= ~bit;
            } else {
                const float q = wEdge / 64.0f;
                const float z = bubble.shapes[shape].detailSize;
                // The node counts as inside while twice its 1/64 edge exceeds detailSize, and is
                // forced to split while the 1/64 edge itself does. With detailSize 1, an edge of
                // 128 is forced, 64 is inside but not forced, and 32 clears the bit.
                if (2.0f * q > z) {
                    inside = true;
                    force = q > z;
                } else {
                    bubbles &= ~bit;
                }
            }
        }
        float g = 0.0f;
        if (n->status() == NODE_STATUS_INVALIDATED && !client && streaming.slots[t].streamState == 3 && !inside) {
            // The penalty takes four whole levels off X below, so an invalidated node outside the
            // bubble has to be much closer before this camera splits it.
            g = 4.0f;
            ++scanStats.penalised;
        } else {
            ++scanStats.plain;
        }
        double d2 = 0.0;
        for (int a = 0; a < 3; ++a) {
            const std::int64_t p = k.position[a];
            // Clamping the camera position to the box gives the nearest point of the node, so the
            // distance is 0 when the camera is inside it.
            const std::int64_t q = std::clamp<std::int64_t>(p, nb.min[a], nb.max[a]);
            d2 += double(q - p) * double(q - p);
        }
        const float d = float(std::sqrt(d2));
        float x = -1e38f;
        for (const yq::Vec4f& p : k.planes) x = std::max(x, -(p.x * c.x + p.y * c.y + p.z * c.z + p.w));
        // x was the centre's greatest distance beyond any frustum plane. With the radius
        // subtracted, x >= 0 means the bounding sphere lies wholly outside at least one plane.
        x -= h;
        // Being out of view acts as extra distance in proportion to how far outside the node lies,
        // so detail falls off gradually instead of being cut at the frustum edge.
        const float sDist = d + std::max(x, 0.0f) * common.frustumDistanceFactor * r.frustumPenaltyScale;
        const float gaze = r.gaze ? _GazeLodBias(r.gaze, c, h, k.gazeOrigin, k.gazeDir, 3.0f) : 0.0f;
        const float bias = (sdp < common.lodSdpOffset + finest || hidden) ? 18.0f : 0.0f;
        // X is the node's size level minus the level this camera asks for; 0 or more means too
        // coarse. With sdp 10, no biases and a scaled distance of 7, X = 4 - log2(8) = 1 and the
        // node splits; at 31 it is -1 and the node stays.
        const float X = float(sdp - 6) - (std::log2(sDist * r.invLodDistance + 1.0f) + g + gaze + bias - e.detailDelta);
        int z = 0;
        if (X >= 0.0f || force) {
            // A node at the finest level or with TERM_DATA cannot split, yet the camera still
            // wants it, so allCollapse is cleared all the same.
            z = (sdp > finest && n->status() != NODE_STATUS_TERM_DATA) ? 1 : 0;
            // The band between the split limit of 0 and the collapse limit is hysteresis: without
            // it a small camera movement could split and collapse the same node in turn. At X = -2
            // a client votes to collapse but other modes still keep the node. Children of
            // supernodes and nodes inside a bubble never get a collapse vote.
            allCollapse = false;
        } else if (X < (client ? -1.3f : -2.01f) && !parentSuper && !inside) {
            z = 2;
            merge |= bit;
        } else {
            allCollapse = false;
        }
        // Maps X to a priority where lower is more urgent: X = 0 gives 127, X = 1 gives 114 and X
        // = -2 gives 152. The floor of 3 leaves 1 for bubble nodes and 2 for children of
        // supernodes; a non-finite value becomes 254, the least urgent.
        const double vd = std::trunc((1.0 - (0.05 * double(X) + 0.5)) * 254.0 + 0.5);
        const std::int32_t v = std::isfinite(vd) ? std::int32_t(std::clamp(vd, 3.0, 254.0)) : 254;
        const std::int32_t load = inside ? 1 : parentSuper ? 2 : v;
        _UpdateNodeCameraRecord(n, t, z, std::uint32_t(load), std::uint32_t(v));
        if (z == 1) {
            n->splitCamMask |= bit;
            split |= bit;
            anySplit = true;
        }
        // The far limit of -1 lies inside the hysteresis band, so a node can be flagged as too
        // fine for a camera before that camera votes to collapse it.
        if (X < -1.0f) n->farCamMask |= bit;
        else allFar = false;
        if (x >= 0.0f) n->outsideFrustumCamMask |= bit;
        else allOutside = false;
        minLoad = std::min(minLoad, load);
        minLod = std::min(minLod, v);
    }
    n->SetFlag(_RendYQVVGraphNode::kTooSmallForAll, allFar);
    n->SetFlag(_RendYQVVGraphNode::kOutOfAllFrust, allOutside);
    n->SetFlag(_RendYQVVGraphNode::kTooLrgForSome, anySplit);
    // The node keeps the most urgent value among the cameras, or kNoPriority when no camera was
    // evaluated.
    n->setMinUsageListIdEP(minLoad == INT32_MAX ? kNoPriority : std::uint32_t(minLoad) & 0xFFu);
    n->setMinUsageListIdRaw(minLod == INT32_MAX ? kNoPriority : std::uint32_t(minLod) & 0xFFu);
    ++scanStats.evaluations;
    if (allCollapse) return 2;
    return anySplit ? 1 : 0;
}

// Returns how many levels of detail to give up for a node away from the gaze direction, at most
// limit. It finds the point of the node's bounding sphere nearest the gaze line and grades it by
// the cosine of its angle to the gaze. The projection expects v to have unit length.
float _YQVVRenderer::_GazeLodBias(const RendVars* g, const yq::Vec3f& c, float h, const yq::Vec3f& o,
                                  const yq::Vec3f& v, float limit) const {
    if (!g) return 0.0f;
    const FoveationPreset* preset = g->SelectedPreset();
    if (!preset) return 0.0f;
    const yq::Vec3f co = c - o;
    const float t = co.x * v.x + co.y * v.y + co.z * v.z;
    const yq::Vec3f p = o + v * t;
    const yq::Vec3f u = p - c;
    const float l2 = u.x * u.x + u.y * u.y + u.z * u.z;
    // The tiny addition prevents a division by zero when the gaze line passes exactly through the
    // centre.
    const float l = std::sqrt(l2) + 1e-18f;
    const yq::Vec3f q = c + u * (h / l);
    // If the line misses the sphere, the surface point facing the line is used; if it hits, the
    // point on the line is used, which gives a cosine of 1 and no bias when it lies ahead of the
    // viewer.
    const yq::Vec3f x = l2 > h * h ? q : p;
    const yq::Vec3f xo = x - o;
    const float len = std::sqrt(xo.x * xo.x + xo.y * xo.y + xo.z * xo.z) + 1e-18f;
    const float a = (xo.x * v.x + xo.y * v.y + xo.z * v.z) / len;
    // With a cosine of 0.5, values[1] = 1 and values[2] = 2, this gives 2 * 0.5 * 2 * 2 = 4, which
    // a limit of 3 cuts to 3.
    const float r = 2.0f * (1.0f - a) * (preset->values[1] + 1.0f) * preset->values[2];
    return std::isfinite(r) ? std::min(r, limit) : 0.0f;
}

// Sets or clears the empty bit of each octant selected in bits. With tell on a server it also
// queues one mark per octant, keyed by the child's position and the given time range.
void _YQVVRenderer::_SetChildEmptyMarks(_RendYQVVGraphNode* n, std::uint32_t bits, bool set, bool tell,
                                        std::int32_t timeStart, std::int32_t timeEnd) {
    // A client finds no timeline for a child the server knows to be empty: the
    // server's mark is the only way the client learns not to create it.
    const bool queue = tell && streaming.server && n->sdp() > 0;
    RASTKey key;
    if (queue) {
        key = NodeKey(*n);
        key.pos.level = std::int8_t(key.pos.level - 1);
        key.start = timeStart;
        key.end = timeEnd;
    }
    // The loop overwrites key.pos for each octant, so the parent's position has to be kept in a
    // separate copy.
    const RASTKey parent = key;
    for (int i = 0; i < 8; ++i) {
        if (!(bits >> i & 1u)) continue;
        if (queue) {
            // A child's coordinate is twice the parent's plus its octant bit, with bit 0 of i for
            // x, bit 1 for y and bit 2 for z. Parent -3 with the bit set gives -5; the unsigned
            // arithmetic avoids signed overflow.
            for (int a = 0; a < 3; ++a)
                key.pos[a] = std::int32_t(std::uint32_t(parent.pos[a]) * 2u + std::uint32_t(i >> a & 1));
            QueueEmptyMark(key, set, streaming.resendMarks != 0, 0);
        }
        n->setOctEmpty(set ? (n->oct_empty() | (1u << i)) : (n->oct_empty() & ~(1u << i)));
    }
}

// Applies marks received from the server to a node still waiting for data. Returns 1 only when the
// node became empty and the scan of it should stop; a nosurf mark changes the status but lets the
// scan go on.
int _YQVVRenderer::_ApplyClientMarks(_Entity& e, _Source& s, _RendYQVVGraphNode* n) {
    if (!streaming.client || !s.coder || n->status() != NODE_STATUS_INVALIDATED) return 0;
    const RASTKey key = NodeKey(*n);
    if (s.emptyMarks.Contains(key)) {
        if (n->parent) n->parent->setOctEmpty(n->parent->oct_empty() | (1u << n->OctantInParent()));
        _ChangeNodeStatus(n, NODE_STATUS_EMPTY, -1, true, true, 0, 1, true);
        return 1;
    }
    if (s.nosurfMarks.Contains(key)) {
        // Above the finest level the node gets DATA, so it can still be refined; at the finest
        // level it becomes TERM_DATA.
        _ChangeNodeStatus(n, int(n->sdp()) > e.nodeSdpRange[0] ? NODE_STATUS_DATA : NODE_STATUS_TERM_DATA, -1, true,
                          false, 0, 1, true);
        // Negative indices mean no stream range is attached, so the playback clock check in
        // _HandleCleanupAction leaves this node alone.
        n->dataTimeStart = n->dataTimeEnd = -1;
        n->eidx = n->videoIndexSlot = n->videoRangeIndex = -2;
    }
    return 0;
}

int _YQVVRenderer::_IsChildMarkedEmpty(_Entity& e, _Source& s, _RendYQVVGraphNode* n, int i,
                                       const std::int32_t p[3]) {
    if (!streaming.client) return 0;
    RASTKey key;
    const int childSdp = int(n->sdp()) - 1;
    // The key must be built in the units of the child's own level. With childSdp 7, a corner at
    // 640 becomes 5 and one at -256 becomes -2, at level -6.
    for (int a = 0; a < 3; ++a) key.pos[a] = p[a] >> childSdp;
    key.pos.level = std::int8_t(childSdp - 13);
    key.pos.entityId = std::uint16_t(e.id);
    if (s.emptyMarks.Contains(key)) {
        n->setOctEmpty(n->oct_empty() | (1u << i));
        return 1;
    }
    // A client creates no children below a node whose own data has not arrived.
    return n->status() == NODE_STATUS_INVALIDATED ? 1 : 0;
}

// Decides whether octant i, whose child would have level a, is worth creating; 1 means empty, and
// the octant is then already marked. With a coder the answer comes from the timelines, and ri, gi
// and tr describe the range covering tm. Otherwise bricks are probed, and g collects the child's
// own empty octants.
int _YQVVRenderer::_IsChildEmpty(_Entity& e, _Source& s, _RendYQVVGraphNode* n, int i, const std::int32_t p[3],
                                 int a, std::int32_t tm, std::int32_t& ri, std::int32_t& gi, std::int32_t tr[2],
                                 std::uint32_t& g) {
    ri = gi = -1;
    // Children coarser than the coarsest data level become supernodes, which hold no data of their
    // own to test.
    if (a > e.nodeSdpRange[1]) return 0;
    if (s.coder) {
        const std::int32_t at[3] = {p[0] >> a, p[1] >> a, p[2] >> a};
        const std::int32_t found = s.coder->timelineMan.indexMap.Find(at, a - 13);
        if (const Coder::_RAtomTimeline* t = found >= 0 ? s.coder->GetTimeline(found) : nullptr) {
            ri = found;
            // A timeline with no range at this time still counts as not empty: gi stays -1 and the
            // child is created to wait for a later range.
            gi = SortedRangeIndex::Find(*t, tm);
            if (gi >= 0 && std::size_t(gi) < t->states.size()) {
                tr[0] = t->states[std::size_t(gi)].start;
                tr[1] = t->states[std::size_t(gi)].end;
            }
            return 0;
        }
        if (streaming.client) return 0;  // the server will tell
        _SetChildEmptyMarks(n, 1u << i, true, true, 0, 1);
        return 1;
    }
    if (!brickHoldsData && !s.brickLayer) return 0;
    // Picks the LOD whose bricks are half the child's size. With voxelSdpLod0 = 2 and a = 8, lod
    // is 2: one brick of 256 at LOD 3 covers the child and eight of 128 at LOD 2 cover its
    // octants.
    const int lod = a - (s.voxelSdpLod0 + 4);
    if (lod < 0) return 0;
    ++scanStats.dbTests;
    bool empty = false;
    const int coarseShift = s.voxelSdpLod0 + lod + 4;
    const int fineShift = coarseShift - 1;
    const std::int32_t coarse[3] = {p[0] >> coarseShift, p[1] >> coarseShift, p[2] >> coarseShift};
    const int upper = BrickHoldsData(s, lod + 1, coarse);
    // Only a definite 0 from the coarser LOD settles the matter. The -1 for a LOD that does not
    // exist falls through to the eight finer bricks.
    if (upper == 0) {
        empty = true;
    } else {
        g = 0;
        for (int k = 0; k < 8; ++k) {
            const std::int32_t b[3] = {(p[0] >> fineShift) + (k & 1), (p[1] >> fineShift) + ((k >> 1) & 1),
                                       (p[2] >> fineShift) + ((k >> 2) & 1)};
            if (BrickHoldsData(s, lod, b) != 1) g |= 1u << k;
        }
        empty = g == 0xFFu;
    }
    if (!empty) return 0;
    _SetChildEmptyMarks(n, 1u << i, true, true, 0, 1);
    return 1;
}

// Allocates and links the child for octant i and chooses its first status. Returns -1 with nothing
// linked when no node is available; the octant is not marked empty, so a later scan can try again.
int _YQVVRenderer::_CreateChildNode(_Entity& e, _Source& s, _RendYQVVGraphNode* n, _RendYQVVGraphNode*& c, int i,
                                    const std::int32_t p[3], std::int32_t ri, std::int32_t gi,
                                    const std::int32_t tr[2], std::uint32_t g, std::uint64_t split) {
    c = _AllocNode();
    if (!c) return -1;
    n->children[i] = c;
    // Increments only the counter held in the masked bits; a carry out of it is discarded and the
    // other flags keep their values.
    e.flags = (e.flags & ~_Entity::kRootCountMask) | ((e.flags + 1) & _Entity::kRootCountMask);
    c->entityId = n->entityId;
    c->setDepth(n->depth() + 1);
    c->parent = n;
    c->setSdp(n->sdp() - 1);
    for (int a = 0; a < 3; ++a) c->pos[a] = p[a];
    c->videoIndexSlot = ri;
    c->videoRangeIndex = gi;
    c->dataTimeStart = tr[0];
    c->dataTimeEnd = tr[1];
    c->eidx = -1;
    // The child starts with just those cameras of the parent that voted to split.
    c->belongsToCamMask = n->belongsToCamMask & split;
    const int csdp = int(c->sdp());
    const int coarsest = e.nodeSdpRange[1], finest = e.nodeSdpRange[0];
    if (csdp > coarsest) {
        c->setStatus(NODE_STATUS_SUPERNODE);
    } else if (streaming.server) {
        const Coder::_RAtomTimeline* t = s.coder && ri >= 0 ? s.coder->GetTimeline(ri) : nullptr;
        // On a server, a timeline that has states but none for the current time puts the child in
        // STANDBY; the scan moves it to INVALIDATED once the clock enters a range.
        c->setStatus(t && t->stateCount > 0 && gi < 0 ? NODE_STATUS_STANDBY : NODE_STATUS_INVALIDATED);
    } else {
        c->setStatus(NODE_STATUS_INVALIDATED);
        if (s.nosurfMarks.Contains(NodeKey(*c)))
            c->setStatus(csdp > finest ? NODE_STATUS_DATA : NODE_STATUS_TERM_DATA);
    }
    if (csdp > finest) {
        // The brick probe has already found which of the child's octants are empty, so they are
        // marked now and need not be probed on the next level.
        if (!s.coder && c->status() != NODE_STATUS_SUPERNODE && g != 0) _SetChildEmptyMarks(c, g, true, true, 0, 1);
    } else if (csdp == finest) {
        // Marking all eight octants ensures that nothing is ever created below the finest level.
        c->setOctEmpty(0xFFu);
    }
    return 0;
}

// Scans one node and then its children, depth first. The node is evaluated before its stream state
// is updated, and children are visited last because they depend on both. merge and bubbles are
// passed down by value, so changes made in one branch do not reach its siblings.
int _YQVVRenderer::_HandleCleanupAction(_RendYQVVGraphNode* n, const AABBi& nb, const OBox& w, const ScanContext& ctx,
                                        std::uint64_t parentMerge, std::uint64_t bubbles, int depth) {
    _Entity& e = *ctx.entity;
    _Source& s = *ctx.source;
    ++e.scanNodes;
    ++scanStats.scannedNodes;
    n->SetFlag(_RendYQVVGraphNode::kListedForLoad, false);
    n->ClearDrawnMask();
    std::uint64_t merge = parentMerge, split = 0;
    const int r = _EvaluateNodeLod(n, nb, w, ctx, split, merge, bubbles);
    const bool client = streaming.client != 0;
    // When every camera finds the node too fine, its data is released and its descendants are not
    // visited in this scan. A client keeps its stream resource and gives up only the output one.
    if (r == 2) {
        static std::atomic<bool> note{false};
        if (!note.exchange(true))
            LegacyLog()
                .PutColor(TLogColor::LightYellow)
                .PutText("Warn: _YQVVRenderer::_HandleCleanupAction: The following \"NODE_STATUS_**_DATA\" test is not "
                         "sufficient because some node could have YQVV data in a coder loaded while still not uploaded "
                         "to VRAM - such coder data may need to be invalidated as well if invalidation is triggered!\n")
                .PutColor(TLogColor::Grey);
        if (IsDataStatus(n->status())) {
            if (!client) _ReleaseStreamResource(n, false);
            _ReleaseOutStreamResource(n);
            _ChangeNodeStatus(n, NODE_STATUS_INVALIDATED, 9, true, true, 0, 1, true);
        }
        return 2;
    }
    if (n->status() == NODE_STATUS_EMPTY) return 0;
    const std::int32_t tm = e.streamTime;
    if (s.coder) {
        if (_ApplyClientMarks(e, s, n) == 1) return 0;
        if (streaming.server && n->status() == NODE_STATUS_STANDBY && n->videoIndexSlot >= 0) {
            const Coder::_RAtomTimeline* t = s.coder->GetTimeline(n->videoIndexSlot);
            if (!t) {
                _ChangeNodeStatus(n, NODE_STATUS_INVALIDATED, 9, true, true, 0, 1, false);
                return 0;
            }
            if (SortedRangeIndex::Find(*t, tm) >= 0) _ChangeNodeStatus(n, NODE_STATUS_INVALIDATED, 9, true, false, 0, 1, false);
        }
        // The range is half open: data for 100 to 110 is still valid at 109 and is released at
        // 110. Going back to INVALIDATED lets the data for the new time be requested.
        if (n->videoRangeIndex >= 0 && (tm < n->dataTimeStart || tm >= n->dataTimeEnd)) {
            _ReleaseStreamResource(n, false);
            _ReleaseOutStreamResource(n);
            _ChangeNodeStatus(n, NODE_STATUS_INVALIDATED, 9, true, false, 0, 1, false);
        }
    }
    const int finest = e.nodeSdpRange[0];
    if (n->status() == NODE_STATUS_TERM_DATA || int(n->sdp()) <= finest || n->sdp() == 0 || depth >= kMaxScanDepth)
        return 0;
    const AABBi b = _GetEntityBox(e.id, true, true);
    const bool bValid = !b.IsEmpty();
    for (int i = 0; i < 8; ++i) {
        _RendYQVVGraphNode* c = n->children[i];
        const AABBi cb = OctantBox(nb, i);
        if (!c) {
            // Missing children are created only on a split result, but existing ones are visited
            // even when the result is 0, so their own state stays up to date.
            if (r != 1 || (n->oct_empty() >> i & 1u)) continue;
            bool overlap = true;
            // Strict comparisons mean that a child merely touching a face of the entity box does
            // not overlap it.
            if (bValid)
                for (int a = 0; a < 3; ++a) overlap = overlap && cb.min[a] < b.max[a] && b.min[a] < cb.max[a];
            if (!overlap) {
                // This sets the bit directly instead of calling _SetChildEmptyMarks, so no mark is
                // queued for clients.
                n->setOctEmpty(n->oct_empty() | (1u << i));
                continue;
            }
            if (_IsChildMarkedEmpty(e, s, n, i, cb.min) == 1) continue;
            std::int32_t ri = -1, gi = -1, tr[2] = {-1, -1};
            std::uint32_t g = 0;
            if (_IsChildEmpty(e, s, n, i, cb.min, int(n->sdp()) - 1, tm, ri, gi, tr, g) == 1) continue;
            if (_CreateChildNode(e, s, n, c, i, cb.min, ri, gi, tr, g, split) != 0) continue;
        }
        _HandleCleanupAction(c, cb, w.Octant(i), ctx, merge, bubbles, depth + 1);
        // The child must be checked after its own scan, which may have changed its status. The bit
        // is set before the node is cleaned up, so the next scan does not create it again.
        if (c->status() == NODE_STATUS_EMPTY && !client) {
            _SetChildEmptyMarks(n, 1u << i, true, true, 0, 1);
            _CleanupNode(c, true, false, nullptr);
        }
    }
    // With all octants empty there is nothing left to refine, and TERM_DATA stops _EvaluateNodeLod
    // from voting to split this node.
    if (n->oct_empty() == 0xFFu &&
        (n->status() == NODE_STATUS_DATA || n->status() == NODE_STATUS_NON_TERM_DATA))
        n->setStatus(NODE_STATUS_TERM_DATA);
    if (IsDataStatus(n->status())) ++scanStats.dataNodes;
    return 0;
}


// Returns 1 when the brick holds data, 0 when it does not and -1 when the LOD does not exist. An
// installed brickHoldsData callback takes precedence over the layer.
int _YQVVRenderer::BrickHoldsData(const _Source& s, int lod, const std::int32_t brick[3]) const {
    if (brickHoldsData) return brickHoldsData(s, lod, brick);
    if (!s.brickLayer) return 0;
    yq::database::ILayer& layer = *s.brickLayer;
    if (lod < 0 || !layer.IsValidLod(std::uint32_t(lod))) return -1;
    yq::database::ReadBtRef bt = layer.GetReadBt(std::uint32_t(lod), yq::Vec3i{brick[0], brick[1], brick[2]});
    if (bt.IsNull() || !bt.Exists()) return 0;
    // Above LOD 0 a brick holds data when content lies below it too; LOD 0 has nothing
    // finer, so there the brick's presence is enough (otherwise the finest level would
    // always read as empty and never be refined into).
    return lod == 0 || bt.HasBlockOrChildren(true) ? 1 : 0;
}

void _YQVVRenderer::SetSourceBrickLayer(_Source& s, yq::database::ILayer* layer) {
    s.brickLayer = layer;
    // The shift is updated only when the new layer has a LOD 0; passing null clears the layer and
    // leaves the previous shift in place.
    if (const yq::database::LayerLod* l0 = layer ? layer->GetLod(0) : nullptr)
        s.voxelSdpLod0 = std::int32_t(l0->voxelShift);
}

}  // namespace YQRendVolume
