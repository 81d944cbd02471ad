// The load phase of a renderer frame: the priority lists are walked from the most
// urgent list, needed nodes are queued and the streamed requests loaded in queue order;
// on a server nodes with data go to the stream list.
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include "kq_t/TFmt.h"
#include "kq_t/TLogStream.h"

#include "Core/Thread/YQLog.h"

#include <algorithm>
#include <chrono>

namespace YQRendVolume {

namespace {

// The steady clock does not jump when the system time is set, so differences between two calls are
// never negative. Its starting point is arbitrary; the value is not a time of day.
std::int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Keeps the name as a bare pointer, so it must outlive the timer, as a literal does. After Stop
// the destructor calls StopTimer once more and drops the result.
struct NamedTimer {
    const char* name;
    explicit NamedTimer(const char* n) : name(n) { yq::YQLog::Get().StartTimer(name); }
    ~NamedTimer() { (void)yq::YQLog::Get().StopTimer(name); }
    double Stop() const { return yq::YQLog::Get().StopTimer(name); }
};

}  // namespace

// The order matters: list 2 is sorted before the walk, the walk fills the queues before they are
// loaded, and released nodes are freed last because the queues hold plain node pointers. The
// result is the value of the load phase timer.
double _YQVVRenderer::Update(void* unused, VRAMMultiDataConsumer& consumer) {
    (void)unused;
    NamedTimer timer("NEW/YQVVRenderer - Load Phase");
    ExecTimeAnomalyScope scope(updateSite, "Update", frameInfo.frameIndex);
    // The counters cover one frame. FeedNodeLimiter reads them, so it has to run after this call
    // and before the next one clears them.
    frameLoad = FrameLoadStats{};
    const std::int64_t nowUs = NowUs();
    // Time goes in as milliseconds and the frame as its low 32 bits, never negative: frame
    // 4294967301 is passed as 5.
    ReleaseQueuedEntityIds(nowUs / 1000, std::int64_t(std::uint32_t(frameInfo.frameIndex & 0xffffffff)));

    // List 2 (children of supernodes) runs from the smallest LOD value to the largest.
    std::vector<NodeCameraRecord*>& sorted = node_man.sortScratch;
    sorted.clear();
    for (NodeCameraRecord* r = node_man.ListHead(2); r; r = r->next) sorted.push_back(r);
    if (!sorted.empty()) {
        std::sort(sorted.begin(), sorted.end(), [](const NodeCameraRecord* a, const NodeCameraRecord* b) {
            return a->lodPriority() < b->lodPriority();
        });
        // The linked list is sorted through an array of its records, and the new order is then
        // written back into the links, which the walk below follows.
        node_man.RelinkList(2, sorted);
    }
    sorted.clear();

    streamRequests_.clear();
    dbRequests_.clear();
    dbDeferredRequests_.clear();
    streamList_.clear();

    // List 0 is not walked. `r->next` is read after the body, so nothing called there may unlink
    // the record.
    for (std::uint32_t list = 1; list < kNoPriority; ++list) {
        for (NodeCameraRecord* r = node_man.ListHead(list); r; r = r->next) {
            _RendYQVVGraphNode* n = r->node;
            const std::uint32_t st = n->status();
            // This is where nodes that _InvalidateNodeTree marked get queued again, provided they
            // have a record in a walked list.
            if (st == NODE_STATUS_NEW || st == NODE_STATUS_INVALIDATED) {
                QueueNodeLoad(r, list);
            } else if (IsDataStatus(st) && streaming.server) {
                const int cam = r->camera();
                const ClientSlot& slot = streaming.slots[cam];
                const bool streamed = (n->streamedToCamMask >> cam & 1u) != 0;
                const bool urgent = list == 1 || (list == 2 && urgentList2);
                // A node goes to a camera's client only once and only if the slot has a client. In
                // stream state 3 a record in list 5 waits, list 1 still passes, and list 2 passes
                // only with `urgentList2`.
                if (!streamed && slot.clientId >= 0 && !(slot.streamState == 3 && !urgent))
                    (void)AppendStreamEntry({n, r->word});
            }
            n->SetFlag(_RendYQVVGraphNode::kListedForLoad, true);
        }
    }

    {
        ExecTimeAnomalyScope loadScope(loadSite, "LoadRenderData", frameInfo.frameIndex);
        const std::int64_t start = NowUs();
        std::int32_t lowest = INT32_MAX;
        for (LoadRequest& req : streamRequests_)
            (void)_LoadNodeYQVVRenderData(req.node, req, lowest, req.time, req.deferred, consumer);
        frameLoad.streamLoadUs = NowUs() - start;
    }

    // Slot 0 holds the database figures and slot 1 the streamed ones, the same numbering the node
    // limiter calls below use.
    CompileStats::Slot& db = compileStats.slots[0];
    CompileStats::Slot& vv = compileStats.slots[1];
    db.seen = frameLoad.dbRequests;
    db.weight = frameLoad.dbWeight;
    db.loaded = frameLoad.dbInBudget;
    db.time = frameLoad.dbLoadTime[0] + frameLoad.dbLoadTime[1];
    db.amount = frameLoad.dbLoadCount;
    vv.seen = frameLoad.streamRequests;
    vv.weight = frameLoad.streamWeight;
    vv.loaded = frameLoad.streamInBudget;
    vv.time = frameLoad.streamLoadUs;
    vv.amount = frameLoad.loadedBytes;
    ++compileStats.frames;

    StreamNodes();
    _FreeReleasedNodes();

    const std::int32_t n = frameLoad.dbRequests;
    const float c = frameLoad.dbCost;
    if (n > 10 && float(n) > compileCostRatio * c * 1.2f) {
        LegacyLog()
            .PutColor(TLogColor::LightYellow)
            .PutText("Interesting RA compile cost ratio: required_prep=")
            .PutText(TFmt::Int(n))
            .PutText(":")
            .PutText(TFmt::Float(c, 2, false))
            .PutText(" .. actually_prep=")
            .PutText(TFmt::Int(frameLoad.dbInBudget))
            .PutText(":")
            .PutText(TFmt::Float(frameLoad.dbCostInBudget, 2, false))
            .PutText("\n")
            .PutColor(TLogColor::Grey);
        // Adopting the new ratio keeps a steady load from being reported each frame. At ratio 1.05
        // and cost 10, 30 requests exceed 12.6 and are logged; the ratio becomes 3, and the next
        // limit is about 35.8.
        compileCostRatio = std::min(float(n) / std::max(c, 1.0f), 10.0f);
    }
    // Without new peaks the ratio drifts back towards 1.05, where 1% lost equals the 0.0105 added.
    compileCostRatio = compileCostRatio * 0.99f + 0.0105f;
    return timer.Stop();
}

void _YQVVRenderer::ApplyNodeLimits(const NodeLimiter& limiter) noexcept {
    compileStats.dbBudget = limiter.GetLimit(0);
    compileStats.streamBudget = limiter.GetLimit(1);
}

void _YQVVRenderer::FeedNodeLimiter(NodeLimiter& limiter) const {
    const FrameLoadStats& f = frameLoad;
    // The cost is passed in thousandths, 2.5 as 2500. Negative values are cut to 0 first, since
    // the unsigned conversion would not keep them small.
    limiter.SetItemCounts(0, f.dbRequests, std::uint64_t(std::max(f.dbCost, 0.0f) * 1000.0f));
    limiter.RecordMeasurements(0, f.dbInBudget, double(f.dbLoadTime[0] + f.dbLoadTime[1]),
                               std::uint64_t(std::max<std::int64_t>(f.dbLoadCount, 0)));
    limiter.SetItemCounts(1, f.streamRequests, std::uint64_t(std::max(f.streamRequests, 0)));
    limiter.RecordMeasurements(1, f.streamInBudget, double(f.streamLoadUs),
                               std::uint64_t(std::max<std::int64_t>(f.loadedBytes, 0)));
    // The limiter gets the view of the first active camera; with none active SetCamera is not
    // called.
    if (const int first = FirstSetBit(cameras.active_cam_mask); first >= 0) limiter.SetCamera(cameras.cam[first].view);
}

}  // namespace YQRendVolume
