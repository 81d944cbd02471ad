// The message loader: chunk counts, free lists, record reuse, the lack-of-space
// report and the consistency after refused or failed stores.

#include "game_core/kqStreamingDataLoader.h"

#include "../support/LegacyLogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

namespace {

using kqstreaming::MessageLoader;

const yq::network::NetMsgTimestamps kTiming{};

// The bytes step by 31 and wrap at 256, so neighbours differ and a shifted or swapped chunk shows
// up in a comparison. The seed keeps messages of equal length apart.
std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = std::uint8_t(seed + i * 31);
    return v;
}

// Returns the record index of the stored message, or a negative value when it was refused.
std::int32_t Store(MessageLoader& l, const std::vector<std::uint8_t>& m, std::int64_t sender = -2) {
    return l.LoadMessageFromNetLayer(1, sender, m.data(), m.size(), kTiming, 5, 0);
}

// A chunk takes 2048 bytes of the pool and carries 2040 bytes of message, so the count is the size
// divided by 2040, rounded up: 2040 needs one chunk and 2041 two. An empty message takes no chunk
// but still gets a record.
TEST(MessageLoader, ChunkCountsAndRoundTrip) {
    MessageLoader l(64 * 2048);
    ASSERT_EQ(l.FreeChunks(), 64u);
    struct Case {
        std::size_t size;
        std::uint32_t chunks;
    } cases[] = {{0, 0}, {1, 0 + 1}, {2040, 1}, {2041, 2}, {4080, 2}, {4081, 3}, {64 * 2040, 64}};
    for (const Case& c : cases) {
        const auto msg = Bytes(c.size, std::uint8_t(c.size));
        const std::int32_t r = l.LoadMessageFromNetLayer(77, 9, msg.data(), msg.size(), kTiming, 1234, 2);
        ASSERT_GE(r, 0) << c.size;
        EXPECT_EQ(l.ChunkCount(r), c.chunks) << c.size;
        EXPECT_EQ(l.FreeChunks(), 64u - c.chunks) << c.size;
        const auto* rec = l.GetMessage(r);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->senderId, 9);
        EXPECT_EQ(rec->reserved, -2);
        EXPECT_EQ(rec->localIndex, 77u);
        EXPECT_EQ(rec->receiptTime, 1234);
        EXPECT_EQ(rec->status, 2u);
        EXPECT_EQ(rec->size, c.size);
        // The chunks form a chain through next: the first is filled with 2040 bytes and the second
        // carries the one byte left.
        if (c.size == 2041) {
            EXPECT_EQ(l.GetRecord(rec->firstChunk)->length, 2040u);
            EXPECT_EQ(l.GetRecord(std::int32_t(l.GetRecord(rec->firstChunk)->next))->length, 1u);
        }
        // The extra byte at the end is a guard that a copy of the right length leaves at 0xEE.
        std::vector<std::uint8_t> out(c.size + 1, 0xEE);
        std::int64_t sender = 0;
        // Passing true releases the message after the copy, so its chunks and its record are free
        // again and a second copy from the same index fails.
        ASSERT_TRUE(l.CopyOutMessage(r, out.data(), true, &sender));
        EXPECT_EQ(sender, 9);
        EXPECT_TRUE(std::equal(msg.begin(), msg.end(), out.begin())) << c.size;
        EXPECT_EQ(out[c.size], 0xEE) << "wrote past the message";
        EXPECT_EQ(l.FreeChunks(), 64u) << c.size;
        EXPECT_EQ(l.RecordsInUse(), 0u);
        EXPECT_FALSE(l.CopyOutMessage(r, out.data(), true)) << "released twice";
    }
}

TEST(MessageLoader, NoChunksRefusesAllButEmptyMessages) {
    legacy_test::LegacyLogCapture capture;
    MessageLoader l;
    const auto one = Bytes(1, 1);
    // An empty message needs no chunk, so it is stored as record 0 even without a pool. It is also
    // the one loaded message that the report below counts.
    EXPECT_EQ(l.LoadMessageFromNetLayer(0, -2, nullptr, 0, kTiming, 0, 0), 0);
    EXPECT_FALSE(l.gotFull);
    EXPECT_EQ(Store(l, one), -1);
    EXPECT_TRUE(l.gotFull);
    const std::string text = capture.TextInColour(12);
    EXPECT_NE(text.find("Error: Not enough space available to load message (size=1) to MessageLoader!\nAvailable "
                        "capacity: 0 chunks\nUsed capacity: 0 chunks\nTotal capacity: 0 chunks\nMax data in chunk: "
                        "2040 bytes\nMessages loaded: 1\nMessages capacity: 1\n"),
              std::string::npos)
        << text;
}

// The clock is handed over as a plain function pointer, which cannot carry state, so the time
// lives in a global that the test sets.
double gNow = 0.0;
double TestClock() { return gNow; }

TEST(MessageLoader, LackOfSpaceReportsComeAtGrowingIntervals) {
    legacy_test::LegacyLogCapture capture;
    MessageLoader l;
    l.SetClockForTest(&TestClock);
    const auto msg = Bytes(10, 3);
    // Counts over the whole captured text, so the numbers in the table are running totals and not
    // reports per step.
    auto reports = [&] {
        const std::string t = capture.Text();
        std::size_t n = 0;
        for (std::size_t p = t.find("Not enough space"); p != std::string::npos; p = t.find("Not enough space", p + 1))
            ++n;
        return n;
    };
    // (time, reports so far): at once, then at least 0.3 s, 0.6 s and 0.9 s after the
    // previous one (times exact in binary).
    struct Step {
        double t;
        std::size_t reports;
    } steps[] = {{10.0, 1},   {10.25, 1}, {10.3125, 2}, {10.875, 2}, {10.9375, 3},
                 {11.8125, 3}, {11.875, 4}, {12.5, 4}};
    for (const Step& s : steps) {
        gNow = s.t;
        // Cleared before each attempt, so the check below sees what this one store did.
        l.gotFull = false;
        EXPECT_EQ(Store(l, msg), -1);
        EXPECT_TRUE(l.gotFull) << "set whether reported or not";
        EXPECT_EQ(reports(), s.reports) << s.t;
    }
}

