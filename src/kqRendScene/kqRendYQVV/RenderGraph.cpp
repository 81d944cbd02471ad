// The render phase's first half: render start, the collection of every drawable
// entity into the passes, and the render graph that decides per node whether the node
// or its children are drawn.
#include "kqRendScene/VolumeVideoStreams.h"
#include "Core/Thread/AppTime.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include "kq_t/TFmt.h"
#include "kq_t/TLogStream.h"

#include "Core/Thread/Logging.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <string>

namespace YQRendVolume {

using yq::Vec3f;

namespace {


// True at most once per interval; the first call always passes.
bool Due(std::int64_t& last, std::int64_t now, std::int64_t intervalMs) {
    // INT64_MIN marks a limiter that has not fired; testing it first also avoids the overflow of
    // now - INT64_MIN. Refused calls leave last alone, so a steady stream of events still passes
    // once per interval: with last 5000 and an interval of 10000, 14999 is refused and 15000
    // passes.
    if (last != INT64_MIN && now - last < intervalMs) return false;
    last = now;
    return true;
}

std::int32_t ClampI32(std::int64_t v) { return std::int32_t(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)); }

void GrowBox(AABBi& b, const std::int32_t lo[3], const std::int32_t hi[3]) {
    for (int a = 0; a < 3; ++a) {
        b.min[a] = std::min(b.min[a], lo[a]);
        b.max[a] = std::max(b.max[a], hi[a]);
    }
}

}  // namespace

// Puts back the no-hit state. The level -1000 can't be mistaken for a hit, whose level is sdp - 13
// and so at least -13; a null node says the same.
void NodeProbeHit::Reset() noexcept {
    nearest = NearestEntityBox{};
    for (int a = 0; a < 3; ++a) localPoint[a] = -1;
    for (float& v : localEnd) v = -1.0f;
    level = -1000;
    worldBox = OBox{};
    worldBox.edge = Vec3f();
    node = nullptr;
}

_RAtomExtendedInfo* _YQVVRenderer::NodeRA(const _RendYQVVGraphNode* n) noexcept {
    if (!rv || !n || n->eidx < 0) return nullptr;
    return rv->renderResources.extInfos.Get(n->eidx);
}

