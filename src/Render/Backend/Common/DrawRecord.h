#pragma once
// One recorded draw of a frame, as the back end replays it: the pipeline and
// target it names in the frame's asset table, its vertex and index streams, its
// draw ranges and everything it binds (constant blocks of the frame's constant
// table, inline constants, textures and samplers). The draw recording fills it;
// validation checks every count and reference before replay reads it.

#include "Render/Backend/Common/DrawTypes.h"
#include "Render/Backend/Common/FrameConstants.h"
#include "Render/FrameAssetTable.h"

#include <array>
#include <cstdint>
#include <vector>

namespace yq::render {

inline constexpr std::uint32_t kMaxDrawVertexStreams = 4;
inline constexpr std::uint32_t kMaxDrawRanges = 256;
inline constexpr std::uint32_t kMaxDrawStreamAttributes = 16;
inline constexpr std::size_t kMaxDrawConstantBlocks = 64;
inline constexpr std::size_t kMaxDrawTextureBindings = 64;
inline constexpr std::size_t kMaxDrawInlineConstants = 512;
inline constexpr std::uint32_t kMaxPerRangeBindings = 8;

struct DrawVertexStream {
    FrameAssetId buffer = 0;
    std::uint32_t baseOffset = 0;
    std::uint32_t stride = 0;
    std::uint32_t extra = 0; // passed through to the stream binding
    std::uint32_t attributeCount = 0;
    std::uint8_t perInstance = 0;
    std::array<VertexElement, kMaxDrawStreamAttributes> attributes{};
};

struct DrawIndexStream {
    FrameAssetId buffer = 0;   // 0: a non-indexed draw
    std::uint32_t byteOffset = 0; // of the first index
    std::uint32_t componentCount = 1;
    GfxVertexComponentFormat elementType = GfxVertexComponentFormat::UInt32;
};

struct DrawViewport {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    std::uint8_t scissorEnabled = 0;
    std::int32_t scissorX = 0, scissorY = 0, scissorWidth = 0, scissorHeight = 0;
};

struct InlineConstantBinding {
    std::uint32_t uniformIndex = 0; // into the pipeline program's uniforms
    std::uint32_t offset = 0;       // into the draw's inline constant bytes
    std::uint32_t size = 0;
};

struct DrawTextureBinding {
    FrameAssetId texture = 0;
    FrameAssetId sampler = 0;
    std::uint32_t unit = 0;
};

struct DrawRecord {
    FrameAssetId pipeline = 0;
    FrameAssetId target = 0; // 0: the default framebuffer
    std::int32_t passLabel = 0;
    std::array<DrawVertexStream, kMaxDrawVertexStreams> streams{};
    DrawIndexStream index;
    std::vector<DrawRange> ranges;
    std::uint32_t streamCount = 0;
    DrawViewport viewport;
    std::vector<ConstantBlockBinding> constantBlocks;
    std::vector<InlineConstantBinding> inlineConstants;
    std::vector<DrawTextureBinding> textures;
    std::vector<std::uint8_t> inlineBytes;
    // Ranges drawn one by one, each binding its own blocks and textures:
    // rangeBlocks holds ranges.size() * blocksPerRange records, rangeTextures
    // ranges.size() * texturesPerRange.
    std::vector<ConstantBlockBinding> rangeBlocks;
    std::uint32_t blocksPerRange = 0;
    std::vector<DrawTextureBinding> rangeTextures;
    std::uint32_t texturesPerRange = 0;

    // Counts 0 and lists emptied, their storage kept.
    void Reset();
    // The record and the bytes its lists hold.
    std::uint64_t ByteSize() const;
};

} // namespace yq::render
