// Render resources: a texture's first GetResource from an image asset against
// creating the same pixels through the front end directly (goal: within 1.3x; no
// conversion: the image is already in the texture's format), GetResource on a loaded
// texture against copying its handle (goal: within 1.2x), and a 4096 x 2048 RGB888
// sphere panorama converted to its six faces (reported).
//
//   bench_Render --benchmark_filter='BM_Texture|BM_FrontEnd|BM_Handle|BM_Skybox'

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"
#include "Core/CoreTypes.h"
#include "Core/Image/Image.h"
#include "Core/YQType.h"
#include "Render/Backend/Null/BackendNull.h"
#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/ResourceContext.h"
#include "Render/PreRender/Resources/Textures/SkyboxTexture.h"
#include "Render/PreRender/Resources/Textures/Texture.h"

#include "../TypesOnce.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace yq::render {
namespace {

// Compares the ways to obtain a texture handle: a Texture reading its image from an asset,
// PreRender::CreateTexture with a hand-filled record, a Texture that is already loaded, and a bare
// handle copy. These register the core types first and then put up a NullFrontEnd, which attaches
// a Null back end and holds a resource context scope on its PreRender. Textures and handles are
// declared after the front end, so they are destroyed while it still stands. The panorama
// benchmark needs none of this and converts pixels in memory.
void EnsureCoreTypes() {
    bench::RegisterCoreTypesOnce();
}

struct NullFrontEnd {
    NullFrontEnd() { pre.AttachBackend(&backend); }
    // Detaches while both members are still alive. Afterwards scope goes first, then pre, then
    // backend, the reverse of their declaration.
    ~NullFrontEnd() { pre.AttachBackend(nullptr); }
    BackendNull backend{BackendParams{}};
    PreRender pre;
    ScopedResourceContext scope{&pre};
};

constexpr std::uint32_t kSide = 512;

// Makes 512 x 512 pixels of 4 bytes, 1,048,576 bytes in all. The cast keeps the low 8 bits, so
// byte 9 holds 279 - 256 = 23.
std::shared_ptr<Image> Pixels() {
    auto image = std::make_shared<Image>(ImageSize{kSide, kSide}, PixelFormat::RGBA8888);
    for (std::size_t i = 0; i < image->data.size(); ++i)
        image->data[i] = std::uint8_t(i * 31);
    return image;
}

void BM_TextureFirstGetResource(benchmark::State& state) {
    EnsureCoreTypes();
    NullFrontEnd fe;
    const std::shared_ptr<Image> pixels = Pixels();
    auto asset = std::make_shared<Asset>();
    asset->id = Guid(1, 1);
    asset->type = kImageType;
    for (auto _ : state) {
        asset->value.SetShared(pixels); // the decoded image the asset holds (not timed apart: a pointer)
        // A new Texture per iteration makes each GetResource a first one; its destruction at the
        // end of the body is timed too.
        Texture texture;
        texture.imageLink = AssetLink(asset);
        benchmark::DoNotOptimize(texture.GetResource().GetId());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(pixels->data.size()));
}
BENCHMARK(BM_TextureFirstGetResource)->Unit(benchmark::kMicrosecond);

void BM_FrontEndCreateTexture(benchmark::State& state) {
    EnsureCoreTypes();
    NullFrontEnd fe;
    const std::shared_ptr<Image> pixels = Pixels();
    for (auto _ : state) {
        // The record is moved into CreateTexture, so it has to be filled again each time, and the
        // pixel copy is part of the measured cost.
        TextureCreateRecord r;
        r.desc = DescribeImageTexture(*pixels, ResourceUsage::Static, false);
        r.dataFormat = pixels->format;
        r.data.assign(pixels->data.begin(), pixels->data.end());
        ResourceHandle h = fe.pre.CreateTexture(std::move(r));
        benchmark::DoNotOptimize(h.GetId());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(pixels->data.size()));
}
BENCHMARK(BM_FrontEndCreateTexture)->Unit(benchmark::kMicrosecond);

void BM_TextureGetResourceLoaded(benchmark::State& state) {
    EnsureCoreTypes();
    NullFrontEnd fe;
    auto asset = std::make_shared<Asset>();
    asset->id = Guid(1, 2);
    asset->type = kImageType;
    asset->value.SetShared(Pixels());
    Texture texture;
    texture.imageLink = AssetLink(asset);
    // Loads the texture outside the timed loop, so that the loop asks for a resource already made.
    texture.GetResource();
    for (auto _ : state)
        benchmark::DoNotOptimize(texture.GetResource().GetId());
}
BENCHMARK(BM_TextureGetResourceLoaded);

void BM_HandleCopy(benchmark::State& state) {
    EnsureCoreTypes();
    NullFrontEnd fe;
    Texture texture("t", SamplerParams{}, ResourceUsage::Static, Image(*Pixels()), true, false);
    for (auto _ : state) {
        // Reads the member directly instead of calling GetResource; the copy's destruction counts
        // in the time as well.
        ResourceHandle copy(texture.resource);
        benchmark::DoNotOptimize(copy.GetId());
    }
}
BENCHMARK(BM_HandleCopy);

void BM_SkyboxSpherePanorama(benchmark::State& state) {
    Image pano(ImageSize{4096, 2048}, PixelFormat::RGB888);
    for (std::size_t i = 0; i < pano.data.size(); ++i)
        pano.data[i] = std::uint8_t(i * 7);
    for (auto _ : state) {
        Image cube = SkyboxTexture::ConvertToCubemap(pano, {0, 0, 0, 1}, 1.0f, false);
        benchmark::DoNotOptimize(cube.data.data());
    }
    // One item is one face texel, six square faces per conversion.
    state.SetItemsProcessed(state.iterations() * 6 * kSkyboxFaceSize * kSkyboxFaceSize);
}
BENCHMARK(BM_SkyboxSpherePanorama)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
} // namespace yq::render
