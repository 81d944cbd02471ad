// Upload statistics records: names bounded in number, kinds bucketed, and timers
// that measure only into the accumulators they are given.

#include "Render/Backend/Common/UploadCounters.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace yq::render {
namespace {

TEST(UploadCountersTest, NamesAreBoundedAndKindsBucketed) {
    std::map<std::string, UploadStats> map;
    GetUploadStatistics(map, "").writes = 3;
    EXPECT_EQ(map.at("(unnamed)").writes, 3u);
    for (int i = 0; i < 5000; ++i)
        GetUploadStatistics(map, "buffer " + std::to_string(i)).writes++;
    // The unnamed record and buffers 0 to 4093 make 4095 names. The remaining 906 buffers share
    // the last record.
    EXPECT_EQ(map.size(), 4096u) << "4095 names and the shared record";
    EXPECT_GT(map.at("(other resources)").writes, 0u);
    EXPECT_EQ(GetUploadStatistics(map, "buffer 7").writes, 1u) << "a known name keeps its record";

    RenderStats stats;
    const UploadCounting vertex = UploadCounting::Buffer(&stats, "vb", 1);
    vertex.Add(64);
    UploadCounting::Buffer(&stats, "odd", 12).Add(8);
    EXPECT_EQ(stats.buffers.at("vb").bytes, 64u);
    EXPECT_EQ(stats.buffers.at("vb").type, 1u);
    EXPECT_EQ(stats.buffersByType[1].writes, 1u);
    EXPECT_EQ(stats.buffersByType[7].bytes, 8u) << "kinds above 7 count as 7";
    const UploadCounting off = UploadCounting::Buffer(nullptr, "vb", 1);
    // A null accumulator is what a ScopedTimer accepts as nothing to measure into.
    EXPECT_EQ(off.NamedMs(), nullptr);
    off.Add(1); // statistics off: nothing to count into
}

TEST(UploadCountersTest, TimersAddToTheirAccumulators) {
    double total = 0, second = 0;
    {
        ScopedTimer timer(&total, &second);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_GE(total, 1.0);
    // Exact equality holds because both start at 0 and receive the same elapsed value.
    EXPECT_EQ(total, second);
    { ScopedTimer none(nullptr); }
    {
        // A null first accumulator must not stop the second from being fed; elapsed time is not
        // negative, so second can only stay level or grow.
        ScopedTimer secondOnly(nullptr, &second);
    }
    EXPECT_GE(second, total);
}

} // namespace
} // namespace yq::render
