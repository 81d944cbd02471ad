/*
 * Turns a list of camera keys into a camera at any position along the path. Sample maps the
 * position to a segment and a fraction t, lets a CamKeyWindow choose six key indices and copy or
 * extrapolate those keys, then blends the middle ones with InterpolateKeys. The loop mode decides
 * how the position wraps and what stands in for keys beyond either end. A cursor that changes path
 * uses the same GetFrameCount as Sample to turn its key index into a frame.
 */
#include "kq_t/CamKeyPath.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "kq_t/TLogStream.h"

CamKeyPath::~CamKeyPath() {
  ReleaseKeys();
  name.Free();
  name2.Free();
}

void CamKeyPath::SetDefaults() noexcept {
  loopMode = kCyclic;
  auxMode = 0;
  interpKind = kCatmullRom;
  orientMode = 0;
  totalFrames = 0.0f;
  fps = 25.0f;
  durationSec = 0.0f;
  framesPerKey = 0.0f;
  secondsPerKey = 1.0f;
  lengthM = 0.0f;
  spare = 1.0f;
  spareByte = 0;
}

// The old keys go first, so src must not point into this path's own array, and a failed allocation
// returns false with the path left empty. A null src or a count of 0 or less clears the path and
// counts as success.
bool CamKeyPath::SetKeys(const CameraKey* src, std::int32_t count) {
  ReleaseKeys();
  if (count <= 0 || src == nullptr) return true;
  std::unique_ptr<CameraKey[]> fresh(new (std::nothrow) CameraKey[static_cast<std::size_t>(count)]);
  if (!fresh) return false;
  std::copy(src, src + count, fresh.get());
  keys = std::move(fresh);
  capacity = static_cast<std::uint32_t>(count);
  keyCount = count;
  return true;
}

void CamKeyPath::ReleaseKeys() noexcept {
  if (keys) {
    for (std::uint32_t j = 0; j < capacity; ++j) keys[j].SetDefault();
  }
  keys.reset();
  capacity = 0;
  keyCount = 0;
}

// The first positive setting wins, in the order tested. With 5 keys, a non-zero loopMode and only
// secondsPerKey = 1 set at 25 fps, there are 4 segments and 1 * 25 * 4 = 100 frames.
float CamKeyPath::GetFrameCount() const noexcept {
  if (totalFrames > 0.0f) return totalFrames;
  if (durationSec > 0.0f) return durationSec * fps;
  const float segments = static_cast<float>((loopMode != 0 || auxMode != 0) ? keyCount - 1 : keyCount);
  if (framesPerKey > 0.0f) return std::max(segments * framesPerKey, 1.0f);
  if (secondsPerKey > 0.0f) return std::max(secondsPerKey * fps * segments, 1.0f);
  return static_cast<float>(keyCount);
}

namespace {

// floor() as an index, with anything not finite or beyond the key range taken as 0
// so that hostile parameters never reach an undefined conversion.
std::int32_t FloorIndex(float v) noexcept {
  const float f = std::floor(v);
  // Negated because comparisons with NaN are false, so NaN takes this exit too.
  if (!(f > -1.0e9f && f < 1.0e9f)) return 0;
  return static_cast<std::int32_t>(f);
}

void Rederive(CameraKey& k, std::int32_t orientMode) noexcept { k.ApplyOrientation(orientMode); }

}  // namespace

