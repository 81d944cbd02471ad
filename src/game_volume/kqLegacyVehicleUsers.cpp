#include "game_volume/kqLegacyVehicleUsers.h"

#include "game_core/LegacyObjectSetup.h"
#include "game_volume/kqProjCore.h"
#include "kqPhys/KqPhysWorld.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "kq_t/TLogStream.h"

#include "Core/Thread/Logging.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

void Log(const std::string& text, std::uint16_t colour = TLogColor::Keep) {
  TLogStream& log = LegacyLog();
  auto lock = log.LockLine();
  const std::uint16_t old = log.GetColor();
  if (colour != TLogColor::Keep) log.PutColor(colour);
  log.PutText(text.c_str());
  if (colour != TLogColor::Keep) log.PutColor(old);
}

std::string Grouped(std::int64_t v) {
  const std::uint64_t mag = v < 0 ? 0 - std::uint64_t(v) : std::uint64_t(v);
  const std::string digits = std::to_string(mag);
  std::string out = v < 0 ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

std::int32_t LegacyVehicleUsers::FindFreeLegacyVehicle(std::int32_t start) const {
  const _VehicleMan& vm = core->vehicles;
  const std::int32_t n = vm.GetVehicleCount();
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int32_t slot = start < 0 ? i % n : std::int32_t((std::int64_t(i) + start) % n);
    if (vm.slots[slot].clientGid == -1) return slot;
  }
  return -1;
}

void LegacyVehicleUsers::UnbindLegacyVehicleFromUserOnServer(int user) {
  UserControlRecord* r = users->Find(user);
  if (!r) return;
  _VehicleMan& vm = core->vehicles;
  if (r->vehicle >= 0 && r->vehicle < kSlots) {
    const std::int32_t body = vm.slots[r->vehicle].objectId;
    if (const _ZdObj2_* o = ctx.world ? ctx.world->objects.Find(body) : nullptr)
      Log(fmt::format("Unselecting {}:'{}\n", body, o->name.GetStr() ? o->name.GetStr() : ""));
    vm.slots[r->vehicle].clientGid = -1;
  }
  r->vehicle = -1;
  Log("Vehicle unbound ", TLogColor::LightCyan);
  r->entity = -1;
}

void LegacyVehicleUsers::BindLegacyVehicleToUser(int user, std::int32_t slot, std::int64_t nowMs) {
  UserControlRecord* r = users->Find(user);
  if (!r) return;
  if (r->vehicle >= 0) UnbindLegacyVehicleFromUserOnServer(user);
  if (slot < 0 || slot >= kSlots) return;
  _VehicleMan& vm = core->vehicles;
  r->vehicle = slot;
  vm.slots[slot].clientGid = users->Gid(user);
  const std::int32_t body = vm.slots[slot].objectId;
  if (const _ZdObj2_* o = ctx.world ? ctx.world->objects.Find(body) : nullptr) {
    const char* name = o->name.GetStr() ? o->name.GetStr() : "";
    Log(fmt::format("Selecting {}:'{}\n", body, name));
    vm.slots[slot].bindTimeMs = std::int32_t(nowMs);
    r->entity = findEntity ? findEntity(body) : -1;
    const std::string label = user == -1 ? std::string("Server-user")
                                         : fmt::format("Client #{}(GID={})", user, users->Gid(user));
    Log(fmt::format("{}: Selected object '{}' (entity #{})\n", label, name, r->entity));
  }
  vm.SelectVehicle(slot);
  VehicleControlInput neutral;
  _DemoVehicleCtrl::Process(ctx, body, neutral);
}

void LegacyVehicleUsers::CheckBindLegacyVehicleToUser(int user, std::int64_t nowMs) {
  UserControlRecord* r = users->Find(user);
  if (!r || (r->vehicle >= 0 && r->vehicle < kSlots)) return;
  const _VehicleMan& vm = core->vehicles;
  const std::int32_t n = vm.GetVehicleCount();
  for (std::int32_t i = 0; i < n; ++i)
    if (vm.slots[i].clientGid == -1) {
      BindLegacyVehicleToUser(user, i, nowMs);
      return;
    }
}

void LegacyVehicleUsers::CheckBindLegacyVehiclesToUsers(bool bindServer, std::int64_t nowMs) {
  _VehicleMan& vm = core->vehicles;
  for (std::int32_t s = 0; s < kSlots; ++s) {
    const std::int64_t gid = vm.slots[s].clientGid;
    if (gid == -1 || gid == LegacyUsers::kServerGid) continue;
    bool present = false;
    for (int c = 0; c < LegacyUsers::kClients && !present; ++c)
      present = users->connected[c] && users->clientGid[c] == gid;
    if (present) continue;
    Log(fmt::format("Detaching vehicle #{} from a (probably) diconnected client with GID={} (hex={:016x})\n",
                    Grouped(s), Grouped(gid), std::uint64_t(gid)),
        TLogColor::LightMagenta);
    YQ_LOG_INFO("Detaching vehicle #{} from a (probably) diconnected client with GID={}", s, gid);
    vm.slots[s].clientGid = -1;
    // The departed user's record lets go of the slot too.
    for (int c = 0; c < LegacyUsers::kClients; ++c)
      if (users->clients[c].vehicle == s && !users->connected[c]) users->clients[c].vehicle = -1;
  }
  if (bindServer) CheckBindLegacyVehicleToUser(-1, nowMs);
  for (int c = 0; c < LegacyUsers::kClients; ++c)
    if (users->connected[c]) CheckBindLegacyVehicleToUser(c, nowMs);
}

