#pragma once
// The legacy text form of a four-component vector: "(x,y,z,w)" with a fixed number
// of decimals, followed by a line feed when asked. (Vec4 names a type alias in
// several modules, so the operation is a free function.)

#include "Core/Script/Math/TVector4.h"

// A text of the formatting ring (TFmt): valid until the ring wraps. Precision is
// limited to 0..60.
const char* Vec4ToText(const yq::Vec4f& v, bool lineEnd, int precision);
