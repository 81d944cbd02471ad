// The voxel streaming object: construction, the per-frame order of work in both
// roles, the rendering-frame index check, statistics, the memory report and reset.

#include "game_core/kqStreaming.h"
#include "Core/Thread/AppTime.h"

#include "game_core/kqStreamingDataLoader.h"
#include "game_core/kqStreamingLog.h"

#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"
#include "Network/Stream/NetworkStreams.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"
#include "kq_t/TFmt.h"
#include "kq_t/TLogStream.h"

#include <fmt/format.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace kqstreaming {

namespace {

// The site is built on the first call and handed out by reference, so the timing scopes of
// successive frames work on one object that lives as long as the process instead of starting
// afresh each frame.
YQRendVolume::AnomalySite& FrameSite() {
    static YQRendVolume::AnomalySite site{0.05, 5.0, 1.0};
    return site;
}

} // namespace

// The parameter is a plain 32-bit number rather than the enum, so a value beyond the four known
// ones can arrive here and gets a printable name.
const char* MsgIdxStatusName(std::uint32_t status) {
    switch (status) {
    case ALL_OK: return "ALL_OK";
    case SKIPPED: return "SKIPPED";
    case BAD_FIRST_INDEX: return "BAD_FIRST_INDEX";
    case BAD_LATER_INDEX: return "BAD_LATER_INDEX";
    default: return "invalid";
    }
}

bool PointInBox(const float p[3], const float lo[3], const float hi[3]) {
    // The test asks for "inside" and negates it, because a NaN fails both comparisons and is then
    // refused. Written as p < lo or p > hi, the same NaN would pass as inside.
    for (int a = 0; a < 3; ++a)
        if (!(p[a] >= lo[a] && p[a] <= hi[a])) return false;
    return true;
}

const char* MatrixToText(const float m[16], bool appendSeparator, int precision, float s, const char* separator) {
    // A null separator counts as an empty one, so the flag may be set without a text.
    const std::string sep = appendSeparator && separator ? separator : "";
    // The precision goes to the formatter as a run-time argument, and fmt throws on a negative
    // one; the clamp turns -1 into 0 and 20 into 12.
    const int p = std::clamp(precision, 0, 12);
    auto row = [&](float a, float b, float c, float d) { return fmt::format("({:.{}f},{:.{}f},{:.{}f},{:.{}f})", a, p, b, p, c, p, d, p); };
    // Only the first three values of the last row are scaled; m[15] is printed as it is. With s =
    // 1/8192 and a precision of 2, an m[12] of 16384 prints as 2.00. The separator also follows
    // the closing bracket, so several matrices can be joined by plain concatenation.
    const std::string text = "(" + row(m[0], m[1], m[2], m[3]) + sep + row(m[4], m[5], m[6], m[7]) + sep +
                             row(m[8], m[9], m[10], m[11]) + sep + row(s * m[12], s * m[13], s * m[14], m[15]) + ")" +
                             sep;
    // The string is local to this call, so the caller gets a duplicate instead of a pointer that
    // would dangle on return.
    return TFmt::Dup(text.c_str());
}

// ------------------------------------------------------------------ construction

void _KqStreaming::FlowControlState::SetRenderingFrame(std::int64_t frameIndex, std::int64_t now) {
    // This is the value the next frame's index check counts from, so it may be set only after the
    // current frame's check has read it.
    mRenderingFrameIdx = frameIndex;
    own.history.frameIndex = frameIndex;
    own.history.frameTime = now;
}

