/*
 * Fills the caller's preset array from one constant table: each slot is cleared, then takes its
 * row's name and numbers, while the second flag word and the tail get the same values in every
 * preset.
 */
#include "game_core/ToolPresets.h"

namespace {

// Entry 2 of the paint colour palette, the one the painting presets name.
constexpr float kPaintEntry2[4] = {0.9f, 0.3f, 0.1f, 1.0f};

struct PresetRow {
  const char* name;
  float colour[4];
  std::int32_t paletteIndex;
  float a, b;
  std::uint32_t flags1;
  float c, d;
};

// Row order is the preset index. Read through the header's accessors, 0x280000 holds size field
// 20, 0x8280000 adds the blob bit, and 0x280038 has size field 20 with removal shape 7.
constexpr PresetRow kRows[kToolPresetCount] = {
    {"none", {1, 0, 0, 1}, 0, 0.0f, 0.05f, 0x280000u, 1.0f, 0.0f},
    {"Brush", {0, 0, 0, 0}, 2, 0.1f, 0.1f, 0x280000u, 1.0f, 0.5f},
    {"Blob", {0, 0, 0, 0}, 2, 0.1f, 0.1f, 0x8280000u, 0.5f, 0.5f},
    {"Removal", {1, 0, 0, 1}, 0, 0.2f, 0.2f, 0x280038u, 1.0f, 0.5f},
    {"Erosion", {1, 0, 0, 1}, 0, 0.05f, 0.05f, 0x280000u, 1.0f, 0.5f},
    {"Color Picker", {1, 1, 1, 1}, 0, 0.05f, 0.05f, 0x280000u, 1.0f, 0.5f},
    {"Explosion", {1, 0, 0, 1}, 0, 0.2f, 1.0f, 0x280000u, 1.0f, 0.5f},
    {"PSys int.", {1, 0, 0, 1}, 0, 0.05f, 0.05f, 0x280000u, 1.0f, 0.5f},
};

}  // namespace

void ToolPreset::Clear() noexcept {
  name.Free();
  for (float& v : colour) v = 0.0f;
  paletteIndex = 0;
  a = b = c = d = 0.0f;
  flags1 = flags2 = 0;
  for (float& v : tail) v = 0.0f;
}

void SetDefaultToolPresets(ToolPreset (&presets)[kToolPresetCount]) noexcept {
  for (int i = 0; i < kToolPresetCount; ++i) {
    ToolPreset& p = presets[i];
    const PresetRow& r = kRows[i];
    p.Clear();
    p.name.Set(r.name);
    p.paletteIndex = r.paletteIndex;
    // A row with palette index 2 takes the palette constant; the zero colour in the row itself is
    // not used.
    const float* colour = r.paletteIndex == 2 ? kPaintEntry2 : r.colour;
    for (int k = 0; k < 4; ++k) p.colour[k] = colour[k];
    p.a = r.a;
    p.b = r.b;
    p.flags1 = r.flags1;
    p.flags2 = 7u;
    p.c = r.c;
    p.d = r.d;
    p.tail[0] = p.tail[1] = p.tail[2] = 0.0f;
    p.tail[3] = -1.0f;
  }
}
