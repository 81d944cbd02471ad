#pragma once
// The XNode (keyed) and XFile (binary) forms of the math value types. These
// are stored formats (scenes, UI properties, render resources, network
// values): keys, value kinds and byte layouts must not change.
//
// XNode: one child per component ("x", "y", "z", "w"; "r", "g", "b", "a";
// "h", "s", "l"; rectangles "x", "y", "xx", "yy" for p1.x, p1.y, p2.x, p2.y;
// ranges "a", "b") or per row ("row1".."row4"). Writing always appends
// children; reading looks each key up and leaves the field as it was when
// the key is missing. Floats are stored as doubles (widened exactly), ints
// sign-extended, unsigned zero-extended, reading keeps the low 32 bits.
//
// XFile: the raw little-endian components in storage order, no tag, no
// version, no length. A short buffer throws "XFile: File data load failed."
// and leaves both the read position and the value unchanged (ColorHSL: the
// words read before the failing one are kept, as the format always did).

#include <cstdint>

#include "Core/Script/Math/Color.h"
#include "Core/Script/Math/Range.h"
#include "Core/Script/Math/Rect.h"
#include "Core/Script/Math/TMatrix3.h"
#include "Core/Script/Math/TMatrix4.h"
#include "Core/Script/Math/TQuaternion.h"
#include "Core/Script/Math/TVector2.h"
#include "Core/Script/Math/TVector3.h"
#include "Core/Script/Math/TVector4.h"

namespace yq {

class XNode;
class XFile;

#define YQ_MATH_SERIALISERS(Type)             \
  void XSer(XNode& node, Type& value);        \
  void XFileWrite(XFile& file, const Type& value); \
  void XFileRead(XFile& file, Type& value);

YQ_MATH_SERIALISERS(TVector2<float>)
YQ_MATH_SERIALISERS(TVector2<int32_t>)
YQ_MATH_SERIALISERS(TVector2<uint32_t>)
YQ_MATH_SERIALISERS(TVector2<double>)
YQ_MATH_SERIALISERS(TVector2<bool>)
YQ_MATH_SERIALISERS(TVector3<float>)
YQ_MATH_SERIALISERS(TVector3<int32_t>)
YQ_MATH_SERIALISERS(TVector3<uint32_t>)
YQ_MATH_SERIALISERS(TVector3<double>)
YQ_MATH_SERIALISERS(TVector3<bool>)
YQ_MATH_SERIALISERS(TVector4<float>)
YQ_MATH_SERIALISERS(TVector4<int32_t>)
YQ_MATH_SERIALISERS(TVector4<uint32_t>)
YQ_MATH_SERIALISERS(TVector4<double>)
YQ_MATH_SERIALISERS(TVector4<bool>)
YQ_MATH_SERIALISERS(TMatrix3<float>)
YQ_MATH_SERIALISERS(TMatrix3<double>)
YQ_MATH_SERIALISERS(TMatrix3x4<float>)
YQ_MATH_SERIALISERS(TMatrix3x4<double>)
YQ_MATH_SERIALISERS(TMatrix4<float>)
YQ_MATH_SERIALISERS(TMatrix4<double>)
YQ_MATH_SERIALISERS(Colorf)
YQ_MATH_SERIALISERS(Colori)
YQ_MATH_SERIALISERS(ColorHSL)
YQ_MATH_SERIALISERS(Rectf)
YQ_MATH_SERIALISERS(Recti)
YQ_MATH_SERIALISERS(Rangef)
YQ_MATH_SERIALISERS(Rangei)

#undef YQ_MATH_SERIALISERS

// The quaternion is stored exactly as a float four-vector (x, y, z, w).
void XSer(XNode& node, TQuaternion<float>& value);
void XFileWrite(XFile& file, const TQuaternion<float>& value);
void XFileRead(XFile& file, TQuaternion<float>& value);

// ColorHSL as three 4-byte words; each word is stored right after its own read.
void WriteColorHSL(XFile& file, const ColorHSL& value);
void ReadColorHSL(XFile& file, ColorHSL& value);

}  // namespace yq