// Freed records work as a stack: after releasing 1, 3 and 0 the next stores get 0, 3 and 1. With
// the stack empty, the next one takes the new index 5, which brings the high-water mark to 6.
TEST(MessageLoader, RecordsAreReusedLastFreedFirst) {
    MessageLoader l(16 * 2048);
    std::vector<std::int32_t> r;
    for (int i = 0; i < 5; ++i) r.push_back(Store(l, Bytes(100, std::uint8_t(i))));
    EXPECT_EQ(r, (std::vector<std::int32_t>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(l.ReleaseMessage(1));
    EXPECT_TRUE(l.ReleaseMessage(3));
    EXPECT_TRUE(l.ReleaseMessage(0));
    EXPECT_EQ(Store(l, Bytes(1, 0)), 0);
    EXPECT_EQ(Store(l, Bytes(1, 0)), 3);
    EXPECT_EQ(Store(l, Bytes(1, 0)), 1);
    EXPECT_EQ(Store(l, Bytes(1, 0)), 5);
    EXPECT_EQ(l.RecordHighWater(), 6u);
    EXPECT_EQ(l.RecordCapacity(), 512u);
    // The messages that stayed are intact.
    std::vector<std::uint8_t> out(100);
    // Passing false copies the message without releasing it.
    ASSERT_TRUE(l.CopyOutMessage(2, out.data(), false));
    EXPECT_EQ(out, Bytes(100, 2));
    ASSERT_TRUE(l.CopyOutMessage(4, out.data(), false));
    EXPECT_EQ(out, Bytes(100, 4));
}

// The argument is the number of chunks that should be free, not the number to add, and the result
// is how many were created. With 10 created and 3 in use, asking for 10 adds 3, which makes 13 in
// all.
TEST(MessageLoader, ChunkPoolGrowsOnlyOnRequest) {
    MessageLoader l;
    EXPECT_EQ(l.AddFreeChunks(10), 10);
    EXPECT_EQ(l.AddFreeChunks(10), 0);
    EXPECT_EQ(l.AddFreeChunks(4), 0);
    const std::int32_t r = Store(l, Bytes(3 * 2040, 1));
    ASSERT_GE(r, 0);
    EXPECT_EQ(l.FreeChunks(), 7u);
    EXPECT_EQ(l.AddFreeChunks(10), 3);
    EXPECT_EQ(l.ChunksCreated(), 13u);
    EXPECT_EQ(l.FreeChunks(), 10u);
    std::vector<std::uint8_t> out(3 * 2040);
    ASSERT_TRUE(l.CopyOutMessage(r, out.data(), true));
    EXPECT_EQ(out, Bytes(3 * 2040, 1));
    EXPECT_EQ(l.FreeChunks(), 13u);
    // A request that cannot be met returns -1 and leaves the pool as it was.
    EXPECT_EQ(l.AddFreeChunks(0xFFFFFFFFu), -1);
    EXPECT_EQ(l.FreeChunks(), 13u);
}

// Empty messages use no chunks, so the pool cannot stop them. The limit on records does: with one
// chunk, the store refuses after 512 records.
TEST(MessageLoader, FloodOfEmptyMessagesCannotGrowRecordsWithoutBound) {
    MessageLoader l(2048); // one chunk
    std::size_t stored = 0;
    for (int i = 0; i < 5000; ++i)
        if (l.LoadMessageFromNetLayer(std::uint64_t(i), 1, nullptr, 0, kTiming, 0, 0) >= 0) ++stored;
    EXPECT_EQ(stored, 512u);
    EXPECT_EQ(l.RecordCapacity(), 512u);
    // Releasing one makes room again, and a message with data still fits its chunk.
    EXPECT_TRUE(l.ReleaseMessage(7));
    // The record just freed is used again, and the single chunk is still free because the empty
    // messages never took it.
    EXPECT_EQ(Store(l, Bytes(2040, 9)), 7);
}

TEST(MessageLoader, MemoryReport) {
    MessageLoader l(4 * 2048);
    Store(l, Bytes(10, 1));
    std::vector<kqstreaming::MemoryReportEntry> report;
    const std::uint64_t total = l.GetMemoryUsage(&report);
    ASSERT_EQ(report.size(), 3u);
    EXPECT_EQ(report[0].name, "kq_streaming.mMessageLoader.upsz_buff");
    EXPECT_EQ(report[1].name, "kq_streaming.mMessageLoader.chunk_man");
    EXPECT_EQ(report[2].name, "kq_streaming.mMessageLoader.msg_man");
    // The entry counts the chunk capacity and not the chunks in use, so the one short message
    // stored above does not change it.
    EXPECT_EQ(report[1].bytes, std::uint64_t(l.ChunkCapacity()) * 2048);
    EXPECT_EQ(report[2].bytes, 512 * sizeof(kqstreaming::MessageRecord) + 16 * 4);
    EXPECT_EQ(total, report[0].bytes + report[1].bytes + report[2].bytes);
    // The list is optional; without it the total must be the same.
    EXPECT_EQ(l.GetMemoryUsage(), total);
}

} // namespace
