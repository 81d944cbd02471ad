// The receive side of the voxel stream: the sender index test, the client binding to
// its "voxel-stream" client stream, camera infos and their checks, and taking the
// stored messages in once per frame.

#include "game_core/kqStreaming.h"

#include "game_core/kqStreamingDataLoader.h"
#include "game_core/kqStreamingLog.h"

#include "Core/Thread/AppTime.h"
#include "Core/Thread/Dispatcher.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"
#include "Core/XFile.h"
#include "Network/Stream/NetworkStreams.h"
#include "Network/Stream/TcpClient.h"
#include "kqRendScene/kqRendYQVV/EntityDynamics.h"
#include "kqRendScene/kqRendYQVV/ViewParams.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include <fmt/format.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <thread>

namespace kqstreaming {

namespace {

// A monotonic clock, so a change of the system time cannot stall or flood the timed log lines;
// only differences between two readings mean something.
double ReceiveSteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The process's count of received voxel messages (network threads).
std::atomic<std::uint64_t> gReceivedVoxelMessages{0};

constexpr float kMaxAngle = 62831.855f;

// Both ends belong to the range. A NaN fails the comparison and so counts as out of range, which
// the camera checks lean on.
bool InRange(float v, float lo, float hi) { return v >= lo && v <= hi; }

std::string MessageTypeLine(const _KqStreaming::MsgHeader& h) {
    return fmt::format("    Message type={}  data size={}  uncompr data size hint={}",
                       _KqStreaming::GetMessageTypeName(h.kind), h.length, h.hint);
}

} // namespace

// ------------------------------------------------------------------ index test

std::int32_t _KqStreaming::SenderMsgIdxConsistencyTest::FindSenderRecord(std::int64_t sender) const {
    for (std::int32_t i = 0; i < kClientSlots; ++i)
        if (records[i].sender == sender) return i;
    return -1;
}

// Follows the indexes of one sender and says whether this message fits. A known sender is compared
// with its last index; a new one gets a free record or takes over a stale one. strict also demands
// that no index is skipped, and together with firstCheck that a new sender starts at 0. Problems
// are logged, counted and returned, and it is up to the caller to act on them.
MsgIdxStatus _KqStreaming::SenderMsgIdxConsistencyTest::AckRecvMsg(std::int64_t s, const MsgHeader& m, bool strict,
                                                                   bool firstCheck) {
    MsgIdxStatus result = ALL_OK;
    const std::int64_t index = std::int64_t(m.index);
    const std::int32_t known = FindSenderRecord(s);
    if (known >= 0) {
        Record& r = records[known];
        // Equal counts as out of order, so a repeated message is caught too. After index 7, both 7
        // and 5 fail here, while 9 passes unless strict is set.
        if (index <= r.lastIndex) {
            ++failed;
            kqlog::Legacy(TLogColor::LightRed, "Error: Anomaly found - sender message indexing fail (somehow the order "
                                               "of incoming messages isn't right)\n");
            YQ_LOG_INFO("Error: Anomaly found - message coming from the sender id {} has index set on sender {} but "
                        "previous message had index {} - indexing error!",
                        s, index, r.lastIndex);
            YQ_LOG_INFO("{}", MessageTypeLine(m));
            DebugDumpInfo(false);
            YQ_LOG_CRITICAL("    Dump end - server should disconnect the client that has messed up message indices");
            result = BAD_LATER_INDEX;
        }
        // With strict, the next index must be exactly one higher: after 7, a 9 means that 8 went
        // missing.
        if (strict && index != r.lastIndex + 1) {
            ++failed;
            kqlog::Legacy(TLogColor::LightRed,
                          "Error: Anomaly found - sender message indexing fail (somehow current message's index (set "
                          "on the sender) is too great - did some message(s) get lost?\n");
            YQ_LOG_INFO("Error: Anomaly found - message coming from the sender id {} has index greater than expected - "
                        "previous message was #{}, this message is #{} - indexing error!",
                        s, r.lastIndex, index);
            YQ_LOG_INFO("{}", MessageTypeLine(m));
            DebugDumpInfo(false);
            YQ_LOG_CRITICAL("    Dump end - server should disconnect the client that has messed up message indices");
            result = BAD_LATER_INDEX;
        }
        // The record moves on after an anomaly as well, so the next message is compared with the
        // index just seen: after 7 and then 5, a 6 passes. total acts as the clock by which idle
        // records are found below.
        ++total;
        r.totalAtLast = total;
        ++r.messages;
        r.bytes += m.length;
        r.lastIndex = index;
        ++succeeded;
        return result;
    }
    std::int32_t slot = -1;
    bool evicted = false;
    for (std::int32_t i = 0; i < kClientSlots && slot < 0; ++i)
        if (records[i].sender == -1) slot = i;
    if (slot < 0) {
        // No record is free, so the sender heard from longest ago gives way, provided more than 50
        // counted messages have come since. With total at 200 a record last touched at 149
        // qualifies and one at 150 does not. If none qualifies the message is neither tested nor
        // counted, which spares the records of active senders.
        for (std::int32_t i = 0; i < kClientSlots; ++i)
            if (records[i].totalAtLast + 50 < total &&
                (slot < 0 || records[i].totalAtLast < records[slot].totalAtLast))
                slot = i;
        if (slot < 0) return SKIPPED;
        evicted = true;
    }
    // A sender that takes over a stale record may have lost its own record earlier and be in the
    // middle of its sequence, so its index is not held against 0.
    if (firstCheck && !evicted) {
        if (!strict || index == 0) {
            ++succeeded;
        } else {
            ++failed;
            kqlog::Legacy(TLogColor::LightRed,
                          "Error: Anomaly found - sender message indexing fail - the first message from the client has "
                          "index different than 0 - did some message(s) get lost? See the log for more details.\n");
            YQ_LOG_INFO("Error: Anomaly found - the first message coming from the client id {} has index {} which is "
                        "not 0 - indexing error!",
                        s, index);
            YQ_LOG_INFO("{}", MessageTypeLine(m));
            DebugDumpInfo(false);
            YQ_LOG_CRITICAL("    Dump end - server should not continue as something (clients' IDs?) are messed up");
            result = BAD_FIRST_INDEX;
        }
    }
    Record& r = records[slot];
    ++total;
    r.sender = s;
    r.totalAtLast = total;
    r.lastIndex = index;
    r.messages = 1;
    r.bytes = m.length;
    return result;
}

void _KqStreaming::SenderMsgIdxConsistencyTest::DebugDumpInfo(bool toLegacy) const {
    YQ_LOG_INFO("SenderMsgIdxConsistencyTest::DebugDumpInfo: Dumping some info on clients here (may contain info about "
                "already disconnected clients):");
    if (toLegacy)
        kqlog::Legacy(TLogColor::Grey, "SenderMsgIdxConsistencyTest::DebugDumpInfo: Dumping some info on clients here "
                                       "(may containg info about already disconnected clients):\n");
    std::int32_t unused = 0;
    for (std::int32_t i = 0; i < kClientSlots; ++i) {
        const Record& r = records[i];
        if (r.sender == -1) {
            ++unused;
            continue;
        }
        YQ_LOG_INFO("    client ID={}  (debug rec idx #{}):  last sender msg idx={}  total last acked msg={}  total "
                    "msgs={}  total size sum[B]={}",
                    r.sender, i, r.lastIndex, r.totalAtLast, r.messages, r.bytes);
        if (toLegacy)
            kqlog::Legacy(TLogColor::Grey,
                          fmt::format("client ID={} (debug rec idx #{}):  last sender msg idx={}  total last acked "
                                      "msg={}  total msgs={}  total size sum[B]={}\n",
                                      r.sender, i, r.lastIndex, r.totalAtLast, r.messages, r.bytes));
    }
    YQ_LOG_INFO("    Total current last acked msg={}  succeeded tests={}  failed tests={}  unused records={}", total,
                succeeded, failed, unused);
    if (toLegacy)
        kqlog::Legacy(TLogColor::Grey,
                      fmt::format("  Total current last acked msg={}  succeeded tests={}  failed tests={}  unused "
                                  "records={}\n",
                                  total, succeeded, failed, unused));
}

// ------------------------------------------------------------------ client binding

void _KqStreaming::CreateClient(yq::network::ClientStream* client, std::shared_ptr<yq::Dispatcher> dispatcher) {
    using yq::network::ClientStream;
    // The old token is retired under its own mutex: this waits for a callback that is running and
    // makes later ones return at the alive test. The mutex is recursive, so a callback may itself
    // lead here without locking itself out.
    if (token_) {
        std::lock_guard<std::recursive_mutex> g(token_->mutex);
        token_->alive = false;
    }
    // The callbacks below hold a raw pointer to this object and share the token. They must take
    // its mutex and test alive before touching self, since they can outlive the binding.
    auto token = std::make_shared<ClientAliveToken>();
    token_ = token;
    client_ = client;
    if (!client) {
        YQ_LOG_ERROR("voxel stream client not provided");
        return;
    }
    _KqStreaming* self = this;
    client->SetStateCallback([self, dispatcher, token, client](ClientStream::ClientState state,
                                                               const yq::network::StatusMessage*) {
        // Taken when the state changes, because the task may run later through the dispatcher. If
        // the client has reconnected by then, the counts differ and the task drops its outdated
        // news.
        const std::uint64_t connection = client->GetConnectionCount();
        auto task = [self, token, client, state, connection] {
            std::lock_guard<std::recursive_mutex> g(token->mutex);
            if (!token->alive) return;
            // Covers a change of client, a reconnection and a connection already gone; GetClient
            // is used without another null test further down.
            if (self->client_ != client || client->GetConnectionCount() != connection || !client->GetClient()) return;
            if (state == ClientStream::ClientState::ReadyToAcknowledge) {
                // The state may have moved on while the task was queued; acknowledging then would
                // answer a state that no longer holds.
                if (client->GetState() != ClientStream::ClientState::ReadyToAcknowledge) return;
                client->Acknowledge(yq::XFile(), [self, token](yq::network::NetMsgType type,
                                                              const yq::network::NetMsgTimestamps& stamps,
                                                              yq::XFile& payload) {
                    // Held for the whole message, so CreateClient cannot retire the binding
                    // halfway through its handling from another thread.
                    std::lock_guard<std::recursive_mutex> tg(token->mutex);
                    if (!token->alive) return;
                    if (type == yq::network::NetMsgType::Text) {
                        gReceivedVoxelMessages.fetch_add(1);
                        // Taken for the text alone. OnClientBinMessage locks the same
                        // non-recursive mutex itself, so it must be called without it.
                        std::lock_guard<std::mutex> sg(self->mutex);
                        self->lastTextMessage = payload.Data();
                    } else if (type == yq::network::NetMsgType::Binary) {
                        self->OnClientBinMessage(payload, stamps);
                    } else {
                        YQ_LOG_ERROR("unexpected message type {}", std::uint32_t(type));
                    }
                });
            } else if (state == ClientStream::ClientState::Connected) {
                if (client->GetState() != ClientStream::ClientState::Connected) return;
                YQ_LOG_INFO("_KqStreaming::CreateClient: Client connected to server voxel stream");
                const auto flags = client->GetClient()->GetHandshakeInfo();
                const std::int64_t frame =
                    self->renderer_ ? self->renderer_->frameInfo.frameIndex : self->flowControl.mRenderingFrameIdx;
                YQ_LOG_INFO("_KqStreaming::CreateClient: Frame={} Handshake Data - PBR: {}, RA Sibling Grouping: {}",
                            frame, flags.first, flags.second);
                if (self->renderer_)
                    self->renderer_->UpdateRenderFlags(std::int32_t(flags.first), std::int32_t(flags.second), true,
                                                       false, "_KqStreaming::CreateClient: ");
            }
        };
        if (dispatcher)
            dispatcher->RunAsync("streaming connection state", std::move(task));
        else
            task();
    });
}

void _KqStreaming::OnClientBinMessage(const yq::XFile& payload, const yq::network::NetMsgTimestamps& stamps) {
    if (const std::int64_t rate = simulatedDownlinkRate.load(std::memory_order_relaxed); rate > 0) {
        // The message arrives once the link has carried it after the ones before; the
        // network thread waits meanwhile, so what follows stays on the connection.
        const auto now = std::chrono::steady_clock::now();
        // The rate is in bytes per second and the result in microseconds: 1000 bytes at 500000
        // give 2000.
        const auto carried = std::chrono::microseconds(std::int64_t(double(payload.Size()) * 1e6 / double(rate)));
        // A link still busy adds to its end time and an idle one starts from now, so idle time is
        // not saved up for later messages. The sleep comes before mutex is locked, which keeps
        // IngestAccumulatedMessages from waiting on it.
        simulatedDownlinkFree = std::max(simulatedDownlinkFree, now) + carried;
        std::this_thread::sleep_until(simulatedDownlinkFree);
    }
    const float size = float(payload.Size());
    yq::YQLog& l = yq::YQLog::Get();
    l.AddValue("KqClient/Messages Recv", 1.0f);
    l.AddSeriesValue("KqClient/Messages Recv per Sec", 1.0f);
    l.AddValue("KqClient/Data Size Recv", size);
    l.AddSeriesValue("KqClient/Data Size Recv per Sec", size);
    l.AddSeriesValue("KqClient/Data Size Recv per Sec * 8", size * 8.0f);
    l.SetValue("KqClient/Recv Msg Size", size);
    // IngestAccumulatedMessages holds the same mutex, so the loader and the counters are not
    // changed from here while a frame takes messages in.
    std::lock_guard<std::mutex> g(mutex);
    flowControl.receiveClock.Update();
    // Read after the waits for the simulated link and the lock, so both count towards the arrival
    // time given to the loader.
    const std::int64_t arrival = flowControl.receiveClock.elapsedUs;
    ++netThreadRecvMsgs;
    gReceivedVoxelMessages.fetch_add(1);
    // A message that cannot be framed is refused here, before the index test reads
    // a header that may not be there.
    if (AcceptReceivedMessage(kServerSender, payload.Bytes(), payload.Size())) {
        MsgHeader h;
        std::memcpy(&h, payload.Bytes(), sizeof h);
        // Neither strict nor firstCheck is set: gaps and a late start pass. The verdict is not
        // used beyond the test's own logging and counting, and the loader is told ALL_OK whatever
        // the test found.
        msgIdxTest.AckRecvMsg(kServerSender, h, false, false);
        if (loader_->LoadMessageFromNetLayer(receivedMsgCounter, kServerSender, payload.Bytes(), payload.Size(), stamps,
                                             arrival, ALL_OK) < 0)
            YQ_LOG_ERROR("_KqStreaming::OnClientBinMessage: Failed to load message of size {} received from server "
                         "because message loader is full (did you somehow pause the client?)",
                         payload.Size());
    }
    // Moves on for refused and dropped messages too, so a number is not given to the loader twice.
    ++receivedMsgCounter;
}

// ------------------------------------------------------------------ camera

bool _KqStreaming::_CameraInfo::HasNaN() const {
    // Infinity is not a NaN and passes here; the range checks of CheckAndFixBadValues catch it in
    // the fields they cover.
    auto nan = [](const float* v, int n) {
        for (int i = 0; i < n; ++i)
            if (std::isnan(v[i])) return true;
        return false;
    };
    return nan(fov, 2) || nan(mtx, 16) || nan(pos, 3) || nan(rot, 3) || nan(zRange, 2) || std::isnan(detail);
}

namespace {

std::string PlacementText(const _KqStreaming::_CameraInfo& c) {
    return fmt::format("posf=({:.2f},{:.2f},{:.2f}) posf[m]=({:.2f},{:.2f},{:.2f}) rotf=({:.2f},{:.2f},{:.2f}) mtx={}",
                       c.pos[0], c.pos[1], c.pos[2], c.pos[0] / 8192.0f, c.pos[1] / 8192.0f, c.pos[2] / 8192.0f,
                       c.rot[0], c.rot[1], c.rot[2], MatrixToText(c.mtx, true, 2, 1.0f, "\n"));
}

std::string ProjectionText(const _KqStreaming::_CameraInfo& c) {
    constexpr float kToDeg = 57.29578f;
    return fmt::format("fov[dg]=({:.2f},{:.2f}) detail={:.2f} z_n_f=({:.2f},{:.2f}) z_n_f[m]=({:.4f},{:.2f}) "
                       "view=({},{}) ss=({:.2f},{:.2f})",
                       c.fov[0] * kToDeg, c.fov[1] * kToDeg, c.detail, c.zRange[0], c.zRange[1], c.zRange[0] / 8192.0f,
                       c.zRange[1] / 8192.0f, c.view[0], c.view[1], c.superSampling[0], c.superSampling[1]);
}

// A negative last means not yet used and passes at once. The stamp moves only when the answer is
// true, so refused calls do not push the next report back: with period 2, a report at 10 s lets
// the next through at 12 s, however many asked in between.
bool Due(double& last, double period) {
    const double t = ReceiveSteadySeconds();
    if (last >= 0.0 && t - last < period) return false;
    last = t;
    return true;
}

} // namespace

namespace {
// The two groups' log limiters, shared by the sender and the receiver of a process.
double gLastPlacementLog = -1.0;
double gLastProjectionLog = -1.0;
} // namespace

void _KqStreaming::_CameraInfo::ResetLogLimiters() {
    gLastPlacementLog = -1.0;
    gLastProjectionLog = -1.0;
}

// Judges the camera in two groups, placement and then projection, and returns whether the values
// were in range as they came in. repair replaces the bad fields but does not change the verdict,
// so a repaired record still returns false. With checkProjection off the projection fields are
// neither tested nor repaired.
bool _KqStreaming::_CameraInfo::CheckAndFixBadValues(float maxPosMetres, bool checkProjection, bool log, bool repair) {
    const float maxPos = maxPosMetres * 8192.0f;
    bool posOk = true, rotOk = true, mtxOk = true;
    for (int a = 0; a < 3; ++a) {
        posOk = posOk && InRange(pos[a], -maxPos, maxPos);
        rotOk = rotOk && InRange(rot[a], -kMaxAngle, kMaxAngle);
    }
    // The first three rows must be close to unit length, which turns away a zeroed or scaled
    // matrix; the loop stops at the first row that fails. Elements 12 to 14 hold the translation
    // and are held to the position limit below.
    for (int r = 0; r < 3 && mtxOk; ++r) {
        const float* row = mtx + 4 * r;
        // Squared, so that a row of exactly 0.95 or 1.05 meets its bound exactly.
        const float len2 = row[0] * row[0] + row[1] * row[1] + row[2] * row[2];
        mtxOk = InRange(len2, 0.95f * 0.95f, 1.05f * 1.05f);
    }
    if (mtxOk)
        for (int a = 0; a < 3; ++a) mtxOk = mtxOk && InRange(mtx[12 + a], -maxPos, maxPos);
    const bool placementOk = posOk && rotOk && mtxOk;
    // Due comes last because a true answer uses up the two seconds; it must not be asked when
    // nothing will be written.
    if (!placementOk && log && Due(gLastPlacementLog, 2.0)) {
        const std::string text = fmt::format("_KqStreaming::_CameraInfo::CheckAndFixBadValues: {}{}{}",
                                             posOk ? "" : "Pos error ", rotOk ? "" : "Rot error ",
                                             mtxOk ? "" : "Mtx error ") +
                                 PlacementText(*this);
        YQ_LOG_WARN("{}", text);
        kqlog::Legacy(TLogColor::LightRed, text + "\n");
    }
    if (repair) {
        // A default-built record supplies the replacements. A group is replaced whole even if one
        // number in it was bad, so received and default values do not mix within it.
        const _CameraInfo d;
        if (!posOk) std::memcpy(pos, d.pos, sizeof pos);
        if (!rotOk) std::memcpy(rot, d.rot, sizeof rot);
        if (!mtxOk) std::memcpy(mtx, d.mtx, sizeof mtx);
    }
    if (!checkProjection) return placementOk;
    // In radians, about 9 to 179 degrees.
    const bool fovOk = InRange(fov[0], 0.15707964f, 3.1241393f) && InRange(fov[1], 0.15707964f, 3.1241393f);
    // With 8192 units to the metre this is 1 millimetre to 100 kilometres. The near distance may
    // equal the far one but not exceed it.
    const bool zOk = InRange(zRange[0], 8.192f, 8.192e8f) && InRange(zRange[1], 8.192f, 8.192e8f) &&
                     zRange[0] <= zRange[1];
    const bool detailOk = InRange(detail, 5.0f, 10000.0f);
    const bool viewOk = view[0] >= 1 && view[0] <= 16384 && view[1] >= 1 && view[1] <= 16384;
    const bool ssOk = InRange(superSampling[0], 0.25f, 4.0f) && InRange(superSampling[1], 0.25f, 4.0f);
    const bool projectionOk = fovOk && zOk && detailOk && viewOk && ssOk;
    if (!projectionOk && log && Due(gLastProjectionLog, 2.0)) {
        const std::string text =
            fmt::format("_KqStreaming::_CameraInfo::CheckAndFixBadValues: {}{}{}{}{}", fovOk ? "" : "FOV error ",
                        zOk ? "" : "ZRange error ", detailOk ? "" : "Detail error ", viewOk ? "" : "View Res error ",
                        ssOk ? "" : "Super sample error ") +
            ProjectionText(*this);
        YQ_LOG_WARN("{}", text);
        kqlog::Legacy(TLogColor::LightRed, text + "\n");
    }
    if (repair) {
        // The replacements lie inside the ranges tested above: 60 and 45 degrees here, then 0.01
        // to 1000 metres for the depth range.
        if (!fovOk) {
            fov[0] = 1.0471976f;
            fov[1] = 0.7853982f;
        }
        if (!zOk) {
            zRange[0] = 81.92f;
            zRange[1] = 8192000.0f;
        }
        if (!detailOk) detail = 400.0f;
        if (!viewOk) {
            view[0] = 640;
            view[1] = 400;
        }
        if (!ssOk) superSampling[0] = superSampling[1] = 1.0f;
    }
    return placementOk && projectionOk;
}

void _KqStreaming::FillClientView(std::int32_t entry, const _CameraInfo& c) {
    // A missing renderer or an entry outside the slots is ignored. The mask set at the end has 64
    // bits, so kClientSlots must not exceed 64.
    if (!renderer_ || entry < 0 || entry >= kClientSlots) return;
    YQRendVolume::CameraRecord& cam = renderer_->cameras.cam[entry];
    cam.state |= 1u;
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k) cam.view(r, k) = c.mtx[4 * r + k];
    cam.fov[0] = c.fov[0];
    cam.fov[1] = c.fov[1];
    cam.extra[0] = c.zRange[0];
    cam.extra[1] = c.zRange[1];
    cam.lodFactor = c.detail;
    cam.viewport[0] = c.view[0];
    cam.viewport[1] = c.view[1];
    cam.viewportDivisor[0] = c.superSampling[0];
    cam.viewportDivisor[1] = c.superSampling[1];
    // The position comes from the matrix's translation, not from c.pos, so it agrees with the view
    // copied above even if the two differ in the message.
    cam.position = yq::Vec3f(c.mtx[12], c.mtx[13], c.mtx[14]);
    cam.sphereCentre = cam.position;
    cam.sphereRadius = 8192.0f;
    cam.gaze = 0;
    renderer_->cameras.active_cam_mask |= std::uint64_t{1} << entry;
}

