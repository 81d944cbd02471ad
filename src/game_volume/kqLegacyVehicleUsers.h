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
#include <functional>

struct _KqProjCore;

struct LegacyVehicleUsers {
  static constexpr int kSlots = 16;

  _KqProjCore* core = nullptr;
  LegacyUsers* users = nullptr;
  DemoVehicleCtrlContext ctx;  // the worlds and the track options
  // The renderer entity of a legacy object's voxel body (-1 when none); none: -1.
  std::function<std::int32_t(std::int32_t object)> findEntity;
  VehicleControlInput records[kSlots];
  std::int32_t lastMoving = -1;  // vehicles moving, as last reported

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
  // vehicle control of every vehicle.
  void DoLegacyVehicleControlOnServer(std::int64_t nowMs, float speedFactor);
};

// The highlight of a vehicle bound `t` ms ago around its box (minimum, maximum): four
// nested outlines (minimum x, y, z, maximum x, y, z) and their colour; false from 500 ms
// on (and before the binding).
bool VehicleHighlightBoxes(std::int64_t t, const std::int32_t lo[3], const std::int32_t hi[3], float boxes[4][6],
                           float colour[3]);
