#include "game_core/VehicleMan.h"

void _VehicleMan::Init() noexcept {
  for (VehicleSlot& s : slots) s = VehicleSlot{};
  for (CamKeyPath& p : paths) p.SetDefaults();
  for (float& w : pathWidthM) w = 5.0f;
  for (float& f : pathSidewaysFreq) f = 1.0f;
  speedMPerS = 15.0f;
  noiseMin = noiseMax = 0.0f;
  nudge[0] = nudge[1] = nudge[2] = 0.0f;
  showPaths = showPathLogic = 0;
  selectedPath = selectedKey = -1;
  selectedVehicle = -1;
}

void _VehicleMan::Reset() noexcept {
  for (CamKeyPath& p : paths) {
    p.ReleaseKeys();
    p.name.Free();
    p.name2.Free();
  }
  Init();
}

std::int32_t _VehicleMan::GetVehicleCount() const noexcept {
  std::int32_t n = 0;
  while (n < kSlotCount && slots[n].objectId >= 0) ++n;
  return n;
}

std::int32_t _VehicleMan::GetVehicleObject(std::int32_t slot) const noexcept {
  return slot >= 0 && slot < kSlotCount ? slots[slot].objectId : -1;
}

std::int32_t _VehicleMan::FindVehicleByObject(std::int32_t objectId) const noexcept {
  for (std::int32_t i = 0; i < kSlotCount; ++i)
    if (slots[i].objectId == objectId) return i;
  return -1;
}

std::int32_t _VehicleMan::SelectVehicle(std::int32_t slot) noexcept {
  if (slot < 0 || slot >= kSlotCount) return -1;
  selectedVehicle = slot;
  return 0;
}
