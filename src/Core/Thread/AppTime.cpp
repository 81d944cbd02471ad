#include "Core/Thread/AppTime.h"

#include <atomic>
#include <chrono>

namespace yq {
namespace {
// Set by the first reader: normally the static initialiser below, but a static
// initialiser of another unit that reads the clock earlier sets it instead, so
// no reader ever sees an unset start.
std::atomic<std::int64_t> g_processStart{0};
[[maybe_unused]] const std::int64_t g_takenAtStart = ProcessStartTime();
} // namespace

std::int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t ProcessStartTime() {
    std::int64_t start = g_processStart.load(std::memory_order_relaxed);
    if (start == 0) {
        const std::int64_t now = SteadyNowNs();
        start = g_processStart.compare_exchange_strong(start, now) ? now : start;
    }
    return start;
}

double GetAppTime() {
    // The start is read first: the first call may come from a static initialiser,
    // and a start taken after "now" would give a negative time.
    const std::int64_t start = ProcessStartTime();
    return double(SteadyNowNs() - start) * 1e-9;
}

std::string GetTimestampText(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char buf[32] = {};
    const std::size_t n = std::strftime(buf, sizeof(buf), "%Y-%m-%d-%H-%M-%S", &local);
    return std::string(buf, n);
}

std::string GetTimestampText() {
    return GetTimestampText(
        std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
}

} // namespace yq
