#pragma once
// The wheel shape map of the demo vehicle: an 8-bit cylindrical map around a wheel's
// axis. Columns are directions around the axis (the full circle), rows height bins along
// it; a texel holds the largest distance from the axis, in `distanceUnit`s (1 to 255, 0
// for nothing seen), at which the wheel has geometry. Four levels (0 finest) each halve
// the previous one; below each level lie two extra rows: the column maxima, then the
// angularly filtered profile.
//
//   WheelShapeMap m;  m.Create(64, 16);  m.distanceUnit = 64;  m.heightSpan = 8192;
//   SampleFaceGrid(m, voxelBox, axisOrigin, n, 0);   // for every voxel
//   DilateMap(m, m.dilationSteps, 0);
//   for (int l = 0; l < 4; ++l) { DownsampleMap(m, l); ColumnMaxRow(m, l); }
//   for (int l = 0; l < 4; ++l) AngularFilterRow(m, l, 100);

#include "kqRendScene/kqRendYQVV/IntBoxes.h"
#include "kq_t/RadiusMap.h"

#include <cstdint>
#include <span>
#include <string>

struct WheelShapeMap {
    static constexpr int kLevels = 4;
    struct Region {
        std::int32_t x = 0, y = 0, width = 0, height = 0;
    };

    // The texels: `stride` bytes a row, `rows` rows (the levels and their extra rows).
    RadiusMap image;
    std::int32_t stride = 0;
    std::int32_t rows = 0;
    Region levels[kLevels];
    float distanceUnit = 1.0f;
    float heightSpan = 1.0f;
    std::int32_t dilationSteps = 0;
    bool ready = false;

    // Lays the levels out (level 0 at the left, the coarser ones stacked beside it) and
    // zeroes every texel; false for sizes outside 1..4096 or without memory.
    bool Create(std::int32_t width, std::int32_t height);
    std::uint8_t& At(std::int32_t x, std::int32_t y) {
        return image.pixels[std::size_t(y) * std::size_t(stride) + std::size_t(x)];
    }
    std::uint8_t At(std::int32_t x, std::int32_t y) const {
        return image.pixels[std::size_t(y) * std::size_t(stride) + std::size_t(x)];
    }
    std::span<const std::uint8_t> Texels() const {
        return image.pixels ? std::span<const std::uint8_t>(image.pixels, std::size_t(stride) * std::size_t(rows))
                            : std::span<const std::uint8_t>();
    }
    bool HasPixels() const noexcept { return image.pixels != nullptr; }
    // Every texel back to 0 (nothing seen); the layout stays.
    void Clear() noexcept;
    // Texel (column, row) of a level; row `height` is the column maxima, `height + 1`
    // the filtered profile.
    std::uint8_t& Level(int level, std::int32_t column, std::int32_t row) {
        return At(levels[level].x + column, levels[level].y + row);
    }
    bool HasLevel(int level) const noexcept {
        return level >= 0 && level < kLevels && levels[level].width > 0 && image.pixels;
    }
};

void SampleIntoMap(WheelShapeMap& map, const std::int32_t sample[3], const std::int32_t origin[3], int level);
void SampleFaceGrid(WheelShapeMap& map, const AABBi& voxel, const std::int32_t origin[3], std::int32_t n, int level);
// The same samples; each would also be drawn as a small box through the debug hook,
// which draws nothing.
void SampleFaceGridDebug(WheelShapeMap& map, const AABBi& voxel, const std::int32_t origin[3], std::int32_t n,
                         int level);
void DilateMap(WheelShapeMap& map, std::int32_t passes, int level);
void DownsampleMap(WheelShapeMap& map, int level);
void ColumnMaxRow(WheelShapeMap& map, int level);
void AngularFilterRow(WheelShapeMap& map, int level, std::int32_t limit);

// Writes the map as an 8-bit grey picture "data/temp/wheel_shape/NN_<suffix>.bmp" under
// the user-data folder (the image's own save), only at verbosity 4 and above; the path
// written, or empty.
std::string DumpWheelShapeMap(const WheelShapeMap& map, const std::string& userDataFolder, int wheel,
                              const char* suffix, int verbosity);