_KqStreaming::_KqStreaming() {
    loader_ = &GetMessageLoader();
    // Each record gets its own copy of the two time-outs, so changing a default member later does
    // not by itself reach the records.
    for (ClientRecord& r : clients) {
        r.unresponsiveTimeout = defaultUnresponsiveTimeout;
        r.unresponsiveTimeoutAlone = defaultUnresponsiveTimeoutAlone;
    }
    // The context is made once and reused until FreeBuffers. A failure is only reported: the
    // pointer stays null and the object remains usable, with messages going out uncompressed.
    cctx_ = ZSTD_createCCtx();
    if (!cctx_) {
        kqlog::Legacy(TLogColor::LightRed, "_KqStreaming::_KqStreaming: Failed to create one-time-allocated ZSTD "
                                           "compression context - all messages will be sent uncompressed!\n");
        YQ_LOG_ERROR("_KqStreaming::_KqStreaming: Failed to create one-time-allocated ZSTD compression context - all "
                     "messages will be sent uncompressed!");
    }
    dctx_ = ZSTD_createDCtx();
    if (!dctx_) {
        kqlog::Legacy(TLogColor::LightRed,
                      "_KqStreaming::_KqStreaming: Failed to create one-time-allocated ZSTD decompression context.\n");
        YQ_LOG_CRITICAL("_KqStreaming::_KqStreaming: Failed to create one-time-allocated ZSTD decompression context - "
                        "can't receive compressed messages (not a problem if none are like that, but what if?");
    }
    compressedRACache.SetCapacity(CompressedRACache::kEntries);
    // Arrival stamps are read from the receive clock and everything else from the main
    // clock: both start from one instant so their readings compare.
    flowControl.receiveClock.Update();
    flowControl.clock.Update();
    flowControl.clock.CopyTiming(flowControl.receiveClock);
    // Taken after the two clocks were aligned, so start-up times measured from it are on the same
    // base as the later readings.
    creationTime = flowControl.clock.elapsedUs;
}

// The object from GetStreaming is never deleted, so this runs only for instances created in some
// other way.
_KqStreaming::~_KqStreaming() { FreeBuffers(); }

// The language lets one thread initialise a local static while others that arrive meanwhile wait,
// so simultaneous first calls still get a single object.
_KqStreaming& GetStreaming() {
    // Never destroyed: callbacks on network threads and exit-time callers may still
    // reach it while static objects go.
    static _KqStreaming* const streaming = new _KqStreaming();
    return *streaming;
}

// Null puts the process's own loader back, so loader_ is not left null. The lock keeps the switch
// apart from code that uses the loader under the same mutex. Messages waiting in the previous
// loader are not moved over.
void _KqStreaming::SetMessageLoader(MessageLoader* loader) {
    std::lock_guard<std::mutex> g(mutex);
    loader_ = loader ? loader : &GetMessageLoader();
}

std::int64_t _KqStreaming::Now() {
    flowControl.clock.Update();
    return flowControl.clock.elapsedUs;
}

void _KqStreaming::ResetStartState() {
    startWord = 256;
    renderListsFlag = 0;
    // A newly built object starts with 1 here, so after this call a received camera is not adopted
    // until the flag is set again.
    adoptReceivedCamera = 0;
    startValue = 0;
}

void _KqStreaming::FreeBuffers() {
    // The token is retired before anything else goes. Taking its mutex waits for a callback that
    // holds it, and one that comes later finds alive false, so neither meets the pointers and
    // buffers released below.
    if (token_) {
        std::lock_guard<std::recursive_mutex> g(token_->mutex);
        token_->alive = false;
    }
    // These are borrowed pointers, so they are dropped and not deleted; whoever attached the
    // servers and streams still has to end them.
    client_ = nullptr;
    server_ = nullptr;
    sceneServer_ = nullptr;
    sceneStream_ = nullptr;
    // The mutex is not taken around this, so the caller of FreeBuffers must have the object to
    // itself.
    FreeMessageBuffers();
    if (cctx_) ZSTD_freeCCtx(cctx_);
    if (dctx_) ZSTD_freeDCtx(dctx_);
    // Cleared so that an explicit FreeBuffers followed by the destructor does not free the
    // contexts twice.
    cctx_ = nullptr;
    dctx_ = nullptr;
}