// Resets the per-frame state, picks the camera, then collects. The resets must come first:
// RenderCollect reaches _RenderNode, which updates the probe hit and widens the near and far
// distances from the values set here.
void _YQVVRenderer::RenderStart(bool uploadsComplete) {
    RenderPhaseState& R = render;
    const std::int64_t now = R.clockMs ? R.clockMs() : yq::SteadyNowMs();
    ++R.stats.renderStarts;
    R.uploadsComplete = uploadsComplete ? 1 : 0;
    if (rv) rv->renderResources.tsegmMan.currentMat = 0;
    R.dumpEnabled = 0;
    R.dumpFrame = 400;
    R.probeLatched = R.probe;
    R.probeHit.Reset();
    R.probeHit.nearest.radius = R.probeLatched.radius;
    R.nearDistance = 1e38f;
    R.farDistance = 0.0f;

    const bool server = streaming.server != 0, client = streaming.client != 0;
    const std::uint64_t active = cameras.active_cam_mask;
    // Clearing the lowest set bit leaves something only when two or more cameras are active: 0101
    // gives 0100, while 0100 gives 0.
    if (client && active && (active & (active - 1)) != 0 && Due(R.lastMultiCameraWarnMs, now, 10000)) {
        YQ_LOG_WARN("_YQVVRenderer::RenderStart: More than one rendering camera enabled on client");
        LegacyLog()
            .PutColor(TLogColor::LightRed)
            .PutText("Warning: _YQVVRenderer::RenderStart: More than one rendering camera enabled on client\n")
            .PutColor(TLogColor::Grey);
    }
    int camera = -1;
    // Visits the active slots from the lowest bit up without stopping at a match, so the highest
    // matching slot wins.
    for (std::uint64_t m = active; m; m &= m - 1) {
        const int t = std::countr_zero(m);
        const std::int64_t gid = streaming.slots[t].clientId;
        if ((server && gid == kServerCameraClientId) || (client && gid == kOwnCameraClientId)) camera = t;
    }
    if (camera < 0) {
        camera = 0;
        if (Due(R.lastNoCameraWarnMs, now, 300000)) {
            const bool yes = server && streaming.slots[0].clientId == kServerCameraClientId;
            YQ_LOG_WARN("_YQVVRenderer::RenderStart: server camera not set in cameras.active_cam_mask - it is "
                        "acceptable if the 0th client record is set correctly to SERVER_GID (y/n): {}",
                        yes);
            LegacyLog()
                .PutColor(yes ? TLogColor::LightYellow : TLogColor::LightRed)
                .PutText("Warning: _YQVVRenderer::RenderStart: server camera not set in cameras.active_cam_mask - it "
                         "is acceptable if the 0th client record is set correctly to SERVER_GID (y/n): ")
                .PutText(yes ? "y" : "n")
                .PutText("\n")
                .PutColor(TLogColor::Grey);
        }
    }
    RenderCollect(camera);
    if (R.priorityListOverlay && debugDraw) {
        const CameraRecord& cam = cameras.cam[camera];
        const Vec3f right(cam.view(0, 0), cam.view(0, 1), cam.view(0, 2));
        const Vec3f up(cam.view(1, 0), cam.view(1, 1), cam.view(1, 2));
        const Vec3f back(cam.view(2, 0), cam.view(2, 1), cam.view(2, 2));
        DrawPriorityListCounts(debugDraw.get(), node_man, cam.position, back * -1.0f, right, up, 30, 4096.0f, 3.0f);
    }
}

void _YQVVRenderer::Render(VRAMMultiDataConsumer* target) {
    ExecTimeAnomalyScope zone(renderSite, "Render", frameInfo.frameIndex);
    RenderStart();
    DrawCollectedRAs(0, target);
    ++renderEndCount;
    ++render.stats.renderEnds;
}

void _YQVVRenderer::RenderCollect(int camera) {
    RenderPassArr& passes = render.passes;
    const std::int32_t length = EntityIds().Length();
    for (std::int32_t id = 0; id < length; ++id) {
        _Entity* e = GetEntity(id);
        if (!e || e->rootAabb.IsEmpty()) continue;
        constexpr std::uint8_t kVisible = _Entity::kLocalVisibility | _Entity::kGlobalVisibility;
        if ((e->entityFlags & kVisible) != kVisible || e->passMask == 0) continue;
        // Once per frame, so that the box is the union over every pass (the scan reads it).
        e->contentBox = AABBi::Empty();
        // With passes on, the entity is walked once for each colour or shadow pass whose bit is
        // set in passMask, since each pass refines and culls on its own. With passes off there is
        // one walk under the first colour index, and passMask only has to be nonzero.
        if (passes.enabled) {
            for (std::int32_t j = 0; j < passes.Used(); ++j)
                if ((passes.InColorRange(j) || passes.InShadowRange(j)) && ((e->passMask >> j) & 1u) != 0)
                    RenderCollectEntityRAs(j, camera, id);
        } else {
            RenderCollectEntityRAs(passes.ColorFirst(), camera, id);
        }
    }
}

