// Fuzz target: what peers send the renderer's slot side - a client's player bubble
// bytes on the server, and source records, mark action messages and children codes on
// a client - fed
// into a renderer with open slots, a mapped entity and a little node graph. The
// renderer is kept from input to input (FuzzRendererReuse.h).

#include "FuzzRendererReuse.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace YQRendVolume;
    _YQVVRenderer& r = yq::fuzz::ReusedRenderer(0);
    yq::fuzz::BeginRendererInput(r, 0);
    const std::int32_t slots[2] = {0, 1};
    const std::int64_t ids[2] = {7, 8};
    r.OpenClientSlots(slots, ids, 2, nullptr);
    const std::int32_t source = r.CreateSource();
    const std::int32_t entity = r.CreateEntity(source, -1);
    (void)r.streaming.entityMap.Set(3, entity);

    std::size_t at = 0;
    while (at < size) {
        const std::uint8_t op = data[at++];
        const std::size_t left = size - at;
        const std::size_t take = std::min<std::size_t>(left, op & 0x80 ? 560 + (op & 7) : (op & 0x3F) * 8);
        const std::uint8_t* p = data + at;
        switch (op & 3) {
            case 0: (void)r.ReceivePlayerBubbleOnServer(op >> 2 & 1, p, take); break;
            case 1: (void)r.ReceiveMarkActions(p, take - take % kMarkActionBytes); break;
            case 2:
                if (take >= kMarkActionBytes) {
                    RASTKey k;
                    std::uint32_t kind = 0;
                    DecodeMarkAction(p, k, kind);
                    r.ApplyChildrenCode(k, std::uint16_t(kind));
                    (void)r.ReceiveSourceInfo(DecodeSourceInfo(p));
                    r.QueueEmptyMark(k, kind & 1, kind & 2, kind >> 8);
                    std::uint64_t streamed = kind >> 16;
                    r.QueueNodeInvalidation(k, streamed, kind & 4);
                }
                break;
            default:
                r.cameras.newClientMask |= op >> 2 & 3;
                (void)r.ReviewClientsMarksSyncing();
                break;
        }
        at += take;
    }
    yq::fuzz::EndRendererInput(r);
    return 0;
}
