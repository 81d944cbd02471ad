/*
 * Runs one server frame of vehicle control: slots of departed clients are released, unbound users
 * are bound, held keys are gathered into one input record per slot, vehicles without input get
 * theirs from the path driving, and the records then go to the vehicle controller. Ownership is
 * kept twice, as the slot's clientGid and as the vehicle index in the user's record, so binding
 * and unbinding change both. DoLegacyVehicleControlOnServer checks the core, user and world
 * pointers before the helpers use them. Other functions find a body's render entity, join two
 * picked bodies with a spring, and compute the follow camera and highlight outlines.
 */
#include "game_volume/kqLegacyVehicleUsers.h"

#include "game_core/LegacyObjectSetup.h"
#include "game_volume/kqProjCore.h"
#include "kqPhys/KqPhysWorld.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "kqRendScene/kqRendYQVV/DebugDraw.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"
#include "kq_t/CollisionQuery.h"
#include "kq_t/TLogStream.h"

#include "Core/Thread/Logging.h"
#include "Core/Thread/ScopeTimeGuard.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

// The line lock is held across the colour change, the text and the restore, so another thread that
// takes the same lock cannot print in this colour.
void Log(const std::string& text, std::uint16_t colour = TLogColor::Keep) {
  TLogStream& log = LegacyLog();
  auto lock = log.LockLine();
  const std::uint16_t old = log.GetColor();
  if (colour != TLogColor::Keep) log.PutColor(colour);
  log.PutText(text.c_str());
  if (colour != TLogColor::Keep) log.PutColor(old);
}

