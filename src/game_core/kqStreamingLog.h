#pragma once
// Report helpers of the voxel streaming code: coloured legacy-log lines and the
// process-wide thinning of repeated reports.

#include "kq_t/TLogStream.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace kqstreaming::kqlog {

// One coloured line (or piece) on the legacy log, the default colour restored after.
inline void Legacy(std::uint16_t colour, const std::string& text) {
    TLogStream& log = LegacyLog();
    const auto line = log.LockLine();
    log.PutColor(colour).PutText(text.c_str()).PutColor(TLogColor::Grey);
}

// True for the first of a series of occurrences and then every `every`th.
inline bool FirstThenEvery(std::atomic<std::uint64_t>& counter, std::uint64_t every) {
    const std::uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
    return every <= 1 || n % every == 0;
}

} // namespace kqstreaming::kqlog