void _KqStreaming::UpdateRendererLocalCamera() {
    if (!renderer_) return;
    // On a headless server slot 0 is its first client's camera, which that client's own
    // messages write: the process has no local camera there to update.
    if (renderer_->streaming.slots[0].clientId >= 0) return;
    // Mainly the placement is refreshed; field of view, viewport and detail factor in the slot
    // stay as they were.
    YQRendVolume::CameraRecord& cam = renderer_->cameras.cam[0];
    cam.state |= 1u;
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k) cam.view(r, k) = localCamera.mtx[4 * r + k];
    cam.position = yq::Vec3f(localCamera.pos[0], localCamera.pos[1], localCamera.pos[2]);
    cam.sphereCentre = cam.position;
    renderer_->cameras.active_cam_mask |= 1u;
    // Built from the record just filled, so this has to stay last.
    renderer_->viewParams = YQRendVolume::MakeViewParams(cam, localCamera.zRange[0], 0);
}

void _KqStreaming::UseCameraInfoMessage(std::int64_t receiptClock, std::int64_t sender, const std::uint8_t* message,
                                        std::size_t size) {
    MsgHeader h;
    if (CheckMessageFrame(message, size, &h) != FrameFault::NONE) return;
    stats.CountReceived(h);
    ++stats.recvCamInfos;
    if (h.length < sizeof(_CameraInfo))
        kqlog::Legacy(TLogColor::LightRed,
                      fmt::format("Error: _KqStreaming::UseCameraInfoMessage: Camera info message too small: message "
                                  "size is {}B vs _CameraInfo size of {}B!\n",
                                  h.length, sizeof(_CameraInfo)));
    // A mismatch is just reported, the 1st, 21st, 41st time and so on; the message is used all the
    // same, sized by h.length.
    if (h.length != h.hint) {
        static std::atomic<std::uint64_t> n{0};
        if (kqlog::FirstThenEvery(n, 20))
            kqlog::Legacy(TLogColor::LightRed,
                          fmt::format("Error: _KqStreaming::UseCameraInfoMessage: Message sizes discrepancy: "
                                      "data_size={}B vs uncompr_data_size_hint={}B vs _CameraInfo size of {}B!\n",
                                      h.length, h.hint, sizeof(_CameraInfo)));
    }
    // A short record is still taken in: the bytes it lacks read as zero (the padding and
    // check word after the payload are never read as camera values).
    _CameraInfo cam;
    // Clearing replaces the defaults of _CameraInfo, so projection fields that a short message
    // lacks read 0 and show up in the range check instead of passing as plausible defaults.
    std::memset(static_cast<void*>(&cam), 0, sizeof cam);
    std::memcpy(&cam, message + kHeaderBytes, std::min<std::size_t>(h.length, sizeof cam));
    std::int32_t record = -1;
    if (sender != kServerSender)
        for (std::int32_t i = 0; i < kClientSlots; ++i)
            if (clients[i].HasClient() && std::int64_t(clients[i].gid) == sender) {
                record = i;
                break;
            }
    const bool nan = cam.HasNaN();
    // repair is off: the values are judged and logged as they came, and out-of-range ones are
    // still used further down. A NaN, in contrast, makes the message be dropped after the report.
    const bool ok = cam.CheckAndFixBadValues(5000.0f, true, true, false);
    static double lastReport = -1.0;
    if ((nan || !ok) && Due(lastReport, 2.0)) {
        const std::string head =
            nan ? fmt::format("Error: _KqStreaming::UseCameraInfoMessage: Anomaly found - some number(s) in camera info "
                              "record of client {} @ client_ctx #{} are not valid:\n",
                              sender, record)
                : fmt::format("Warning: _KqStreaming::UseCameraInfoMessage: Some number(s) in camera info record of "
                              "client {} @ client_ctx #{} are out of range:\n",
                              sender, record);
        kqlog::Legacy(nan ? TLogColor::LightRed : TLogColor::LightYellow,
                      head + fmt::format("posf=({:.2f},{:.2f},{:.2f})\nrotf=({:.2f},{:.2f},{:.2f})\nmtx={}\n", cam.pos[0],
                                         cam.pos[1], cam.pos[2], cam.rot[0], cam.rot[1], cam.rot[2],
                                         MatrixToText(cam.mtx, true, 2, 1.0f, "\n")) +
                          fmt::format("fov[dg]=({:.2f},{:.2f})\ndetail={:.2f}\nz_n_f=({:.2f},{:.2f})\n",
                                      cam.fov[0] * 57.29578f, cam.fov[1] * 57.29578f, cam.detail, cam.zRange[0],
                                      cam.zRange[1]));
    }
    if (nan) return;
    // Makes this side's own camera follow the received one. Just the placement is taken; the local
    // projection stays.
    if (adoptReceivedCamera) {
        std::memcpy(localCamera.pos, cam.pos, sizeof cam.pos);
        std::memcpy(localCamera.rot, cam.rot, sizeof cam.rot);
        std::memcpy(localCamera.mtx, cam.mtx, sizeof cam.mtx);
        UpdateRendererLocalCamera();
    }
    if (record >= 0) {
        ClientRecord& r = clients[record];
        r.camera = cam;
        r.camera.receiptTime = receiptClock;
        // Logs the first 1000 camera infos of a client, with at most ten lines per 60-second
        // window. The window is shared by all clients, so a busy one can use up the lines of the
        // others.
        if (r.cameraCount < 1000) {
            static double windowStart = -1.0;
            static int lines = 0;
            const double t = ReceiveSteadySeconds();
            if (windowStart < 0.0 || t - windowStart >= 60.0) {
                windowStart = t;
                lines = 0;
            }
            if (lines < 10) {
                ++lines;
                YQ_LOG_DEBUG("_KqStreaming::UseCameraInfoMessage: Camera info #{} received from client {} (ctxIdx={})",
                             r.cameraCount, sender, record);
                kqlog::Legacy(TLogColor::Grey,
                              fmt::format("_KqStreaming::UseCameraInfoMessage: Camera info #{} received from client {} "
                                          "(ctxIdx={})\n",
                                          r.cameraCount, sender, record));
            }
        }
        ++r.cameraCount;
        const double appTime = yq::GetAppTime();
        // The first camera info has no predecessor, so its interval is 0. maxInterval covers all
        // clients and is not reset here, so the line appears just for a new record.
        const double interval = r.hasCameraTime ? appTime - r.lastCameraTime : 0.0;
        static double maxInterval = 0.0;
        if (interval > maxInterval) {
            maxInterval = interval;
            YQ_LOG_DEBUG("New max camera info time {}, ctxIdx={}", interval, record);
        }
        r.lastCameraTime = appTime;
        r.hasCameraTime = 1;
        FillClientView(record, cam);
    } else if (sender != kServerSender) {
        // An unknown sender is reported, but its camera still becomes latestCamera below.
        static std::atomic<std::uint64_t> n{0};
        if (kqlog::FirstThenEvery(n, 100))
            kqlog::Legacy(TLogColor::LightYellow,
                          fmt::format("Warning: _KqStreaming::UseCameraInfoMessage: Received camera info from client {} "
                                      "({:016x}) but such client doesn't seem to have a ctx/camera on server (client "
                                      "disconnected?).\n",
                                      sender, std::uint64_t(sender)));
    }
    // When following the server's camera, slot 0 also gets its projection, which
    // UpdateRendererLocalCamera left alone.
    if (sender == kServerSender && adoptReceivedCamera) FillClientView(0, cam);
    latestCamera = cam;
    latestCamera.receiptTime = receiptClock;
    latestCameraReceipt = receiptClock;
}

