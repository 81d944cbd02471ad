/*
 * Stores and loads the math value types in a keyed tree form and a raw binary form. In the tree
 * form one XSer overload serves both directions: the node's readMode decides whether each
 * component is looked up or appended, so a key is written down once for both. Matrices nest one
 * child node per row and hand it to the row type's own overload. The binary form has separate
 * write and read functions, which must agree on size and order because the data carries no
 * description of itself.
 */
#include "Core/Script/Math/MathSerialize.h"

#include <cstring>
#include <type_traits>

#include "Core/XFile.h"
#include "Core/XNode.h"

namespace yq {

namespace {

// --- one component in an XNode child -------------------------------------------
template <class T>
void WriteComponent(XNode& node, const char* key, T v) {
  XNode* c = node.AddChild(key);
  // Bool is tested first because it also counts as an unsigned type and would otherwise be stored
  // as an integer. Unsigned values pass through uint64_t, so 0xFFFFFFFF is stored as 4294967295
  // and not as -1.
  if constexpr (std::is_same_v<T, bool>) c->SetBool(v);
  else if constexpr (std::is_floating_point_v<T>) c->SetDouble(static_cast<double>(v));
  else if constexpr (std::is_signed_v<T>) c->SetInt(static_cast<int64_t>(v));
  else c->SetInt(static_cast<int64_t>(static_cast<uint64_t>(v)));
}

template <class T>
void ReadComponent(XNode& node, const char* key, T& v) {
  XNode* c = node.FindChild(key);
  // A missing key keeps the caller's value, so whatever v held before the call acts as the
  // default.
  if (!c) return;
  // The bool case has to be split off at compile time, since make_unsigned_t does not accept bool.
  // In the integer case a stored 4294967295 reads into an int32_t as -1.
  if constexpr (std::is_same_v<T, bool>) v = c->AsBool();
  else if constexpr (std::is_floating_point_v<T>) v = static_cast<T>(c->AsDouble());
  else v = static_cast<T>(static_cast<std::make_unsigned_t<T>>(static_cast<uint64_t>(c->AsInt())));
}

template <class T>
void SerComponent(XNode& node, const char* key, T& v) {
  if (node.readMode) ReadComponent(node, key, v);
  else WriteComponent(node, key, v);
}

// A nested value under a child key ("row1", ...).
template <class V>
void SerChild(XNode& node, const char* key, V& v) {
  if (node.readMode) {
    if (XNode* c = node.FindChild(key)) {
      c->readMode = 1;  // a tree built in memory and read back has write-mode children
      XSer(*c, v);
    }
  } else {
    XNode* c = node.AddChild(key);
    // The nested XSer looks at the child's own readMode, not the parent's, so the flag must be set
    // before the call.
    c->readMode = 0;
    XSer(*c, v);
  }
}

// --- raw binary forms -----------------------------------------------------------
template <class V>
void WriteRaw(XFile& f, const V& v) {
  static_assert(std::is_trivially_copyable_v<V>);
  f.SaveBytes(&v, sizeof v);
}

// The whole value or nothing: LoadBytes checks the length before it copies.
template <class V>
void ReadRaw(XFile& f, V& v) {
  static_assert(std::is_trivially_copyable_v<V>);
  // Loading into a local buffer keeps v untouched when LoadBytes throws; the copy runs only after
  // the full size has arrived.
  unsigned char buf[sizeof(V)];
  f.LoadBytes(buf, sizeof buf);
  std::memcpy(static_cast<void*>(&v), buf, sizeof buf);
}

// Bool components travel as one byte each, 0 or 1; any non-zero byte reads true.
template <class V, int N>
void WriteBools(XFile& f, const V& v) {
  // Going through bytes fixes the stored size at N, whatever the size of bool or the layout of the
  // vector.
  unsigned char b[N];
  for (int i = 0; i < N; ++i) b[i] = v[i] ? 1 : 0;
  f.SaveBytes(b, N);
}
template <class V, int N>
void ReadBools(XFile& f, V& v) {
  unsigned char b[N];
  f.LoadBytes(b, N);
  // Comparing with 0 turns a stray byte such as 7 into a proper true; copying it straight into a
  // bool would be undefined behaviour.
  for (int i = 0; i < N; ++i) v[i] = b[i] != 0;
}

}  // namespace

// --- vectors ------------------------------------------------------------------

#define YQ_VEC2(T)                                               \
  void XSer(XNode& n, TVector2<T>& v) {                         \
    SerComponent(n, "x", v.x);                                   \
    SerComponent(n, "y", v.y);                                   \
  }
#define YQ_VEC3(T)                                               \
  void XSer(XNode& n, TVector3<T>& v) {                         \
    SerComponent(n, "x", v.x);                                   \
    SerComponent(n, "y", v.y);                                   \
    SerComponent(n, "z", v.z);                                   \
  }
// The order of these lines is the order in which children are appended when writing; reading goes
// by key and does not depend on it.
#define YQ_VEC4(T)                                               \
  void XSer(XNode& n, TVector4<T>& v) {                         \
    SerComponent(n, "x", v.x);                                   \
    SerComponent(n, "y", v.y);                                   \
    SerComponent(n, "z", v.z);                                   \
    SerComponent(n, "w", v.w);                                   \
  }
// The stored bytes are the type's memory image, so reordering or resizing its members changes the
// format even though this code still compiles.
#define YQ_RAW(Type)                                                      \
  void XFileWrite(XFile& f, const Type& v) { WriteRaw(f, v); }            \
  void XFileRead(XFile& f, Type& v) { ReadRaw(f, v); }

// The bool vectors appear only in the keyed lists; their binary form is written out by hand below
// with one byte per component.
YQ_VEC2(float) YQ_VEC2(int32_t) YQ_VEC2(uint32_t) YQ_VEC2(double) YQ_VEC2(bool)
YQ_VEC3(float) YQ_VEC3(int32_t) YQ_VEC3(uint32_t) YQ_VEC3(double) YQ_VEC3(bool)
YQ_VEC4(float) YQ_VEC4(int32_t) YQ_VEC4(uint32_t) YQ_VEC4(double) YQ_VEC4(bool)

YQ_RAW(TVector2<float>) YQ_RAW(TVector2<int32_t>) YQ_RAW(TVector2<uint32_t>) YQ_RAW(TVector2<double>)
YQ_RAW(TVector3<float>) YQ_RAW(TVector3<int32_t>) YQ_RAW(TVector3<uint32_t>) YQ_RAW(TVector3<double>)
YQ_RAW(TVector4<float>) YQ_RAW(TVector4<int32_t>) YQ_RAW(TVector4<uint32_t>) YQ_RAW(TVector4<double>)
YQ_RAW(TMatrix3<float>) YQ_RAW(TMatrix3<double>) YQ_RAW(TMatrix3x4<float>) YQ_RAW(TMatrix3x4<double>)
YQ_RAW(TMatrix4<float>) YQ_RAW(TMatrix4<double>) YQ_RAW(Colorf) YQ_RAW(Colori)

void XFileWrite(XFile& f, const TVector2<bool>& v) { WriteBools<TVector2<bool>, 2>(f, v); }
void XFileRead(XFile& f, TVector2<bool>& v) { ReadBools<TVector2<bool>, 2>(f, v); }
void XFileWrite(XFile& f, const TVector3<bool>& v) { WriteBools<TVector3<bool>, 3>(f, v); }
void XFileRead(XFile& f, TVector3<bool>& v) { ReadBools<TVector3<bool>, 3>(f, v); }
void XFileWrite(XFile& f, const TVector4<bool>& v) { WriteBools<TVector4<bool>, 4>(f, v); }
void XFileRead(XFile& f, TVector4<bool>& v) { ReadBools<TVector4<bool>, 4>(f, v); }

#undef YQ_VEC2
#undef YQ_VEC3
#undef YQ_VEC4
#undef YQ_RAW

// --- matrices -------------------------------------------------------------------

void XSer(XNode& n, TMatrix3<float>& m) {
  SerChild(n, "row1", m.x);
  SerChild(n, "row2", m.y);
  SerChild(n, "row3", m.z);
}
void XSer(XNode& n, TMatrix3<double>& m) {
  SerChild(n, "row1", m.x);
  SerChild(n, "row2", m.y);
  SerChild(n, "row3", m.z);
}
void XSer(XNode& n, TMatrix3x4<float>& m) {
  SerChild(n, "row1", m.x);
  SerChild(n, "row2", m.y);
  SerChild(n, "row3", m.z);
}
void XSer(XNode& n, TMatrix3x4<double>& m) {
  SerChild(n, "row1", m.x);
  SerChild(n, "row2", m.y);
  SerChild(n, "row3", m.z);
}
// Row keys count from 1 while matrix indices count from 0, so the position that
// EulerPose::ToMatrix puts in m.w is stored under "row4".
void XSer(XNode& n, TMatrix4<float>& m) {
  SerChild(n, "row1", m.x);
  SerChild(n, "row2", m.y);
  SerChild(n, "row3", m.z);
  SerChild(n, "row4", m.w);
}
void XSer(XNode& n, TMatrix4<double>& m) {
  SerChild(n, "row1", m.x);
  SerChild(n, "row2", m.y);
  SerChild(n, "row3", m.z);
  SerChild(n, "row4", m.w);
}

// --- quaternion ------------------------------------------------------------------

void XSer(XNode& n, TQuaternion<float>& q) {
  // Works on a copy for both directions. Because v starts from q, a component whose key is missing
  // keeps its old value; when writing, q is rebuilt from the unchanged copy.
  TVector4<float> v = q.AsVector4();
  XSer(n, v);
  q = TQuaternion<float>::FromVector4(v);
}
void XFileWrite(XFile& f, const TQuaternion<float>& q) { WriteRaw(f, q); }
void XFileRead(XFile& f, TQuaternion<float>& q) { ReadRaw(f, q); }

// --- colours ---------------------------------------------------------------------

void XSer(XNode& n, Colorf& c) {
  // Colorf derives from TVector4<float>, so without this overload a colour would bind to the
  // vector one and be keyed x, y, z, w.
  SerComponent(n, "r", c.x);
  SerComponent(n, "g", c.y);
  SerComponent(n, "b", c.z);
  SerComponent(n, "a", c.w);
}

void XSer(XNode& n, Colori& c) {
  auto one = [&](const char* key, uint8_t& ch) {
    if (n.readMode) {
      // Only the low byte is kept, so a stored 300 reads as 44 and -1 as 255; a missing key leaves
      // the channel alone.
      if (XNode* k = n.FindChild(key)) ch = static_cast<uint8_t>(static_cast<uint64_t>(k->AsInt()) & 0xFFu);
    } else {
      n.AddChild(key)->SetInt(ch);
    }
  };
  one("r", c.r);
  one("g", c.g);
  one("b", c.b);
  one("a", c.a);
}

void XSer(XNode& n, ColorHSL& c) {
  SerComponent(n, "h", c.h);
  SerComponent(n, "s", c.s);
  SerComponent(n, "l", c.l);
}

void WriteColorHSL(XFile& f, const ColorHSL& c) {
  f.Save(c.h);
  f.Save(c.s);
  f.Save(c.l);
}

void ReadColorHSL(XFile& f, ColorHSL& c) {
  // Three separate reads, not one of 12 bytes: if only 8 bytes are left, h and s are already
  // replaced when the read of l throws. Merging them would change that outcome.
  ReadRaw(f, c.h);
  ReadRaw(f, c.s);
  ReadRaw(f, c.l);
}

void XFileWrite(XFile& f, const ColorHSL& c) { WriteColorHSL(f, c); }
void XFileRead(XFile& f, ColorHSL& c) { ReadColorHSL(f, c); }

// --- rectangles and ranges ---------------------------------------------------------
// Rectangles: Rect writes its floats as doubles, Recti its integers as integers.
// Binary: the corners as two vector images (16 bytes); ranges a then b (8 bytes
// for Range, 16 for Rangei). A short buffer reads nothing of the value.

void XSer(XNode& n, Rectf& r) {
  SerComponent(n, "x", r.p1.x);
  SerComponent(n, "y", r.p1.y);
  SerComponent(n, "xx", r.p2.x);
  SerComponent(n, "yy", r.p2.y);
}
void XSer(XNode& n, Recti& r) {
  SerComponent(n, "x", r.p1.x);
  SerComponent(n, "y", r.p1.y);
  SerComponent(n, "xx", r.p2.x);
  SerComponent(n, "yy", r.p2.y);
}
void XSer(XNode& n, Rangef& r) {
  SerComponent(n, "a", r.a);
  SerComponent(n, "b", r.b);
}
void XSer(XNode& n, Rangei& r) {
  SerComponent(n, "a", r.a);
  SerComponent(n, "b", r.b);
}

void XFileWrite(XFile& f, const Rectf& r) {
  WriteRaw(f, r.p1);
  WriteRaw(f, r.p2);
}
void XFileWrite(XFile& f, const Recti& r) {
  WriteRaw(f, r.p1);
  WriteRaw(f, r.p2);
}
// One 16-byte read matches the two 8-byte writes only while p1 and p2 lie back to back in that
// order. It also keeps the rectangle whole: with 12 bytes left nothing changes, where two reads
// would have replaced p1 before failing.
void XFileRead(XFile& f, Rectf& r) { ReadRaw(f, r); }
void XFileRead(XFile& f, Recti& r) { ReadRaw(f, r); }
void XFileWrite(XFile& f, const Rangef& r) { WriteRaw(f, r); }
void XFileRead(XFile& f, Rangef& r) { ReadRaw(f, r); }
void XFileWrite(XFile& f, const Rangei& r) { WriteRaw(f, r); }
void XFileRead(XFile& f, Rangei& r) { ReadRaw(f, r); }

}  // namespace yq
