#pragma once
// The voxel renderer's debug line list: boxes queued by tools and agents for drawing.
// The list belongs to the renderer; while the renderer keeps none, adding a box does
// nothing.

#include <array>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace DebugLines {

// A box as an origin and three edge vectors (after a transform).
struct Box {
  std::array<float, 3> origin{};
  std::array<std::array<float, 3>, 3> edges{};
};

struct Entry {
  Box box;
  float width = 1.0f;
  std::array<float, 3> colour{};
  int32_t argument = 0;
};

class List {
 public:
  void Add(const Entry& e) {
    std::lock_guard<std::mutex> g(mutex_);
    entries_.push_back(e);
  }
  std::vector<Entry> Take() {
    std::lock_guard<std::mutex> g(mutex_);
    return std::exchange(entries_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

// The process-wide list, or null while none exists.
List* GetList();

// The box min..max (integer corners) transformed by a row-major 4 x 4 matrix whose
// row 3 is the translation (points are row vectors).
Box BoxFromAabb(const int32_t min[3], const int32_t max[3], const float matrix[16]);
// Adds the box's twelve edges to the list when one is installed.
void AddBox(const Box& box, float width, const float colour[3], int32_t argument);

}  // namespace DebugLines

namespace DebugLines {
// An integer box scaled about its centre by a factor (corners rounded toward zero).
inline void ScaleAabbi(const int32_t min[3], const int32_t max[3], float factor, int32_t outMin[3],
                       int32_t outMax[3]) {
  for (int a = 0; a < 3; ++a) {
    const double c = (static_cast<double>(min[a]) + static_cast<double>(max[a])) * 0.5;
    const double h = (static_cast<double>(max[a]) - static_cast<double>(min[a])) * 0.5 * factor;
    outMin[a] = static_cast<int32_t>(c - h);
    outMax[a] = static_cast<int32_t>(c + h);
  }
}
}  // namespace DebugLines
