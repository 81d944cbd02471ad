#pragma once
// Built-in self-test of TBitfieldSizedArrayAdapter: every instantiated combination of
// element width and word type writes pseudo-random values (from the renderer's fixed
// random table) through the adapter over a range of storage sizes and reads them back.
// A combination with failures writes a red line; the driver always writes a summary
// line to the legacy log stream.

#include "kq_t/TBitfieldSizedArrayAdapter.h"
#include "kq_t/TFmt.h"
#include "kq_t/TLogStream.h"

#include <cstdint>
#include <cstring>

struct BitfieldTestCounts {
    std::int64_t failed = 0;
    std::int64_t succeeded = 0;
};

namespace bitfield_selftest {

// The test reads the random table's first 4007 entries and cycles with that period.
inline constexpr int kTablePeriod = 4007;
float TableValue(int index);

template <int E>
std::uint64_t ElementValue(float t) {
    const float scaled = t * float(std::uint64_t(1) << E);
    std::int64_t v = std::int64_t(scaled);
    const std::int64_t top = std::int64_t((std::uint64_t(1) << E) - 1);
    if (v < 0) v = 0;
    if (v > top) v = top;
    return std::uint64_t(v);
}

void WriteFailureLine(const BitfieldTestCounts& c, int elmBits, int storageBytes);

} // namespace bitfield_selftest

// One combination: `passes` write/read passes over each storage size from
// 256 x ELM_BITS - span to 256 x ELM_BITS bytes. The adapter template is a parameter
// so that the test itself can be checked against faulty adapters.
template <int ELM_BITS, typename STORAGE_TYPE,
          template <int, typename> class ADAPTER = TBitfieldSizedArrayAdapter>
BitfieldTestCounts _YQDebugTestTBitfieldSizedArrayAdapter(std::int32_t passes, std::int32_t span) {
    using namespace bitfield_selftest;
    BitfieldTestCounts c;
    constexpr int kMaxBytes = 256 * ELM_BITS;
    alignas(STORAGE_TYPE) alignas(8) std::uint8_t buffer[kMaxBytes];
    std::memset(buffer, 0, sizeof buffer);
    for (std::int64_t bytes = std::int64_t(kMaxBytes) - span; bytes <= kMaxBytes; ++bytes) {
        if (bytes < 0) continue;
        ADAPTER<ELM_BITS, STORAGE_TYPE> a(buffer, std::size_t(bytes));
        const std::uint64_t n = a.GetSize();
        for (std::int32_t p = 0; p < passes; ++p) {
            if (p % 2 == 0) std::memset(buffer, 0, std::size_t(bytes));
            const int start = (3 * p) % kTablePeriod;
            for (std::uint64_t k = 0; k < n; ++k) {
                const auto v = STORAGE_TYPE(ElementValue<ELM_BITS>(TableValue(int((start + k) % kTablePeriod))));
                if (p % 2 == 0)
                    a.SetOnZero(k, v);
                else
                    a.Set(k, v);
            }
            for (std::uint64_t k = 0; k < n; ++k) {
                const auto v = STORAGE_TYPE(ElementValue<ELM_BITS>(TableValue(int((start + k) % kTablePeriod))));
                if (a.Get(k) == v)
                    ++c.succeeded;
                else
                    ++c.failed;
            }
        }
    }
    if (c.failed > 0) WriteFailureLine(c, ELM_BITS, int(sizeof(STORAGE_TYPE)));
    return c;
}

// The driver: all 63 combinations, then the summary line. Returns the totals.
BitfieldTestCounts _YQDebugTestTBitfieldSizedArrayAdapter();

// Writes the summary line for the given totals.
void WriteBitfieldSelfTestSummary(const BitfieldTestCounts& totals);
