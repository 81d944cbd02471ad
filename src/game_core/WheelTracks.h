#pragma once
// Wheel tracks: once per frame for each vehicle, every wheel's ground contact point is
// followed and one event per decision (a track segment, or a reset when the wheel
// lifted off or jumped) goes to a sink, the painter of the dynamic atlas. States are
// kept per (object, wheel) in a table of 128 entries that the first pairs to ask claim
// for the rest of the run. Positions are fixed point, 8192 units per metre.
//
//   WheelTrackAgent agent;            // the atlas set, the stride, the frame counter
//   agent.EmitWheelTrackEvents(objectIndex, vehicle, &sink, params);
//
// The per-wheel physics quantities come in a WheelTrackVehicle record that the car
// simulation fills; nothing here allocates.

#include <array>
#include <cstdint>
#include <vector>

#include "kq_t/KqTimer.h"

// A 64-byte event, sent by reference. A reset carries only type, object and wheel.
struct WheelTrackEvent {
  std::int32_t type = 0;  // 0 track segment, 1 reset (lift or jump)
  std::uint8_t turn = 0;  // segment made on the vehicle's turn
  std::uint8_t pad0 = 0;
  std::uint8_t startsTrack = 0;
  std::uint8_t pad1 = 0;
  float point[3] = {0, 0, 0};  // metres
  float up[3] = {0, 0, 0};
  float direction[3] = {0, 0, 0};
  float width = 0;     // metres
  float grip = 0;      // smoothed
  float length = 0;    // metres
  float strength = 0;  // intensity x width, metres
  std::int16_t object = 0;
  std::uint8_t wheel = 0;
  std::uint8_t pad2 = 0;
};
static_assert(sizeof(WheelTrackEvent) == 64);

class WheelTrackSink {
 public:
  virtual ~WheelTrackSink() = default;
  virtual void OnWheelTrackEvent(const WheelTrackEvent& event) = 0;
};

struct WheelTrackState {
  void* atlas = nullptr;
  std::int32_t region = -1;
  std::int32_t object = -1;  // -1: a free entry
  std::int32_t wheel = -1;
  std::int64_t lastTurnTime = 0;
  float previousPoint[3] = {0, 0, 0};
  float direction[3] = {0, 0, 0};
  float stepLength = 0;
  float strength = 0;
  float width = 0;
  std::int32_t lastPoint[3] = {0, 0, 0};
  float up[3] = {0, 0, 0};
  float previousUp[3] = {0, 0, 0};
  float smoothedGrip = 0;
  std::uint8_t hasTrack = 0;
  std::uint8_t discontinuity = 0;
  float paintedLength = 0;
  std::int32_t paintCount = 0;
  std::int32_t resetCount = 0;
};

struct WheelTrackParams {
  float jumpDistance = 1.0f;  // metres
  float widthFactor = 1.0f;
};

// What the car simulation knows of one wheel.
struct WheelTrackWheel {
  bool contact = false;
  float size = 0;            // metres
  float centre[3] = {0, 0, 0};  // metres
  float skidSpeed = 0;
  float velocity[3] = {0, 0, 0};
  float trackLoad = 0;
  float suspensionA = 0, suspensionB = 0, suspensionK = 0;
};

// One vehicle as the tracks see it.
struct WheelTrackVehicle {
  std::int32_t vehicleIndex = -1;  // car props; -1: not a vehicle
  float transform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // rows; row 1 is up
  bool entityAlive = false;
  float motionFactor = 1.0f;
  std::int32_t wheelCount = 0;
  const WheelTrackWheel* wheels = nullptr;
};

// The atlas regions tracks are painted into.
struct WheelTrackAtlasSet {
  struct Region {
    std::int32_t min[3] = {0, 0, 0};
    std::int32_t max[3] = {0, 0, 0};
    std::int32_t idle = 0;  // frames since the region was last painted
  };
  std::vector<Region> regions;
  std::int32_t defaultRegion = -1;
};

struct WheelTrackAgent {
  static constexpr int kStates = 128;
  static constexpr int kMaxWheels = 16;

  WheelTrackAtlasSet* atlas = nullptr;
  std::int32_t stride = 1;           // frames between full updates of one vehicle
  std::uint32_t frameCounter = 0;    // the global frame counter
  float trackScale = 1.0f;           // the physics world's track scale
  float referenceMotion[3] = {0, 0, 0};  // the physics world's reference motion vector
  _KqTimer clock;
  std::int64_t clockFrame = -1;  // the frame the clock was last read in
  std::array<WheelTrackState, kStates> states{};
  // Where an object's wheel 0 was last found (by the object's low bits; -1 none): a
  // hint that is checked before it is used, so it never changes which state answers.
  std::array<std::int16_t, 64> firstWheelHint = MakeHints();
  static constexpr std::array<std::int16_t, 64> MakeHints() {
    std::array<std::int16_t, 64> h{};
    for (auto& v : h) v = -1;
    return h;
  }

  // The state of (object, wheel), claiming the first free entry; null when none is left.
  WheelTrackState* FindWheelTrackState(std::int32_t object, std::int32_t wheel) noexcept;
  // One frame of one vehicle's wheels; `sink` may be null (states are still updated).
  void EmitWheelTrackEvents(std::int32_t objectIndex, const WheelTrackVehicle& vehicle, WheelTrackSink* sink,
                            const WheelTrackParams& params) noexcept;
};

// The smoothed-grip input of one wheel: the smallest grip (0.02) for a wheel that does
// not move or a value that is not a number.
float WheelTrackGrip(float trackLoad, float motionLength, float trackScale) noexcept;
