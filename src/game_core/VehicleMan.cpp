/*
 * Steers vehicles along looping roads made of keyed paths and draws those roads for debugging. For
 * one slot, DriveAlongPath samples the road at the slot's stored position, looks ahead for a
 * direction, adds a noise-driven sideways weave and moves a target point on; the body's distance,
 * speed and heading relative to that target become throttle, brake and steering values. The stored
 * position carries over from call to call, as do the weave's clock and its measured noise range.
 * Init must have set up the noise before a vehicle drives. Drawing a path also edits it, since
 * pending nudges move the selected key.
 */
#include "game_core/VehicleMan.h"

#include "game_core/LegacyObjectSetup.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "kqRendScene/kqRendYQVV/DebugDraw.h"
#include "kq_t/TLogStream.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>

using yq::Mat4f;
using yq::Vec3f;

void _VehicleMan::Init() noexcept {
  for (VehicleSlot& s : slots) s = VehicleSlot{};
  for (CamKeyPath& p : paths) p.SetDefaults();
  for (float& w : pathWidthM) w = 5.0f;
  for (float& f : pathSidewaysFreq) f = 1.0f;
  speedMPerS = 15.0f;
  // An empty range makes the next GetPathLeftRightOffset measure the noise anew.
  noiseMin = noiseMax = 0.0f;
  nudge[0] = nudge[1] = nudge[2] = 0.0f;
  showPaths = showPathLogic = 0;
  selectedPath = selectedKey = -1;
  selectedVehicle = -1;
  FractalNoise::Setup(noise, 1, 0.5f, 2.3f, 1.93f, 1.97f, 2.05f);
  clock.Update();
}

// Keys and both names are released first, while the paths still hold them; Init then puts the
// defaults in place.
void _VehicleMan::Reset() noexcept {
  for (CamKeyPath& p : paths) {
    p.ReleaseKeys();
    p.name.Free();
    p.name2.Free();
  }
  Init();
}

// Counts up to the first free slot, not all used ones: with slots 0, 1 and 3 taken the result is
// 2. FindVehicleByObject, in contrast, searches past gaps.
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

// Returns 0 on success and -1 for a slot out of range, which keeps the former selection. The slot
// need not hold a vehicle.
std::int32_t _VehicleMan::SelectVehicle(std::int32_t slot) noexcept {
  if (slot < 0 || slot >= kSlotCount) return -1;
  selectedVehicle = slot;
  return 0;
}

// --- path driving ---------------------------------------------------------------------

namespace {

// World units in a metre; path lengths, widths and speeds are kept in metres and scaled by this.
constexpr float kUnits = 8192.0f;
constexpr float kTwoPi = 6.28318530718f;

Vec3f Row(const Mat4f& m, int r) { return Vec3f(m(r, 0), m(r, 1), m(r, 2)); }

// The tiny addend keeps a vertical or zero vector from dividing by zero; the result is then the
// zero vector.
Vec3f Horizontal(const Vec3f& v) {
  const Vec3f h(v.x, 0.0f, v.z);
  return h / (h.Length() + 1e-18f);
}

float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

const float kTrialColour[4] = {1.0f, 1.0f, 0.0f, 1.0f};
const float kTargetColour[4] = {0.0f, 1.0f, 0.0f, 1.0f};
const float kRoadPointColour[4] = {0.0f, 0.5f, 1.0f, 1.0f};
const float kWheelColour[4] = {1.0f, 0.5f, 0.0f, 1.0f};

// The offset of the weave is drawn on every fourth call, whichever vehicle makes it.
int gOffsetDrawCountdown = 4;

void DrawLine(YQRendVolume::DebugDraw& d, const Vec3f& a, const Vec3f& b, const float colour[4]) {
  const float from[3] = {a.x, a.y, a.z}, to[3] = {b.x, b.y, b.z};
  d.Line(from, to, colour, colour, 1.0f, 0);
}

void DrawLabel(YQRendVolume::DebugDraw& d, const Vec3f& at, const std::string& text) {
  const float p[3] = {at.x, at.y, at.z};
  d.Label(p, text.c_str(), p, 0);
}

// A coefficient that came out of hostile or degenerate geometry as NaN does nothing.
float Sane(float v) { return std::isfinite(v) ? v : 0.0f; }

}  // namespace

