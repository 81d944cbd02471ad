/*
 * Checks a static table of sample directions: its fingerprint, how entries decode, how evenly its
 * subsets spread, whether the cell search agrees with brute force, and how files are loaded and
 * saved. The table is shared static state, made ready before the first test of a fixture suite
 * runs. The file tests overwrite it, so their fixture copies it first and puts it back afterwards.
 * A subset of power p is entries 1 to 2^p - 1; entry 0 is never an answer.
 */
#include "HUSetTestEnv.h"

#include "kq_t/Crc32.h"
#include "kq_t/TLogStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

using YQ_SAMPLE_ATTR::_HUSet;
using YQ_SAMPLE_ATTR::_SampleLookupHT;
using YQ_SAMPLE_ATTR::Vec3f;

namespace {

// Squared distance orders pairs as the true distance does, and using one function for both sides
// lets the tests compare results for exact equality.
float Dist2(const Vec3f& a, const Vec3f& b) {
    const float x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
    return x * x + y * y + z * z;
}

// Three independent normal values favour no direction, so scaling them to length 1 spreads the
// results uniformly over the sphere.
Vec3f RandomDirection(std::mt19937& rng) {
    std::normal_distribution<float> n(0.0f, 1.0f);
    for (;;) {
        const float x = n(rng), y = n(rng), z = n(rng);
        const float l = std::sqrt(x * x + y * y + z * z);
        // A very short vector is drawn again, since dividing by a length near zero would lose the
        // direction.
        if (l > 1e-3f) return Vec3f(x / l, y / l, z / l);
    }
}

std::string gLog;
// Appends, so several messages run together; a test clears gLog before the step whose exact output
// it checks.
void CaptureLog(const char* t) { gLog += t; }

class HUSet : public ::testing::Test {
protected:
    static void SetUpTestSuite() { hutest::EnsureReady(); }
    // EnsureReady drops the result of Init, so a set that failed to load or generate shows up
    // here, and the test body is then not run.
    void SetUp() override { ASSERT_TRUE(_HUSet::IsReady()); }
};

TEST_F(HUSet, FingerprintIsTheTablesCrc) {
    std::uint32_t crc;
    Crc32::Reset(crc);
    // The checksum covers the raw bytes of the whole array, entry 0 included.
    Crc32::Update(crc, _HUSet::s_Samples, sizeof _HUSet::s_Samples);
    EXPECT_EQ(_HUSet::GetFingerprint(), crc);
    EXPECT_NE(crc, 0u);
}

// Uses no fixture, so these values must hold whether or not the set has been made ready.
TEST(HUSetParams, StartValues) {
    EXPECT_EQ(_HUSet::s_Params[0], 0.0f);
    EXPECT_EQ(_HUSet::s_Params[1], 65536.0f);
    EXPECT_EQ(_HUSet::s_Params[2], 0.0f);
    EXPECT_EQ(_HUSet::s_Params[3], 16384000.0f);
}

TEST_F(HUSet, DecodingFollowsParity) {
    const Vec3f e0 = _HUSet::GetSample(0);
    EXPECT_NEAR(e0.x, -1.0f, 1e-6f);
    EXPECT_NEAR(e0.y, -1.0f, 1e-6f);
    EXPECT_EQ(e0.z, 0.0f);
    EXPECT_EQ(_HUSet::s_Samples[0], 0u);
    // The sign of z comes from the index whatever the stored bits.
    for (std::uint32_t bits : {0u, 0x7FFF7FFFu, 0x12345678u}) {
        EXPECT_LE(_HUSet::DecodeEntry(bits, true).z, 0.0f);
        EXPECT_GE(_HUSet::DecodeEntry(bits, false).z, 0.0f);
    }
    // Starts at 1 because entry 0 decodes to (-1, -1, 0), whose squared length is 2, and would
    // fail the unit-length check.
    for (int i = 1; i < _HUSet::kTableSize; ++i) {
        const Vec3f s = _HUSet::GetSample(i);
        // Odd indices must have z <= 0 and even ones z >= 0; the second operand lets an even index
        // sit exactly at z = 0.
        ASSERT_EQ(s.z <= 0.0f, (i & 1) == 1 || s.z == 0.0f) << i;
        ASSERT_NEAR(s.x * s.x + s.y * s.y + s.z * s.z, 1.0f, 2e-4f) << i;
    }
}

// Every prefix subset is evenly spread: nearest-neighbour distances stay near the
// average spacing (a random set would have many pairs far closer), and the two Z halves
// hold about as many samples each.
TEST_F(HUSet, PrefixSubsetsAreEvenlySpread) {
    for (int p : {8, 9, 10, 11}) {
        const int n = (1 << p) - 1;
        // Shares the sphere's area of 4 pi equally among n samples and takes the side of one
        // share: about 0.222 for n = 255.
        const float spacing = std::sqrt(12.566371f / float(n));
        std::vector<Vec3f> s;
        for (int i = 1; i <= n; ++i) s.push_back(_HUSet::GetSample(i));
        // 10 is more than the sphere's diameter of 2, so the first real distance always replaces
        // it.
        std::vector<float> nearest(std::size_t(n), 10.0f);
        int upper = 0;
        for (int i = 0; i < n; ++i) {
            upper += s[std::size_t(i)].z >= 0.0f;
            for (int j = 0; j < n; ++j)
                if (i != j)
                    nearest[std::size_t(i)] =
                        std::min(nearest[std::size_t(i)], std::sqrt(Dist2(s[std::size_t(i)], s[std::size_t(j)])));
        }
        std::sort(nearest.begin(), nearest.end());
        // After sorting, the front is the closest pair, n / 100 the first percentile and n / 2 the
        // median. For p = 8 these are positions 0, 2 and 127, with limits of about 0.055, 0.111
        // and 0.155.
        EXPECT_GT(nearest[0], 0.25f * spacing) << "p=" << p;
        EXPECT_GT(nearest[std::size_t(n / 100)], 0.5f * spacing) << "p=" << p;
        EXPECT_GT(nearest[std::size_t(n / 2)], 0.7f * spacing) << "p=" << p;
        EXPECT_NEAR(double(upper), n / 2.0, 2.0) << "p=" << p;
    }
}

TEST_F(HUSet, LookupTableSizes) {
    // A bucket count of -1 means that the exact number is not compared; the count must still be
    // odd.
    struct Case { int family, p, resolution, buckets; };
    for (const Case c : {Case{0, 8, 9, 301}, Case{1, 8, 18, 1527}, Case{0, 13, 51, 11781},
                         Case{1, 13, 102, 49027}, Case{0, 16, 144, 97717}, Case{1, 16, 288, -1}}) {
        // Tables are stored from power 8 upwards, so p = 8 is slot 0. In the cases listed, family
        // 1 has twice the resolution of family 0.
        const _SampleLookupHT& ht = _HUSet::s_LookupHTs[c.family][c.p - 8];
        EXPECT_EQ(ht.resolution, c.resolution) << c.family << "/" << c.p;
        if (c.buckets > 0) {
            EXPECT_EQ(ht.bucketCount, c.buckets) << c.family << "/" << c.p;
        }
        EXPECT_EQ(ht.bucketCount % 2, 1);
        EXPECT_EQ(ht.next[0], -1); // entry 0 is never filed
    }
    const _SampleLookupHT& r9 = _HUSet::s_LookupHTs[0][0];
    int cx, cy, cz;
    r9.Cell(Vec3f(1, 0, 0), cx, cy, cz);
    // With resolution 9 the cells run from 0 to 8, so the far edge x = 1 has to fall in the last
    // cell and not in a ninth one past it.
    EXPECT_EQ(cx, 8);
    r9.Cell(Vec3f(-1, 0, 0), cx, cy, cz);
    EXPECT_EQ(cx, 0);
}

// The search finds a sample at the true minimum distance of the subset.
TEST_F(HUSet, NearestSampleMatchesBruteForce) {
    std::mt19937 rng(1234);
    for (int p : {8, 10, 13, 16}) {
        const int n = (1 << p) - 1;
        for (int q = 0; q < 300; ++q) {
            const Vec3f d = RandomDirection(rng);
            const int found = _HUSet::FindClosestSample(d, p);
            ASSERT_GE(found, 1);
            ASSERT_LE(found, n);
            float best = 1e38f;
            for (int i = 1; i <= n; ++i) best = std::min(best, Dist2(_HUSet::GetSample(i), d));
            // Compares distances and not indices, so any of several equally near samples passes.
            // Exact equality works because both sides go through the same arithmetic on the same
            // decoded samples.
            ASSERT_EQ(Dist2(_HUSet::GetSample(found), d), best) << "p=" << p << " query " << q;
        }
    }
}

TEST_F(HUSet, SampleQueriesReturnThemselves) {
    for (int p : {8, 12, 14}) {
        for (int i = 1; i < (1 << p); i += 37) {
            const int found = _HUSet::FindClosestSample(_HUSet::GetSample(i), p);
            EXPECT_EQ(Dist2(_HUSet::GetSample(found), _HUSet::GetSample(i)), 0.0f);
            EXPECT_LE(found, i); // an equal earlier sample may win, never a later one
        }
    }
    // p = 8 never answers with an index beyond its subset.
    std::mt19937 rng(7);
    for (int q = 0; q < 2000; ++q) EXPECT_LE(_HUSet::FindClosestSample(RandomDirection(rng), 8), 255);
}

TEST_F(HUSet, FallbackAddsTheWideSearchCount) {
    // Off the sphere by more than two cells: the 27-cell search finds samples, but none
    // near enough, so the wide search decides.
    const Vec3f s = _HUSet::GetSample(1000);
    // Moves the query 0.09 outward along the sample's own direction.
    const Vec3f d(s.x * 1.09f, s.y * 1.09f, s.z * 1.09f);
    int count = 0, wideCount = 0;
    const int r = _HUSet::FindClosestSample(d, 13, &count);
    const int w = _HUSet::FindClosestSampleWide(d, 13, &wideCount);
    EXPECT_EQ(r, w);
    EXPECT_GT(wideCount, 0);
    // The counter covers both passes: the wide comparisons are added to those already made in the
    // 27 cells.
    EXPECT_GT(count, wideCount);

    int plain = -1;
    const int near = _HUSet::FindClosestSample(s, 13, &plain);
    EXPECT_EQ(near, 1000);
    EXPECT_GT(plain, 0);
    EXPECT_LT(plain, wideCount); // no fallback: only the 27 cells were compared

    // Powers outside the set's range give -1.
    EXPECT_EQ(_HUSet::FindClosestSample(s, 7), -1);
    EXPECT_EQ(_HUSet::FindClosestSample(s, 17), -1);
}

TEST_F(HUSet, SecondInitReturnsAtOnce) {
    // The fixture has already made the set ready, so the answer is 0 although the folder in this
    // path does not exist.
    EXPECT_EQ(_HUSet::Init("/nonexistent/other/hu_set64k.dat", 1), 0);
    EXPECT_FALSE(std::filesystem::exists("/nonexistent/other/hu_set64k.dat"));
}

// File loading runs against the live table, so each case restores it afterwards.
class HUSetFile : public HUSet {
protected:
    void SetUp() override {
        HUSet::SetUp();
        std::memcpy(saved_, _HUSet::s_Samples, sizeof saved_);
        // The test's name is part of the folder name, so the tests of this suite do not share
        // files.
        dir_ = std::filesystem::temp_directory_path() /
               ("yq_hufile_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::create_directories(dir_);
        gLog.clear();
        oldCb_ = LegacyLog().GetCallback();
        LegacyLog().SetCallback(&CaptureLog);
    }
    void TearDown() override {
        LegacyLog().SetCallback(oldCb_);
        // The table outlives the test, so without this copy later tests would query whatever bytes
        // the last load left behind.
        std::memcpy(_HUSet::s_Samples, saved_, sizeof saved_);
        std::filesystem::remove_all(dir_);
    }
    std::string Write(const char* name, std::size_t size, unsigned char fill) {
        const auto p = dir_ / name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the caller loads it.
        std::ofstream(p, std::ios::binary) << std::string(size, char(fill));
        return p.string();
    }
    std::uint32_t saved_[_HUSet::kTableSize];
    std::filesystem::path dir_;
    TLogStream::Callback oldCb_;
};

TEST_F(HUSetFile, WrongSizesAreRejected) {
    // One byte short, one byte over and empty: only the exact 262,144 bytes, 65,536 entries of
    // four bytes, are accepted.
    for (std::size_t size : {std::size_t(262143), std::size_t(262145), std::size_t(0)}) {
        gLog.clear();
        const std::string p = Write("bad.dat", size, 0xAB);
        EXPECT_EQ(_HUSet::LoadFromFile(p.c_str()), -1);
        const std::string shown = size == 262143 ? "262,143" : size == 262145 ? "262,145" : "0";
        EXPECT_EQ(gLog, "_HUSet::LoadFromFile: Failed to load the HU set from file \"" + p +
                            "\". The file data is of a different size (" + shown +
                            "B) than the target set (262,144B). The set will be generated.\n");
    }
    gLog.clear();
    const std::string missing = (dir_ / "missing.dat").string();
    EXPECT_EQ(_HUSet::LoadFromFile(missing.c_str()), -1);
    EXPECT_EQ(gLog, "_HUSet::LoadFromFile: Failed to open the HU set file \"" + missing +
                        "\". The set will be generated.\n");
}

TEST_F(HUSetFile, ExactSizeIsAcceptedWhateverItsContent) {
    const std::string p = Write("any.dat", 262144, 0x5A);
    EXPECT_EQ(_HUSet::LoadFromFile(p.c_str()), 0);
    // Four equal bytes give the same value in either byte order, so this shows the file's content
    // reached the table.
    EXPECT_EQ(_HUSet::s_Samples[7], 0x5A5A5A5Au);
    EXPECT_EQ(gLog, "");
}

TEST_F(HUSetFile, SaveWritesTheTableAndLoadsBack) {
    const std::string p = (dir_ / "saved.dat").string();
    _HUSet::SaveToFile(p.c_str());
    EXPECT_EQ(std::filesystem::file_size(p), 262144u);
    EXPECT_FALSE(std::filesystem::exists(p + ".tmp"));
    // Clears the table so that a load which copied nothing could not pass the comparison below.
    std::memset(_HUSet::s_Samples, 0, sizeof _HUSet::s_Samples);
    ASSERT_EQ(_HUSet::LoadFromFile(p.c_str()), 0);
    EXPECT_EQ(std::memcmp(_HUSet::s_Samples, saved_, sizeof saved_), 0);

    gLog.clear();
    // The parent folders are never created, so opening the file fails, and the log is where the
    // failure is seen.
    const std::string bad = (dir_ / "no" / "such" / "dir.dat").string();
    _HUSet::SaveToFile(bad.c_str());
    EXPECT_EQ(gLog, "Error: _HUSet::SaveToFile: Failed to create the HU set file \"" + bad + "\".\n");
}

} // namespace
