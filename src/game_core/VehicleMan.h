#pragma once
// The project core's vehicle manager: up to sixteen vehicles of the legacy world and
// twenty key paths (roads) for them. This holds the slots, the roads and their
// settings with the slot queries; nothing fills the slots yet, so the vehicle list
// stays empty in the program.

#include <cstdint>

#include "kq_t/CamKeyPath.h"

struct VehicleSlot {
  std::int32_t objectId = -1;  // -1 ends the list of vehicles
  std::int32_t bindTimeMs = -268435455;
  std::int64_t clientGid = -1;
  std::int32_t pathIndex = -1;
  float pathPos = -1.0f;  // negative: does not drive
};

struct _VehicleMan {
  static constexpr int kSlotCount = 16;
  static constexpr int kPathCount = 20;

  std::int32_t selectedVehicle = -1;
  VehicleSlot slots[kSlotCount];
  CamKeyPath paths[kPathCount];
  std::int32_t selectedPath = -1;
  std::int32_t selectedKey = -1;
  float nudge[3] = {0, 0, 0};
  float pathWidthM[kPathCount] = {};
  float pathSidewaysFreq[kPathCount] = {};
  float speedMPerS = 0.0f;
  float noiseMin = 0.0f;
  float noiseMax = 0.0f;
  std::uint8_t showPaths = 0;
  std::uint8_t showPathLogic = 0;

  // Slots and roads to their defaults, widths 5 m, frequencies 1, speed 15 m/s, no
  // selection, no nudge.
  void Init() noexcept;
  // Releases every road's keys, empties and re-creates its names, then Init.
  void Reset() noexcept;

  // Leading slots with an object (0..16).
  std::int32_t GetVehicleCount() const noexcept;
  // The slot's object, -1 outside 0..15.
  std::int32_t GetVehicleObject(std::int32_t slot) const noexcept;
  // The first slot with that object, else -1.
  std::int32_t FindVehicleByObject(std::int32_t objectId) const noexcept;
  // 0, or -1 for a slot outside 0..15 (nothing changes then).
  std::int32_t SelectVehicle(std::int32_t slot) noexcept;
};
