// The render context loader: the three camera modes, split views, the rate-limited
// notice, the camera-state guard and the fixed parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../support/LegacyLogCapture.h"
#include "game_volume/kqVolumeRendContext.h"

namespace {

// Feeds a hand-made camera record through the context loader and checks the camera states it
// stores: two eyes at indices 0 and 1 and the centre at 2. The mode flags choose between a single
// view, eyes computed from an offset and angle, and eyes stored in the record, and they also
// decide whether the view is split. Each stored state goes through SetCamState, whose guard counts
// them up to the size of the array. The last tests derive a focus point from the same record and
// send extreme numbers through the conversions to integers.
CameraSourceRecord MakeSource(uint32_t flags) {
  CameraSourceRecord s;
  // The matrix translation differs from settings.position below, so a result shows which of the
  // two was used. Fractions and a negative value reveal how the integers are formed: 100.7, -20.2
  // and 3.9 become 100, -20 and 3, cut towards zero.
  s.matrix[12] = 100.7f, s.matrix[13] = -20.2f, s.matrix[14] = 3.9f;
  for (std::size_t i = 0; i < 6; ++i) s.planes[i] = {0.0f, 1.0f, 0.0f, static_cast<float>(i)};
  // 601 is odd on purpose of the split test, where half of it must come out as 300.
  s.viewVectors = {{{1, 2, 3, 40}, {5, 601, 7, 8}}};
  s.frameValue = 77;
  s.parameterWord = 0xBEEF;
  s.settings.modeFlags = flags;
  s.settings.position = {10.0f, 20.0f, 30.0f};
  s.settings.direction = {1.0f, 0.0f, 0.0f};
  s.settings.centreMatrix[12] = 11.0f;
  return s;
}

// A box is stored as minimum x, y, z and then maximum x, y, z; a single point fills both halves.
std::array<int32_t, 6> Point(int32_t x, int32_t y, int32_t z) { return {x, y, z, x, y, z}; }

TEST(RendContext, SingleViewSetsOnlyTheCentreState) {
  CameraSourceRecord src = MakeSource(0);
  src.settings.eyeOffset = 1.5f;
  _RendContext ctx;
  ctx.camStates[0].position = {9, 9, 9};  // cleared by the load
  _YQRendContextLoader loader(&src, &ctx);
  loader.LoadContext();
  // Without stereo the centre position comes from the matrix translation, not from
  // settings.position.
  EXPECT_EQ(ctx.camStates[2].position, (std::array<int32_t, 3>{100, -20, 3}));
  EXPECT_EQ(ctx.camStates[2].box, Point(100, -20, 3));
  EXPECT_EQ(ctx.contentBox, Point(100, -20, 3));
  EXPECT_EQ(ctx.camStates[2].vectors, src.viewVectors);
  EXPECT_EQ(ctx.camStates[2].planes, src.planes);
  EXPECT_EQ(ctx.camStates[0].position, (std::array<int32_t, 3>{0, 0, 0}));
  // One state was stored, so the guard stands at 1 even though the state has index 2.
  EXPECT_EQ(ctx.camStateGuard, 1u);
  EXPECT_EQ(ctx.frameValue, 77u);
  EXPECT_EQ(ctx.parameterWord, 0xBEEFu);
  // The context keeps pointers to the record and its settings, so the record has to outlive the
  // use of the context.
  EXPECT_EQ(ctx.source, &src);
  EXPECT_EQ(ctx.settings, &src.settings);
  float eye = 0;
  // The settings are held as raw words; copying the bytes reads the float back without converting
  // the integer.
  std::memcpy(&eye, &ctx.settingsWords[0], 4);
  EXPECT_EQ(eye, 1.5f);
  EXPECT_EQ(ctx.shadeLevels, (std::array<float, 4>{0.1f, 0.3f, 0.7f, 1.0f}));
  EXPECT_EQ(ctx.stepScales, (std::array<float, 3>{0.1f, 0.1f, 0.1f}));
  EXPECT_EQ(gRendContextColors16[31], 31);
  EXPECT_EQ(gRendContextColors32[0], 0xA8C007FFu);
}

TEST(RendContext, ComputedStereoWithoutOffsetRepeatsTheCamera) {
  CameraSourceRecord src = MakeSource(1);
  _RendContext ctx;
  _YQRendContextLoader(&src, &ctx).LoadContext();
  for (int e = 0; e < 2; ++e) {
    // The eye matrices are computed, so they are compared with a tolerance. The view vectors are
    // copied integers and must match exactly.
    for (std::size_t i = 0; i < 16; ++i) EXPECT_NEAR(ctx.camStates[static_cast<std::size_t>(e)].matrix[i], src.matrix[i], 1e-4f);
    for (std::size_t p = 0; p < 6; ++p)
      for (std::size_t k = 0; k < 4; ++k)
        EXPECT_NEAR(ctx.camStates[static_cast<std::size_t>(e)].planes[p][k], src.planes[p][k], 1e-4f);
    EXPECT_EQ(ctx.camStates[static_cast<std::size_t>(e)].vectors, src.viewVectors);
  }
  // In computed stereo the box is built around settings.position; with no offset both eyes fall on
  // that one point.
  EXPECT_EQ(ctx.contentBox, Point(10, 20, 30));
  EXPECT_EQ(ctx.camStates[2].box, Point(10, 20, 30));
  EXPECT_EQ(ctx.camStates[2].matrix[12], 11.0f);  // the centre matrix
}

TEST(RendContext, ComputedStereoSeparatesTheEyesAndSplitsTheView) {
  CameraSourceRecord src = MakeSource(2);
  src.settings.eyeOffset = 0.001f;  // 8.192 voxel units
  src.settings.eyeAngle = 0.1f;
  _RendContext ctx;
  _YQRendContextLoader(&src, &ctx).LoadContext();
  // The offset is 0.001 * 8192 = 8.192, so x runs from 10 - 8.192 = 1.808 to 10 + 8.192 = 18.192,
  // cut to 1 and 18.
  EXPECT_EQ(ctx.contentBox, (std::array<int32_t, 6>{1, 20, 30, 18, 20, 30}));
  // Eye matrix = offset * camera: the translation moves by -/+E along the camera's x row.
  EXPECT_NEAR(ctx.camStates[0].matrix[12], 100.7f - 8.192f, 1e-3f);
  EXPECT_NEAR(ctx.camStates[1].matrix[12], 100.7f + 8.192f, 1e-3f);
  // The two eyes turn by the same angle in opposite directions, hence the opposite signs.
  EXPECT_NEAR(ctx.camStates[0].matrix[2], std::sin(0.1f), 1e-6f);
  EXPECT_NEAR(ctx.camStates[1].matrix[2], -std::sin(0.1f), 1e-6f);
  // Split view: element 1 of the second vector halved for both eyes; the right eye
  // moves over by that half.
  EXPECT_EQ(ctx.camStates[0].vectors[1][1], 300);
  // Half of 601 in integers is 300, and the right eye's start becomes 40 + 300 = 340. The centre
  // state keeps the full, unsplit view.
  EXPECT_EQ(ctx.camStates[1].vectors[1][1], 300);
  EXPECT_EQ(ctx.camStates[0].vectors[0][3], 40);
  EXPECT_EQ(ctx.camStates[1].vectors[0][3], 340);
  EXPECT_EQ(ctx.camStates[2].vectors, src.viewVectors);
}

TEST(RendContext, StoredStereoUsesTheStoredEyes) {
  CameraSourceRecord src = MakeSource(1 | CameraSettingsRecord::kStoredEyes);
  src.settings.leftEye.position = {-5.9, 2.0, 3.0};
  // The right eye has the larger y but the smaller z. The box must therefore take minimum and
  // maximum on each axis separately: y from 2 to 4 and z from 3 down to 1.
  src.settings.rightEye.position = {5.9, 4.0, 1.0};
  src.settings.leftEye.matrix[0] = 2.5;
  src.settings.rightEye.matrix[12] = 1e300;  // saturates instead of overflowing
  src.settings.leftEye.planes[0] = {1, 2, 3, 4};
  legacy_test::LegacyLogCapture log;
  _RendContext ctx;
  _YQRendContextLoader(&src, &ctx).LoadContext();
  EXPECT_EQ(ctx.contentBox, (std::array<int32_t, 6>{-5, 2, 1, 5, 4, 3}));
  EXPECT_EQ(ctx.camStates[0].matrix[0], 2.5f);
  EXPECT_EQ(ctx.camStates[0].planes[0], (std::array<float, 4>{1, 2, 3, 4}));
  // The value is far beyond the integer range and ends at the largest int32 instead of wrapping.
  EXPECT_EQ(ctx.camStates[1].position[0], 2147483647);
  EXPECT_EQ(ctx.camStates[2].box, ctx.contentBox);
  log.Clear();
  _YQRendContextLoader(&src, &ctx).LoadContext();
  EXPECT_EQ(log.Text().find("TODO: Need to fix"), std::string::npos);
}

TEST(RendContext, DeprecatedNoticeOnFirstCallAndEveryThousandth) {
  CameraSourceRecord src = MakeSource(1);
  _RendContext ctx;
  legacy_test::LegacyLogCapture log;
  const std::string notice = "Warning: This code is deprecated and can't be used in VR!\n";
  // A new loader is made for each call, so the count of calls lives outside the loader. Comparing
  // the complete text also means that the reporting call logged no camera state error, although
  // one context is reused.
  auto load = [&] {
    log.Clear();
    _YQRendContextLoader(&src, &ctx).LoadCamStates();
    return log.Text() == notice;
  };
  int calls = 0;
  while (!load()) ASSERT_LT(++calls, 1001);
  int silent = 0;
  while (!load()) ASSERT_LT(++silent, 2000);
  // 999 silent calls between two notices make a period of 1000.
  EXPECT_EQ(silent, 999);
}

TEST(RendContext, VerboseLoadOpensASection) {
  CameraSourceRecord src = MakeSource(0);
  _RendContext ctx;
  legacy_test::LegacyLogCapture log;
  // Verbose is off unless set, and a normal load then logs nothing.
  _YQRendContextLoader quiet(&src, &ctx);
  quiet.LoadContext();
  EXPECT_EQ(log.Text(), "");
  _YQRendContextLoader loud(&src, &ctx);
  loud.verbose = 1;
  loud.LoadContext();
  EXPECT_NE(log.Text().find("_YQRendContextLoader::LoadContext()"), std::string::npos);
}

TEST(RendContext, CamStateGuardRefusesPastTheArray) {
  _RendContext ctx;
  CameraViewVectors v{};
  std::array<float, 16> m{};
  m[12] = 4.0f;
  CameraPlanes p{};
  legacy_test::LegacyLogCapture log;
  const std::array<int32_t, 6> box = {1, 2, 3, 4, 5, 6};
  // The highest valid index is 3. The position is taken from matrix elements 12 to 14, so m[12] =
  // 4 shows up as x.
  ctx.SetCamState(3, v, m, p, box);
  EXPECT_EQ(ctx.camStates[3].box, box);
  EXPECT_EQ(ctx.camStates[3].position[0], 4);
  // Refused calls leave the guard alone: one accepted call before these two and three after them
  // make 4.
  ctx.SetCamState(-1, v, m, p, box);
  ctx.SetCamState(4, v, m, p, box);
  for (int i = 0; i < 3; ++i) ctx.SetCamState(i, v, m, p, box);
  EXPECT_EQ(ctx.camStateGuard, 4u);
  // Zeroed by hand, so a store by the refused call would show up as 4.
  ctx.camStates[0].position = {};
  ctx.SetCamState(0, v, m, p, box);
  EXPECT_EQ(ctx.camStates[0].position[0], 0);  // full: nothing stored
  const std::string line =
      "Error: _RendContext::SetCamState: Cannot set camera, invalid entry id or camera state array full.\n";
  // Three refusals: index -1, index 4, and a valid index once the array is full.
  EXPECT_EQ(log.Text(), line + line + line);
}

TEST(RendContext, FocusPointFromTheCameraAndTheContextSettings) {
  // Camera at (100.7, -20.2, 3.9) units looking along +x.
  struct Case {
    const char* name;
    int32_t flag;
    // Distances are in units of 8192, and a negative maxDistance means no cap.
    float factor, scale, distance, maxDistance;
    std::array<double, 4> want;  // x, y, z, distance from the far point
  };
  constexpr double kD = 2.0 * 8192.0;
  // The rows fit h = 1.05 / (factor + 0.05): 1.05 / 1.05 = 1 and 1.05 / 0.1 = 10.5. The scale and
  // the cap change the fourth value alone: 3 * 16384 = 49152 uncapped, 0.5 * 8192 = 4096 capped.
  // The point itself stays where it was.
  const Case cases[] = {
      // Factor 1: the focus is the camera itself, d from the far point P (d behind it).
      {"factor 1", 1, 1.0f, 1.0f, 2.0f, -1.0f, {100.7, -20.2, 3.9, kD}},
      // Factor 0.05: h = 10.5, the focus is P + 10.5 (camera - P), 9.5 d past the camera.
      {"factor 0.05", 1, 0.05f, 1.0f, 2.0f, -1.0f, {100.7 - kD + 10.5 * kD, -20.2, 3.9, 10.5 * kD}},
      {"scaled", 1, 1.0f, 3.0f, 2.0f, -1.0f, {100.7, -20.2, 3.9, 3.0 * kD}},
      {"capped", 1, 1.0f, 3.0f, 2.0f, 0.5f, {100.7, -20.2, 3.9, 0.5 * 8192.0}},
      {"focus off", 0, 0.05f, 3.0f, 2.0f, -1.0f, {100.7, -20.2, 3.9, 0.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CameraSourceRecord src = MakeSource(0);
    _RendContext ctx;
    ctx.focusFactor = c.factor;
    ctx.distanceScale = c.scale;
    // Spoils the transform, which the load must bring back to the identity, while focusFactor and
    // distanceScale have to survive it.
    ctx.transform[3] = 5.0f;
    RendFocusSettings focus;
    focus.settings = {0.1f, 0.2f, 0.3f, 0.4f};
    focus.flag = c.flag;
    UpdateRendContextFocus(focus, src, ctx, c.distance, c.maxDistance);
    EXPECT_EQ(ctx.frameValue, 77u) << "the context is loaded";
    EXPECT_EQ(ctx.focusSettings, focus.settings);
    EXPECT_EQ(ctx.focusFlag, c.flag);
    EXPECT_EQ(ctx.focusFactor, c.factor) << "settings of the context survive the load";
    EXPECT_EQ(ctx.distanceScale, c.scale);
    for (std::size_t i = 0; i < 4; ++i) {
      // The tolerance grows with the value, since a float near 155748.7 has steps of 1/64.
      EXPECT_NEAR(ctx.focusPoint[i], c.want[i], std::abs(c.want[i]) * 1e-6 + 1e-3) << i;
      // The focus integers are rounded to nearest, unlike the camera positions: 3.9 becomes 4 here
      // but 3 there.
      EXPECT_EQ(ctx.focusPointInt[i], static_cast<int32_t>(std::lround(static_cast<float>(c.want[i])))) << i;
    }
    EXPECT_EQ(ctx.transform, (std::array<float, 16>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
  }
}

TEST(RendContext, FocusFromHostileNumbersStaysDefined) {
  CameraSourceRecord src = MakeSource(0);
  _RendContext ctx;
  RendFocusSettings focus;
  focus.flag = 1;
  // A NaN distance and a factor that divides by zero give no undefined conversion.
  UpdateRendContextFocus(focus, src, ctx, std::nanf(""), -1.0f);
  // NaN spreads to each coordinate, even those where the direction is 0, and converts to 0.
  EXPECT_EQ(ctx.focusPointInt, (std::array<int32_t, 4>{0, 0, 0, 0}));
  ctx.focusFactor = -0.05f;
  UpdateRendContextFocus(focus, src, ctx, 1e30f, -1.0f);
  // Along the view axis the point runs off the integer range and saturates; across it
  // the camera's own coordinates stay.
  for (std::size_t i : {std::size_t(0), std::size_t(3)}) {
    // Which of the three values appears depends on whether the sum ends as NaN or as an infinity
    // of either sign.
    const int32_t v = ctx.focusPointInt[i];
    EXPECT_TRUE(v == 0 || v == std::numeric_limits<int32_t>::max() || v == std::numeric_limits<int32_t>::min()) << v;
  }
  // The direction is 0 on these axes, and infinity times 0 is NaN, which would convert to 0.
  // Getting -20 and 4 means the camera's coordinates were not lost that way.
  EXPECT_EQ(ctx.focusPointInt[1], -20);
  EXPECT_EQ(ctx.focusPointInt[2], 4);
}

}  // namespace
