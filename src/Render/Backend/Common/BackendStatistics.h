#pragma once
// The statistics side of a back end: the counts of the GPU resources it holds,
// its readback figures and the list of live textures, plus the switches and the
// statistics record the front end hands it at each frame boundary. The replay
// writes into the record behind `stats` on the owner thread only.

#include "Render/RenderEnums.h"

#include <cstdint>
#include <string>
#include <vector>

namespace yq::render {

struct RenderStats;

struct GpuResourceStats {
    std::uint32_t textureCount[8] = {};
    std::uint64_t textureBytes[8] = {};
    std::uint32_t bufferCount[7] = {};
    std::uint64_t bufferBytes[7] = {};
    std::uint32_t shaderCount[13] = {};
    std::uint32_t pipelineCount = 0;
    std::uint32_t renderTargetCount = 0;
    std::uint32_t samplerCount = 0;
};

struct GpuReadbackStats {
    std::uint32_t requests = 0;
    std::uint64_t reservedBytes = 0;
    std::uint64_t stagingBytes = 0;
    std::uint64_t resultBytes = 0;
};

// One live GPU texture: `bytes` is its storage size, `key` the back end's own id.
struct GpuTextureInfo {
    std::string name;
    std::uint32_t type = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t layers = 0;
    std::uint64_t bytes = 0;
    std::uint64_t key = 0;
};

class IBackendStatistics {
public:
    virtual ~IBackendStatistics() = default;
    virtual bool IsOwnerThread() const = 0;
    virtual void SetDiagnosticErrorChecks(bool enabled) = 0;
    virtual BackendType GetBackendType() const = 0;
    virtual GpuResourceStats GetResourceStats() const = 0;
    virtual GpuReadbackStats GetReadbackStats() const = 0;
    virtual void ListLiveTextures(std::vector<GpuTextureInfo>& out) const = 0;

    // The record the replay writes into, null while statistics are off; handed
    // over by the front end at frame boundaries. A back end whose other parts
    // count into the record too (its completion tracking) passes it on here, so
    // the record is only ever set through this call.
    virtual void SetRenderStatistics(RenderStats* record) { stats = record; }
    RenderStats* GetRenderStatistics() const { return stats; }

    // Written by the front end at frame boundaries, read by the replay.
    std::uint8_t strictValidation = 0;
    std::uint8_t gpuFinishTiming = 0;

protected:
    RenderStats* stats = nullptr;
};

} // namespace yq::render
