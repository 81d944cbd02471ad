// Rectangles and ranges: their geometry rules, conversions, text forms, and their
// stored XNode and XFile forms (exact layouts, missing keys, short reads).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core/Script/Math/MathSerialize.h"
#include "Core/Script/Math/Range.h"
#include "Core/Script/Math/Rect.h"
#include "Core/XFile.h"
#include "Core/XNode.h"

namespace yq {
namespace {

// NaN compares unequal to everything, itself included, so where a result holds one the tests look
// at raw bytes or call std::isnan instead of using EXPECT_EQ.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::vector<uint8_t> Bytes(const XFile& f) { return {f.Bytes(), f.Bytes() + f.Size()}; }

// Comparing object bytes sees what operator== hides, such as NaN bits or the sign of a zero. V has
// to be trivially copyable for the memcpy, and padding inside it would make the comparison
// unreliable.
template <class V>
std::vector<uint8_t> RawOf(const V& v) {
  std::vector<uint8_t> b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

// --- rectangles ----------------------------------------------------------------

TEST(Rect, DefaultsAndConstructors) {
  const Rectf d;
  EXPECT_EQ(d, Rectf(0, 0, 0, 0));
  const Recti di;
  EXPECT_EQ(di, Recti(0, 0, 0, 0));
  const Rectf r(Vec2f(1, 2), Vec2f(3, 4));
  EXPECT_EQ(r.p1, Vec2f(1, 2));
  EXPECT_EQ(r.p2, Vec2f(3, 4));
  EXPECT_EQ(r, Rectf(1, 2, 3, 4));
}

TEST(Rect, SizeMayBeNegative) {
  const Rectf r(5, 1, 2, 4);  // swapped x corners are a legal value
  EXPECT_EQ(r.Size(), Vec2f(-3, 3));
  EXPECT_EQ(r.SizeX(), -3.0f);
  EXPECT_EQ(r.SizeY(), 3.0f);
  const Recti i(1, 2, 4, -6);
  EXPECT_EQ(i.Size(), Vec2i(3, -8));
  EXPECT_EQ(i.SizeX(), 3);
  EXPECT_EQ(i.SizeY(), -8);
}

// The same corners can give two answers. (0,0,1,0) has no height, so the float form accepts it
// because 0 <= 0, while the integer form needs 0 < 0 and rejects it.
TEST(Rect, ValidityIsInclusiveForFloatStrictForInt) {
  struct Case {
    float x1, y1, x2, y2;
    bool floatValid, intValid;
  };
  const Case cases[] = {
      {0, 0, 0, 0, true, false},  // empty: a float point still counts
      {0, 0, 1, 1, true, true},   {0, 0, 1, 0, true, false}, {0, 0, 0, 1, true, false},
      {1, 0, 0, 1, false, false}, {0, 1, 1, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << "," << c.x2 << "," << c.y2);
    EXPECT_EQ(Rectf(c.x1, c.y1, c.x2, c.y2).IsValid(), c.floatValid);
    EXPECT_EQ(Recti(int(c.x1), int(c.y1), int(c.x2), int(c.y2)).IsValid(), c.intValid);
  }
  // A NaN corner makes its ordering test false, so the rectangle is invalid. A check phrased as
  // "not greater than" would let it through.
  EXPECT_FALSE(Rectf(0, 0, kNaN, 1).IsValid());
}

// Two rectangles overlap when no axis separates them, and equality counts as separation: (1,0,2,1)
// begins at x = 1, exactly where the unit square ends.
TEST(Rect, OverlapsExcludesTouchingEdges) {
  const Rectf unit(0, 0, 1, 1);
  struct Case {
    Rectf other;
    bool overlaps;
  };
  const Case cases[] = {
      {Rectf(1, 0, 2, 1), false},          // shares the right edge
      {Rectf(0, 1, 1, 2), false},          // shares the top edge
      {Rectf(-1, -1, 0, 0), false},        // shares a corner
      {Rectf(0.5f, 0.5f, 2, 2), true},     // partly covers
      {Rectf(0.25f, 0.25f, 0.5f, 0.5f), true},  // inside
      {Rectf(-5, -5, 5, 5), true},         // around
      {Rectf(2, 2, 3, 3), false},          // apart
      {Rectf(0, 0, kNaN, 1), true},        // NaN fails every separating test
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToString(c.other));
    EXPECT_EQ(unit.Overlaps(c.other), c.overlaps);
    // The question is also asked the other way round, because the answer must not depend on which
    // rectangle is the receiver, even with a NaN corner.
    EXPECT_EQ(c.other.Overlaps(unit), c.overlaps);
  }
}

// Here each bound has to hold for the result to be true, so a NaN on either side gives false. That
// is the opposite of Overlaps, where NaN ends in true.
TEST(Rect, InsideIncludesEdges) {
  const Rectf unit(0, 0, 1, 1);
  EXPECT_TRUE(unit.Inside(unit));
  EXPECT_TRUE(Rectf(0, 0.25f, 1, 0.5f).Inside(unit));
  EXPECT_FALSE(unit.Inside(Rectf(0, 0, 1, 0.99f)));
  EXPECT_TRUE(unit.Inside(Rectf(-1, -1, 2, 2)));
  EXPECT_FALSE(Rectf(-1, -1, 2, 2).Inside(unit));
  EXPECT_FALSE(Rectf(0, 0, kNaN, 1).Inside(Rectf(-9, -9, 9, 9)));
  EXPECT_FALSE(unit.Inside(Rectf(kNaN, 0, 1, 1)));
}

// The steps build on each other, so each expectation starts from the rectangle the previous one
// confirmed. The coordinates are exact in binary, which is why EXPECT_EQ is enough for floats.
TEST(Rect, MovesInPlace) {
  Rectf r(0, 0, 2, 4);
  r.MoveX(1.5f);
  EXPECT_EQ(r, Rectf(1.5f, 0, 3.5f, 4));
  r.MoveY(-1);
  EXPECT_EQ(r, Rectf(1.5f, -1, 3.5f, 3));
  r.Move(Vec2f(-1.5f, 1));
  EXPECT_EQ(r, Rectf(0, 0, 2, 4));
  // MoveTo places the centre, not the first corner. The size is (2, 4), so half of it on each side
  // of the origin gives (-1,-2) and (1,2).
  r.MoveTo(Vec2f(0, 0));
  EXPECT_EQ(r, Rectf(-1, -2, 1, 2));
  r.MoveTo(Vec2f(10, -3));
  EXPECT_EQ(r, Rectf(9, -5, 11, -1));
  EXPECT_EQ(r.Size(), Vec2f(2, 4));

  Rectf swapped(4, 0, 0, 2);  // centre (2, 1); size kept negative
  swapped.MoveTo(Vec2f(0, 0));
  // Half of the size (-4, 2) is (-2, 1). Subtracting it from the new centre puts the first corner
  // at x = 2 and adding it puts the second at -2, so the corners stay swapped.
  EXPECT_EQ(swapped, Rectf(2, -1, -2, 1));
}

TEST(Rect, ClampPointOrderAndNaN) {
  const Rectf r(0, 0, 10, 10);
  Vec2f p(-1, 20);
  r.ClampPoint(p);
  EXPECT_EQ(p, Vec2f(0, 10));
  Vec2f in(3, 4);
  r.ClampPoint(in);
  EXPECT_EQ(in, Vec2f(3, 4));
  Vec2f edge(10, 0);
  r.ClampPoint(edge);
  EXPECT_EQ(edge, Vec2f(10, 0));

  // With swapped corners the upper bound is applied last and wins.
  const Rectf swapped(10, 10, 0, 0);
  // The lower bound lifts 5 to 10, then the upper bound brings it down to 0.
  Vec2f q(5, 5);
  swapped.ClampPoint(q);
  EXPECT_EQ(q, Vec2f(0, 0));

  // NaN fails both bound comparisons and therefore passes through, while y is still clamped on its
  // own.
  Vec2f n(kNaN, 20);
  r.ClampPoint(n);
  EXPECT_TRUE(std::isnan(n.x));
  EXPECT_EQ(n.y, 10.0f);
}

TEST(Rect, TextFormsUseShortestFloatsAndTheRectName) {
  EXPECT_EQ(ToString(Rectf(0, 0.5f, 1, 2)), "Rect(0,0.5,1,2)");
  EXPECT_EQ(ToString(Rectf(0.1f, -3, 1e20f, 0)), "Rect(0.1,-3,1e+20,0)");
  EXPECT_EQ(ToString(Recti(1, 2, 3, 4)), "Rect(1,2,3,4)");
  // The literal 2147483648 does not fit an int, so the minimum is spelled -2147483647 - 1 to keep
  // the expression an int.
  EXPECT_EQ(ToString(Recti(-2147483647 - 1, 0, 0, 2147483647)), "Rect(-2147483648,0,0,2147483647)");
}

// --- ranges ---------------------------------------------------------------------

TEST(Range, DefaultsAndNoOrderEnforced) {
  EXPECT_EQ(Rangef(), Rangef(0, 0));
  EXPECT_EQ(Rangei(), Rangei(0, 0));
  // Reversed bounds are kept as given: nothing sorts or swaps them.
  const Rangef r(5, -5);
  EXPECT_EQ(r.a, 5.0f);
  EXPECT_EQ(r.b, -5.0f);
}

TEST(Range, ToRangeiTruncatesTowardZero) {
  EXPECT_EQ(ToRangei(Rangef(-1.75f, 2.5f)), Rangei(-1, 2));
  EXPECT_EQ(ToRangei(Rangef(-0.5f, 0.99f)), Rangei(0, 0));
  // Both values are exact floats, so no rounding blurs the result: 1e10 is 9765625 * 2^10, and
  // that factor fits in the 24-bit significand.
  EXPECT_EQ(ToRangei(Rangef(16777216.0f, -1e10f)), Rangei(16777216, -10000000000LL));
}

// Casting NaN or an out-of-range float to an integer is undefined in C++, so these inputs need
// fixed results before any cast: NaN becomes 0 and the rest go to the nearer limit.
TEST(Range, ToRangeiPinsNaNAndOutOfRangeBounds) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(ToRangei(Rangef(kNaN, -kNaN)), Rangei(0, 0));
  EXPECT_EQ(ToRangei(Rangef(inf, -inf)), Rangei(kMax, kMin));
  // 1e19 is finite but lies past 2^63, about 9.22e18, so it saturates just like infinity.
  EXPECT_EQ(ToRangei(Rangef(1e19f, -1e19f)), Rangei(kMax, kMin));
  EXPECT_EQ(ToRangei(Rangef(-9223372036854775808.0f, 0)), Rangei(kMin, 0));  // -2^63 fits exactly
  // The largest float below 2^63 converts exactly.
  const float below = std::nextafter(9223372036854775808.0f, 0.0f);
  // Floats just under 2^63 are 2^39 apart, so this one is 2^63 - 2^39. It is in range, which makes
  // the plain cast a valid reference value.
  EXPECT_EQ(TruncateToInt64(below), static_cast<int64_t>(below));
}

// Above 2^24 neighbouring floats are 2 apart, so odd integers are ties that go to the even
// significand: 16777217 falls to 16777216, but 16777219 rises to 16777220.
TEST(Range, ToRangeRoundsToNearestFloat) {
  EXPECT_EQ(ToRange(Rangei(16777217, 0)), Rangef(16777216.0f, 0));
  EXPECT_EQ(ToRange(Rangei(16777219, -16777219)), Rangef(16777220.0f, -16777220.0f));
  EXPECT_EQ(ToRange(Rangei(std::numeric_limits<int64_t>::max(), 3)), Rangef(9223372036854775808.0f, 3));
}

TEST(Range, TextForms) {
  EXPECT_EQ(ToString(Rangef(0.5f, 1)), "Range(0.5,1)");
  EXPECT_EQ(ToString(Rangef(0.1f, -2.25f)), "Range(0.1,-2.25)");
  EXPECT_EQ(ToString(Rangei(1, 2)), "Range(1,2)");
  EXPECT_EQ(ToString(Rangei(-9000000000LL, 9000000000LL)), "Range(-9000000000,9000000000)");
}

// --- binary forms ---------------------------------------------------------------

// Reading from a buffer one byte short fails with the loader's text and moves
// neither the read position nor any part of the value.
template <class V>
void ExpectShortReadFails(size_t size, V original) {
  // The size passed in must be the stored size and at least 1, since size - 1 would wrap at 0.
  // Half the size ends on a component boundary for the types used here, which would expose a
  // reader that stores fields one by one.
  for (size_t have : {size_t{0}, size / 2, size - 1}) {
    SCOPED_TRACE(have);
    // The filler byte occurs in none of the originals passed in, so even a partial write shows up
    // in the RawOf comparison.
    XFile f(std::string(have, '\x7f'));
    V v = original;
    try {
      XFileRead(f, v);
      // ADD_FAILURE does not stop the function, so position and value are still checked after a
      // read that wrongly succeeds.
      ADD_FAILURE() << "no exception for " << have << " bytes";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "XFile: File data load failed.");
    }
    EXPECT_EQ(f.GetReadPos(), 0u);
    EXPECT_EQ(RawOf(v), RawOf(original));
  }
}

