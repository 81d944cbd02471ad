// The GPU part of the process memory report: textures and buffers by type, and
// the readback machinery, from the latest published statistics snapshot.

#include "Core/Thread/MemoryReport.h"
#include "Render/RenderStats.h"

#include <array>
#include <string>

namespace yq::render {

namespace {

constexpr std::array<const char*, 8> kTextureTypeNames = {"Unknown", "1D",       "1D Array", "2D",
                                                          "2D Array", "3D",      "Cube",     "Cube Array"};
constexpr std::array<const char*, 7> kBufferTypeNames = {"Unknown", "Vertex", "Index", "Constant",
                                                         "Storage", "Shader Binding Table", "Auto"};

} // namespace

void RenderStatsHub::AddGpuMemoryUsage(MemoryReport& report) const {
    // The snapshot is immutable once published: only the reference is taken under the lock.
    const std::shared_ptr<const RenderStatsSnapshot> snapshot = GetSnapshot();
    const GpuResourceStats resources = snapshot ? snapshot->resources : GpuResourceStats{};
    const GpuReadbackStats readback = snapshot ? snapshot->readback : GpuReadbackStats{};
    for (std::size_t t = 0; t < kTextureTypeNames.size(); ++t) {
        if (resources.textureBytes[t] == 0 && resources.textureCount[t] == 0)
            continue;
        const std::string key = std::string("GPU Textures (") + kTextureTypeNames[t] + ")";
        report.AddBytes(key, resources.textureBytes[t]);
        report.AddCount(key, resources.textureCount[t]);
    }
    for (std::size_t b = 0; b < kBufferTypeNames.size(); ++b) {
        if (resources.bufferBytes[b] == 0 && resources.bufferCount[b] == 0)
            continue;
        const std::string key = std::string("GPU Buffers (") + kBufferTypeNames[b] + ")";
        report.AddBytes(key, resources.bufferBytes[b]);
        report.AddCount(key, resources.bufferCount[b]);
    }
    report.AddBytes("GPU Readback Staging", readback.stagingBytes);
    report.AddBytes("Renderer Readback Results", readback.resultBytes);
    report.AddCount("Renderer Readback Requests", readback.requests);
}

} // namespace yq::render