float WrapPathParam(float x) noexcept {
  if (!std::isfinite(x)) return 0.0f;
  // Whole laps at once: a far parameter would otherwise step one lap at a time.
  if (x > 0.9999f) {
    x -= std::ceil(x - 0.9999f);
    // Values between 0.9999 and 1 drop just below zero when the lap is taken off, so they are
    // lifted to 0.
    return x < 0.0f ? 0.0f : x;
  }
  if (x < 0.0f) {
    x += std::ceil(-x);
    return x > 0.9999f ? 0.9999f : x;
  }
  return x;
}

bool _VehicleMan::PathUsable(std::int32_t road) const noexcept {
  return road >= 0 && road < kPathCount && paths[road].keyCount > 3 && paths[road].keys;
}

Vec3f _VehicleMan::GetPathPoint(std::int32_t road, float x) const noexcept {
  if (!PathUsable(road)) return Vec3f(0.0f, 0.0f, 0.0f);
  Mat4f m;
  paths[road].SampleTransform(m, WrapPathParam(x));
  return Row(m, 3);
}

// Finds the parameter whose point lies the given distance, in world units, from the point at x0.
// The distance is measured straight, not along the curve, and sign chooses the direction of
// travel. Returns -1 when the road cannot be used; otherwise the result is wrapped.
float _VehicleMan::AdvanceAlongPath(std::int32_t road, float x0, float distance, float sign, int iterations,
                                    bool debug) const noexcept {
  if (!PathUsable(road)) return -1.0f;
  const float length = paths[road].lengthM * kUnits;
  // A road without a length has no parameter density: every step would be infinite.
  if (!(length > 0.0f) || !std::isfinite(length)) return -1.0f;
  const Vec3f p0 = GetPathPoint(road, x0);
  YQRendVolume::DebugDraw* const draw = debug ? debugDraw : nullptr;
  if (draw) {
    const float at[3] = {p0.x, p0.y + 0.5f * kUnits, p0.z};
    const std::string text =
        fmt::format("start: currDist={:.3f}\nerr={:.3f}\nip={:.5f}", 0.0f, distance / kUnits, x0);
    draw->Label(at, text.c_str(), at, 0);
  }
  float err = distance, acc = 0.0f;
  for (int i = 0; i < iterations && i < 64; ++i) {
    const float step = err / length;
    // Each round turns the remaining error into a parameter step by the road's average density and
    // takes 80% of it, which damps overshoot where keys are unevenly spaced. For 10 m on a
    // straight, even 100 m road, acc runs 0.08, 0.096, 0.0992 and the error shrinks to a fifth
    // each time.
    acc += 0.8f * step;
    const Vec3f p = GetPathPoint(road, x0 + sign * acc);
    err = distance - (p - p0).Length();
    if (draw) {
      const float from[3] = {p0.x, p0.y, p0.z}, to[3] = {p.x, p.y, p.z};
      draw->Line(from, to, kTrialColour, kTrialColour, 1.0f, 0);
      const float at[3] = {p.x, p.y + float(i % 5) * 0.2f * kUnits, p.z};
      const std::string text = fmt::format("{}: currDist={:.3f}\nerr={:.3f}\nipAdj={:.5f}\nip={:.5f}", i,
                                           (p - p0).Length() / kUnits, err / kUnits, step,
                                           WrapPathParam(x0 + sign * acc));
      draw->Label(at, text.c_str(), at, 0);
    }
  }
  return WrapPathParam(x0 + sign * acc);
}

float _VehicleMan::PathNoise(std::int32_t slot, float x, std::int64_t timeUs, float scale) const noexcept {
  // The samples lie on a circle in the noise plane, so the weave meets itself where the lap
  // closes. The circle's centre goes round once in 1200 seconds, and each slot starts a tenth of a
  // turn further on, which gives vehicles different weaves. A larger scale widens the circle and
  // makes the weave change faster along the road.
  const float phase = kTwoPi * (0.1f * float(slot) + float(double(timeUs) / 1.2e9));
  const float u = 5.0f * scale * std::sin(kTwoPi * x) - 2.0f * std::sin(phase);
  const float v = 5.0f * scale * std::cos(kTwoPi * x) + 2.0f * std::cos(phase);
  const float f = noise.octaves > 0 ? noise.frequency[0].x : 1.0f;
  return FractalNoise::Gradient2D(u * f, v * f, noise.tileMask);
}