void _YQVVRenderer::RenderCollectEntityRAs(std::int32_t pass, int camera, std::int32_t id) {
    RenderPhaseState& R = render;
    _Entity* e = GetEntity(id);
    if (!e || e->rootAabb.IsEmpty() || !e->rootCells) return;
    if (camera < 0 || camera >= kSlotCount) return;

    // A NaN in the transform would spread into the boxes and distances computed below, so the
    // entity is dropped. The error limiter is shared by all entities: one report per minute names
    // only the entity that happened to trigger it.
    const Vec3f origin = e->entityTransform.TransformPointRelative(Vec3f(), yq::Vec3i(0, 0, 0));
    if (std::isnan(origin.x) || std::isnan(origin.y) || std::isnan(origin.z)) {
        const std::int64_t now = R.clockMs ? R.clockMs() : yq::SteadyNowMs();
        if (Due(R.lastNaNErrorMs, now, 60000)) {
            YQ_LOG_ERROR("YQVVRenderer::RenderCollectEntityRAs: Entity {} db_segm_ptr_tr.tr record not filled in "
                         "correctly, some values are NaN",
                         id);
            LegacyLog()
                .PutColor(TLogColor::LightRed)
                .PutText("Error: YQVVRenderer::RenderCollectEntityRAs: Entity ")
                .PutInt(id)
                .PutText(" db_segm_ptr_tr.tr record not filled in correctly, some values are NaN\n")
                .PutColor(TLogColor::Grey);
        }
        return;
    }

    _Source* src = GetSource(e->sourceIndex);
    // An empty restrict box means no restriction. If only one of the entity and its source has a
    // box, that one is used; if both do, they are intersected.
    AABBi restrict = e->ag_elm.aabb;
    if (src && !src->streamInfo.AABBDC.IsEmpty()) {
        if (restrict.IsEmpty()) {
            restrict = src->streamInfo.AABBDC;
        } else {
            restrict = IntersectAabbi(restrict, src->streamInfo.AABBDC);
            for (int a = 0; a < 3; ++a)
                if (restrict.max[a] <= restrict.min[a]) restrict = AABBi::Empty();
        }
    }
    const bool restricted = !restrict.IsEmpty();

    const yq::Mat4f m = e->entityTransform.GetMatrix();
    // A negative radius switches the probe off. The probe points are given in world space and are
    // moved into the entity's own space, where node positions live, so they are recomputed per
    // entity.
    if (R.probeLatched.radius >= 0.0f) {
        Vec3f p(R.probeLatched.point[0], R.probeLatched.point[1], R.probeLatched.point[2]);
        Vec3f q(R.probeLatched.endPoint[0], R.probeLatched.endPoint[1], R.probeLatched.endPoint[2]);
        if (e->entityTransform.kind != TTransform::kIdentity) {
            const yq::Mat4f inv = m.GetInverted();
            p = inv.TransformPoint(p);
            q = inv.TransformPoint(q);
        }
        const auto trunc = [](float v) { return std::isfinite(v) ? ClampI32(std::int64_t(v)) : 0; };
        for (int a = 0; a < 3; ++a) R.probeHit.localPoint[a] = R.probeHit.nearest.probe[a] = trunc((&p.x)[a]);
        R.probeHit.localEnd[0] = q.x;
        R.probeHit.localEnd[1] = q.y;
        R.probeHit.localEnd[2] = q.z;
        R.probeHit.localEnd[3] = R.probeLatched.endPoint[3];
    }

    const bool dumping = R.dumpEnabled && frameInfo.frameIndex == R.dumpFrame && !R.dumpPath.empty();
    std::string dump;
    if (dumping) {
        const int coarse = e->nodeSdpRange[1], fine = e->nodeSdpRange[0];
        dump += "id:" + std::to_string(id) + "\n entry_node_sdp,msdp:" + std::to_string(coarse) + "," +
                std::to_string(coarse - 13) + "\n term_node_sdp,msdp:" + std::to_string(fine) + "," +
                std::to_string(fine - 13) + "\n term_data_vlod_i:" + std::to_string(e->TermDataLODIndex) +
                "\n source:" + std::to_string(e->sourceIndex) +
                " vx_db_id:" + std::to_string(src ? src->collectionIndex : -1) +
                " coder_id:" + std::to_string(src ? src->coderIndex : -1) + " stream_RA_msdp<>:(" +
                std::to_string(src ? src->streamInfo.ra_msdp_range[0] : 0) + "," +
                std::to_string(src ? src->streamInfo.ra_msdp_range[1] : 0) +
                ") out_stream:" + (src && src->outCoder ? "Yes" : "No") + "\n";
    }

    // Every root box shares the axes of the entity's placed box; the edges follow the
    // lengths of the matrix's axis rows.
    const OBox placed = OBox::FromAabbi(restricted ? restrict : e->rootAabb, m);
    // A root edge is 2^rootNodeSdp, say 1048576 for 20; an axis row of length 2 doubles it to
    // 2097152 along that axis.
    const float rootEdge = std::ldexp(1.0f, std::clamp(e->rootNodeSdp, 0, 31));
    const Vec3f edges(Vec3f(m(0, 0), m(0, 1), m(0, 2)).Length() * rootEdge,
                      Vec3f(m(1, 0), m(1, 1), m(1, 2)).Length() * rootEdge,
                      Vec3f(m(2, 0), m(2, 1), m(2, 2)).Length() * rootEdge);
    const RenderContext ctx{e, src, cameras.cam[0].state};

    for (int i = 0; i < kRootCells; ++i) {
        _RendYQVVGraphNode* root = e->rootCells->cells[i].node;
        if (!root) continue;
        const std::uint32_t status = root->status();
        if (status == NODE_STATUS_SUPERNODE || IsDataStatus(status)) {
            const std::int64_t size = std::int64_t{1} << root->sdp();
            bool skip = false;
            // Ranges are half open, so a root that only touches the restriction is skipped: one at
            // 128 with an edge of 64 is out when the restriction begins at 192.
            for (int a = 0; restricted && a < 3; ++a)
                if (restrict.min[a] >= root->pos[a] + size || root->pos[a] >= restrict.max[a]) skip = true;
            if (skip) continue;
            OBox box = placed;
            box.origin = m.TransformPoint(Vec3f(float(root->pos[0]), float(root->pos[1]), float(root->pos[2])));
            box.edge = edges;
            _RenderGraph(pass, camera, root, box, ctx);
        } else if (status != NODE_STATUS_EMPTY) {
            continue;
        }
        if (dumping) {
            dump += std::string("    Root[") + std::to_string(i) + "] is " + NodeStatusName(status, false) +
                    " @sdp,msdp=" + std::to_string(root->sdp()) + "," + std::to_string(int(root->sdp()) - 13) + "\n";
            NodeHierarchyStats stats;
            std::vector<std::pair<const _RendYQVVGraphNode*, int>> stack{{root, 0}};
            while (!stack.empty()) {
                auto [n, d] = stack.back();
                stack.pop_back();
                stats.Add(*n, d);
                if (d < 64)
                    for (const _RendYQVVGraphNode* c : n->children)
                        if (c) stack.emplace_back(c, d + 1);
            }
            dump += stats.Format(true, true, true, "    ", nullptr);
        }
    }
    if (dumping) {
        TLogStream file;
        if (file.OpenFile(R.dumpPath.c_str(), false) == 0) {
            file.PutText(dump.c_str());
            file.Flush();
            file.CloseFile();
        }
    }
}

