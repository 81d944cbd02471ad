/*
 * Formats the vector in a stack buffer and returns TFmt's ring text of it.
 */
#include "kq_t/Vec4Text.h"

#include <algorithm>
#include <cstdio>

#include "kq_t/TFmt.h"

const char* Vec4ToText(const yq::Vec4f& v, bool lineEnd, int precision) {
  const int p = std::clamp(precision, 0, 60);
  // Holds the worst case: 4 x 101 characters, 6 of punctuation and the terminator.
  char buf[512];
  std::snprintf(buf, sizeof buf, "(%.*f,%.*f,%.*f,%.*f)%s", p, double(v.x), p, double(v.y), p, double(v.z), p,
                double(v.w), lineEnd ? "\n" : "");
  return TFmt::Dup(buf);
}