void _KqStreaming::Reset() {
    // This mutex is not recursive, so Reset must not be called by a thread that already holds it.
    std::lock_guard<std::mutex> g(mutex);
    nextSentMsgIdx = 0;
    receivedMsgCounter = 0;
    flowControl.own.Reset();
    // What the last server reported of its flow and when its last camera came belong
    // to that connection: kept, the new server would hear at once that this client
    // stalls (its camera gap counted from the old server's last camera) and this
    // client would pace its cameras by the old server's last word.
    flowControl.own.peerStatus = FlowControl::PeerStatus{};
    latestCamera = _CameraInfo{};
    // -1 means that no camera has been received yet; it goes together with the blank latestCamera
    // above.
    latestCameraReceipt = -1;
    // The lowest value stands for "not sent yet", so the first command block on the new connection
    // does not wait for the 100 ms pace.
    lastCommandsSendMs = std::numeric_limits<std::int64_t>::min();
    msgIdxTest = SenderMsgIdxConsistencyTest{};
    // Walks the record numbers up to the loader's high-water mark and releases those in use, so no
    // message of the old connection can be ingested in the new one.
    for (std::uint32_t r = 0; r < loader_->RecordHighWater(); ++r)
        if (loader_->IsInUse(std::int32_t(r))) loader_->ReleaseMessage(std::int32_t(r));
    // Left set, this would make the next connected client frame send the server a text about an
    // overflow that belongs to the old connection.
    loader_->gotFull = false;
    // Interaction events queued for the old world would edit the new one.
    interactEvents.count = 0;
    // The flags belong to queue positions, not to events. One left set would mark the next event
    // stored at that position as already begun, and it would be resumed instead of started.
    std::fill(std::begin(interactEvents.started), std::end(interactEvents.started), std::uint8_t{0});
    clientTransforms.clear();
    clientTransfLastTime = 0.0;
    clientTransfLastSize = 0;
    lastTextMessage.clear();
    FreeMessageBuffers();
}

void _KqStreaming::FreeMessageBuffers() {
    msgComprBuff.Free();
    msg_assembly_buff.Free();
    recvBuff.Free();
    // Swapping with an empty temporary gives the memory back, whereas clear() would keep the
    // capacity, which is also what GetMemoryUsage counts.
    std::vector<std::uint8_t>().swap(msgDecomprBuff);
    std::vector<std::uint8_t>().swap(comprOut_);
    std::vector<std::uint8_t>().swap(copyOut_);
    std::vector<std::uint8_t>().swap(raPayload_);
    std::vector<OrderingEntry>().swap(msg_ordering_arr);
    std::vector<std::array<std::uint8_t, 24>>().swap(rast_to_render_arr);
    compressedRACache.ReleaseAll();
}

void _KqStreaming::CleanUp(bool serving) {
    // This branch has to come before the lock below, because Reset takes the same non-recursive
    // mutex itself.
    if (!serving) {
        Reset();
        return;
    }
    // The network thread goes on handing in the clients' messages meanwhile.
    std::lock_guard<std::mutex> g(mutex);
    nextSentMsgIdx = 0;
    receivedMsgCounter = 0;
    FreeMessageBuffers();
}

// ------------------------------------------------------------------ the frame

void _KqStreaming::DoServerClientStreaming(bool isServer, std::int64_t frameIndex) {
    YQRendVolume::ExecTimeAnomalyScope scope(FrameSite(), "DoServerClientStreaming", frameIndex);
    // A cached payload belongs to the frame that made it.
    compressedRACache.ClearFrame();
    // The clock is read once and the value handed on, so the steps of one frame agree on the time;
    // frameNow holds it for those that take no time argument.
    const std::int64_t now = Now();
    frameNow = now;
    StartClientServerStreamingFrame(isServer, frameIndex, now);
    if (isServer)
        _DoServerStreaming(now);
    else
        _DoClientStreaming(now);
    static std::int64_t lastReport = std::numeric_limits<std::int64_t>::min();
    // The lowest value is tested on its own because subtracting it from now would overflow. The
    // first frame therefore reports at once, and later reports are at least 50,000,000
    // microseconds (50 s) apart: after one at 10 s, the next comes with the first frame at or
    // after 60 s.
    if (lastReport == std::numeric_limits<std::int64_t>::min() || now - lastReport >= 50000000) {
        lastReport = now;
        kqlog::Legacy(msgIdxTest.failed ? TLogColor::LightRed : TLogColor::LightGreen,
                      std::string("Successful message index tests: ") + TFmt::UInt64(msgIdxTest.succeeded, 0, '0', ',') +
                          ", failed tests: " + TFmt::UInt64(msgIdxTest.failed, 0, '0', ',') + "\n");
    }
}