// Decides for one node between drawing it and descending. The children are checked first and only
// then walked, so a pass does not draw both a node and its descendants: one visible child without
// data makes the node stand in for all of them. Returns -1 only for an unrefined node that has
// neither data nor supernode status; the recursion ignores the result.
int _YQVVRenderer::_RenderGraph(std::int32_t p, int c, _RendYQVVGraphNode* n, const OBox& box,
                                const RenderContext& ctx) {
    RenderPhaseState& R = render;
    ++R.stats.renderGraphCalls;
    const RenderPass* pass = R.passes.FindPass(p);
    const std::uint32_t status = n->status();
    const bool data = IsDataStatus(status);
    const bool shadow = R.passes.enabled && pass && !R.passes.InColorRange(p);
    const std::uint64_t bit = std::uint64_t{1} << (c & 63);

    bool refine;
    // Shadow passes measure the node against their own map: it is refined while 1/64 of its
    // longest edge exceeds the pixel size times lodFactor. An edge of 65536 gives 1024, which
    // beats a pixel of 512 at factor 1.5 (768).
    if (shadow) {
        const float size = std::max({box.edge.x, box.edge.y, box.edge.z}) * (1.0f / 64.0f);
        const float pixel = float(std::max(pass->view.pixelSize[0], pass->view.pixelSize[1]));
        refine = size > pixel * pass->view.lodFactor;
    } else {
        refine = (n->splitCamMask & bit) != 0;
    }

    const auto drawAllowed = [&](const _RendYQVVGraphNode* node) {
        // As unsigned numbers, only the client ids -1, -2 and -3 reach this limit, so a slot with
        // an ordinary id such as 0 or 7 draws nothing.
        const std::uint64_t gid = static_cast<std::uint64_t>(streaming.slots[c & 63].clientId);
        return gid >= ~std::uint64_t{0} - 2 && cameras.cam[c & 63].renderEnabled && node->eidx >= 0;
    };
    const auto drawSelf = [&]() {
        if (data && drawAllowed(n)) _RenderNode(p, c, n, ctx);
        return 0;
    };

    if (!refine) {
        if (data) {
            if (drawAllowed(n)) _RenderNode(p, c, n, ctx);
            return 0;
        }
        // A supernode that gets here has no data of its own to draw, so it falls through to its
        // children although refinement was not asked for.
        if (status != NODE_STATUS_SUPERNODE) return -1;
        if (!R.supernodeNoted) {
            R.supernodeNoted = true;
            LegacyLog()
                .PutColor(TLogColor::LightYellow)
                .PutText("Note: _YQVVRenderer::_RenderGraph: Trying to render a supernode - sub-rendering of such "
                         "node is enforced!.\n")
                .PutColor(TLogColor::Grey);
        }
    }
    // A terminal data node is treated as a leaf: it draws itself even when refinement is wanted.
    if (status == NODE_STATUS_TERM_DATA) return drawSelf();

    // First a survey of the children: nothing is drawn in this loop, so returning early with the
    // parent can't overlap children already drawn.
    std::uint32_t marked = 0;
    int empty = 0;
    const std::uint32_t octEmpty = n->oct_empty();
    for (int i = 0; i < 8; ++i) {
        if (octEmpty & (1u << i)) {
            ++empty;
            continue;
        }
        const _RendYQVVGraphNode* child = n->children[i];
        // A child no finer than its parent would be a damaged graph: the parent stands in.
        if (!child || child->sdp() >= n->sdp()) return drawSelf();
        const OBox cb = box.Octant(i);
        bool visible = true;
        if (shadow) {
            Vec3f centre;
            float radius = 0.0f;
            cb.BoundingSphere(centre, radius);
            // A sphere wholly behind one plane is culled: radius 5 at distance -6 goes, at
            // distance -4 stays. The test errs towards keeping, so it may let through a child that
            // is just outside.
            for (const Planef& pl : pass->view.planes)
                if (pl.SignedDistance(centre) + radius < 0.0f) visible = false;
        } else if ((child->outsideFrustumCamMask & bit) && !(R.noServerFrustumCull && streaming.server)) {
            visible = false;
        }
        // An unseen child is dropped before its data is checked, so a child missing outside the
        // view doesn't hold the whole node at the coarser level.
        if (!visible) continue;
        const std::uint32_t cs = child->status();
        if (cs == NODE_STATUS_SUPERNODE || cs == NODE_STATUS_STANDBY) {
            marked |= 1u << i;
            continue;
        }
        bool missing = !IsDataStatus(cs);
        // On a client, a child with eidx -1 passes only if the source's coder holds a used
        // timeline for that cell with an entry for 0.
        if (!missing && streaming.client && child->eidx == -1) {
            bool found = false;
            if (ctx.source && ctx.source->coder) {
                const std::uint32_t s = child->sdp();
                // Shifting by sdp turns the position into a cell index at that level: 24576 with
                // sdp 13 gives cell 3 at level 0.
                const std::int32_t key[3] = {child->pos[0] >> s, child->pos[1] >> s, child->pos[2] >> s};
                _PrecompiledRAtomManag& coder = *ctx.source->coder;
                const std::int32_t ratl = coder.timelineMan.indexMap.Find(key, int(s) - 13);
                if (ratl >= 0 && coder.timelineMan.IsUsed(ratl))
                    if (const auto* t = coder.GetTimeline(ratl)) found = SortedRangeIndex::Find(*t, 0) >= 0;
            }
            if (!found) {
                if (--R.eiFailCountdown <= 0) {
                    LegacyLog()
                        .PutColor(TLogColor::LightYellow)
                        .PutText("Warning: there should be no ei_fail, yet there seem to be many below depth ~ 5\n")
                        .PutColor(TLogColor::Grey);
                    R.eiFailCountdown = 200000;
                }
                missing = true;
            }
        }
        if (missing) return drawSelf();
        marked |= 1u << i;
    }
    // Eight empty octants mean there is nothing finer, so the node draws itself. If some are not
    // empty but none is marked, those are all out of view and nothing is drawn.
    if (empty == 8) return drawSelf();
    if (!marked) return 0;

    const std::int32_t half = n->sdp() > 0 ? std::int32_t(1u << (n->sdp() - 1)) : 0;
    const std::int32_t* cam = ctx.entity && ctx.entity->rootCells ? ctx.entity->rootCells->cams[c & 63].position
                                                                  : nullptr;
    int o = 0;
    // Builds the index of the octant that holds the camera, bit 0 for x, 1 for y, 2 for z. Without
    // camera data it stays 0.
    if (cam) {
        if (std::int64_t{n->pos[0]} + half < cam[0]) o |= 1;
        if (std::int64_t{n->pos[1]} + half < cam[1]) o |= 2;
        if (std::int64_t{n->pos[2]} + half < cam[2]) o |= 4;
    }
    // Walks near to far: the camera's octant first, the opposite one last. For o = 5 the order is
    // 5, 4, 7, 6, 1, 0, 3, 2.
    for (int k = 0; k < 8; ++k) {
        const int i = o ^ k;
        if (marked & (1u << i)) _RenderGraph(p, c, n->children[i], box.Octant(i), ctx);
    }
    return 0;
}

