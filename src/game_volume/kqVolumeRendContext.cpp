/*
 * Fills a render context from a camera record and places its focus point. UpdateRendContextFocus
 * runs the loader, which resets the context, stores the camera states and sets the fixed shading
 * values; the focus is then computed from the same camera. States 0 and 1 are the left and right
 * eye, and state 2 is the centre or single view. The context keeps pointers to the camera record
 * and its settings, so that record has to outlive the use of the context. Two global colour tables
 * are rewritten on each load.
 */
#include "game_volume/kqVolumeRendContext.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "Core/Script/Math/TMatrix4.h"
#include "kqRendScene/PlaneTransform.h"
#include "kq_t/TLogStream.h"

std::array<uint16_t, 32> gRendContextColors16{};
std::array<uint32_t, 16> gRendContextColors32{};

namespace {

using Mat4 = yq::TMatrix4<float>;
using Vec4 = yq::TVector4<float>;

// Minimum above maximum, so the first point passed to Extend sets both ends. SetCamState also
// recognises it as a box that is not valid and uses the camera position instead.
constexpr std::array<int32_t, 6> kEmptyBox = {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(),
                                              std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(),
                                              std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min()};

// Camera values come from peers and scripts: NaN and out-of-range values saturate
// instead of converting with undefined results.
int32_t TruncToInt32(double v) {
  // NaN fails both comparisons below and would reach the cast, so it is handled first. Other
  // values drop their fraction: -3.7 gives -3.
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// Starting from kEmptyBox, the point (5, -2, 7) gives the box 5, -2, 7, 5, -2, 7; later points
// only widen it.
void Extend(std::array<int32_t, 6>& box, const std::array<int32_t, 3>& p) {
  for (int a = 0; a < 3; ++a) {
    box[static_cast<std::size_t>(a)] = std::min(box[static_cast<std::size_t>(a)], p[static_cast<std::size_t>(a)]);
    box[static_cast<std::size_t>(a + 3)] = std::max(box[static_cast<std::size_t>(a + 3)], p[static_cast<std::size_t>(a)]);
  }
}

// Copies the 16 floats in their stored order without transposing, so the translation stays in
// elements 12 to 14, where the rest of the code reads it.
Mat4 ToMat(const std::array<float, 16>& m) {
  Mat4 r;
  std::memcpy(r.Data(), m.data(), sizeof(float) * 16);
  return r;
}

std::array<float, 16> FromMat(const Mat4& m) {
  std::array<float, 16> r{};
  std::memcpy(r.data(), m.Data(), sizeof(float) * 16);
  return r;
}

CameraPlanes Transform(const CameraPlanes& planes, const Mat4& m) {
  std::array<Vec4, 6> in, out;
  for (std::size_t i = 0; i < 6; ++i) in[i] = Vec4(planes[i][0], planes[i][1], planes[i][2], planes[i][3]);
  TransformPlanes(in.data(), in.data() + 6, m, out.data());
  CameraPlanes r{};
  for (std::size_t i = 0; i < 6; ++i) r[i] = {out[i].x, out[i].y, out[i].z, out[i].w};
  return r;
}

// First call, then every 1000th: the computed-stereo notice.
std::atomic<int32_t> gDeprecatedCountdown{0};
std::atomic<bool> gStoredStereoTold{false};

// Counts down with compare-and-swap so that exactly one thread gets each notice. The counter
// starts at 0: the first call returns true and sets 1000, and the next true comes when it has
// fallen to 1, at call 1001. A failed exchange reloads c, and next is worked out again. Relaxed
// order is enough because the counter guards no other data.
bool TakeDeprecatedNotice() {
  int32_t c = gDeprecatedCountdown.load(std::memory_order_relaxed);
  for (;;) {
    const int32_t next = c - 1 > 0 ? c - 1 : 1000;
    if (gDeprecatedCountdown.compare_exchange_weak(c, next, std::memory_order_relaxed)) return c - 1 <= 0;
  }
}

}  // namespace

// Narrowing rounds large translations: a float holds whole numbers exactly only up to 16777216, so
// 16777217 becomes 16777216.
std::array<float, 16> ConvertMatrixToFloat(const std::array<double, 16>& m) {
  std::array<float, 16> r{};
  for (std::size_t i = 0; i < 16; ++i) r[i] = static_cast<float>(m[i]);
  return r;
}

void _RendContext::SetCamState(int32_t id, const CameraViewVectors& vectors, const std::array<float, 16>& matrix,
                               const CameraPlanes& planes, const std::array<int32_t, 6>& box) {
  // The guard counts successful calls, not distinct ids, so setting one id four times also fills
  // the array. A refused call leaves the context unchanged.
  if (id < 0 || id >= kCamStateCount || camStateGuard >= static_cast<uint32_t>(kCamStateCount)) {
    LegacyLog().PutText(
        "Error: _RendContext::SetCamState: Cannot set camera, invalid entry id or camera state array full.\n");
    return;
  }
  _RendCamState& s = camStates[static_cast<std::size_t>(id)];
  s.vectors = vectors;
  s.matrix = matrix;
  s.position = {TruncToInt32(matrix[12]), TruncToInt32(matrix[13]), TruncToInt32(matrix[14])};
  // Only the x pair decides whether the box is valid.
  if (box[3] < box[0])
    s.box = {s.position[0], s.position[1], s.position[2], s.position[0], s.position[1], s.position[2]};
  else
    s.box = box;
  s.planes = planes;
  ++camStateGuard;
}

// Both source and context must be set before the call. It can follow an earlier load, because the
// guard and the content box are reset here before any state is stored.
void _YQRendContextLoader::LoadCamStates() {
  _RendContext& c = *context;
  const CameraSourceRecord& src = *source;
  const CameraSettingsRecord& set = src.settings;
  c.source = &src;
  c.settings = &set;
  // Copies the raw bytes, so the word holds the bit pattern and not a rounded number: a float 1.0
  // is stored as 0x3F800000.
  std::memcpy(&c.settingsWords[0], &set.eyeOffset, 4);
  std::memcpy(&c.settingsWords[1], &set.eyeAngle, 4);
  c.settingsWords[2] = set.word2;
  c.settingsWords[3] = set.modeFlags;
  c.settingsWords[4] = set.word4;
  c.camStateGuard = 0;
  c.contentBox = kEmptyBox;

  const uint32_t mode = set.modeFlags & 3u;
  // In single view only state 2 is set; after LoadContext, states 0 and 1 are left at their
  // defaults.
  if (mode == 0) {
    Extend(c.contentBox, {TruncToInt32(src.matrix[12]), TruncToInt32(src.matrix[13]), TruncToInt32(src.matrix[14])});
    c.SetCamState(2, src.viewVectors, src.matrix, src.planes, kEmptyBox);
    return;
  }
  if (set.modeFlags & CameraSettingsRecord::kStoredEyes) {
    if (!gStoredStereoTold.exchange(true))
      LegacyLog().PutText(
          "TODO: Need to fix float->dbl transforms and correct view sizes to get vx/px sizes right.\n");
    // Both eyes must be in the content box before state 2 is set below, since that state takes a
    // copy of it. The eye states pass kEmptyBox and so get a point box at their own position.
    for (const StoredEyeRecord* eye : {&set.leftEye, &set.rightEye})
      Extend(c.contentBox, {TruncToInt32(eye->position[0]), TruncToInt32(eye->position[1]),
                            TruncToInt32(eye->position[2])});
    c.SetCamState(0, src.viewVectors, ConvertMatrixToFloat(set.leftEye.matrix), set.leftEye.planes, kEmptyBox);
    c.SetCamState(1, src.viewVectors, ConvertMatrixToFloat(set.rightEye.matrix), set.rightEye.planes, kEmptyBox);
    c.SetCamState(2, src.viewVectors, set.centreMatrix, set.centrePlanes, c.contentBox);
    return;
  }

  if (TakeDeprecatedNotice()) LegacyLog().PutText("Warning: This code is deprecated and can't be used in VR!\n");
  const float E = set.eyeOffset * 8192.0f;
  const float a = set.eyeAngle;
  const Mat4 camera = ToMat(src.matrix);
  const Mat4 inverse = Mat4::InverseRigid(camera);
  std::array<float, 16> eyeMatrix[2];
  CameraPlanes eyePlanes[2];
  CameraViewVectors eyeVectors[2] = {src.viewVectors, src.viewVectors};
  for (int e = 0; e < 2; ++e) {
    const float sign = e == 0 ? -1.0f : 1.0f;  // left eye: -E along the direction, angle a
    const float angle = e == 0 ? a : -a;
    std::array<float, 3> pos{};
    // The content box uses the settings' position and direction, whereas the eye matrix below is
    // built from the camera matrix. An eyeOffset of 0.25 gives E = 2048, so the two points lie
    // 4096 apart along a unit direction.
    for (std::size_t i = 0; i < 3; ++i) pos[i] = set.position[i] + sign * E * set.direction[i];
    Extend(c.contentBox, {TruncToInt32(pos[0]), TruncToInt32(pos[1]), TruncToInt32(pos[2])});
    const float cs = std::cos(angle), sn = std::sin(angle);
    // A turn about the y axis with a shift of E along x, the translation being in the last four
    // elements as in the camera matrix. It stands left of the camera matrix, so it acts in the
    // camera's own frame; with angle 0 it is a plain sideways shift.
    const Mat4 offset(cs, 0, sn, 0, 0, 1, 0, 0, -sn, 0, cs, 0, sign * E, 0, 0, 1);
    eyeMatrix[e] = FromMat(offset * camera);
    // The inverse takes the planes into the camera's frame, the offset moves them there, and the
    // camera matrix takes them back. With no offset and no angle the product is the identity and
    // the planes stay as they were.
    eyePlanes[e] = Transform(src.planes, (inverse * offset) * camera);
  }
  if (mode == 2) {
    // Each eye gets half of the [1][1] value and the right eye's [0][3] moves on by that half:
    // 1080 gives 540 for both and an offset of 540. An odd value loses one to the integer
    // division. State 2 keeps the full value.
    const int32_t half = src.viewVectors[1][1] / 2;
    for (auto& v : eyeVectors) v[1][1] = half;
    // Added as unsigned, because signed overflow would be undefined.
    eyeVectors[1][0][3] = static_cast<int32_t>(static_cast<uint32_t>(eyeVectors[1][0][3]) + static_cast<uint32_t>(half));
  }
  c.SetCamState(0, eyeVectors[0], eyeMatrix[0], eyePlanes[0], kEmptyBox);
  c.SetCamState(1, eyeVectors[1], eyeMatrix[1], eyePlanes[1], kEmptyBox);
  c.SetCamState(2, src.viewVectors, set.centreMatrix, set.centrePlanes, c.contentBox);
}

void _YQRendContextLoader::LoadContext() {
  std::optional<TLogIndentScope> section;
  // The optional keeps the log indent open until the function returns, and opens none when verbose
  // is 0.
  if (verbose) section.emplace(&LegacyLog(), 1, "_YQRendContextLoader::LoadContext()");
  *context = _RendContext{};
  // Has to follow the reset above, which would wipe the states. The reset also puts distanceScale
  // and focusFactor back to 1, so a caller that needs them must save them first.
  LoadCamStates();
  _RendContext& c = *context;
  c.frameValue = source->frameValue;
  c.shadeLevels = {0.1f, 0.3f, 0.7f, 1.0f};
  c.steps = {1, 1, 1};
  for (std::size_t i = 0; i < 3; ++i) c.stepScales[i] = 0.1f / static_cast<float>(c.steps[i]);
  c.parameterWord = source->parameterWord;
  // Blue (0, 0, 1) as 5:6:5, and (0.66, 0, 1) with red in the top 10 bits.
  gRendContextColors16.fill(31);
  // 1023 x 0.66 + 0.5 is about 675.68 and truncates to 675, the 0.5 making the cast round to
  // nearest. With 2047 in the low 11 bits each entry is 0xA8C007FF.
  const uint32_t red = static_cast<uint32_t>(1023.0f * 0.66f + 0.5f);
  gRendContextColors32.fill(red << 22 | 0u << 11 | 2047u);
}

namespace {

// Rounds to nearest, unlike TruncToInt32: 2.5 gives 3 and -2.5 gives -3. Infinities saturate and
// only NaN becomes 0.
int32_t SaturatedInt(double v) {
  if (!(v == v)) return 0;  // NaN
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(std::lround(v));
}

}  // namespace

void UpdateRendContextFocus(const RendFocusSettings& focus, const CameraSourceRecord& camera, _RendContext& context,
                            float distanceMetres, float maxDistance) {
  // Saved before the load, which resets the whole context, and put back afterwards.
  const float distanceScale = context.distanceScale;
  const float focusFactor = context.focusFactor;
  {
    TLogIndentScope scope(&LegacyLog(), 1, "UpdateRendContextFocus");
    _YQRendContextLoader(&camera, &context).LoadContext();
  }
  context.distanceScale = distanceScale;
  context.focusFactor = focusFactor;
  context.focusSettings = focus.settings;
  context.focusFlag = focus.flag;
  // The camera's position is its matrix translation, as the centre state's.
  const std::array<float, 3> eye{camera.matrix[12], camera.matrix[13], camera.matrix[14]};
  std::array<double, 4> point{eye[0], eye[1], eye[2], 0.0};
  if (focus.flag != 0) {
    double d = static_cast<double>(distanceMetres) * static_cast<double>(distanceScale);
    // The cap is applied before the conversion to units: 2 x 1.5 = 3 with a maximum of 2.5 gives
    // 2.5 x 8192 = 20480. A negative maximum means no cap.
    if (maxDistance >= 0.0f) d = std::min(d, static_cast<double>(maxDistance));
    d *= 8192.0;
    const std::array<float, 3>& dir = camera.settings.direction;
    // h is the focus point's place on the line from the far point (0) to the camera (1). Focus
    // factor 1 gives 1, the camera itself; 2 gives about 0.51, roughly halfway; 0 gives 21, far
    // behind the camera.
    const double h = 1.05 / (static_cast<double>(focusFactor) + 0.05);
    double squared = 0.0;
    for (std::size_t i = 0; i < 3; ++i) {
      const double far = eye[i] - dir[i] * d;
      point[i] = far + (eye[i] - far) * h;
      squared += (point[i] - far) * (point[i] - far);
    }
    point[3] = std::sqrt(squared);
  }
  for (std::size_t i = 0; i < 4; ++i) {
    context.focusPoint[i] = static_cast<float>(point[i]);
    // Rounded from the double value, not from the float copy above, so large coordinates keep
    // their precision.
    context.focusPointInt[i] = SaturatedInt(point[i]);
  }
  context.transform = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}
