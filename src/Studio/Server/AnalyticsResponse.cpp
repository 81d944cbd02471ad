// Judging the analytics endpoint's answers.

#include "Studio/Server/AnalyticsResponse.h"

#include <algorithm>
#include <limits>

namespace yq::studio {

namespace {
constexpr std::size_t kPrefixBytes = 512;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
} // namespace

std::int32_t FindJsonCount(std::string_view text, std::string_view key) {
    std::string quoted;
    quoted.reserve(key.size() + 2);
    quoted += '"';
    quoted += key;
    quoted += '"';
    // The first match wins, wherever it stands in the text: nothing here follows nesting, so a key
    // inside an inner object counts too.
    const std::size_t at = text.find(quoted);
    if (at == std::string_view::npos)
        return -1;
    std::size_t i = text.find(':', at + quoted.size());
    if (i == std::string_view::npos)
        return -1;
    ++i;
    while (i < text.size() && IsSpace(text[i]))
        ++i;
    std::int64_t value = 0;
    std::size_t digits = 0;
    // A sign or a quote before the number means no digits: -3 and "7" both give -1, while 12.5
    // gives 12.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        value = value * 10 + (text[i] - '0');
        if (value > std::numeric_limits<std::int32_t>::max())
            return -1; // too large; stops before the product can overflow
    }
    return digits == 0 ? -1 : static_cast<std::int32_t>(value);
}

AnalyticsVerdict EvaluateAnalyticsResponse(std::uint64_t batchSize, bool transferCompleted, std::int32_t status,
                                           std::string_view body, std::string_view errorText) {
    AnalyticsVerdict v;
    const std::string_view source = body.empty() ? errorText : body;
    v.responsePrefix.assign(source.substr(0, kPrefixBytes));
    for (char& c : v.responsePrefix) {
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
            c = ' ';
    }
    // The cap keeps a batch size above the signed range from turning negative, which any count
    // would then cover.
    const auto n = static_cast<std::int64_t>(std::min<std::uint64_t>(batchSize, std::numeric_limits<std::int64_t>::max()));
    if (!transferCompleted || status == 0 || status == 408 || status == 429 || status >= 500) {
        v.outcome = AnalyticsOutcome::Retry;
    } else if (status >= 200 && status <= 299) {
        // Held in 64 bits, so that the sum of two 32-bit counts below can't overflow.
        const std::int64_t a = FindJsonCount(body, "acknowledged");
        const std::int64_t c = FindJsonCount(body, "accepted");
        const std::int64_t r = FindJsonCount(body, "rejected");
        // With n = 10, acknowledged 7 and rejected 3 give a final drop with 3 rejected; without a
        // rejected count r is -1 and the result is a retry. The accepted count matters just when
        // acknowledged is missing, so accepted 10 beside acknowledged 7 doesn't cover the batch.
        if (a >= n || (a < 0 && c >= n)) {
            v.outcome = AnalyticsOutcome::Acknowledged;
        } else if (a >= 0 && r >= 0 && a + r >= n) {
            v.outcome = AnalyticsOutcome::FinalDrop;
            v.rejected = r;
        } else {
            v.outcome = AnalyticsOutcome::Retry;
        }
    } else {
        v.outcome = AnalyticsOutcome::FinalDrop;
        v.rejected = n;
    }
    return v;
}

} // namespace yq::studio
