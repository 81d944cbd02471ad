#include "Core/Guid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

using yq::Guid;

namespace {

const Guid kOneTwo{1, 2};
const char* const kOneTwoText = "00000000000000010000000000000002";

TEST(Guid, DefaultIsNil) {
    Guid g;
    EXPECT_TRUE(g.IsNil());
    EXPECT_EQ(g.ToString(), std::string(32, '0'));
}

TEST(Guid, TextFormIsFirstWordThenSecond) {
    EXPECT_EQ(kOneTwo.ToString(), kOneTwoText);
    EXPECT_EQ((Guid{0x0123456789abcdefull, 0xfedcba9876543210ull}).ToString(),
              "0123456789abcdeffedcba9876543210");
}

TEST(Guid, BinaryFormIsLittleEndianSecondWordFirst) {
    const auto b = kOneTwo.ToBytes();
    const std::array<std::uint8_t, 16> expected = {2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(b, expected);
    const Guid g{0x0102030405060708ull, 0x1112131415161718ull};
    const auto gb = g.ToBytes();
    EXPECT_EQ(gb[0], 0x18);
    EXPECT_EQ(gb[7], 0x11);
    EXPECT_EQ(gb[8], 0x08);
    EXPECT_EQ(gb[15], 0x01);
    EXPECT_EQ(Guid::FromBytes(gb.data()), g);
}

TEST(Guid, ParsingAcceptsCaseDashesBracesAndTrailingText) {
    const char* forms[] = {
        "00000000000000010000000000000002",
        "{00000000000000010000000000000002}",
        "00000000-0000-0001-0000-000000000002",
        "{0-0-0-0-0-0-0-0-0-0-0-0-0-0-0-1-0-0-0-0-0-0-0-0-0-0-0-0-0-0-0-2}",
        "00000000000000010000000000000002 trailing text",
        "00000000000000010000000000000002}}}",
    };
    for (const char* f : forms) EXPECT_EQ(Guid::FromString(f), kOneTwo) << f;

    const Guid mixed{0xABCDEFabcdef0123ull, 0x456789ABCDEF0000ull};
    EXPECT_EQ(Guid::FromString("ABCDEFABCDEF0123456789abcdef0000"), mixed);
    EXPECT_EQ(Guid::FromString(mixed.ToString()), mixed);
}

TEST(Guid, MalformedTextGivesNil) {
    const char* bad[] = {
        "",
        "0000000000000001000000000000000",    // 31 digits
        "0000000000000001 000000000000000002", // blank among the first 32
        "{000000000000000100000000000}",       // '}' before the 32nd digit
        "no digits here",
        "0000000000000001000000000000000g",
        "{{00000000000000010000000000000002", // only one brace is skipped
        "-",
    };
    for (const char* b : bad) EXPECT_TRUE(Guid::FromString(b).IsNil()) << b;
}

TEST(Guid, OrderIsNumericFirstWordThenSecond) {
    EXPECT_LT((Guid{0, 0xffffffffffffffffull}), (Guid{1, 0}));
    EXPECT_LT((Guid{1, 2}), (Guid{1, 3}));
    EXPECT_LT((Guid{0x7fffffffffffffffull, 0}), (Guid{0x8000000000000000ull, 0})); // unsigned
    std::set<Guid> s{Guid{1, 2}, Guid{1, 2}, Guid{0, 5}};
    EXPECT_EQ(s.size(), 2u);
    EXPECT_EQ(*s.begin(), (Guid{0, 5}));
}

TEST(Guid, GenerateGivesDistinctIds) {
    const Guid a = Guid::Generate();
    const Guid b = Guid::Generate();
    EXPECT_NE(a, b);
    EXPECT_FALSE(a.IsNil());
}

TEST(Guid, ReseedingTheCRandomGeneratorDoesNotRepeatIds) {
    std::srand(1);
    const Guid a = Guid::Generate();
    std::srand(1);
    const Guid b = Guid::Generate();
    EXPECT_NE(a, b);
}

TEST(Guid, ConcurrentGenerationNeverRepeats) {
    constexpr int kThreads = 4, kEach = 2000;
    std::vector<std::vector<Guid>> out(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&out, t] {
            for (int i = 0; i < kEach; ++i) out[static_cast<std::size_t>(t)].push_back(Guid::Generate());
        });
    for (auto& th : threads) th.join();
    std::set<Guid> all;
    for (const auto& v : out) all.insert(v.begin(), v.end());
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(Guid, HashMixesTheFirstWordIntoTheSecond) {
    // h = a XOR ((a >> 2) + 0x9e3779b97f4a7c15 + (a << 6) + b) in 64-bit unsigned
    // arithmetic, a the first word and b the second; values worked out apart.
    struct Case {
        std::uint64_t a, b, h;
    };
    for (const Case& c : {Case{0, 0, 0x9e3779b97f4a7c15ull}, Case{1, 0, 0x9e3779b97f4a7c54ull},
                          Case{0, 1, 0x9e3779b97f4a7c16ull},
                          Case{0x0123456789abcdefull, 0xfedcba9876543210ull, 0xe70d1ae9cb56d08full},
                          Case{~0ull, ~0ull, 0x21c8864680b5842cull}}) {
        EXPECT_EQ(static_cast<std::uint64_t>(yq::GuidHash{}(Guid{c.a, c.b})), c.h)
            << std::hex << c.a << " " << c.b;
    }
}

} // namespace
