// XNode and XFile forms of the math value types: exact layouts, round trips,
// short reads that leave the read position and the value untouched.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core/Script/Math/MathSerialize.h"
#include "Core/XFile.h"
#include "Core/XNode.h"

namespace yq {
namespace {

std::vector<uint8_t> Bytes(const XFile& f) { return {f.Bytes(), f.Bytes() + f.Size()}; }

// The round-trip helper compares these bytes directly with the stored ones, so V must be trivially
// copyable and free of padding.
template <class V>
std::vector<uint8_t> RawOf(const V& v) {
  std::vector<uint8_t> b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

// Reading from a buffer one byte short fails with the loader's text and
// moves nothing.
template <class V>
void ExpectShortReadFails(size_t size, V original) {
  // The size must be at least 1. With only the last byte missing, the earlier components could all
  // be read, so an unchanged value shows that nothing is stored until the whole of it is
  // available.
  XFile f(std::string(size - 1, '\x7f'));
  V v = original;
  try {
    XFileRead(f, v);
    ADD_FAILURE() << "no exception for " << size - 1 << " bytes";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "XFile: File data load failed.");
  }
  EXPECT_EQ(f.GetReadPos(), 0u);
  EXPECT_EQ(RawOf(v), RawOf(original));
}

// The size is passed as a literal instead of sizeof, so a change in a type's layout fails here.
// Comparing the file with object memory presumes a little-endian host.
template <class V>
void ExpectBinaryRoundTrip(const V& v, size_t size) {
  XFile f;
  XFileWrite(f, v);
  ASSERT_EQ(f.Size(), size);
  EXPECT_EQ(Bytes(f), RawOf(v));  // little-endian components in storage order
  V back{};
  XFileRead(f, back);
  EXPECT_EQ(f.GetReadPos(), size);
  // Raw bytes are compared so that a lost sign of zero or changed low bit cannot pass.
  EXPECT_EQ(RawOf(back), RawOf(v));
  ExpectShortReadFails(size, back);
}

// Each size is component count times component width: Vec3d is 3 * 8 = 24, Mat3x4f is 12 * 4 = 48,
// and Colori has four one-byte channels.
TEST(MathXFile, LayoutsSizesAndShortReads) {
  ExpectBinaryRoundTrip(Vec2f(0.1f, -2.5f), 8);
  ExpectBinaryRoundTrip(Vec2i(-1, 7), 8);
  ExpectBinaryRoundTrip(Vec2ui(0xFFFFFFFFu, 3), 8);
  ExpectBinaryRoundTrip(Vec2d(0.1, -1e300), 16);
  ExpectBinaryRoundTrip(Vec3f(1, 0.5f, -2), 12);
  ExpectBinaryRoundTrip(Vec3i(-5, 0, 5), 12);
  ExpectBinaryRoundTrip(Vec3d(1.0 / 3, 2, 3), 24);
  ExpectBinaryRoundTrip(Vec4f(1, 2, 3, 4), 16);
  ExpectBinaryRoundTrip(Vec4i(-1, -2, -3, -4), 16);
  ExpectBinaryRoundTrip(Vec4d(1, 2, 3, 4), 32);
  ExpectBinaryRoundTrip(Mat3f(1, 2, 3, 4, 5, 6, 7, 8, 9), 36);
  ExpectBinaryRoundTrip(Mat3d(), 72);
  ExpectBinaryRoundTrip(Mat3x4f(), 48);
  ExpectBinaryRoundTrip(Mat3x4d(), 96);
  ExpectBinaryRoundTrip(Mat4f::RotationZ(0.3f), 64);
  ExpectBinaryRoundTrip(Mat4d(), 128);
  ExpectBinaryRoundTrip(Quatf(), 16);
  ExpectBinaryRoundTrip(Colorf::OrangeLight, 16);
  ExpectBinaryRoundTrip(Colori(1, 2, 3, 4), 4);
}

TEST(MathXFile, ExactBytesOfKnownValues) {
  XFile f;
  XFileWrite(f, Mat3f());
  const std::vector<uint8_t> one = {0x00, 0x00, 0x80, 0x3F}, zero = {0, 0, 0, 0};
  std::vector<uint8_t> expect;
  for (int i = 0; i < 9; ++i) {
    // Indices 0, 4 and 8 are the diagonal of a 3x3 matrix, so a default Mat3f must be the
    // identity.
    const auto& w = (i % 4 == 0) ? one : zero;
    expect.insert(expect.end(), w.begin(), w.end());
  }
  EXPECT_EQ(Bytes(f), expect);

  XFile q;
  // A default quaternion has 1 in its last float only, which also fixes w as the last component
  // stored.
  XFileWrite(q, Quatf());
  EXPECT_EQ(Bytes(q), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3F}));
  XFile c;
  XFileWrite(c, Colori(0x11, 0x22, 0x33, 0x44));
  EXPECT_EQ(Bytes(c), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
}

TEST(MathXFile, BoolVectorsUseOneBytePerComponent) {
  XFile f;
  XFileWrite(f, Vec3b(true, false, true));
  EXPECT_EQ(Bytes(f), (std::vector<uint8_t>{1, 0, 1}));
  // The explicit length is needed because the data starts with a zero byte, where a string built
  // from the bare literal would end.
  XFile g(std::string("\x00\x05\x01\x00", 4));
  Vec4b v;
  XFileRead(g, v);
  EXPECT_EQ(v, Vec4b(false, true, true, false));  // non-zero reads true
  XFile h(std::string("\x01", 1));
  Vec2b b(false, false);
  EXPECT_THROW(XFileRead(h, b), std::runtime_error);
  EXPECT_EQ(h.GetReadPos(), 0u);
}

TEST(MathXFile, ReadsContinueAtThePosition) {
  XFile f;
  XFileWrite(f, Vec3f(1, 2, 3));
  XFileWrite(f, Vec2i(4, 5));
  Vec3f a;
  Vec2i b;
  XFileRead(f, a);
  XFileRead(f, b);
  EXPECT_EQ(a, Vec3f(1, 2, 3));
  EXPECT_EQ(b, Vec2i(4, 5));
  EXPECT_EQ(f.Remaining(), 0u);
}

// Unlike the vector readers above, ReadColorHSL stores each float as it arrives. With 8 of 12
// bytes left, the first two are replaced and the third keeps its 9, so after a failure the caller
// holds a mixed value.
TEST(MathXFile, ColorHslStoresWordsBeforeTheFailingOne) {
  XFile f;
  WriteColorHSL(f, ColorHSL(0.25f, 0.5f, 0.75f));
  ASSERT_EQ(f.Size(), 12u);
  f.Data().resize(8);
  ColorHSL c(9, 9, 9);
  EXPECT_THROW(ReadColorHSL(f, c), std::runtime_error);
  EXPECT_EQ(c, ColorHSL(0.25f, 0.5f, 9));
}

TEST(MathXNode, FloatsAreStoredWidenedAndReadBackExactly) {
  XNode n;
  n.Clear(false);
  Vec2f v(0.1f, 2.5f);
  XSer(n, v);
  ASSERT_EQ(n.ChildCount(), 2u);
  EXPECT_EQ(n.Child(0)->name, "x");
  EXPECT_EQ(n.Child(0)->AsDouble(), static_cast<double>(0.1f));
  // The double nearest 0.1 differs from 0.1f widened, so this catches a writer that goes through
  // decimal text.
  EXPECT_NE(n.Child(0)->AsDouble(), 0.1);
  n.readMode = 1;
  Vec2f back;
  XSer(n, back);
  EXPECT_EQ(back, Vec2f(0.1f, 2.5f));
}

// Writing does not look for children of the same name. A node that is written again without a
// Clear ends up with duplicates.
TEST(MathXNode, WritingTwiceAppendsAgain) {
  XNode n;
  n.Clear(false);
  Vec3f v(1, 2, 3);
  XSer(n, v);
  XSer(n, v);
  ASSERT_EQ(n.ChildCount(), 6u);
  const char* names[] = {"x", "y", "z", "x", "y", "z"};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(n.Child(i)->name, names[i]);
}

TEST(MathXNode, IntegerConversions) {
  XNode n;
  n.Clear(true);
  n.AddChild("x")->SetInt(4294967297LL);  // low 32 bits: 1
  n.AddChild("y")->SetDouble(2.7);         // truncated: 2
  Vec2i v(9, 9);
  XSer(n, v);
  EXPECT_EQ(v, Vec2i(1, 2));

  XNode u;
  u.Clear(true);
  u.AddChild("x")->SetInt(-1);
  Vec3ui uv(5, 5, 5);
  // The low 32 bits of -1 are all ones, which an unsigned component reads as 4294967295.
  XSer(u, uv);
  EXPECT_EQ(uv, Vec3ui(4294967295u, 5, 5));  // missing y and z unchanged

  XNode w;
  w.Clear(false);
  Vec3ui big(4294967295u, 0, 0);
  XSer(w, big);
  EXPECT_EQ(w.Child(0)->AsInt(), 4294967295LL);  // zero-extended
  Vec3i neg(-3, 0, 0);
  XNode s;
  s.Clear(false);
  XSer(s, neg);
  EXPECT_EQ(s.Child(0)->AsInt(), -3);  // sign-extended
}

TEST(MathXNode, MissingKeysKeepValues) {
  XNode n;
  n.Clear(true);
  n.AddChild("y")->SetDouble(3);
  Vec4f v(9, 9, 9, 9);
  XSer(n, v);
  EXPECT_EQ(v, Vec4f(9, 3, 9, 9));

  XNode c;
  c.Clear(true);
  c.AddChild("r")->SetDouble(0.5);
  c.AddChild("g")->SetDouble(0.25);
  Colorf col(1, 1, 1, 1);
  XSer(c, col);
  EXPECT_EQ(col, Colorf(0.5f, 0.25f, 1, 1));
}

// A matrix is stored as one child per row, named from "row1", and each row holds its components
// like a vector.
TEST(MathXNode, MatrixRowsRoundTripAndPartialRead) {
  XNode n;
  n.Clear(false);
  Mat4f m = Mat4f::RotationXYZ(0.1f, 0.2f, 0.3f) * Mat4f::Translation(Vec3f(1, 2, 3));
  XSer(n, m);
  ASSERT_EQ(n.ChildCount(), 4u);
  EXPECT_EQ(n.Child(3)->name, "row4");
  EXPECT_EQ(n.Child(3)->ChildCount(), 4u);
  // Only the outer node is switched, yet the rows have to be read as well.
  n.readMode = 1;
  // Starting from zero makes a skipped row visible; a default matrix already holds identity rows.
  Mat4f back = Mat4f::Zero();
  XSer(n, back);
  EXPECT_EQ(back, m);

  // Only "row2" present: only row 2 changes.
  XNode p;
  p.Clear(false);
  XNode* row2 = p.AddChild("row2");
  Vec3f r2(7, 8, 9);
  XSer(*row2, r2);
  p.readMode = 1;
  // The default matrix is the identity, so rows 1 and 3 of the expected result are its untouched
  // rows.
  Mat3f m3;
  XSer(p, m3);
  EXPECT_EQ(m3, Mat3f(1, 0, 0, 7, 8, 9, 0, 0, 1));

  // Without "row3" the 4x4 keeps its row 3.
  XNode q;
  q.Clear(false);
  Vec4f r1(5, 5, 5, 5);
  XSer(*q.AddChild("row1"), r1);
  q.readMode = 1;
  Mat4f k;
  XSer(q, k);
  EXPECT_EQ(k.x, r1);
  EXPECT_EQ(k.z, Vec4f(0, 0, 1, 0));
}

TEST(MathXNode, ColoursAndQuaternion) {
  XNode n;
  n.Clear(false);
  Colori c(10, 20, 30, 40);
  XSer(n, c);
  EXPECT_EQ(n.Child(3)->name, "a");
  EXPECT_EQ(n.Child(3)->AsInt(), 40);
  n.readMode = 1;
  Colori back;
  XSer(n, back);
  EXPECT_EQ(back, c);

  XNode h;
  h.Clear(true);
  h.AddChild("l")->SetDouble(0.5);
  // No component has this name, so the child is ignored and causes no error.
  h.AddChild("big")->SetInt(300);
  ColorHSL hsl(0.1f, 0.2f, 0.3f);
  XSer(h, hsl);
  EXPECT_EQ(hsl, ColorHSL(0.1f, 0.2f, 0.5f));

  XNode ci;
  ci.Clear(true);
  ci.AddChild("g")->SetInt(300);  // low 8 bits
  Colori wrapped(0, 0, 0, 0);
  XSer(ci, wrapped);
  // 300 is 256 + 44, and only the 44 fits in the byte.
  EXPECT_EQ(wrapped.g, 44);

  XNode q;
  q.Clear(false);
  Quatf quat(0.1f, 0.2f, 0.3f, 0.9f);
  XSer(q, quat);
  EXPECT_EQ(q.Child(3)->name, "w");
  q.readMode = 1;
  Quatf qb;
  XSer(q, qb);
  EXPECT_EQ(qb, quat);
}

}  // namespace
}  // namespace yq
