#pragma once
// The checks that decide a render pixel check case: a colour transform computed in
// code (tonemapping, screen colour), the softened diagonal edge of FXAA, and the
// comparison against a stored reference image (or, in capture mode, the recording
// of that image). Every check reads a 16 x 16 RGBA8 readback and answers pass or
// fail with a message; none throws.

#include "Core/File/FilePath.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace yq::studio {

inline constexpr int kPixelCheckSize = 16;
inline constexpr std::size_t kPixelCheckBytes = 4 * kPixelCheckSize * kPixelCheckSize; // 1024

using PixelBytes = std::span<const std::uint8_t>;
using Rgba = std::array<std::uint8_t, 4>;

// "pixel (x,y) is (r,g,b,a), expected (r,g,b,a)".
std::string FormatPixelMismatch(int x, int y, const Rgba& got, const Rgba& expected);

// Kind 0: tonemapping (v * 0.8 + 0.1 on RGB); kind 1: the screen colour
// (0.2, 0.4, 0.6, 0.25) laid over at 75 %. A channel may differ by 2.
bool CheckColorTransform(int kind, PixelBytes input, PixelBytes readback, std::string& message);
// The diagonal edge softened and nothing else changed.
bool CheckFxaaEdge(PixelBytes input, PixelBytes readback, std::string& message);

// Where and how golden cases are checked.
struct GoldenSettings {
    FilePath dataFolder;  // the application data folder
    bool capture = false; // write the readback as the new reference instead of comparing
};
// "Tests/PixelCheck/<name>.rgba" below the data folder.
FilePath GoldenPath(const FilePath& dataFolder, std::string_view caseName);
// Compares with the reference (a byte may differ by 3), or records it in capture mode.
bool CheckGolden(const GoldenSettings& settings, std::string_view caseName, PixelBytes readback,
                 std::string& message);

// The input patterns of the cases, 16 x 16 RGBA8.
enum class PixelPattern { Gradient, DiagonalEdge, BlockChecker, FloorAndChecker };
std::array<std::uint8_t, kPixelCheckBytes> MakePixelPattern(PixelPattern pattern);
// Rows 0 to 4 are the floor of the reflection case.
bool IsFloorRow(int y);

} // namespace yq::studio
