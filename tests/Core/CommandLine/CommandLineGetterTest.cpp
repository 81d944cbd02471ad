/*
 * Turns option text into numbers, flags, strings, vectors and paths, and pins down when the
 * caller's default comes back instead. Nearly all cases go through WithValue, which wraps the
 * value in quotes so that spaces, signs and empty text reach the parser intact, and then call a
 * single getter on the result. Defaults are mostly values that no accepted input of the same test
 * produces, so a fallback can be told from a successful read.
 */
#include "Core/CommandLine.h"
#include "Core/Script/Math/TVector2.h"
#include "Core/Script/Math/TVector3.h"
#include "Core/Script/Math/TVector4.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using yq::CommandLine;

namespace {

// One option "v" with the given value, or no option when value is null.
CommandLine WithValue(const char* value) {
    // An unrelated option keeps "absent" apart from "present but empty", which the getters treat
    // differently.
    if (!value) return CommandLine("-other", "");
    std::string text = "-v \"";
    for (const char* p = value; *p; ++p) {
        // Without the backslash, a quote inside the value would end it early. C:\data is written
        // as C:\\data here and the parser turns it back.
        if (*p == '"' || *p == '\\') text.push_back('\\');
        text.push_back(*p);
    }
    text += "\"";
    CommandLine cl(text, "");
    // Catches a quoting mistake here, which could otherwise pass for a correctly returned default.
    EXPECT_NE(cl.GetOption("v"), nullptr) << text;
    return cl;
}

struct IntCase {
    const char* value;
    std::int32_t expected;
};

TEST(CommandLineGetters, Int32NumberRule) {
    // Leading space and a plus sign are accepted, anything after the digits is not: " 12" gives
    // 12, but "12 " gives the default -7. The lowest value is written as -2147483647 - 1 because
    // 2147483648 alone does not fit an int.
    const IntCase cases[] = {
        {nullptr, -7},      {"12", 12},         {" 12", 12},        {"+12", 12},
        {"-12", -12},       {"12abc", -7},      {"", -7},           {"12 ", -7},
        {"99999999999", -7}, {"2147483647", 2147483647},            {"-2147483648", -2147483647 - 1},
        {"2147483648", -7}, {"0x10", -7},       {"abc", -7},        {"1.5", -7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WithValue(c.value).GetOptionInt("v", -7), c.expected) << (c.value ? c.value : "(absent)");
}

TEST(CommandLineGetters, UInt32NumberRule) {
    struct Case {
        const char* value;
        std::uint32_t expected;
    };
    // A minus sign wraps around: "-1" becomes 4294967295. The digits must still fit in 32 bits, so
    // "-4294967296" gives the default 9 and not the 0 that plain wrapping would yield.
    const Case cases[] = {
        {"-1", 4294967295u}, {"4294967295", 4294967295u}, {"4294967296", 9u}, {"42", 42u},
        {" +42", 42u},       {"-4294967296", 9u},         {"--1", 9u},        {"- 1", 9u},
        {"42x", 9u},         {"", 9u},
    };
    for (const auto& c : cases) EXPECT_EQ(WithValue(c.value).GetOptionUInt("v", 9u), c.expected) << c.value;
}

TEST(CommandLineGetters, SixtyFourBitNumberRule) {
    EXPECT_EQ(WithValue("99999999999").GetOptionInt64("v", 1), 99999999999LL);
    EXPECT_EQ(WithValue("-9223372036854775808").GetOptionInt64("v", 1), std::numeric_limits<std::int64_t>::min());
    // One above the signed maximum falls back to the default, while the unsigned getter below
    // takes values up to 18446744073709551615.
    EXPECT_EQ(WithValue("9223372036854775808").GetOptionInt64("v", 1), 1);
    EXPECT_EQ(WithValue("18446744073709551615").GetOptionUInt64("v", 1), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(WithValue("18446744073709551616").GetOptionUInt64("v", 1), 1u);
    EXPECT_EQ(WithValue("-1").GetOptionUInt64("v", 1), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(WithValue("5 ").GetOptionUInt64("v", 1), 1u);
}

TEST(CommandLineGetters, FloatingNumberRule) {
    EXPECT_FLOAT_EQ(WithValue("1.5").GetOptionFloat("v", 0.25f), 1.5f);
    EXPECT_FLOAT_EQ(WithValue("-2e3").GetOptionFloat("v", 0.25f), -2000.0f);
    EXPECT_FLOAT_EQ(WithValue(" 7").GetOptionFloat("v", 0.25f), 7.0f);
    // A C-style suffix counts as trailing text, so the whole value is refused and 1.5 is not
    // salvaged from it.
    EXPECT_FLOAT_EQ(WithValue("1.5f").GetOptionFloat("v", 0.25f), 0.25f);
    EXPECT_FLOAT_EQ(WithValue("").GetOptionFloat("v", 0.25f), 0.25f);
    EXPECT_FLOAT_EQ(WithValue("1e999").GetOptionFloat("v", 0.25f), 0.25f); // range error
    EXPECT_DOUBLE_EQ(WithValue("1e300").GetOptionDouble("v", 0.5), 1e300);
    // Too large even for a double, and the default comes back rather than infinity.
    EXPECT_DOUBLE_EQ(WithValue("1e999").GetOptionDouble("v", 0.5), 0.5);
    EXPECT_DOUBLE_EQ(WithValue("3.25 ").GetOptionDouble("v", 0.5), 0.5);
    EXPECT_DOUBLE_EQ(WithValue(nullptr).GetOptionDouble("v", 0.5), 0.5);
    EXPECT_FLOAT_EQ(WithValue("4").GetOptionFloatOr("v", 0.25f), 4.0f);
    EXPECT_EQ(WithValue("4").GetOptionIntOr("v", 1), 4);
}

TEST(CommandLineGetters, BoolWords) {
    struct Case {
        const char* value;
        bool expected;
    };
    // Only "no", "false" and "0", in any letter case, mean false; other text, empty included,
    // means true. Unlike the number getters this one skips no leading space, so " 0" is true.
    const Case cases[] = {
        {"No", false},  {"FALSE", false}, {"0", false},  {"no", false},   {"fAlSe", false},
        {"off", true},  {"00", true},     {"", true},    {"yes", true},   {"1", true},
        {" 0", true},   {"nope", true},
    };
    for (const auto& c : cases) {
        // The default is the opposite of the expected result, so a getter that merely returned its
        // default would fail on every row.
        EXPECT_EQ(WithValue(c.value).GetOptionBool("v", !c.expected), c.expected) << c.value;
    }
    EXPECT_TRUE(WithValue(nullptr).GetOptionBool("v", true));
    EXPECT_FALSE(WithValue(nullptr).GetOptionBool("v", false));
}

TEST(CommandLineGetters, StringReturnsValueOrDefault) {
    EXPECT_EQ(WithValue("hello world").GetOptionString("v", "d"), "hello world");
    // An empty value is still a value, so the default "d" is not used.
    EXPECT_EQ(WithValue("").GetOptionString("v", "d"), "");
    EXPECT_EQ(WithValue(nullptr).GetOptionString("v", "d"), "d");
}

TEST(CommandLineGetters, WindowlessFlag) {
    CommandLine cl("world -log-level 5 --windowless", "");
    EXPECT_TRUE(cl.HasOption("windowless"));
    // A bare flag is stored with an empty value, which reads as true even though the default is
    // false.
    EXPECT_TRUE(cl.GetOptionBool("windowless", false));
    EXPECT_EQ(cl.GetOptionInt("log-level", 3), 5);
    EXPECT_EQ(cl.GetOptionInt("server-port", 3), 3);
}

TEST(CommandLineGetters, VectorPatterns) {
    struct Case {
        const char* value;
        bool takes;
    };
    // Space may stand before a number but not before a comma, and text after the last number is
    // ignored, so "1,2,3xyz" is taken although the scalar getters refuse such a tail.
    const Case cases3[] = {
        {"1,2,3", true}, {"1, 2, 3", true}, {"1,2,3xyz", true}, {"  1,2,3", true},
        {"1,2", false},  {"1 ,2,3", false}, {"", false},        {"a,b,c", false},
    };
    const yq::Vec3f def(9, 8, 7);
    for (const auto& c : cases3) {
        const yq::Vec3f v = WithValue(c.value).GetOptionVec3("v", def);
        const yq::Vec3f want = c.takes ? yq::Vec3f(1, 2, 3) : def;
        EXPECT_FLOAT_EQ(v.x, want.x) << c.value;
        EXPECT_FLOAT_EQ(v.y, want.y) << c.value;
        EXPECT_FLOAT_EQ(v.z, want.z) << c.value;
    }
    const yq::Vec2f v2 = WithValue("0.5,-1.25").GetOptionVec2("v", yq::Vec2f(5, 6));
    EXPECT_FLOAT_EQ(v2.x, 0.5f);
    EXPECT_FLOAT_EQ(v2.y, -1.25f);
    // With the second number missing nothing is kept: x is the default 5, not the 0.5 that was
    // readable.
    EXPECT_FLOAT_EQ(WithValue("0.5").GetOptionVec2("v", yq::Vec2f(5, 6)).x, 5.0f);
    const yq::Vec4f d4(1, 1, 1, 1);
    const yq::Vec4f three = WithValue("1,2,3").GetOptionVec4("v", d4); // three numbers: default
    EXPECT_FLOAT_EQ(three.x, 1);
    EXPECT_FLOAT_EQ(three.w, 1);
    const yq::Vec4f four = WithValue("1,2,3,4").GetOptionVec4("v", d4);
    EXPECT_FLOAT_EQ(four.y, 2);
    EXPECT_FLOAT_EQ(four.w, 4);
    EXPECT_FLOAT_EQ(WithValue(nullptr).GetOptionVec4("v", d4).w, 1);
}

// Passing a FilePath as the default selects the overload that returns a path. WithValue doubles
// the backslashes and the parser halves them again, so the slashes asserted here come from the
// path conversion.
TEST(CommandLineGetters, PathUsesForwardSlashes) {
    const yq::FilePath def = yq::FilePath::FromUtf8("/default");
    EXPECT_EQ(WithValue("C:\\data\\tessary").GetOptionString("v", def).ToUTF8(), "C:/data/tessary");
    EXPECT_EQ(WithValue("/srv/world").GetOptionString("v", def).ToUTF8(), "/srv/world");
    EXPECT_EQ(WithValue(nullptr).GetOptionString("v", def).ToUTF8(), "/default");
}

} // namespace