Vec3f _VehicleMan::GetPathLeftRightOffset(std::int32_t slot, float x, const Vec3f& dir, float halfWidth,
                                          float freq) noexcept {
  Vec3f perp(dir.z, 0.0f, -dir.x);
  perp = perp / (perp.Length() + 1e-18f);
  // Costly, so it is done only while the stored range is narrower than 0.01, as after Init. It
  // samples slot 0 at time 0 with scale 1; other inputs can fall outside the range, which is why
  // the result is clamped below.
  if (noiseMax - noiseMin < 0.01f) {
    float lo = 1e34f, hi = -1e34f;
    for (int i = 0; i < 10000; ++i) {
      const float n = PathNoise(0, float(i) / 10000.0f, 0, 1.0f);
      lo = std::min(lo, n);
      hi = std::max(hi, n);
    }
    noiseMin = lo;
    noiseMax = hi;
    TLogStream& log = LegacyLog();
    auto lock = log.LockLine();
    const std::uint16_t old = log.GetColor();
    log.PutColor(TLogColor::LightCyan)
        .PutText(fmt::format("_KqProjCore::_VehicleMan::GetPathLeftRightOffset: noise range was calculated as "
                             "{:.2f} .. {:.2f}\n",
                             lo, hi)
                     .c_str())
        .PutColor(old);
  }
  clock.Update();
  float n = PathNoise(slot, x, clock.elapsedUs, freq);
  if (noiseMax - noiseMin > 0.01f) {
    // Maps the measured range to -1 to 1, then takes a signed square root that pushes vehicles
    // away from the middle. With a range of -0.5 to 0.5, noise 0.25 gives 0.5 and then about 0.71
    // of the half width.
    const float s = Clamp((n - noiseMin) / std::max(0.1f, noiseMax - noiseMin) * 2.0f - 1.0f, -1.0f, 1.0f);
    n = (s < 0.0f ? -1.0f : (s > 0.0f ? 1.0f : 0.0f)) * std::sqrt(std::fabs(s));
  }
  return perp * (halfWidth * Sane(n));
}

// Runs on the process's current scene and physics worlds, both of which must exist by then.
void _VehicleMan::DriveAlongPath(VehicleDriveOutput& out, std::int32_t slot, float speedFactor, bool debug) noexcept {
  DriveAlongPath(*GetLegacySceneWorld(), *GetKqPhysWorld(), out, slot, speedFactor, debug);
}

