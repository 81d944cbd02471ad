// Per-call cost of the legacy geometry queries: frustum box test, sphere
// against box, and capsule against quad (yes/no and with contact).
#include <benchmark/benchmark.h>

#include "kq_t/Geometry.h"

namespace {

using yq::Vec3d;
using yq::Vec3f;

Frustumf CameraFrustum() {
  Frustumf f;
  Vec3f used;
  Frustumf::FromCamera(f, used, Vec3f(0, 0, 0), yq::Mat3f(), 1.0f, 100.0f, 0.0f, 0.0f, 0.0f);
  return f;
}

void BM_FrustumIsBox(benchmark::State& state) {
  const Frustumf f = CameraFrustum();
  for (auto _ : state) benchmark::DoNotOptimize(Frustumf::IsBox(f, 0.002f));
}
BENCHMARK(BM_FrustumIsBox);

void BM_SphereOverlapsAabb(benchmark::State& state) {
  Vec3f c(2, 0.5f, 0.5f);
  for (auto _ : state) {
    // Makes the compiler assume that the centre may have changed, so the test cannot be folded
    // into a constant. The sphere of radius 1 at x = 2 just touches the box face at x = 1.
    benchmark::DoNotOptimize(c);
    benchmark::DoNotOptimize(SphereOverlapsAabb(Vec3f(0, 0, 0), Vec3f(1, 1, 1), c, 1.0f));
  }
}
BENCHMARK(BM_SphereOverlapsAabb);

// Corners go row by row, not around the outline: the last two are (0, 1) and (1, 1).
const Vec3d kQuad[4] = {Vec3d(0, 0, 0), Vec3d(1, 0, 0), Vec3d(0, 1, 0), Vec3d(1, 1, 0)};

// Starts at z = -1 and runs 2 units along +z, so its axis crosses the middle of kQuad at (0.5,
// 0.5, 0).
Capsule Pierce() {
  Capsule c;
  c.o = Vec3f(0.5f, 0.5f, -1);
  c.r = Vec3f(0, 0, 1);
  c.length = 2;
  c.radius = 0.1f;
  return c;
}

void BM_CapsuleOverlapsQuad(benchmark::State& state) {
  const Capsule c = Pierce();
  for (auto _ : state) benchmark::DoNotOptimize(CapsuleOverlapsQuad(c, kQuad, 0, true));
}
BENCHMARK(BM_CapsuleOverlapsQuad);

void BM_CapsuleQuadContact(benchmark::State& state) {
  const Capsule c = Pierce();
  ContactPointf out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(CapsuleQuadContact(c, kQuad, 0, true, out));
    // The contact is an output as well, so it is kept alive separately from the return value.
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_CapsuleQuadContact);

}  // namespace
