// Loading a node's render data: the render-atom state of its position and the current
// time is found in the source's coder, checked against the renderer's limits, read in
// when needed, and placed into video memory; the node's status follows the outcome.
#include "kqRendScene/VolumeVideoStreams.h"
#include "kqRendScene/kqRendVolumeCompiledQuadBuffer/GElmCodecs.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include "kq_t/TLogStream.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>

namespace YQRendVolume {

namespace {

// One flag per message, so that a condition met by many nodes in every frame is logged once per
// process.
std::atomic<bool> gTooSmallLogged{false}, gTooManyLogged{false}, gNosurfBugLogged{false}, gNoRendBugLogged{false},
    gStreamNoteLogged{false}, gOutStreamNoteLogged{false}, gExtInfoLogged{false};

// The exchange returns the old value, so exactly one caller gets true even when several threads
// arrive together.
bool First(std::atomic<bool>& flag) { return !flag.exchange(true); }

// Sets the colour back to grey after the text, so that later log output is not tinted.
void Colour(std::uint16_t colour, const std::string& text) {
    LegacyLog().PutColor(colour).PutText(text.c_str()).PutColor(TLogColor::Grey);
}

using Coder = _PrecompiledRAtomManag;

// The state of a timeline that holds `time`, or -1.
std::int32_t StateAt(Coder& coder, std::int32_t timeline, std::int32_t time) {
    const Coder::_RAtomTimeline* t = coder.GetTimeline(timeline);
    return t ? SortedRangeIndex::Find(*t, time) : -1;
}

}  // namespace

// Expresses the node's place in units of its own edge length. With sdp 5, a coordinate of 96
// becomes 3 and the level -8; the shift rounds down, so -32 becomes -1. The time range is preset
// to 0 and 1, and _ChangeNodeStatus overwrites it with its own.
RASTKey NodeKey(const _RendYQVVGraphNode& n) noexcept {
    RASTKey k;
    const std::uint32_t sdp = n.sdp();
    for (int a = 0; a < 3; ++a) k.pos[a] = n.pos[a] >> sdp;
    k.pos.level = static_cast<std::int8_t>(int(sdp) - 13);
    k.pos.entityId = static_cast<std::uint16_t>(n.entityId);
    k.start = 0;
    k.end = 1;
    return k;
}

// Finds the timeline of the node's position in the source's coder and caches its index in the
// node. Returns -2 without a coder or a used timeline, so callers test for a result of at least 0.
std::int32_t _YQVVRenderer::_GetNodeRATLIndex(_Source& source, _RendYQVVGraphNode* n) {
    Coder* coder = source.coder;
    if (!coder) return -2;
    const std::uint32_t sdp = n->sdp();
    const std::int32_t p[3] = {n->pos[0] >> sdp, n->pos[1] >> sdp, n->pos[2] >> sdp};
    if (n->videoIndexSlot >= 0) {
        const Coder::_RAtomTimeline* t = coder->GetTimeline(n->videoIndexSlot);
        // The cached slot counts only while its timeline still has the node's coordinates;
        // otherwise the position is looked up again.
        if (t && t->pos.x == p[0] && t->pos.y == p[1] && t->pos.z == p[2]) return n->videoIndexSlot;
    }
    // The state index and time range refer to the timeline just dropped, so they are cleared with
    // it.
    n->videoIndexSlot = n->videoRangeIndex = -2;
    n->dataTimeStart = n->dataTimeEnd = -1;
    const std::int32_t i = coder->timelineMan.indexMap.Find(p, int(sdp) - 13);
    if (i >= 0 && coder->timelineMan.IsUsed(i)) {
        n->videoIndexSlot = i;
        return i;
    }
    return -2;
}

// Gives up the stored stream data of the state the node last used and then forgets the cached
// indices. Data is released only for a source whose bindFlag is set, and only if the node has a
// state index or force is given. The node's fields are reset in any case.
void _YQVVRenderer::_ReleaseStreamResource(_RendYQVVGraphNode* n, bool force) {
    _Entity* e = GetEntity(n->entityId);
    _Source* s = e ? GetSource(e->sourceIndex) : nullptr;
    if (s && s->coder && s->bindFlag && (n->videoRangeIndex >= 0 || force)) {
        const std::int32_t ratl = _GetNodeRATLIndex(*s, n);
        const std::int32_t st = ratl >= 0 ? StateAt(*s->coder, ratl, n->dataTimeStart) : -1;
        Coder::_RAtomStateRec* rec = st >= 0 ? s->coder->GetState(ratl, st) : nullptr;
        if (rec && rec->HasData()) {
            rec->tsegm.ReleaseAll(s->coder->Pool(), false);
            rec->geom.ReleaseAll(s->coder->Pool(), false);
            // Clearing this flag makes the next load read the state in again through
            // _SeekAndLoadRAtomStateData.
            rec->dataLoaded = 0;
            if (First(gStreamNoteLogged))
                LegacyLog().PutText("Note: _YQVVRenderer::_ReleaseStreamResource: Needs to remove data from client "
                                    "memory if it wasn't removed automatically when copied to local memory.\n");
        }
    }
    n->dataTimeStart = n->dataTimeEnd = -1;
    n->videoRangeIndex = n->videoIndexSlot = -2;
}

// The counterpart for the source's output coder. The node's cached slot belongs to the input
// coder, so the timeline is looked up by position here, and the state is the one that holds time
// 0.
void _YQVVRenderer::_ReleaseOutStreamResource(_RendYQVVGraphNode* n) {
    _Entity* e = GetEntity(n->entityId);
    _Source* s = e ? GetSource(e->sourceIndex) : nullptr;
    if (!s || !s->outCoder) return;
    const std::uint32_t sdp = n->sdp();
    const std::int32_t p[3] = {n->pos[0] >> sdp, n->pos[1] >> sdp, n->pos[2] >> sdp};
    const std::int32_t ratl = s->outCoder->timelineMan.indexMap.Find(p, int(sdp) - 13);
    if (ratl < 0 || !s->outCoder->timelineMan.IsUsed(ratl)) return;
    const std::int32_t st = StateAt(*s->outCoder, ratl, 0);
    Coder::_RAtomStateRec* rec = st >= 0 ? s->outCoder->GetState(ratl, st) : nullptr;
    if (!rec || !rec->HasData()) return;
    rec->tsegm.ReleaseAll(s->outCoder->Pool(), false);
    rec->geom.ReleaseAll(s->outCoder->Pool(), false);
    rec->dataLoaded = 0;
    if (First(gOutStreamNoteLogged))
        LegacyLog().PutText("Note: _YQVVRenderer::_ReleaseOutStreamResource: Needs to remove data from client memory if "
                            "it wasn't removed automatically when copied to local memory.\n");
}

// Sets the status and, on a server, queues the messages that keep the clients' marks in step. The
// action selects the message: 9 invalidates the node, 11 and 12 set and clear its empty mark, 13
// and 14 set and clear its nosurf mark. Other values, such as -1, add none. The flags release and
// children also give up the extended info and clean up the child nodes.
void _YQVVRenderer::_ChangeNodeStatus(_RendYQVVGraphNode* n, std::uint32_t s, std::int32_t action, bool release,
                                      bool children, std::int32_t timeStart, std::int32_t timeEnd, bool cleanup) {
    if (release) _ReleaseNodeExtInfo(n);
    const bool server = streaming.server != 0;
    const bool force = streaming.resendMarks != 0;
    RASTKey key = NodeKey(*n);
    key.start = timeStart;
    key.end = timeEnd;
    // The marks of the octants that have no child node (the clients may hold them).
    const auto unmarkMissingChildren = [&] {
        // A node with sdp 0 cannot be divided further, so it has no octants to unmark.
        if (n->sdp() == 0) return;
        for (int i = 0; i < 8; ++i) {
            if (n->children[i]) continue;
            RASTKey c = key;
            // A child's coordinate is twice the parent's plus its octant bit: parent (3, 3, 3) and
            // octant 5 give (7, 6, 7). The doubling is done unsigned because signed overflow would
            // be undefined.
            c.pos[0] = std::int32_t(std::uint32_t(key.pos[0]) * 2u + std::uint32_t(i & 1));
            c.pos[1] = std::int32_t(std::uint32_t(key.pos[1]) * 2u + std::uint32_t(i >> 1 & 1));
            c.pos[2] = std::int32_t(std::uint32_t(key.pos[2]) * 2u + std::uint32_t(i >> 2 & 1));
            c.pos.level = std::int8_t(key.pos.level - 1);
            QueueEmptyMark(c, false, force, 0);
            QueueNosurfMark(c, false, force, 0);
        }
    };
    if (server) {
        // Must be read before setStatus, since the empty mark is changed only when the node enters
        // or leaves the empty state.
        const std::uint32_t old = n->status();
        if (old == NODE_STATUS_EMPTY && s != NODE_STATUS_EMPTY) QueueEmptyMark(key, false, force, 0);
        if (old != NODE_STATUS_EMPTY && s == NODE_STATUS_EMPTY) QueueEmptyMark(key, true, force, 0);
    }
    n->setStatus(s);
    if (s == NODE_STATUS_EMPTY && n->parent) {
        const int octant = n->OctantInParent();
        // Tells the parent that this octant holds nothing; PromoteIfAllOctantsEmpty waits for all
        // eight bits.
        n->parent->setOctEmpty(n->parent->oct_empty() | (1u << octant));
    }
    if (server) {
        // An invalidated node is no longer known to be empty or without surface, so both marks are
        // withdrawn.
        if (action == 9 || s == NODE_STATUS_INVALIDATED) {
            QueueEmptyMark(key, false, force, 0);
            QueueNosurfMark(key, false, force, 0);
            const _Entity* e = GetEntity(n->entityId);
            if (action == 9 && children && e && n->sdp() <= e->nodeSdpRange[0]) unmarkMissingChildren();
        }
        switch (action) {
            case 9: QueueNodeInvalidation(key, n->streamedToCamMask, force); break;
            case 11: QueueEmptyMark(key, true, force, 0); break;
            case 12: QueueEmptyMark(key, false, force, 0); break;
            case 13: QueueNosurfMark(key, true, force, 0); break;
            case 14: QueueNosurfMark(key, false, force, 0); break;
            default: break;
        }
    }
    if (children) {
        for (_RendYQVVGraphNode* child : n->children)
            if (child) _CleanupNode(child, true, cleanup, nullptr);
        if (server) unmarkMissingChildren();
    }
}

// Reserves the extended info for a node about to be loaded and fills in its position and level.
// Returns its id, or -1 without a renderer or a free record.
std::int32_t _YQVVRenderer::_AddRAtomExtInfo(_RendYQVVGraphNode* n, const LoadRequest& request) {
    if (!rv) return -1;
    const std::int32_t id = rv->renderResources.extInfos.Add();
    if (id < 0) {
        Colour(TLogColor::LightRed, "Error: _YQVVRenderer::_AddRAtomExtInfo: Failed to allocate new ei!\n");
        return -1;
    }
    // Stored in the node at once, so that a load failing later can give the record back through
    // _ReleaseNodeExtInfo.
    n->eidx = id;
    _RAtomExtendedInfo* x = rv->renderResources.extInfos.Get(id);
    const std::int32_t coarsest = request.source ? request.source->streamInfo.ra_msdp_range[1] : 0;
    // The level relative to the source's range bound, kept to five bits. With sdp 10 and a bound
    // of -5 this is 2; a difference of -1 would wrap to 31.
    const std::int32_t offset = (std::int32_t(n->sdp()) - 13 - coarsest) & 31;
    x->word0 = std::uint32_t(offset);
    x->word1 = n->sdp() & 31u;
    x->firstTSegm = 0;
    for (int a = 0; a < 3; ++a) x->pos[a] = n->pos[a];
    x->lfInfoKind = 0;
    // A hot volume (an entity with a transform, seen by the first active camera) keeps
    // its render atoms' own transform, so a moving entity draws where it is now.
    const int first = FirstSetBit(cameras.active_cam_mask);
    if (first >= 0 && request.entity && request.entity->rootCells &&
        request.entity->rootCells->cams[first].transformed) {
        x->hasTransform = true;
        // The record's own copy names no scene transform: a matrix with id -1.
        x->transform.SetMatrix(-1, request.entity->entityTransform.GetMatrix());
    }
    return id;
}

// Brings one node's data for the given time into video memory. Returns 0 when the node is settled:
// loaded, freed, or known to have nothing to draw. Returns -1 when a limit, a failed step, a
// deferral or absent data prevents that. The stages run from lookup through limit checks and
// reading to reservation and upload, so the cheap refusals come before anything is reserved.
int _YQVVRenderer::_LoadNodeYQVVRenderData(_RendYQVVGraphNode* n, LoadRequest& req, std::int32_t& lowest,
                                           std::int32_t time, bool deferred, VRAMMultiDataConsumer& consumer) {
    if (n->status() == NODE_STATUS_FREED) return 0;
    const bool client = streaming.client != 0;
    const bool server = streaming.server != 0;
    _ReleaseNodeExtInfo(n);
    // The end of the range is exclusive. A node without cached times has -1 for both, so this
    // holds for it at every time.
    if (time < n->dataTimeStart || time >= n->dataTimeEnd) _ReleaseStreamResource(n, false);
    _ReleaseOutStreamResource(n);
    if (!req.source || !req.source->coder || !req.entity) return -1;
    _Source& source = *req.source;
    Coder& coder = *source.coder;
    const std::int32_t ratl = _GetNodeRATLIndex(source, n);
    std::int32_t st = -1;
    if (ratl >= 0) {
        // While the time stays inside the cached range, the state search is skipped.
        if (n->videoRangeIndex >= 0 && time >= n->dataTimeStart && time < n->dataTimeEnd) {
            st = n->videoRangeIndex;
        } else {
            st = StateAt(coder, ratl, time);
            const Coder::_RAtomStateRec* found = st >= 0 ? coder.GetState(ratl, st) : nullptr;
            // Caches the outcome of the search; -1 records that the timeline has no state for this
            // time.
            n->videoRangeIndex = found ? st : -1;
            n->dataTimeStart = found ? found->start : -1;
            n->dataTimeEnd = found ? found->end : -1;
        }
    }
    Coder::_RAtomStateRec* s = st >= 0 ? coder.GetState(ratl, st) : nullptr;
    // A node above the entity's lowest sdp may still have finer children, so its data is not
    // final. With a lowest sdp of 5, a node at 6 gets DATA and one at 5 gets TERM_DATA.
    const std::uint32_t dataStatus =
        n->sdp() > req.entity->nodeSdpRange[0] ? NODE_STATUS_DATA : NODE_STATUS_TERM_DATA;
    if (s && s->HasData()) {
        // The renderer's own limits, checked before anything is reserved: a state
        // that fails them is not loaded and the node keeps its status.
        const std::int32_t t = std::max<std::int32_t>(s->tsegm.h.count, 0);
        if (t > 0) {
            const _RAtomTSegmMan::_Mat* mat = rv ? rv->renderResources.tsegmMan.GetMat(0) : nullptr;
            if (!mat) return -1;
            if (s->tsegm.h.width > mat->tsegmSize[0] || s->tsegm.h.height > mat->tsegmSize[1]) {
                if (First(gTooSmallLogged))
                    Colour(TLogColor::LightRed,
                           fmt::format("Error: _YQVVRenderer::_LoadNodeYQVVRenderData: Renderer's RAtom tsegms too small "
                                       "with {}x{} samples while the stream's tsegm are {}x{} samples.\n",
                                       mat->tsegmSize[0], mat->tsegmSize[1], int(s->tsegm.h.width),
                                       int(s->tsegm.h.height)));
                return -1;
            }
            if (t > kMaxStateTSegms) {
                if (First(gTooManyLogged))
                    Colour(TLogColor::LightRed,
                           fmt::format("Error: _YQVVRenderer::_LoadNodeYQVVRenderData: There are too many tsegms in the "
                                       "streamed RAtom state: {} required, {} provided by the renderer (hard-coded, can "
                                       "be fixed trivially).\n",
                                       t, kMaxStateTSegms));
                return -1;
            }
            // The sample format is judged by the texel upload, which reports a format it
            // cannot take; the failed load then invalidates the node.
        }
        const std::int32_t storedGelms = s->geom.h.gelmCount;
        // Only gelms of 8 bytes go on to counting, sorting and upload.
        if (storedGelms > 0 && s->geom.h.bytesPerGElm != 8) return -1;
        if (!s->IsDataLoaded()) {
            // A deferred request must not read from the source. The node is invalidated together
            // with its children.
            if (deferred) {
                _ChangeNodeStatus(n, NODE_STATUS_INVALIDATED, 9, true, true, 0, 1, true);
                return -1;
            }
            const int mode = client ? Grouping() : 0;
            if (coder._SeekAndLoadRAtomStateData(s->sourceFile, ratl, st, false, mode) != 0) {
                _ChangeNodeStatus(n, NODE_STATUS_INVALIDATED, 9, true, true, 0, 1, true);
                return -1;
            }
        }
        // Set before the upload; a failure further down replaces it with INVALIDATED.
        n->setStatus(dataStatus);
        std::int64_t g = storedGelms;
        // With grouping on, the stored count is replaced by the one the coder finds, so that the
        // chunks reserved below fit what is uploaded.
        if (Grouping() != 0 && (s->geom.h.encoding >> 4) != 4 && g > 0) {
            const std::int64_t counted = coder.CountRAtomSiblingIdx(ratl, st, Grouping());
            if (counted < 0) return -1;
            g = counted;
        }
        bool usableBuffer = false;
        if (rv)
            for (std::int32_t i = 0; i < rv->quadBuffers.slots.End() && !usableBuffer; ++i)
                if (const _CompiledQuadBuffer* b = rv->quadBuffers.Get(i); b && b->IsAllocated()) usableBuffer = true;
        // Gelms are reserved in chunks of 1024, rounded up: 1024 need one chunk and 1025 need two.
        // Without an allocated quad buffer the value is -1 and the gelm upload is skipped.
        const std::int32_t c = usableBuffer ? std::int32_t((g + 1023) / 1024) : -1;
        bool sorted = false;
        // A sort that cannot run (still-encoded or wide gelms) warns once and leaves the
        // order as stored: the atom draws the same, only less front to back.
        const auto sortForOcclusion = [&] {
            if (occlusionSort == 1 || occlusionSort == 2)
                (void)s->geom.SortGElmsByOcclusion(coder.Pool(), occlusionSort == 1);
        };
        // A state that needs neither tsegms nor chunks takes no video memory and no extended info,
        // yet still counts as loaded.
        if (t > 0 || c > 0) {
            if (deferred) {
                _ChangeNodeStatus(n, NODE_STATUS_INVALIDATED, client ? -1 : 9, false, false, 0, 1, false);
                return -1;
            }
            // Comes first because both uploads below are given its id.
            const std::int32_t x = _AddRAtomExtInfo(n, req);
            bool ok = x >= 0;
            if (ok) {
                const VRAMResourceChoice v = _AllocVRAMResource(
                    n, std::int32_t(n->minUsageListIdEP()) + 1, lowest, std::max(c, 0), t);
                // Only what was asked for can fail: with no tsegms a missing material does not
                // matter, and with no chunks a missing buffer does not.
                ok = !(t > 0 && v.material < 0) && !(c > 0 && v.buffer < 0);
                if (ok && t > 0) ok = _LoadTSegms(n, coder, ratl, st, x, v, time, consumer) == 0;
                if (ok && c > 0) {
                    // The order has to be settled before the upload that follows.
                    sortForOcclusion();
                    sorted = true;
                    ok = _UploadYQVVRAtomGChunks(n, coder, ratl, st, x, v, std::int32_t(g), consumer) == 0;
                }
            }
            if (!ok) {
                // The release flag gives back the extended info taken above. A client passes -1
                // and so requests no message.
                _ChangeNodeStatus(n, NODE_STATUS_INVALIDATED, client ? -1 : 9, true, false, 0, 1, false);
                return -1;
            }
            // A negative size counts as 0, so it cannot lower the frame's total.
            frameLoad.loadedBytes += std::int64_t(std::max(0, s->tsegm.h.decodedSize)) + std::max(0, s->geom.decodedSize);
        }
        // A server streams the gelms even when it uploads none (no quad buffer, nothing
        // to reserve): they go out in depth order too. The sort is stable, so sorting
        // twice changes nothing and an upload's sort stands.
        if (server && !sorted) sortForOcclusion();
        ++loadStats.loadedNodes;
        return 0;
    }
    // The state exists but holds no data, so there is nothing to draw here. A server announces
    // that with action 13, a nosurf mark. The node still gets a data status, and the call
    // succeeds.
    if (s) {
        std::int32_t action = 13;
        if (client) {
            if (source.nosurfMarks.Contains(NodeKey(*n))) {
                if (First(gNosurfBugLogged))
                    LegacyLog().PutText("BUG: _YQVVRenderer::_LoadNodeYQVVRenderData: No renderable data RAST in node "
                                        "with NOSURF mark - why is it processed here instead of in the scan-phase?\n");
            } else if (First(gNoRendBugLogged)) {
                LegacyLog().PutText("BUG: _YQVVRenderer::_LoadNodeYQVVRenderData: Client should not receive any "
                                    "no-rend-data RASTs - these should be all covered with MARK_NOSURF marks/messages "
                                    "received from Server!\n");
            }
            action = -1;
        }
        _ChangeNodeStatus(n, dataStatus, action, false, false, 0, 1, false);
        return 0;
    }
    // Without a state, a client can settle the node only from marks it holds: an empty mark makes
    // it EMPTY, a nosurf mark gives it a data status.
    if (client) {
        const RASTKey key = NodeKey(*n);
        if (source.emptyMarks.Contains(key)) {
            _ChangeNodeStatus(n, NODE_STATUS_EMPTY, -1, false, false, 0, 1, false);
            return 0;
        }
        if (source.nosurfMarks.Contains(key)) {
            _ChangeNodeStatus(n, dataStatus, -1, false, false, 0, 1, false);
            return 0;
        }
        return -1;  // the client waits for the server's data
    }
    (void)server;
    // A timeline without a state for this time leaves the node on STANDBY, since another time may
    // have data. Without any timeline the position is EMPTY, which _ChangeNodeStatus also notes in
    // the parent.
    _ChangeNodeStatus(n, ratl >= 0 ? NODE_STATUS_STANDBY : NODE_STATUS_EMPTY, 11, false, false, 0, 1, false);
    return -1;
}

// Turns a record from a priority list into a load request, subject to the frame's budget. Each
// path returns 0, so the result does not tell whether a request was queued.
int _YQVVRenderer::QueueNodeLoad(NodeCameraRecord* r, std::uint32_t list) {
    _RendYQVVGraphNode* n = r ? r->node : nullptr;
    if (!n) return 0;
    // Urgent records skip both the size tests and the budget, so they are never over it.
    const bool urgent = list == 1 || (list == 2 && urgentList2);
    if (!urgent) {
        // A child is wanted only if its parent is too large for some camera; a root has no parent
        // to ask.
        if (n->parent && !n->parent->Flag(_RendYQVVGraphNode::kTooLrgForSome)) return 0;
        if (n->Flag(_RendYQVVGraphNode::kTooSmallForAll)) return 0;
    }
    _Entity* e = GetEntity(n->entityId);
    _Source* src = e ? GetSource(e->sourceIndex) : nullptr;
    if (!e || !src) return 0;
    const bool coderSource = src->coder != nullptr;
    const bool client = streaming.client != 0;
    bool over = false;
    if (!urgent) {
        // Compares what earlier requests used, before this one is added. With 9.8 used of a budget
        // of 10, a node costing 1.0 still gets in, and the next one is over.
        over = coderSource ? frameLoad.streamRequests >= compileStats.streamBudget
                           : frameLoad.dbCost >= float(compileStats.dbBudget);
    }
    if (streaming.server && !over) {
        const ClientSlot& slot = streaming.slots[r->camera()];
        // Done before the kListedForLoad test because entries are per camera: a node already
        // listed for loading must still be streamed to the other clients that want it.
        if (slot.clientId >= 0 && slot.streamState != 3) (void)AppendStreamEntry({n, r->word});
    }
    if (n->Flag(_RendYQVVGraphNode::kListedForLoad)) return 0;
    LoadRequest req;
    req.node = n;
    req.entity = e;
    req.source = src;
    // Clients use time 0, the same time at which their stored state is looked up below.
    req.time = client ? 0 : e->streamTime;
    bool marked = false, missing = false;
    if (!coderSource) {
        ++frameLoad.dbRequests;
        float cost = 1.0f;
        const AABBi& eb = e->aabb;
        // An entity whose box is inverted in x keeps the full cost of 1.
        if (eb.max[0] >= eb.min[0]) {
            const std::int64_t edge = std::int64_t{1} << (n->sdp() & 31u);
            std::int64_t ext[3];
            bool positive = true;
            for (int a = 0; a < 3; ++a) {
                // Clips the node's cube to the entity's box, in 64 bits because position plus edge
                // may exceed 32.
                const std::int64_t lo = std::max<std::int64_t>(n->pos[a], eb.min[a]);
                const std::int64_t hi = std::min<std::int64_t>(std::int64_t{n->pos[a]} + edge, eb.max[a]);
                ext[a] = hi - lo;
                positive = positive && ext[a] > 0;
            }
            double t = 0.0;
            if (positive) {
                std::sort(ext, ext + 3);
                // The two largest extents after sorting, as a share of one cube face. With edge 32
                // and an overlap of 32 x 16 x 4 this is 512 / 1024 = 0.5.
                t = double(ext[2]) * double(ext[1]) / (double(edge) * double(edge));
            }
            // The floor of 0.05 also applies to a node outside the box, so no request is free.
            cost = float(std::max(t, 0.05));
        }
        frameLoad.dbCost += cost;
        if (!over) {
            ++frameLoad.dbInBudget;
            frameLoad.dbCostInBudget += cost;
        }
    } else if (client) {
        const RASTKey key = NodeKey(*n);
        if (src->emptyMarks.Contains(key) || src->nosurfMarks.Contains(key)) {
            // A mark already answers the request, so it uses no stream budget and is not deferred
            // even when the budget is spent.
            marked = true;
        } else {
            const std::int32_t ratl = _GetNodeRATLIndex(*src, n);
            const std::int32_t st = ratl >= 0 ? StateAt(*src->coder, ratl, 0) : -1;
            if (st >= 0) {
                ++frameLoad.streamRequests;
                if (!over) ++frameLoad.streamInBudget;
            } else {
                // The client holds no state for this node yet; the request is queued as deferred,
                // so the load will not read or reserve anything.
                missing = true;
            }
        }
    } else {
        ++frameLoad.streamRequests;
        if (!over) ++frameLoad.streamInBudget;
    }
    // Falls with the list number: list 1 weighs 1019, list 127 weighs 512 and list 254 weighs 0.
    const std::int64_t weight = std::int64_t((254 - std::int64_t(list)) * 1024 / 254);
    (coderSource ? frameLoad.streamWeight : frameLoad.dbWeight) += weight;
    req.deferred = (over && !marked) || missing;
    // Nothing builds render atoms from database requests yet: they take no extended
    // info (one would leak per request and frame).
    std::vector<LoadRequest>& target =
        coderSource ? streamRequests_ : (over && !marked ? dbDeferredRequests_ : dbRequests_);
    try {
        target.push_back(req);
    } catch (const std::bad_alloc&) {
        return 0;  // the node stays listed and is queued again next frame
    }
    return 0;
}

// Returns false when memory runs out, leaving the list unchanged. QueueNodeLoad ignores that
// result, so the entry is then dropped while the node's own load request goes on.
bool _YQVVRenderer::AppendStreamEntry(const StreamEntry& entry) {
    if (streamList_.size() == streamList_.capacity()) {
        // Asks for at least one place more than the present capacity, counted as no less than 2:
        // an empty list asks for 3.
        const std::int64_t want = RoundUpCapacity(std::int64_t(std::max<std::size_t>(streamList_.capacity(), 2)) + 1);
        try {
            streamList_.reserve(std::size_t(want));
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    streamList_.push_back(entry);
    return true;
}

}  // namespace YQRendVolume
