/*
 * Checks number, hex, bit, duration and point texts, and the ring buffer they are built in, by
 * comparing C strings exactly. A returned pointer refers to ring memory, so a result holds until
 * later requests come round to its place; this is what lets several results be joined in one
 * expression. The ring tests set the position by hand before they count bytes. One test formats
 * from eight threads at once, and the point test also uses snprintf as its reference.
 */
#include "kq_t/TFmt.h"

#include "Core/Script/Math/TVector2.h"
#include "Core/Script/Math/TVector3.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

// One row of arguments and the expected text. The width w is a minimum for the whole text, sign
// and separators included: -1234 with w 8 is "-1,234" (6 characters) plus two zeros. An s of 0
// means no separator.
struct IntCase {
    // Wider than the tested parameter; the loop narrows it to 32 bits, so rows must stay within
    // INT_MIN to INT_MAX.
    std::int64_t v;
    int w;
    int f;
    int s;
    const char* expected;
};

// The fill decides where the sign goes: zeros stand between sign and digits ("-05"), spaces stand
// before the sign (" -5"). A width smaller than the text cuts nothing, as 42 with w 1 shows.
// INT_MIN is the exception to grouping and comes out without separators.
TEST(TFmt, IntFormsGroupingAndPadding) {
    const IntCase cases[] = {
        {1234567, 0, '0', ',', "1,234,567"},
        {-1234, 8, '0', ',', "-001,234"},
        {-5, 3, '0', 0, "-05"},
        {-5, 3, ' ', 0, " -5"},
        {42, 1, '0', 0, "42"},
        {999, 0, '0', ',', "999"},
        {1000, 0, '0', ',', "1,000"},
        {-1000, 0, '0', ',', "-1,000"},
        {1000001, 0, '0', ',', "1,000,001"},
        {INT_MIN, 0, '0', ',', "-2147483648"},
        {INT_MAX, 0, '0', ',', "2,147,483,647"},
        {7, 4, ' ', 0, "   7"},
        {-42, 5, '0', 0, "-0042"},
        {12, 5, -'x', 0, "12"}, // non-positive fill: text at the start
    };
    for (const auto& c : cases)
        EXPECT_STREQ(TFmt::Int(std::int32_t(c.v), c.w, c.f, c.s), c.expected) << c.v << " w" << c.w;
}

// The other integer widths follow the same rules, up to the ends of their ranges. INT64_MIN is
// left ungrouped just as INT_MIN is, while UINT64_MAX gets its six separators.
TEST(TFmt, OtherWidthsFormatLikeInt) {
    EXPECT_STREQ(TFmt::UInt(4000000000u, 0, '0', ','), "4,000,000,000");
    EXPECT_STREQ(TFmt::UInt(4000000000u, 0, '0', 0), "4000000000");
    EXPECT_STREQ(TFmt::Int64(1000000000000LL, 0, '0', ','), "1,000,000,000,000");
    EXPECT_STREQ(TFmt::UInt64(UINT64_MAX, 0, '0', ','), "18,446,744,073,709,551,615");
    EXPECT_STREQ(TFmt::Int64(INT64_MIN, 0, '0', ','), "-9223372036854775808");
    EXPECT_STREQ(TFmt::Int64(-1234567890123LL, 0, '0', ','), "-1,234,567,890,123");
    EXPECT_STREQ(TFmt::UInt16(65535, 0, '0', ','), "65,535");
    EXPECT_STREQ(TFmt::UInt8(200, 5, '0', 0), "00200");
    EXPECT_STREQ(TFmt::Int8(-7, 4, '0', 0), "-007");
    EXPECT_STREQ(TFmt::Int8(-128, 0, '0', ','), "-128");
    EXPECT_STREQ(TFmt::UInt64(5, 3, '0', ','), "005");
}

// The flag selects exponent form, the number before it the digits after the point. Expected values
// follow printf rounding: -2.25 is an exact tie in binary, so one digit gives the even neighbour
// -2.2.
TEST(TFmt, FloatsUsePrintfConversions) {
    EXPECT_STREQ(TFmt::Float(1.5f, 2, false), "1.50");
    EXPECT_STREQ(TFmt::Float(1.5f, 2, true), "1.50e+00");
    EXPECT_STREQ(TFmt::Float6(0.1f), "0.100000");
    EXPECT_STREQ(TFmt::Double(-2.25, 1, false), "-2.2");
    EXPECT_STREQ(TFmt::Double(12345.678, 3, true), "1.235e+04");
    // A fixed-form value far beyond the slot is cut, never written past it.
    const char* big = TFmt::Double(1e300, 2, false);
    // In fixed form 1e300 has 301 digits before ".00", 304 characters in all, of which 99 remain
    // in front of the terminator.
    EXPECT_EQ(std::strlen(big), 99u);
}

