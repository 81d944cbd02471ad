// Writes the default environment image that ships with the program,
// Textures/skybox/day_lightflow.jpg: a 512 x 64 RGB sky dome, one row per elevation
// step from the horizon (bottom row) to the zenith (top row) and one column per
// azimuth step, with a sun at an elevation of about 35 degrees. The colours follow
// the engine's built-in default dome: a warm glow around the sun, a blue sky that
// deepens towards the zenith, and the sun's disc.
//
// Also the image the built-in light-probe volume starts from, Textures/LightProbes.png
// (second path): one 68 x 68 RGBA8888 layer, the size of a layer of the volume
// (Textures/LightProbes.yqLightProbeTexture), every texel zero: no probe light yet.
// The volume's creation uploads it at its first layer, so the volume starts from a
// valid image; the light-probe code writes the computed probes into their slots later.
// An image file holds one layer: the other layers start as the GPU makes them.
//
//   yq_skyimage_gen <sky output path> <light-probe output path>
#include "Core/Image/Image.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <system_error>
#include <vector>

namespace {

constexpr int kWidth = 512;
constexpr int kHeight = 64;

double Smooth(double x) { return x * x * x * (x * (x * 6.0 - 15.0) + 10.0); }

// Row 0 is the horizon; the image keeps its rows bottom first, as the engine's
// pictures do, and the JPEG writer puts the top row first in the file.
std::vector<std::uint8_t> SkyPixels() {
    const double sky[4] = {0.04, 0.4, 0.4, 5.0};
    const double exponents[3] = {3.0, 7.0, 25.0};
    const double s = 1.0 / std::sqrt(3.0);
    const double sun[3] = {s, s, s};
    std::vector<std::uint8_t> pixels(std::size_t(kWidth) * kHeight * 3);
    for (int r = 0; r < kHeight; ++r) {
        const double elevation = double(r) / kHeight * std::numbers::pi / 2.0;
        const double t = 1.0 - double(r) / kHeight;
        for (int c = 0; c < kWidth; ++c) {
            const double azimuth = 2.0 * std::numbers::pi * c / kWidth;
            double v[3] = {std::sin(azimuth) * std::cos(elevation), std::sin(elevation),
                           std::cos(azimuth) * std::cos(elevation)};
            const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            for (double& x : v)
                x /= length;
            const double q = (v[0] * sun[0] + v[1] * sun[1] + v[2] * sun[2]) * 0.5 + 0.5;
            const double u = Smooth(std::pow(q, exponents[0]));
            const double w = Smooth(std::pow(q, exponents[1]));
            const double k = Smooth(std::pow(q, exponents[2]));
            const double channel[3] = {
                0.1 * sky[0] + sky[1] * u * t * t + sky[2] * w * t + sky[3] * k,
                0.2 * sky[0] + 0.3 * sky[1] * u * t * t + 0.9 * sky[2] * w * t + sky[3] * k,
                sky[0] + 0.1 * sky[1] * u * t * t + 0.1 * sky[2] * w * t + 0.9 * sky[3] * k,
            };
            std::uint8_t* out = &pixels[(std::size_t(r) * kWidth + c) * 3];
            for (int i = 0; i < 3; ++i) {
                const double value = std::pow(std::clamp(channel[i], 0.0, 1.0), 0.45454544) * 255.0;
                out[i] = std::uint8_t(std::clamp(int(value), 0, 255));
            }
        }
    }
    return pixels;
}

// The x and y of the light-probe volume's dimensions.
constexpr std::uint32_t kProbeSide = 68;

// Writes `bytes` to `out` through a temporary file beside it, so an interrupted build
// leaves no torn image.
bool WriteWhole(const std::filesystem::path& out, const std::vector<std::uint8_t>& bytes) {
    std::error_code ec;
    if (out.has_parent_path())
        std::filesystem::create_directories(out.parent_path(), ec);
    const std::filesystem::path temporary = out.string() + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!file.flush()) {
            std::fprintf(stderr, "%s could not be written\n", temporary.c_str());
            return false;
        }
    }
    std::filesystem::rename(temporary, out, ec);
    if (ec) {
        std::fprintf(stderr, "%s could not be written: %s\n", out.c_str(), ec.message().c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <sky output path> <light-probe output path>\n", argv[0]);
        return 2;
    }
    const std::vector<std::uint8_t> pixels = SkyPixels();
    const yq::Image image(yq::ImageSize{kWidth, kHeight}, pixels.data(), std::uint32_t(pixels.size()),
                          yq::PixelFormat::RGB888);
    std::vector<std::uint8_t> jpeg;
    if (!image.SaveAsJPG(0, 0, jpeg, 92) || jpeg.empty()) {
        std::fprintf(stderr, "the sky image could not be encoded\n");
        return 1;
    }
    const std::vector<std::uint8_t> texels(std::size_t(kProbeSide) * kProbeSide * 4, 0);
    const yq::Image probes(yq::ImageSize{kProbeSide, kProbeSide}, texels.data(), std::uint32_t(texels.size()),
                           yq::PixelFormat::RGBA8888);
    std::vector<std::uint8_t> png;
    if (!probes.SaveAsPNG(0, 0, png) || png.empty()) {
        std::fprintf(stderr, "the light-probe image could not be encoded\n");
        return 1;
    }
    return WriteWhole(argv[1], jpeg) && WriteWhole(argv[2], png) ? 0 : 1;
}