// ------------------------------------------------------------------ taking in

namespace {

// The largest plain payload a sender of this system makes of each compressed kind:
// a compressed message naming a larger one is refused before any buffer grows.
constexpr std::uint32_t kMaxListPayload = 39750;
constexpr std::uint32_t kMaxInteractionPayload = 12304;
constexpr std::uint32_t kBubblePayload = 560;
constexpr std::uint32_t kClientCommandsPayload = 72;

// Says whether a kind has to wait for the FRAME_COMPLETED after it. The range tests rest on the
// order of the kinds, so a new kind numbered inside a range becomes frame-bound.
// REND_ENTITY_TRANSF and its compressed form wait on a client but are applied without waiting on a
// server.
bool FrameBound(std::int32_t kind, bool server) {
    if (kind >= _KqStreaming::RA_UNCOMPR_DATA && kind <= _KqStreaming::RA_UNMARK_NOSURF_COMPR_LIST) return true;
    if (kind >= _KqStreaming::RA_ACTION_LIST && kind <= _KqStreaming::REND_ENTITY_INFO_COMPR) return true;
    if (!server && (kind == _KqStreaming::REND_ENTITY_TRANSF || kind == _KqStreaming::REND_ENTITY_TRANSF_COMPR))
        return true;
    return kind == _KqStreaming::REND_ENTITY_DYNAMICS || kind == _KqStreaming::REND_ENTITY_DYNAMICS_COMPR;
}

// Reads the 24-byte position record field by field, since its layout need not match RASTKey in
// memory: three coordinates at 0, 4 and 8, the signed level at 12, the entity at 14, start and end
// at 16 and 20. Byte 13 is skipped. The caller must make sure that 24 bytes are there.
YQRendVolume::RASTKey ReadRAtomPos(const std::uint8_t* p) {
    YQRendVolume::RASTKey k;
    std::memcpy(&k.pos.x, p, 4);
    std::memcpy(&k.pos.y, p + 4, 4);
    std::memcpy(&k.pos.z, p + 8, 4);
    k.pos.level = std::int8_t(p[12]);
    std::memcpy(&k.pos.entityId, p + 14, 2);
    std::memcpy(&k.start, p + 16, 4);
    std::memcpy(&k.end, p + 20, 4);
    return k;
}

} // namespace