std::string Grouped(std::int64_t v) {
  // Negating in unsigned arithmetic also works for the smallest 64-bit value, whose magnitude does
  // not fit the signed type.
  const std::uint64_t mag = v < 0 ? 0 - std::uint64_t(v) : std::uint64_t(v);
  const std::string digits = std::to_string(mag);
  std::string out = v < 0 ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three: in 1234567 before
    // the 2 (six left) and the 5 (three left), giving 1,234,567.
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

const char* NameOf(const _ZdObj2_& o) { return o.name.GetStr() ? o.name.GetStr() : ""; }

// The twelve edges of the box lo..hi (world units) through the drawer.
void DrawBoxOutline(YQRendVolume::DebugDraw* draw, const float lo[3], const float hi[3], const float colour[4],
                    float width, std::uint32_t lifetime) {
  if (!draw) return;
  float c[8][3];
  // Bit a of the corner number picks the high or low side on axis a, so corner 5 is high x, low y,
  // high z. The edges below join corners whose numbers differ in one bit.
  for (int n = 0; n < 8; ++n)
    for (int a = 0; a < 3; ++a) c[n][a] = (n >> a) & 1 ? hi[a] : lo[a];
  static constexpr int kEdges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                        {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  for (const auto& e : kEdges) draw->Line(c[e[0]], c[e[1]], colour, colour, width, lifetime);
}

// The point in the object's frame, in metres (the world point over 8192 without a joint).
void ToObjectFrameMetres(const _ZdObj2_& o, const float p[3], float out[3]) {
  if (!o.joint) {
    for (int k = 0; k < 3; ++k) out[k] = p[k] / 8192.0f;
    return;
  }
  const yq::Mat4f& m = o.joint->matrix;
  const float d[3] = {p[0] - m(3, 0), p[1] - m(3, 1), p[2] - m(3, 2)};
  // Rows 0 to 2 are the object's axes and row 3 its position, so a dot product with each axis
  // undoes the rotation without an inverse. This relies on the axes being perpendicular and of
  // unit length.
  for (int r = 0; r < 3; ++r) out[r] = (d[0] * m(r, 0) + d[1] * m(r, 1) + d[2] * m(r, 2)) / 8192.0f;
}

std::string PointText(const float p[3]) { return fmt::format("({:.3f},{:.3f},{:.3f})", p[0], p[1], p[2]); }

// The mass of the object's dynamic props (0 when it has none or it is not a number).
float MassOf(const _KqPhysWorld& physics, const _ZdObj2_& o) {
  const _KqPhysDynamicProps* d = physics.FindDynProps(o.physicsIndex2);
  // Infinite and negative masses count as 0 too, which the spring set-up reads as no mass known.
  return d && std::isfinite(d->mass) && d->mass > 0.0f ? d->mass : 0.0f;
}

}  // namespace

// The context holds the addresses of this object's own members. A copy of the context, as
// BindLegacyVehicleToUser makes, therefore still reaches the same maps and tracks.
LegacyVehicleUsers::LegacyVehicleUsers() {
  ctx.wheelShapes = &wheelShapes;
  ctx.wheelTracks = &wheelTracks;
}

std::int32_t LegacyVehicleUsers::FindRendEntityOfVoxelPartOfLegacyObject(std::int32_t object) {
  YQ_SCOPE_TIME_GUARD(guard, 0.001, "FindRendEntityOfVoxelPartOfLegacyObject", 0.5, -1);
  const _ZdObj2_* o = ctx.world ? ctx.world->objects.Find(object) : nullptr;
  if (!o) return -1;
  const char* name = NameOf(*o);
  Log(fmt::format("Looking into object #{}:'{}'..\n", object, name), TLogColor::White);
  auto entityOf = [&](std::int32_t id) { return renderer ? renderer->FindEntityByTransformId(id) : -1; };
  // The object itself is tried first. A voxel segment without a render entity does not end the
  // search; it goes on with the jointed parts.
  if (ctx.world->FindVoxelSegment(object)) {
    const std::int32_t e = entityOf(object);
    if (e >= 0) {
      Log(fmt::format("Root part {}:'{}' with a voxel body found\n", object, name));
      return e;
    }
  }
  if (ctx.physics) {
    LegacyPhysics::LegacyObjectSetup setup(*ctx.world, *ctx.physics);
    constexpr std::uint32_t kPartKinds = (1u << kKqJointDummy) | (1u << kKqJointFixed);
    constexpr std::int32_t kMaxParts = 256;
    for (std::int32_t n = 0; n < kMaxParts; ++n) {
      std::int32_t child = -1;
      // Joints are asked for by number until none is left, at most 256 of them. A child needs both
      // a voxel segment and an entity; one that lacks either is passed over, and the first that
      // fits wins.
      if (!setup.GetNthJoint(object, n, -1, object, kPartKinds, nullptr, nullptr, &child)) break;
      const _ZdObj2_* c = ctx.world->objects.Find(child);
      if (!c || !ctx.world->FindVoxelSegment(child)) continue;
      Log("Found child part with a DB segm ptr..\n");
      const std::int32_t e = entityOf(child);
      if (e >= 0) {
        Log(fmt::format("Child part {}:'{}' (of parent {}:'{}') with a voxel body found\n", child, NameOf(*c), object,
                        name));
        return e;
      }
    }
  }
  Log(fmt::format("Didn't find a suitable child part under {}:'{}'..\n", object, name));
  return -1;
}

void LegacyVehicleUsers::PickLegacySpringEnd(const float origin[3], const float direction[3]) {
  if (!ctx.world || !ctx.physics) return;
  for (int k = 0; k < 3; ++k)
    if (!std::isfinite(origin[k]) || !std::isfinite(direction[k])) return;
  ZdCDRaySegm ray;
  for (int k = 0; k < 3; ++k) {
    ray.origin[k] = origin[k];
    ray.dir[k] = direction[k];
  }
  ray.length = 1638400.0f;  // 200 m
  ZdCDRec rec;
  rec.Reset(0.0f, 0.0f);
  const std::int32_t hits = CollideSegmentWithScene(*ctx.world, ray, -1, rec);
  const _ZdObj2_* a = hits > 0 ? static_cast<const _ZdObj2_*>(rec.pairCopy[1]) : nullptr;
  // A miss returns without touching the pending end, so the user can aim again for the second one.
  if (!a || !std::isfinite(rec.rayLimit)) {
    Log("   .. collision model not hit by the ray\n");
    return;
  }
  const std::int32_t ai = a->oidx;
  float h[3];
  for (int k = 0; k < 3; ++k) h[k] = origin[k] + direction[k] * rec.rayLimit;
  Log(fmt::format(".. legacy rigid body object id={} hitby the ray\n", ai));
  static const float kRed[4] = {1, 0, 0, 1};
  const float lo[3] = {h[0] - 819.0f, h[1] - 819.0f, h[2] - 819.0f}, hi[3] = {h[0] + 2048.0f, h[1] + 2048.0f,
                                                                                  h[2] + 2048.0f};
  DrawBoxOutline(debugDraw, lo, hi, kRed, 1.0f, 500);
  float local[3];
  ToObjectFrameMetres(*a, h, local);
  Log(fmt::format(".. legacy rigid body object id={} hitby the ray at posOc={}\n", ai, PointText(local)));
  SpringEnd& p = pendingSpring;
  if (p.object < 0) {
    // The first end must be a body with a joint and kinetic data. Any other hit is dropped, and
    // the next pick again counts as the first.
    if (a->joint && a->kinetic) {
      p.object = ai;
      std::copy(h, h + 3, p.hit);
      std::copy(local, local + 3, p.local);
    }
    return;
  }
  if (p.object != ai) {
    const _ZdObj2_* po = ctx.world->objects.Find(p.object);
    if (po && po->kinetic) {
      // A second object without kinetic data anchors the spring to the world: the far end gets
      // object -1, and its point is the world position in metres rather than a point in the
      // object's frame.
      const bool anchored = a->kinetic == nullptr;
      if (KqPhysics::_Spring* sp = ctx.physics->springs.AddSpring(p.object, anchored ? -1 : ai)) {
        std::copy(p.local, p.local + 3, sp->endA.point);
        for (int k = 0; k < 3; ++k) sp->endB.point[k] = anchored ? h[k] / 8192.0f : local[k];
        const float d[3] = {h[0] - p.hit[0], h[1] - p.hit[1], h[2] - p.hit[2]};
        const float e = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) / 8192.0f;
        const float mp = MassOf(*ctx.physics, *po), ma = anchored ? 0.0f : MassOf(*ctx.physics, *a);
        // With two known masses the lighter one sets the strength; with one, max picks it because
        // the other is 0. Masses of 200 and 1000 give 200, and so does 200 on an anchor.
        const float m = ma > 0.0f && mp > 0.0f ? std::min(ma, mp) : std::max(ma, mp);
        // The limits follow from the distance e between the hits in metres: 2 m gives rest length
        // 2, extension 8 and compression 1. For hits 0.1 m apart the extension is held at 1
        // instead of 0.4.
        sp->restLen = e;
        sp->maxExt = std::max(1.0f, 4.0f * e);
        sp->maxCompr = 0.5f * e;
        sp->slack = 0.0f;
        sp->stiffness = 6.0f * 9.81f * m;
        sp->damping = 3.0f * 9.81f * m;
        sp->breakForce = 0.0f;
        Log(fmt::format("Added: {} <-> {}\n", PointText(p.local), PointText(local)));
      }
    }
  }
  // Every second pick that hits something ends here, whether it added a spring, cancelled on the
  // same object or found the first object gone, so the next pick starts a new pair.
  p = SpringEnd{};
}