void _VehicleMan::DriveAlongPath(LegacySceneWorld& legacy, _KqPhysWorld& physics, VehicleDriveOutput& out,
                                 std::int32_t slot, float speedFactor, bool debug) noexcept {
  // Cleared before the checks, so each early return leaves default outputs and not those of an
  // earlier call.
  out = VehicleDriveOutput{};
  if (slot < 0 || slot >= kSlotCount) return;
  VehicleSlot& s = slots[slot];
  const std::int32_t road = s.pathIndex;
  // The comparisons are negated so that NaN fails them too. A negative pathPos means the vehicle
  // is not on a road.
  if (!(s.pathPos >= 0.0f) || !PathUsable(road) || !(paths[road].lengthM >= 20.0f)) return;
  // A nominal speed of 0 gives the look-ahead point nowhere to go and the speed ratio
  // below nothing to divide by: the vehicle does not drive.
  if (speedMPerS == 0.0f || !std::isfinite(speedMPerS)) return;
  const _ZdObj2_* body = legacy.objects.Find(s.objectId);
  if (!body) return;
  const float lengthM = paths[road].lengthM;
  const float sign = speedMPerS >= 0.0f ? 1.0f : -1.0f;
  const float halfWidth = pathWidthM[road] * 0.5f * kUnits;

  const Vec3f p0 = GetPathPoint(road, s.pathPos);
  const float ahead = AdvanceAlongPath(road, s.pathPos, 81920.0f, sign, 6, debug);
  const Vec3f dirAhead = Horizontal(GetPathPoint(road, ahead) - p0);
  const Vec3f p2 = GetPathPoint(road, WrapPathParam(s.pathPos + 0.001f));
  // Compares the ground covered by 0.001 of the parameter with the road's average, so vehicles go
  // faster where the parameter is stretched. On a 1000 m road 1 m is expected; 1.5 m at 15 m/s
  // gives 22.5. The clamp and the speed check above keep nspd above zero, as it is a divisor
  // later.
  const float nspd = Clamp(((p2 - p0).Length() / kUnits) / (lengthM * 0.001f), 0.5f, 2.0f) * std::fabs(speedMPerS);
  const Vec3f ofs = GetPathLeftRightOffset(slot, s.pathPos, dirAhead, halfWidth, pathSidewaysFreq[road]);
  YQRendVolume::DebugDraw* const draw = debug ? debugDraw : nullptr;
  if (draw && --gOffsetDrawCountdown <= 0) {
    gOffsetDrawCountdown = 4;
    // The colour cycles with the weave's clock, one turn a second.
    const float phase = float(double(clock.elapsedUs % 1000000) * 1e-6) * kTwoPi;
    const float colour[4] = {0.5f + 0.5f * std::sin(phase), 0.5f + 0.5f * std::sin(phase + 2.094f),
                             0.5f + 0.5f * std::sin(phase + 4.189f), 1.0f};
    const Vec3f up = p0 + Vec3f(0.0f, 2.0f * kUnits, 0.0f);
    DrawLine(*draw, up, up + ofs, colour);
    DrawLabel(*draw, up, fmt::format("ofs:{:.3f}\nnspd:{:.1f}", ofs.Length() / kUnits, nspd));
  }

  // The body: its transform rows and velocity; the heading through its first wheel.
  const Mat4f m = body->joint ? body->joint->matrix : Mat4f::Identity();
  const Vec3f rowX = Row(m, 0), rowY = Row(m, 1), pos = Row(m, 3);
  Vec3f velocity(0.0f, 0.0f, 0.0f);
  if (body->kinetic)
    velocity = Vec3f(body->kinetic->linearVelocity[0], body->kinetic->linearVelocity[1],
                     body->kinetic->linearVelocity[2]);
  out.forwardSpeed = Sane(velocity.Dot(rowX));
  // The body's own third row stands in when there are no car properties or no wheel joint is
  // found.
  Vec3f axle = Row(m, 2);
  LegacyPhysics::LegacyObjectSetup setup(legacy, physics);
  const _KqPhysCarProps* car = setup.FindCarProps(s.objectId);
  std::int32_t wheel = -1;
  if (car && car->wheelCount > 0 &&
      setup.GetNthJoint(s.objectId, 0, -1, s.objectId, 1u << kKqJointWheel, nullptr, nullptr, &wheel)) {
    if (const _ZdObj2_* w = legacy.objects.Find(wheel); w && w->joint) axle = Row(w->joint->matrix, 2);
  }
  // Up crossed with the axle gives the heading: for an unturned wheel it is the body's first row,
  // and a steered wheel turns it along.
  const Vec3f fwd = rowY.Cross(axle);

  const float dt = frameSeconds > 0.0f && std::isfinite(frameSeconds) ? frameSeconds : 0.03f;
  // The distance for this frame: 0.03 s at 15 m/s and factor 1 is 0.45 m, about 3686 units.
  const float newPos = AdvanceAlongPath(road, s.pathPos, dt * nspd * speedFactor * kUnits, sign, 7, debug);
  const Vec3f target = GetPathPoint(road, newPos) + ofs;
  const float e = (target - pos).Length();
  // The stored position moves on only while the target is within 15 m of the body, or nearer to it
  // than the current road point. Otherwise the target would run away from a vehicle that is stuck
  // or lagging.
  if (e < 122880.0f || e < (p0 - pos).Length()) s.pathPos = newPos;

  out.fwCf = Sane(Horizontal(rowX).Dot(dirAhead));
  // Zero at 10 m from the target, 1 from 15 m on and -1 at 5 m or less.
  const float thr = Clamp((e - 81920.0f) / 40960.0f, -1.0f, 1.0f);
  const Vec3f toTarget = target - pos;
  const float spd = velocity.Dot(toTarget / (toTarget.Length() + 1e-18f)) / nspd;
  const float half = 0.5f * spd;
  // Half the closing speed, as a share of nspd, is taken from the throttle and added to the brake.
  // At 15 m a standing vehicle gets 1 and 0, while one closing at full nspd gets 0.5 and 0.5. The
  // square root below makes braking set in early: at 8.75 m thr is -0.25 and already gives 0.5.
  out.accCf = Sane(Clamp(thr - half, 0.0f, 1.0f));
  out.decCf = Sane(Clamp(std::sqrt(std::max(-thr, 0.0f)) + half, 0.0f, 1.0f));
  const Vec3f f = Horizontal(fwd), d = Horizontal(toTarget);
  // Twice the sine of the angle between heading and target, so 30 degrees gives 1 and the peak is
  // 2. Positive means right; at most one of left and right is non-zero.
  const float steer = Sane(2.0f * (f.x * d.z - f.z * d.x));
  out.left = steer < 0.0f ? -steer : 0.0f;
  out.right = std::max(steer, 0.0f);
  if (!draw) return;
  const _ZdObj2_* w = wheel >= 0 ? legacy.objects.Find(wheel) : nullptr;
  const Vec3f wheelAt = w && w->joint ? Row(w->joint->matrix, 3) : pos;
  const Vec3f above = wheelAt + Vec3f(0.0f, 3.0f * kUnits, 0.0f);
  DrawLine(*draw, above, above + axle / (axle.Length() + 1e-18f) * kUnits, kWheelColour);
  DrawLine(*draw, above, above + fwd / (fwd.Length() + 1e-18f) * kUnits, kWheelColour);
  DrawLine(*draw, pos, target, kTargetColour);
  DrawLine(*draw, pos, p0, kRoadPointColour);
  const char* state = out.accCf > out.decCf ? "ACC" : (out.accCf < out.decCf ? "DEC" : "KEEP");
  DrawLabel(*draw, pos + Vec3f(0.0f, 2.0f * kUnits, 0.0f),
            fmt::format("deltaDist={:.2f}\nfwCf={:.2f}\nSpd:{}\nsteerDirCf={:.2f}->{}\nup={:.2f} dw={:.2f}\nle={:.2f} "
                        "ri={:.2f}\nthottleIp={:.2f}\nspdFactor={:.2f}\naccCf={:.2f}\ndecCf={:.2f}\nspdChangeCf={:.2f}",
                        (e - 81920.0f) / kUnits, out.fwCf, state, steer, steer < 0.0f ? "L" : "R", out.accCf,
                        out.decCf, out.left, out.right, thr, spd, out.accCf, out.decCf, out.accCf - out.decCf));
}