// The arguments after the seconds are decimals, hours and minutes. 3725.5 splits into 1 h, 2 min
// and 5.5 s. Seconds fill at least two places, and the sign comes in front of that padding.
TEST(TFmt, Durations) {
    EXPECT_STREQ(TFmt::Duration(3725.5f, 2, 1, 1), "1:02:05.50");
    EXPECT_STREQ(TFmt::Duration(65.0f, 0, 0, 2), "01:05");
    EXPECT_STREQ(TFmt::Duration(5.25f, 0, 0, 0), "05");
    EXPECT_STREQ(TFmt::Duration(-5.25f, 0, 0, 0), "-05");
    EXPECT_STREQ(TFmt::Duration(3661.0f, 0, 0, 2), "01:01"); // minutes wrap without hours
    EXPECT_STREQ(TFmt::Duration(1.5f, 5, 0, 0), "01.50000");
}

// Bytes are read as a little-endian number, so the last byte in memory is printed first: {0x34,
// 0x12} gives "1234". A width of -1 prints every digit, 6 adds leading zeros, and 2 keeps the low
// digits "34".
TEST(TFmt, HexAndBits) {
    const unsigned char le[2] = {0x34, 0x12};
    EXPECT_STREQ(TFmt::Hex(le, 2, -1, true), "1234");
    EXPECT_STREQ(TFmt::Hex(le, 2, 6, true), "001234");
    EXPECT_STREQ(TFmt::Hex(le, 2, 2, true), "34");
    const unsigned char ab[1] = {0xAB};
    EXPECT_STREQ(TFmt::Hex(ab, 1, -1, false), "AB");
    EXPECT_STREQ(TFmt::Hex(ab, 1, -1, true), "ab");

    const unsigned char b2[2] = {0x01, 0x80};
    EXPECT_STREQ(TFmt::Bits(b2, 2, 4, ' '), "1000 0000 0000 0001");
    const unsigned char a5[1] = {0xA5};
    EXPECT_STREQ(TFmt::Bits(a5, 1, 8, ' '), "10100101");
    EXPECT_STREQ(TFmt::Bits(a5, 1, 0, ' '), "10100101");
    // Groups are counted from the lowest bit, so the short group ends up in front: eight bits in
    // threes give 2 + 3 + 3.
    EXPECT_STREQ(TFmt::Bits(a5, 1, 3, '_'), "10_100_101");
}

// A null argument counts as empty text in the joins and in Dup. Repeat uses the low byte of its
// character, so 'x' + 256 is still 'x', and a count of zero or less gives "". Transient appends
// one backspace per character, which moves a console cursor back to where the text began.
TEST(TFmt, TextOperations) {
    EXPECT_STREQ(TFmt::Repeat('x', 0), "");
    EXPECT_STREQ(TFmt::Repeat('x', -3), "");
    EXPECT_STREQ(TFmt::Repeat('x' + 256, 3), "xxx");
    EXPECT_STREQ(TFmt::Cat2(nullptr, "a"), "a");
    EXPECT_STREQ(TFmt::Dup(nullptr), "");
    EXPECT_STREQ(TFmt::Cat4("a", "bc", nullptr, "d"), "abcd");
    EXPECT_STREQ(TFmt::Cat8("1", "2", "3", "4", "5", "6", "7", "8"), "12345678");
    EXPECT_STREQ(TFmt::Transient("ab"), "ab\b\b");
    EXPECT_STREQ(TFmt::Cat3(TFmt::Int(5), " of ", TFmt::UInt(7)), "5 of 7");
}

// Both long requests exceed the ring, the join with 80000 characters, and are cut to kRingSize - 1
// so that the terminator still fits. Alloc does not cut: one byte more than the ring yields null.
TEST(TFmt, OversizedRequestsAreCutToTheRing) {
    const char* r = TFmt::Repeat('z', 100000);
    EXPECT_EQ(std::strlen(r), std::size_t(TFmt::kRingSize - 1));
    std::string longText(40000, 'q');
    const char* j = TFmt::Cat2(longText.c_str(), longText.c_str());
    EXPECT_EQ(std::strlen(j), std::size_t(TFmt::kRingSize - 1));
    EXPECT_EQ(TFmt::Alloc(TFmt::kRingSize + 1), nullptr);
    // Very wide padding stays inside the ring as well.
    const char* p = TFmt::Int(1, INT_MAX, '0', 0);
    EXPECT_LE(std::strlen(p), std::size_t(TFmt::kRingSize));
}

// A block is always contiguous: 65530 + 12 passes the end at 65536, so it starts at 0 and the tail
// is skipped, while 65530 + 6 fits exactly.
TEST(TFmt, RingWrapAndNegativeAlloc) {
    TFmt::SetRingPosition(65530);
    char* a = TFmt::Alloc(12);
    EXPECT_EQ(a, TFmt::RingBase());
    EXPECT_EQ(TFmt::RingPosition(), 12);

    TFmt::SetRingPosition(65530);
    char* b = TFmt::Alloc(6);
    EXPECT_EQ(b, TFmt::RingBase() + 65530);
    EXPECT_EQ(TFmt::RingPosition(), 65536);
    // The next request no longer fits and starts over at 0.
    EXPECT_EQ(TFmt::Alloc(1), TFmt::RingBase());

    // A negative size gives space back: it returns null and moves the position down, 100 - 30 =
    // 70, stopping at 0 when asked for more than was used.
    TFmt::SetRingPosition(100);
    EXPECT_EQ(TFmt::Alloc(-30), nullptr);
    EXPECT_EQ(TFmt::RingPosition(), 70);
    EXPECT_EQ(TFmt::Alloc(-500), nullptr);
    EXPECT_EQ(TFmt::RingPosition(), 0);
}

