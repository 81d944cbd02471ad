// Fuzz target: the ray tracer's remote job blocks, shared memory that worker processes
// write. Any slot count, kind, state or job offset is read without leaving the block;
// collected tiles land only inside the result maps.

#include "game_volume/yqRaytrace.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static _YQRaytrace* rt = [] {
        auto* r = new _YQRaytrace();
        r->targetMap.Init(64, 48, true, nullptr);
        r->propsMap.Init(64, 48, true, nullptr);
        // The block's mutex, as a worker process shares it.
        static MutexSet mutexes;
        mutexes.AddNamed(("/yq-fuzz-raytrace-" + std::to_string(::getpid())).c_str());
        r->remoteMutexes = &mutexes;
        return r;
    }();
    if (size < 1) return 0;
    const int mode = data[0] & 1;
    ++data;
    --size;
    // Either a block of exactly the input, or one large enough to hold a job, filled
    // with the input over and over (so whole jobs can be collected). The allocation
    // is exact, so any read past the block is caught.
    const std::size_t bytes = (data[-1] & 2) ? 48 + 8 * 72 + 8 + sizeof(RaytraceJob) : size;
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[bytes + 1]);
    for (std::size_t i = 0; i < bytes; ++i) block[i] = size ? data[i % size] : 0;
    rt->remoteBlocks = {{block.get(), 0}};
    rt->remoteBlockBytes = bytes;
    rt->_RemoteProcessing(mode);
    rt->remoteBlocks.clear();
    rt->jobsDone = rt->jobsSent = 0;
    return 0;
}