void _VehicleMan::DrawPath(std::int32_t road, bool drawKeys, const float colour[4], float stepM) noexcept {
  if (!PathUsable(road)) return;
  CamKeyPath& p = paths[road];
  const float perStep = stepM > 0.0f ? p.lengthM / stepM + 1.0f : 0.0f;
  // Bounded: a hostile length or step cannot ask for millions of samples.
  const int count = std::clamp(std::isfinite(perStep) ? int(std::min(perStep, 1e6f)) : 3, 3, 20000);
  // Comes before the debugDraw check, so the selected key moves even when nothing can be drawn.
  // Elements 12 to 14 of a key's matrix are its position.
  if (road == selectedPath && selectedKey >= 0 && selectedKey < p.keyCount) {
    float* m = p.keys[selectedKey].matrix;
    for (int k = 0; k < 3; ++k) m[12 + k] += 2.0f * nudge[k] * kUnits;
  }
  if (!debugDraw) return;
  Vec3f prev = GetPathPoint(road, 0.0f);
  for (int i = 1; i < count; ++i) {
    // The last sample has parameter 1, which wraps to 0 and closes the loop. The count is at least
    // 3, so the divisor is not zero.
    const Vec3f q = GetPathPoint(road, float(i) / float(count - 1));
    const float a[3] = {prev.x, prev.y, prev.z}, b[3] = {q.x, q.y, q.z};
    debugDraw->Line(a, b, colour, colour, 1.0f, 0);
    prev = q;
  }
  if (!drawKeys) return;
  for (std::int32_t j = 0; j < p.keyCount; ++j) {
    const float* m = p.keys[j].matrix;
    const bool selected = road == selectedPath && j == selectedKey;
    const float base[3] = {m[12], m[13], m[14]};
    const float top[3] = {m[12], m[13] + (selected ? 0.6f : 0.3f) * kUnits, m[14]};
    debugDraw->Line(base, top, colour, colour, 1.0f, 0);
    const std::string label =
        selected ? fmt::format("--------------------\n| #{}\n| @{:.1f},{:.1f},{:.1f}\n--------------------", j,
                               m[12] / kUnits, m[13] / kUnits, m[14] / kUnits)
                 : fmt::format("#{}", j);
    debugDraw->Label(top, label.c_str(), top, 0);
  }
}

void _VehicleMan::DrawPaths(bool drawKeys, const float colour[4], std::int32_t highlightedPath, float stepM) noexcept {
  static const float kHighlight[4] = {1.0f, 0.0f, 1.0f, 1.0f};
  for (std::int32_t r = 0; r < kPathCount; ++r)
    if (PathUsable(r)) DrawPath(r, drawKeys, r == highlightedPath ? kHighlight : colour, stepM);
  static std::int64_t lastUs = -1;
  const std::int64_t now = KqNowUs();
  const float seconds = lastUs < 0 ? 0.0f : float(double(now - lastUs) * 1e-6);
  lastUs = now;
  // A tenth of the nudge is left after each second, however many frames it had: two half seconds
  // leave 0.316 times 0.316. The first call has no earlier time and decays nothing. It runs after
  // the drawing, so the key moves by the undecayed nudge.
  const float decay = std::pow(0.1f, seconds);
  for (float& n : nudge) n *= decay;
}