// The byte count depends on starting at 0. "keep me" takes 8 bytes and the first loop 60000, which
// leaves 5528 of 65536. That is room for 460 more slots of 12, so the second loop reaches the
// start again well before its 1000 calls are over.
TEST(TFmt, ResultSurvivesUntilTheRingComesRound) {
    TFmt::SetRingPosition(0);
    const char* first = TFmt::Dup("keep me");
    for (int i = 0; i < 5000; ++i) TFmt::Int(i); // 5000 x 12 bytes: not yet round
    EXPECT_STREQ(first, "keep me");
    for (int i = 0; i < 1000; ++i) TFmt::Int(-1); // now the ring has wrapped over it
    EXPECT_STRNE(first, "keep me");
}

// Results of one thread are never overwritten by other threads formatting at the
// same time.
TEST(TFmt, ConcurrentThreadsKeepTheirResults) {
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    // Each thread writes its own element, so no lock is needed, and the main thread reads them
    // after the joins.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 20000; ++i) {
                // The factor keeps the threads' ranges apart, since i stays below 20000; a text
                // that came from another thread would therefore differ.
                const std::int32_t v = t * 1000003 + i;
                const char* held = TFmt::Int(v, 0, '0', ',');
                // Formats again while held is still in use, so the check below covers a result
                // that has to outlast later calls.
                const char* joined = TFmt::Cat3("[", TFmt::Int(v), "]");
                const std::string expectHeld = [&] {
                    std::string s = std::to_string(v);
                    // Builds the grouping independently, from the right: "1000003" has 7
                    // characters, so commas go in at 4 and then at 1, giving "1,000,003".
                    for (int k = int(s.size()) - 3; k > 0; k -= 3) s.insert(std::size_t(k), ",");
                    return s;
                }();
                if (expectHeld != held || "[" + std::to_string(v) + "]" != joined) ++failures[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

} // namespace

// The newline flag adds "\n" after the closing bracket. A null separator joins the coordinates
// with nothing between them. Precision 0 turns 2.5 into "2", because a tie rounds to even.
TEST(TFmt, PointTexts) {
    EXPECT_STREQ(TFmt::Point2i(yq::Vec2i(3, -7), false), "(3,-7)");
    EXPECT_STREQ(TFmt::Point2i(yq::Vec2i(INT32_MIN, INT32_MAX), true), "(-2147483648,2147483647)\n");
    struct Case {
        yq::Vec3f p;
        bool newline;
        int precision;
        bool exponent;
        bool parentheses;
        const char* separator;
        const char* text;
    };
    const Case cases[] = {
        {{1.0f, 2.5f, -3.0f}, false, 2, false, true, ", ", "(1.00, 2.50, -3.00)"},
        {{1.0f, 2.5f, -3.0f}, true, 0, false, false, " ", "1 2 -3\n"},
        {{1500.0f, 0.0f, -0.25f}, false, 1, true, true, ";", "(1.5e+03;0.0e+00;-2.5e-01)"},
        // A negative precision is C's precision left out: six digits.
        {{1.0f, 2.0f, 3.0f}, false, -4, false, false, nullptr, "1.0000002.0000003.000000"},
        {{1.0f, 2.5f, -3.0f}, false, -1, true, true, ",", "(1.000000e+00,2.500000e+00,-3.000000e+00)"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(TFmt::Point3f(c.p, c.newline, c.precision, c.exponent, c.parentheses, c.separator), c.text);
    // Against the C library's own formatting of each coordinate, at the precision's edges.
    for (int precision : {INT32_MIN, -100, -1, 0, 1, 6, 60}) {
        for (bool exponent : {false, true}) {
            const yq::Vec3f p(0.1f, -12345.678f, 3.0e-7f);
            // Large enough for the longest reference text: -12345.678 with 60 decimals takes 67
            // characters.
            char x[128], y[128], z[128];
            // The star takes the precision from the argument list, where printf treats a negative
            // value as if none were given.
            const char* f = exponent ? "%.*e" : "%.*f";
            std::snprintf(x, sizeof x, f, precision, double(p.x));
            std::snprintf(y, sizeof y, f, precision, double(p.y));
            std::snprintf(z, sizeof z, f, precision, double(p.z));
            EXPECT_EQ(std::string(TFmt::Point3f(p, false, precision, exponent, false, "|")),
                      std::string(x) + "|" + y + "|" + z)
                << precision << (exponent ? " e" : " f");
        }
    }
    // The largest floats with the most digits still fit.
    const std::string big = TFmt::Point3f(yq::Vec3f(3.4e38f, -3.4e38f, 0.0f), false, 1000, false, true, ",");
    EXPECT_EQ(big.front(), '(');
    // The bracket is the last character written, so finding it shows that the end was not cut off.
    EXPECT_EQ(big.back(), ')');
}
