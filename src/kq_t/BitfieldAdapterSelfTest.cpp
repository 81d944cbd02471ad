/*
 * Runs the adapter self-test over a fixed list of element widths and word types and reports on the
 * legacy log stream. The write and read-back loop is a template in the header, which calls back
 * here for its random input and, when a combination has mismatches, for the red line. The driver
 * adds the counts of each combination into one total, logs it and returns it, so a caller can
 * check the result without reading the log.
 */
#include "kq_t/BitfieldAdapterSelfTest.h"

#include "kq_t/TableRandom.h"

namespace bitfield_selftest {

// Makes no range check: the test reduces the index modulo kTablePeriod first, so it passes 0 to
// 4006, and the table must hold at least 4007 entries.
float TableValue(int index) { return TableRandomValues[std::size_t(index)]; }

// Called at most once per combination, after all its sizes and passes, so a faulty adapter gives
// one line rather than one for each bad element.
void WriteFailureLine(const BitfieldTestCounts& c, int elmBits, int storageBytes) {
    TLogStream& log = LegacyLog();
    // Kept in a named variable so that it lasts until the function returns; an unnamed result
    // would be destroyed at the end of this statement, before the text is put.
    auto line = log.LockLine();
    log.PutColor(TLogColor::LightRed)
        .PutText("_YQDebugTestTBitfieldSizedArrayAdapter failed in ")
        .PutText(TFmt::Int64(c.failed, 0, '0', ','))
        .PutText(" of ")
        .PutText(TFmt::Int64(c.failed + c.succeeded, 0, '0', ','))
        .PutText(" write/read ops with ELM_BITS=")
        .PutInt(elmBits)
        .PutText(", STORAGE_TYPE size=")
        .PutInt(storageBytes)
        .PutText("B\n")
        .PutColor(TLogColor::Grey);
}

} // namespace bitfield_selftest

// One operation is one element read back and compared, so failed + succeeded is the number of
// comparisons, not of separate Set and Get calls.
void WriteBitfieldSelfTestSummary(const BitfieldTestCounts& t) {
    TLogStream& log = LegacyLog();
    auto line = log.LockLine();
    log.PutText("_YQDebugTestTBitfieldSizedArrayAdapter test run ")
        .PutText(TFmt::Int64(t.failed + t.succeeded, 0, '0', ','))
        .PutText(" write/read ops of which ")
        .PutInt64(t.failed)
        .PutText(" failed and ")
        .PutInt64(t.succeeded)
        .PutText(" succeeded.\n");
}

// Shares its name with the header's template; the explicit template arguments in the calls below
// select the template, so this function does not call itself.
BitfieldTestCounts _YQDebugTestTBitfieldSizedArrayAdapter() {
    using U8 = std::uint8_t;
    using U16 = std::uint16_t;
    using U32 = std::uint32_t;
    using U64 = std::uint64_t;
    BitfieldTestCounts total;
    auto add = [&total](const BitfieldTestCounts& c) {
        total.failed += c.failed;
        total.succeeded += c.succeeded;
    };
    // Element width, word type, passes, span: the combinations the system instantiates.
    add(_YQDebugTestTBitfieldSizedArrayAdapter<1, U8>(4, 8));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<2, U8>(5, 8));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<3, U8>(6, 8));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<4, U8>(6, 8));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<5, U8>(7, 8));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<6, U8>(7, 8));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<7, U8>(8, 8));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<8, U8>(8, 8));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<1, U16>(4, 8));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<2, U16>(5, 8));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<3, U16>(6, 8));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<4, U16>(6, 8));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<5, U16>(7, 8));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<6, U16>(7, 8));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<7, U16>(8, 8));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<8, U16>(8, 16));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<9, U16>(8, 16));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<10, U16>(9, 16));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<11, U16>(9, 16));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<12, U16>(9, 16));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<13, U16>(10, 16));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<14, U16>(10, 16));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<15, U16>(10, 16));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<16, U16>(10, 32));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<1, U32>(4, 8));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<2, U32>(5, 8));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<3, U32>(6, 8));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<4, U32>(6, 8));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<5, U32>(7, 8));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<6, U32>(7, 8));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<7, U32>(8, 8));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<8, U32>(8, 8));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<9, U32>(8, 16));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<10, U32>(9, 16));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<11, U32>(9, 16));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<12, U32>(9, 16));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<13, U32>(10, 16));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<14, U32>(10, 16));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<15, U32>(10, 16));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<16, U32>(10, 32));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<17, U32>(11, 32));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<18, U32>(11, 32));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<19, U32>(11, 32));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<20, U32>(11, 32));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<21, U32>(12, 32));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<22, U32>(12, 32));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<23, U32>(12, 32));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<24, U32>(12, 32));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<25, U32>(13, 32));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<26, U32>(13, 32));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<27, U32>(13, 32));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<28, U32>(13, 32));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<29, U32>(14, 32));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<30, U32>(14, 32));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<31, U32>(14, 32));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<32, U32>(14, 64));
    // The smaller word types run through every width from 1 up to their own size; the 64-bit word
    // is sampled at seven widths.
    add(_YQDebugTestTBitfieldSizedArrayAdapter<1, U64>(4, 8));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<3, U64>(6, 16));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<8, U64>(6, 16));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<15, U64>(7, 32));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<31, U64>(7, 48));
    add(_YQDebugTestTBitfieldSizedArrayAdapter<32, U64>(7, 48));
    // Largest buffer of the list: 256 * 47 = 12032 bytes, a local array in the test, so a wider
    // element also means a larger stack frame.
    add(_YQDebugTestTBitfieldSizedArrayAdapter<47, U64>(7, 64));
    WriteBitfieldSelfTestSummary(total);
    return total;
}