void _KqStreaming::StartClientServerStreamingFrame(bool isServer, std::int64_t frameIndex, std::int64_t now) {
    // Done once per object and before SetRenderingFrame, since afterwards the index no longer
    // shows its start value. A wrong start value is only logged.
    if (!firstFrameChecked) {
        firstFrameChecked = true;
        if (flowControl.mRenderingFrameIdx == -1) {
            kqlog::Legacy(TLogColor::LightGreen,
                          "_KqStreaming::StartClientServerStreamingFrame: Early anomaly not detected - "
                          "flowControl.mRenderingFrameIdx was initialized correctly to be -1\n");
            YQ_LOG_INFO("_KqStreaming::StartClientServerStreamingFrame: Early anomaly not detected - "
                        "flowControl.mRenderingFrameIdx was initialized correctly to be -1");
        } else {
            kqlog::Legacy(TLogColor::LightRed,
                          fmt::format("_KqStreaming::StartClientServerStreamingFrame: Possible anomaly detected - "
                                      "flowControl.mRenderingFrameIdx doesn't seem to be initialized right - it should "
                                      "be -1 but it is starting being {}\n",
                                      flowControl.mRenderingFrameIdx));
            YQ_LOG_WARN("_KqStreaming::StartClientServerStreamingFrame: Possible anomaly detected - "
                        "flowControl.mRenderingFrameIdx doesn't seem to be initialized right - it should be -1 but it "
                        "is starting being {}",
                        flowControl.mRenderingFrameIdx);
        }
    }
    // While the index is -1 there is no earlier frame to count from, so the first frame is not
    // compared.
    if (flowControl.mRenderingFrameIdx != -1) {
        // After frame 41 the check expects 42. If 44 comes, that is logged and still adopted
        // below, so the next expected index is 45: one jump gives one mismatch and not a mismatch
        // in every later frame.
        const std::int64_t expected = flowControl.mRenderingFrameIdx + 1;
        const double t = yq::SteadyNowSeconds();
        if (frameIndex == expected) {
            static double lastGood = -1.0;
            // A matching index is confirmed in the log the first time and then at most every 3000
            // seconds, as this branch is the normal case in each frame.
            if (lastGood < 0.0 || t - lastGood >= 3000.0) {
                lastGood = t;
                kqlog::Legacy(TLogColor::LightGreen,
                              fmt::format("_KqStreaming::StartClientServerStreamingFrame: Later anomaly not detected - "
                                          "incoming rendFrameIdx seems to be correct ({}), it was expected to be {}\n",
                                          frameIndex, expected));
                YQ_LOG_INFO("_KqStreaming::StartClientServerStreamingFrame: Later anomaly not detected - incoming "
                            "rendFrameIdx seems to be correct ({}), it was expected to be {}",
                            frameIndex, expected);
            }
        } else {
            static double windowStart = -1.0;
            static int inWindow = 0;
            // The window opens with a mismatch and lasts 60 seconds. Its first ten mismatches are
            // logged and further ones pass silently, until a mismatch after the window's end opens
            // a new one with the count at zero.
            if (windowStart < 0.0 || t - windowStart >= 60.0) {
                windowStart = t;
                inWindow = 0;
            }
            if (inWindow < 10) {
                ++inWindow;
                kqlog::Legacy(TLogColor::LightRed,
                              fmt::format("_KqStreaming::StartClientServerStreamingFrame: Possible anomaly detected - "
                                          "incoming rendFrameIdx seems to be wrong - it was expected to be {} but is "
                                          "{}\n",
                                          expected, frameIndex));
                YQ_LOG_WARN("_KqStreaming::StartClientServerStreamingFrame: Possible anomaly detected - incoming "
                            "rendFrameIdx seems to be wrong - it was expected to be {} but is {}",
                            expected, frameIndex);
            }
        }
    }
    flowControl.SetRenderingFrame(frameIndex, now);
    // The connected clients' histories get the same index and time as the own one, so that their
    // traffic is booked on this frame. The list is used as it stands before this frame's
    // UpdateClientsRecordsOnServer.
    if (isServer)
        for (std::int32_t i = 0; i < connectedClients.count; ++i) {
            const std::int32_t s = connectedClients.slot[i];
            // The slot indexes clients directly, so an entry without a valid slot is passed over.
            if (s < 0 || s >= kClientSlots) continue;
            clients[s].flow.history.frameIndex = frameIndex;
            clients[s].flow.history.frameTime = now;
        }
}

