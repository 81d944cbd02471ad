#include "game_core/WheelTracks.h"

#include "kq_t/CollisionQuery.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kUnits = 8192.0f;

inline float Length3(const float v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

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

  // A vehicle's wheels claim their entries one after the other: wheel 0's entry as last
  // found, then the entries after it are tried first (keys are unique, so this finds
  // what the scan would).
  std::int16_t& hint = firstWheelHint[std::size_t(objectIndex) & 63u];
  std::ptrdiff_t first = hint;
  for (std::int32_t i = 0; i < wheels; ++i) {
    WheelTrackState* st = nullptr;
    if (first >= 0 && first + i < kStates) {
      WheelTrackState& c = states[std::size_t(first + i)];
      if (c.object == objectIndex && c.wheel == i) st = &c;
    }
    if (!st) st = FindWheelTrackState(objectIndex, i);
    if (!st) continue;
    if (i == 0) {
      first = st - states.data();
      hint = std::int16_t(first);
    }
    const WheelTrackWheel& w = vehicle.wheels[i];
    st->paintedLength = 0.0f;
    st->paintCount = st->resetCount = 0;
    auto reset = [&] {
      if (!turn || !sink) return;
      WheelTrackEvent e;
      e.type = 1;
      e.object = std::int16_t(objectIndex);
      e.wheel = std::uint8_t(i);
      sink->OnWheelTrackEvent(e);
      ++st->resetCount;
    };
    if (!w.contact) {
      st->hasTrack = 0;
      st->discontinuity = 1;
      reset();
      continue;
    }
    std::int32_t p[3];
    for (int k = 0; k < 3; ++k)
      p[k] = CDTruncSat(float(CDTruncSat(-up[k] * w.size * 0.5f * kUnits)) + w.centre[k] * kUnits);
    const float grip = WheelTrackGrip(w.trackLoad, vLen, trackScale);
    const float j = grip * 0.5f + st->smoothedGrip * 0.5f;
    const float d[3] = {float(p[0]) - float(st->lastPoint[0]), float(p[1]) - float(st->lastPoint[1]),
                        float(p[2]) - float(st->lastPoint[2])};
    const float m = Length3(d);
    if (!(m <= params.jumpDistance * kUnits)) {
      std::copy(p, p + 3, st->lastPoint);
      std::copy(st->up, st->up + 3, st->previousUp);
      std::copy(up, up + 3, st->up);
      st->smoothedGrip = j;
      st->discontinuity = 1;
      reset();
      continue;
    }
    st->hasTrack = 1;
    st->atlas = atlas;
    std::int32_t region = -1;
    const std::int32_t regionCount = atlas ? std::int32_t(atlas->regions.size()) : 0;
    for (std::int32_t r = 0; r < regionCount && region < 0; ++r) {
      const auto& b = atlas->regions[std::size_t(r)];
      bool in = true;
      for (int k = 0; k < 3; ++k) in = in && b.min[k] <= p[k] && p[k] < b.max[k];
      if (in) region = r;
    }
    if (atlas) region = std::max(region, atlas->defaultRegion);
    st->region = region;
    if (region < 0 || region >= regionCount) continue;
    atlas->regions[std::size_t(region)].idle = 0;

    float width = w.size * kUnits * 0.5f * params.widthFactor;
    // A wheel that does not skid needs no speed (the clamp would give 0 anyway).
    float skid = 0.0f;
    if (w.skidSpeed > 0.0f) {
      skid = w.skidSpeed / std::max(Length3(w.velocity), 0.1f);
      skid = std::isfinite(skid) ? std::clamp(skid, 0.0f, 1.0f) : 0.0f;
    }
    width = (1.0f - skid) * width + 2.0f * width * skid;
    for (int k = 0; k < 3; ++k) st->previousPoint[k] = float(st->lastPoint[k]);
    float intensity = 2.8f * (w.suspensionA - w.suspensionB) * w.suspensionK + 0.3f;
    intensity = std::isfinite(intensity) ? std::clamp(intensity, 0.3f, 1.0f) : 0.3f;
    st->strength = intensity * width;
    st->width = width;
    const float inv = m > 0.0f ? 1.0f / m : 0.0f;
    for (int k = 0; k < 3; ++k) st->direction[k] = d[k] * inv;
    st->stepLength = m;
    std::copy(p, p + 3, st->lastPoint);
    std::copy(st->up, st->up + 3, st->previousUp);
    std::copy(up, up + 3, st->up);
    st->smoothedGrip = j;
    if (turn) st->lastTurnTime = now;
    if (sink) {
      WheelTrackEvent e;
      e.type = 0;
      e.turn = turn ? 1 : 0;
      e.startsTrack = st->discontinuity;
      for (int k = 0; k < 3; ++k) {
        e.point[k] = float(p[k]) / kUnits;
        e.up[k] = up[k];
        e.direction[k] = st->direction[k];
      }
      e.width = 2.0f * width / kUnits;
      e.grip = j;
      e.length = m / kUnits;
      e.strength = st->strength / kUnits;
      e.object = std::int16_t(objectIndex);
      e.wheel = std::uint8_t(i);
      sink->OnWheelTrackEvent(e);
      st->paintedLength += m / kUnits;
      ++st->paintCount;
    }
    st->discontinuity = 0;
  }
}
