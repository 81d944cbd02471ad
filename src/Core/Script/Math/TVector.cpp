// Out-of-line pieces of the vector types: text forms and indexed access.
#include <fmt/format.h>

#include <ostream>
#include <stdexcept>

#include "Core/Script/Math/TVector2.h"
#include "Core/Script/Math/TVector3.h"
#include "Core/Script/Math/TVector4.h"

namespace yq {

std::ostream& WriteVec3ToStream(std::ostream& os, const TVector3<float>& v) {
  os << '[' << v.x << ", " << v.y << ", " << v.z << ']';
  return os;
}

namespace {
// Maps an index counted from 1 to the address of a component. Out of range, 0 included, gives
// null, so each caller can throw with its own type name. V may be const, which lets the getters
// and setters share this switch.
template <class V, class T>
T* ComponentAt(V& v, int64_t index) {
  switch (index) {
    case 1: return &v.x;
    case 2: return &v.y;
    case 3: return &v.z;
    case 4: return &v.w;
    default: return nullptr;
  }
}
}  // namespace

float Vec4GetIndex(const Vec4f& v, int64_t index) {
  // T appears just in the return type and cannot be deduced, hence the explicit template
  // arguments.
  if (const float* c = ComponentAt<const Vec4f, const float>(v, index)) return *c;
  throw std::runtime_error(fmt::format("Vec4f index out of range: {}", index));
}
void Vec4SetIndex(Vec4f& v, int64_t index, float value) {
  float* c = ComponentAt<Vec4f, float>(v, index);
  // The check comes before the write, so a bad index leaves the vector unchanged.
  if (!c) throw std::runtime_error(fmt::format("Vec4f index out of range: {}", index));
  *c = value;
}
int32_t Vec4GetIndex(const Vec4i& v, int64_t index) {
  if (const int32_t* c = ComponentAt<const Vec4i, const int32_t>(v, index)) return *c;
  throw std::runtime_error(fmt::format("Vec4i index out of range: {}", index));
}
void Vec4SetIndex(Vec4i& v, int64_t index, int32_t value) {
  int32_t* c = ComponentAt<Vec4i, int32_t>(v, index);
  if (!c) throw std::runtime_error(fmt::format("Vec4i index out of range: {}", index));
  *c = value;
}

std::string ToString(const Vec4f& v) { return fmt::format("Vec4({},{},{},{})", v.x, v.y, v.z, v.w); }
std::string ToString(const Vec4i& v) { return fmt::format("Vec4i({},{},{},{})", v.x, v.y, v.z, v.w); }

// These sizes prove that the components are packed without padding; the bool forms also rely on a
// one-byte bool.
static_assert(sizeof(Vec2f) == 8 && sizeof(Vec2d) == 16 && sizeof(Vec2b) == 2);
static_assert(sizeof(Vec3f) == 12 && sizeof(Vec3d) == 24 && sizeof(Vec3b) == 3);
static_assert(sizeof(Vec4f) == 16 && sizeof(Vec4d) == 32 && sizeof(Vec4b) == 4);
// Raw byte copies and a fixed member order depend on these two properties.
static_assert(std::is_trivially_copyable_v<Vec3f> && std::is_standard_layout_v<Vec4f>);

}  // namespace yq
