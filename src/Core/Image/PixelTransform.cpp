#include "Core/Image/PixelTransform.h"

#include "Core/Thread/Logging.h"

#include <stdexcept>

namespace yq {
namespace pixeltransform {
namespace {

// One loop per pixel type, address mode and filter: nothing in the per-pixel
// path tests them.
template <class Pixel, PixelAddressMode Mode, PixelFilter Filter>
void TransformPixelsKernel(const TransformPixelsJob& job) {
    TMatrix3<float> inv;
    TMatrix3<float>::Inverse(job.matrix, inv);
    const float* e = inv.Data();
    const PixelSampler<Pixel, Mode> sampler(job.src.data, job.src.width, job.src.height, job.src.pitch);
    uint8_t* const out = const_cast<uint8_t*>(job.dst.data);
    const uint32_t width = uint32_t(job.dst.width);
    const uint32_t height = uint32_t(job.dst.height);
    float rowX = e[6];
    float rowY = e[7];
    for (uint32_t j = 0; j < height; ++j) {
        uint8_t* d = out + uint64_t(j) * job.dst.pitch;
        float x = rowX;
        float y = rowY;
        for (uint32_t i = 0; i < width; ++i, d += Pixel::kSize) {
            if constexpr (Filter == PixelFilter::Nearest) {
                std::memcpy(d, sampler.PixelAt(FloorToInt(x), FloorToInt(y)), Pixel::kSize);
            } else {
                typename Pixel::Channel c[4];
                sampler.SampleBilinear(x, y, c);
                Pixel::Write(d, c);
            }
            x += e[0];
            y += e[1];
        }
        rowX += e[3];
        rowY += e[4];
    }
}

[[noreturn]] void NoMatch() { throw std::runtime_error("Runtime argument did not match any value"); }

template <class Pixel, PixelAddressMode Mode>
void DispatchFilter(const TransformPixelsJob& job, uint8_t filter) {
    switch (filter) {
    case 0: return TransformPixelsKernel<Pixel, Mode, PixelFilter::Nearest>(job);
    case 1: return TransformPixelsKernel<Pixel, Mode, PixelFilter::Bilinear>(job);
    default: NoMatch();
    }
}

template <class Pixel>
void DispatchMode(const TransformPixelsJob& job, const TransformPixelsOptions& o) {
    if (o.filter > 1)
        NoMatch();
    switch (o.addressMode) {
    case 0: return DispatchFilter<Pixel, PixelAddressMode::Border>(job, o.filter);
    case 1: return DispatchFilter<Pixel, PixelAddressMode::Clamp>(job, o.filter);
    case 2: return DispatchFilter<Pixel, PixelAddressMode::Repeat>(job, o.filter);
    case 3: return DispatchFilter<Pixel, PixelAddressMode::Mirror>(job, o.filter);
    default: NoMatch();
    }
}

} // namespace
} // namespace pixeltransform

void DispatchTransformPixels(const TransformPixelsJob& job, const TransformPixelsOptions& o) {
    using namespace pixeltransform;
    using F = PixelFormat;
    switch (F(uint32_t(o.format))) {
    case F::RGB888:
    case F::SRGB888: return DispatchMode<PixelRGB888>(job, o);
    case F::RGBA8888:
    case F::SRGB888A8: return DispatchMode<PixelRGBA8888>(job, o);
    case F::BGR888: return DispatchMode<PixelBGR888>(job, o);
    case F::BGRA8888: return DispatchMode<PixelBGRA8888>(job, o);
    case F::RGB565: return DispatchMode<PixelRGB565>(job, o);
    case F::RGBA5551: return DispatchMode<PixelRGBA5551>(job, o);
    case F::RGBA4444: return DispatchMode<PixelRGBA4444>(job, o);
    case F::RGB10A2: return DispatchMode<PixelRGB10A2>(job, o);
    case F::A8:
    case F::UInt8: return DispatchMode<PixelA8>(job, o);
    case F::LA88: return DispatchMode<PixelLA88>(job, o);
    case F::RGB16U: return DispatchMode<PixelRGB16U>(job, o);
    case F::RGBA16U: return DispatchMode<PixelRGBA16U>(job, o);
    case F::R32f: return DispatchMode<PixelR32f>(job, o);
    case F::RGB32f: return DispatchMode<PixelRGB32f>(job, o);
    case F::RGBA32f: return DispatchMode<PixelRGBA32f>(job, o);
    case F::Int8: return DispatchMode<PixelInt8>(job, o);
    case F::Int16: return DispatchMode<PixelInt16>(job, o);
    case F::Int32: return DispatchMode<PixelInt32>(job, o);
    case F::UInt16: return DispatchMode<PixelUInt16>(job, o);
    case F::UInt32: return DispatchMode<PixelUInt32>(job, o);
    default: NoMatch();
    }
}

bool TransformPixels2D(void* dst, int32_t dstWidth, int32_t dstHeight, uint64_t dstPitch, const void* src,
                       int32_t srcWidth, int32_t srcHeight, uint64_t srcPitch, PixelFormat format,
                       const TMatrix3<float>& matrix, PixelAddressMode mode, PixelFilter filter) {
    TransformPixelsJob job;
    job.src = {static_cast<const uint8_t*>(src), srcWidth, srcHeight, srcPitch};
    job.dst = {static_cast<const uint8_t*>(dst), dstWidth, dstHeight, dstPitch};
    job.matrix = matrix;
    const TransformPixelsOptions options{uint8_t(filter), int32_t(mode), int32_t(format)};
    try {
        // Repeat and Mirror would divide by a zero size and Clamp address row -1:
        // a job that has pixels to write needs a source with pixels.
        if (dstWidth < 0 || dstHeight < 0 || srcWidth < 0 || srcHeight < 0 ||
            (dstWidth > 0 && dstHeight > 0 && (srcWidth == 0 || srcHeight == 0 || src == nullptr)))
            throw std::runtime_error("empty or negative size");
        DispatchTransformPixels(job, options);
    } catch (const std::exception& e) {
        YQ_LOG_ERROR("Unsupported pixel format");
        YQ_LOG_DEBUG("yq::TransformPixels2D: {}", e.what());
        return false;
    }
    return true;
}

} // namespace yq
