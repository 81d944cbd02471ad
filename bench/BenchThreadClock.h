#pragma once
// Thread CPU time in seconds: benchmarks that time two sides in one iteration use it so
// that a loaded machine slows both alike.

#include <ctime>

inline double BenchThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}
