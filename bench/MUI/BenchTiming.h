#pragma once
// The timing step of the UI benchmarks: each measures its subject and its baseline in
// the same run and reports their ratio.

#include <chrono>
#include <ctime>

namespace yq::ui::bench {

// Wall seconds that f takes.
template <class F>
double Seconds(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// CPU seconds of the calling thread that f takes: a machine busy with other work
// stretches wall time but not this.
template <class F>
double CpuSeconds(F&& f) {
    auto now = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    };
    const double t0 = now();
    f();
    return now() - t0;
}

} // namespace yq::ui::bench