void LegacyVehicleUsers::RotateUserLegacyVehicleOnServer(int user, const char* label, std::int64_t nowMs) {
  UserControlRecord* r = users->Find(user);
  if (!r) return;
  const std::int32_t d = FindFreeLegacyVehicle(r->vehicle + 1);
  if (d != -1) {
    UnbindLegacyVehicleFromUserOnServer(user);
    BindLegacyVehicleToUser(user, d, nowMs);
    Log(fmt::format("{} changed vehicle to #{} (rend entity #{})\n", label ? label : "", r->vehicle, r->entity),
        TLogColor::LightCyan);
  } else {
    Log("No free vehicle found - skipping\n", TLogColor::LightMagenta);
    YQ_LOG_INFO("No free vehicle found - skipping");
  }
}

void LegacyVehicleUsers::ApplyUserVehicleInput(int user, const char* label, std::int64_t nowMs) {
  UserControlRecord* r = users->Find(user);
  if (!r) return;
  if (r->NewlyPressed(LegacyKeys::kO)) RotateUserLegacyVehicleOnServer(user, label, nowMs);
  if (r->vehicle >= 0 && r->vehicle < kSlots) {
    VehicleControlInput& v = records[r->vehicle];
    const int a = int(r->Pressed(LegacyKeys::kU)) - int(r->Pressed(LegacyKeys::kJ));
    const int s = int(r->Pressed(LegacyKeys::kK)) - int(r->Pressed(LegacyKeys::kH));
    v.accelerate += float(std::max(a, 0));
    v.brake += float(std::max(-a, 0));
    v.right += float(std::max(s, 0));
    v.left += float(std::max(-s, 0));
    if (r->Pressed(LegacyKeys::kI)) {
      v.reposition = 1;
      // An aim ray that is not usable counts as no aim: the ray stays zero and the
      // control falls back to its own.
      if (r->HasAim()) {
        for (int k = 0; k < 3; ++k) {
          v.rayOrigin[k] = r->aimOrigin[k];
          v.rayDirection[k] = r->aimDirection[k];
        }
        v.rayLength = r->aimLength;
      }
    }
  }
}

void LegacyVehicleUsers::DoLegacyVehicleControlOnServer(std::int64_t nowMs, float speedFactor) {
  if (!core || !users || !ctx.world || !ctx.physics) return;
  _VehicleMan& vm = core->vehicles;
  CheckBindLegacyVehiclesToUsers(true, nowMs);
  for (auto& r : records) r = VehicleControlInput{};
  ApplyUserVehicleInput(-1, "You (Server)", nowMs);
  for (int c = 0; c < LegacyUsers::kClients; ++c)
    if (users->connected[c])
      ApplyUserVehicleInput(c, fmt::format("Client {} (GID={})", c, users->clientGid[c]).c_str(), nowMs);

  std::int32_t moving = 0;
  for (std::int32_t s = 0; s < kSlots; ++s) {
    const _ZdObj2_* o = ctx.world->objects.Find(vm.slots[s].objectId);
    if (o && o->kinetic) {
      const float vx = o->kinetic->linearVelocity[0], vz = o->kinetic->linearVelocity[2];
      if (std::sqrt(vx * vx + vz * vz) > 1.0f) ++moving;
    }
  }
  if (moving != lastMoving) {
    Log(fmt::format("Vehicles moving: {} -> {}\n", lastMoving, moving));
    lastMoving = moving;
  }

  for (std::int32_t j = 0; j < kSlots; ++j) {
    if (vm.slots[j].objectId < 0) continue;
    vm.SelectVehicle(j);
    VehicleControlInput& rec = records[j];
    if (!rec.reposition &&
        std::fabs(rec.left) + std::fabs(rec.right) + std::fabs(rec.accelerate) + std::fabs(rec.brake) <= 0.01f) {
      VehicleDriveOutput out;
      vm.DriveAlongPath(*ctx.world, *ctx.physics, out, j, speedFactor, vm.showPathLogic != 0);
      VehicleControlInput fresh;
      if (out.fwCf > -0.1f) {
        fresh.accelerate = out.accCf;
        fresh.brake = out.decCf;
        fresh.left = out.left;
        fresh.right = out.right;
      } else {
        fresh.accelerate = 1.0f;
      }
      rec = fresh;
    }
    _DemoVehicleCtrl::Process(ctx, vm.slots[j].objectId, rec);
  }
  (void)nowMs;
}

bool VehicleHighlightBoxes(std::int64_t t, const std::int32_t lo[3], const std::int32_t hi[3], float boxes[4][6],
                           float colour[3]) {
  if (t < 0 ? -t >= 500 : t >= 500) return false;
  const float v = float(t) / 500.0f;
  const float g = -std::fabs(2.0f * v - 1.0f);
  float b[6];
  for (int k = 0; k < 3; ++k) {
    const float size = float(hi[k]) - float(lo[k]);
    b[k] = float(lo[k]) + size * (-g) / 2.0f;
    b[3 + k] = float(hi[k]) - size * (-g) / 2.0f;
  }
  static const float kShrink[4] = {0.0f, 0.05f, 0.034f, 0.017f};
  for (int n = 0; n < 4; ++n) {
    for (int k = 0; k < 3; ++k) {
      const float size = b[3 + k] - b[k];
      b[k] += size * kShrink[n] / 2.0f;
      b[3 + k] -= size * kShrink[n] / 2.0f;
    }
    std::copy(b, b + 6, boxes[n]);
  }
  colour[0] = 0.4f * v;
  colour[1] = 1.0f - 0.6f * v;
  colour[2] = 0.4f * v;
  return true;
}
