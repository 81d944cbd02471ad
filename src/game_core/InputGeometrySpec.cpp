#include "game_core/InputGeometrySpec.h"

#include "Core/Thread/Logging.h"
#include "kq_t/TLogStream.h"

#include <fmt/format.h>

namespace yq {

void InputGeometrySpec::DebugPrint() const {
    const Mat4f& m = geometryTransform;
    std::string matrix;
    for (int r = 0; r < 4; ++r)
        matrix += fmt::format("[{:.3f} {:.3f} {:.3f} {:.3f}]", m(r, 0), m(r, 1), m(r, 2), m(r, 3));
    const std::string text = fmt::format(
        "InputGeometrySpec: pathname=\"{}\" transform={} pot_scale={} playback_speed={} start_ms={} start_frame={} "
        "paused={} ram_copy={} release={} unpack={}",
        pathname, matrix, fileGeometryPotScale, playbackSpeedCf, startTimeMs, startFrame, playbackPaused,
        makeFileRamCopy, enableStreamResourcesRelease, unpackOnLoad);
    YQ_LOG_DEBUG("{}", text);
    auto line = LegacyLog().LockLine();
    LegacyLog().PutText(text.c_str()).PutText("\n");
}

const char* CollectionIdName(std::int32_t collectionId) noexcept {
    switch (collectionId) {
    case 0: return "COMMON";
    case 1: return "IMPEX";
    case 2: return "ASYNC_IMPEX";
    case 3: return "ATLAS";
    default: return "unknown";
    }
}

} // namespace yq
