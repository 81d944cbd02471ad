#pragma once
// TTransform: the placement record of the older voxel modules: identity,
// full 4x4 float matrix, or pure integer translation, plus an id naming
// where it came from. Row vectors: p' = (x, y, z, 1) * M, R is the upper-left
// 3x3 block and t the translation row (elements 12..14). For the integer
// translation kind the first three matrix words hold t as int32, so integer
// voxel positions pass through in integer arithmetic.

#include <cstdint>

#include "Core/Script/Math/TMatrix4.h"
#include "Core/Script/Math/TVector3.h"

struct TTransform {
  enum Kind : std::int32_t { kIdentity = 0, kMatrix = 1, kTranslation = 2 };

  float matrix[16];
  std::int32_t id;
  std::int32_t kind;

  TTransform() noexcept { SetIdentity(); }

  void SetIdentity() noexcept;
  void SetMatrix(std::int32_t newId, const yq::Mat4f& m) noexcept;
  void SetMatrix(const yq::Mat4f& m) noexcept;  // keeps the id
  // Kind 2, or kind 0 for a zero vector; only the first three words change.
  void SetTranslation(std::int32_t newId, const yq::Vec3i& v) noexcept;
  // Kind and matrix words of the other; the id is kept.
  void Copy(const TTransform& other) noexcept;

  yq::Mat4f GetMatrix() const noexcept;
  yq::Vec3i GetIntTranslation() const noexcept;

  // The new transform of p equals the old transform of (p - v).
  void SubtractOffset(const yq::Vec3i& v) noexcept;
  void SubtractOffset(const yq::Vec3f& v) noexcept;

  yq::Vec3f TransformDirection(const yq::Vec3f& d) const noexcept;
  yq::Vec3f InverseTransformDirection(const yq::Vec3f& d) const noexcept;
  // The transform of (p - o); the integer form truncates toward zero.
  yq::Vec3i TransformPointRelative(const yq::Vec3i& p, const yq::Vec3i& o) const noexcept;
  yq::Vec3f TransformPointRelative(const yq::Vec3f& p, const yq::Vec3i& o) const noexcept;
  // The inverse transform of p, plus o.
  yq::Vec3f InverseTransformPointRelative(const yq::Vec3f& p, const yq::Vec3i& o) const noexcept;

  // Kinds must match; matrices compare as floats, translations as integers; ids ignored.
  bool Equals(const TTransform& other) const noexcept;
  // True only for kind 1 with all 16 floats equal to m's.
  bool EqualsMatrix(const yq::Mat4f& m) const noexcept;

 private:
  void SetIntTranslationWords(const yq::Vec3i& t) noexcept;
};

static_assert(sizeof(TTransform) == 72);