void _KqStreaming::OrderAccumulatedMessages(bool server, std::int64_t now) {
    // The list is rebuilt from the loader in each call, so messages that had to wait last time are
    // found again without being remembered here.
    msg_ordering_arr.clear();
    MessageLoader& loader = *loader_;
    for (std::uint32_t r = 0; r < loader.RecordHighWater(); ++r) {
        MessageRecord* rec = loader.GetMessage(std::int32_t(r));
        if (!rec || !loader.IsInUse(std::int32_t(r))) continue;
        const MessageChunk* first = loader.GetRecord(rec->firstChunk);
        // Messages are framed when they arrive, so a stored one always holds a header;
        // a record that does not is released rather than read.
        if (!first || rec->size < kHeaderBytes || first->length < kHeaderBytes) {
            loader.ReleaseMessage(std::int32_t(r));
            continue;
        }
        OrderingEntry e;
        std::memcpy(&e.header, first->data, sizeof e.header);
        e.record = std::int32_t(r);
        try {
            msg_ordering_arr.push_back(e);
        } catch (const std::bad_alloc&) {
            continue; // left for a later round
        }
        // A message can wait through several rounds, yet its traffic and delay must count once;
        // ordered remembers that. A message that could not be listed above has not set it and is
        // counted in a later round.
        if (!rec->ordered) {
            rec->ordered = 1;
            const std::int32_t slot = FindClientSlot(std::uint64_t(rec->senderId));
            const MsgHeader& h = e.header;
            // A client measures the stream from its server in flowControl.own; for a message from
            // a known client, that client's own estimator is fed below.
            if (!server)
                flowControl.own.RecordReceived(std::int64_t(rec->localIndex), h.time, h.kind, h.delay, h.flow,
                                               rec->size, rec->receiptTime, now);
            if (slot >= 0) {
                clients[slot].flow.RecordReceived(std::int64_t(rec->localIndex), h.time, h.kind, h.delay, h.flow,
                                                  rec->size, rec->receiptTime, now);
                // The index verdict given on arrival takes effect here. The first one is kept, and
                // a later one does not overwrite indexStatus.
                if ((rec->status == BAD_FIRST_INDEX || rec->status == BAD_LATER_INDEX) &&
                    !clients[slot].markedForDisconnection) {
                    clients[slot].markedForDisconnection = 1;
                    clients[slot].indexStatus = rec->status;
                }
            }
        }
    }
    if (msg_ordering_arr.empty()) return;
    // Puts messages back in the order they were sent, by the sender's index. On a server the
    // messages of several clients mix, while those of one client stay in sequence.
    std::sort(msg_ordering_arr.begin(), msg_ordering_arr.end(), [](const OrderingEntry& a, const OrderingEntry& b) {
        return std::int64_t(a.header.index) < std::int64_t(b.header.index);
    });
    stats.sortLastMsgs = loader.RecordHighWater();
    stats.sortMsgsMax = std::max<std::uint64_t>(stats.sortMsgsMax, stats.sortLastMsgs);
    stats.sortLastOps = 0;
    ++stats.sortCalls;
}

// Positions refer to msg_ordering_arr and hold until it is rebuilt. In a sorted list with markers
// at 3, 8 and 12 the result is latest 12, secondLatest 8 and count 3. A single marker leaves
// secondLatest negative, below every position, so no message then counts as coming from an older
// frame.
_KqStreaming::FrameCompletions _KqStreaming::FindLatestFrameCompleted() const {
    FrameCompletions f;
    for (std::size_t i = 0; i < msg_ordering_arr.size(); ++i) {
        const MsgHeader& h = msg_ordering_arr[i].header;
        if (h.kind != FRAME_COMPLETED) continue;
        ++f.count;
        const std::int32_t pos = std::int32_t(i);
        if (f.latest < 0) {
            f.latest = pos;
        } else if (std::int64_t(h.index) >= std::int64_t(msg_ordering_arr[std::size_t(f.latest)].header.index)) {
            f.secondLatest = f.latest;
            f.latest = pos;
        } else if (f.secondLatest < 0 ||
                   std::int64_t(h.index) > std::int64_t(msg_ordering_arr[std::size_t(f.secondLatest)].header.index)) {
            f.secondLatest = pos;
        }
    }
    return f;
}

