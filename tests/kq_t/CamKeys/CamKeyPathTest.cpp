// Camera key paths: frame counts, key selection, extrapolation, the blends of
// whole keys and the key cursor.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kq_t/CamKeyPath.h"
#include "support/LegacyLogCapture.h"

namespace {

// A key with identity orientation at (x, 0, 0).
CameraKey KeyAt(float x) {
  CameraKey k;
  k.matrix[12] = x;
  // The planes are derived from the matrix, so they have to be refreshed after the position is
  // written.
  k.UpdateFrustum();
  return k;
}

// Keys whose 23 parameters all differ: parameter f of key j is 10 j + f.
CameraKey Numbered(int j) {
  CameraKey k;
  // With all values different, a blend that mixed up two parameters or two keys would give a wrong
  // number instead of passing by chance.
  for (int f = 0; f < CameraKey::kParamCount; ++f) k.Params()[f] = float(10 * j + f);
  return k;
}

void MakePath(CamKeyPath& p, int n, int loopMode, int kind) {
  std::vector<CameraKey> keys;
  for (int j = 0; j < n; ++j) keys.push_back(KeyAt(100.0f * float(j)));
  // Restores the defaults before the loop mode and kind are written, since it sets the kind to
  // Catmull-Rom itself. A failed ASSERT below leaves this helper only, not the calling test.
  p.SetDefaults();
  ASSERT_TRUE(p.SetKeys(keys.data(), n));
  p.loopMode = loopMode;
  p.interpKind = kind;
}

float SampleX(const CamKeyPath& p, float x) {
  CameraKey out;
  p.Sample(out, x);
  return out.matrix[12];
}

TEST(CameraKeyBlends, HermiteAndBezierPerParameter) {
  // The keys are spaced unevenly at 0, 1, 3 and 7, so wrong weights do not cancel out as they
  // could on a straight line.
  const CameraKey p0 = Numbered(0), p1 = Numbered(1), p2 = Numbered(3), p3 = Numbered(7);
  // The largest float below 1, which reaches the end of the segment without t being 1.
  const float belowOne = std::nextafter(1.0f, 0.0f);
  struct Case {
    bool hermite;
    float t;
    float w0, w1, w2, w3;  // expected weights of p0..p3
    float tol;
  };
  // In each row the weights sum to 1. Parameter 0 has the values 0, 10, 30 and 70. Hermite at 0.5
  // gives 0.5625 * 40 - 0.0625 * 70 = 18.125. Bezier at 0 gives 0.75 * 10 + 0.125 * 30 = 11.25, so
  // that curve does not pass through p1.
  const Case cases[] = {
      {true, 0.0f, 0, 1, 0, 0, 0.0f},
      {true, 1.0f, 0, 0, 1, 0, 1e-4f},
      {true, 0.5f, -0.0625f, 0.5625f, 0.5625f, -0.0625f, 1e-4f},
      {true, belowOne, 0, 0, 1, 0, 1e-3f},
      {false, 0.5f, 0, 0.5f, 0.5f, 0, 1e-4f},
      {false, 0.0f, 0.125f, 0.75f, 0.125f, 0, 1e-4f},
      {false, 0.25f, 0.03125f, 0.6875f, 0.28125f, 0, 1e-4f},
      {false, belowOne, 0, 0.125f, 0.75f, 0.125f, 1e-3f},
  };
  for (const Case& c : cases) {
    CameraKey out;
    if (c.hermite)
      InterpolateKeysHermite(out, p0, p1, p2, p3, c.t);
    else
      InterpolateKeysBezier(out, p0, p1, p2, p3, c.t);
    for (int f = 0; f < CameraKey::kParamCount; ++f) {
      const float want = c.w0 * p0.Params()[f] + c.w1 * p1.Params()[f] + c.w2 * p2.Params()[f] +
                         c.w3 * p3.Params()[f];
      // The tolerance grows with the expected value, because float rounding errors do too.
      EXPECT_NEAR(out.Params()[f], want, c.tol * (1.0f + std::fabs(want)))
          << (c.hermite ? "hermite" : "bezier") << " t=" << c.t << " field " << f;
    }
  }
  // Equal keys stay put for any t.
  for (float t : {0.0f, 0.3f, 0.5f, 0.9f}) {
    CameraKey out;
    InterpolateKeysHermite(out, p2, p2, p2, p2, t);
    for (int f = 0; f < CameraKey::kParamCount; ++f) EXPECT_NEAR(out.Params()[f], p2.Params()[f], 1e-3f);
  }
}

TEST(CameraKeyBlends, NanParameterTakesTheSecondHalfAndSpreadsNan) {
  const CameraKey a = Numbered(0), b = Numbered(1), c = Numbered(2), d = Numbered(3);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  CameraKey h, z;
  // Any ordering comparison with NaN is false, so a branch on t takes its other side, and the
  // arithmetic there carries NaN into the result.
  InterpolateKeysHermite(h, a, b, c, d, nan);
  InterpolateKeysBezier(z, a, b, c, d, nan);
  EXPECT_TRUE(std::isnan(h.matrix[12]));
  EXPECT_TRUE(std::isnan(z.matrix[12]));
}

TEST(CameraKeyBlends, FrustumIsADefaultKeysUntilRederived) {
  const CameraKey a = KeyAt(0), b = KeyAt(8192), c = KeyAt(16384), d = KeyAt(24576);
  CameraKey out;
  // Called directly, the blend leaves the planes of a default key in the output, whatever the
  // blended position is.
  InterpolateKeysHermite(out, a, b, c, d, 0.5f);
  const CameraKey fresh;
  EXPECT_FLOAT_EQ(out.frustum.planes[0].d, fresh.frustum.planes[0].d);
  // The window holds keys i - 2 to i + 3. This blend uses the middle four, so the outer two merely
  // repeat their neighbours. Halfway between 8192 and 16384 is 12288, and InterpolateKeys must
  // also derive the planes for that position.
  CameraKey buffers[6] = {a, a, b, c, d, d};
  InterpolateKeys(CamKeyPath::kCatmullRom, 0, buffers, 0.5f, out);
  const CameraKey there = KeyAt(12288);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(out.frustum.planes[i].d, there.frustum.planes[i].d, 1e-2f) << i;
}

TEST(CameraKeyBlends, CatmullRomScalar) {
  struct Case {
    float a, b, c, d, t, want;
  } cases[] = {
      {0, 1, 2, 3, 0.0f, 1.0f}, {0, 1, 2, 3, 1.0f, 2.0f}, {0, 1, 2, 3, 0.5f, 1.5f}, {0, 0, 1, 1, 0.5f, 0.5f},
      {0, 0, 100, 200, 0.5f, 43.75f},
  };
  // The last case gives 0.5625 * 100 - 0.0625 * 200 = 43.75.
  for (const Case& c : cases) EXPECT_NEAR(CatmullRomScalar(c.a, c.b, c.c, c.d, c.t), c.want, 1e-4f);
}

TEST(CamKeyPath, FrameCounts) {
  // Eight cyclic keys make 8 segments, 8 * 1 s * 25 = 200 frames; an open path has 7, so 175. A
  // duration gives 4 * 30 = 120, and frames per key 3 * 7 = 21. A single open key has no segment,
  // and its result is raised to 1.
  struct Case {
    int keys, loop, aux;
    float total, duration, perKey, secondsPerKey, fps;
    float want;
  } cases[] = {
      {8, 0, 0, 0, 0, 0, 1, 25, 200},   // cyclic: a segment per key
      {8, 2, 0, 0, 0, 0, 1, 25, 175},   // open
      {8, 0, 1, 0, 0, 0, 1, 25, 175},   // cyclic counted as open
      {8, 1, 0, 0, 0, 0, 1, 25, 175},   // clamped
      {8, 0, 0, 90, 4, 3, 1, 25, 90},   // explicit frames win
      {8, 0, 0, 0, 4, 3, 1, 30, 120},   // then the duration
      {8, 2, 0, 0, 0, 3, 1, 25, 21},    // then frames per key
      {1, 2, 0, 0, 0, 3, 1, 25, 1},     // at least one frame
      {1, 2, 0, 0, 0, 0, 1, 25, 1},
      {5, 0, 0, 0, 0, 0, 0, 25, 5},     // nothing timed: the key count
  };
  for (const auto& c : cases) {
    CamKeyPath p;
    MakePath(p, c.keys, c.loop, CamKeyPath::kLinear);
    p.auxMode = c.aux;
    p.totalFrames = c.total;
    p.durationSec = c.duration;
    p.framesPerKey = c.perKey;
    p.secondsPerKey = c.secondsPerKey;
    p.fps = c.fps;
    EXPECT_FLOAT_EQ(p.GetFrameCount(), c.want) << c.keys << " keys, loop " << c.loop;
  }
}

TEST(CamKeyPath, SamplesPerLoopModeAndKind) {
  // Keys at x = 0, 100, 200, 300 (four keys) unless stated.
  struct Case {
    // x times the segment count gives the position. Cyclic 0.999 * 4 = 3.996: segment 3 at t =
    // 0.996, 300 * 0.004 = 1.2. Clamped Catmull-Rom has 5 segments and starts one early: 0.3 * 5 =
    // 1.5 becomes key 0 at t = 0.5, with 0, 0, 100, 200 as its keys. Ping-pong 1.25 is loop 1, so
    // 0.25 is mirrored to 0.75, and 0.75 * 3 = 2.25 gives 225.
    int loop, kind;
    float x, want;
  } cases[] = {
      {0, 1, 0.999f, 1.2f},     // cyclic: the last segment blends keys 3 and 0
      {0, 0, 0.6f, 200.0f},     // step
      {0, 1, 0.25f, 100.0f},
      {2, 6, 0.0f, 0.0f},       // open Catmull-Rom starts exactly at key 0
      {2, 6, 0.5f, 150.0f},
      {2, 1, 0.5f, 150.0f},
      {2, 2, 0.5f, 150.0f},     // quadratic passes through midpoints
      {1, 6, 0.0f, 0.0f},       // clamped: starts one segment early, at key 0
      {1, 6, 0.3f, 43.75f},     // second of five segments, from key 0 to key 1
      {1, 1, 0.5f, 150.0f},     // other kinds: n - 1 segments
      {4, 1, 0.25f, 75.0f},     // open ping-pong forward
      {4, 1, 1.25f, 225.0f},    // odd loop: backward
      {4, 1, -0.25f, 75.0f},     // h = -1 is odd too
      {3, 1, 1.25f, 225.0f},
      {9, 1, 0.5f, 0.0f},       // unknown loop mode: segment position 0
  };
  for (const auto& c : cases) {
    CamKeyPath p;
    MakePath(p, 4, c.loop, c.kind);
    EXPECT_NEAR(SampleX(p, c.x), c.want, 1e-2f) << "loop " << c.loop << " kind " << c.kind << " x " << c.x;
  }
}

TEST(CamKeyPath, UnimplementedKindsLogAndKeepTheOutput) {
  struct Case {
    int kind;
    const char* text;
  } cases[] = {{3, "Error: CBezier cam ip not implemented yet!\n"}, {5, "Unhandled case! InterpolateKeys\n"}};
  for (const auto& c : cases) {
    legacy_test::LegacyLogCapture log;
    CamKeyPath p;
    MakePath(p, 4, CamKeyPath::kOpen, c.kind);
    // Starts from a recognisable position, so any write by an unimplemented kind would show.
    CameraKey out = KeyAt(7.0f);
    p.Sample(out, 0.5f);
    EXPECT_FLOAT_EQ(out.matrix[12], 7.0f);
    EXPECT_EQ(log.Count(c.text), 1u);
  }
  legacy_test::LegacyLogCapture log;
  CamKeyPath p;
  MakePath(p, 4, CamKeyPath::kClamped, CamKeyPath::kBezier);  // n + 3 segments, shift 2
  CameraKey out = KeyAt(-5.0f);
  // 0.5 * 7 = 3.5 is segment 3, and the shift of 2 makes it key 1. Only the log is checked here.
  p.Sample(out, 0.5f);
  EXPECT_EQ(log.Count("Error: CBezier cam ip not implemented yet!\n"), 1u);
}

TEST(CamKeyPath, KeySelectionPerLoopMode) {
  // The window is i - 2 to i + 3. Cyclic paths wrap it, so -2 becomes 2 with four keys; modes 1
  // and 3 limit it to 0 to n - 1. Modes 2 and 4 keep numbers outside the path, which GatherKeys
  // later turns into extrapolated keys.
  struct Case {
    int loop, n, i;
    int want[6];
  } cases[] = {
      {0, 4, 0, {2, 3, 0, 1, 2, 3}},
      {0, 4, 3, {1, 2, 3, 0, 1, 2}},
      {0, 1, 0, {0, 0, 0, 0, 0, 0}},
      {1, 4, -1, {0, 0, 0, 0, 1, 2}},
      {3, 4, 3, {1, 2, 3, 3, 3, 3}},
      {2, 4, 0, {-2, -1, 0, 1, 2, 3}},
      {4, 4, 2, {0, 1, 2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    CamKeyWindow w;
    w.keyCount = c.n;
    w.i = c.i;
    w.SelectKeys(c.loop);
    for (int j = 0; j < 6; ++j) EXPECT_EQ(w.k[j], c.want[j]) << "loop " << c.loop << " i " << c.i << " j " << j;
  }
}

TEST(CamKeyPath, OpenPathsExtrapolateOutward) {
  CamKeyPath p;
  MakePath(p, 4, CamKeyPath::kOpen, CamKeyPath::kCatmullRom);
  // Keys lie 100 apart, so each one outside the path continues by 100. Key -1 is 2 * 0 - 100 =
  // -100, and key -2 is built from that one in turn.
  struct Case {
    int i;
    float want[6];
  } cases[] = {
      {0, {-200, -100, 0, 100, 200, 300}},
      {2, {0, 100, 200, 300, 400, 500}},
      {1, {-100, 0, 100, 200, 300, 400}},
      {-2, {-400, -300, -200, -100, 0, 100}},  // centre before the path: i-1 built backwards too
      {5, {300, 400, 500, 600, 700, 800}},     // centre past the end
  };
  for (const auto& c : cases) {
    CamKeyWindow w;
    w.keyCount = 4;
    w.i = c.i;
    w.SelectKeys(CamKeyPath::kOpen);
    CameraKey buffers[6];
    // Needs the key numbers from SelectKeys, which in turn needs keyCount and i.
    w.GatherKeys(p, buffers);
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(buffers[j].matrix[12], c.want[j], 1e-3f) << "i " << c.i << " j " << j;
  }
}

TEST(CamKeyPath, EmptyPathsAndHostileParameters) {
  CamKeyPath empty;
  empty.SetDefaults();
  CameraKey out = KeyAt(55.0f);
  empty.Sample(out, 0.5f);
  // Sampling an empty path overwrites the output with the identity, so the earlier 55 is gone.
  EXPECT_FLOAT_EQ(out.matrix[12], 0.0f);
  EXPECT_FLOAT_EQ(out.matrix[0], 1.0f);

  CamKeyPath p;
  MakePath(p, 4, CamKeyPath::kCyclic, CamKeyPath::kCatmullRom);
  for (float x : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e30f, -1e30f}) {
    const float got = SampleX(p, x);
    // Which key is chosen does not matter here; a parameter that is not finite or is huge must
    // still lead to a finite position.
    EXPECT_TRUE(std::isfinite(got)) << x;
  }
  yq::Mat4f m;
  p.SampleTransform(m, 0.25f);
  // 0.25 * 4 = 1 is exactly key 1. The translation sits in row 3, and the last column stays 0, 0,
  // 0, 1.
  EXPECT_NEAR(m(3, 0), 100.0f, 1e-3f);
  EXPECT_FLOAT_EQ(m(0, 3), 0.0f);
  EXPECT_FLOAT_EQ(m(3, 3), 1.0f);
}

TEST(CamKeyPath, DefaultConstructionAndRelease) {
  CamKeyPath p;
  // A newly built path is all zeros, including a step kind of 0. The usable timing and the
  // Catmull-Rom kind arrive with SetDefaults.
  EXPECT_EQ(p.capacity, 0u);
  EXPECT_EQ(p.keyCount, 0);
  EXPECT_EQ(p.keys, nullptr);
  EXPECT_EQ(p.name.GetStr(), nullptr);
  EXPECT_EQ(p.name2.GetStr(), nullptr);
  EXPECT_EQ(p.loopMode, 0);
  EXPECT_EQ(p.auxMode, 0);
  EXPECT_EQ(p.interpKind, 0);
  EXPECT_EQ(p.orientMode, 0);
  p.SetDefaults();
  EXPECT_EQ(p.interpKind, CamKeyPath::kCatmullRom);
  EXPECT_FLOAT_EQ(p.fps, 25.0f);
  EXPECT_FLOAT_EQ(p.secondsPerKey, 1.0f);
  MakePath(p, 3, 0, 6);
  EXPECT_EQ(p.keyCount, 3);
  p.ReleaseKeys();
  // The count and the pointer are cleared together, so a released path reads as empty.
  EXPECT_EQ(p.keyCount, 0);
  EXPECT_EQ(p.keys, nullptr);
  p.ReleaseKeys();  // twice is harmless
}

TEST(CamKeyCursor, SetPath) {
  CamKeyPath paths[3];
  MakePath(paths[0], 8, CamKeyPath::kCyclic, 6);   // 200 frames, 8 segments
  MakePath(paths[1], 5, CamKeyPath::kClamped, 6);  // 100 frames
  // Set after MakePath, which restores the defaults first.
  paths[1].auxMode = 1;                            // 4 + 2 segments
  MakePath(paths[2], 3, CamKeyPath::kOpen, 6);     // 50 frames, 2 segments
  // The frame is key * frames / segments, limited to 0 and the last frame. The start path has to
  // differ from p, or SetPath returns early and keeps key and frame. An id without a path is still
  // stored, with key -1 and frame 0.
  struct Case {
    int startPath, startKey, startFrame, p;
    int wantKey, wantFrame, wantPath;
  } cases[] = {
      {-1, 2, 0, 0, 2, 50, 0},     // 2 * 200 / 8
      {-1, 9, 0, 2, 2, 49, 2},     // key limited to 2; frame 2 * 50 / 2 clamped to 49
      {-1, 3, 0, 1, 3, 50, 1},     // 3 * 100 / 6
      {-1, -5, 0, 0, -1, 0, 0},    // below -1: -1, frame clamped at 0
      {0, 4, 17, 0, 4, 17, 0},     // same path: nothing happens
      {0, 4, 17, 7, -1, 0, 7},     // no such path
  };
  for (const auto& c : cases) {
    CamKeyCursor cur;
    cur.pathId = c.startPath;
    cur.key = c.startKey;
    cur.frame = c.startFrame;
    // The 3 is the number of paths, which lets SetPath recognise 7 as out of range.
    cur.SetPath(c.p, paths, 3);
    EXPECT_EQ(cur.key, c.wantKey) << "path " << c.p;
    EXPECT_EQ(cur.frame, c.wantFrame) << "path " << c.p;
    EXPECT_EQ(cur.pathId, c.wantPath);
  }
}

}  // namespace
