#pragma once
// Texture byte counts the recorder, the creation queue and the back end agree on:
// the normalised form of a texture description, the bytes of a whole mip chain,
// the bytes of an upload into a region, and the exact split of initial data into
// upload pieces. Sizes come from files (image dimensions, level and layer counts,
// block formats), so everything is computed in 64 bits and refused on overflow.

#include "Render/Backend/Common/ResourceCreation.h"
#include "Render/Backend/Common/ResourceDescs.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace yq::render {

// The largest upload piece: initial data above it is cut into several pieces.
inline constexpr std::uint64_t kUploadChunkLimit = 4194304;
inline constexpr std::uint32_t kMaxTextureMipCount = 32;

// One upload piece: a buffer chunk (offset and data only) or a texture region
// (coordinates in level-0 texels, ends exclusive, whatever the level).
struct UploadChunk {
    std::uint64_t dataOffset = 0;
    std::uint32_t mipLevel = 0;
    std::uint32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0, z0 = 0, z1 = 0;
    std::vector<std::uint8_t> data;
};

// An unsigned texture region (ends exclusive) as uploads name it.
struct TextureUploadRegion {
    std::uint32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0, z0 = 0, z1 = 0;
};

// A description in its normalised form with the bytes of the whole chain in the
// texture's format and of the initial data in the data format (0 without data).
struct NormalizedTextureDescription {
    TextureDesc desc;
    std::uint64_t totalBytes = 0;
    std::uint64_t dataBytes = 0;
};

// The three footprint rules over the back end's texture description. None of
// them logs: callers report the refusal. Outputs are untouched on refusal.
struct TextureDescription {
    static bool Normalize(const TextureDesc& desc, PixelFormat dataFormat, bool hasInitialData, bool generateMips,
                          NormalizedTextureDescription* out);
    static bool ByteSize(const TextureDesc& desc, std::uint64_t* out);
    static bool RegionUploadSize(const TextureDesc& desc, const TextureUploadRegion& region, std::uint32_t firstMip,
                                 std::uint32_t mipCount, PixelFormat dataFormat, std::uint64_t* out);
};

// What a texture creation carries for the region layout check.
struct TextureRegionLayoutInput {
    TextureDesc desc;
    PixelFormat dataFormat = PixelFormat::Unknown;
    bool generateMips = false;
    std::span<const UploadChunk> regions;
};

// True when the regions from the cursor on form exactly the required split of the
// texture's initial data (every uploaded level, every slice, bands of block rows
// of at most one upload piece, in order) and cover all of it. The cursor counts
// the regions consumed; the caller then requires it to equal the region count.
bool CheckTextureRegionLayout(const TextureRegionLayoutInput& input, std::size_t& cursor);

// The region list CheckTextureRegionLayout accepts for a texture whose initial
// data is `data` (normalised data bytes long): what creators use to cut large
// data into pieces. Empty when the description or data size is refused.
std::vector<UploadChunk> SplitTextureData(const TextureDesc& desc, PixelFormat dataFormat, bool generateMips,
                                          std::span<const std::uint8_t> data);

} // namespace yq::render
