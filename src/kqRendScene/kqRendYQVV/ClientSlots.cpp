// Client slots: opening and closing a client's slot, the slot record's operations,
// queueing actions into a slot, the idle test and the frame-completion action; and the
// server's reception of a client's player bubble.

#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"
#include "Core/Thread/AppTime.h"

#include "kq_t/TLogStream.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>

namespace YQRendVolume {

namespace {

// An empty table with the mark tables' sizing: at least 16 buckets once it holds a
// key, growing by the factor 1.6, never shrinking or freed by removals.
void SetUpMarkTable(RASTHashTable& t) {
    t.SetUp(RASTHashTable::kMinBuckets, true, RASTHashTable::kGrowFactor, 0.0, false);
}

// True only when all three components are finite, so one NaN or infinity in any of them makes the
// vector fail.
bool FiniteVec(const yq::Vec3f& v) noexcept {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Tests each float of the shape that is sorted or stored later. The check on detailSize also
// protects the sort in ReceivePlayerBubbleOnServer: a NaN there would break the strict ordering
// std::stable_sort relies on.
bool ShapeIsSound(const LodPriorityBubbleSystem::PlayerBubble::Shape& s) noexcept {
    return FiniteVec(s.capsule.o) && FiniteVec(s.capsule.r) && std::isfinite(s.capsule.length) &&
           std::isfinite(s.capsule.radius) &&
           FiniteVec(s.velocity) && FiniteVec(s.damped) && std::isfinite(s.damping) && std::isfinite(s.detailSize) &&
           std::isfinite(s.zero);
}

}  // namespace

// Ends the client's use of the slot but keeps the capacity of the action vector for the next
// client. minRasts, maxRasts and byteBudget stay as they were; Open sets the first two again, and
// Reset zeroes all three.
void ClientSlot::Close() {
    clientId = kFreeClientId;
    counter = 0;
    actions.clear();
    emptyMarks.Clear();
    nosurfMarks.Clear();
    streamState = 0;
    flowFactor = 1.0f;
}

// Starts from a closed slot, so no action or mark of an earlier client reaches the new one.
// limits, when given, must point at two values, the minimum first; null selects the defaults.
void ClientSlot::Open(std::int64_t id, const std::int32_t* limits) {
    Close();
    clientId = id;
    SetUpMarkTable(emptyMarks);
    SetUpMarkTable(nosurfMarks);
    minRasts = limits ? limits[0] : kDefaultMinRasts;
    maxRasts = limits ? limits[1] : kDefaultMaxRasts;
    streamState = 0;
    flowFactor = 1.0f;
}

void ClientSlot::Reset() {
    // Swapping with an empty temporary gives the vector's storage back, which the clear() in Close
    // does not do.
    std::vector<ClientSyncAction>().swap(actions);
    emptyMarks.Clear();
    nosurfMarks.Clear();
    clientId = kFreeClientId;
    counter = 0;
    minRasts = 0;
    maxRasts = 0;
    byteBudget = 0;
    streamState = 0;
    flowFactor = 1.0f;
}

// Returns 0 once the action is queued, and -1 when the slot lookup gives nothing or memory runs
// out. A null pos is stored as the origin.
int _YQVVRenderer::QueueSlotAction(int slot, std::int32_t kind, const std::int32_t pos[3], std::int32_t level,
                                   std::int32_t entity, const void* data) {
    ClientSlot* s = GetClientSlot(slot);
    if (!s) return -1;
    ClientSyncAction a;
    a.kind = kind;
    a.rast.pos[0] = pos ? pos[0] : 0;
    a.rast.pos[1] = pos ? pos[1] : 0;
    a.rast.pos[2] = pos ? pos[2] : 0;
    a.rast.pos.level = static_cast<std::int8_t>(level);
    // The id is narrowed to 16 bits, so one that is negative or above kMaxEntityIds is stored as
    // 0xffff instead of being truncated to some other entity's id: -1 becomes 65535 by choice, not
    // by wrap-around.
    a.rast.pos.entityId = entity < 0 || entity > kMaxEntityIds ? std::uint16_t{0xffff} : static_cast<std::uint16_t>(entity);
    a.data = data;
    try {
        // If push_back cannot grow the vector it leaves the queue as it was, so the caller can
        // carry on after the -1.
        s->actions.push_back(a);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 0;
}

// A slot holds the answer back only if its camera bit is set, it has a stream and its streamState
// is not 3. With no active camera the result is therefore true.
bool _YQVVRenderer::AllClientsIdle() const noexcept {
    for (int i = 0; i < kSlotCount; ++i) {
        if (!(cameras.active_cam_mask >> i & 1u)) continue;
        const ClientSlot& s = streaming.slots[i];
        if (s.HasStream() && s.streamState != 3) return false;
    }
    return true;
}

// Does nothing unless this renderer has a streaming server and flag is set. It skips the same
// slots that AllClientsIdle counts as idle, and a failure for one client is logged without
// stopping the loop for the others.
void _YQVVRenderer::QueueFrameCompletion(bool flag) {
    if (!streaming.server || !flag) return;
    const std::int32_t zero[3] = {0, 0, 0};
    for (int i = 0; i < kSlotCount; ++i) {
        if (!(cameras.active_cam_mask >> i & 1u)) continue;
        const ClientSlot& s = streaming.slots[i];
        if (!s.HasStream() || s.streamState == 3) continue;
        if (QueueSlotAction(i, kActionFrameCompletion, zero, 0, 0, nullptr) != 0) {
            LegacyLog()
                .PutColor(TLogColor::LightRed)
                .PutText("Error: _YQVVRenderer::QueueFrameCompletion: Failed to queue the frame completion for client #")
                .PutInt(i)
                .PutText("\n")
                .PutColor(TLogColor::Grey);
        }
    }
}

void _YQVVRenderer::OpenClientSlots(const std::int32_t* slots, const std::int64_t* ids, std::int32_t count,
                                    const CameraRecord* camera) {
    if (count <= 0 || !slots || !ids) return;
    CameraRecord cam;
    if (camera) {
        cam = *camera;
    } else {
        // The local view settings stand in until the client's own camera arrives.
        constexpr float kDegToRad = 0.017453292519943295f;
        // The horizontal angle is the vertical one scaled by the aspect ratio: at 1600 x 800 a
        // fovY of 0.8 gives 1.6. Without a usable height the ratio is 1.
        cam.fov[0] = common.fovY * (rv && rv->renderSize[1] > 0 ? float(rv->renderSize[0]) / float(rv->renderSize[1]) : 1.0f);
        cam.fov[1] = common.fovY;
        // Written as !(x > 0) so that NaN takes the fallback as well as zero and negative angles;
        // infinity is caught by the second test.
        if (!(cam.fov[0] > 0.0f) || !std::isfinite(cam.fov[0])) cam.fov[0] = 90.0f * kDegToRad;
        if (!(cam.fov[1] > 0.0f) || !std::isfinite(cam.fov[1])) cam.fov[1] = 60.0f * kDegToRad;
        cam.extra[0] = rv && rv->zNear > 0.0f ? rv->zNear : 8192.0f;
        cam.extra[1] = rv && rv->zFar > 0.0f ? rv->zFar : 8192000.0f;
        cam.viewport[0] = rv && rv->renderSize[0] > 0 ? rv->renderSize[0] : 320;
        cam.viewport[1] = rv && rv->renderSize[1] > 0 ? rv->renderSize[1] : 200;
        if (rv) {
            cam.viewportDivisor[0] = float(std::max(rv->renderDivisor[0], 1));
            cam.viewportDivisor[1] = float(std::max(rv->renderDivisor[1], 1));
        }
    }
    cam.state |= 1u;
    for (std::int32_t k = 0; k < count; ++k) {
        const std::int32_t s = slots[k];
        // A bad slot number skips that entry alone; the other clients of the call are still
        // opened.
        if (s < 0 || s >= kSlotCount) continue;
        ClientSlot& slot = streaming.slots[s];
        slot.Close();
        slot.Open(ids[k], defaultSlotLimits);
        cameras.cam[s] = cam;
        cameras.active_cam_mask |= std::uint64_t{1} << s;
        cameras.newClientMask |= std::uint64_t{1} << s;
        for (auto& frame : camScan) frame[s] = CameraScanRecord{};
    }
}

// Takes every camera outside kept off one node. The lost cameras must be worked out before
// belongsToCamMask is narrowed, since afterwards their bits are gone and their camera records
// could not be found.
void _YQVVRenderer::DropSlotsFromNode(_RendYQVVGraphNode* n, std::uint64_t kept) {
    const std::uint64_t lost = n->belongsToCamMask & ~kept;
    n->belongsToCamMask &= kept;
    n->splitCamMask &= kept;
    n->farCamMask &= kept;
    n->outsideFrustumCamMask &= kept;
    n->streamedToCamMask &= kept;
    // Each round handles the lowest set bit and then clears it: for binary 1010, c is 1 and then
    // 3.
    for (std::uint64_t m = lost; m; m &= m - 1) {
        const int c = __builtin_ctzll(m);
        if (NodeCameraRecord* r = node_man.GetNodeCameraRecord(n, c)) node_man.RemoveNodeCameraRecord(r);
    }
    // The summary flags depend on which cameras remain, so they are derived again. With kept =
    // 0101 and farCamMask = 0111, masking leaves 0101, equal to kept, and the node now counts as
    // too small for all.
    n->SetFlag(_RendYQVVGraphNode::kTooLrgForSome, n->splitCamMask != 0);
    n->SetFlag(_RendYQVVGraphNode::kTooSmallForAll, n->farCamMask == kept);
    n->SetFlag(_RendYQVVGraphNode::kOutOfAllFrust, n->outsideFrustumCamMask == kept);
}

// Gathers the slots into one mask first, so duplicates collapse and the node graphs are walked
// once however many clients leave. Out-of-range numbers are ignored.
void _YQVVRenderer::CloseClientSlots(const std::int32_t* slots, std::int32_t count) {
    if (count <= 0 || !slots) return;
    std::uint64_t closed = 0;
    for (std::int32_t k = 0; k < count; ++k)
        if (slots[k] >= 0 && slots[k] < kSlotCount) closed |= std::uint64_t{1} << slots[k];
    if (!closed) return;
    // Computed from the active mask while the closing cameras are still in it; their bits are
    // cleared only in the last loop, after the nodes have been updated.
    const std::uint64_t kept = cameras.active_cam_mask & ~closed;

    std::vector<_RendYQVVGraphNode*> stack;
    for (std::int32_t id = 0; id < entityIds_.Length(); ++id) {
        _Entity* e = GetEntity(id);
        if (!e) continue;
        if (e->rootCells && !e->rootAabb.IsEmpty()) {
            for (RootCell& cell : e->rootCells->cells) {
                if (!cell.node) continue;
                // Depth-bounded by the graph's 5-bit depth; iterative so a deep graph
                // costs no stack.
                stack.assign(1, cell.node);
                while (!stack.empty()) {
                    _RendYQVVGraphNode* n = stack.back();
                    stack.pop_back();
                    DropSlotsFromNode(n, kept);
                    for (_RendYQVVGraphNode* c : n->children)
                        if (c) stack.push_back(c);
                }
            }
        }
        // The next client in the slot starts from the entity's unseen view of its camera
        // and is sent the entity's info, transform and dynamics.
        if (e->rootCells)
            for (std::uint64_t m = closed; m; m &= m - 1)
                e->rootCells->cams[__builtin_ctzll(m)] = EntityCameraRecord{};
        e->infoPendingClients |= closed;
        e->transformPendingClients |= closed;
        e->dynamicsPendingClients |= closed;
    }
    for (std::int32_t id = 0; id < sourceIds_.Length(); ++id)
        if (_Source* s = GetSource(id)) s->sourceInfoPendingClients |= closed;

    // The per-slot state goes last. The camera, its scan records and the player bubble return to
    // their defaults, so a later client in the slot inherits none of them.
    for (std::uint64_t m = closed; m; m &= m - 1) {
        const int s = __builtin_ctzll(m);
        streaming.slots[s].Close();
        cameras.cam[s] = CameraRecord{};
        for (auto& frame : camScan) frame[s] = CameraScanRecord{};
        playerBubbles[s] = LodPriorityBubbleSystem::PlayerBubble{};
        cameras.active_cam_mask &= ~(std::uint64_t{1} << s);
    }
}

// Accepts a bubble only as a whole: each check runs on a local copy, and playerBubbles[slot] is
// written after the last one passes. A refused bubble leaves the previous one in force. Returns 0
// or -1.
int _YQVVRenderer::ReceivePlayerBubbleOnServer(int slot, const void* bytes, std::size_t size) {
    using LodPriorityBubbleSystem::PlayerBubble;
    const std::int64_t now = yq::SteadyNowUs();
    const auto refuse = [&](const char* why) {
        // One timestamp serves all slots, so at most one refusal per five seconds is logged,
        // whichever client caused it. INT64_MIN means none yet and is tested first, because
        // subtracting it would overflow.
        if (lastBadBubbleReportMs_ == INT64_MIN || now / 1000 - lastBadBubbleReportMs_ >= 5000) {
            lastBadBubbleReportMs_ = now / 1000;
            LegacyLog()
                .PutColor(TLogColor::LightYellow)
                .PutText("Warning: _YQVVRenderer::ReceivePlayerBubbleOnServer: Client #")
                .PutInt(slot)
                .PutText(" player bubble dropped: ")
                .PutText(why)
                .PutText("\n")
                .PutColor(TLogColor::Grey);
        }
        return -1;
    };
    if (slot < 0 || slot >= kSlotCount) return refuse("no such slot");
    if (!bytes || size != sizeof(PlayerBubble)) return refuse("wrong size");
    PlayerBubble b;
    // Copied with memcpy because the received bytes need not be aligned for a PlayerBubble.
    std::memcpy(&b, bytes, sizeof b);
    // Must come before the loops below, which use count as an index bound into shapes.
    if (b.count < 0 || b.count > PlayerBubble::kMaxShapes) return refuse("bad shape count");
    for (int i = 0; i < b.count; ++i)
        if (!ShapeIsSound(b.shapes[i])) return refuse("non-finite values");
    // Evaluation takes the first shape that touches a box: the finest must come first.
    std::stable_sort(b.shapes, b.shapes + b.count,
                     [](const PlayerBubble::Shape& x, const PlayerBubble::Shape& y) { return x.detailSize < y.detailSize; });
    // Shapes past count were not checked, so they are replaced by defaults before the bubble is
    // stored.
    for (int i = b.count; i < PlayerBubble::kMaxShapes; ++i) b.shapes[i] = PlayerBubble::Shape{};
    // The server's own clock replaces whatever time the client sent.
    b.timeUs = now;
    playerBubbles[slot] = b;
    if (lastBubbleNoteMs_ == INT64_MIN || now / 1000 - lastBubbleNoteMs_ >= 30000) {
        lastBubbleNoteMs_ = now / 1000;
        LegacyLog()
            .PutText("_YQVVRenderer::ReceivePlayerBubbleOnServer: Client #")
            .PutInt(slot)
            .PutText(" player bubble received!\n");
    }
    return 0;
}

}  // namespace YQRendVolume
