// Fuzz target: what peers send the voxel streaming object, through the paths the
// network threads use. The bytes are cut into messages (one selector byte, a 16-bit
// length, then the bytes). Even selectors go to a server-role object as a client's
// Binary message (framing check, index test, loader) and are taken in by its frame
// (ordering, completed frames, cameras, commands, interaction events, bubbles, flow
// control, client records); odd selectors are stored for a client-role object as the
// server's messages and taken in by its ingestion step, and are also handed to
// UseYQVVMessage and the input handlers directly (every kind, compressed twins
// included). Both objects drive renderers: the client's maps server entities 0 and 1
// to entities of its own, so render-atom data, removals, marks, infos, transforms and
// dynamics reach its receivers and its coders; the server packs its renderer's queues
// and sends per-tick states in carrier records. Client-side bytes also go through the
// carrier route, as a record and wrapped in a well-formed one.
// Nothing may crash, leak or read outside a message. Both renderers are kept from
// input to input (FuzzRendererReuse.h); the streaming objects and loaders are the
// input's own (they hold no pools worth keeping).
//
// What an input costs is mostly the fresh start every input gets, so that a fault found
// is a fault of that input alone: under the sanitizers about 30 % of an input's time is
// the client's two entities made on the reused renderer (each root node prepared and
// placed), 28 % the renderers' clean-up at its end (their nodes, buckets and passes),
// 18 % the two streaming objects (each peer's flow control fills its traffic
// statistics' buckets) and 11 % the server's streaming steps; the messages themselves
// take the remaining 13 %. Outside the input, libFuzzer's bookkeeping of its features
// adds a third of the input's time again (perf, a 10 s run on the seeds). Keeping any of these between inputs would carry one input's state into
// the next, so the target runs at 80 to 100 inputs a second on one core.

#include "FuzzRendererReuse.h"
#include "game_core/kqStreaming.h"
#include "game_core/kqStreamingDataLoader.h"

#include "Core/XFile.h"
#include "Network/Stream/Protocol.h"
#include "Network/Stream/TcpServer.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using kqstreaming::_KqStreaming;
using kqstreaming::MessageLoader;

namespace {

class Server : public yq::network::IKqServer {
public:
    void SetHandshakeInfo(std::uint64_t) override {}
    bool SendMsg(std::uint64_t, yq::network::NetMsgType, yq::network::MessagePriority, yq::XFile&&) override {
        return true;
    }
    void DisconnectClient(std::uint64_t, const std::string&, DisconnectDone) override {}
    std::uint32_t GetClientCount() override { return 3; }
    void GetClientIds(std::vector<std::uint64_t>& ids) override { ids = {1, 2, 3}; }
    std::string GetClientName(std::uint64_t) override { return "voxel-stream"; }
    std::uint64_t GetSendQueueSize(std::uint64_t) override { return 0; }
    std::uint16_t GetPort() const override { return 0; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    YQRendVolume::_YQVVRenderer& serverRenderer = yq::fuzz::ReusedRenderer(0);
    YQRendVolume::_YQVVRenderer& clientRenderer = yq::fuzz::ReusedRenderer(1);
    yq::fuzz::BeginRendererInput(serverRenderer, 0);
    yq::fuzz::BeginRendererInput(clientRenderer, 1);
    clientRenderer.streaming.client = 1;
    for (std::int32_t e = 0; e < 2; ++e) {
        const std::int32_t source = clientRenderer.CreateSource();
        clientRenderer.streaming.entityMap.Set(e, clientRenderer.CreateEntity(source, 12));
    }
    MessageLoader serverLoader(16 * 2048), clientLoader(16 * 2048);
    Server fake;
    _KqStreaming server, client;
    server.SetMessageLoader(&serverLoader);
    server.AttachServer(&fake);
    server.AttachSceneServer(&fake);
    server.AttachRenderer(&serverRenderer);
    client.SetMessageLoader(&clientLoader);
    client.AttachRenderer(&clientRenderer);
    std::int64_t now = 1000;
    server.frameNow = now;
    server._DoServerStreaming(now);
    std::size_t pos = 0;
    std::uint64_t local = 0;
    int n = 0;
    while (pos + 3 <= size) {
        const std::uint8_t selector = data[pos];
        std::size_t len = std::size_t(data[pos + 1]) | (std::size_t(data[pos + 2]) << 8);
        pos += 3;
        len = std::min(len, size - pos);
        // A copy of exactly the message's bytes, so that a read past it is caught.
        std::vector<std::uint8_t> m(data + pos, data + pos + len);
        pos += len;
        const std::int64_t sender = 1 + (selector >> 1) % 3;
        // The transport's time stamps are the peer's header times and what follows from
        // them: any bits at all (NaN, infinities), here the message's own bytes.
        yq::network::NetMsgTimestamps stamps;
        if ((selector & 8u) != 0 && !m.empty()) std::memcpy(stamps.values, m.data(), std::min(m.size(), sizeof stamps.values));
        if ((selector & 1u) == 0) {
            server.OnServerMessage(std::uint64_t(sender), yq::network::NetMsgType::Binary, stamps,
                                   yq::XFile(m.data(), m.size()));
        } else {
            if (_KqStreaming::AcceptReceivedMessage(-2, m.data(), m.size()))
                clientLoader.LoadMessageFromNetLayer(local++, -2, m.data(), m.size(), stamps, now, 0);
            // The scene stream's carrier route: the bytes as a whole record, and as
            // the message a well-formed record carries.
            client.UseCarrierRecord(m.data(), m.size());
            {
                std::vector<std::uint8_t> record(_KqStreaming::kCarrierHeaderBytes + m.size(), 0);
                const std::uint32_t channel = _KqStreaming::kCarrierChannel;
                const std::int32_t carried = std::int32_t(m.size());
                std::memcpy(record.data(), &channel, 4);
                std::memcpy(record.data() + 20, &carried, 4);
                if (!m.empty()) std::memcpy(record.data() + _KqStreaming::kCarrierHeaderBytes, m.data(), m.size());
                client.UseCarrierRecord(record.data(), record.size());
            }
            if (m.size() >= _KqStreaming::kHeaderBytes) {
                client.UseYQVVMessage(-2, m.data(), m.size(), (selector & 2u) != 0);
                server.UseClientInteracionEventsMessage(sender, m.data(), m.size());
                server.UseClientCommandsMessage(sender, m.data(), m.size());
                server.UsePlayerPriorityBubbleMessage(sender, m.data(), m.size());
                server.UseCameraInfoMessage(now, sender, m.data(), m.size());
            }
        }
        if (++n % 4 == 0) {
            now += 1000 * std::int64_t(selector);
            server.frameNow = now;
            server._DoServerStreaming(now);
            // Per-tick states out of turn, on the carrier route or the voxel stream.
            server.SendFixedUpdateEntityStates((selector & 4u) != 0);
            client.IngestAccumulatedMessages(false, now);
            server.ExecuteClientInteracionEventsMessages();
        }
    }
    server.frameNow = now + 1;
    server._DoServerStreaming(now + 1);
    client.IngestAccumulatedMessages(false, now + 1);
    server.AttachServer(nullptr);
    server.AttachSceneServer(nullptr);
    server.AttachRenderer(nullptr);
    client.AttachRenderer(nullptr);
    yq::fuzz::EndRendererInput(clientRenderer);
    yq::fuzz::EndRendererInput(serverRenderer);
    return 0;
}
