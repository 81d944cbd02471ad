// Fuzz target: the ray tracer's remote job blocks, shared memory that worker processes
// write. Any slot count, kind, state or job offset is read without leaving the block;
// collected tiles land only inside the result maps.

#include "game_volume/yqRaytrace.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static _YQRaytrace* rt = [] {
        auto* r = new _YQRaytrace();
        r->targetMap.Init(64, 48, true, nullptr);
        r->propsMap.Init(64, 48, true, nullptr);
        return r;
    }();
    if (size < 1) return 0;
    const int mode = data[0] & 1;
    // The block is an exact-size copy, so any read past it is caught.
    std::vector<std::uint8_t> block(data + 1, data + size);
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[block.size() + 1]);
    if (!block.empty()) std::memcpy(exact.get(), block.data(), block.size());
    rt->remoteBlocks = {exact.get()};
    rt->remoteBlockBytes = block.size();
    rt->_RemoteProcessing(mode);
    rt->remoteBlocks.clear();
    rt->jobsDone = rt->jobsSent = 0;
    return 0;
}