// A round trip cannot notice writer and reader changing together, so the literal bytes fix the
// format. For example 1.0f is 0x3F800000 and is stored low byte first as 00 00 80 3F.
TEST(RectRangeXFile, ExactBytes) {
  XFile rf;
  XFileWrite(rf, Rectf(1, -2, 0.5f, 0));
  EXPECT_EQ(Bytes(rf), (std::vector<uint8_t>{0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0,  //
                                             0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x00}));
  XFile ri;
  // The four bytes of 0x01020304 all differ, so a wrong byte order within a word cannot go
  // unnoticed.
  XFileWrite(ri, Recti(1, -1, 0x01020304, 0));
  EXPECT_EQ(Bytes(ri), (std::vector<uint8_t>{0x01, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,  //
                                             0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0}));
  XFile gf;
  XFileWrite(gf, Rangef(1, -2));
  EXPECT_EQ(Bytes(gf), (std::vector<uint8_t>{0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0}));
  XFile gi;
  // Integer ranges store 64-bit bounds and take 16 bytes, twice as many as float ranges.
  XFileWrite(gi, Rangei(0x0102030405060708LL, -2));
  EXPECT_EQ(Bytes(gi), (std::vector<uint8_t>{0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  //
                                             0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(RectRangeXFile, RoundTripsAndShortReads) {
  {
    XFile f;
    const Rectf r(0.1f, -1e30f, kNaN, 3);
    XFileWrite(f, r);
    Rectf back;
    XFileRead(f, back);
    EXPECT_EQ(f.GetReadPos(), 16u);
    EXPECT_EQ(RawOf(back), RawOf(r));  // the NaN's bits too
    ExpectShortReadFails(16, Rectf(9, 8, 7, 6));
  }
  {
    XFile f;
    XFileWrite(f, Recti(-5, 6, 2147483647, -2147483647 - 1));
    Recti back;
    XFileRead(f, back);
    EXPECT_EQ(back, Recti(-5, 6, 2147483647, -2147483647 - 1));
    ExpectShortReadFails(16, Recti(9, 8, 7, 6));
  }
  {
    XFile f;
    XFileWrite(f, Rangef(-0.25f, 7));
    Rangef back;
    XFileRead(f, back);
    EXPECT_EQ(back, Rangef(-0.25f, 7));
    ExpectShortReadFails(8, Rangef(3, 4));  // 4 bytes: a is not stored either
  }
  {
    // Bounds beyond 32 bits come back unchanged.
    XFile f;
    const Rangei big(std::numeric_limits<int64_t>::min(), 0x123456789ALL);
    XFileWrite(f, big);
    Rangei back;
    XFileRead(f, back);
    EXPECT_EQ(back, big);
    ExpectShortReadFails(16, Rangei(3, 4));
  }
}

// The stream carries no type tags, so reads must follow the order of the writes. The three values
// take 8, 16 and 16 bytes, and nothing may be left over.
TEST(RectRangeXFile, ReadsContinueAtThePosition) {
  XFile f;
  XFileWrite(f, Rangef(1, 2));
  XFileWrite(f, Recti(3, 4, 5, 6));
  XFileWrite(f, Rangei(7, 8));
  Rangef a;
  Recti b;
  Rangei c;
  XFileRead(f, a);
  XFileRead(f, b);
  XFileRead(f, c);
  EXPECT_EQ(a, Rangef(1, 2));
  EXPECT_EQ(b, Recti(3, 4, 5, 6));
  EXPECT_EQ(c, Rangei(7, 8));
  EXPECT_EQ(f.Remaining(), 0u);
}

// --- XNode forms -----------------------------------------------------------------

struct Child {
  const char* name;
  XNode::Kind kind;
};

void ExpectChildren(XNode& n, std::initializer_list<Child> expect) {
  // ASSERT leaves this helper on a count mismatch, so the loop does not ask for children that are
  // not there. It returns from the helper only, and the calling test carries on.
  ASSERT_EQ(n.ChildCount(), expect.size());
  size_t i = 0;
  for (const Child& c : expect) {
    EXPECT_EQ(n.Child(i)->name, c.name) << i;
    EXPECT_EQ(n.Child(i)->GetKind(), c.kind) << c.name;
    ++i;
  }
}

TEST(RectRangeXNode, RectChildrenInOrderWithTheirKinds) {
  XNode n;
  // The flag given to Clear sets the direction XSer takes: false makes it write children, true
  // makes it read them.
  n.Clear(false);
  Rectf r(0.1f, 2, -3, 4.5f);
  XSer(n, r);
  ExpectChildren(n, {{"x", XNode::Double}, {"y", XNode::Double}, {"xx", XNode::Double}, {"yy", XNode::Double}});
  EXPECT_EQ(n.Child(0)->AsDouble(), static_cast<double>(0.1f));  // widened exactly
  // Turning the node round through readMode keeps the children just written, so the same XSer call
  // now reads them back.
  n.readMode = 1;
  Rectf back;
  XSer(n, back);
  EXPECT_EQ(back, r);

  XNode m;
  m.Clear(false);
  Recti ri(-1, 2, -2147483647 - 1, 4);
  XSer(m, ri);
  ExpectChildren(m, {{"x", XNode::Int}, {"y", XNode::Int}, {"xx", XNode::Int}, {"yy", XNode::Int}});
  EXPECT_EQ(m.Child(2)->AsInt(), -2147483648LL);  // sign-extended
  m.readMode = 1;
  Recti backi;
  XSer(m, backi);
  EXPECT_EQ(backi, ri);
}

// Children are found by name and an absent one leaves its field alone, so callers can fill in
// defaults before reading. An empty node changes nothing.
TEST(RectRangeXNode, MissingChildrenKeepTheirFields) {
  XNode n;
  n.Clear(true);
  n.AddChild("xx")->SetDouble(7);
  n.AddChild("yy")->SetDouble(8.5);
  Rectf r(1, 2, 3, 4);
  XSer(n, r);
  EXPECT_EQ(r, Rectf(1, 2, 7, 8.5f));

  XNode m;
  m.Clear(true);
  m.AddChild("y")->SetInt(-9);
  Recti ri(1, 2, 3, 4);
  XSer(m, ri);
  EXPECT_EQ(ri, Recti(1, -9, 3, 4));

  XNode g;
  g.Clear(true);
  g.AddChild("b")->SetDouble(0.75);
  Rangef rf(5, 6);
  XSer(g, rf);
  EXPECT_EQ(rf, Rangef(5, 0.75f));

  XNode e;
  e.Clear(true);
  Rangei empty(11, 12);
  XSer(e, empty);
  EXPECT_EQ(empty, Rangei(11, 12));
}

TEST(RectRangeXNode, RangeKindsAndWideIntegers) {
  XNode n;
  n.Clear(false);
  Rangef r(-0.1f, 3);
  XSer(n, r);
  ExpectChildren(n, {{"a", XNode::Double}, {"b", XNode::Double}});
  n.readMode = 1;
  Rangef back;
  XSer(n, back);
  EXPECT_EQ(back, r);

  XNode m;
  m.Clear(false);
  Rangei big(-0x7FFFFFFFFFFFLL, std::numeric_limits<int64_t>::max());
  XSer(m, big);
  ExpectChildren(m, {{"a", XNode::Int}, {"b", XNode::Int}});
  m.readMode = 1;
  Rangei backi;
  XSer(m, backi);
  EXPECT_EQ(backi, big);  // beyond 32 bits, unchanged
}

// Narrowing drops the high bits instead of saturating, and a Double child is accepted for an
// integer field. The fields without a child, y and xx, keep their 9.
TEST(RectRangeXNode, IntegerRectKeepsLowBitsOfWideValues) {
  XNode n;
  n.Clear(true);
  n.AddChild("x")->SetInt(4294967297LL);  // low 32 bits: 1
  n.AddChild("yy")->SetDouble(-2.7);      // truncated toward zero
  Recti r(9, 9, 9, 9);
  XSer(n, r);
  EXPECT_EQ(r, Recti(1, 9, 9, -2));
}

}  // namespace
}  // namespace yq