// Records one node for drawing in pass p: into a depth bucket with passes on, otherwise into a
// postrender list chosen by the segment's mat and the quad buffer's active position. A node
// without extended info, chunks or a first segment leaves only its box behind.
void _YQVVRenderer::_RenderNode(std::int32_t p, int c, _RendYQVVGraphNode* n, const RenderContext& ctx) {
    RenderPhaseState& R = render;
    ++R.stats.renderNodeCalls;
    _Entity* e = ctx.entity;
    const std::int64_t size = std::int64_t{1} << n->sdp();
    const std::int32_t lo[3] = {n->pos[0], n->pos[1], n->pos[2]};
    const std::int32_t hi[3] = {ClampI32(lo[0] + size), ClampI32(lo[1] + size), ClampI32(lo[2] + size)};
    // Grows the box before the checks below, so nodes that end up not drawn still count in the
    // entity's extent.
    if (e) GrowBox(e->contentBox, lo, hi);

    _RAtomExtendedInfo* ra = NodeRA(n);
    // firstTSegm is one-based, with 0 meaning none; hence the minus 1 in the lookup.
    if (!ra || !ra->chunks || ra->firstTSegm <= 0) return;
    const _RAtomTSegmMan::_RAtomTSegm* ts = rv->renderResources.tsegmMan.GetTSegm(ra->firstTSegm - 1);
    if (!ts) return;
    const bool bitFits = p >= 0 && p < 16;
    const std::uint32_t drawnBit = bitFits ? (1u << p) : 0u;

    if (R.passes.enabled) {
        RenderPass* pass = R.passes.FindPass(p);
        if (!pass) return;
        const std::uint32_t level = ra->Level();
        const std::int64_t halfAtom = level > 0 ? std::int64_t{1} << (level - 1) : 0;
        Vec3f centre(float(ra->pos[0] + halfAtom), float(ra->pos[1] + halfAtom), float(ra->pos[2] + halfAtom));
        if (e) centre = e->entityTransform.TransformPointRelative(centre, yq::Vec3i(0, 0, 0));
        // A refused entry returns before the drawn bit is set, so this call marks the node only
        // once the pass holds it.
        if (!pass->AddRA(centre, e, n, ra)) return;
        n->word3 |= drawnBit;
        if (R.debugPassSelector == pass->subIndex && R.passes.InShadowRange(p)) {
            DebugLineStyle red;
            red.colour[1] = red.colour[2] = 0.0f;
            red.width = 3.0f;
            DrawIntBox(debugDraw.get(), ScaleAabbi(AABBi::Make(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]), 0.98f), red);
        }
    } else {
        n->word3 |= drawnBit;
        // The list is chosen by the buffer's place among the active ones; with a buffer that is
        // not active, the node isn't recorded.
        const _CompiledQuadBuffer* buffer = rv->quadBuffers.Get(ra->chunks->BufferSlot());
        const std::int32_t position = buffer ? buffer->activePosition : -1;
        if (position < 0 || position >= _CompiledQuadBufferArr::kMaxActive) return;
        try {
            if (R.postrender.size() <= ts->mat) R.postrender.resize(std::size_t(ts->mat) + 1);
            R.postrender[ts->mat].lists[2 * position].push_back(_KqRendVPostrenderRec{0x00FFFFFFu, e, ra});
        } catch (const std::bad_alloc&) {
            return;
        }
    }

    // Shadow passes stop here: only passes in the colour range feed the probe and the near and far
    // distances.
    if (!R.passes.InColorRange(p)) return;
    if (R.probeLatched.radius >= 0.0f && float(size) >= R.probeLatched.minSize * 8192.0f && e) {
        if (R.probeHit.nearest.Consider(e->id, *e, n, std::int64_t(n->sdp()),
                                        AABBi::Make(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]))) {
            R.probeHit.level = std::int32_t(n->sdp()) - 13;
            R.probeHit.node = n;
            R.probeHit.worldBox = OBox::FromAabbi(AABBi::Make(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]),
                                                  e->entityTransform.GetMatrix());
        }
    }
    const CameraRecord& cam = cameras.cam[c & 63];
    if (cam.depthRange[0] || cam.depthRange[1]) {
        const float half = float(size) * 0.5f;
        Vec3f mid(float(lo[0]) + half, float(lo[1]) + half, float(lo[2]) + half);
        if (e && e->entityTransform.kind != TTransform::kIdentity)
            mid = e->entityTransform.TransformPointRelative(mid, yq::Vec3i(0, 0, 0));
        // Radius of the sphere around the cube. For an edge of 128 it is about 110.9, so a centre
        // 1000 away contributes about 889 as near and 1111 as far.
        const float l = half * std::sqrt(3.0f);
        const float d = (mid - cam.position).Length();
        float nearest = std::max(d - l, 0.0f);
        // Inside the sphere the distance is 0. From sdp 6 upward a floor of 1/64 of the edge times
        // nearDistanceFactor lifts it, 128 times the factor for sdp 13, so with a positive factor
        // a large node around the camera can't pull the near distance to 0.
        if (n->sdp() >= 6) nearest = std::max(nearest, std::ldexp(1.0f, int(n->sdp()) - 6) * R.nearDistanceFactor);
        R.nearDistance = std::min(R.nearDistance, nearest);
        R.farDistance = std::max(R.farDistance, d + l);
    }
}

}  // namespace YQRendVolume
