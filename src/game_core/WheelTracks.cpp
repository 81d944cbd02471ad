#include "game_core/WheelTracks.h"

#include "kq_t/CollisionQuery.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr float kTrackUnits = 8192.0f;

inline float Length3(const float v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// CDTruncSat's answer without its branches: NaN 0, the ends of the 32-bit range beyond
// them (the contact point is worked out for every wheel of every vehicle each frame).
inline std::int32_t TruncSat(float v) {
  const float c = v == v ? std::min(std::max(v, -2147483648.0f), 2147483520.0f) : 0.0f;
  const std::int32_t r = static_cast<std::int32_t>(c);
  return v >= 2147483520.0f ? std::numeric_limits<std::int32_t>::max() : r;
}

// Three values, element by element (a library copy of 12 bytes becomes a call here).
template <class T, class U>
inline void Copy3(const T* from, U* to) {
  to[0] = U(from[0]), to[1] = U(from[1]), to[2] = U(from[2]);
}

}  // namespace

WheelTrackState* WheelTrackAgent::FindWheelTrackState(std::int32_t object, std::int32_t wheel) noexcept {
  WheelTrackState* freeEntry = nullptr;
  for (WheelTrackState& s : states) {
    if (s.object == object && s.wheel == wheel && object != -1) return &s;
    if (!freeEntry && s.object == -1) freeEntry = &s;
  }
  if (!freeEntry) return nullptr;
  freeEntry->object = object;
  freeEntry->wheel = wheel;
  return freeEntry;
}

float WheelTrackGrip(float trackLoad, float motionLength, float trackScale) noexcept {
  // A wheel that does not move has nothing to grip with: the division would give an
  // infinity or NaN.
  if (!(motionLength > 0.0f)) return 0.02f;
  const float g = trackLoad / motionLength * 0.1f * trackScale;
  if (!std::isfinite(g) || g < 0.02f) return 0.02f;
  return std::clamp(std::min(0.16f * trackScale, g), 0.0f, 1.0f);
}

