// Writes the image the built-in light-probe volume starts from,
// Textures/LightProbes.png: one 68 x 68 RGBA8888 layer, the size of a layer of the
// volume (Textures/LightProbes.yqLightProbeTexture), every texel zero: no probe light
// yet. The volume's creation uploads it at its first layer, so the volume starts from
// a valid image; the light-probe code writes the computed probes into their slots
// later. An image file holds one layer: the other layers start as the GPU makes them.
//
//   yq_probeimage_gen <output path>
#include "Core/File/FilesInside.h"
#include "Core/Image/Image.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

// The x and y of the volume's dimensions.
constexpr std::uint32_t kSide = 68;

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output path>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path out(argv[1]);
    std::error_code ec;
    if (out.has_parent_path())
        std::filesystem::create_directories(out.parent_path(), ec);

    const std::vector<std::uint8_t> texels(std::size_t(kSide) * kSide * 4, 0);
    const yq::Image image(yq::ImageSize{kSide, kSide}, texels.data(), std::uint32_t(texels.size()),
                          yq::PixelFormat::RGBA8888);
    std::vector<std::uint8_t> png;
    if (!image.SaveAsPNG(0, 0, png) || png.empty()) {
        std::fprintf(stderr, "the light-probe image could not be encoded\n");
        return 1;
    }
    // Through a temporary file beside it, so an interrupted build leaves no torn image.
    if (!yq::FileSystem::ReplaceFile(out.string(), std::string_view(reinterpret_cast<const char*>(png.data()), png.size()))) {
        std::fprintf(stderr, "%s could not be written\n", out.c_str());
        return 1;
    }
    return 0;
}
