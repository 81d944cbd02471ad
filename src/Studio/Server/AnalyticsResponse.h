#pragma once
// The analytics endpoint's answer to one batch, judged on the frame thread. The
// answer is outside input: any body gives an outcome, nothing throws.

#include <cstdint>
#include <string>
#include <string_view>

namespace yq::studio {

enum class AnalyticsOutcome : std::uint8_t { Acknowledged, Retry, FinalDrop };

struct AnalyticsVerdict {
    AnalyticsOutcome outcome = AnalyticsOutcome::Retry;
    std::int64_t rejected = 0;
    std::string responsePrefix; // at most 512 bytes, control bytes but tab as spaces
};

// The count after the first quoted `key` in the text: the next colon, white space,
// then the longest run of decimal digits as a signed 32-bit number; -1 when the key,
// the colon or the digits are missing or the number does not fit.
std::int32_t FindJsonCount(std::string_view text, std::string_view key);

// Transfer failed, or status 0, 408, 429 or >= 500: retry. 2xx: acknowledged when
// "acknowledged" (or, without it, "accepted") covers the batch; a final drop with the
// rejected count when acknowledged and rejected together cover it; else retry. Any
// other status: a final drop of the whole batch.
AnalyticsVerdict EvaluateAnalyticsResponse(std::uint64_t batchSize, bool transferCompleted, std::int32_t status,
                                           std::string_view body, std::string_view errorText);

} // namespace yq::studio
