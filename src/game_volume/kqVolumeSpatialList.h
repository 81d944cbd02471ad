#pragma once
// Integer boxes of the plotter and the region of a LOD rebuild.
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace yq::volume {

// Finest-grid voxel units; minimum inclusive, maximum exclusive.
struct Box3 {
  int32_t minX = std::numeric_limits<int32_t>::max(), minY = std::numeric_limits<int32_t>::max(),
          minZ = std::numeric_limits<int32_t>::max();
  int32_t maxX = std::numeric_limits<int32_t>::min(), maxY = std::numeric_limits<int32_t>::min(),
          maxZ = std::numeric_limits<int32_t>::min();

  static constexpr Box3 Make(int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1, int32_t z1) {
    Box3 b;
    b.minX = x0, b.minY = y0, b.minZ = z0, b.maxX = x1, b.maxY = y1, b.maxZ = z1;
    return b;
  }
  // The box handed to a kernel or job that means "no limit" (maximum x below minimum x).
  static constexpr Box3 Unbounded() { return Make(0, 0, 0, -1, -1, -1); }

  constexpr bool IsValid() const { return minX < maxX && minY < maxY && minZ < maxZ; }
  constexpr bool IsUnbounded() const { return maxX < minX; }
  constexpr bool Overlaps(const Box3& o) const {
    return minX < o.maxX && o.minX < maxX && minY < o.maxY && o.minY < maxY && minZ < o.maxZ && o.minZ < maxZ;
  }
  friend constexpr bool operator==(const Box3&, const Box3&) = default;
};

// Rounds the minimum down and the maximum up to multiples of a power-of-two size,
// saturating at the int32 range instead of wrapping.
Box3 AlignBox(const Box3& box, int32_t size);

// World box -> layer-frame box of a LOD for the attribute kinds whose BTs the plotter
// removes region-wise (per-axis factors, y and z exchanged for kinds 14, 17 and 22).
// Computed in 64-bit and clamped to the int32 range; none for other kinds.
std::optional<Box3> ScaleBoxToLayerFrame(int kind, const Box3& box);

class SpatialList {
 public:
  enum class Type : int32_t { ALL_SPACE = 0, BOXES = 1 };

  SpatialList() = default;
  explicit SpatialList(Type t) : type_(t) {}

  Type GetType() const { return type_; }
  const std::vector<Box3>& Boxes() const { return boxes_; }
  // True for a box list without boxes: kernels do nothing for it.
  bool IsNothing() const { return type_ == Type::BOXES && boxes_.empty(); }

  void Add(const Box3& box);
  // Rewrites a box list into disjoint boxes covering the same voxels.
  void Merge();
  void AlignTo(int32_t size);

 private:
  Type type_ = Type::BOXES;
  std::vector<Box3> boxes_;
};

}  // namespace yq::volume
