/*
 * Turns an input geometry record into log text. DebugPrint sends a short form to the process
 * logger as one message, then writes the fuller block piece by piece to the legacy stream. The
 * matrix and integer helpers supply text for these outputs, while the collection id lookup stands
 * alone. Nothing here changes the record.
 */
#include "game_core/InputGeometrySpec.h"

#include "Core/Thread/Logging.h"
#include "kq_t/TFmt.h"
#include "kq_t/TLogStream.h"
#include "kq_t/Vec4Text.h"

#include <cmath>
#include <sstream>

#include <fmt/format.h>

namespace yq {

std::string MatrixLogText(const Mat4f& m) {
    std::ostringstream out;
    for (int r = 0; r < 4; ++r)
        out << "[" << m(r, 0) << ", " << m(r, 1) << ", " << m(r, 2) << ", " << m(r, 3) << "]\n";
    return out.str();
}

// A comma goes before each digit that has a multiple of three digits left, itself included. For
// 1234567 (n = 7) that is i = 1 and i = 4, giving "1,234,567"; the first digit is excluded, so
// "123" gets none.
std::string GroupedInt64(std::int64_t v) {
    // The magnitude as unsigned, so that the smallest value has one too.
    const std::uint64_t mag = v < 0 ? std::uint64_t(0) - std::uint64_t(v) : std::uint64_t(v);
    const std::string digits = std::to_string(mag);
    std::string out;
    const std::size_t n = digits.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (i != 0 && (n - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return v < 0 ? "-" + out : out;
}

TLogStream& InputGeometrySpec::DebugPrint() const {
    const Mat4f& m = geometryTransform;
    YQ_LOG_DEBUG("LoadYQVVFromDisk: pathname={}\n  geom TM [m]= {}\n  enable stream resources release={}\n  unpack on "
                 "load={}\n",
                 pathname, MatrixLogText(m), enableStreamResourcesRelease, unpackOnLoad);
    TLogStream& log = LegacyLog();
    // Held until the function returns, so the block's many PutText calls belong to one locked
    // line.
    auto line = log.LockLine();
    log.PutText("LoadYQVVFromDisk:\n  pathname=").PutText(pathname.c_str()).PutText("\n  geom TM [m]= \n");
    for (int r = 0; r < 4; ++r) {
        log.PutText(r == 0 ? "    " : "\n    ");
        log.PutText(Vec4ToText(Vec4f(m(r, 0), m(r, 1), m(r, 2), m(r, 3)), false, 2));
    }
    log.PutText("\n  file geometry PoT scale=")
        .PutInt(fileGeometryPotScale)
        .PutText("\n  playback speed coef=")
        .PutText(TFmt::Float(playbackSpeedCf, 3, false))
        .PutText("\n");
    // A start frame of exactly 0.0 counts as unset and the start time is printed in its place; a
    // NaN frame is still shown as a frame.
    if (startFrame != 0.0 || std::isnan(startFrame))
        log.PutText("  starting at frame=").PutText(TFmt::Double(startFrame, 4, false));
    else
        log.PutText("  starting at Ms=").PutText(GroupedInt64(startTimeMs).c_str());
    const auto yesNo = [](bool b) { return b ? "yes" : "no"; };
    log.PutText("\n  playback paused=")
        .PutText(yesNo(playbackPaused))
        .PutText("\n  make file RAM copy=")
        .PutText(yesNo(makeFileRamCopy))
        .PutText("\n  enable stream resources release=")
        .PutText(yesNo(enableStreamResourcesRelease))
        .PutText("\n  unpack on load=")
        .PutText(yesNo(unpackOnLoad))
        .PutText("\n");
    return log;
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