std::int32_t LegacyVehicleUsers::FindFreeLegacyVehicle(std::int32_t start) const {
  const _VehicleMan& vm = core->vehicles;
  const std::int32_t n = vm.GetVehicleCount();
  for (std::int32_t i = 0; i < n; ++i) {
    // With 4 vehicles and start 3 the order is 3, 0, 1, 2. The sum is formed in 64 bits so that a
    // large start cannot overflow, and with no vehicles the loop never reaches the modulo.
    const std::int32_t slot = start < 0 ? i % n : std::int32_t((std::int64_t(i) + start) % n);
    if (vm.slots[slot].clientGid == -1) return slot;
  }
  return -1;
}

void LegacyVehicleUsers::UnbindLegacyVehicleFromUserOnServer(int user) {
  YQ_SCOPE_TIME_GUARD(guard, 0.001, "UnbindLegacyVehicleFromUserOnServer", 1.0, -1);
  UserControlRecord* r = users->Find(user);
  if (!r) return;
  _VehicleMan& vm = core->vehicles;
  if (r->vehicle >= 0 && r->vehicle < kSlots) {
    const std::int32_t body = vm.slots[r->vehicle].objectId;
    if (const _ZdObj2_* o = ctx.world ? ctx.world->objects.Find(body) : nullptr) {
      Log(fmt::format("Unselecting {}:'{}\n", body, NameOf(*o)));
      if (YQRendVolume::_Entity* e = renderer ? renderer->GetEntity(FindRendEntityOfVoxelPartOfLegacyObject(body))
                                              : nullptr)
        e->dynamics.flags &= ~kCameraFollowFlag;
    }
    // The slot is freed even when its object is no longer in the world; otherwise it would stay
    // taken.
    vm.slots[r->vehicle].clientGid = -1;
  }
  r->vehicle = -1;
  Log("Vehicle unbound ", TLogColor::LightCyan);
  r->entity = -1;
}

