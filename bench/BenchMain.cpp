// The entry of every benchmark binary: the heap is set up as the program's own main sets
// it (KeepFreedHeapMemory), so that a benchmark measures what the program does, and then
// Google Benchmark runs as its own main would.

#include "Core/System/System.h"

#include <benchmark/benchmark.h>

int main(int argc, char** argv) {
    yq::system::KeepFreedHeapMemory();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
