/*
 * Decides whether a rendered 16 x 16 RGBA image is acceptable. Input patterns are generated here,
 * the caller renders them, and the readback comes back to one of three checks: values recomputed
 * per pixel, a rule about a softened diagonal, or a stored file. Each comparison first makes sure
 * both images have the full size, since pixels are then read without bounds checks. The two
 * per-pixel comparisons walk all pixels row by row, keep the text of the first mismatch and append
 * the total; the diagonal check stops at its first broken rule.
 */
#include "Studio/Render/PixelCheckCompare.h"

#include "Core/File/FileStream.h"
#include "Core/File/FileSystem.h"
#include "Core/Thread/Logging.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>

namespace yq::studio {

namespace {

// Four bytes per pixel, rows one after another: pixel (3,2) starts at byte 4 * (16 * 2 + 3) = 140.
// The index is not checked, so WholeImages has to pass first.
Rgba PixelAt(PixelBytes bytes, int x, int y) {
    const std::size_t i = 4 * std::size_t(kPixelCheckSize * y + x);
    return {bytes[i], bytes[i + 1], bytes[i + 2], bytes[i + 3]};
}

// Half away from zero, as the expected values are defined.
int RoundChannel(float v) { return int(std::round(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// The message quotes the size of `b`, so callers pass the readback second.
bool WholeImages(PixelBytes a, PixelBytes b, std::string& message) {
    if (a.size() == kPixelCheckBytes && b.size() == kPixelCheckBytes)
        return true;
    message = fmt::format("readback is {} bytes, expected {}", b.size(), kPixelCheckBytes);
    return false;
}

} // namespace

std::string FormatPixelMismatch(int x, int y, const Rgba& got, const Rgba& expected) {
    return fmt::format("pixel ({},{}) is ({},{},{},{}), expected ({},{},{},{})", x, y, got[0], got[1], got[2], got[3],
                       expected[0], expected[1], expected[2], expected[3]);
}

bool CheckColorTransform(int kind, PixelBytes input, PixelBytes readback, std::string& message) {
    if (!WholeImages(input, readback, message))
        return false;
    static constexpr float kScreen[4] = {0.2f, 0.4f, 0.6f, 0.25f};
    int differing = 0;
    std::string first;
    for (int y = 0; y < kPixelCheckSize; ++y)
        for (int x = 0; x < kPixelCheckSize; ++x) {
            const Rgba p = PixelAt(input, x, y);
            Rgba e{};
            for (int c = 0; c < 4; ++c) {
                const float v = float(p[c]) / 255.0f;
                // Kind 0 copies alpha through: a red of 101 gives 101 * 0.8 + 25.5 = 106.3, so
                // 106. Any other kind blends all four channels, alpha too: a red of 100 gives 0.2
                // * 0.75 * 255 + 25 = 63.25, so 63.
                if (kind == 0)
                    e[c] = c == 3 ? p[3] : std::uint8_t(RoundChannel(v * 0.8f + 0.1f));
                else
                    e[c] = std::uint8_t(RoundChannel(kScreen[c] * 0.75f + v * 0.25f));
            }
            const Rgba got = PixelAt(readback, x, y);
            bool differs = false;
            for (int c = 0; c < 4; ++c)
                differs = differs || std::abs(int(got[c]) - int(e[c])) > 2;
            // The counter moves only for a differing pixel, as && stops before it otherwise, and
            // its old value of 0 picks the first one for the message.
            if (differs && differing++ == 0)
                first = FormatPixelMismatch(x, y, got, e);
        }
    if (differing == 0)
        return true;
    message = first + fmt::format("; {} of {} pixels differ", differing, kPixelCheckSize * kPixelCheckSize);
    return false;
}

bool CheckFxaaEdge(PixelBytes input, PixelBytes readback, std::string& message) {
    if (!WholeImages(input, readback, message))
        return false;
    int intermediate = 0;
    for (int y = 0; y < kPixelCheckSize; ++y)
        for (int x = 0; x < kPixelCheckSize; ++x) {
            // Distance from the diagonal in columns. From 3 on the colour must stay as it was, at
            // 0 and 1 softening is counted, and at 2 the pixel only has to be grey.
            const int d = std::abs(x - y);
            const Rgba got = PixelAt(readback, x, y);
            const Rgba in = PixelAt(input, x, y);
            if (d >= 3) {
                for (int c = 0; c < 3; ++c)
                    if (std::abs(int(got[c]) - int(in[c])) > 2) {
                        message = "flat area changed: " + FormatPixelMismatch(x, y, got, {in[0], in[1], in[2], 255});
                        return false;
                    }
            }
            // Grey is tested exactly, without the tolerance used above, which lets the count below
            // look at red alone.
            if (got[0] != got[1] || got[1] != got[2]) {
                message = fmt::format("pixel ({},{}) is not grey: ({},{},{})", x, y, got[0], got[1], got[2]);
                return false;
            }
            // Values within 8 of black or white do not count as softened. The band holds 16 + 15 +
            // 15 = 46 pixels, of which 8 must lie between.
            if (d <= 1 && got[0] >= 9 && got[0] <= 246)
                ++intermediate;
        }
    if (intermediate >= 8)
        return true;
    message = fmt::format("edge not softened: {} intermediate pixels along the diagonal", intermediate);
    return false;
}

FilePath GoldenPath(const FilePath& dataFolder, std::string_view caseName) {
    FilePath relative = FilePath::FromUtf8(fmt::format("Tests/PixelCheck/{}.rgba", caseName));
    relative.NormalizeSlashes();
    return dataFolder.Append(relative);
}

bool CheckGolden(const GoldenSettings& settings, std::string_view caseName, PixelBytes readback,
                 std::string& message) {
    const FilePath path = GoldenPath(settings.dataFolder, caseName);
    const std::string shown = path.NativeText();
    if (settings.capture) {
        // The file is the bare pixel bytes without a header, which is why the comparison below can
        // demand exactly the readback's size.
        if (!FileSystem::CreateDir(path.GetParent()) ||
            !FileStream::WriteBinaryFile(path, readback.data(), readback.size())) {
            message = "cannot write " + shown;
            return false;
        }
        YQ_LOG_INFO("RenderPixelCheck: {} reference written to {}", caseName, shown);
        return true;
    }
    // The size is asked before reading, so a reference of any size costs no more
    // than the 1,024 bytes a real one holds.
    std::vector<std::uint8_t> reference;
    // A wrong size, a failed read and a size that changed between the two calls all end in the
    // same message.
    if (FileSystem::GetFileSize(path) != std::int64_t(readback.size()) ||
        !FileStream::ReadBinaryFile(path, reference) || reference.size() != readback.size()) {
        message = "missing reference " + shown + " (record it with --render-pixel-check-capture)";
        return false;
    }
    // Both sizes are equal by now, so this catches a readback and reference that agree on a wrong
    // size.
    if (!WholeImages(reference, readback, message))
        return false;
    int differing = 0;
    std::string first;
    for (int y = 0; y < kPixelCheckSize; ++y)
        for (int x = 0; x < kPixelCheckSize; ++x) {
            const Rgba got = PixelAt(readback, x, y);
            const Rgba want = PixelAt(reference, x, y);
            bool differs = false;
            for (int c = 0; c < 4; ++c)
                differs = differs || std::abs(int(got[c]) - int(want[c])) > 3;
            if (differs && differing++ == 0)
                first = FormatPixelMismatch(x, y, got, want);
        }
    if (differing == 0)
        return true;
    message = first + fmt::format("; {} of {} pixels differ from the reference", differing,
                                  kPixelCheckSize * kPixelCheckSize);
    return false;
}

bool IsFloorRow(int y) {
    // The row's centre on a scale from -1 to 1. Row 4 gives -0.4375 and 20 / 0.4375 = 45.7, below
    // 60; row 5 gives -0.3125 and 64, so the floor ends there. Testing f < 0 first keeps the
    // divisor positive.
    const float f = (float(y) + 0.5f) * 0.125f - 1.0f;
    return f < 0.0f && 20.0f / -f < 60.0f;
}

std::array<std::uint8_t, kPixelCheckBytes> MakePixelPattern(PixelPattern pattern) {
    std::array<std::uint8_t, kPixelCheckBytes> out{};
    for (int y = 0; y < kPixelCheckSize; ++y)
        for (int x = 0; x < kPixelCheckSize; ++x) {
            Rgba p{0, 0, 0, 255};
            switch (pattern) {
            case PixelPattern::Gradient:
                // The largest values are 248, 248 and 240, so no byte wraps. Red follows the
                // column and green the row, so a flipped or transposed image differs.
                p = {std::uint8_t(16 * x + 8), std::uint8_t(16 * y + 8), std::uint8_t(8 * (x + y)), 255};
                break;
            case PixelPattern::DiagonalEdge:
                // The diagonal itself is black, as x > y is strict.
                p = x > y ? Rgba{255, 255, 255, 255} : Rgba{0, 0, 0, 255};
                break;
            case PixelPattern::BlockChecker:
                p = ((x / 4 + y / 4) % 2 == 0) ? Rgba{20, 200, 90, 255} : Rgba{230, 60, 40, 255};
                break;
            case PixelPattern::FloorAndChecker:
                // Above the floor the checker has 2 x 2 cells, but row 5 shows half a cell because
                // the floor takes row 4.
                if (IsFloorRow(y))
                    p = {100, 100, 100, 255};
                else
                    p = (((x >> 1) & 1) != ((y >> 1) & 1)) ? Rgba{240, 200, 40, 255} : Rgba{30, 60, 220, 255};
                break;
            }
            std::copy(p.begin(), p.end(), out.begin() + 4 * (kPixelCheckSize * y + x));
        }
    return out;
}

} // namespace yq::studio