void LegacyVehicleUsers::BindLegacyVehicleToUser(int user, std::int32_t slot, std::int64_t nowMs) {
  YQ_SCOPE_TIME_GUARD(guard, 0.001, "BindLegacyVehicleToUser", 1.0, -1);
  UserControlRecord* r = users->Find(user);
  if (!r) return;
  // The old vehicle is let go before the new slot is checked, so an out-of-range slot leaves the
  // user without a vehicle.
  if (r->vehicle >= 0) UnbindLegacyVehicleFromUserOnServer(user);
  if (slot < 0 || slot >= kSlots) return;
  _VehicleMan& vm = core->vehicles;
  r->vehicle = slot;
  vm.slots[slot].clientGid = users->Gid(user);
  const std::int32_t body = vm.slots[slot].objectId;
  if (const _ZdObj2_* o = ctx.world ? ctx.world->objects.Find(body) : nullptr) {
    const char* name = o->name.GetStr() ? o->name.GetStr() : "";
    Log(fmt::format("Selecting {}:'{}\n", body, name));
    // This starts the highlight: the frame function passes the time since then to
    // VehicleHighlightBoxes.
    vm.slots[slot].bindTimeMs = std::int32_t(nowMs);
    r->entity = FindRendEntityOfVoxelPartOfLegacyObject(body);
    const std::string label = user == -1 ? std::string("Server-user")
                                         : fmt::format("Client #{}(GID={})", user, users->Gid(user));
    Log(fmt::format("{}: Selected object '{}' (entity #{})\n", label, name, r->entity));
    // Only the server user's binding touches the follow flag, and it is cleared as well as set so
    // that the entity matches the user's current choice.
    if (user == -1)
      if (YQRendVolume::_Entity* e = renderer ? renderer->GetEntity(r->entity) : nullptr) {
        if (r->cameraFollow)
          e->dynamics.flags |= kCameraFollowFlag;
        else
          e->dynamics.flags &= ~kCameraFollowFlag;
      }
  }
  vm.SelectVehicle(slot);
  // One neutral frame with the default track options, and the aim it leaves.
  DemoVehicleCtrlContext once = ctx;
  // The options are set on the copy, so those in ctx stay as they are for the regular frames.
  once.wheelTrackMinLength = 0.25f;
  once.wheelTrackMaxLength = 10.0f;
  once.wheelTrackWidthCf = 1.0f;
  once.wheelTrackOnceInFrames = 3;
  VehicleControlInput neutral;
  _DemoVehicleCtrl::Process(once, body, neutral);
  if (debugDraw) {
    static const float kGreen[4] = {0, 1, 0, 1};
    float to[3];
    for (int k = 0; k < 3; ++k) to[k] = neutral.rayOrigin[k] + neutral.rayDirection[k] * neutral.rayLength;
    debugDraw->Line(neutral.rayOrigin, to, kGreen, kGreen, 1.0f, 10000);
  }
}

