// Image format conversion and transformed copies.

#include "Core/Image/Image.h"
#include "Core/Image/PixelConvert.h"
#include "Core/Image/PixelFormat.h"
#include "Core/Image/PixelTransform.h"
#include "Core/Thread/Logging.h"

#include <limits>

namespace yq {
namespace {

// How one level of a format is walked: `runBytes` per run, `runs` runs per plane,
// `planeBytes` bytes per plane. Block formats count rows of blocks.
struct LevelWalk {
    uint64_t runBytes = 0;
    uint32_t runs = 0;
    uint64_t planeBytes = 0;
};

// Partial blocks count as whole ones. A 10 x 10 level in 4 x 4 blocks of 8 bytes has (10 + 3) / 4
// = 3 blocks each way: runs of 24 bytes, 3 runs, 72 bytes per plane. An RGB888 level of the same
// size has 10 runs of 30 bytes.
LevelWalk WalkOf(PixelFormat format, uint32_t width, uint32_t height) {
    const PixelFormatDescriptor& d = pixelformat::GetPixelFormatDescriptor(format);
    LevelWalk w;
    if (d.IsBlockCompressed() && d.blockWidth > 0 && d.blockHeight > 0) {
        const uint64_t across = (uint64_t(width) + d.blockWidth - 1) / d.blockWidth;
        const uint64_t down = (uint64_t(height) + d.blockHeight - 1) / d.blockHeight;
        w.runBytes = across * d.elementSize;
        w.runs = uint32_t(down);
        w.planeBytes = w.runBytes * down;
    } else {
        w.runBytes = uint64_t(GetPixelFormatBitsPerPixel(format) / 8) * width;
        w.runs = height;
        w.planeBytes = w.runBytes * height;
    }
    return w;
}

bool IsDXT1(PixelFormat f) { return f == PixelFormat::DXT1_with_ALPHA; }

} // namespace

// Works in two passes: the first sizes every level, the second converts into one new buffer. The
// members are replaced only after the last level succeeds, which is what keeps the image unchanged
// on failure. An image without levels just takes on the new format.
bool Image::ConvertOrCopyImageFormat(PixelFormat target) {
    const uint32_t faces = isCubemap ? 6u : 1u;
    std::vector<MipMap> newMips(mips.size());
    std::vector<uint64_t> offsets(mips.size());
    uint64_t total = 0;
    for (size_t i = 0; i < mips.size(); ++i) {
        const MipMap& m = mips[i];
        const LevelWalk to = WalkOf(target, m.width, m.height);
        const uint64_t size = to.planeBytes * m.depth * faces;
        // Levels are packed back to back: RGBA8888 levels of 4 x 4 and 2 x 2 get offsets 0 and 64,
        // with a total of 80 bytes.
        offsets[i] = total;
        total += size;
        newMips[i] = {m.width, m.height, m.depth, nullptr, uint32_t(std::min<uint64_t>(size, UINT32_MAX))};
        if (size > std::numeric_limits<uint32_t>::max() || total > std::numeric_limits<uint32_t>::max()) {
            YQ_LOG_ERROR("Failed to convert image format of mip map #{}", i);
            return false;
        }
    }
    std::vector<uint8_t> newData(total);
    for (size_t i = 0; i < mips.size(); ++i) {
        const MipMap& m = mips[i];
        // Pointers are set only now, because the buffer has its final size and will not be
        // reallocated.
        newMips[i].data = newData.data() + offsets[i];
        const LevelWalk from = WalkOf(format, m.width, m.height);
        const LevelWalk to = WalkOf(target, m.width, m.height);
        const uint64_t planes = uint64_t(m.depth) * faces;
        bool ok = m.data != nullptr || newMips[i].size == 0;
        // The level must hold what its format says, and the planes must fit a count.
        ok = ok && from.planeBytes * planes <= m.size && planes <= UINT32_MAX;
        uint64_t runBytes = from.runBytes;
        uint32_t runs = from.runs;
        uint64_t srcRunStep = from.runBytes;
        uint64_t dstRunStep = to.runBytes;
        if (target == format) {
            runBytes = from.planeBytes; // one copy per plane, whatever the format
            runs = 1;
        } else if (IsDXT1(format) || IsDXT1(target)) {
            // The block codec works on whole 4 x 4 blocks and on pixel rows.
            ok = ok && m.width % 4 == 0 && m.height % 4 == 0;
            // For a DXT1 source WalkOf counted rows of blocks, so an 8 x 8 level goes from 2 runs
            // to 8 here. The multiple-of-4 rule applies to every level: a chain that goes down to
            // 2 x 2 fails as a whole.
            runs = m.height;
        }
        if (ok && runBytes > 0 && runs > 0 && planes > 0) {
            // The block codec routines convert one surface per call.
            const bool perPlane = target != format && (IsDXT1(format) || IsDXT1(target));
            // A cube map of depth 1 makes six calls here, each one plane further on in both
            // buffers; other conversions pass all planes in a single call.
            for (uint64_t p = 0; ok && p < (perPlane ? planes : 1); ++p)
                ok = ConvertPixelFormat(newMips[i].data + p * to.planeBytes, target, dstRunStep, to.planeBytes,
                                        m.data + p * from.planeBytes, format, srcRunStep, from.planeBytes, runBytes,
                                        runs, perPlane ? 1u : uint32_t(planes));
        } else if (ok)
            ok = GetPixelFormatConverterTable(target, format) != nullptr;
        // Levels with nothing to convert still had to find a converter, so an unsupported pair of
        // formats is reported even for empty levels.
        if (!ok) {
            YQ_LOG_ERROR("Failed to convert image format of mip map #{}", i);
            return false;
        }
    }
    // Moving a vector hands over its buffer without relocating it, so the level pointers set above
    // remain valid.
    data = std::move(newData);
    mips = std::move(newMips);
    format = target;
    return true;
}

bool Image::EnsurePixelFormat(PixelFormat target) {
    if (format == target)
        return true;
    return ConvertOrCopyImageFormat(target);
}

Image& Image::CreateTransformed(Image& out, const TMatrix3<float>& matrix, PixelAddressMode mode, PixelFilter filter,
                                uint32_t width, uint32_t height) const {
    // `out` is replaced before this image's level 0 is read, so it must be a different object. The
    // new pixels start as zero and stay so on the early return below.
    out = Image(ImageSize{width, height}, format);
    if (out.mips.empty() || mips.empty() || out.mips[0].data == nullptr || width > INT32_MAX || height > INT32_MAX)
        return out;
    const MipMap& s = mips[0];
    // Each side passes its own pitch, because source and destination widths can differ while the
    // format is shared.
    TransformPixels2D(out.mips[0].data, int32_t(width), int32_t(height), out.GetPitch(), s.data,
                      int32_t(std::min<uint32_t>(s.width, INT32_MAX)), int32_t(std::min<uint32_t>(s.height, INT32_MAX)),
                      GetPitch(), format, matrix, mode, filter);
    return out;
}

} // namespace yq