void WheelTrackAgent::EmitWheelTrackEvents(std::int32_t objectIndex, const WheelTrackVehicle& vehicle,
                                           WheelTrackSink* sink, const WheelTrackParams& params) noexcept {
  if (objectIndex < 0 || vehicle.vehicleIndex < 0) return;
  const std::uint32_t s = std::uint32_t(std::max(stride, 1));
  const bool turn = ((std::uint32_t(vehicle.vehicleIndex) ^ frameCounter) % s) == 0;
  // The time is kept only for segments made on the turn; one reading serves a frame.
  if (turn && clockFrame != std::int64_t(frameCounter)) {
    clock.Update();
    clockFrame = std::int64_t(frameCounter);
  }
  const std::int64_t now = clock.elapsedUs;
  const std::int32_t wheels = std::clamp(vehicle.wheels ? vehicle.wheelCount : 0, 0, kMaxWheels);
  float v[3] = {0, 0, 0};
  if (vehicle.entityAlive && vehicle.wheelCount > 0)
    for (int k = 0; k < 3; ++k) v[k] = referenceMotion[k] * vehicle.motionFactor / float(vehicle.wheelCount);
  const float vLen = Length3(v);
  const float up[3] = {vehicle.transform[4], vehicle.transform[5], vehicle.transform[6]};

  // Per vehicle: the jump length and the width factor in world units (scalings by powers
  // of two, so the per-wheel products round as they did).
  const float jumpLimit = params.jumpDistance * kTrackUnits;
  const float widthScale = kTrackUnits * 0.5f * params.widthFactor;
  const float scale = trackScale;
  const std::int16_t object16 = std::int16_t(objectIndex);

  // A vehicle's wheels claim their entries one after the other: wheel 0's entry as last
  // found, then the entries after it are tried first (keys are unique, so this finds
  // what the scan would).
  std::int16_t& hint = firstWheelHint[std::size_t(objectIndex) & 63u];
  std::ptrdiff_t first = hint;
  // First every wheel's contact point and its distance from the last one: the square
  // roots and divisions of all wheels then overlap instead of each waiting in turn.
  WheelTrackState* found[kMaxWheels];
  std::int32_t points[kMaxWheels][3];
  float steps[kMaxWheels][3];
  float lengths[kMaxWheels];
  float grips[kMaxWheels];
  for (std::int32_t i = 0; i < wheels; ++i) {
    steps[i][0] = steps[i][1] = steps[i][2] = 0.0f;
    WheelTrackState* st = nullptr;
    if (first >= 0 && first + i < kStates) {
      WheelTrackState& c = states[std::size_t(first + i)];
      if (c.object == objectIndex && c.wheel == i) st = &c;
    }
    if (!st) st = FindWheelTrackState(objectIndex, i);
    found[i] = st;
    if (!st) continue;
    if (i == 0) {
      first = st - states.data();
      hint = std::int16_t(first);
    }
    const WheelTrackWheel& w = vehicle.wheels[i];
    if (!w.contact) continue;
    std::int32_t* p = points[i];
    const float half = w.size * (0.5f * kTrackUnits);
    // Both terms well inside the 32-bit range (not NaN either) make the saturating
    // truncations plain ones: their sum stays below 2^31.
    float lift[3], at[3];
    bool plain = true;
    for (int k = 0; k < 3; ++k) {
      lift[k] = -up[k] * half;
      at[k] = w.centre[k] * kTrackUnits;
      plain = plain & (std::fabs(lift[k]) < 1.0e9f) & (std::fabs(at[k]) < 1.0e9f);
    }
    if (plain) {
      for (int k = 0; k < 3; ++k) p[k] = std::int32_t(float(std::int32_t(lift[k])) + at[k]);
    } else {
      for (int k = 0; k < 3; ++k) p[k] = TruncSat(float(TruncSat(lift[k])) + at[k]);
    }
    for (int k = 0; k < 3; ++k) steps[i][k] = float(p[k]) - float(st->lastPoint[k]);
    grips[i] = WheelTrackGrip(w.trackLoad, vLen, scale);
  }
  for (std::int32_t i = 0; i < wheels; ++i) lengths[i] = Length3(steps[i]);

  for (std::int32_t i = 0; i < wheels; ++i) {
    WheelTrackState* st = found[i];
    if (!st) continue;
    const WheelTrackWheel& w = vehicle.wheels[i];
    st->paintedLength = 0.0f;
    st->paintCount = 0;
    // Every state change comes before the event: the sink is called last.
    bool resetEvent = false;
    if (!w.contact) {
      st->hasTrack = 0;
      st->discontinuity = 1;
      resetEvent = true;
    } else {
      const std::int32_t* p = points[i];
      const float j = grips[i] * 0.5f + st->smoothedGrip * 0.5f;
      const float* d = steps[i];
      const float m = lengths[i];
      if (!(m <= jumpLimit)) {
        Copy3(p, st->lastPoint);
        Copy3(st->up, st->previousUp);
        Copy3(up, st->up);
        st->smoothedGrip = j;
        st->discontinuity = 1;
        resetEvent = true;
      } else {
        st->hasTrack = 1;
        st->atlas = atlas;
        // The first region whose box holds the point, else the set's default one.
        WheelTrackAtlasSet::Region* begin = atlas ? atlas->regions.data() : nullptr;
        WheelTrackAtlasSet::Region* const end = atlas ? begin + atlas->regions.size() : nullptr;
        WheelTrackAtlasSet::Region* hit = nullptr;
        for (WheelTrackAtlasSet::Region* r = begin; r != end; ++r)
          if (r->min[0] <= p[0] && p[0] < r->max[0] && r->min[1] <= p[1] && p[1] < r->max[1] && r->min[2] <= p[2] &&
              p[2] < r->max[2]) {
            hit = r;
            break;
          }
        std::int32_t region = hit ? std::int32_t(hit - begin) : -1;
        if (atlas && atlas->defaultRegion > region) {
          region = atlas->defaultRegion;
          hit = region < end - begin ? begin + region : nullptr;
        }
        st->region = region;
        if (!hit) {
          st->resetCount = 0;
          continue;
        }
        hit->idle = 0;

        float width = w.size * widthScale;
        // A wheel that does not skid needs no speed (the clamp would give 0 anyway).
        float skid = 0.0f;
        if (w.skidSpeed > 0.0f) {
          skid = w.skidSpeed / std::max(Length3(w.velocity), 0.1f);
          skid = std::isfinite(skid) ? std::clamp(skid, 0.0f, 1.0f) : 0.0f;
        }
        if (skid != 0.0f) width = (1.0f - skid) * width + 2.0f * width * skid;
        Copy3(st->lastPoint, st->previousPoint);
        float intensity = 2.8f * (w.suspensionA - w.suspensionB) * w.suspensionK + 0.3f;
        intensity = std::isfinite(intensity) ? std::clamp(intensity, 0.3f, 1.0f) : 0.3f;
        const float strength = intensity * width;
        st->strength = strength;
        st->width = width;
        const float inv = m > 0.0f ? 1.0f / m : 0.0f;
        const float dir[3] = {d[0] * inv, d[1] * inv, d[2] * inv};
        Copy3(dir, st->direction);
        st->stepLength = m;
        Copy3(p, st->lastPoint);
        Copy3(st->up, st->previousUp);
        Copy3(up, st->up);
        st->smoothedGrip = j;
        if (turn) st->lastTurnTime = now;
        const std::uint8_t starts = st->discontinuity;
        st->discontinuity = 0;
        st->resetCount = 0;
        if (!sink) continue;
        constexpr float kToMetres = 1.0f / kTrackUnits;  // exact: a power of two
        st->paintedLength += m * kToMetres;
        ++st->paintCount;
        WheelTrackEvent e;
        e.type = 0;
        e.turn = turn ? 1 : 0;
        e.startsTrack = starts;
        for (int k = 0; k < 3; ++k) {
          e.point[k] = float(p[k]) * kToMetres;
          e.up[k] = up[k];
          e.direction[k] = dir[k];
        }
        e.width = 2.0f * width * kToMetres;
        e.grip = j;
        e.length = m * kToMetres;
        e.strength = strength * kToMetres;
        e.object = object16;
        e.wheel = std::uint8_t(i);
        sink->OnWheelTrackEvent(e);
        continue;
      }
    }
    // A lift or a jump: a reset on the vehicle's turn.
    st->resetCount = 0;
    if (resetEvent && turn && sink) {
      ++st->resetCount;
      WheelTrackEvent e;
      e.type = 1;
      e.object = object16;
      e.wheel = std::uint8_t(i);
      sink->OnWheelTrackEvent(e);
    }
  }
}
