// Reading a Guid from its text forms: braces and dashes, either case, the first 32
// digits of a longer text, and every text that holds no Guid.

#include "Core/Guid.h"

#include <gtest/gtest.h>

namespace yq {
namespace {

TEST(GuidTextTest, ReadsEveryWrittenFormOfTheSameDigits) {
    const Guid expected{0x0123456789abcdefull, 0xfedcba9876543210ull};
    const char* forms[] = {
        "0123456789abcdeffedcba9876543210",
        "0123456789ABCDEFFEDCBA9876543210",
        "{01234567-89ab-cdef-fedc-ba9876543210}",
        "01234567-89AB-cdef-FEDC-ba9876543210",
        "0123456789abcdeffedcba9876543210ff", // more than 32 digits: the first 32
        "0123456789abcdeffedcba9876543210 trailing text",
    };
    for (const char* f : forms)
        EXPECT_EQ(Guid::FromString(f), expected) << f;
    EXPECT_EQ(Guid::FromString(expected.ToString()), expected);
}

TEST(GuidTextTest, TextsWithoutAGuidReadAsNil) {
    const char* texts[] = {
        "",
        "{}",
        "0123456789abcdeffedcba987654321",  // 31 digits
        "0123456789abcdef fedcba9876543210", // a blank between digits
        "{0123456789abcdef}fedcba9876543210", // '}' before the 32nd digit
        "{{0123456789abcdeffedcba9876543210",
        "0123456789abcdeffedcba987654321g",
        "00000000-0000-0000-0000-000000000000",
        "{00000000000000000000000000000000}",
    };
    for (const char* t : texts)
        EXPECT_TRUE(Guid::FromString(t).IsNil()) << t;
}

} // namespace
} // namespace yq