void _KqStreaming::_DoServerStreaming(std::int64_t now) {
    frameNow = now;
    if (!server_) {
        UpdateClientsRecordsOnServer();
        if (renderer_) {
            renderer_->streaming.server = 0;
            // Nothing is sent on this path, so each slot's queue is dropped at its full current
            // length; otherwise the renderer's actions would pile up while no server is attached.
            for (int s = 0; s < kClientSlots; ++s)
                renderer_->DropClientActions(s, renderer_->streaming.slots[s].actions.size());
        }
        yq::YQLog::Get().SetValue("KqServer/Dispatcher Queue", 0.0f);
        return;
    }
    // The records are brought up to date first because ingesting, flow control and sending all
    // work on the client slots. Ingesting precedes the flow-control pass since ordering the
    // messages feeds it, and sending comes after both so that it follows this frame's state.
    UpdateClientsRecordsOnServer();
    if (renderer_) renderer_->streaming.server = 1;
    yq::YQLog::Get().StartTimer("NEW/_KqStreaming - Ingesting");
    IngestAccumulatedMessages(true, now);
    yq::YQLog::Get().StopTimer("NEW/_KqStreaming - Ingesting");
    UpdateClientsFlowControl(*this, now);
    yq::YQLog::Get().StartTimer("NEW/_KqStreaming - Sending");
    SendCameraInfo(now, localCamera);
    // Everything the renderer queued this frame is followed by the frame's completion:
    // clients apply a frame's messages only once its completion has arrived.
    if (renderer_) renderer_->QueueFrameCompletion(true);
    SendYQVVStuffToAllClients();
    yq::YQLog::Get().StopTimer("NEW/_KqStreaming - Sending");
    // Disconnecting waits until the ingest and send steps have finished with the client slots for
    // this frame.
    DisconnectMessedupClients();
}

void _KqStreaming::_DoClientStreaming(std::int64_t now) {
    frameNow = now;
    // Without a connected stream the frame ends here: nothing is ingested or sent, and only
    // frameNow has changed.
    if (!client_ || client_->GetState() != yq::network::ClientStream::ClientState::Connected) return;
    if (renderer_) {
        renderer_->streaming.client = 1;
        // Taken anew in each connected frame, so a different id after a reconnect reaches the
        // renderer.
        renderer_->ownClientId = std::int64_t(client_->GetClientId());
    }
    // The flag is copied and cleared under the mutex and the text is sent after the lock is gone,
    // so the send does not hold up a thread that needs the mutex. However many messages were
    // turned away since the last frame, one text goes out.
    bool full = false;
    {
        std::lock_guard<std::mutex> g(mutex);
        full = loader_->gotFull;
        loader_->gotFull = false;
    }
    if (full)
        SendDebugTextMessage("_KqStreaming::_DoClientStreaming: message loader got full, failed to load additional "
                             "messages from network layer");
    yq::YQLog::Get().StartTimer("NEW/_KqStreaming - Ingesting");
    // Messages carried by the scene stream are applied before those waiting in the loader.
    ReceiveStreamMessages(now);
    IngestAccumulatedMessages(false, now);
    yq::YQLog::Get().StopTimer("NEW/_KqStreaming - Ingesting");
    // Volume, frequency and lag are updated before the summary, which is given the whole control
    // block and so sees this frame's values. The block stands before the sends, so what goes out
    // below follows the current flow state.
    FlowControl::PeerControl& own = flowControl.own;
    own.volume.Update(now, own.history.sentBytes, own.config);
    own.frequency.Update(now, latestCameraReceipt, own.config);
    own.lag.Update(now, own.lagSource, own.peerStatus, own.config);
    own.summary.Update(own);
    SendCameraInfo(now, localCamera);
    SendClientObjsTransforms();
    SendClientCommands(now);
    SendPlayerLodPriorityBubble();
    if (interactEvents.count >= 1) SendInteractionCommands();
}