void CamKeyPath::Sample(CameraKey& out, float x) const noexcept {
  if (keyCount < 1 || !keys) {
    out.SetDefault();
    return;
  }
  CamKeyWindow w;
  w.frameCount = GetFrameCount();
  w.keyCount = keyCount;
  w.framePos = w.frameCount * x;
  // Equals x for paths of at least one frame. Its floor is the round and the rest the place within
  // it: x = -0.25 gives h = -1 and frac = 0.75.
  w.e = w.framePos / std::max(w.frameCount, 1.0f);
  w.h = std::floor(w.e);
  w.frac = w.e - w.h;
  if (!std::isfinite(w.frac)) {
    w.h = 0.0f;
    w.frac = 0.0f;
  }
  const std::int32_t n = keyCount;
  std::int32_t segments = 0;
  std::int32_t m = 0;
  bool pingPong = false;
  bool known = true;
  switch (loopMode) {
    case kCyclic:
      segments = n;
      break;
    case kClampedPingPong:
      pingPong = true;
      [[fallthrough]];
    case kClamped:
      // These kinds get one extra segment at each end, and m shifts the index back by it. With 4
      // keys there are 5 segments, so frac = 0.5 gives o = 2.5, i = 1 and t = 0.5, halfway from
      // key 1 to key 2.
      if (interpKind == kQuadratic || interpKind == kCatmullRom) {
        segments = n + 1;
        m = 1;
      } else if (interpKind == kBezier) {
        segments = n + 3;
        m = 2;
      } else {
        segments = n - 1;
      }
      break;
    case kOpenPingPong:
      pingPong = true;
      [[fallthrough]];
    case kOpen:
      segments = n - 1;
      break;
    default:
      known = false;
      break;
  }
  segments = std::max(segments, 0);
  // Odd rounds run backwards: x = 1.25 has frac 0.25, which becomes 0.75. Without fabs, round -1
  // would give fmod -1 and miss the test.
  if (pingPong && std::fmod(std::fabs(w.h), 2.0f) == 1.0f) w.frac = 1.0f - w.frac;
  w.o = known ? static_cast<float>(segments) * w.frac : 0.0f;
  const std::int32_t whole = FloorIndex(w.o);
  w.i = whole - m;
  w.t = w.o - static_cast<float>(whole);
  w.SelectKeys(loopMode);
  CameraKey buffers[6];
  w.GatherKeys(*this, buffers);
  InterpolateKeys(interpKind, orientMode, buffers, w.t, out);
}

void CamKeyPath::SampleTransform(yq::Mat4f& out, float x) const noexcept {
  CameraKey k;
  Sample(k, x);
  float* d = out.Data();
  for (int j = 0; j < 16; ++j) d[j] = k.matrix[j];
  // Sets the last element of each group of four to 0, 0, 0, 1, whatever the key's matrix holds
  // there.
  d[3] = d[7] = d[11] = 0.0f;
  d[15] = 1.0f;
}

void CamKeyWindow::SelectKeys(std::int32_t loopMode) noexcept {
  const std::int32_t n = keyCount;
  if (loopMode == CamKeyPath::kCyclic) {
    const std::int32_t nn = std::max(n, 1);
    // i stays within the key range here, so the offset never overflows.
    const std::int64_t b = std::int64_t(i) + 1000 * std::int64_t(n);
    // Adding nn before the second % keeps the result from being negative. With 4 keys and i = 3
    // the six indices are 1, 2, 3, 0, 1, 2.
    auto wrap = [&](std::int64_t v) { return static_cast<std::int32_t>(((v % nn) + nn) % nn); };
    k[0] = wrap(b - 2);
    k[1] = wrap(b - 1);
    k[2] = i;
    k[3] = wrap(b + 1);
    k[4] = wrap(b + 2);
    k[5] = wrap(b + 3);
    return;
  }
  const bool open = loopMode == CamKeyPath::kOpen || loopMode == CamKeyPath::kOpenPingPong;
  for (int j = 0; j < 6; ++j) {
    const std::int32_t v = i - 2 + j;
    // Open modes keep indices outside the key range, because GatherKeys takes them as the sign to
    // extrapolate; the clamped ones repeat the end key.
    k[j] = open ? v : std::clamp(v, 0, std::max(n - 1, 0));
  }
}