// Unpacks a payload into msgDecomprBuff and returns 0, or -1 with nothing to use. The buffer is
// shared by the handlers, so its content lasts until the next call.
std::int32_t _KqStreaming::DecompressMessageData(const std::uint8_t* payload, std::uint32_t length,
                                                 std::uint32_t hint, std::uint32_t maxPlain) {
    if (!dctx_) {
        kqlog::Legacy(TLogColor::LightRed, "_KqStreaming::DecompressMessageData: ZSTD decompression context not ready "
                                           "- can't decompress message.\n");
        YQ_LOG_ERROR("_KqStreaming::DecompressMessageData: ZSTD decompression context not ready - can't decompress "
                     "message.");
        return -1;
    }
    // The hint is the peer's claim. It is held to the most its kind can need before it sizes a
    // buffer.
    if (hint > maxPlain) {
        static std::atomic<std::uint64_t> n{0};
        if (kqlog::FirstThenEvery(n, 100)) {
            const std::string text = fmt::format("_KqStreaming::DecompressMessageData: Refused a compressed payload "
                                                 "claiming {}B uncompressed (at most {}B for its kind)",
                                                 hint, maxPlain);
            kqlog::Legacy(TLogColor::LightRed, text + "\n");
            YQ_LOG_ERROR("{}", text);
        }
        return -1;
    }
    // The frame's own claim of its size must agree with the hint: the hint alone,
    // bounded above, sizes the output.
    const unsigned long long claimed = ZSTD_getFrameContentSize(payload, length);
    if (claimed == ZSTD_CONTENTSIZE_ERROR || (claimed != ZSTD_CONTENTSIZE_UNKNOWN && claimed != hint)) {
        kqlog::Legacy(TLogColor::LightRed,
                      fmt::format("_KqStreamingDecompress: Failed to decompress ZSTD compressed message data of size "
                                  "{}B (decompressed size should be {}B).\n",
                                  length, hint));
        YQ_LOG_ERROR("_KqStreamingDecompress: Failed to decompress ZSTD compressed message data of size {}B "
                     "(decompressed size should be {}B)",
                     length, hint);
        return -1;
    }
    try {
        if (msgDecomprBuff.size() < std::size_t(hint) + 128) msgDecomprBuff.resize(std::size_t(hint) + 128);
    } catch (const std::bad_alloc&) {
        kqlog::Legacy(TLogColor::LightRed,
                      fmt::format("_KqStreaming::DecompressMessageData: Failed to upsize helper buffer for decompressed "
                                  "data to approx {}B.\n",
                                  std::uint64_t(hint) + 128));
        YQ_LOG_ERROR("_KqStreaming::DecompressMessageData: Failed to upsize helper buffer for decompressed data to "
                     "approx {}B.",
                     std::uint64_t(hint) + 128);
        return -1;
    }
    // The capacity given is hint, not the larger buffer, so a frame that unpacks to more ends in
    // an error.
    const std::size_t got = ZSTD_decompressDCtx(dctx_, msgDecomprBuff.data(), hint, payload, length);
    if (ZSTD_isError(got)) {
        kqlog::Legacy(TLogColor::LightRed,
                      fmt::format("_KqStreamingDecompress: Failed to decompress ZSTD compressed message data of size "
                                  "{}B (decompressed size should be {}B).\n",
                                  length, hint));
        YQ_LOG_ERROR("_KqStreamingDecompress: Failed to decompress ZSTD compressed message data of size {}B "
                     "(decompressed size should be {}B)",
                     length, hint);
        return -1;
    }
    // Reached by a frame that states no size and unpacks to less than the hint; using it would
    // read bytes of an earlier message at the end.
    if (got != hint) {
        kqlog::Legacy(TLogColor::LightRed,
                      fmt::format("_KqStreaming::DecompressMessageData: Failed to decompress data properly - decoded "
                                  "size {}B doesn't match original uncompressed size {}B.\n",
                                  got, hint));
        YQ_LOG_ERROR("_KqStreaming::DecompressMessageData: Failed to decompress data properly - decoded size {}B "
                     "doesn't match original uncompressed size {}B",
                     got, hint);
        return -1;
    }
    stats.recvDecompr += hint;
    return 0;
}

// Gives the payload in plain form whatever the kind. For a plain kind the pointer goes into
// message; for a compressed one into msgDecomprBuff, where the next decompression replaces it.
// length is set when a pointer is returned and is left alone on null.
const std::uint8_t* _KqStreaming::PlainPayload(const MsgHeader& h, const std::uint8_t* message, std::uint32_t maxPlain,
                                               const char* handler, std::uint32_t& length) {
    if (!IsCompressedKind(h.kind) && h.kind != INTERACTION_COMMANDS_COMPR) {
        length = h.length;
        return message + kHeaderBytes;
    }
    if (h.hint == 0) {
        kqlog::Legacy(TLogColor::LightRed,
                      fmt::format("Warning: _KqStreaming::{}: Invalid message uncompressed size hint.\n", handler));
        return nullptr;
    }
    if (DecompressMessageData(message + kHeaderBytes, h.length, h.hint, maxPlain) != 0) return nullptr;
    length = h.hint;
    return msgDecomprBuff.data();
}

void _KqStreaming::IngestTimingMaxima::Note(double nowSeconds, const yq::network::NetMsgTimestamps& t,
                                             std::int64_t client) {
    // The stamps come from the peer's header: a NaN never counts as larger, and a
    // maximum once infinite stays (its line went out once).
    auto ms = [](double seconds) { return fmt::format("{} ms", std::int64_t(std::clamp(seconds * 1000.0, -9e15, 9e15))); };
    const double taken = nowSeconds - t[2];
    if (taken > this->taken) {
        this->taken = taken;
        // The first line goes out at once.
        if (std::isnan(lastTakenLog) || nowSeconds - lastTakenLog >= double(count) * 0.01) {
            lastTakenLog = nowSeconds;
            ++count;
            YQ_LOG_DEBUG("New max vx message time to process: {}, client: {}", ms(this->taken), client);
        }
    }
    if (t[5] > dilatation) {
        dilatation = t[5];
        YQ_LOG_DEBUG("New max vx message dilatation: {}, client: {}", ms(dilatation), client);
    }
    if (t[6] > dilatationOS) {
        dilatationOS = t[6];
        YQ_LOG_DEBUG("New max vx message dilatation OS: {}, client: {}", ms(dilatationOS), client);
    }
    const double sending = t[1] - t[0];
    if (sending > this->sending) {
        this->sending = sending;
        YQ_LOG_DEBUG("New max vx message sending time: {}, client: {}", ms(this->sending), client);
    }
}

// Takes the stored messages in by the order of their index. Messages that belong to a frame wait
// until its FRAME_COMPLETED has arrived, so the renderer gets whole frames; the others are used as
// soon as their turn comes. mutex is held throughout and is not recursive: the handlers called
// from here must not lock it, and the network thread waits meanwhile.
void _KqStreaming::IngestAccumulatedMessages(bool server, std::int64_t now) {
    std::lock_guard<std::mutex> g(mutex);
    MessageLoader& loader = *loader_;
    if (loader.RecordsInUse() == 0) return;
    OrderAccumulatedMessages(server, now);
    const FrameCompletions frames = FindLatestFrameCompleted();
    const bool haveFrame = frames.latest != -1;
    // Emptied just when a completed frame is there to fill it again; until then the previous
    // render list stays.
    if (haveFrame) rast_to_render_arr.clear();
    for (std::size_t i = 0; i < msg_ordering_arr.size(); ++i) {
        OrderingEntry& e = msg_ordering_arr[i];
        // What follows the newest completed frame stays in the loader, whatever its kind, so
        // nothing overtakes the frame it came after. With no completed frame the loop goes on to
        // the end.
        if (haveFrame && std::int32_t(i) > frames.latest) break;
        if (!loader.IsInUse(e.record)) continue;
        const MessageRecord* rec = loader.GetMessage(e.record);
        // Sender and size are copied now, because the record may be given up before they are used.
        const std::int64_t sender = rec->senderId;
        const std::uint64_t size = rec->size;
        const std::int32_t kind = e.header.kind;
        // The cast makes a negative kind large, so it is reported too: -1 becomes 65535. The
        // message is not dropped here but goes on to the tests below.
        if (std::uint16_t(kind) > 41)
            kqlog::Legacy(TLogColor::LightRed, "BUG: Bad message type\n");
        // Stands before the wait test, so a frame-bound message still waiting is measured again,
        // with a longer time, in later rounds.
        ingestTiming.Note(yq::GetAppTime(), rec->timing, server ? sender : 0);
        bool frameBound = FrameBound(kind, server);
        if (frameBound && (!haveFrame || std::int32_t(i) >= frames.latest)) continue; // waits for its frame
        // With data, marker, data, marker at 0 to 3, latest is 3 and secondLatest 1: entry 0 is
        // from an older frame, entry 2 from the newest. Older data is still applied, except for
        // its render lists.
        const bool olderFrame = frameBound && std::int32_t(i) < frames.secondLatest;
        auto release = [&] {
            loader.ReleaseMessage(e.record);
            e.record = -1;
        };
        // Nothing to apply. A frame marker can go because the messages before it had their turn
        // earlier in this loop.
        if (kind == PING || kind == FRAME_COMPLETED) {
            release();
            ++stats.recvMsgs;
            continue;
        }
        const bool handled = kind == CAMERA_INFO || kind == INTERACTION_COMMANDS || kind == INTERACTION_COMMANDS_COMPR ||
                             kind == CLIENT_COMMANDS || kind == PLAYER_LOD_PRIORITY_BUBBLE ||
                             kind == PLAYER_LOD_PRIORITY_BUBBLE_COMPR || kind == INITIAL_SERVER_INFO ||
                             (kind >= REND_ENTITY_TRANSF && kind <= REND_ENTITY_DYNAMICS_PT_COMPR) || frameBound;
        if (!handled) {
            // Released as well, since a message that no branch takes would hold its record and be
            // met again in each round.
            release();
            static std::atomic<std::uint64_t> n{0};
            if (kqlog::FirstThenEvery(n, 100))
                kqlog::Legacy(TLogColor::LightYellow,
                              std::string("This (recently added?) message of type ") + GetMessageTypeName(kind) +
                                  " won't be handled - no branch takes care of it.\n");
            continue;
        }
        if (frameBound && olderFrame && (kind == RA_RENDER_LIST || kind == RA_RENDER_COMPR_LIST)) {
            release(); // a newer completed frame brings its own render list
            continue;
        }
        // Handlers need one unbroken block, while the loader stores a message in chunks. copyOut_
        // is reused between messages, so a pointer into it lasts until the next one.
        copyOut_.resize(std::size_t(size));
        if (!loader.CopyOutMessage(e.record, copyOut_.data(), true)) continue;
        e.record = -1;
        const std::uint8_t* m = copyOut_.data();
        // Every handler below reads the message's own header and payload, so the
        // message must still frame (it did on arrival).
        if (CheckMessageFrame(m, copyOut_.size(), nullptr) != FrameFault::NONE) continue;
        switch (kind) {
        case CAMERA_INFO: UseCameraInfoMessage(now, sender, m, copyOut_.size()); break;
        case INTERACTION_COMMANDS:
        case INTERACTION_COMMANDS_COMPR: UseClientInteracionEventsMessage(sender, m, copyOut_.size()); break;
        case CLIENT_COMMANDS: UseClientCommandsMessage(sender, m, copyOut_.size()); break;
        case PLAYER_LOD_PRIORITY_BUBBLE:
        case PLAYER_LOD_PRIORITY_BUBBLE_COMPR: UsePlayerPriorityBubbleMessage(sender, m, copyOut_.size()); break;
        case INITIAL_SERVER_INFO: UseInitialServerInfoMessage(m, copyOut_.size()); break;
        default: UseYQVVMessage(sender, m, copyOut_.size(), olderFrame); break;
        }
    }
}