// Searches the connected list, not the 64 records, and returns the stored slot rather than the
// position in the list: an id at entry 2 whose slot is 7 gives 7. An id that is not connected
// gives -1, which must be checked before indexing clients.
std::int32_t _KqStreaming::FindClientSlot(std::uint64_t gid) const {
    for (std::int32_t i = 0; i < connectedClients.count; ++i)
        if (connectedClients.gid[i] == gid) return connectedClients.slot[i];
    return -1;
}

// ------------------------------------------------------------------ reports

void _KqStreaming::Stats::CountReceived(const MsgHeader& h) {
    ++recvMsgs;
    // A hint that is set and differs from the length marks a compressed payload. Length 300 with
    // hint 1000 adds 300 to recvCompr and 1000 to recvTotal; length 300 with hint 0 adds 300 to
    // recvPlain and recvTotal. The total thus counts inflated payload bytes, not bytes on the
    // wire.
    if (h.hint != 0 && h.hint != h.length) {
        recvCompr += h.length;
        recvTotal += h.hint;
    } else {
        recvPlain += h.length;
        recvTotal += h.length;
    }
}

std::uint64_t _KqStreaming::GetMemoryUsage(std::vector<MemoryReportEntry>* report) {
    // Capacities are counted instead of sizes, since the buffers keep their memory between frames.
    const std::uint64_t compr = msgComprBuff.CapacityBytes();
    const std::uint64_t decompr = msgDecomprBuff.capacity();
    const std::uint64_t assembly = msg_assembly_buff.CapacityBytes();
    const std::uint64_t cache = compressedRACache.GetMemoryUsage();
    const std::uint64_t ordering = msg_ordering_arr.capacity() * sizeof(OrderingEntry);
    const std::uint64_t toRender = rast_to_render_arr.capacity() * sizeof(rast_to_render_arr[0]);
    std::uint64_t total = compr + decompr + assembly + cache + ordering + toRender;
    if (report) {
        report->push_back({"kq_streaming.msgComprBuff", compr});
        report->push_back({"kq_streaming.msgDecomprBuff", decompr});
        report->push_back({"kq_streaming.msg_assembly_buff", assembly});
        report->push_back({"kq_streaming.compressedRACache", cache});
        report->push_back({"kq_streaming.msg_ordering_arr", ordering});
        report->push_back({"kq_streaming.rast_to_render_arr", toRender});
    }
    // Only the loader's part needs the lock, so the caller must not hold the mutex. The loader is
    // given the same report pointer, null included.
    std::lock_guard<std::mutex> g(mutex);
    total += loader_->GetMemoryUsage(report);
    return total;
}

