#pragma once
// Users of a server driving the legacy vehicles of the project core: every connected
// client and the server user can be bound to one free vehicle, the keys each user holds
// steer it, a vehicle without a driver follows its road, a user can switch to the next
// free vehicle, and vehicles of users who left are released.
//
// Slots of the vehicle manager: GID -1 free, -2 the server user, else a client's GID.

#include "game_core/LegacyUserControl.h"
#include "game_volume/kqDemoVehicleCtrl.h"

#include <cstdint>

struct _KqProjCore;
namespace YQRendVolume {
class DebugDraw;
class _YQVVRenderer;
}  // namespace YQRendVolume

struct LegacyVehicleUsers {
  static constexpr int kSlots = 16;
  // The entity flag that makes the camera follow (the server user's vehicle).
  static constexpr std::uint32_t kCameraFollowFlag = 1u << 1;

  LegacyVehicleUsers();
  LegacyVehicleUsers(const LegacyVehicleUsers&) = delete;
  LegacyVehicleUsers& operator=(const LegacyVehicleUsers&) = delete;

  _KqProjCore* core = nullptr;
  LegacyUsers* users = nullptr;
  DemoVehicleCtrlContext ctx;  // the worlds and the track options
  // The renderer whose entities draw the vehicles' voxel bodies (none: no entity is
  // found) and the debug drawer the highlight boxes and lines go to (none: not drawn).
  YQRendVolume::_YQVVRenderer* renderer = nullptr;
  YQRendVolume::DebugDraw* debugDraw = nullptr;
  // The wheels' shape maps and tracks of these vehicles (the context points at them).
  WheelShapeStore wheelShapes;
  WheelTrackAgent wheelTracks;
  VehicleControlInput records[kSlots];
  std::int32_t lastMoving = -1;  // vehicles moving, as last reported
  // The first end of a spring being picked: the object (-1 none), the hit point (world
  // units) and the same point in the object's frame (metres).
  struct SpringEnd {
    std::int32_t object = -1;
    float hit[3] = {0, 0, 0};
    float local[3] = {0, 0, 0};
  } pendingSpring;

  // Frees the slots of clients that are gone, then binds the unbound users (the server
  // user too when asked) to free vehicles.
  void CheckBindLegacyVehiclesToUsers(bool bindServer, std::int64_t nowMs);
  void CheckBindLegacyVehicleToUser(int user, std::int64_t nowMs);
  void BindLegacyVehicleToUser(int user, std::int32_t slot, std::int64_t nowMs);
  void UnbindLegacyVehicleFromUserOnServer(int user);
  void RotateUserLegacyVehicleOnServer(int user, const char* label, std::int64_t nowMs);
  // The first free slot from `start` on, wrapping over the vehicle count; -1 when none.
  std::int32_t FindFreeLegacyVehicle(std::int32_t start) const;
  // The user's keys into the record of the user's vehicle.
  void ApplyUserVehicleInput(int user, const char* label, std::int64_t nowMs);
  // One frame: binding, the users' keys, the roads of vehicles without input, the
  // vehicle control of every vehicle, the highlight of freshly bound ones.
  void DoLegacyVehicleControlOnServer(std::int64_t nowMs, float speedFactor);
  // The renderer entity that draws the object's voxel body: the object's own, else that
  // of the first part jointed to it (joints of kind 0 or 1) that has a voxel body; -1.
  std::int32_t FindRendEntityOfVoxelPartOfLegacyObject(std::int32_t object);
  // A ray (world units, 200 m) against the collision models: the first hit is kept as a
  // spring's first end, a hit on another object then adds the spring between them (or
  // to the world where the second has no physics), a second hit on the same cancels.
  void PickLegacySpringEnd(const float origin[3], const float direction[3]);
};

// The follow camera behind a vehicle's entity: its transform (rows: axes, then the
// position; world units) and box centre give the position 10 m back along the
// horizontal heading and raised (metres) and the angles (heading in degrees, -25, 0).
// False when the heading has no horizontal length.
bool FollowCameraPose(const float transform[16], const float centre[3], float positionM[3], float anglesDeg[3]);

// The highlight of a vehicle bound `t` ms ago around its box (minimum, maximum): four
// nested outlines (minimum x, y, z, maximum x, y, z) and their colour; false from 500 ms
// on (and before the binding).
bool VehicleHighlightBoxes(std::int64_t t, const std::int32_t lo[3], const std::int32_t hi[3], float boxes[4][6],
                           float colour[3]);