// Places a transform by connection and by index. Doubling the index leaves room for the form:
// index 5 gives 10 for a per-tick transform and 11 for the other, so the two never tie. The clamp
// at 2^62 keeps the doubling within 64 bits. Without a client the default order is returned.
YQRendVolume::PoseOrder _KqStreaming::TransformOrder(std::uint64_t index, bool perTick) const {
    if (!client_) return {};
    // A sender's index never comes near 2^62; a peer's claim beyond it is clamped.
    const std::uint64_t place = std::min<std::uint64_t>(index, std::uint64_t(1) << 62);
    return {client_->GetConnectionCount() + 1, place * 2 + (perTick ? 0 : 1)};
}

void _KqStreaming::UseInitialServerInfoMessage(const std::uint8_t* message, std::size_t size) {
    MsgHeader h;
    if (CheckMessageFrame(message, size, &h) != FrameFault::NONE) return;
    stats.CountReceived(h);
    if (h.length < 8) {
        kqlog::Legacy(TLogColor::LightRed, "Error: _KqStreaming::UseInitialServerInfoMessage: Message too small.\n");
        return;
    }
    std::uint32_t flags[2];
    std::memcpy(flags, message + kHeaderBytes, 8);
    YQ_LOG_INFO("_KqStreaming::UseInitialServerInfoMessage: Frame={} received pbr={} raGrouping={}",
                renderer_ ? renderer_->frameInfo.frameIndex : flowControl.mRenderingFrameIdx, flags[0], flags[1]);
    if (renderer_)
        renderer_->UpdateRenderFlags(std::int32_t(flags[0]), std::int32_t(flags[1]), true, false,
                                     "_KqStreaming::UseInitialServerInfoMessage: ");
    // Called without a renderer as well. On the path through IngestAccumulatedMessages mutex is
    // held, so the hook must not lock it.
    onInitialServerInfo();
}

// Applies one message to the renderer by its kind. It serves stored messages, whose frame is
// complete where they need one, and carrier records, which come with olderFrame false. The message
// must stay in place during the call, since plain payloads are read from it directly.
void _KqStreaming::UseYQVVMessage(std::int64_t sender, const std::uint8_t* message, std::size_t size,
                                  bool olderFrame) {
    MsgHeader h;
    if (CheckMessageFrame(message, size, &h) != FrameFault::NONE) return;
    stats.CountReceived(h);
    const std::uint8_t* payload = message + kHeaderBytes;
    const std::int32_t kind = h.kind;
    // Whole records of a list, handed to the renderer at most one message's count at a
    // time (the renderer refuses longer runs); a tail shorter than a record is ignored.
    const auto inRuns = [](const std::uint8_t* p, std::uint32_t length, std::size_t bytes, std::size_t max,
                           const auto& take) {
        // With max 100, 250 records go out as 100, 100 and 50.
        const std::size_t records = length / bytes;
        for (std::size_t r = 0; r < records; r += max) take(p + r * bytes, std::min(max, records - r) * bytes);
    };
    switch (kind) {
    case RA_UNCOMPR_DATA:
    case RA_COMPR_DATA: UseRAGeometryDataMessage(sender, h, message); break;
    case RA_REMOVE_LIST:
    case RA_REMOVE_COMPR_LIST:
        for (std::uint32_t o = 0; o + 24 <= h.length; o += 24) _UseRARemoveRASTData(payload + o);
        break;
    case RA_RENDER_LIST:
    case RA_RENDER_COMPR_LIST: break; // accepted, not applied
    case RA_MARK_EMPTY_LIST:
    case RA_MARK_EMPTY_COMPR_LIST:
    case RA_UNMARK_EMPTY_LIST:
    case RA_UNMARK_EMPTY_COMPR_LIST:
    case RA_MARK_NOSURF_LIST:
    case RA_MARK_NOSURF_COMPR_LIST:
    case RA_UNMARK_NOSURF_LIST:
    case RA_UNMARK_NOSURF_COMPR_LIST: {
        if (!renderer_) break;
        const bool set = kind == RA_MARK_EMPTY_LIST || kind == RA_MARK_EMPTY_COMPR_LIST || kind == RA_MARK_NOSURF_LIST ||
                         kind == RA_MARK_NOSURF_COMPR_LIST;
        // Rests on the four nosurf kinds being numbered above the four empty ones.
        const bool nosurf = kind >= RA_MARK_NOSURF_LIST;
        for (std::uint32_t o = 0; o + 24 <= h.length; o += 24) {
            const YQRendVolume::RASTKey k = ReadRAtomPos(payload + o);
            if (nosurf)
                renderer_->ChangeClientNosurfNodeMark(k, set);
            else
                renderer_->ChangeClientEmptyNodeMark(k, set);
        }
        break;
    }
    case RA_ACTION_LIST:
    case RA_ACTION_COMPR_LIST: {
        std::uint32_t length = 0;
        const std::uint8_t* p = PlainPayload(h, message, kMaxListPayload, "UseRASTActionMessage", length);
        if (!p) break;
        // Runs of consecutive mark records (11 to 14) go to the renderer together, in
        // their place among the other records, so the order of the list is kept.
        constexpr std::uint32_t kRecord = YQRendVolume::kMarkActionBytes;
        // Codes 11, 12, 9, 14 lead to one call with the first two marks, the removal, then a call
        // with the last mark. A run that reaches kMaxMarkActionsPerMessage is handed over at once
        // and a new one begins.
        std::uint32_t runStart = 0;
        std::size_t runCount = 0;
        const auto flushMarks = [&] {
            if (runCount && renderer_) renderer_->ReceiveMarkActions(p + runStart, runCount * kRecord);
            runCount = 0;
        };
        for (std::uint32_t o = 0; o + kRecord <= length; o += kRecord) {
            std::uint32_t code;
            std::memcpy(&code, p + o + 24, 4);
            if (code >= 11 && code <= 14) {
                if (runCount == 0) runStart = o;
                if (++runCount == YQRendVolume::kMaxMarkActionsPerMessage) flushMarks();
                continue;
            }
            flushMarks();
            switch (code) {
            case 9: _UseRARemoveRASTData(p + o); break;
            case 10:
                // Render entries inside an action list follow the rule that
                // IngestAccumulatedMessages applies to whole render lists: those of an older frame
                // are left out.
                if (!olderFrame) {
                    std::array<std::uint8_t, 24> pos;
                    std::memcpy(pos.data(), p + o, 24);
                    rast_to_render_arr.push_back(pos);
                }
                break;
            default: {
                static std::atomic<std::uint64_t> n{0};
                if (kqlog::FirstThenEvery(n, 1000))
                    kqlog::Legacy(TLogColor::LightYellow,
                                  "Warning: _KqStreaming::UseRASTActionMessage: Invalid action in RASTAction rec.\n");
                break;
            }
            }
        }
        // A run that reaches the end of the list has no other record to flush it.
        flushMarks();
        break;
    }
    case REND_SOURCE_INFO:
    case REND_SOURCE_INFO_COMPR: {
        std::uint32_t length = 0;
        const std::uint8_t* p = PlainPayload(h, message, kMaxListPayload, "UseRendGeometrySourceMessage", length);
        if (!p || !renderer_) break;
        inRuns(p, length, YQRendVolume::kSourceInfoBytes, YQRendVolume::kMaxMarkActionsPerMessage,
               [&](const std::uint8_t* b, std::size_t n) { renderer_->ReceiveSourceInfoRecords(b, n); });
        break;
    }
    case REND_ENTITY_INFO:
    case REND_ENTITY_INFO_COMPR: {
        std::uint32_t length = 0;
        const std::uint8_t* p = PlainPayload(h, message, kMaxListPayload, "UseRendEntityInfoMessage", length);
        if (!p || !renderer_) break;
        inRuns(p, length, YQRendVolume::kEntityInfoBytes, YQRendVolume::kMaxEntityInfosPerMessage,
               [&](const std::uint8_t* b, std::size_t n) { renderer_->ReceiveEntityInfoRecords(b, n); });
        break;
    }
    case REND_ENTITY_TRANSF:
    case REND_ENTITY_TRANSF_COMPR:
    case REND_ENTITY_TRANSF_PT:
    case REND_ENTITY_TRANSF_PT_COMPR: {
        const bool pt = kind >= REND_ENTITY_TRANSF_PT;
        std::uint32_t length = 0;
        const std::uint8_t* p =
            PlainPayload(h, message, kMaxListPayload, "UseRendEntityPropMessage", length);
        if (!p || !renderer_) break;
        const YQRendVolume::PoseOrder order = TransformOrder(h.index, pt);
        // Per-tick states that miss are expected (an entity may go between ticks): only
        // the others are reported.
        failedEntityProps_.clear();
        inRuns(p, length, YQRendVolume::kEntityTransfBytes, YQRendVolume::kMaxEntityTransfsPerMessage,
               [&](const std::uint8_t* b, std::size_t n) {
                   renderer_->ReceiveEntityTransformRecords(sender, b, n, pt, order, pt ? nullptr : &failedEntityProps_);
               });
        ReportFailedEntityProps(0, h.kind);
        break;
    }
    case REND_ENTITY_DYNAMICS:
    case REND_ENTITY_DYNAMICS_COMPR:
    case REND_ENTITY_DYNAMICS_PT:
    case REND_ENTITY_DYNAMICS_PT_COMPR: {
        const bool pt = kind >= REND_ENTITY_DYNAMICS_PT;
        std::uint32_t length = 0;
        const std::uint8_t* p =
            PlainPayload(h, message, kMaxListPayload, "UseRendEntityPropMessage", length);
        if (!p || !renderer_) break;
        failedEntityProps_.clear();
        inRuns(p, length, YQRendVolume::kEntityDynamicsBytes, YQRendVolume::kMaxEntityDynamicsPerMessage,
               [&](const std::uint8_t* b, std::size_t n) {
                   renderer_->ReceiveEntityDynamicsRecords(b, n, pt, pt ? nullptr : &failedEntityProps_);
               });
        ReportFailedEntityProps(1, h.kind);
        break;
    }
    default:
        kqlog::Legacy(TLogColor::LightYellow, "Warning: UseYQVVMessage: YQVV message has unrecognized type.\n");
        break;
    }
}

