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
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include <fmt/format.h>

#include <atomic>
#include <cstring>
#include <limits>

namespace kqstreaming {

namespace {

constexpr std::uint64_t kToServer = ~0ull;
constexpr yq::network::MessagePriority kVoxelPriority = 2;

} // namespace

bool _KqStreaming::SendYQVVMessage(std::uint64_t gid, std::int16_t kind, const void* payload, std::uint32_t length) {
    return SendYQVVMessage(gid, kind, payload, length, CompressionPath::GENERAL);
}

bool _KqStreaming::SendYQVVMessage(std::uint64_t gid, std::int16_t kind, const void* payload, std::uint32_t length,
                                   CompressionPath path) {
    const bool toServer = gid == kToServer;
    ClientRecord* record = nullptr;
    if (toServer) {
        if (!client_ || client_->GetState() != yq::network::ClientStream::ClientState::Connected) return false;
    } else {
        if (!server_) return false;
        for (ClientRecord& r : clients)
            if (r.HasClient() && r.gid == gid) record = &r;
        if (!record) return false;
    }
    const std::int64_t now = frameNow;
    MsgHeader h;
    h.time = now;
    h.index = nextSentMsgIdx;
    h.kind = kind;
    h.delay = 0;
    h.length = h.hint = length;
    // Render-atom data and frame completions take a second index when built, so they
    // advance the counter by two.
    if (kind == RA_UNCOMPR_DATA || kind == FRAME_COMPLETED) ++nextSentMsgIdx;
    if (kind == FRAME_COMPLETED) h.hint = 0;
    const std::uint8_t* body = static_cast<const std::uint8_t*>(payload);
    const CompressedPayload c = CompressPayload(kind, body, length, cctx_, zstdLevel, path, comprOut_);
    if (path == CompressionPath::RENDER_ATOM) h.hint = c.hint;
    if (c.compressed) {
        h.kind = c.kind;
        h.length = c.length;
        h.hint = c.hint;
        body = comprOut_.data();
        stats.sentCompr += c.length;
        stats.sentDecompr += c.hint;
    } else {
        stats.sentPlain += length;
    }
    stats.sentTotal += length;
    FlowControl::PeerControl& peer = record ? record->flow : flowControl.own;
    h.flow = peer.PackStatusWord();
    const std::int64_t size = AssembleMessage(h, body, msg_assembly_buff);
    if (size < 0) {
        kqlog::Legacy(TLogColor::LightRed,
                      fmt::format("Error: _KqStreaming::SendMessageTo: Failed to assemble '{}' message with size={}and "
                                  "uncompr. size hint={}\n",
                                  GetMessageTypeName(h.kind), h.length, h.hint));
        return false;
    }
    static std::atomic<bool> firstSent{false};
    if (!firstSent.exchange(true) && h.index != 0)
        YQ_LOG_ERROR("The first message that's being sent from this sender has the wrong index {} instead of 0 - "
                     "clientCtxIdx is {}, messageType is {} (vs {}), messageSize {}",
                     h.index, record ? std::int32_t(record - clients) : -1, GetMessageTypeName(h.kind),
                     GetMessageTypeName(kind), size);
    const std::int64_t frame = flowControl.mRenderingFrameIdx;
    (void)frame;
    yq::XFile bytes(msg_assembly_buff.Bytes(), std::size_t(size));
    yq::YQLog& l = yq::YQLog::Get();
    bool sent = false;
    flowControl.own.RecordSent(std::int64_t(h.index), now, std::uint64_t(size), h.kind);
    if (toServer) {
        sent = client_->SendMsg(yq::network::NetMsgType::Binary, kVoxelPriority, std::move(bytes));
        l.AddValue("KqClient/Messages Sent", 1.0f);
        l.AddSeriesValue("KqClient/Messages Sent per Sec", 1.0f);
        l.AddValue("KqClient/Data Size Sent", float(size));
        l.AddSeriesValue("KqClient/Data Size Sent per Sec", float(size));
        l.AddSeriesValue("KqClient/Data Size Sent per Sec * 8", float(size) * 8.0f);
    } else {
        record->flow.RecordSent(std::int64_t(h.index), now, std::uint64_t(size), h.kind);
        sent = server_->SendMsg(gid, yq::network::NetMsgType::Binary, kVoxelPriority, std::move(bytes));
        l.AddValue("KqServer/Messages Sent", 1.0f);
        l.AddSeriesValue("KqServer/Messages Sent per Sec", 1.0f);
        l.AddValue("KqServer/Data Size Sent", float(size));
        l.AddSeriesValue("KqServer/Data Size Sent per Sec", float(size));
    }
    ++stats.sentMsgs;
    ++nextSentMsgIdx;
    return sent;
}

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

void _KqStreaming::SendCameraInfo(std::int64_t now, const _CameraInfo& camera) {
    _CameraInfo c = camera;
    c.flag = 1;
    c.sendTime = std::uint64_t(now);
    c.receiptTime = -1;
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
    if (client_ && !server_) {
        FlowControl::PeerControl& own = flowControl.own;
        if (!CameraDue(own, now)) return;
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

void _KqStreaming::SendClientCommands(std::int64_t now) {
    if (!client_ || client_->GetState() != yq::network::ClientStream::ClientState::Connected) return;
    const std::int64_t nowMs = now / 1000;
    if (lastCommandsSendMs != std::numeric_limits<std::int64_t>::min() && nowMs - lastCommandsSendMs < 100) return;
    lastCommandsSendMs = nowMs;
    SendYQVVMessage(kToServer, CLIENT_COMMANDS, ownCommands, sizeof ownCommands);
}

void _KqStreaming::SendDebugTextMessage(const std::string& text) {
    YQ_LOG_INFO("{}", text);
    kqlog::Legacy(TLogColor::Grey, text + "\n");
    if (client_ && client_->GetState() == yq::network::ClientStream::ClientState::Connected)
        client_->SendMsg(yq::network::NetMsgType::Text, kVoxelPriority, yq::XFile(text));
}

} // namespace kqstreaming
