#pragma once
// CamKeyPath: a sequence of camera keys sampled at a parameter in [0, 1), used for
// camera flights and as the roads of the legacy vehicles. A sample selects a
// segment and the six keys around it (CamKeyWindow), extrapolates keys that fall
// outside an open path, and blends four of them by the path's interpolation kind.

#include <cstdint>
#include <memory>

#include "Core/Script/Math/TMatrix4.h"
#include "kq_t/CameraKey.h"
#include "kq_t/TStr2.h"

struct CamKeyPath {
  enum LoopMode : std::int32_t { kCyclic = 0, kClamped = 1, kOpen = 2, kClampedPingPong = 3, kOpenPingPong = 4 };
  enum InterpKind : std::int32_t { kStep = 0, kLinear = 1, kQuadratic = 2, kBezier = 3, kCatmullRom = 6 };

  // Key counts 0, no keys, both names empty, the four mode words 0; the timing
  // fields hold their defaults. SetDefaults gives a road or flight its kind.
  CamKeyPath() = default;
  ~CamKeyPath();
  CamKeyPath(const CamKeyPath&) = delete;
  CamKeyPath& operator=(const CamKeyPath&) = delete;

  // The defaults of a fresh path: Catmull-Rom, 25 fps, one second per key. Keys and
  // names are kept.
  void SetDefaults() noexcept;
  // Replaces the keys with copies of `count` keys (none for count <= 0); false when
  // the storage cannot be had (the path is then empty).
  bool SetKeys(const CameraKey* src, std::int32_t count);
  // Clears the allocated keys and frees them; counts become 0.
  void ReleaseKeys() noexcept;

  float GetFrameCount() const noexcept;
  // The interpolated key at parameter x, re-derived with orientMode.
  void Sample(CameraKey& out, float x) const noexcept;
  // The same, reduced to the transform (rotation rows ending in 0, position row in 1).
  void SampleTransform(yq::Mat4f& out, float x) const noexcept;

  std::uint32_t capacity = 0;
  std::int32_t keyCount = 0;
  std::unique_ptr<CameraKey[]> keys;
  TStr2 name;
  TStr2 name2;
  std::int32_t loopMode = 0;
  std::int32_t auxMode = 0;  // nonzero: a cyclic path counts its frames as open
  std::int32_t interpKind = 0;
  std::int32_t orientMode = 0;
  float totalFrames = 0.0f;
  float fps = 25.0f;
  float durationSec = 0.0f;
  float framesPerKey = 0.0f;
  float secondsPerKey = 1.0f;
  float lengthM = 0.0f;
  float spare = 1.0f;
  std::uint8_t spareByte = 0;
};

// The working set of one sample.
struct CamKeyWindow {
  float frameCount = 0.0f;
  std::int32_t keyCount = 0;
  float framePos = 0.0f;
  float e = 0.0f;      // normalised parameter
  float h = 0.0f;      // whole loops
  float frac = 0.0f;   // e - h, mirrored on odd loops of a ping-pong path
  float o = 0.0f;      // segment position
  std::int32_t i = 0;  // centre key
  float t = 0.0f;      // fraction inside the segment
  std::int32_t k[6] = {};  // keys i-2 .. i+3 after the loop mode

  // Indices for i-2 .. i+3 by loop mode: wrapped (cyclic), clamped (clamped and
  // clamped ping-pong), unchanged (open and open ping-pong).
  void SelectKeys(std::int32_t loopMode) noexcept;
  // Fetches the six keys (clamped into the path) and, on open paths, extrapolates
  // the ones that fall outside it linearly from the centre outward.
  void GatherKeys(const CamKeyPath& path, CameraKey buffers[6]) const noexcept;
};

// Blends keys i-1 .. i+2 of the window's buffers by kind into `out` and re-derives
// it with orientMode. Kind 3 and unknown kinds log and leave `out` unchanged (but
// re-derived).
void InterpolateKeys(std::int32_t interpKind, std::int32_t orientMode, const CameraKey buffers[6], float t,
                     CameraKey& out) noexcept;

// A cursor on a table of key paths: the path last set, a key and a frame.
struct CamKeyCursor {
  std::int32_t pathId = -1;
  std::int32_t key = -1;
  std::int32_t frame = 0;

  // Moves to path p of the table (paths[0 .. pathCount-1]); nothing happens when p
  // is already the cursor's path. Without such a path: key -1, frame 0.
  void SetPath(std::int32_t p, const CamKeyPath* paths, std::int32_t pathCount) noexcept;
};