void CamKeyWindow::GatherKeys(const CamKeyPath& path, CameraKey buffers[6]) const noexcept {
  const std::int32_t n = path.keyCount;
  if (n < 1 || !path.keys) return;
  const CameraKey* keys = path.keys.get();
  auto fetch = [&](std::int32_t idx) -> const CameraKey& { return keys[std::clamp(idx, 0, n - 1)]; };
  const std::int32_t orient = path.orientMode;
  const bool open = path.loopMode == CamKeyPath::kOpen || path.loopMode == CamKeyPath::kOpenPingPong;
  if (!open) {
    for (int j = 0; j < 6; ++j) buffers[j] = fetch(k[j]);
    return;
  }
  const CameraKey& first = keys[0];
  const CameraKey& second = fetch(1);
  const CameraKey& last = keys[n - 1];
  const CameraKey& beforeLast = fetch(n - 2);
  bool built[6] = {};
  if (k[2] < 0) {
    if (k[3] < 0) {
      buffers[3] = first * 2.0f - second;
    } else {
      buffers[3] = fetch(k[3]);
    }
    built[3] = true;
    buffers[2] = buffers[3] * 2.0f - first;
    Rederive(buffers[2], orient);
    built[2] = true;
  } else if (k[2] >= n) {
    if (k[1] >= n) {
      buffers[1] = last * 2.0f - beforeLast;
    } else {
      buffers[1] = fetch(k[1]);
    }
    built[1] = true;
    buffers[2] = buffers[1] * 2.0f - last;
    Rederive(buffers[2], orient);
    built[2] = true;
  } else {
    buffers[2] = fetch(k[2]);
    built[2] = true;
  }
  for (int j = 0; j < 6; ++j) {
    if (built[j]) continue;
    if ((j < 2 && k[j] < 0) || (j > 2 && k[j] >= n)) continue;  // extrapolated below
    buffers[j] = fetch(k[j]);
    built[j] = true;
  }
  // Each missing slot continues the straight line through its two inner neighbours, so slot 1 must
  // be ready before slot 0, and 3 before 4 before 5. With values 10 and 14 in the first two keys
  // and i = 0, slot 1 gets 2 * 10 - 14 = 6 and slot 0 gets 2 * 6 - 10 = 2.
  if (!built[1]) {
    buffers[1] = buffers[2] * 2.0f - buffers[3];
    Rederive(buffers[1], orient);
    built[1] = true;
  }
  if (!built[0]) {
    buffers[0] = buffers[1] * 2.0f - buffers[2];
    Rederive(buffers[0], orient);
  }
  if (!built[3]) {
    buffers[3] = buffers[2] * 2.0f - buffers[1];
    Rederive(buffers[3], orient);
  }
  if (!built[4]) {
    buffers[4] = buffers[3] * 2.0f - buffers[2];
    Rederive(buffers[4], orient);
  }
  if (!built[5]) {
    buffers[5] = buffers[4] * 2.0f - buffers[3];
    Rederive(buffers[5], orient);
  }
}

// Reads slots 1 to 4 only; the segment being blended runs from buffers[2] to buffers[3].
void InterpolateKeys(std::int32_t interpKind, std::int32_t orientMode, const CameraKey buffers[6], float t,
                     CameraKey& out) noexcept {
  const CameraKey& p0 = buffers[1];
  const CameraKey& p1 = buffers[2];
  const CameraKey& p2 = buffers[3];
  const CameraKey& p3 = buffers[4];
  switch (interpKind) {
    case CamKeyPath::kStep:
      out = p1;
      break;
    case CamKeyPath::kLinear:
      out = p1 * (1.0f - t) + p2 * t;
      break;
    case CamKeyPath::kQuadratic:
      InterpolateKeysBezier(out, p0, p1, p2, p3, t);
      break;
    case CamKeyPath::kCatmullRom:
      InterpolateKeysHermite(out, p0, p1, p2, p3, t);
      break;
    case CamKeyPath::kBezier:
      LegacyLog()
          .PutColor(TLogColor::LightRed)
          .PutText("Error: CBezier cam ip not implemented yet!\n")
          .PutColor(TLogColor::Grey);
      break;
    default:
      LegacyLog().PutText("Unhandled case! InterpolateKeys\n");
      break;
  }
  Rederive(out, orientMode);
}

void CamKeyCursor::SetPath(std::int32_t p, const CamKeyPath* paths, std::int32_t pathCount) noexcept {
  if (p == pathId) return;
  if (paths != nullptr && p >= 0 && p < pathCount) {
    const CamKeyPath& path = paths[p];
    // An empty path has keyCount - 1 = -1, so the key becomes -1 there.
    key = key < -1 ? -1 : std::min(key, path.keyCount - 1);
    std::int32_t segments = 0;
    if (path.loopMode != 0 || path.auxMode != 0) {
      segments = std::max(path.keyCount - 1, 0);
      const bool clamped = path.loopMode == 1 || path.loopMode == 3;
      const bool auxClamped = path.auxMode == 1 || path.auxMode == 3;
      if (clamped && auxClamped) segments += 2;
    } else {
      segments = path.keyCount;
    }
    const float fc = path.GetFrameCount();
    const std::int64_t frames = (fc > 0.0f && fc < 2.0e9f) ? static_cast<std::int64_t>(fc) : 0;
    // Multiplied in 64 bits before dividing, to avoid overflow and keep precision. With 4 segments
    // and 100 frames, key 2 lands on frame 50; key 4 gives 100, which the clamp lowers to 99, and
    // key -1 ends at 0.
    std::int64_t f = std::int64_t(key) * frames / std::max(segments, 1);
    f = std::clamp<std::int64_t>(f, 0, std::max<std::int64_t>(frames - 1, 0));
    frame = static_cast<std::int32_t>(f);
  } else {
    key = -1;
    frame = 0;
  }
  // Also stored for an id outside the list, so repeating that id returns early.
  pathId = p;
}
