// Window geometry records: the shared check of what a UI window may hand a frame.

#include "Render/FrameRecords.h"

#include <algorithm>

namespace yq::render {

bool UiWindowDrawCountsAcceptable(UiWindowDrawKey key, std::uint64_t vertexCount, std::uint64_t indexCount) {
    // Vertex numbers must fit the 32-bit indices, and index counts the GPU's signed
    // draw counts.
    constexpr std::uint64_t kVertexLimit = 1ull << 32;
    constexpr std::uint64_t kIndexLimit = 1ull << 31;
    return key.windowId != 0 && key.drawSerial != 0 && vertexCount != 0 && vertexCount < kVertexLimit &&
           indexCount != 0 && indexCount < kIndexLimit && indexCount % 3 == 0;
}

std::shared_ptr<UiWindowGeometry> MakeUiWindowDrawData(UiWindowDrawKey key, std::vector<std::uint8_t>&& vertices,
                                                       std::vector<std::uint32_t>&& indices) {
    // Taken in either case: a refused caller keeps no half of its geometry.
    std::vector<std::uint8_t> v = std::move(vertices);
    std::vector<std::uint32_t> i = std::move(indices);
    if (v.size() % kUiVertexBytes != 0)
        return nullptr;
    const std::uint64_t vertexCount = v.size() / kUiVertexBytes;
    if (!UiWindowDrawCountsAcceptable(key, vertexCount, i.size()))
        return nullptr;
    if (std::any_of(i.begin(), i.end(), [&](std::uint32_t index) { return index >= vertexCount; }))
        return nullptr;
    auto record = std::make_shared<UiWindowGeometry>();
    record->key[0] = key.windowId;
    record->key[1] = key.drawSerial;
    record->vertices = std::move(v);
    record->indices = std::move(i);
    return record;
}

} // namespace yq::render
