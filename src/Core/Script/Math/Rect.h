#pragma once
// TRect: the axis-aligned rectangle value type, two corners p1 and p2.
//
// Registered element types: float "Rect" (Rectf) and int "Recti". p1 is meant as
// the bottom-left and p2 as the top-right corner, but nothing enforces the order:
// a rectangle with swapped corners is a legal value, and width and height may be
// negative. The layout is the four numbers p1.x, p1.y, p2.x, p2.y with no gaps,
// which is also the stored binary form.

#include <cstdint>
#include <string>
#include <type_traits>

#include "Core/Script/Math/TVector2.h"

namespace yq {

template <class T>
struct TRect {
  TVector2<T> p1{};
  TVector2<T> p2{};

  constexpr TRect() noexcept = default;
  constexpr TRect(TVector2<T> a, TVector2<T> b) noexcept : p1(a), p2(b) {}
  constexpr TRect(T x1, T y1, T x2, T y2) noexcept : p1(x1, y1), p2(x2, y2) {}

  // p2 - p1 (width, height); negative for swapped corners.
  constexpr TVector2<T> Size() const noexcept { return p2 - p1; }
  constexpr T SizeX() const noexcept { return math::WrapSub(p2.x, p1.x); }
  constexpr T SizeY() const noexcept { return math::WrapSub(p2.y, p1.y); }

  // Float rectangles are valid with a zero size (a point or a line still bounds
  // something); integer rectangles need at least one cell in each direction.
  constexpr bool IsValid() const noexcept {
    if constexpr (std::is_floating_point_v<T>) return p2.x >= p1.x && p2.y >= p1.y;
    else return p2.x > p1.x && p2.y > p1.y;
  }

  // True unless the two are apart on some axis; rectangles that only share an
  // edge do not overlap. NaN compares false everywhere, so it counts as overlapping.
  constexpr bool Overlaps(const TRect& o) const noexcept
    requires std::is_floating_point_v<T>
  {
    return !(p1.x >= o.p2.x || o.p1.x >= p2.x || p1.y >= o.p2.y || o.p1.y >= p2.y);
  }

  // True when this rectangle lies within `o`, edges included; any NaN gives false.
  constexpr bool Inside(const TRect& o) const noexcept
    requires std::is_floating_point_v<T>
  {
    return p1.x >= o.p1.x && o.p2.x >= p2.x && p1.y >= o.p1.y && o.p2.y >= p2.y;
  }

  void MoveX(T dx) noexcept
    requires std::is_floating_point_v<T>
  {
    p1.x += dx;
    p2.x += dx;
  }
  void MoveY(T dy) noexcept
    requires std::is_floating_point_v<T>
  {
    p1.y += dy;
    p2.y += dy;
  }
  void Move(TVector2<T> d) noexcept
    requires std::is_floating_point_v<T>
  {
    p1 += d;
    p2 += d;
  }

  // Moves the rectangle so that its centre is `center`; the size stays (up to
  // float rounding of the shift).
  void MoveTo(TVector2<T> center) noexcept
    requires std::is_floating_point_v<T>
  {
    const T dx = center.x - (p1.x + p2.x) * T(0.5);
    const T dy = center.y - (p1.y + p2.y) * T(0.5);
    p1.x += dx;
    p1.y += dy;
    p2.y += dy;
    p2.x += dx;
  }

  // Clamps `p` into the rectangle in place: lower bounds first, then upper ones,
  // so with swapped corners the upper bound wins. A NaN coordinate stays NaN.
  void ClampPoint(TVector2<T>& p) const noexcept
    requires std::is_floating_point_v<T>
  {
    if (p1.x > p.x) p.x = p1.x;
    if (p1.y > p.y) p.y = p1.y;
    if (p.x > p2.x) p.x = p2.x;
    if (p.y > p2.y) p.y = p2.y;
  }

  friend constexpr bool operator==(const TRect& a, const TRect& b) noexcept {
    return a.p1 == b.p1 && a.p2 == b.p2;
  }
};

using Rectf = TRect<float>;
using Recti = TRect<int32_t>;

static_assert(sizeof(Rectf) == 16 && std::is_trivially_copyable_v<Rectf>);
static_assert(sizeof(Recti) == 16 && std::is_trivially_copyable_v<Recti>);

// "Rect(x1,y1,x2,y2)" for both element types (the integer one too starts with
// "Rect("): floats in their shortest text that reads back to the same float.
std::string ToString(const Rectf& r);
std::string ToString(const Recti& r);

}  // namespace yq
