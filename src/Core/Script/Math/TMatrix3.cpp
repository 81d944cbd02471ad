// Float operations of TMatrix3 that need the quaternion, and the text form.
#include "Core/Script/Math/TMatrix3.h"

#include <fmt/format.h>

#include "Core/Script/Math/TQuaternion.h"

namespace yq {

static_assert(sizeof(Mat3f) == 36 && sizeof(Mat3d) == 72 && sizeof(Mat3x4f) == 48 && sizeof(Mat3x4d) == 96);

// The transpose of the column-vector rotation matrix, as row vectors need.
template <>
TMatrix3<float>::TMatrix3(const TQuaternion<float>& q) noexcept
    : x(1.0f - 2.0f * (q.z * q.z + q.y * q.y), 2.0f * (q.w * q.z + q.y * q.x), 2.0f * (q.z * q.x - q.w * q.y)),
      y(2.0f * (q.y * q.x - q.w * q.z), 1.0f - 2.0f * (q.z * q.z + q.x * q.x), 2.0f * (q.w * q.x + q.z * q.y)),
      z(2.0f * (q.w * q.y + q.z * q.x), 2.0f * (q.z * q.y - q.w * q.x), 1.0f - 2.0f * (q.y * q.y + q.x * q.x)) {}

std::string ToString(const Mat3f& m) {
  const float* d = m.Data();
  return fmt::format("Mat3({},{},{},{},{},{},{},{},{})", d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8]);
}

}  // namespace yq
