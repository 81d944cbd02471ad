// Stream text forms of the core value types.
#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>

#include "Core/ValueText.h"

namespace yq {
namespace {

// Numbers follow default stream formatting: bools print as 0 or 1 and doubles get six significant
// digits, so 3.14159265 becomes 3.14159. 100000 still fits in six digits, while 2000000 needs
// seven and turns into 2e+06.
TEST(ValueText, Vectors) {
    EXPECT_EQ(StreamText(TVector3<bool>(true, false, true)), "[1, 0, 1]");
    EXPECT_EQ(StreamText(TVector2<double>(0.1, 2000000.0)), "[0.1, 2e+06]");
    EXPECT_EQ(StreamText(TVector2<uint32_t>(0u, 4294967295u)), "[0, 4294967295]");
    EXPECT_EQ(StreamText(TVector2<bool>(false, true)), "[0, 1]");
    EXPECT_EQ(StreamText(TVector3<int32_t>(-1, 0, 2147483647)), "[-1, 0, 2147483647]");
    EXPECT_EQ(StreamText(TVector3<uint32_t>(1u, 2u, 3u)), "[1, 2, 3]");
    EXPECT_EQ(StreamText(TVector3<double>(3.14159265, 100000.0, 1e-05)), "[3.14159, 100000, 1e-05]");
    // Written as a subtraction because 2147483648 does not fit in a 32-bit int literal.
    EXPECT_EQ(StreamText(TVector4<int32_t>(-2147483647 - 1, 1, 2, 3)), "[-2147483648, 1, 2, 3]");
    EXPECT_EQ(StreamText(TVector4<uint32_t>(9u, 8u, 7u, 6u)), "[9, 8, 7, 6]");
    EXPECT_EQ(StreamText(TVector4<double>(0.5, -0.25, 1234567.0, 1e100)), "[0.5, -0.25, 1.23457e+06, 1e+100]");
    EXPECT_EQ(StreamText(TVector4<bool>(true, true, false, true)), "[1, 1, 0, 1]");
}

// Default construction gives the identity. Unlike a vector, a matrix ends with a newline, after
// the last row too.
TEST(ValueText, IdentityMatrix3EndsEveryLine) {
    EXPECT_EQ(StreamText(TMatrix3<float>()), "[1, 0, 0]\n[0, 1, 0]\n[0, 0, 1]\n");
    EXPECT_EQ(StreamText(TMatrix3<double>()), "[1, 0, 0]\n[0, 1, 0]\n[0, 0, 1]\n");
}

TEST(ValueText, MatricesInStorageOrder) {
    const TMatrix4<float> m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16.5f);
    EXPECT_EQ(StreamText(m), "[1, 2, 3, 4]\n[5, 6, 7, 8]\n[9, 10, 11, 12]\n[13, 14, 15, 16.5]\n");
    const TMatrix4<double> d(TVector4<double>(0.1, 0, 0, 0), TVector4<double>(0, 1e-07, 0, 0),
                             TVector4<double>(0, 0, 1, 0), TVector4<double>(1, 2, 3, 1));
    EXPECT_EQ(StreamText(d), "[0.1, 0, 0, 0]\n[0, 1e-07, 0, 0]\n[0, 0, 1, 0]\n[1, 2, 3, 1]\n");
    const TMatrix3x4<float> a(TVector4<float>(1, 2, 3, 4), TVector4<float>(5, 6, 7, 8),
                              TVector4<float>(9, 10, 11, 12));
    EXPECT_EQ(StreamText(a), "[1, 2, 3, 4]\n[5, 6, 7, 8]\n[9, 10, 11, 12]\n");
    const TMatrix3x4<double> b(TVector4<double>(-1, 0, 0, 0.5), TVector4<double>(0, -1, 0, 0),
                               TVector4<double>(0, 0, -1, 0));
    EXPECT_EQ(StreamText(b), "[-1, 0, 0, 0.5]\n[0, -1, 0, 0]\n[0, 0, -1, 0]\n");
    // Replacing r.x changes the first printed line, so x is the first stored row; the other two
    // keep their identity values.
    TMatrix3<float> r;
    r.x = TVector3<float>(0.5f, 0.25f, 0.125f);
    EXPECT_EQ(StreamText(r), "[0.5, 0.25, 0.125]\n[0, 1, 0]\n[0, 0, 1]\n");
}

TEST(ValueText, Colours) {
    EXPECT_EQ(StreamText(Colori(255, 0, 0, 255)), "Color(255, 0, 0, 255)");
    // Channels must print as numbers: streamed as characters, 65 would appear as 'A' and 10 as a
    // line break.
    EXPECT_EQ(StreamText(Colori(1, 65, 10, 0)), "Color(1, 65, 10, 0)");
    EXPECT_EQ(StreamText(ColorHSL(0.5f, 1.0f, 0.25f)), "ColorHSL(0.5, 1, 0.25)");
}

TEST(ValueText, OperatorsFollowTheCallersStreamSettings) {
    // The operators only write; a stream set up by the caller formats the numbers.
    std::ostringstream os;
    // Fixed with two decimals turns 1/3 into 0.33, so the operator must not set a precision of its
    // own.
    os << std::fixed << std::setprecision(2) << TVector3<double>(1.0, 2.5, 1.0 / 3.0);
    EXPECT_EQ(os.str(), "[1.00, 2.50, 0.33]");
    std::ostringstream hex;
    // The plain 255 after the vector also prints as ff, which shows that the operator leaves the
    // caller's hex flag set.
    hex << std::hex << TVector2<uint32_t>(255u, 16u) << ' ' << 255;
    EXPECT_EQ(hex.str(), "[ff, 10] ff");
}

} // namespace
} // namespace yq
