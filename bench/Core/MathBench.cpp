// 4x4 matrix product and inverse. The product is compared with a plain
// triple loop over the same row-major elements, to show that the named-row
// layout costs nothing.
#include <benchmark/benchmark.h>

#include "Core/Script/Math/TMatrix4.h"

namespace {

using yq::Mat4f;

const Mat4f kA(1, 2, 3, 4, 0.5f, -1, 7, 2, 3, 0, -2, 1, 9, 4, 1, 1);
const Mat4f kB(2, 0, 1, -1, 3, 1, 0, 5, -4, 2, 6, 0, 1, 1, 1, 8);

void LoopMultiply(float* r, const float* a, const float* b) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float s = 0.0f;
      for (int k = 0; k < 4; ++k) s = s + a[4 * i + k] * b[4 * k + j];
      r[4 * i + j] = s;
    }
}

void BM_Mat4Multiply(benchmark::State& state) {
  Mat4f a = kA, b = kB;
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    Mat4f r = a * b;
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Mat4Multiply);

void BM_Mat4MultiplyLoop(benchmark::State& state) {
  Mat4f a = kA, b = kB;
  float r[16];
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    LoopMultiply(r, a.Data(), b.Data());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Mat4MultiplyLoop);

void BM_Mat4Invert(benchmark::State& state) {
  Mat4f a = kA;
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    Mat4f r = a.GetInverted();
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Mat4Invert);

}  // namespace
