// Server client records: slot assignment and release as clients come and go, the two
// ways of dropping a client, and the per-frame flow-control pass over the records.

#include "game_core/kqStreaming.h"

#include "game_core/kqStreamingDataLoader.h"
#include "game_core/kqStreamingLog.h"

#include "Core/Thread/AppTime.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/StatusEventLogger.h"
#include "Core/Thread/YQLog.h"
#include "Network/Stream/TcpServer.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"
#include "kq_t/TFmt.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>

namespace kqstreaming {

namespace {

// A steady clock for spacing out log lines; unlike the time of day it does not jump when the
// system clock is set.
double ServerClientSteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Turns microseconds into seconds, so 2,500,000 gives 2.5. A negative start means the time was
// never set, as with connectTime after Reset, and gives 0.
double SecondsSince(std::int64_t from, std::int64_t now) { return from < 0 ? 0.0 : double(now - from) * 1e-6; }

} // namespace

// ------------------------------------------------------------------ records

void _KqStreaming::ClientRecord::Reset() {
    // All ones marks the record as free, which is what the slot search looks for. The two
    // unresponsive timeouts are not touched in this method; they are given when a slot is
    // assigned.
    gid = ~0ull;
    renderListsAllowed = 0;
    camera = _CameraInfo{};
    cameraCount = 0;
    hasCameraTime = 0;
    markedForDisconnection = 0;
    indexStatus = ALL_OK;
    std::memset(commands, 0, sizeof commands);
    std::memset(previousCommandBits, 0, sizeof previousCommandBits);
    ownEntityFlag = 0;
    legacyVehicle = -1;
    legacyTool = 1;
    ownEntityId = -1;
    flow.Reset();
    connectTime = -1;
    firstFrameTime = -1;
    recordCounter = 0;
    recordedBytes = 0;
}

// Empties the list and sets each slot to -1, meaning no record. Code that walks a list checks for
// -1, because a connected client can be without a slot.
void _KqStreaming::ClientList::Clear() {
    for (int i = 0; i < kClientSlots; ++i) {
        gid[i] = ~0ull;
        slot[i] = -1;
    }
    count = 0;
}

bool _KqStreaming::ClientList::Contains(std::uint64_t g) const {
    for (std::int32_t i = 0; i < count; ++i)
        if (gid[i] == g) return true;
    return false;
}

// Compares the ids the server reports with the client records, once per pass. Departures are
// handled before arrivals so that their slots are free again, then newcomers get slots, the
// renderer opens them, and last of all the newcomers get their first message. The three lists are
// rebuilt each time and describe this pass only.
void _KqStreaming::UpdateClientsRecordsOnServer() {
    const std::int64_t now = frameNow;
    // Taken before the lists are cleared, since it is needed below to tell whether the number of
    // clients has changed.
    const std::int32_t previousCount = connectedClients.count;
    disconnectedClients.Clear();
    newClients.Clear();
    connectedClients.Clear();

    if (server_) {
        std::vector<std::uint64_t> ids;
        server_->GetClientIds(ids);
        std::uint64_t queued = 0;
        for (std::uint64_t id : ids) {
            queued += server_->GetSendQueueSize(id);
            // This value marks a free record, so it cannot serve as a client's id.
            if (id == ~0ull) continue;
            // The lists have room for kClientSlots entries, so filling stops here; going on would
            // write past their end.
            if (connectedClients.count >= kClientSlots) {
                static double last = -1.0;
                const double t = ServerClientSteadySeconds();
                if (last < 0.0 || t - last >= 1.0) {
                    last = t;
                    kqlog::Legacy(TLogColor::LightYellow,
                                  fmt::format("Warning: _KqStreaming::UpdateClientsRecordsOnServer: Too many clients "
                                              "({}) seem to be connected/ing (like one with GID={}) - ignoring it and "
                                              "possibly others\n",
                                              ids.size(), id));
                }
                break;
            }
            // An id reported twice is listed once, so it cannot take up two slots.
            if (connectedClients.Contains(id)) continue;
            connectedClients.gid[connectedClients.count++] = id;
        }
        yq::YQLog::Get().SetValue("KqServer/Dispatcher Queue", float(queued));
        if (connectedClients.count != previousCount) YQ_STATUS_EVENT_INFO("ClientCountChanged: {}", connectedClients.count);
    }

    // Departures.
    std::uint64_t freedMask = 0;
    // A record whose id is no longer reported has lost its client. Without a server the list is
    // empty, so each held record is released.
    for (std::int32_t s = 0; s < kClientSlots; ++s) {
        ClientRecord& r = clients[s];
        if (!r.HasClient() || connectedClients.Contains(r.gid)) continue;
        kqlog::Legacy(TLogColor::Grey, fmt::format("Client #{} with GID={} disconnected.\n", s, r.gid));
        disconnectedClients.gid[disconnectedClients.count] = r.gid;
        disconnectedClients.slot[disconnectedClients.count++] = s;
        YQ_LOG_INFO("_KqStreaming::UpdateClientsRecordsOnServer: Client at ctx_i={} with client ID {} seems to have "
                    "disconnected after {}s",
                    s, r.gid, SecondsSince(r.connectTime, now));
        // Has to run before Reset below, since it prints figures from the record and looks up the
        // sender by its id.
        DebugPrintClientInfoOnDisconnect(s);
    }
    if (disconnectedClients.count > 0) {
        if (renderer_) renderer_->CloseClientSlots(disconnectedClients.slot, disconnectedClients.count);
        for (std::int32_t i = 0; i < disconnectedClients.count; ++i) {
            const std::int32_t s = disconnectedClients.slot[i];
            clients[s].Reset();
            // One bit per slot, so slot 5 sets 0x20. The 64-bit mask requires that there are no
            // more than 64 slots.
            freedMask |= std::uint64_t{1} << s;
            if (renderer_) {
                renderer_->cameras.cam[s].state = 0;
                renderer_->cameras.active_cam_mask &= ~(std::uint64_t{1} << s);
            }
        }
    }

    // Arrivals.
    for (std::int32_t i = 0; i < connectedClients.count; ++i) {
        const std::uint64_t id = connectedClients.gid[i];
        bool held = false;
        for (const ClientRecord& r : clients)
            if (r.gid == id) held = true;
        if (held) continue;
        kqlog::Legacy(TLogColor::Grey, fmt::format("New client with GID={} connected.\n", id));
        newClients.gid[newClients.count++] = id;
        YQ_LOG_INFO("_KqStreaming::UpdateClientsRecordsOnServer: New client with client ID {} has connected", id);
    }
    // Tells whether someone was there before. With 3 connected and 1 new, the renderer's data
    // stays as it is; with 1 connected and 1 new, the branch below invalidates everything.
    if (newClients.count > 0 && newClients.count < connectedClients.count) {
        kqlog::Legacy(TLogColor::Grey, "_KqStreaming::UpdateClientsRecordsOnServer: Not invalidating renderer data - "
                                       "renderer will update new clients based on marks of an older one\n");
        YQ_LOG_INFO("_KqStreaming::UpdateClientsRecordsOnServer: Not invalidating renderer data - renderer will update "
                    "new clients based on marks of an older one");
    } else if (newClients.count > 0) {
        static bool noted = false;
        if (!noted) {
            noted = true;
            kqlog::Legacy(TLogColor::Grey,
                          "NOTE: _KqStreaming::UpdateClientsRecordsOnServer: Invalidating data after a client "
                          "connected when no other clients were present.\n       This way the client will be synced "
                          "with new data just as the server processes it from scratch (this is the old LOD-reset "
                          "way).\n");
        }
        if (renderer_) {
            const std::uint64_t masks[2] = {~0ull, ~0ull};
            // The box covers half the integer range each way. Its extent, 1,073,741,823 minus
            // -1,073,741,824, is 2,147,483,647, which still just fits an int.
            renderer_->InvalidateData(AABBi::Make(INT_MIN / 2, INT_MIN / 2, INT_MIN / 2, INT_MAX / 2,
                                                                INT_MAX / 2, INT_MAX / 2),
                                      0, masks, 3, false);
        }
        YQ_LOG_INFO("_KqStreaming::UpdateClientsRecordsOnServer: Invalidating renderer data as no client was "
                    "connected before");
    }

    // Slots: a slot freed this frame is taken only when no other is free, so that a
    // late message of the departed client cannot land in the newcomer's record.
    for (std::int32_t i = 0; i < newClients.count; ++i) {
        std::int32_t chosen = -1, lastFreed = -1;
        for (std::int32_t s = 0; s < kClientSlots; ++s) {
            if (clients[s].gid != ~0ull) continue;
            // A server that draws keeps a slot for its own camera.
            if (renderer_ && renderer_->streaming.slots[s].clientId == YQRendVolume::kServerCameraClientId) continue;
            if (freedMask & (std::uint64_t{1} << s)) {
                // With slots 0 and 1 free and 0 freed in this pass, 1 is chosen. If only 2 and 5
                // are free and both were freed now, 5 is taken, the last one seen.
                lastFreed = s;
                continue;
            }
            chosen = s;
            break;
        }
        if (chosen < 0) chosen = lastFreed;
        if (chosen < 0) {
            static double last = -1.0;
            const double t = ServerClientSteadySeconds();
            if (last < 0.0 || t - last >= 2.0) {
                last = t;
                kqlog::Legacy(TLogColor::LightYellow,
                              fmt::format("Warning: _KqStreaming::UpdateClientsRecordsOnServer: Failed to assign a "
                                          "client record to a newly connected client with GID={}\n",
                                          newClients.gid[i]));
            }
            // If this client finds no slot the later ones will not either. They keep slot -1 and
            // are passed over when the slots are opened.
            break;
        }
        const std::uint64_t id = newClients.gid[i];
        kqlog::Legacy(TLogColor::Grey, fmt::format("New client with GID={} assigned to cam/ctx idx={}\n", id, chosen));
        newClients.slot[i] = chosen;
        ClientRecord& r = clients[chosen];
        // Reset comes first because it also sets the gid to the free mark, and would wipe the new
        // one if it ran later.
        r.Reset();
        r.gid = id;
        r.camera = _CameraInfo{};
        r.unresponsiveTimeout = defaultUnresponsiveTimeout;
        r.unresponsiveTimeoutAlone = defaultUnresponsiveTimeoutAlone;
        r.connectTime = now;
        // The client gets its own copy of the template, so its settings stand apart from those of
        // the other clients.
        r.flow.config = flowControl.templateConfig;
        YQ_LOG_INFO("_KqStreaming::UpdateClientsRecordsOnServer: New client with client ID {} has been assigned "
                    "cam/ctx idx={}",
                    id, chosen);
    }

    // Gives each connected client, old or new, the slot of its record. Those without a record keep
    // the -1 from Clear, which the send loops skip.
    for (std::int32_t i = 0; i < connectedClients.count; ++i)
        for (std::int32_t s = 0; s < kClientSlots; ++s)
            if (clients[s].gid == connectedClients.gid[i]) connectedClients.slot[i] = s;

    {
        static double last = -1.0;
        const double t = ServerClientSteadySeconds();
        // The list is printed every 4 s while clients are connected and every 20 s otherwise.
        const double period = connectedClients.count > 0 ? 4.0 : 20.0;
        if (last < 0.0 || t - last >= period) {
            last = t;
            std::string line;
            if (connectedClients.count == 0) {
                line = "Connected clients: 0\n";
            } else {
                line = fmt::format("Connected clients: {} GIDs: ", connectedClients.count);
                for (std::int32_t i = 0; i < connectedClients.count; ++i) {
                    const std::int32_t s = connectedClients.slot[i];
                    static const float kOrigin[3] = {0.0f, 0.0f, 0.0f};
                    // A client without a slot has no camera, so the origin is printed for it.
                    // Positions are divided by 8192 to get metres: 16384 prints as 2.0.
                    const float* p = s >= 0 ? clients[s].camera.pos : kOrigin;
                    line += fmt::format("{} (ctx#{}) @({:.1f},{:.1f},{:.1f})[m], ", connectedClients.gid[i], s,
                                        p[0] / 8192.0f, p[1] / 8192.0f, p[2] / 8192.0f);
                }
                line += "\n";
            }
            kqlog::Legacy(TLogColor::Grey, line);
        }
    }

    if (newClients.count > 0) {
        std::int64_t ids[kClientSlots];
        std::int32_t slots[kClientSlots];
        std::int32_t opened = 0;
        // Packs the newcomers that got a slot into two parallel arrays, so an entry with slot -1
        // never reaches the renderer.
        for (std::int32_t i = 0; i < newClients.count; ++i) {
            if (newClients.slot[i] < 0) continue;
            slots[opened] = newClients.slot[i];
            ids[opened++] = std::int64_t(newClients.gid[i]);
        }
        if (renderer_ && opened > 0) renderer_->OpenClientSlots(slots, ids, opened, nullptr);
        // Comes after the renderer has opened the slots, and needs the gid already in the record,
        // because SendYQVVMessage finds its client by it.
        for (std::int32_t i = 0; i < newClients.count; ++i)
            if (newClients.slot[i] >= 0) SendInitialServerInfo(newClients.gid[i]);
    }
}

// Disconnects the clients whose records were marked. The record itself stays held until
// UpdateClientsRecordsOnServer no longer finds the id among the connected ones and releases the
// slot.
void _KqStreaming::DisconnectMessedupClients() {
    for (std::int32_t s = 0; s < kClientSlots; ++s) {
        ClientRecord& r = clients[s];
        if (!r.HasClient() || !r.markedForDisconnection) continue;
        const char* status = MsgIdxStatusName(r.indexStatus);
        kqlog::Legacy(TLogColor::LightYellow,
                      fmt::format("Disconnecting client w/ GID={} marked for disconnection, message indices status: "
                                  "{}\n",
                                  r.gid, status));
        YQ_LOG_INFO("Disconnecting client w/ GID={} marked for disconnection after {}s of experience, message indices "
                    "status: {}",
                    r.gid, SecondsSince(r.connectTime, frameNow), status);
        // Clearing the mark makes this a single request, though the record may still be held on
        // the next pass.
        r.markedForDisconnection = 0;
        DebugPrintClientInfoOnDisconnect(s);
        if (server_)
            server_->DisconnectClient(r.gid, std::string("Disconnected due to messed up message indices, status=") +
                                                 status,
                                      [](yq::network::IKqServer*, std::uint64_t) {});
    }
}

// Disconnects clients whose link has stalled, as seen from either side, and who have been silent
// for longer than their limit. UpdateClientsFlowControl calls it only when its summary counts a
// stalling client.
void _KqStreaming::DisconnectUnresponsiveClients(std::int32_t connectedCount) {
    for (std::int32_t s = 0; s < kClientSlots; ++s) {
        ClientRecord& r = clients[s];
        if (!r.HasClient()) continue;
        // A timeout of 0.01 s or less turns the check off for this client. Written this way round,
        // the test also skips a value that is not a number.
        if (!(r.unresponsiveTimeout > 0.01f)) continue;
        if (r.flow.summary.state != STALLING && r.flow.summary.ownState != STALLING) continue;
        const double silence = double(r.flow.frequency.over) * 1e-6;
        // A client on its own gets the longer of its two limits. With 10 s and 60 s it may be
        // silent for 60 s when alone, but for 10 s once a second client is there.
        const double limit = connectedCount == 1 ? std::max(r.unresponsiveTimeout, r.unresponsiveTimeoutAlone)
                                                 : double(r.unresponsiveTimeout);
        if (!(silence > limit)) continue;
        kqlog::Legacy(TLogColor::LightYellow,
                      fmt::format("Disconnecting client w/ GID={} that is unresponsive for about {:.3f}s\n", r.gid,
                                  silence));
        YQ_LOG_INFO("Disconnecting client w/ GID={} that is unresponsive for about {}s after {}s of experience", r.gid,
                    silence, SecondsSince(r.connectTime, frameNow));
        DebugPrintClientInfoOnDisconnect(s);
        if (server_)
            server_->DisconnectClient(r.gid, "Disconnected due to inactivity - did you tab away?",
                                      [](yq::network::IKqServer*, std::uint64_t) {});
    }
}

// Logs what is known of a client that is leaving. It takes the mutex itself, and a std::mutex must
// not be locked twice by one thread, so the caller must not hold it.
void _KqStreaming::DebugPrintClientInfoOnDisconnect(std::int32_t slot) {
    if (slot < 0 || slot >= kClientSlots) return;
    const ClientRecord& r = clients[slot];
    kqlog::Legacy(TLogColor::Grey, fmt::format("Camera infos received: {}\n", r.cameraCount));
    kqlog::Legacy(TLogColor::Grey, "SenderMsgIdxConsistencyTest:\n");
    YQ_LOG_INFO("SenderMsgIdxConsistencyTest:");
    {
        // OnServerMessage updates this test under the same mutex, so the record must not be read
        // without it. The lock ends with this block, before the flow and data lines are printed.
        std::lock_guard<std::mutex> g(mutex);
        const std::int32_t rec = msgIdxTest.FindSenderRecord(std::int64_t(r.gid));
        if (rec < 0) {
            kqlog::Legacy(TLogColor::Grey,
                          fmt::format("Client {} message rec in the SenderMsgIdxConsistencyTest not found!\n", r.gid));
            YQ_LOG_INFO("Client {} message rec in the SenderMsgIdxConsistencyTest not found!", r.gid);
        } else {
            const auto& sr = msgIdxTest.records[rec];
            kqlog::Legacy(TLogColor::Grey,
                          fmt::format("Client {} message with sent-index {} was acked as received message on server "
                                      "with index {}\n",
                                      r.gid, sr.lastIndex, sr.totalAtLast));
        }
        msgIdxTest.DebugDumpInfo(true);
    }
    kqlog::Legacy(TLogColor::Grey, "Flow control summary:\n");
    YQ_LOG_INFO("Flow control summary:");
    DebugPrintClientFlowLine(slot);
    kqlog::Legacy(TLogColor::Grey, "Sent data stats:\n");
    YQ_LOG_INFO("Sent data stats:");
    DebugPrintDataStats(slot, false, 0.0f);
    kqlog::Legacy(TLogColor::Grey, "Received data stats:\n");
    YQ_LOG_INFO("Received data stats:");
    DebugPrintDataStats(slot, true, 0.0f);
}

// ------------------------------------------------------------------ flow pass

void DebugPrintClientsFlowControlSummary(_KqStreaming& streaming, const ClientsFlowSummary& s, std::int64_t now) {
    const std::int64_t interval =
        _KqStreaming::FlowSummaryInterval(streaming.flowSummaryPrintFreq, std::int32_t(s.stalling), std::int32_t(s.jamming));
    if (interval < 0) return;
    const std::int64_t nowMs = now / 1000;
    // The minimum value stands for no print so far and has to be ruled out before the subtraction,
    // which would overflow with it.
    if (streaming.lastFlowSummaryMs != std::numeric_limits<std::int64_t>::min() &&
        nowMs - streaming.lastFlowSummaryMs < interval)
        return;
    streaming.lastFlowSummaryMs = nowMs;
    kqlog::Legacy(TLogColor::LightYellow, fmt::format("It seems that {} clients' connections are jamming and {} clients "
                                                      "seem to be stalling\n",
                                                      s.jamming, s.stalling));
    if (s.stalling > 0) {
        kqlog::Legacy(TLogColor::LightYellow, "Unresponsive clients (throttling to %):\n");
        YQ_LOG_INFO("Unresponsive clients ('final' means throttling to final % of max speed):");
    }
    for (std::int32_t i = 0; i < _KqStreaming::kClientSlots; ++i)
        if (streaming.clients[i].HasClient()) streaming.DebugPrintClientFlowLine(i);
}

// Brings the flow figures of each held client up to date, hands them to the renderer, prints the
// summary and drops clients that have been silent too long. The order matters, as each of these
// steps uses the results of the first.
void UpdateClientsFlowControl(_KqStreaming& st, std::int64_t now) {
    ClientsFlowSummary summary;
    bool logFlag = false;
    const std::int32_t v = st.flowSummaryPrintFreq;
    if (v >= 10) {
        logFlag = true;
    } else if (v > 0) {
        static std::int32_t last = 0;
        const std::int32_t ms = std::int32_t(std::uint32_t(std::uint64_t(now / 1000)));
        // The pause between detailed logs is the cube of this value in milliseconds: a setting of
        // 9 gives 64 ms, 5 gives 8 s and 1 about 47 s. From 10 up each pass is logged.
        const std::int64_t gate = std::int64_t(10 - v) * 4;
        if (std::int64_t(ms) - last > gate * gate * gate) {
            logFlag = true;
            last = ms;
        }
    }
    std::int32_t n = 0;
    for (std::int32_t s = 0; s < _KqStreaming::kClientSlots; ++s) {
        auto& r = st.clients[s];
        if (!r.HasClient()) continue;
        ++n;
        FlowControl::PeerControl& f = r.flow;
        f.volume.Update(now, f.history.sentBytes, f.config);
        f.frequency.Update(now, r.camera.receiptTime, f.config);
        f.lag.Update(now, f.lagSource, f.peerStatus, f.config);
        f.volume.AdjustLimits(now, f.history, f.peerStatus, f.config, logFlag, std::uint32_t(s), std::int64_t(r.gid));
        // Works on the whole of the client's flow control, so it follows the updates of volume,
        // frequency and lag; run earlier, it would see figures from the last pass. AddClient then
        // counts the client by the result.
        f.summary.Update(f);
        summary.AddClient(std::uint32_t(s), f);
    }
    if (YQRendVolume::_YQVVRenderer* rend = st.GetRenderer())
        for (std::int32_t s = 0; s < _KqStreaming::kClientSlots; ++s) {
            const auto& r = st.clients[s];
            if (!r.HasClient()) continue;
            const std::int32_t state = r.flow.summary.state;
            // A state outside 1 to 3 is passed on as 0. Credit can be negative and is raised to 0
            // first, since a cast of -5 to unsigned would look like an enormous credit.
            rend->streaming.slots[s].SetFlowState(state >= 1 && state <= 3 ? state : 0, r.flow.summary.factor,
                                                  std::uint64_t(std::max<std::int64_t>(r.flow.volume.credit, 0)));
        }
    if (n > 0) DebugPrintClientsFlowControlSummary(st, summary, now);
    // The count covers clients that hold a record, so a connection still waiting for a slot does
    // not end the longer limit of a client that is alone.
    if (summary.stalling > 0) st.DisconnectUnresponsiveClients(n);
}

// ------------------------------------------------------------------ server slot

void _KqStreaming::OnServerMessage(std::uint64_t clientId, yq::network::NetMsgType type,
                                   const yq::network::NetMsgTimestamps& stamps, const yq::XFile& payload) {
    // Held to the end, so the index test, the receive clock, the loader and the counters change
    // together for one message.
    std::lock_guard<std::mutex> g(mutex);
    ++netThreadServerSignals;
    // Messages of other types, such as debug texts, count as a signal but go no further.
    if (type != yq::network::NetMsgType::Binary) return;
    ++netThreadRecvMsgs;
    const std::int64_t sender = std::int64_t(clientId);
    if (!AcceptReceivedMessage(sender, payload.Bytes(), payload.Size())) return;
    MsgHeader h;
    // Copied rather than read in place, because the payload bytes need not be aligned for the
    // header. This comes after the acceptance check, which sees the raw bytes and their size.
    std::memcpy(&h, payload.Bytes(), sizeof h);
    const MsgIdxStatus status = msgIdxTest.AckRecvMsg(sender, h, true, true);
    // The clock is moved on first, so that the arrival time belongs to this message and not to the
    // one before.
    flowControl.receiveClock.Update();
    const std::int64_t arrival = flowControl.receiveClock.elapsedUs;
    // The loader gets the message with its index status and arrival time. A negative result means
    // that it was not taken, which is logged; the counter below moves on all the same.
    if (loader_->LoadMessageFromNetLayer(receivedMsgCounter, sender, payload.Bytes(), payload.Size(), stamps, arrival,
                                         status) < 0)
        YQ_LOG_ERROR("_KqStreaming::OnServerMessage: Failed to load message of size {} received from client {} because "
                     "message loader is full",
                     payload.Size(), clientId);
    ++receivedMsgCounter;
}

} // namespace kqstreaming
