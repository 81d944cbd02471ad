// The world scene's voxel streaming set-up: the message loader's buffer, the stream
// client, the flow control's throttling options and the per-frame streaming calls.
#include "Studio/Korvane/FirstScene.h"
#include "Studio/Korvane/VArezedObject.h"

#include "Core/CommandLine.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/ScopeTimeGuard.h"
#include "Network/Stream/NetworkStreams.h"
#include "game_core/kqStreaming.h"
#include "game_core/kqStreamingDataLoader.h"
#include "game_core/kqStreamingFlowControl.h"
#include "kq_t/TFmt.h"
#include "kq_t/TLogStream.h"

#include <fmt/format.h>

#include <cmath>

namespace yq::studio {

namespace {

void GreenLine(const std::string& text) {
    auto line = LegacyLog().LockLine();
    LegacyLog().PutColor(TLogColor::LightGreen).PutText(text.c_str()).PutText("\n").PutColor(TLogColor::Grey);
}

// A rate option: read as a double, truncated; nothing when not a positive number.
std::int64_t KbitsOption(const CommandLine& cl, const char* name) {
    const double v = cl.GetOptionDouble(name, 0.0);
    if (!(v >= 1.0) || v > 9.0e15)
        return 0;
    return std::int64_t(v);
}

void SendRateLine(const char* name, std::int64_t kbits, std::int64_t rate) {
    YQ_LOG_INFO("Setting '{}' to {} ({} MByps)", name, kbits, double(rate) / 1e6);
    auto line = LegacyLog().LockLine();
    LegacyLog()
        .PutText((std::string("Setting '") + name + "' to ").c_str())
        .PutText(TFmt::Int64(kbits, 0, '0', ','))
        .PutText(fmt::format(" ({:.6f} MByps)\n", double(rate) / 1e6).c_str());
}

} // namespace

void FirstScene::InitStreamingThrottlingParamsByCommandLine(kqstreaming::FlowControl::Config& p) {
    const CommandLine& cl = CommandLine::ProcessWide();
    const float t = cl.GetOptionFloat("throttling-tolerance", 0.0f);
    const std::string source = cl.GetOptionString("throttling-latency-source", "sendlag");
    if (source == "recvlag") {
        kqstreaming::FlowControl::SetThrottlingTolerance(p, t, kqstreaming::RECEIVING_LAG);
        YQ_LOG_INFO("Setting 'throttling-latency-source' to DeviationSource::RECEIVING_LAG");
        GreenLine("Setting 'throttling-latency-source' to DeviationSource::RECEIVING_LAG");
    } else if (source == "sendlag") {
        kqstreaming::FlowControl::SetThrottlingTolerance(p, t, kqstreaming::SENDING_LAG);
        YQ_LOG_INFO("Setting 'throttling-latency-source' to DeviationSource::SENDING_LAG");
        GreenLine("Setting 'throttling-latency-source' to DeviationSource::SENDING_LAG");
    } else {
        YQ_LOG_WARN("Invalid parameter for 'throttling-latency-source', must be 'recvlag' or 'sendlag'");
        auto line = LegacyLog().LockLine();
        LegacyLog()
            .PutColor(TLogColor::LightRed)
            .PutText("FirstScene::InitStreamingThrottlingParamsByCommandLine: Invalid parameter for "
                     "'throttling-latency-source', must be 'recvlag' or 'sendlag'\n")
            .PutColor(TLogColor::Grey);
    }
    if (const std::int64_t k = KbitsOption(cl, "stalling-send-kbits-per-sec"); k > 0) {
        p.maxLimit = k * 125;
        SendRateLine("stalling-send-kbits-per-sec", k, p.maxLimit);
    }
    if (const std::int64_t k = KbitsOption(cl, "min-send-kbits-per-sec"); k > 0) {
        p.minLimit = k * 125;
        SendRateLine("min-send-kbits-per-sec", k, p.minLimit);
    }
}

const std::vector<const char*>& FirstScene::StreamingStartOptions() {
    static const std::vector<const char*> names{
        "streaming-buffer-megs",      "simulate-downlink-kbits-per-sec", "throttling-tolerance",
        "throttling-latency-source",  "stalling-send-kbits-per-sec",     "min-send-kbits-per-sec",
        "client-transf-sync-limit"};
    return names;
}

void FirstScene::InitStreamingToThisClient() {
    ScopeTimeGuard guard(0.1, "InitStreamingToThisClient", false, 0.0, -1, 1.0);
    kqstreaming::_KqStreaming& stream = kqstreaming::GetStreaming();
    const CommandLine& cl = CommandLine::ProcessWide();
    std::int32_t megs = 96;
    if (cl.HasOption("streaming-buffer-megs")) {
        const std::string text = cl.GetOptionString("streaming-buffer-megs", "96");
        char* end = nullptr;
        const long v = std::strtol(text.c_str(), &end, 10);
        // Not a whole number, or a size past what the loader's 32-bit block count holds.
        megs = end && *end == '\0' && !text.empty() && v > 0 && v <= 8388607 ? std::int32_t(v) : 96;
    }
    YQ_LOG_INFO("Voxel stream message loader buffer size is set to {} MB (going below 40 MB may be dangerous if "
                "clients get stuck for a while and messages pile up)",
                megs);
    streamingBufferBlocks = std::uint32_t(megs) * 512u;
    kqstreaming::MessageLoader& loader = stream.Loader();
    if (loader.ChunksCreated() < streamingBufferBlocks &&
        loader.AddFreeChunks(streamingBufferBlocks - (loader.ChunksCreated() - loader.FreeChunks())) < 0)
        YQ_LOG_ERROR("Voxel stream message loader could not grow to {} blocks; it keeps {}", streamingBufferBlocks,
                     loader.ChunksCreated());
    // A client's camera is its own view: adopting the server's would send the server's
    // viewpoint back as this client's, and the server would pick this client's levels
    // of detail from there (adoptReceivedCamera is among the start values).
    stream.ResetStartState();
    // A scene made before its connection (the program's way: the shell hands the
    // connection over after the construction) starts the stream client when the
    // connection comes, without setting the streaming up a second time.
    if (voxelStreamConnection || IsVoxelStreamClientRunning())
        StartStreamClient();
    else
        stream.AttachSceneStream(sceneStreamConnection);
    // The options shape this process's own relation to the server; a server's client
    // records start from the untouched template.
    InitStreamingThrottlingParamsByCommandLine(stream.flowControl.own.config);
    clientTransfSyncLimit = std::int64_t(cl.GetOptionInt("client-transf-sync-limit", 0));
    stream.clientTransfByteRate = clientTransfSyncLimit;
    // The client sends the local player's bubble whenever it changes.
    stream.playerBubble = &LocalPlayerBubble();
    stream.printServerSentPerSecond = 0;
    stream.flowSummaryPrintFreq = 0;
    NoteStreamingInitialised("FirstScene::InitStreamingToThisClient: ");
}

void FirstScene::StartStreamClient() {
    kqstreaming::_KqStreaming& stream = kqstreaming::GetStreaming();
    if (IsVoxelStreamClientRunning()) {
        auto line = LegacyLog().LockLine();
        LegacyLog().PutText("Client seems to be running already - skipping..\n");
        return;
    }
    {
        auto line = LegacyLog().LockLine();
        LegacyLog().PutText("Client will be started now..\n");
    }
    // Before the stream connects: the first message already comes through the link.
    const std::int64_t downlink = KbitsOption(CommandLine::ProcessWide(), "simulate-downlink-kbits-per-sec");
    stream.simulatedDownlinkRate.store(downlink * 125);
    if (downlink > 0)
        SendRateLine("simulate-downlink-kbits-per-sec", downlink, downlink * 125);
    if (voxelStreamConnection)
        stream.CreateClient(voxelStreamConnection, loadingResultsDispatcher);
    stream.AttachSceneStream(sceneStreamConnection);
}

void FirstScene::NoteStreamingInitialised(const char* label) {
    // Once per process: a later world scene finds the object long made.
    kqstreaming::_KqStreaming& stream = kqstreaming::GetStreaming();
    if (stream.initTime < 0)
        stream.DebugEvalCtorToInitTime(label);
}

bool FirstScene::IsVoxelStreamClientRunning() const {
    const network::ClientStream* client = kqstreaming::GetStreaming().GetClientStream();
    return client && client->GetState() == network::ClientStream::ClientState::Connected;
}

void FirstScene::UpdateServerStreamingForClients(std::int64_t frame, std::int32_t phase) {
    (void)frame;
    kqstreaming::_KqStreaming& stream = kqstreaming::GetStreaming();
    const bool isServer = renderObject_ ? renderObject_->server : stream.GetServer() != nullptr;
    if (!isServer)
        return;
    if (renderObject_ && stream.GetRenderer() != &renderObject_->renderer)
        stream.AttachRenderer(&renderObject_->renderer);
    // The dynamics this update marked go at once to the clients that know their entity
    // (punch-through copies), each slot's queued entity updates of this phase; the
    // regular records follow with the frame's streaming (late update).
    if (renderObject_)
        renderObject_->renderer.SyncEntityDynamics(true);
    stream.SendFixedUpdateEntityStates(phase != 0);
}

void FirstScene::DoStreamingFrame(std::int64_t frame) {
    kqstreaming::_KqStreaming& stream = kqstreaming::GetStreaming();
    const bool isServer = renderObject_ ? renderObject_->server : stream.GetServer() != nullptr;
    // The stream applies received states to, and sends the queues of, this scene's renderer.
    if (renderObject_ && stream.GetRenderer() != &renderObject_->renderer)
        stream.AttachRenderer(&renderObject_->renderer);
    stream.DoServerClientStreaming(isServer, frame);
    if (frame % 5000 == 0) {
        auto line = LegacyLog().LockLine();
        LegacyLog()
            .PutColor(TLogColor::LightYellow)
            .PutText("Frame ")
            .PutText(TFmt::Int64(frame, 0, '0', ','))
            .PutText("\n")
            .PutColor(TLogColor::Grey);
        stream.PrintStats(true);
    }
    if (frame % 8 == 0)
        stream.PublishStats();
}

} // namespace yq::studio
