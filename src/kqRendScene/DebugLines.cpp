/*
 * Turns integer boxes into an origin with three edge vectors and queues them on the list that an
 * atomic pointer holds.
 */
#include "kqRendScene/DebugLines.h"

#include <atomic>
#include <utility>

namespace DebugLines {

namespace {
std::atomic<List*> gList{nullptr};

// w is 1 for points and 0 for directions, which drops the translation in row 3.
std::array<float, 3> Transform(const float p[3], const float m[16], float w) {
  std::array<float, 3> r{};
  for (int c = 0; c < 3; ++c) r[static_cast<std::size_t>(c)] = p[0] * m[c] + p[1] * m[4 + c] + p[2] * m[8 + c] + w * m[12 + c];
  return r;
}
}  // namespace

List* GetList() { return gList.load(std::memory_order_acquire); }

Box BoxFromAabb(const int32_t min[3], const int32_t max[3], const float matrix[16]) {
  const float o[3] = {static_cast<float>(min[0]), static_cast<float>(min[1]), static_cast<float>(min[2])};
  Box b;
  b.origin = Transform(o, matrix, 1.0f);
  for (int a = 0; a < 3; ++a) {
    float e[3] = {0, 0, 0};
    // Subtracted in double, since the difference of two 32-bit corners can overflow an int.
    e[a] = static_cast<float>(static_cast<double>(max[a]) - static_cast<double>(min[a]));
    b.edges[static_cast<std::size_t>(a)] = Transform(e, matrix, 0.0f);
  }
  return b;
}

void AddBox(const Box& box, float width, const float colour[3], int32_t argument) {
  // The pointer is loaded once, so the null test and the call use the same list.
  if (List* l = GetList()) l->Add({box, width, {colour[0], colour[1], colour[2]}, argument});
}

}  // namespace DebugLines