void LegacyVehicleUsers::CheckBindLegacyVehicleToUser(int user, std::int64_t nowMs) {
  YQ_SCOPE_TIME_GUARD(guard, 0.001, "CheckBindLegacyVehicleToUser", 1.0, -1);
  UserControlRecord* r = users->Find(user);
  // A user who already holds a valid slot keeps it, so the call can be repeated every frame.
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
  YQ_SCOPE_TIME_GUARD(guard, 0.001, "CheckBindLegacyVehiclesToUsers", 1.0, -1);
  _VehicleMan& vm = core->vehicles;
  // Releasing comes before binding so that a freed slot can be handed out in the same call. The
  // server user then chooses first and the clients follow by index: with one free slot and nobody
  // bound, the server user gets it.
  for (std::int32_t s = 0; s < kSlots; ++s) {
    const std::int64_t gid = vm.slots[s].clientGid;
    // The server's GID is not among the clients searched below, so without this test its vehicle
    // would be released every frame.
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
  YQ_SCOPE_TIME_GUARD(guard, 0.0015, "RotateUserLegacyVehicleOnServer", 1.0, -1);
  UserControlRecord* r = users->Find(user);
  if (!r) return;
  // The search runs while the user still holds the old slot, so that slot does not count as free
  // and cannot come back as the new one. If nothing is free, the user keeps the current vehicle. A
  // user without one has -1 and starts at slot 0.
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
  // Switching comes first so that the keys held in this frame act on the new vehicle.
  if (r->NewlyPressed(LegacyKeys::kO)) RotateUserLegacyVehicleOnServer(user, label, nowMs);
  if (r->vehicle >= 0 && r->vehicle < kSlots) {
    VehicleControlInput& v = records[r->vehicle];
    // Opposite keys cancel out: both held give 0, and neither pedal is pressed. Otherwise the sign
    // chooses which of the two fields below gets 1.
    const int a = int(r->Pressed(LegacyKeys::kU)) - int(r->Pressed(LegacyKeys::kJ));
    const int s = int(r->Pressed(LegacyKeys::kK)) - int(r->Pressed(LegacyKeys::kH));
    v.accelerate += float(std::max(a, 0));
    v.brake += float(std::max(-a, 0));
    v.right += float(std::max(s, 0));
    v.left += float(std::max(-s, 0));
    if (r->Pressed(LegacyKeys::kI)) {
      // This also keeps the path driving off the record for the frame, even with no pedal or
      // steering key held.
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
  // Picking a spring end stands outside the vehicle block, so a user without a vehicle can do it
  // too.
  if (r->NewlyPressed(LegacyKeys::kM) && r->HasAim()) PickLegacySpringEnd(r->aimOrigin, r->aimDirection);
}

void LegacyVehicleUsers::DoLegacyVehicleControlOnServer(std::int64_t nowMs, float speedFactor) {
  YQ_SCOPE_TIME_GUARD(guard, 0.002, "DoLegacyVehicleControlOnServer", 1.0, -1);
  if (!core || !users || !ctx.world || !ctx.physics) return;
  _VehicleMan& vm = core->vehicles;
  if (vm.showPaths) {
    static const float kGrey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    vm.debugDraw = debugDraw;
    vm.DrawPaths(true, kGrey, vm.selectedPath, 1.0f);
  }
  CheckBindLegacyVehiclesToUsers(true, nowMs);
  // The key handling adds to the pedals and steering, so input left from the last frame would pile
  // up without this reset.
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
  // The count is logged only when it changes. It starts at -1, so the first frame reports even 0.
  if (moving != lastMoving) {
    Log(fmt::format("Vehicles moving: {} -> {}\n", lastMoving, moving));
    lastMoving = moving;
  }

  // The road step advances by the renderer's last recorded frame (0.03 s without one).
  const YQRendVolume::FrameInfo* frame = renderer ? &renderer->frameInfo : nullptr;
  // The frame times are in microseconds: a difference of 40000 gives 0.04 s. Equal or reversed
  // times give 0, as does a negative previous time.
  vm.frameSeconds = frame && frame->prevFrameTime >= 0 && frame->frameTime > frame->prevFrameTime
                        ? float(double(frame->frameTime - frame->prevFrameTime) / 1e6)
                        : 0.0f;
  // The vehicle list ends at the first slot without an object.
  const std::int32_t vehicles = std::min<std::int32_t>(vm.GetVehicleCount(), kSlots);
  for (std::int32_t j = 0; j < vehicles; ++j) {
    vm.SelectVehicle(j);
    VehicleControlInput& rec = records[j];
    // User input wins over the road. A sum of at most 0.01 counts as none, and the whole record is
    // then replaced by the path driving's result.
    if (!rec.reposition &&
        std::fabs(rec.left) + std::fabs(rec.right) + std::fabs(rec.accelerate) + std::fabs(rec.brake) <= 0.01f) {
      YQ_SCOPE_TIME_GUARD(drive, 0.001, "VehiclePathExampleDrive", 1.0, -1);
      VehicleDriveOutput out;
      vm.DriveAlongPath(*ctx.world, *ctx.physics, out, j, speedFactor, vm.showPathLogic != 0);
      VehicleControlInput fresh;
      // Only a vehicle rolling backwards gets full throttle; one standing still
      // against its road takes the road's pedals.
      if (out.forwardSpeed > -0.1f) {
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

    // A vehicle bound in the last half second shows a box that grows and collapses.
    const _ZdObj2_* body = ctx.world->objects.Find(vm.slots[j].objectId);
    float boxes[4][6], colour[3];
    std::int32_t lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    if (body && body->SimpleKind() != 1)
      for (int k = 0; k < 3; ++k) {
        // The sum is formed in 64 bits and clamped, because a position near the end of the 32-bit
        // range plus the radius would overflow.
        lo[k] = std::int32_t(std::clamp<std::int64_t>(std::int64_t(body->position[k]) - body->radius, INT32_MIN, INT32_MAX));
        hi[k] = std::int32_t(std::clamp<std::int64_t>(std::int64_t(body->position[k]) + body->radius, INT32_MIN, INT32_MAX));
      }
    if (body && debugDraw && VehicleHighlightBoxes(nowMs - vm.slots[j].bindTimeMs, lo, hi, boxes, colour)) {
      const float c[4] = {colour[0], colour[1], colour[2], 1.0f};
      for (const auto& b : boxes) DrawBoxOutline(debugDraw, b, b + 3, c, 1.0f, 1);
    }
  }
  // Counted once after the loop, so all vehicles of a frame see the same number.
  ++wheelTracks.frameCounter;
}

bool FollowCameraPose(const float m[16], const float centre[3], float positionM[3], float anglesDeg[3]) {
  float w[3];
  // The box centre is taken through the transform as a row vector, with the position in elements
  // 12 to 14.
  for (int k = 0; k < 3; ++k) w[k] = centre[0] * m[k] + centre[1] * m[4 + k] + centre[2] * m[8 + k] + m[12 + k];
  const float m0 = m[0], m2 = m[2];
  const float g = std::sqrt(m0 * m0 + m2 * m2) + 1e-18f;
  // The view heads along the negative first axis, flattened to the ground. The tiny term above
  // avoids a division by zero; for a vertical axis the heading becomes zero and is rejected below.
  const float hx = -m0 / g, hz = -m2 / g;
  float d[3] = {hx, 0.8f, hz};
  const float n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) + 1e-18f;
  for (float& v : d) v /= n;
  if (!(std::sqrt(hx * hx + hz * hz) > 0.01f)) return false;
  // The offset is 10 m along the raised direction, not 10 m on the ground. With an identity
  // transform the direction is (-0.78, 0.62, 0), so the camera stands about 7.8 m along negative x
  // and 6.2 m up, and the heading is -90 degrees.
  for (int k = 0; k < 3; ++k) positionM[k] = (w[k] + 81920.0f * d[k]) / 8192.0f;
  anglesDeg[0] = std::atan2(hx, hz) * 57.2957795f;
  anglesDeg[1] = -25.0f;
  anglesDeg[2] = 0.0f;
  // A transform or centre that is not finite is caught here, after the outputs were written, so a
  // caller must not use them on false.
  for (int k = 0; k < 3; ++k)
    if (!std::isfinite(positionM[k]) || !std::isfinite(anglesDeg[k])) return false;
  return true;
}

bool VehicleHighlightBoxes(std::int64_t t, const std::int32_t lo[3], const std::int32_t hi[3], float boxes[4][6],
                           float colour[3]) {
  if (t < 0 ? -t >= 500 : t >= 500) return false;
  const float v = float(t) / 500.0f;
  // g runs from -1 at the binding to 0 at 250 ms and back towards -1 at 500 ms. The box thus
  // starts as a point at its centre, reaches full size halfway and shrinks again.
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
      // Each outline is cut from the one before, so the shrinking adds up: the first keeps the
      // full size, the second 95 percent, the third about 91.8 and the last about 90.2.
      b[k] += size * kShrink[n] / 2.0f;
      b[3 + k] -= size * kShrink[n] / 2.0f;
    }
    std::copy(b, b + 6, boxes[n]);
  }
  // The colour fades from pure green at the binding to an even grey of 0.4 at the end.
  colour[0] = 0.4f * v;
  colour[1] = 1.0f - 0.6f * v;
  colour[2] = 0.4f * v;
  return true;
}