// Each form has its own counter, so many failures of one do not hide those of the other. An entity
// is written out the 1st, 1001st, 2001st time and so on; the list is empty afterwards.
void _KqStreaming::ReportFailedEntityProps(std::int32_t form, std::int16_t kind) {
    for (const std::uint32_t entity : failedEntityProps_)
        if (kqlog::FirstThenEvery(entityPropFailures[form], 1000))
            kqlog::Legacy(TLogColor::LightRed,
                          fmt::format("Error: UseRendEntityPropMessage: Failed to update renderer's entity property "
                                      "with server-side entity #{} (message type: {})!\n",
                                      entity, GetMessageTypeName(kind)));
    failedEntityProps_.clear();
}

// ------------------------------------------------------------------ client inputs

namespace {

// -1 and -2 are refused before the search, so a slot whose gid casts to one of them cannot match.
std::int32_t FindRecordOf(const _KqStreaming& s, std::int64_t sender) {
    if (sender == -1 || sender == -2) return -1;
    for (std::int32_t i = 0; i < _KqStreaming::kClientSlots; ++i)
        if (s.clients[i].HasClient() && std::int64_t(s.clients[i].gid) == sender) return i;
    return -1;
}

} // namespace

// Queues a client's interaction events for ExecuteClientInteracionEventsMessages. The payload is a
// 16-byte head with the event count at 8, then fixed-size events. An event either replaces a
// queued one that it continues or is added at the end, as long as the queue and the client's share
// of it have room.
void _KqStreaming::UseClientInteracionEventsMessage(std::int64_t sender, const std::uint8_t* message,
                                                    std::size_t size) {
    MsgHeader h;
    if (CheckMessageFrame(message, size, &h) != FrameFault::NONE) return;
    stats.CountReceived(h);
    std::uint32_t length = 0;
    const std::uint8_t* p = PlainPayload(h, message, kMaxInteractionPayload, "UseClientInteracionEventsMessage", length);
    if (!p || length < 16) return;
    std::int32_t n;
    std::memcpy(&n, p + 8, 4);
    if (n <= 0) return;
    constexpr std::size_t kEvent = ClientInteractEventMan::kEventBytes;
    // The count is the peer's claim: only whole events inside the payload are read.
    const std::size_t held = (length - 16) / kEvent;
    const std::size_t count = std::min<std::size_t>(std::size_t(n), held);
    std::uint64_t prolonged = 0;
    std::uint8_t ev[kEvent];
    // Counted once and kept up in the loop, so the limit per client covers events from earlier
    // messages too.
    std::int32_t waiting = 0; // events of this sender queued already
    for (std::int32_t q = 0; q < interactEvents.count; ++q) {
        std::int64_t qid;
        std::memcpy(&qid, interactEvents.events[q], 8);
        waiting += qid == sender ? 1 : 0;
    }
    for (std::size_t k = 0; k < count; ++k) {
        std::memcpy(ev, p + 16 + k * kEvent, kEvent);
        // The sender's id replaces whatever the event claims in its first eight bytes, so a client
        // cannot queue events under another's name.
        std::memcpy(ev, &sender, 8);
        std::uint32_t key;
        std::uint16_t tool;
        std::memcpy(&key, ev + 44, 4);
        std::memcpy(&tool, ev + 58, 2);
        bool overwrote = false;
        for (std::int32_t q = interactEvents.count - 1; q >= 0; --q) {
            std::uint8_t* queued = interactEvents.events[q];
            std::int64_t qid;
            std::uint32_t qkey;
            std::uint16_t qtool;
            std::memcpy(&qid, queued, 8);
            std::memcpy(&qkey, queued + 44, 4);
            std::memcpy(&qtool, queued + 58, 2);
            // A queued event is replaced when sender, tool and the key at 44 agree, its byte at 48
            // is set, and it has not been started: part of a started one has already been carried
            // out, and new content would no longer match that part. The scan goes on after a
            // match, so further matches get the same content.
            if (qid == sender && qtool == tool && qkey == key && queued[48] != 0 && !interactEvents.started[q]) {
                std::memcpy(queued, ev, kEvent);
                overwrote = true;
            }
        }
        if (overwrote) {
            ++prolonged;
            continue;
        }
        // The limit per client keeps one sender from filling the queue for the rest.
        if (interactEvents.count < ClientInteractEventMan::kMaxEvents &&
            waiting < ClientInteractEventMan::kMaxEventsPerClient) {
            // Entries beyond count can hold flags from events that have since moved, so the flag
            // is reset for the new one.
            interactEvents.started[interactEvents.count] = 0;
            std::memcpy(interactEvents.events[interactEvents.count++], ev, kEvent);
            ++waiting;
        } else {
            static std::atomic<std::uint64_t> full{0};
            if (kqlog::FirstThenEvery(full, 100))
                kqlog::Legacy(TLogColor::LightYellow, "Warning: _KqStreaming::ClientInteractEventMan: Too many "
                                                      "interaction events put into the event manager - some will be "
                                                      "discarded.\n");
        }
    }
    if (prolonged > 0) {
        static std::int64_t lastNote = std::numeric_limits<std::int64_t>::min();
        const std::int64_t nowMs = Now() / 1000;
        // The test for the smallest value comes first, because subtracting it would overflow.
        if (lastNote == std::numeric_limits<std::int64_t>::min() || nowMs - lastNote >= 4000) {
            lastNote = nowMs;
            kqlog::Legacy(TLogColor::LightGreen,
                          fmt::format("_KqStreaming::UseClientInteracionEventsMessage: Updated previous brush stroke "
                                      "events (-> prolonged segm),\n    not adding {} new ones (many tiny segments).\n",
                                      prolonged));
        }
    }
}

// Runs the queued events within a time budget per frame, shared evenly among the clients that have
// some. The clients take turns, oldest event first, and one that overruns its share pays with
// skipped turns. Events that do not finish stay queued in order, so a client's events are carried
// out in sequence.
void _KqStreaming::ExecuteClientInteracionEventsMessages() {
    static YQRendVolume::AnomalySite site{0.025, 5.0, 1.0};
    YQRendVolume::ExecTimeAnomalyScope scope(site, "ExecuteClientInteracionEventsMessages",
                                             flowControl.mRenderingFrameIdx);
    if (!interactExecutor || !interactionTool) {
        interactEvents.count = 0;
        std::fill(std::begin(interactEvents.started), std::end(interactEvents.started), std::uint8_t{0});
        interactionDebtUs.clear();
        return;
    }
    const std::int32_t count = interactEvents.count;
    // The clients with events, in the order of their first event, the first of them
    // turning each frame so that no client always goes first.
    std::vector<std::int64_t> order;
    for (std::int32_t i = 0; i < count; ++i) {
        std::int64_t client;
        std::memcpy(&client, interactEvents.events[i], 8);
        if (std::find(order.begin(), order.end(), client) == order.end()) order.push_back(client);
    }
    const std::int64_t budgetUs = std::max<std::int64_t>(interactionBudgetMs, 0) * 1000;
    // 8 ms among 4 clients gives 2000 microseconds each. The test for empty avoids a division by
    // zero.
    const std::int64_t shareUs = order.empty() ? budgetUs : budgetUs / std::int64_t(order.size());
    // With clients A, B, C and interactionTurn at 4, the rotation by 4 % 3 = 1 gives B, C, A.
    if (!order.empty())
        std::rotate(order.begin(), order.begin() + std::ptrdiff_t(interactionTurn++ % order.size()), order.end());
    std::vector<bool> done(std::size_t(count), false);
    // Clients whose turns ended this frame: a piece ran (the rest is for the next frame)
    // or their first event waits; their later events wait behind it.
    std::vector<std::int64_t> stopped;
    const std::int64_t start = Now();
    bool ran = true;
    // A round without progress ends the loop; otherwise it would spin through the budget with the
    // clients stopped, in debt or out of events.
    while (ran && Now() - start < budgetUs) {
        ran = false;
        for (std::int64_t client : order) {
            const std::int64_t elapsed = Now() - start;
            if (elapsed >= budgetUs) break;
            if (std::find(stopped.begin(), stopped.end(), client) != stopped.end()) continue;
            auto debt = interactionDebtUs.find(client);
            // Covers debt from earlier frames and from a turn in this one, so a client that has
            // overrun gets no more turns this frame.
            if (debt != interactionDebtUs.end() && debt->second > 0) continue;
            std::int32_t next = -1;
            for (std::int32_t i = 0; i < count && next < 0; ++i) {
                std::int64_t id;
                std::memcpy(&id, interactEvents.events[i], 8);
                if (!done[std::size_t(i)] && id == client) next = i;
            }
            if (next < 0) continue;
            // The share or what is left of the budget, whichever is less, and at least 1: with a
            // share of 2000, a budget of 8000 and 7500 gone, it is 500.
            const std::int64_t allowance = std::max<std::int64_t>(std::min(shareUs, budgetUs - elapsed), 1);
            const std::int64_t before = Now();
            const InteractStep step = interactExecutor(interactionTool, client, interactEvents.events[next],
                                                       interactEvents.started[next] != 0, allowance);
            if (step == InteractStep::kFinished) {
                done[std::size_t(next)] = true;
                ran = true;
            } else {
                // A started event is resumed in a later frame, and
                // UseClientInteracionEventsMessage leaves it alone from now on. A step that
                // neither finished nor ran in part is no progress, but it also stops the client,
                // so its later events cannot overtake.
                if (step == InteractStep::kPartial) interactEvents.started[next] = 1;
                ran |= step == InteractStep::kPartial;
                stopped.push_back(client);
            }
            // A turn cannot be stopped once it runs: what it took past the client's share
            // is that client's debt.
            const std::int64_t took = Now() - before;
            // With a share of 2000 and a turn of 5000 the debt is 3000. This frame pays 2000 of
            // it, the next one skips the client and pays the rest, and the one after lets it run
            // again.
            if (took > shareUs) interactionDebtUs[client] += took - shareUs;
        }
    }
    // Debts are paid one share per frame, whether the client has events or not.
    for (auto it = interactionDebtUs.begin(); it != interactionDebtUs.end();) {
        // At least 1 is paid, so a debt shrinks even when the budget is zero.
        it->second -= std::max<std::int64_t>(shareUs, 1);
        it = it->second <= 0 ? interactionDebtUs.erase(it) : std::next(it);
    }
    // What did not run waits, in its order, for the next frames.
    std::int32_t kept = 0;
    // Moves the remaining events down over the finished ones. kept is never above i, so a waiting
    // event is not overwritten before it has been moved.
    for (std::int32_t i = 0; i < count; ++i) {
        if (done[std::size_t(i)]) continue;
        if (kept != i) {
            std::memcpy(interactEvents.events[kept], interactEvents.events[i], ClientInteractEventMan::kEventBytes);
            interactEvents.started[kept] = interactEvents.started[i];
        }
        ++kept;
    }
    interactEvents.count = kept;
}

