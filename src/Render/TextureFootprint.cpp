/*
 * Computes how many bytes a texture and its uploads take, and cuts initial data into the ordered
 * pieces an upload must consist of. A description is normalised first, which settles unused
 * dimensions and the level count, and bytes are then summed over that form. One walk over levels,
 * slices and bands of block rows yields the expected pieces: the splitter builds chunks from it
 * and the checker compares given chunks with it, so both follow the same rules. No state is kept
 * between calls.
 */
#include "Render/TextureFootprint.h"

#include "Core/Image/PixelFormat.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace yq::render {

namespace {

// These types keep their layer count; Normalize forces it to 1 for the others, including 3D, whose
// slices come from the depth.
bool IsLayeredType(TextureType t) {
    return t == TextureType::Texture1DArray || t == TextureType::Texture2DArray || t == TextureType::TextureCube ||
           t == TextureType::TextureCubeArray;
}

bool IsCubeType(TextureType t) { return t == TextureType::TextureCube || t == TextureType::TextureCubeArray; }

// Must pass before a descriptor lookup: zero and values from kPixelFormatCount up are refused.
bool KnownFormat(PixelFormat f) {
    const auto v = std::uint32_t(f);
    return v >= 1 && v < yq::kPixelFormatCount;
}

// The builtin returns true on overflow, hence the negation. On false, *out holds the wrapped
// product and must be dropped.
bool MulChecked(std::uint64_t a, std::uint64_t b, std::uint64_t* out) {
    return !__builtin_mul_overflow(a, b, out);
}

bool AddChecked(std::uint64_t a, std::uint64_t b, std::uint64_t* out) {
    return !__builtin_add_overflow(a, b, out);
}

// Rounds v down / up to a multiple of the (non-zero) block size b.
std::uint64_t RoundDown(std::uint64_t v, std::uint64_t b) { return v / b * b; }
// Callers pass values that began as 32-bit extents, so the addition cannot wrap. With b = 4, 5
// becomes 8 and 8 stays 8.
std::uint64_t RoundUp(std::uint64_t v, std::uint64_t b) { return (v + b - 1) / b * b; }

// One expected upload region of the layout.
struct ExpectedRegion {
    std::uint64_t offset = 0;
    std::uint32_t mip = 0;
    // There is no x0 because a piece spans the full width. Bounds are level-0 texels, as in
    // UploadChunk.
    std::uint32_t x1 = 0;
    std::uint32_t y0 = 0, y1 = 0, z0 = 0, z1 = 0;
    std::uint64_t bytes = 0;
};

// Walks the layout of a texture's initial data, handing each expected region to
// `visit` (which returns false to stop). True when the walk ended with the data
// exactly covered and no visit stopped it.
template <class Visit>
bool WalkRegionLayout(const TextureDesc& desc, PixelFormat dataFormat, bool generateMips, Visit&& visit) {
    NormalizedTextureDescription norm;
    if (!KnownFormat(dataFormat))
        return false;
    if (!TextureDescription::Normalize(desc, dataFormat, true, generateMips, &norm))
        return false;
    const std::uint64_t total = norm.dataBytes;
    // The upper bound keeps offsets within the signed range that the iterator arithmetic in
    // SplitTextureData casts to.
    if (total == 0 || total > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return false;
    const yq::PixelFormatDescriptor& f = pixelformat::GetPixelFormatDescriptor(dataFormat);
    if (f.blockDepth != 1 || f.blockWidth == 0 || f.blockHeight == 0)
        return false;
    const TextureDesc& d = norm.desc;
    constexpr std::uint32_t kMax31 = 0x7FFFFFFF;
    // Keeps the 32-bit casts of s + 1 and the shifts back to level-0 coordinates in range.
    if (d.width > kMax31 || d.height > kMax31 || d.depth > kMax31 || d.layers > kMax31)
        return false;
    const std::uint64_t bw = f.blockWidth, bh = f.blockHeight;
    const std::uint64_t elementSize = f.GetBytesPerElement();
    const bool layered = IsLayeredType(d.type);
    // Reads the caller's mipLevels on purpose: for a generated chain Normalize has already raised
    // d.mipLevels to the full chain, while the data holds level 0 alone.
    const std::uint32_t levels = generateMips && desc.mipLevels <= 1 ? 1 : d.mipLevels;

    std::uint64_t offset = 0;
    for (std::uint32_t m = 0; m < levels; ++m) {
        const std::uint64_t w = std::max<std::uint64_t>(d.width >> m, 1);
        const std::uint64_t h = std::max<std::uint64_t>(d.height >> m, 1);
        const std::uint64_t slices =
            d.type == TextureType::Texture3D ? std::max<std::uint64_t>(d.depth >> m, 1) : d.layers;
        // A level larger than a block must be whole blocks; a smaller one takes a single block.
        // With 4-wide blocks, width 2 passes and width 6 is refused.
        if ((w > bw && w % bw != 0) || (h > bh && h % bh != 0))
            return false;
        const std::uint64_t rowBytes = std::max<std::uint64_t>(w / bw, 1) * elementSize;
        // A block row is the smallest piece. A longer one would make rowsPerChunk 0, and the band
        // loop below would never advance.
        if (rowBytes < 1 || rowBytes > kUploadChunkLimit)
            return false;
        const std::uint64_t rowsPerChunk = kUploadChunkLimit / rowBytes;
        const std::uint64_t blockRows = std::max<std::uint64_t>(h / bh, 1);
        for (std::uint64_t s = 0; s < slices; ++s) {
            for (std::uint64_t r = 0; r < blockRows;) {
                // A 4096 x 4096 level with 1 x 1 blocks of 4 bytes has rows of 16384 bytes, so 256
                // rows fit a piece and each slice gives 16 pieces.
                const std::uint64_t n = std::min(blockRows - r, rowsPerChunk);
                ExpectedRegion e;
                e.offset = offset;
                e.mip = m;
                e.x1 = d.width;
                if (d.type == TextureType::Texture1DArray) {
                    // A 1D array addresses its layers through y, so z stays 0 to 1.
                    e.y0 = std::uint32_t(s);
                    e.y1 = std::uint32_t(s + 1);
                    e.z0 = 0;
                    e.z1 = 1;
                } else {
                    // Level-0 coordinates: rows below 2^31 shifted by at most 31 stay in 64 bits.
                    e.y0 = std::uint32_t(std::min<std::uint64_t>((r * bh) << m, d.height));
                    // The clamp matters for levels smaller than a block: at level 2 of an 8 x 8
                    // texture with 4 x 4 blocks, the one block row ends at 4 << 2 = 16, cut to 8.
                    e.y1 = std::uint32_t(std::min<std::uint64_t>(((r + n) * bh) << m, d.height));
                    if (layered) {
                        e.z0 = std::uint32_t(s);
                        e.z1 = std::uint32_t(s + 1);
                    } else if (d.type == TextureType::Texture3D) {
                        // Depth shrinks with the level, so slices are scaled back like rows,
                        // unlike layers. With depth 4, the single slice of level 2 covers 0 to 4.
                        e.z0 = std::uint32_t(std::min<std::uint64_t>(s << m, d.depth));
                        e.z1 = std::uint32_t(std::min<std::uint64_t>((s + 1) << m, d.depth));
                    } else {
                        e.z0 = 0;
                        e.z1 = 1;
                    }
                }
                e.bytes = n * rowBytes; // at most the chunk limit
                if (!visit(e))
                    return false;
                if (!AddChecked(offset, e.bytes, &offset) || offset > total)
                    return false;
                r += n;
            }
        }
    }
    return offset == total;
}

} // namespace

// Sums block bytes times blocks per axis times layers over the levels. An 8 x 8 texture with 4 x 4
// blocks of 8 bytes, one layer and 4 levels takes 32 + 8 + 8 + 8 = 56. Zero levels succeed with 0,
// so callers wanting a real size normalise first.
bool TextureDescription::ByteSize(const TextureDesc& desc, std::uint64_t* out) {
    if (!KnownFormat(desc.format) || desc.mipLevels > kMaxTextureMipCount)
        return false;
    const yq::PixelFormatDescriptor& f = pixelformat::GetPixelFormatDescriptor(desc.format);
    const std::uint64_t blockBytes = f.GetBytesPerElement();
    if (f.blockWidth == 0 || f.blockHeight == 0 || f.blockDepth == 0 || blockBytes == 0)
        return false;
    const std::uint64_t bx = desc.width / f.blockWidth;
    const std::uint64_t by = desc.height / f.blockHeight;
    const std::uint64_t bz = desc.depth / f.blockDepth;
    std::uint64_t sum = 0;
    for (std::uint32_t i = 0; i < desc.mipLevels; ++i) {
        std::uint64_t level = blockBytes;
        // Each axis counts at least one block, since a level smaller than a block still stores a
        // whole one.
        if (!MulChecked(level, std::max<std::uint64_t>(bx >> i, 1), &level) ||
            !MulChecked(level, std::max<std::uint64_t>(by >> i, 1), &level) ||
            !MulChecked(level, std::max<std::uint64_t>(bz >> i, 1), &level) ||
            !MulChecked(level, desc.layers, &level) || !AddChecked(sum, level, &sum))
            return false;
    }
    *out = sum;
    return true;
}

bool TextureDescription::Normalize(const TextureDesc& desc, PixelFormat dataFormat, bool hasInitialData,
                                   bool generateMips, NormalizedTextureDescription* out) {
    const auto type = std::uint32_t(desc.type);
    // Zeros are refused even in a dimension the type ignores, because this runs before those are
    // forced to 1.
    if (type < 1 || type > 7 || desc.width == 0 || desc.height == 0 || desc.depth == 0 || desc.layers == 0)
        return false;
    TextureDesc d = desc;
    if (d.type == TextureType::Texture1D || d.type == TextureType::Texture1DArray)
        d.height = 1;
    if (d.type != TextureType::Texture3D)
        d.depth = 1;
    if (!IsLayeredType(d.type))
        d.layers = 1;
    // Layers count cube faces: 12 layers are two cubes.
    if (IsCubeType(d.type) && (d.width != d.height || d.layers % 6 != 0))
        return false;
    // Taken after unused dimensions became 1, so a stray height on a 1D texture cannot lengthen
    // the chain. A largest side of 256 gives 9 levels.
    const auto fullChain = std::uint32_t(std::bit_width(std::max({d.width, d.height, d.depth})));
    const bool generatedChain = generateMips && desc.mipLevels <= 1;
    if (generatedChain) {
        d.mipLevels = fullChain;
        d.usageBits |= kTextureUsageTransferSrc | kTextureUsageTransferDst;
    } else {
        // Zero levels become 1, and a request beyond the full chain is cut to it.
        d.mipLevels = desc.mipLevels > fullChain ? fullChain : std::max(desc.mipLevels, 1u);
    }
    std::uint64_t total = 0;
    if (!ByteSize(d, &total))
        return false;
    std::uint64_t dataBytes = 0;
    if (hasInitialData) {
        TextureDesc data = d;
        data.format = dataFormat;
        // A generated chain brings data for level 0 alone. At 256 x 256 with 1 x 1 blocks of 4
        // bytes in both formats, dataBytes is 262144 and totalBytes 349524.
        if (generatedChain)
            data.mipLevels = 1;
        if (!ByteSize(data, &dataBytes))
            return false;
    }
    out->desc = d;
    out->totalBytes = total;
    out->dataBytes = dataBytes;
    return true;
}

// The region is read in texels of firstMip, not level 0: its bounds shift by i, while the
// texture's size shifts by the absolute level.
bool TextureDescription::RegionUploadSize(const TextureDesc& desc, const TextureUploadRegion& region,
                                          std::uint32_t firstMip, std::uint32_t mipCount, PixelFormat dataFormat,
                                          std::uint64_t* out) {
    // Comparing with mipLevels - firstMip, once firstMip is known to be smaller, avoids the wrap
    // firstMip + mipCount could have.
    if (desc.mipLevels == 0 || desc.mipLevels > kMaxTextureMipCount || firstMip >= desc.mipLevels || mipCount == 0 ||
        mipCount > desc.mipLevels - firstMip)
        return false;
    if (!KnownFormat(desc.format) || !KnownFormat(dataFormat))
        return false;
    // An inverted range would wrap into an enormous extent: refuse it.
    if (region.x1 < region.x0 || region.y1 < region.y0 || region.z1 < region.z0)
        return false;
    const yq::PixelFormatDescriptor& tf = pixelformat::GetPixelFormatDescriptor(desc.format);
    const yq::PixelFormatDescriptor& df = pixelformat::GetPixelFormatDescriptor(dataFormat);
    const std::uint64_t dataBlockBytes = df.GetBytesPerElement();
    if (tf.blockWidth == 0 || tf.blockHeight == 0 || tf.blockDepth == 0 || df.blockWidth == 0 ||
        df.blockHeight == 0 || df.blockDepth == 0 || dataBlockBytes == 0)
        return false;

    std::uint64_t layers = 1;
    std::uint32_t ys = region.y0, ye = region.y1, zs = region.z0, ze = region.z1;
    if (desc.type == TextureType::Texture1DArray) {
        // The y range selects layers here, so it must not shrink with the level; both y and z
        // become a single unit.
        layers = region.y1 - region.y0;
        ys = 0, ye = 1, zs = 0, ze = 1;
    } else if (desc.type == TextureType::Texture2DArray || IsCubeType(desc.type)) {
        layers = region.z1 - region.z0;
        zs = 0, ze = 1;
    }

    const std::uint64_t textureBlock[3] = {tf.blockWidth, tf.blockHeight, tf.blockDepth};
    const std::uint64_t dataBlock[3] = {df.blockWidth, df.blockHeight, df.blockDepth};
    const std::uint64_t starts[3] = {region.x0, ys, zs};
    const std::uint64_t ends[3] = {region.x1, ye, ze};
    const std::uint64_t sizes0[3] = {desc.width, desc.height, desc.depth};

    std::uint64_t sum = 0;
    for (std::uint32_t i = 0; i < mipCount; ++i) {
        const std::uint32_t level = std::min(desc.mipLevels - 1, firstMip) + i;
        std::uint64_t bytes = dataBlockBytes;
        for (int axis = 0; axis < 3; ++axis) {
            const std::uint64_t levelSize = std::max<std::uint64_t>(sizes0[axis] >> level, 1);
            // With 4-wide blocks, a range of 4 to 9 in a 16-wide level starts at 4 and rounds 5
            // texels up to 8, two blocks. One level down it starts at 0 and takes one block.
            const std::uint64_t start = RoundDown(starts[axis] >> i, textureBlock[axis]);
            std::uint64_t extent =
                RoundUp(std::max<std::uint64_t>((ends[axis] - starts[axis]) >> i, 1), textureBlock[axis]);
            // A region starting outside the level has nothing to upload there.
            if (start >= levelSize)
                return false;
            extent = std::min(extent, levelSize - start);
            const std::uint64_t blocks = std::max<std::uint64_t>(extent / dataBlock[axis], 1);
            if (!MulChecked(bytes, blocks, &bytes))
                return false;
        }
        if (!MulChecked(bytes, layers, &bytes) || !AddChecked(sum, bytes, &sum))
            return false;
    }
    // Reached with an empty layer range. An empty range on another axis counts as one texel, so it
    // still costs a block.
    if (sum == 0)
        return false;
    *out = sum;
    return true;
}

bool CheckTextureRegionLayout(const TextureRegionLayoutInput& input, std::size_t& cursor) {
    return WalkRegionLayout(input.desc, input.dataFormat, input.generateMips, [&](const ExpectedRegion& e) {
        if (cursor >= input.regions.size())
            return false;
        // The cursor moves before the comparison, so a mismatching region counts as consumed.
        const UploadChunk& c = input.regions[cursor++];
        return c.dataOffset == e.offset && c.mipLevel == e.mip && c.x0 == 0 && c.x1 == e.x1 && c.y0 == e.y0 &&
               c.y1 == e.y1 && c.z0 == e.z0 && c.z1 == e.z1 && c.data.size() == e.bytes;
    });
}

std::vector<UploadChunk> SplitTextureData(const TextureDesc& desc, PixelFormat dataFormat, bool generateMips,
                                          std::span<const std::uint8_t> data) {
    std::vector<UploadChunk> chunks;
    const bool ok = WalkRegionLayout(desc, dataFormat, generateMips, [&](const ExpectedRegion& e) {
        // The walk never passes the normalised data size; the data must hold it.
        if (e.offset > data.size() || e.bytes > data.size() - e.offset)
            return false;
        UploadChunk c;
        c.dataOffset = e.offset;
        c.mipLevel = e.mip;
        c.x1 = e.x1;
        c.y0 = e.y0;
        c.y1 = e.y1;
        c.z0 = e.z0;
        c.z1 = e.z1;
        c.data.assign(data.begin() + std::ptrdiff_t(e.offset), data.begin() + std::ptrdiff_t(e.offset + e.bytes));
        chunks.push_back(std::move(c));
        return true;
    });
    NormalizedTextureDescription norm;
    // The walk alone would accept data longer than the layout, so the exact size is required here;
    // on failure the chunks already built are discarded.
    if (!ok || !TextureDescription::Normalize(desc, dataFormat, true, generateMips, &norm) ||
        norm.dataBytes != data.size())
        return {};
    return chunks;
}

} // namespace yq::render
