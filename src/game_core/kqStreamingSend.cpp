// The send side of the voxel stream: one message assembled (compressed when that
// pays), stamped with the sender's flow word and handed to the client stream or to
// the server; the camera info paced by flow control, the initial server info and
// debug texts.

#include "game_core/kqStreaming.h"

#include "game_core/kqStreamingLog.h"

#include "Core/Thread/AppTime.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"
#include "Core/XFile.h"
#include "Network/Stream/NetworkStreams.h"
#include "Network/Stream/TcpServer.h"
#include "kqRendScene/kqRendYQVV/EntityDynamics.h"
#include "kq_t/TFmt.h"
#include "kqRendScene/kqRendYQVV/PlayerBubble.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

namespace kqstreaming {

namespace {

// The all-ones value stands for the server as destination. A free client record holds the same
// value in its gid, so it can never name a client, and SendYQVVMessage tests for it before it
// searches the records.
constexpr std::uint64_t kToServer = ~0ull;
constexpr yq::network::MessagePriority kVoxelPriority = 2;
constexpr yq::network::MessagePriority kScenePriority = 1;

// A message the client sent, in its sent statistics (voxel messages and debug texts alike).
void CountClientSent(float size) {
    yq::YQLog& l = yq::YQLog::Get();
    l.AddValue("KqClient/Messages Sent", 1.0f);
    l.AddSeriesValue("KqClient/Messages Sent per Sec", 1.0f);
    l.AddValue("KqClient/Data Size Sent", size);
    l.AddSeriesValue("KqClient/Data Size Sent per Sec", size);
    // The size is in bytes, so this series runs in bits: a message of 1,500 bytes adds 12,000.
    l.AddSeriesValue("KqClient/Data Size Sent per Sec * 8", size * 8.0f);
}

} // namespace

bool _KqStreaming::SendYQVVMessage(std::uint64_t gid, std::int16_t kind, const void* payload, std::uint32_t length) {
    return SendYQVVMessage(gid, kind, payload, length, CompressionPath::GENERAL);
}

// Models the queue to one destination as a store that drains at b->rate bytes per second, and
// stamps the expected wait in milliseconds. With a rate of 1,000,000, a last message of 500,000
// bytes, an older backlog of 200,000 and 0.1 s elapsed, 600,000 bytes are left; a new message of
// 400,000 bytes with its header then waits 1 s, so the delay is 1000. Without a backlog model the
// delay stays 0.
void _KqStreaming::UpdateSendDelay(MsgHeader& h, SendBacklog* b, double t) {
    h.delay = 0;
    if (!b) return;
    const std::uint64_t bytes = std::uint64_t(h.length) + kHeaderBytes;
    // The rate is a flow-control figure: without a positive finite one there is no
    // estimate, and the queue model is left as it stands.
    if (!(b->rate > 0.0) || !std::isfinite(b->rate) || !std::isfinite(t)) return;
    // A time earlier than the last one counts as no time passed, so a step back of the clock
    // cannot make the backlog grow.
    const double drained = std::max(0.0, t - b->lastTime) * b->rate;
    const double left = double(b->lastSize) + double(b->backlog) - drained;
    // The range is settled before the cast, because converting a negative or too large double to
    // an unsigned integer is undefined. 1.8e19 lies just below 2^64; from there on half the
    // integer range is stored instead.
    const std::uint64_t backlog =
        left <= 0.0 ? 0 : (left >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max() / 2 : std::uint64_t(left));
    b->totalBytes += bytes;
    ++b->count;
    // The new message is kept apart from the backlog it found waiting. The next call adds the two
    // together before it drains them, so both old values must have been read by now.
    b->lastSize = bytes;
    b->backlog = backlog;
    b->lastTime = t;
    b->backlogSeconds = (double(backlog) + double(bytes)) / b->rate;
    const double ms = b->backlogSeconds * 1000.0;
    // Whole milliseconds, cut off and capped at 10,000 so that they fit the 16-bit field: 12.9 ms
    // becomes 12 and 25 s becomes 10,000.
    h.delay = std::uint16_t(ms >= 10000.0 ? 10000 : (ms > 0.0 ? std::int64_t(ms) : 0));
}

// Checks the destination, fills the header, compresses the payload and picks the route. An
// unreachable destination returns false before anything is counted, so the message index stays
// where it was. Past that point the result is false when assembly fails, and otherwise whatever
// the transport answers.
bool _KqStreaming::SendYQVVMessage(std::uint64_t gid, std::int16_t kind, const void* payload, std::uint32_t length,
                                   CompressionPath path, SendBacklog* backlog, bool carrier) {
    const bool toServer = gid == kToServer;
    ClientRecord* record = nullptr;
    if (toServer) {
        if (!client_ || client_->GetState() != yq::network::ClientStream::ClientState::Connected) return false;
    } else {
        if (!server_) return false;
        // A connected client without a record cannot be reached. That is why
        // UpdateClientsRecordsOnServer assigns the slots before it sends the initial server info.
        for (ClientRecord& r : clients)
            if (r.HasClient() && r.gid == gid) record = &r;
        if (!record) return false;
    }
    // Only the per-tick entity kinds ride in carrier records, and only when this
    // process serves the scene stream; otherwise they take the voxel stream.
    carrier = carrier && record && sceneServer_ &&
              (kind == REND_ENTITY_TRANSF_PT || kind == REND_ENTITY_DYNAMICS_PT);
    const std::int64_t now = frameNow;
    MsgHeader h;
    h.time = now;
    h.index = nextSentMsgIdx;
    h.kind = kind;
    h.delay = 0;
    // For a plain message the hint equals the length. Once compressed, the length is the packed
    // size and the hint comes from the compressor; SendHeaderAndBody books that hint as the
    // decompressed size.
    h.length = h.hint = length;
    // Render-atom data and frame completions take a second index when built, so they
    // advance the counter by two.
    if (kind == RA_UNCOMPR_DATA || kind == FRAME_COMPLETED) ++nextSentMsgIdx;
    if (kind == FRAME_COMPLETED) h.hint = 0;
    const std::uint8_t* body = static_cast<const std::uint8_t*>(payload);
    const CompressedPayload c = CompressPayload(kind, body, length, cctx_, zstdLevel, path, comprOut_);
    if (path == CompressionPath::GENERAL) ReportGeneralCompression(kind, length, c);
    // On this path the compressor's hint is used even when the payload goes out plain; on the
    // general path a plain payload keeps its length as the hint.
    if (path == CompressionPath::RENDER_ATOM) h.hint = c.hint;
    if (c.compressed) {
        h.kind = c.kind;
        h.length = c.length;
        h.hint = c.hint;
        // The body now points into comprOut_, a member that the next compression is handed again,
        // so this message must be assembled before another one is begun.
        body = comprOut_.data();
    }
    // By now h.kind may name the compressed form, so the kind the caller gave is passed along for
    // the carrier header.
    if (carrier) return SendCarried(*record, h, body, kind);
    return SendHeaderAndBody(record, h, body, backlog);
}

// Sorts a general compression attempt into failed, not worth it, or used. Only used ones enter
// compressionTotals, so the printed ratio leaves out the messages that went out plain.
void _KqStreaming::ReportGeneralCompression(std::int16_t kind, std::uint32_t length, const CompressedPayload& c) {
    if (!c.tried) return;
    if (c.failed) {
        static std::atomic<std::uint64_t> n{0};
        if (kqlog::FirstThenEvery(n, 1000))
            kqlog::Legacy(TLogColor::LightYellow,
                          std::string("Warning: _KqStreaming::SendMessageTo: ZSTD compression failed with source data "
                                      "size=") +
                              TFmt::UInt64(length, 0, '0', ',') + " and max compressed data size=" +
                              TFmt::UInt64(c.limit, 0, '0', ',') + ".\n");
        return;
    }
    if (!c.compressed) {
        static std::atomic<std::uint64_t> n{0};
        if (kqlog::FirstThenEvery(n, 1000))
            kqlog::Legacy(TLogColor::Grey,
                          fmt::format("_KqStreaming::SendMessageTo: Message {} compressed poorly from {}B to {}B "
                                      "(ratio={:.1f}%) - sending non-compressed.\n",
                                      GetMessageTypeName(kind), length, c.result,
                                      double(c.result) * 100.0 / double(std::max<std::uint32_t>(length, 1))));
        return;
    }
    compressionTotals.messages += 1;
    compressionTotals.plain += length;
    compressionTotals.compressed += c.length;
    const std::int64_t nowMs = frameNow / 1000;
    // The minimum value means that nothing has been printed yet. It is tested first because
    // subtracting it from the present time would overflow. After that a line appears at most every
    // 10 s, and the totals run on from line to line instead of starting again.
    if (compressionTotals.lastPrintMs != std::numeric_limits<std::int64_t>::min() &&
        nowMs - compressionTotals.lastPrintMs < 10000)
        return;
    compressionTotals.lastPrintMs = nowMs;
    kqlog::Legacy(TLogColor::Grey,
                  fmt::format("SendMessageTo: {} msg (mostly RA_ACTION_COMPR_LIST) compressed {}B -> {}B ({:.1f}%).\n",
                              compressionTotals.messages, compressionTotals.plain, compressionTotals.compressed,
                              double(compressionTotals.compressed) * 100.0 /
                                  double(std::max<std::uint64_t>(compressionTotals.plain, 1))));
}

void _KqStreaming::ReportWholeMessageSize(bool toClients, std::int16_t kind, std::int64_t size) {
    std::uint64_t& n = toClients ? serverSizeLines : clientSizeLines;
    // Prints on calls 1, 1001, 2001 and so on. Each direction has its own counter, so traffic one
    // way does not use up the lines of the other.
    if (n++ % 1000 != 0) return;
    kqlog::Legacy(TLogColor::Grey, fmt::format("{} whole message size={} B)\n", GetMessageTypeName(kind), size));
}

// Wraps an assembled message in a carrier header and sends it through the scene server. Neither
// the stats nor the flow-control histories see it; the record's recordCounter and recordedBytes
// keep track of it instead.
bool _KqStreaming::SendCarried(ClientRecord& record, MsgHeader& h, const std::uint8_t* body, std::int16_t plainKind) {
    // Carried messages keep the index they were given: they pass no index test and
    // take no place in the voxel stream's sequence.
    h.flow = record.flow.PackStatusWord();
    const std::int64_t size = AssembleMessage(h, body, msg_assembly_buff);
    if (size < 0) return false;
    ReportWholeMessageSize(true, h.kind, size);
    std::string bytes(kCarrierHeaderBytes + std::size_t(size), '\0');
    std::uint8_t* out = reinterpret_cast<std::uint8_t*>(bytes.data());
    const std::uint32_t channel = kCarrierChannel;
    // A sequence of its own for each client, set to zero by Reset. It is taken only after assembly
    // has succeeded, so a message that could not be assembled leaves no gap.
    const std::uint32_t index = record.recordCounter++;
    const std::int64_t time = h.time;
    const std::int32_t kind = plainKind;
    const std::int32_t carried = std::int32_t(size);
    // The fields go out in the machine's byte order at fixed offsets: channel at 0, index at 4,
    // time at 8, kind at 16 and size at 20. They fill 24 bytes, which kCarrierHeaderBytes has to
    // cover, as the message itself is written right behind it.
    std::memcpy(out, &channel, 4);
    std::memcpy(out + 4, &index, 4);
    std::memcpy(out + 8, &time, 8);
    std::memcpy(out + 16, &kind, 4);
    std::memcpy(out + 20, &carried, 4);
    std::memcpy(out + kCarrierHeaderBytes, msg_assembly_buff.Bytes(), std::size_t(size));
    record.recordedBytes += std::uint64_t(size);
    return sceneServer_->SendMsg(record.gid, yq::network::NetMsgType::Binary, kScenePriority,
                                 yq::XFile(std::move(bytes)));
}

// The common end of each voxel message to either side: statistics, flow word, assembly, history,
// transport. Once assembled, a message is recorded and uses up its index whether or not the
// transport takes it; the return value alone tells the caller of a refusal.
bool _KqStreaming::SendHeaderAndBody(ClientRecord* record, MsgHeader& h, const std::uint8_t* body,
                                     SendBacklog* backlog) {
    const std::int64_t now = frameNow;
    const bool compressed = IsCompressedKind(h.kind) || h.kind == INTERACTION_COMMANDS_COMPR;
    // sentTotal follows the plain size in both branches. A payload of 1,000 bytes packed into 400
    // adds 400 to sentCompr and 1,000 to sentDecompr and sentTotal.
    if (compressed) {
        stats.sentCompr += h.length;
        stats.sentDecompr += h.hint;
        stats.sentTotal += h.hint;
    } else {
        stats.sentPlain += h.length;
        stats.sentTotal += h.length;
    }
    // A client is told the state of its own link; a message to the server carries the state of
    // this side's single link.
    FlowControl::PeerControl& peer = record ? record->flow : flowControl.own;
    h.flow = peer.PackStatusWord();
    // The delay has to be in the header before the message is assembled from it. Now() counts
    // microseconds while the queue model works in seconds. Messages to the server, or without a
    // backlog, keep a delay of 0.
    if (record && backlog) UpdateSendDelay(h, backlog, double(Now()) * 1e-6);
    const std::int64_t size = AssembleMessage(h, body, msg_assembly_buff);
    if (size < 0) {
        kqlog::Legacy(TLogColor::LightRed,
                      fmt::format("Error: _KqStreaming::SendMessageTo: Failed to assemble '{}' message with size={}and "
                                  "uncompr. size hint={}\n",
                                  GetMessageTypeName(h.kind), h.length, h.hint));
        return false;
    }
    ReportWholeMessageSize(record != nullptr, h.kind, size);
    static std::atomic<bool> firstSent{false};
    // The exchange lets this test run once per process, for whichever message is sent first. Later
    // messages have other indices as a matter of course.
    if (!firstSent.exchange(true) && h.index != 0)
        YQ_LOG_ERROR("The first message that's being sent from this sender has the wrong index {} instead of 0 - "
                     "clientCtxIdx is {}, messageType is {} (vs {}), messageSize {}",
                     h.index, record ? std::int32_t(record - clients) : -1, GetMessageTypeName(h.kind),
                     GetMessageTypeName(h.kind), size);
    yq::XFile bytes(msg_assembly_buff.Bytes(), std::size_t(size));
    yq::YQLog& l = yq::YQLog::Get();
    bool sent = false;
    // This side's own history takes messages in both directions. On the server the client's record
    // gets the message as well, because UpdateClientsFlowControl works out each client's volume
    // from that client's history.
    flowControl.own.RecordSent(std::int64_t(h.index), now, std::uint64_t(size), h.kind);
    if (!record) {
        sent = client_->SendMsg(yq::network::NetMsgType::Binary, kVoxelPriority, std::move(bytes));
        CountClientSent(float(size));
    } else {
        record->flow.RecordSent(std::int64_t(h.index), now, std::uint64_t(size), h.kind);
        sent = server_->SendMsg(record->gid, yq::network::NetMsgType::Binary, kVoxelPriority, std::move(bytes));
        l.AddValue("KqServer/Messages Sent", 1.0f);
        l.AddSeriesValue("KqServer/Messages Sent per Sec", 1.0f);
        l.AddValue("KqServer/Data Size Sent", float(size));
        l.AddSeriesValue("KqServer/Data Size Sent per Sec", float(size));
    }
    ++stats.sentMsgs;
    ++nextSentMsgIdx;
    return sent;
}

// Sends two 32-bit words: pbrMode, with negative values raised to 0, and a switch that is 1 for a
// positive grouping. Both stay 0 when there is no renderer or it has no rv.
void _KqStreaming::SendInitialServerInfo(std::uint64_t gid) {
    if (!server_) return;
    std::uint32_t flags[2] = {0, 0};
    if (renderer_ && renderer_->rv) {
        flags[0] = std::uint32_t(std::max(renderer_->rv->pbrMode, 0));
        const std::int32_t grouping = renderer_->Grouping();
        if (grouping == 1)
            YQ_LOG_ERROR("_KqStreaming::SendInitialServerInfo: Cannot propagate SibRAGroupingMode::GROUP_2x2x2 to "
                         "client, only modes `DISABLED` and `GROUP_4x2x2` are supported");
        flags[1] = grouping > 0 ? 1u : 0u;
    }
    SendYQVVMessage(gid, INITIAL_SERVER_INFO, flags, sizeof flags);
}

namespace {

// Tells whether the pause since the last camera is long enough for the state of the link. While
// jamming, the period slides from fast to slow with the factor: 20,000 and 200,000 microseconds at
// a factor of 0.5 give 110,000. In a state other than these three nothing is due.
bool CameraDue(const FlowControl::PeerControl& p, std::int64_t now) {
    const std::int64_t since = now - p.frequency.lastCameraSend;
    switch (p.summary.state) {
    case FLOWING: return since > p.config.camInfoPeriodFast;
    case JAMMING: {
        const float f = p.summary.factor;
        return since > std::int64_t((1.0f - f) * float(p.config.camInfoPeriodFast) +
                                    f * float(p.config.camInfoPeriodSlow));
    }
    case STALLING: return since > p.config.camInfoPeriodSlow;
    default: return false;
    }
}

} // namespace

void _KqStreaming::SendStallingHeartbeats(std::int64_t now) {
    // A client judges its link from the stamps of what arrives; one that reported
    // stalling gets no frame from the renderer, so without the camera a server with a
    // view sends at the stalling pace it would hear nothing more, keep reporting the
    // stall and never be streamed to again. A frame completion at that pace carries
    // nothing for it to apply and lets it see the link clear.
    if (!server_) return;
    for (std::int32_t i = 0; i < connectedClients.count; ++i) {
        const std::int32_t s = connectedClients.slot[i];
        if (s < 0 || s >= kClientSlots) continue;
        ClientRecord& r = clients[s];
        if (r.flow.summary.state != STALLING || !CameraDue(r.flow, now)) continue;
        // The heartbeat shares its time stamp with the camera, so the two together keep to one
        // pace even if a view appears or goes away in between.
        r.flow.frequency.lastCameraSend = now;
        std::uint8_t done[kFrameCompletedBytes];
        WriteFrameCompletedPayload(done);
        SendYQVVMessage(r.gid, FRAME_COMPLETED, done, sizeof done);
    }
}

// Sends a stamped copy of the camera to the server or to each client whose link is due for one.
// Without a view, only the heartbeats to stalling clients go out.
void _KqStreaming::SendCameraInfo(std::int64_t now, const _CameraInfo& camera) {
    {
        // A side without a view yet (or a windowless one) has no camera to send or check
        // (the renderer's view size when there is a renderer, else the camera's own).
        const std::int32_t* view = renderer_ ? renderer_->common.viewportSize : camera.view;
        if (view[0] <= 0 || view[1] <= 0) {
            SendStallingHeartbeats(now);
            return;
        }
    }
    _CameraInfo c = camera;
    c.flag = 1;
    c.sendTime = std::uint64_t(now);
    c.receiptTime = -1;
    // Bad values do not hold the camera back; they only cause a warning, at most one every 2 s.
    if (!c.CheckAndFixBadValues(5000.0f, true, true, true)) {
        static double last = -1.0;
        const double t = yq::GetAppTime();
        if (last < 0.0 || t - last >= 2.0) {
            last = t;
            kqlog::Legacy(TLogColor::LightYellow,
                          "Warning: _KqStreaming::SendCameraInfo: some values loaded into _CameraInfo were bad\n");
            YQ_LOG_WARN("_KqStreaming::SendCameraInfo: some values loaded into _CameraInfo were bad");
        }
    }
    // A process that has a server takes the client loop below, even if it holds a client stream
    // too.
    if (client_ && !server_) {
        FlowControl::PeerControl& own = flowControl.own;
        if (!CameraDue(own, now)) return;
        // Stamped before the send, so a refused camera waits out a full period instead of being
        // tried again on the next call.
        own.frequency.lastCameraSend = now;
        if (SendYQVVMessage(kToServer, CAMERA_INFO, &c, sizeof c)) ++stats.sentCamInfos;
        return;
    }
    for (std::int32_t i = 0; i < connectedClients.count; ++i) {
        const std::int32_t s = connectedClients.slot[i];
        if (s < 0 || s >= kClientSlots) continue;
        ClientRecord& r = clients[s];
        if (!CameraDue(r.flow, now)) continue;
        r.flow.frequency.lastCameraSend = now;
        if (SendYQVVMessage(r.gid, CAMERA_INFO, &c, sizeof c)) ++stats.sentCamInfos;
    }
}

// Sends the whole command block to the server at most every 100 ms, whether or not it has changed
// since the last time.
void _KqStreaming::SendClientCommands(std::int64_t now) {
    if (!client_ || client_->GetState() != yq::network::ClientStream::ClientState::Connected) return;
    const std::int64_t nowMs = now / 1000;
    if (lastCommandsSendMs != std::numeric_limits<std::int64_t>::min() && nowMs - lastCommandsSendMs < 100) return;
    lastCommandsSendMs = nowMs;
    SendYQVVMessage(kToServer, CLIENT_COMMANDS, ownCommands, sizeof ownCommands);
}

// The text is logged before the connection is looked at, so it is kept locally even when it cannot
// be sent.
void _KqStreaming::SendDebugTextMessage(const std::string& text) {
    YQ_LOG_INFO("_KqStreaming::SendDebugTextMessage: '{}'", text);
    kqlog::Legacy(TLogColor::Grey, "_KqStreaming::SendDebugTextMessage: '" + text + "'\n");
    if (!client_ || client_->GetState() != yq::network::ClientStream::ClientState::Connected) return;
    // A text is counted in the client's sent statistics like a message, but takes no
    // message index and no place in flow control.
    client_->SendMsg(yq::network::NetMsgType::Text, kVoxelPriority, yq::XFile(text));
    CountClientSent(float(text.size()));
}

// ------------------------------------------------------------------ client senders

namespace {

bool ClientConnected(const yq::network::ClientStream* c) {
    return c && c->GetState() == yq::network::ClientStream::ClientState::Connected;
}

} // namespace

// Returns 0 both when the bubble was sent and when there was nothing to do, and -1 when the send
// failed. Bit 0 of the flags marks a bubble that is waiting to go out.
std::int32_t _KqStreaming::SendPlayerLodPriorityBubble() {
    if (!playerBubble || !(playerBubble->flags & 1u) || !ClientConnected(client_)) return 0;
    // The bubble is copied to the wire byte for byte, so a change to its layout must stop the
    // build here.
    static_assert(sizeof(LodPriorityBubbleSystem::PlayerBubble) == 560);
    std::uint8_t bytes[560];
    std::memcpy(bytes, &playerBubble->bubble, sizeof bytes);
    const bool sent = SendYQVVMessage(kToServer, PLAYER_LOD_PRIORITY_BUBBLE, bytes, sizeof bytes);
    playerBubble->flags &= ~1u;
    return sent ? 0 : -1;
}

// Stores a copy of one event until SendInteractionCommands next runs. When the queue is full the
// new event is refused with false and the queued ones stay.
bool _KqStreaming::QueueInteractionEvent(const std::uint8_t event[96]) {
    if (interactEvents.count < 0) interactEvents.count = 0;
    if (interactEvents.count >= ClientInteractEventMan::kMaxEvents) {
        static std::atomic<std::uint64_t> full{0};
        if (kqlog::FirstThenEvery(full, 100))
            kqlog::Legacy(TLogColor::LightYellow, "Warning: _KqStreaming::ClientInteractEventMan: Too many interaction "
                                                  "events put into the event manager - some will be discarded.\n");
        return false;
    }
    // Uses the same position as the copy below, so it has to come before the count is raised.
    interactEvents.started[interactEvents.count] = 0;
    std::memcpy(interactEvents.events[interactEvents.count++], event, ClientInteractEventMan::kEventBytes);
    return true;
}

std::int32_t _KqStreaming::SendInteractionCommands() {
    // 16 bytes of head and 128 slots of 96 bytes make 12,304.
    constexpr std::size_t kBlock = 16 + std::size_t(ClientInteractEventMan::kMaxEvents) * ClientInteractEventMan::kEventBytes;
    static_assert(kBlock == 12304);
    const std::int32_t n = std::clamp(interactEvents.count, 0, ClientInteractEventMan::kMaxEvents);
    if (n > 0 && ClientConnected(client_)) {
        // The wire block: 8 unused bytes, the count, 4 zero bytes, 128 event slots.
        std::vector<std::uint8_t> block(kBlock, 0);
        std::memcpy(block.data() + 8, &n, 4);
        std::memcpy(block.data() + 16, interactEvents.events, std::size_t(n) * ClientInteractEventMan::kEventBytes);
        // The block goes out at full size whatever the count: with 3 events the other 125 slots
        // are zero.
        SendYQVVMessage(kToServer, INTERACTION_COMMANDS, block.data(), std::uint32_t(block.size()));
    }
    // The queue is emptied on each call, connected or not, so events gathered while offline are
    // not sent later.
    interactEvents.count = 0;
    std::memset(interactEvents.events, 0, sizeof interactEvents.events);
    return 0;
}

// Collects the changed transforms of the entities this client owns, under their server ids, and
// sends them in one or more messages. The changed mark is taken off once an entity is in the list.
// Returns -1 if a message was refused, else 0.
std::int32_t _KqStreaming::SendClientObjsTransforms() {
    if (!renderer_ || clientTransfByteRate <= 0 || !ClientConnected(client_)) return 0;
    const double t = yq::GetAppTime();
    // Waits until the last list would have drained at the allowed rate: after 5,000 bytes at
    // 10,000 bytes per second the next list is due 0.5 s later.
    if ((t - clientTransfLastTime) * double(clientTransfByteRate) < double(clientTransfLastSize)) return 0;
    clientTransforms.clear();
    const std::int64_t own = renderer_->ownClientId;
    constexpr std::size_t kRecord = YQRendVolume::kEntityTransfBytes;
    for (std::int32_t id = 0; id < renderer_->EntityIds().Length(); ++id) {
        YQRendVolume::_Entity* e = renderer_->GetEntity(id);
        if (!e || e->ownerClient == 0 || std::int64_t(std::uint32_t(e->ownerClient)) != own) continue;
        // On a client, bit 0 of the pending-transform mask is the changed mark.
        if (!(e->transformPendingClients & 1u)) continue;
        const std::int32_t server = renderer_->streaming.entityMap.ToServer(id);
        if (server < 0) {
            // The first report goes at once; then the gaps grow by a second each time: 2 s, 3 s...
            static double last = -1.0;
            static double gap = 1.0;
            if (last < 0.0 || t - last >= gap) {
                last = t;
                gap += 1.0;
                YQ_LOG_ERROR("_YQVVRenderer::StreamClientEntitiesTransf: Failed to map client entity #{} to server "
                             "entity",
                             id);
            }
            continue; // the mark stays: tried again next time
        }
        const std::size_t at = clientTransforms.size();
        // The list may move in memory when it grows, so the write position is kept as an offset
        // and turned into a pointer afterwards.
        clientTransforms.resize(at + kRecord);
        YQRendVolume::EncodeEntityTransform(std::uint32_t(server), e->entityTransform, clientTransforms.data() + at);
        e->transformPendingClients &= ~std::uint64_t{1};
    }
    if (clientTransforms.empty()) return 0;
    const std::size_t records = clientTransforms.size() / kRecord;
    bool sent = true;
    // A list stays within one message's record limit (39,750 bytes plain).
    for (std::size_t r = 0; r < records; r += YQRendVolume::kMaxEntityTransfsPerMessage) {
        const std::size_t count = std::min(records - r, YQRendVolume::kMaxEntityTransfsPerMessage);
        // The call stands before the && so that the remaining messages are still sent after one
        // has been refused.
        sent = SendYQVVMessage(kToServer, REND_ENTITY_TRANSF, clientTransforms.data() + r * kRecord,
                               std::uint32_t(count * kRecord)) &&
               sent;
    }
    clientTransfLastTime = t;
    // The size of the whole list, not of its last message, sets the wait before the next one.
    clientTransfLastSize = std::int64_t(records * kRecord);
    return sent ? 0 : -1;
}

} // namespace kqstreaming
