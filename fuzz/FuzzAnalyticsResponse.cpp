// Fuzz target: any answer of the analytics endpoint (status, batch size, body) gives
// an outcome without throwing; the response prefix is bounded and printable, a count
// is -1 or a non-negative 32-bit number, and a final drop never rejects a negative
// number of events.

#include "Studio/Server/AnalyticsResponse.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    const std::int32_t status = static_cast<std::int32_t>(data[0] | (data[1] << 8)) - 1000;
    const std::uint64_t batch = data[2];
    const bool completed = (data[3] & 1) != 0;
    const std::string_view body(reinterpret_cast<const char*>(data + 4), size - 4);
    const yq::studio::AnalyticsVerdict v =
        yq::studio::EvaluateAnalyticsResponse(batch, completed, status, (data[3] & 2) ? body : std::string_view(), body);
    if (v.responsePrefix.size() > 512 || v.rejected < 0)
        __builtin_trap();
    for (char c : v.responsePrefix) {
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
            __builtin_trap();
    }
    for (std::string_view key : {"acknowledged", "accepted", "rejected"}) {
        if (yq::studio::FindJsonCount(body, key) < -1)
            __builtin_trap();
    }
    return 0;
}