void _KqStreaming::PublishStats() {
    yq::YQLog& l = yq::YQLog::Get();
    // No calls gives -1, which cannot be mistaken for a real average of 0. The division is done in
    // double, so 7 operations in 2 calls give 3.5 here, while PrintStats divides whole numbers and
    // shows 3.
    auto avg = [](std::uint64_t total, std::uint64_t calls) { return calls ? float(double(total) / double(calls)) : -1.0f; };
    l.SetValue("kqStreaming/MSG SORT/calls", float(stats.sortCalls));
    l.SetValue("kqStreaming/MSG SORT/last msgs", float(stats.sortLastMsgs));
    l.SetValue("kqStreaming/MSG SORT/last ops", float(stats.sortLastOps));
    l.SetValue("kqStreaming/MSG SORT/msgs max", float(stats.sortMsgsMax));
    l.SetValue("kqStreaming/MSG SORT/ops max", float(stats.sortOpsMax));
    l.SetValue("kqStreaming/MSG SORT/ops total", float(stats.sortOpsTotal));
    l.SetValue("kqStreaming/MSG SORT/ops average", avg(stats.sortOpsTotal, stats.sortCalls));
    l.SetValue("kqStreaming/RAST SORT/calls", float(stats.rastCalls));
    l.SetValue("kqStreaming/RAST SORT/last RASTs", float(stats.rastLast));
    l.SetValue("kqStreaming/RAST SORT/last ops", float(stats.rastLastOps));
    l.SetValue("kqStreaming/RAST SORT/RASTs max", float(stats.rastMax));
    l.SetValue("kqStreaming/RAST SORT/ops max", float(stats.rastOpsMax));
    l.SetValue("kqStreaming/RAST SORT/ops total", float(stats.rastOpsTotal));
    l.SetValue("kqStreaming/RAST SORT/ops average", avg(stats.rastOpsTotal, stats.rastCalls));
    // The log takes floats, which hold whole numbers exactly only up to 16,777,216; larger
    // counters appear rounded here, and PrintStats gives them in full.
    l.SetValue("kqStreaming/SENT/msgs", float(stats.sentMsgs));
    l.SetValue("kqStreaming/SENT/cam infos", float(stats.sentCamInfos));
    l.SetValue("kqStreaming/SENT/plain data[B]", float(stats.sentPlain));
    l.SetValue("kqStreaming/SENT/compr data[B]", float(stats.sentCompr));
    l.SetValue("kqStreaming/SENT/decompr data[B]", float(stats.sentDecompr));
    l.SetValue("kqStreaming/SENT/total data[B]", float(stats.sentTotal));
    l.SetValue("kqStreaming/RECV/msgs:", float(stats.recvMsgs));
    l.SetValue("kqStreaming/RECV/cam infos", float(stats.recvCamInfos));
    l.SetValue("kqStreaming/RECV/plain data[B]", float(stats.recvPlain));
    l.SetValue("kqStreaming/RECV/compr data[B]", float(stats.recvCompr));
    l.SetValue("kqStreaming/RECV/decompr data[B]", float(stats.recvDecompr));
    l.SetValue("kqStreaming/RECV/total data[B]", float(stats.recvTotal));
    l.SetValue("kqStreaming/RECV/netw_thr_recv_msg_c", float(netThreadRecvMsgs));
    l.SetValue("kqStreaming/RECV/netw_thr_server_sig_c", float(netThreadServerSignals));
}

void _KqStreaming::PrintStats(bool newline) {
    // Each number is copied into a string at once, so the long line built below does not depend on
    // how long the formatter keeps its text.
    auto n = [](std::uint64_t v) { return std::string(TFmt::UInt64(v, 0, '0', ',')); };
    auto avg = [&](std::uint64_t total, std::uint64_t calls) {
        return calls ? n(total / calls) : std::string("N/A");
    };
    const char* gap = newline ? "\n" : "  ";
    const char* end = newline ? "\n" : "";
    std::string t = "MSG SORT: calls:" + n(stats.sortCalls) + "  last msgs:" + n(stats.sortLastMsgs) +
                    "  last ops:" + n(stats.sortLastOps) + "  msgs max:" + n(stats.sortMsgsMax) +
                    "  ops max:" + n(stats.sortOpsMax) + "  ops total:" + n(stats.sortOpsTotal) +
                    "  ops average:" + avg(stats.sortOpsTotal, stats.sortCalls) + gap;
    t += "RAST SORT: calls:" + n(stats.rastCalls) + "  last RASTs:" + n(stats.rastLast) + "  last ops:" +
         n(stats.rastLastOps) + "  RASTs max:" + n(stats.rastMax) + "  ops max:" + n(stats.rastOpsMax) +
         "  ops total:" + n(stats.rastOpsTotal) + "  ops average:" + avg(stats.rastOpsTotal, stats.rastCalls) + end;
    t += "SENT: msgs:" + n(stats.sentMsgs) + "  cam infos:" + n(stats.sentCamInfos) + "  plain data[B]:" +
         n(stats.sentPlain) + "  compr data[B]:" + n(stats.sentCompr) + "  decompr data[B]:" + n(stats.sentDecompr) +
         "  total data[B]:" + n(stats.sentTotal) + gap;
    t += "RECV: msgs:" + n(stats.recvMsgs) + "  cam infos:" + n(stats.recvCamInfos) + "  plain data[B]:" +
         n(stats.recvPlain) + "  compr data[B]:" + n(stats.recvCompr) + "  decompr data[B]:" + n(stats.recvDecompr) +
         "  total data[B]:" + n(stats.recvTotal) + "  netw_thr_recv_msg_c:" + n(netThreadRecvMsgs) + "/" +
         n(netThreadServerSignals) + end;
    kqlog::Legacy(TLogColor::Grey, t);
}

} // namespace kqstreaming
