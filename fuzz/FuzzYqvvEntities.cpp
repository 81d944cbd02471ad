// Fuzz target: what a server sends a client's renderer about its entities - source and
// entity info records (and removals), transforms, dynamics, render-atom data, mark
// actions and children codes - and what clients send a server's renderer (player
// bubbles, transforms of owned entities). The client extrapolates between inputs, so
// hostile dynamics reach the pose code too. Both renderers are kept from input to
// input (FuzzRendererReuse.h).
//
// What an input costs is the entity life the renderers go through, not the records:
// under the sanitizers about 49 % of an input's time is the server's owned entity made
// afresh (its root cells prepared and placed, each node's status change queued and
// marked) and 47 % the clean-up at its end (releasing those nodes again, 36 %, and the
// render phase's buckets, 10 %); the records themselves, entity infos included, take
// the remaining 4 %. Most of the entity work is the coverage callbacks on the node
// queues' comparisons. The entity is the input's own so that transforms and bubbles
// meet a renderer no earlier input has moved, so the target runs at 100 to 180 inputs
// a second on one core (perf, a 20 s run on the seeds).

#include "FuzzRendererReuse.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace YQRendVolume;
    _YQVVRenderer& client = yq::fuzz::ReusedRenderer(0);
    _YQVVRenderer& server = yq::fuzz::ReusedRenderer(1);
    yq::fuzz::BeginRendererInput(client, 0);
    yq::fuzz::BeginRendererInput(server, 1);
    client.streaming.client = 1;
    server.streaming.server = 1;
    client.storeReceivedState = [](std::int32_t, const RAPayloadView& v) {
        // Touch both parts the way a store would copy them.
        volatile std::uint8_t sink = 0;
        if (v.texelBytes) sink = sink ^ v.texels[v.texelBytes - 1];
        if (v.gelmBytes) sink = sink ^ v.gelms[v.gelmBytes - 1];
        return 0;
    };
    // A known source and entity on the client, an owned entity on the server.
    RendSourceInfoRecord src;
    src.present = true;
    src.serverSource = 1;
    src.box = AABBi::Make(-81920, -81920, -81920, 81920, 81920, 81920);
    (void)client.ReceiveSourceInfo(src);
    const std::int32_t slot = 0;
    const std::int64_t id = 7;
    server.OpenClientSlots(&slot, &id, 1, nullptr);
    const std::int32_t ss = server.CreateSource();
    const std::int32_t se = server.CreateEntity(ss, 20);
    if (_Entity* e = server.GetEntity(se)) e->ownerClient = 7;
    server.moveLegacyObject = [](std::int32_t, const yq::Mat4f&) { return -1; };

    std::size_t at = 0;
    std::int64_t now = 1'000'000;
    while (at < size) {
        const std::uint8_t op = data[at++];
        const std::size_t left = size - at;
        const std::uint8_t* p = data + at;
        std::size_t take = 0;
        const bool pt = (op & 0x80) != 0;
        switch (op & 7) {
            case 0:
                take = std::min(left, kSourceInfoBytes * (1 + (op >> 3 & 3)));
                (void)client.ReceiveSourceInfoRecords(p, take);
                break;
            case 1:
                take = std::min(left, kEntityInfoBytes * (1 + (op >> 3 & 3)));
                (void)client.ReceiveEntityInfoRecords(p, take);
                break;
            case 2:
                take = std::min(left, kEntityTransfBytes * (1 + (op >> 3 & 1)));
                (void)client.ReceiveEntityTransformRecords(0, p, take, pt);
                (void)server.ReceiveEntityTransformRecords(op >> 4 & 7, p, take, pt);
                break;
            case 3:
                take = std::min(left, kEntityDynamicsBytes * (1 + (op >> 3 & 1)));
                client.dynamicsReceiveTime = now;
                (void)client.ReceiveEntityDynamicsRecords(p, take, pt);
                break;
            case 4:
                take = std::min<std::size_t>(left, kRAPayloadFixedBytes + (op >> 3 & 15) * 16);
                (void)client.ReceiveRenderAtomData(p, take);
                break;
            case 5:
                take = std::min(left, kMarkActionBytes * (1 + (op >> 3 & 3)));
                (void)client.ReceiveMarkActions(p, take);
                if (take >= kMarkActionBytes) {
                    RASTKey k;
                    std::uint32_t code = 0;
                    DecodeMarkAction(p, k, code);
                    client.ApplyChildrenCode(k, std::uint16_t(code));
                    (void)client.ForgetReceivedNode(k, pt);
                }
                break;
            case 6:
                take = std::min<std::size_t>(left, 556 + (op >> 3 & 7));
                (void)server.ReceivePlayerBubbleOnServer(0, p, take);
                break;
            default:
                now += std::int64_t(op >> 3) * 7000;
                client.extrapolationTime = now;
                client.clientDynamicsSync.Summarise(now / 16000, now);
                client.ExtrapolateDynamics();
                server.SyncEntityTransforms(pt, false);
                server.SyncEntityDynamics(pt);
                server.streaming.slots[0].actions.clear();
                break;
        }
        at += take;
    }
    client.extrapolationTime = now + 50'000;
    client.ExtrapolateDynamics();
    yq::fuzz::EndRendererInput(client);
    yq::fuzz::EndRendererInput(server);
    return 0;
}
