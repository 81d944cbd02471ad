#pragma once
// The timing step of the UI benchmarks: each measures its subject and its baseline in
// the same run and reports their ratio.

#include <chrono>

namespace yq::ui::bench {

// Wall seconds that f takes.
template <class F>
double Seconds(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace yq::ui::bench
