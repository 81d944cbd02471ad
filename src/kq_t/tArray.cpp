/*
 * Turns a byte size into words, checks it against the report limit and kMaxWords and rounds it up
 * to whole steps, with one report throttle shared by all buffers under a mutex.
 */
#include "kq_t/tArray.h"
#include "Core/Thread/AppTime.h"

#include "Core/Thread/Logging.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// The next report of a suspicious size is due at this steady-clock second.
std::mutex gWarnMutex;
double gNextWarn = 0.0;
double gWarnInterval = 1.0;

} // namespace

std::int32_t _tNonShrinkingBuffer::Upsize(std::int64_t bytes, bool keepHighWater, const char* file, int line,
                                          std::int64_t suspiciousAbove) {
    if (bytes < 0) return -1;
    // Rounds up without adding 7 first, which could overflow near the int64 maximum: 17 bytes give
    // 3 words.
    const std::int64_t words = bytes / 8 + (bytes % 8 != 0);
    const std::int64_t need = std::max(capacity_, words);
    if (suspiciousAbove < 0 || std::uint64_t(need) * 8 > std::uint64_t(suspiciousAbove)) {
        std::lock_guard<std::mutex> g(gWarnMutex);
        const double now = yq::SteadyNowSeconds();
        if (now >= gNextWarn) {
            YQ_LOG_WARN("Warning: _tNonShrinkingBuffer::Upsize: Detected a suspicious size of {} bytes to be allocated "
                        "from {} on line {}",
                        need * 8, file ? file : "unknown", line);
            gNextWarn = now + gWarnInterval;
            gWarnInterval += 1.0;
        }
    }
    if (need > kMaxWords) return -1;
    // need is 0 just for an empty buffer asked for 0 bytes, which still gets one step. Otherwise
    // it is rounded up: with the default step, 262145 words become 524288.
    const std::int64_t target = need <= 0 ? capacity_ + step_ : (need + step_ - 1) / step_ * step_;
    if (target > capacity_) {
        if (target > kMaxWords) return -1;
        std::unique_ptr<std::uint64_t[]> fresh(new (std::nothrow) std::uint64_t[std::size_t(target)]);
        if (!fresh) return -1;
        // Words past the old capacity stay uninitialised.
        if (capacity_ > 0) std::memcpy(fresh.get(), data_.get(), std::size_t(capacity_) * 8);
        data_ = std::move(fresh);
        capacity_ = target;
    }
    // Records the size asked for, not the rounded capacity.
    if (keepHighWater) highWater_ = std::max(highWater_, words);
    return 0;
}
