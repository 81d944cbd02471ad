#pragma once
// The interaction tools' presets and the project core's small setting records.

#include <cstdint>

#include "kq_t/TStr2.h"

struct ToolPreset {
  TStr2 name;
  float colour[4] = {0, 0, 0, 0};
  std::int32_t paletteIndex = 0;  // paint colour palette entry of the colour
  float a = 0.0f;
  float b = 0.0f;
  std::uint32_t flags1 = 0;
  std::uint32_t flags2 = 0;
  float c = 0.0f;
  float d = 0.0f;
  float tail[4] = {0, 0, 0, 0};

  // First flag word: bits 3..6 removal shape, bits 17..26 a size field, bit 27 blob.
  static constexpr std::uint32_t RemovalShape(std::uint32_t flags) { return (flags >> 3) & 0xF; }
  static constexpr std::uint32_t SizeField(std::uint32_t flags) { return (flags >> 17) & 0x3FF; }
  static constexpr bool IsBlob(std::uint32_t flags) { return ((flags >> 27) & 1u) != 0; }

  ToolPreset() = default;
  ~ToolPreset() { name.Free(); }
  ToolPreset(const ToolPreset&) = delete;
  ToolPreset& operator=(const ToolPreset&) = delete;

  // Every field zero and the name empty.
  void Clear() noexcept;
};

inline constexpr int kToolPresetCount = 8;

// The default presets "none", "Brush", "Blob", "Removal", "Erosion", "Color Picker",
// "Explosion" and "PSys int.".
void SetDefaultToolPresets(ToolPreset (&presets)[kToolPresetCount]) noexcept;

struct ToolState {
  std::uint32_t flags = 0;  // low 12 bits set by default
  std::int32_t value = 0;
  std::int32_t paintMode = 0;
  float radius = 0.0f;
};

struct RenderScanSettings {
  std::int32_t mode = 0;
  float scale = 0.0f;
  float range = 0.0f;
  float bias = 0.0f;
  std::int32_t budget = 0;
};

struct PhysicsStepSettings {
  std::uint32_t mode = 0;  // low 2 bits
  std::int32_t fixedStepUs = 0;
  float simulationSpeed = 0.0f;
  std::int32_t timers[3] = {-1, -1, -1};  // the second is the physics stopwatch
  bool genColliders = false;  // the terrain collidees' generation hint
};

struct InteractState {
  std::int32_t value0 = 0;
  std::uint32_t flags = 0;  // bit 0 read by the interaction execution
  std::int32_t value1 = 0;
  float value2 = 0.0f;
  TStr2 name;

  InteractState() = default;
  ~InteractState() { name.Free(); }
  InteractState(const InteractState&) = delete;
  InteractState& operator=(const InteractState&) = delete;
};
