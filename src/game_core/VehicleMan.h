#pragma once
// The project core's vehicle manager: up to sixteen vehicles of the legacy world and
// twenty key paths (roads) for them. For every vehicle no user steers, the world scene
// asks it for the pedals and steering that keep the vehicle on its road: a look-ahead
// point moves along the road at the nominal speed and a sideways offset from gradient
// noise makes each vehicle weave within the road's width. Nothing in the program fills
// the slots or loads roads, so the vehicle list stays empty there.
//
// Positions are world units (8192 per metre); speeds metres per second.

#include <cstdint>

#include "Core/Script/Math/TVector3.h"
#include "kq_t/CamKeyPath.h"
#include "kq_t/KqTimer.h"
#include "kqRendScene/FractalNoise.h"

struct LegacySceneWorld;
struct _KqPhysWorld;
namespace YQRendVolume {
class DebugDraw;
}

// The pedals and steering for one vehicle: accCf, decCf in 0..1, left and right >= 0,
// forwardSpeed (velocity along the body's first axis, m/s) and fwCf (cosine between the
// body's heading and the road ahead).
struct VehicleDriveOutput {
  float accCf = 0, decCf = 0, left = 0, right = 0, forwardSpeed = 0, fwCf = 0;
};

// A road parameter folded into [0, 0.9999]; a parameter that is not finite gives 0.
float WrapPathParam(float x) noexcept;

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
  FractalNoise noise;  // one octave: its first frequency and the tile masks apply
  _KqTimer clock;      // time of the weave, started by Init
  // Duration of the renderer's latest frame in seconds, written by the world scene each
  // frame from the renderer's frame statistics; 0 or less (none recorded) counts as 0.03.
  float frameSeconds = 0.0f;
  // Debug drawing of the roads and the path logic (none: nothing is drawn).
  YQRendVolume::DebugDraw* debugDraw = nullptr;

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

  // Whether the road exists and has more than 3 keys.
  bool PathUsable(std::int32_t road) const noexcept;
  // The road's point at parameter x; the origin for an unusable road.
  yq::Vec3f GetPathPoint(std::int32_t road, float x) const noexcept;
  // The parameter whose point lies `distance` (world units, straight line) from the
  // point at x0, searched in direction `sign`; -1 for an unusable road or one without a
  // positive length.
  float AdvanceAlongPath(std::int32_t road, float x0, float distance, float sign, int iterations,
                         bool debug) const noexcept;
  // Gradient noise sampled once round a circle per lap of the road.
  float PathNoise(std::int32_t slot, float x, std::int64_t timeUs, float scale) const noexcept;
  // The sideways offset of the slot's look-ahead point across `dir`.
  yq::Vec3f GetPathLeftRightOffset(std::int32_t slot, float x, const yq::Vec3f& dir, float halfWidth,
                                   float freq) noexcept;
  // The pedals and steering of the slot's vehicle (its body in the legacy world) and the
  // advance of its look-ahead point. Zero output and no advance for an invalid slot, a
  // slot that does not drive, an unusable road, a road shorter than 20 m and a nominal
  // speed of 0 (or not finite).
  void DriveAlongPath(VehicleDriveOutput& out, std::int32_t slot, float speedFactor, bool debug) noexcept;
  void DriveAlongPath(LegacySceneWorld& legacy, _KqPhysWorld& physics, VehicleDriveOutput& out, std::int32_t slot,
                      float speedFactor, bool debug) noexcept;
  // Debug drawing of one road (nudging the selected key) and of all of them.
  void DrawPath(std::int32_t road, bool drawKeys, const float colour[4], float stepM) noexcept;
  void DrawPaths(bool drawKeys, const float colour[4], std::int32_t highlightedPath, float stepM) noexcept;
};
