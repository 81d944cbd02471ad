// The GPU entries of the memory report, from the latest statistics snapshot.

#include "Core/Thread/MemoryReport.h"
#include "Render/RenderStats.h"

#include <gtest/gtest.h>

namespace yq::render {
namespace {

TEST(GpuMemoryReportTest, TypesWithLiveResourcesAndTheReadbackKeys) {
    RenderStatsHub hub;
    MemoryReport before;
    hub.AddGpuMemoryUsage(before);
    // Before any publication only the readback keys appear, at 0.
    EXPECT_EQ(before.bytes, (std::map<std::string, std::uint64_t>{{"GPU Readback Staging", 0},
                                                                  {"Renderer Readback Results", 0}}));
    EXPECT_EQ(before.counts, (std::map<std::string, std::uint64_t>{{"Renderer Readback Requests", 0}}));

    RenderStatsSnapshot snapshot;
    snapshot.resources.textureCount[4] = 2; // 2D arrays
    snapshot.resources.textureBytes[4] = 4096;
    snapshot.resources.textureCount[6] = 1; // a cube of no bytes still counts
    snapshot.resources.bufferCount[5] = 3;
    snapshot.resources.bufferBytes[5] = 96;
    snapshot.readback = GpuReadbackStats{2, 64, 32, 16};
    hub.PublishSnapshot(snapshot);
    MemoryReport report;
    hub.AddGpuMemoryUsage(report);
    EXPECT_EQ(report.bytes, (std::map<std::string, std::uint64_t>{{"GPU Buffers (Shader Binding Table)", 96},
                                                                  {"GPU Readback Staging", 32},
                                                                  {"GPU Textures (2D Array)", 4096},
                                                                  {"GPU Textures (Cube)", 0},
                                                                  {"Renderer Readback Results", 16}}));
    EXPECT_EQ(report.counts, (std::map<std::string, std::uint64_t>{{"GPU Buffers (Shader Binding Table)", 3},
                                                                   {"GPU Textures (2D Array)", 2},
                                                                   {"GPU Textures (Cube)", 1},
                                                                   {"Renderer Readback Requests", 2}}));
    // The maps add: a second call on the same report doubles the entries.
    hub.AddGpuMemoryUsage(report);
    EXPECT_EQ(report.bytes["GPU Textures (2D Array)"], 8192u);
    EXPECT_EQ(report.counts["Renderer Readback Requests"], 4u);
}

} // namespace
} // namespace yq::render
