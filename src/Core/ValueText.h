#pragma once
// Stream text forms of core value types, for any code that writes these values to a
// stream and for the "__tostring" of script classes that have no hand-written one.
//
//   vectors   "[x, y]", "[x, y, z]", "[x, y, z, w]" (no line feed)
//   matrices  one stored row per line: "[a, b, c]\n" (3x3), "[a, b, c, d]\n" (3x4, 4x4)
//   ColorHSL  "ColorHSL(h, s, l)"      Colori  "Color(r, g, b, a)", channels as numbers
//
// Numbers use the stream's settings as they are (these operators never change them):
// with the defaults, floats and doubles in general notation with 6 significant
// digits, integers in decimal, booleans as 1 and 0.
//
// Only the types listed here have an operator; the float vectors and colours have
// text forms of their own (ToString in their headers).

#include <cstdint>
#include <iosfwd>
#include <string>

#include "Core/Script/Math/Color.h"
#include "Core/Script/Math/TMatrix3.h"
#include "Core/Script/Math/TMatrix4.h"
#include "Core/Script/Math/TVector2.h"
#include "Core/Script/Math/TVector3.h"
#include "Core/Script/Math/TVector4.h"

namespace yq {

std::ostream& operator<<(std::ostream& os, const TMatrix3<float>& m);
std::ostream& operator<<(std::ostream& os, const TMatrix3<double>& m);
std::ostream& operator<<(std::ostream& os, const TMatrix3x4<float>& m);
std::ostream& operator<<(std::ostream& os, const TMatrix3x4<double>& m);
std::ostream& operator<<(std::ostream& os, const TMatrix4<float>& m);
std::ostream& operator<<(std::ostream& os, const TMatrix4<double>& m);

std::ostream& operator<<(std::ostream& os, const TVector2<uint32_t>& v);
std::ostream& operator<<(std::ostream& os, const TVector2<double>& v);
std::ostream& operator<<(std::ostream& os, const TVector2<bool>& v);

std::ostream& operator<<(std::ostream& os, const TVector3<int32_t>& v);
std::ostream& operator<<(std::ostream& os, const TVector3<uint32_t>& v);
std::ostream& operator<<(std::ostream& os, const TVector3<double>& v);
std::ostream& operator<<(std::ostream& os, const TVector3<bool>& v);

std::ostream& operator<<(std::ostream& os, const TVector4<int32_t>& v);
std::ostream& operator<<(std::ostream& os, const TVector4<uint32_t>& v);
std::ostream& operator<<(std::ostream& os, const TVector4<double>& v);
std::ostream& operator<<(std::ostream& os, const TVector4<bool>& v);

std::ostream& operator<<(std::ostream& os, const ColorHSL& c);
std::ostream& operator<<(std::ostream& os, const Colori& c);

// The value written through its operator into a fresh default stream: the text a
// script sees when it prints such a value. Defined for the types above.
template <class T>
std::string StreamText(const T& value);

} // namespace yq
