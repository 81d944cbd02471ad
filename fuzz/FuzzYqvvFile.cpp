// Fuzz target: the volume-video file loader given untrusted bytes as a file: header,
// blocks, timelines, state entries and their raw, zstd or LZMA data, then reloading
// every state on demand (with and without the entry check), releasing it and the
// statistics. The first byte picks the options (load all, RAM copy, level offset,
// sibling-index mode).

#include "kqRendScene/VolumeVideoStreams.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const std::string path = "/tmp/fuzz_yqvv_" + std::to_string(::getpid()) + ".yqvv";
    const std::uint8_t options = data[0];
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return 0;
        if (size > 1) std::fwrite(data + 1, 1, size - 1, f);
        std::fclose(f);
    }
    _PrecompiledRAtomManag coder;
    coder.maxStateDataBytes = 1 << 22;
    const std::int32_t rec =
        coder.OpenFile(path.c_str(), STREAMING_READ_FILE, (options & 2) ? 256u : 0u, 255);
    if (rec < 0) return 0;
    coder.files[std::size_t(rec)].levelOffset = std::int8_t((options >> 4) & 3) - 1;
    const int sibling = (options >> 2) & 3;
    coder._LoadFileHeader((options & 1) != 0, sibling == 3 ? 0 : sibling);
    for (std::int32_t t = 0; t < coder.timelineMan.end; ++t) {
        auto* tl = coder.GetTimeline(t);
        if (!tl) continue;
        for (std::int32_t s = 0; s < tl->stateCount && s < 64; ++s) {
            coder._SeekAndLoadRAtomStateData(rec, t, s, (options & 64) != 0, sibling == 3 ? 0 : sibling);
            coder._ReleaseRAtomStateStorableData(t, s, (options & 128) != 0);
        }
    }
    coder._AddMissingParentTimelines(4);
    _PrecompiledRAtomManag::StreamInfo info;
    coder.GetStreamInfo(info);
    coder.Close();
    return 0;
}
