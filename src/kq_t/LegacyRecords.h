#pragma once
// Small records shared by the older modules, with their reset operations,
// and a bit helper.

#include <cstdint>

#include "Core/Script/Math/TVector3.h"
#include "kq_t/TTransform.h"

// The result of the legacy volume intersection queries.
struct VolumeHitRecord {
  yq::Vec3i cellPosition;
  std::uint32_t attribute;
  TTransform transform;
  void* object;                     // set by the query
  yq::Vec3i transformedPosition;  // set by the query

  // Cell 0, attribute 0xFFFFFF and an identity transform (id -1).
  void Reset() noexcept;
  // Cell and attribute only.
  void ResetHead() noexcept;
};

// A state record of the voxel LOD plotter.
struct PlotterStateRecord {
  struct Box {
    yq::Vec3i min;
    yq::Vec3i max;
    // Grows the box to contain p.
    void Extend(const yq::Vec3i& p) noexcept;
    bool IsEmpty() const noexcept { return min.x > max.x || min.y > max.y || min.z > max.z; }
  };
  struct SecondPart {
    std::int32_t counter;
    std::int32_t value;
    std::uint8_t byte;
  };

  std::uint16_t flags;
  Box box;
  std::int32_t first[4];
  std::int32_t pair[2];
  SecondPart second;

  void Reset() noexcept;
  static void ResetFirst(std::int32_t first[4]) noexcept;
  static void ResetSecond(SecondPart& second) noexcept;
};

// Index 0..63 of the highest set bit; 64 for 0.
int HighestSetBit64(std::uint64_t v) noexcept;
