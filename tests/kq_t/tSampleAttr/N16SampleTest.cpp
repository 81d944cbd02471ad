/*
 * Tests a 16-bit packing of unit directions and the maps that take each packed code to its nearest
 * sample in a subset. The packing tests stand alone, while the map tests need the sample set
 * ready, because their expected values come from its search. Maps are kept in static storage and
 * stay for later calls, so what one test builds is visible to the next.
 */
#include "HUSetTestEnv.h"

#include "kq_t/TLogStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using YQ_SAMPLE_ATTR::_HUSet;
using YQ_SAMPLE_ATTR::_N16Sample;
using YQ_SAMPLE_ATTR::DecodePackedNormal16;
using YQ_SAMPLE_ATTR::EncodePackedNormal16;
using YQ_SAMPLE_ATTR::Vec3f;

namespace {

std::string gLog;
void CaptureLog(const char* t) { gLog += t; }

// The low seven bits hold x with 64 as the middle, the next eight hold y with 128 as the middle,
// and the top bit marks negative z. So (0, 0, 1) is 128 * 128 + 64 = 16448, and (0, 0, -1) adds
// 32768 to give 49216.
TEST(PackedNormal16, KnownEncodings) {
    struct Case { Vec3f d; std::uint16_t code; };
    for (const Case& c : {Case{{0, 1, 0}, 32704}, Case{{0, 0, 1}, 16448}, Case{{0, 0, -1}, 49216},
                          Case{{1, 0, 0}, 16511}, Case{{-1, 0, 0}, 16385}, Case{{0, -1, 0}, 192}}) {
        EXPECT_EQ(EncodePackedNormal16(c.d), c.code) << c.d.x << "," << c.d.y << "," << c.d.z;
    }
}

TEST(PackedNormal16, KnownDecodings) {
    const Vec3f up = DecodePackedNormal16(32704);
    EXPECT_NEAR(up.x, 0.0f, 1e-6f);
    EXPECT_NEAR(up.y, 1.0f, 1e-6f);
    EXPECT_NEAR(up.z, 0.0f, 2e-3f);
    const Vec3f xAxis = DecodePackedNormal16(16511);
    EXPECT_NEAR(xAxis.x, 1.0f, 1e-6f);
    EXPECT_NEAR(xAxis.y, 0.0f, 1e-6f);
    EXPECT_NEAR(xAxis.z, 0.0f, 1e-3f);
    // k = 0 lies just beyond -1 and still decodes to a unit direction.
    const Vec3f low = DecodePackedNormal16(64);
    // Code 64 has the x field at its middle and the y field at 0, a value the encoder does not
    // produce.
    EXPECT_NEAR(low.x * low.x + low.y * low.y + low.z * low.z, 1.0f, 1e-5f);
    EXPECT_LT(low.y, -0.999f);
}

TEST(PackedNormal16, PolesScaleXByTheMinimumRadius) {
    // At y = +-1 the latitude radius is clamped to 0.001: x / 0.001 is what is encoded.
    const std::uint16_t c = EncodePackedNormal16(Vec3f(0.0005f, 1.0f, 0.0f));
    EXPECT_EQ(c >> 7 & 0xFF, 255);
    const Vec3f d = DecodePackedNormal16(c);
    // 0.0005 / 0.001 is 0.5, which is stored as x; decoding scales it by the small radius again
    // and comes back near 0.0005.
    EXPECT_NEAR(d.x, 0.0005f, 0.0001f);
}

TEST(PackedNormal16, RoundTripStaysClose) {
    std::mt19937 rng(99);
    std::normal_distribution<float> n(0.0f, 1.0f);
    float worst = 1.0f;
    for (int i = 0; i < 20000; ++i) {
        float x = n(rng), y = n(rng), z = n(rng);
        const float l = std::sqrt(x * x + y * y + z * z);
        x /= l; y /= l; z /= l;
        const std::uint16_t c = EncodePackedNormal16(Vec3f(x, y, z));
        // Neither field may be 0, which also keeps code 0 free of any direction.
        EXPECT_NE(c & 0x7F, 0);
        EXPECT_NE(c >> 7 & 0xFF, 0);
        const Vec3f d = DecodePackedNormal16(c);
        // The dot product of two unit vectors is the cosine of the angle between them, so the
        // smallest one marks the largest error.
        worst = std::min(worst, d.x * x + d.y * y + d.z * z);
    }
    EXPECT_GT(worst, std::cos(5.0f * 3.1415927f / 180.0f)); // within 5 degrees
    // Bad input encodes to a valid code rather than undefined arithmetic.
    const std::uint16_t bad = EncodePackedNormal16(Vec3f(NAN, 2.0f, -1.0f));
    EXPECT_NE(bad & 0x7F, 0);
}

class SubsetMaps : public ::testing::Test {
protected:
    static void SetUpTestSuite() { hutest::EnsureReady(); }
};

TEST_F(SubsetMaps, PowerRangeIsChecked) {
    gLog.clear();
    auto old = LegacyLog().GetCallback();
    LegacyLog().SetCallback(&CaptureLog);
    // These checks do not stop the test on failure, so the earlier log callback is always put back
    // below.
    EXPECT_EQ(_N16Sample::_NLUT::_InitHUSubsetMap(7), -1);
    EXPECT_EQ(_N16Sample::_NLUT::_InitHUSubsetMap(17), -1);
    LegacyLog().SetCallback(old);
    const std::string msg = "Error: _N16Sample::_NLUT::_InitHUSubsetMap: Can't init _N16Sample to "
                            "hyperuniform subset map of size=";
    EXPECT_EQ(gLog, msg + "7, hyperuniform set size pow range is <8, 16>.\n" + msg +
                        "17, hyperuniform set size pow range is <8, 16>.\n");
}

TEST_F(SubsetMaps, MapHoldsTheNearestSampleOfEveryCode) {
    ASSERT_EQ(_N16Sample::_NLUT::_InitHUSubsetMap(12), 0);
    const std::uint16_t* map = _N16Sample::_NLUT::GetMap(12);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(_N16Sample::_NLUT::_InitHUSubsetMap(12), 0); // exists: nothing rebuilt
    EXPECT_EQ(_N16Sample::_NLUT::GetMap(12), map);
    EXPECT_EQ(_N16Sample::s_Maps[12 - 8].size, 4096);
    EXPECT_EQ(_N16Sample::s_Maps[12 - 8].pow, 12);
    // Code 0 maps to entry 0, which is not a sample the search can return.
    EXPECT_EQ(map[0], 0);
    // Each check costs a search, so only every 97th code is tried; the odd step still varies the
    // low bits.
    for (int c = 1; c < 65536; c += 97) {
        const Vec3f d = DecodePackedNormal16(std::uint16_t(c));
        EXPECT_EQ(map[c], std::uint16_t(_HUSet::FindClosestSample(d, 12))) << c;
        EXPECT_LT(map[c], 4096);
    }
    ASSERT_EQ(_N16Sample::_NLUT::_InitHUSubsetMap(8), 0);
    EXPECT_EQ(_N16Sample::_NLUT::GetMap(8)[0], 0);
    // Holds only while nothing else in the same process has asked for the map of power 9.
    EXPECT_EQ(_N16Sample::_NLUT::GetMap(9), nullptr); // not requested
}

} // namespace
