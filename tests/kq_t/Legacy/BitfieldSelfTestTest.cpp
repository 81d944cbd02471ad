#include "kq_t/BitfieldAdapterSelfTest.h"

#include "support/LegacyLogCapture.h"
#include "kq_t/TableRandom.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using legacy_test::LegacyLogCapture;

// Set that ORs like SetOnZero: leaves old bits in place.
template <int E, typename S>
class KeepsOldBits : public TBitfieldSizedArrayAdapter<E, S> {
public:
    using TBitfieldSizedArrayAdapter<E, S>::TBitfieldSizedArrayAdapter;
    void Set(std::uint64_t k, S v) { this->SetOnZero(k, v); }
};

// Drops the high part of an element that straddles two words.
template <int E, typename S>
class LosesStraddle {
public:
    LosesStraddle(void* storage, std::size_t bytes) : words_(static_cast<S*>(storage)), bytes_(bytes) {}
    std::uint64_t GetSize() const { return std::uint64_t(bytes_ / sizeof(S)) * (8 * sizeof(S)) / E; }
    S Get(std::uint64_t k) const {
        const std::uint64_t b = k * E;
        return S((std::uint64_t(words_[b / (8 * sizeof(S))]) >> (b % (8 * sizeof(S)))) & Mask());
    }
    void Set(std::uint64_t k, S v) {
        const std::uint64_t b = k * E;
        const int s = int(b % (8 * sizeof(S)));
        S& w = words_[b / (8 * sizeof(S))];
        w = S((std::uint64_t(w) & ~(Mask() << s)) | (std::uint64_t(v) << s));
    }
    void SetOnZero(std::uint64_t k, S v) { Set(k, v); }

private:
    static constexpr std::uint64_t Mask() { return E == 64 ? ~0ull : ((1ull << E) - 1); }
    S* words_;
    std::size_t bytes_;
};

TEST(BitfieldSelfTest, ValueOfATableEntry) {
    using bitfield_selftest::ElementValue;
    EXPECT_EQ(ElementValue<8>(0.5f), 128u);
    EXPECT_EQ(ElementValue<8>(0.99999f), 255u);
    EXPECT_EQ(ElementValue<1>(0.49999f), 0u);
    EXPECT_EQ(ElementValue<47>(0.25f), std::uint64_t(1) << 45);
    EXPECT_EQ(bitfield_selftest::TableValue(4006), TableRandomValues[4006]);
}

TEST(BitfieldSelfTest, OperationCountsOfSingleCombinations) {
    LegacyLogCapture cap;
    struct Case {
        BitfieldTestCounts counts;
        std::int64_t ops;
    } cases[] = {
        {_YQDebugTestTBitfieldSizedArrayAdapter<1, std::uint8_t>(4, 8), 72576},
        {_YQDebugTestTBitfieldSizedArrayAdapter<3, std::uint8_t>(6, 8), 109998},
        {_YQDebugTestTBitfieldSizedArrayAdapter<16, std::uint16_t>(10, 32), 673120},
        {_YQDebugTestTBitfieldSizedArrayAdapter<30, std::uint32_t>(14, 32), 943712},
        {_YQDebugTestTBitfieldSizedArrayAdapter<47, std::uint64_t>(7, 64), 928872},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.counts.failed, 0);
        EXPECT_EQ(c.counts.succeeded, c.ops);
    }
    EXPECT_EQ(cap.Text(), ""); // no failure, no line
    const BitfieldTestCounts none = _YQDebugTestTBitfieldSizedArrayAdapter<5, std::uint8_t>(7, -1);
    EXPECT_EQ(none.failed + none.succeeded, 0);
}

TEST(BitfieldSelfTest, FullRunWritesOnlyTheSummary) {
    LegacyLogCapture cap;
    const BitfieldTestCounts t = _YQDebugTestTBitfieldSizedArrayAdapter();
    EXPECT_EQ(t.failed, 0);
    EXPECT_EQ(t.succeeded, 26464846);
    EXPECT_EQ(cap.Text(), "_YQDebugTestTBitfieldSizedArrayAdapter test run 26,464,846 write/read ops of which 0 "
                          "failed and 26464846 succeeded.\n");
}

TEST(BitfieldSelfTest, AdapterKeepingOldBitsFailsOnOddPassesOnly) {
    LegacyLogCapture cap;
    // One pass (even only) cannot see the fault; a second pass overwrites and does.
    const auto even = _YQDebugTestTBitfieldSizedArrayAdapter<3, std::uint8_t, KeepsOldBits>(1, 8);
    EXPECT_EQ(even.failed, 0);
    const auto both = _YQDebugTestTBitfieldSizedArrayAdapter<3, std::uint8_t, KeepsOldBits>(2, 8);
    EXPECT_GT(both.failed, 0);
    EXPECT_LE(both.failed, both.succeeded + both.failed - even.succeeded);
    const std::string red = cap.TextInColour(12);
    EXPECT_EQ(red, std::string("_YQDebugTestTBitfieldSizedArrayAdapter failed in ") +
                       TFmt::Int64(both.failed, 0, '0', ',') + " of " +
                       TFmt::Int64(both.failed + both.succeeded, 0, '0', ',') +
                       " write/read ops with ELM_BITS=3, STORAGE_TYPE size=1B\n");
    EXPECT_EQ(LegacyLog().GetColor(), 7);
}

TEST(BitfieldSelfTest, StraddleFaultShowsOnlyWhereWidthsDoNotDivide) {
    LegacyLogCapture cap;
    EXPECT_EQ((_YQDebugTestTBitfieldSizedArrayAdapter<4, std::uint8_t, LosesStraddle>(2, 8).failed), 0);
    EXPECT_EQ((_YQDebugTestTBitfieldSizedArrayAdapter<8, std::uint32_t, LosesStraddle>(2, 8).failed), 0);
    EXPECT_EQ((_YQDebugTestTBitfieldSizedArrayAdapter<16, std::uint64_t, LosesStraddle>(2, 8).failed), 0);
    EXPECT_EQ(cap.Text(), "");
    EXPECT_GT((_YQDebugTestTBitfieldSizedArrayAdapter<3, std::uint8_t, LosesStraddle>(2, 8).failed), 0);
    EXPECT_GT((_YQDebugTestTBitfieldSizedArrayAdapter<47, std::uint64_t, LosesStraddle>(2, 8).failed), 0);
    const std::string red = cap.TextInColour(12);
    EXPECT_NE(red.find("ELM_BITS=3, STORAGE_TYPE size=1B\n"), std::string::npos);
    EXPECT_NE(red.find("ELM_BITS=47, STORAGE_TYPE size=8B\n"), std::string::npos);
}

} // namespace