void _KqStreaming::UseClientCommandsMessage(std::int64_t sender, const std::uint8_t* message, std::size_t size) {
    MsgHeader h;
    if (CheckMessageFrame(message, size, &h) != FrameFault::NONE) return;
    stats.CountReceived(h);
    // Too short is dropped with a thinned report; a longer block is accepted and its first 72
    // bytes are used.
    if (h.length < kClientCommandsPayload) {
        static std::atomic<std::uint64_t> n{0};
        if (kqlog::FirstThenEvery(n, 100)) {
            const std::string text = fmt::format("_KqStreaming::UseClientCommandsMessage: Dropped a command block of {}B "
                                                 "from client {} (expected {}B)",
                                                 h.length, sender, kClientCommandsPayload);
            kqlog::Legacy(TLogColor::LightYellow, "Warning: " + text + "\n");
            YQ_LOG_WARN("{}", text);
        }
        return;
    }
    const std::int32_t r = FindRecordOf(*this, sender);
    if (r < 0) return;
    std::memcpy(clients[r].commands, message + kHeaderBytes, kClientCommandsPayload);
    std::string trace;
    // Bytes 8 to 39 are read as 256 flags, lowest bit first: flag 10 is bit 2 of byte 9 and is
    // traced as {10->71}.
    for (int i = 0; i < 256; ++i)
        if (clients[r].commands[8 + i / 8] & (1u << (i % 8))) trace += fmt::format("{{{}->{}}}", i, i + 61);
    if (!trace.empty()) kqlog::Legacy(TLogColor::Grey, trace);
}

void _KqStreaming::UsePlayerPriorityBubbleMessage(std::int64_t sender, const std::uint8_t* message, std::size_t size) {
    MsgHeader h;
    if (CheckMessageFrame(message, size, &h) != FrameFault::NONE) return;
    stats.CountReceived(h);
    // A bubble is for the server. On a client it is dropped, and reported at most once in 5
    // seconds.
    if (!server_) {
        static double last = -1.0;
        const double t = ReceiveSteadySeconds();
        if (last < 0.0 || t - last >= 5.0) {
            last = t;
            YQ_LOG_WARN("_KqStreaming::UsePlayerPriorityBubbleMessage: Received a PLAYER_LOD_PRIORITY_BUBBLE message on "
                        "client - why?");
            kqlog::Legacy(TLogColor::LightYellow, "Warning: _KqStreaming::UsePlayerPriorityBubbleMessage: Received a "
                                                  "PLAYER_LOD_PRIORITY_BUBBLE message on client - why?\n");
        }
        return;
    }
    const std::int32_t r = FindRecordOf(*this, sender);
    if (r < 0) {
        static double last = -1.0;
        const double t = ReceiveSteadySeconds();
        if (last < 0.0 || t - last >= 2.0) {
            last = t;
            YQ_LOG_WARN("_KqStreaming::UsePlayerPriorityBubbleMessage: Received player bubble from client {} ({:016x}) "
                        "but such client doesn't seem to have a ctx on server (client disconnected?)",
                        sender, std::uint64_t(sender));
            kqlog::Legacy(TLogColor::LightYellow,
                          fmt::format("Warning: _KqStreaming::UsePlayerPriorityBubbleMessage: Received player bubble "
                                      "from client {} ({:016x}) but such client doesn't seem to have a ctx on server "
                                      "(client disconnected?).\n",
                                      sender, std::uint64_t(sender)));
        }
        return;
    }
    if (h.kind == PLAYER_LOD_PRIORITY_BUBBLE_COMPR && h.hint == 0)
        YQ_LOG_WARN("_KqStreaming::UsePlayerPriorityBubbleMessage: Invalid message uncompressed size hint");
    std::uint32_t length = 0;
    // The bound for unpacking is the exact bubble size, so a compressed bubble cannot claim more;
    // the test below catches shorter ones and plain payloads of another size.
    const std::uint8_t* p = PlainPayload(h, message, kBubblePayload, "UsePlayerPriorityBubbleMessage", length);
    if (!p) return;
    // Only a whole bubble goes on; anything else is a malformed message.
    if (length != kBubblePayload) {
        static std::atomic<std::uint64_t> n{0};
        if (kqlog::FirstThenEvery(n, 100))
            kqlog::Legacy(TLogColor::LightYellow,
                          fmt::format("Warning: _KqStreaming::UsePlayerPriorityBubbleMessage: Dropped a bubble of {}B "
                                      "from client {} (expected {}B).\n",
                                      length, sender, kBubblePayload));
        return;
    }
    if (renderer_) renderer_->ReceivePlayerBubbleOnServer(r, p, length);
}

// ------------------------------------------------------------------ carrier records

bool _KqStreaming::UseCarrierRecord(const std::uint8_t* r, std::size_t size) {
    // One throttle per reason, so a flood of one fault does not hide another.
    std::atomic<std::uint64_t>* reasons = carrierRefusalReports;
    // reason picks a counter, and the reasons below run from 0 to 5, so carrierRefusalReports
    // needs at least six of them.
    const auto refuse = [&](int reason, const char* why) {
        ++carrierRecordsRefused;
        if (kqlog::FirstThenEvery(reasons[reason], 100)) {
            const std::string text =
                fmt::format("_KqStreaming::ReceiveStreamMessages: Dropped a carrier record of {}B: {}", size, why);
            kqlog::Legacy(TLogColor::LightRed, "Error: " + text + "\n");
            YQ_LOG_ERROR("{}", text);
        }
        return false;
    };
    if (size < kCarrierHeaderBytes) return refuse(0, "XFile: File data load failed. (shorter than its fields)");
    std::int32_t carried = 0;
    std::memcpy(&carried, r + 20, 4);
    // The test above has made sure that size is at least kCarrierHeaderBytes, so the subtraction
    // cannot wrap.
    if (carried < 0 || std::size_t(carried) > size - kCarrierHeaderBytes)
        return refuse(1, "XFile: File data load failed. (its size reaches past the record)");
    if (carried == 0) {
        ++carrierRecordsRefused; // nothing carried
        return false;
    }
    if (recvBuff.Upsize(carried, true, __FILE__, __LINE__, 20000000) < 0) return refuse(2, "no memory for its copy");
    std::memcpy(recvBuff.Bytes(), r + kCarrierHeaderBytes, std::size_t(carried));
    MsgHeader h;
    const FrameFault fault = CheckMessageFrame(recvBuff.Bytes(), std::size_t(carried), &h);
    if (fault != FrameFault::NONE) return refuse(3 + (fault == FrameFault::SIZE_MISMATCH ? 1 : 0), FrameFaultText(fault));
    // Only per-tick entity states ride in carrier records; they apply at once. Any
    // other kind applied here would escape the whole-frame rule.
    if (h.kind != REND_ENTITY_TRANSF_PT && h.kind != REND_ENTITY_TRANSF_PT_COMPR && h.kind != REND_ENTITY_DYNAMICS_PT &&
        h.kind != REND_ENTITY_DYNAMICS_PT_COMPR)
        return refuse(5, "it carries a kind that does not travel this way");
    UseYQVVMessage(kServerSender, recvBuff.Bytes(), std::size_t(carried), false);
    ++carrierRecordsApplied;
    return true;
}

void _KqStreaming::ReceiveStreamMessages(std::int64_t) {
    // Needs a connected client and a scene stream; otherwise waiting records are left untouched.
    // The loop then empties the carrier channel and goes on past refused records, since the result
    // of UseCarrierRecord is not looked at.
    if (!client_ || client_->GetState() != yq::network::ClientStream::ClientState::Connected || !sceneStream_) return;
    yq::network::StoredMessage m;
    while (sceneStream_->TakeNextMessage(m, kCarrierChannel)) UseCarrierRecord(m.payload.Bytes(), m.payload.Size());
}

} // namespace kqstreaming
