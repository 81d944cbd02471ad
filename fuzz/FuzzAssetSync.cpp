// Fuzz target: asset synchronisation messages come from the peer. The receiver takes
// any bytes without crashing, overflowing or growing without bound: lying counts and
// sizes, sidecars with deep or huge metadata, records out of order, bad numbering.
// The types are those the program registers at start-up. No asset source is set up,
// so nothing reaches the disk; received assets stop at the source choice.
//
// The first byte picks the side and the peer's permission; the rest is delivered as
// one message, then again (numbering rules), and an answer is built.

#include "Core/Asset/AssetSync.h"
#include "Core/XFile.h"
#include "Studio/App/RegisterTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (yq::studio::RegisterTypes(), true);
    (void)ready;
    if (size == 0)
        return 0;
    const bool clientRole = (data[0] & 1) != 0;
    const int permission = (data[0] & 2) ? 2 : 1;
    const std::string message(reinterpret_cast<const char*>(data + 1), size - 1);
    yq::AssetSync sync(clientRole);
    for (int i = 0; i < 2; ++i) {
        yq::XFile in(message);
        sync.ReceiveSyncMessage(in, permission);
        if (sync.GetIncomingTransferCount() > yq::AssetSync::kMaxIncomingTransfers ||
            sync.GetRequestedThumbnailCount() > yq::AssetSync::kMaxRequestedThumbnails ||
            sync.GetViewOnlyAcceptances() > yq::AssetSync::kMaxViewOnlyAcceptances)
            __builtin_trap();
    }
    const std::string answer = sync.BuildMessage(0, 0.0);
    if (!answer.empty() && answer.size() < 18)
        __builtin_trap();
    return 0;
}
