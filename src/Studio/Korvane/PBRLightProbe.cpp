// The light probe agent: sky image -> ray tracer's sky pyramid -> default probes traced
// against the sky -> the built-in light-probe texture.
#include "Studio/Korvane/PBRLightProbe.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"
#include "Core/CommandLine.h"
#include "Core/Image/Image.h"
#include "Core/Thread/Logging.h"
#include "Render/PreRender/ResourceContext.h"
#include "Render/PreRender/Resources/Textures/TextureArray.h"
#include "game_volume/kqProjCore.h"
#include "game_volume/yqRaytrace.h"
#include "kqImport2D/KqImport2D.h"
#include "kqRendScene/LProbeCompiler.h"
#include "kqRendScene/LProbeTexture.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "kq_t/Bitmap.h"
#include "kq_t/LegacyLogLines.h"
#include "kq_t/TLogStream.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <utility>
#include <vector>

namespace yq::studio {

namespace {

// Steady-clock seconds, so a change of the wall clock can't upset the log throttles. Only
// differences between two readings mean anything; the throttles below keep -1.0 as their mark for
// "not started yet".
double NowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Image types 1 and 2 share one image: switching between them re-prepares the probes
// without loading the image again.
bool SameImageClass(std::int32_t a, std::int32_t b) { return a == b || ((a == 1 || a == 2) && (b == 1 || b == 2)); }

// Serves only the .exr log line. A component format it doesn't know gives 255, which shows in the
// log as an odd value rather than stopping the load.
std::uint32_t BitsPerComponent(const Bitmap& b) {
    switch (b.GetFlagField(Bitmap::kComponentFormatField)) {
    case Bitmap::kFormatBytes:
    case Bitmap::kFormatImported8: return 8;
    case Bitmap::kFormatExrHalf: return 16;
    case Bitmap::kFormatExrFloat:
    case Bitmap::kFormatExrUInt: return 32;
    default: return 255;
    }
}

// Bitmap::width counts bytes, not pixels: the generated dome's width of 1536 at 3 bytes per pixel
// gives 512. The lower bound of 1 avoids a division by zero when an import left the pixel size
// unset.
std::int32_t PixelWidth(const Bitmap& b) {
    return b.width / std::max<std::int32_t>(1, std::int32_t(b.GetFlagField(Bitmap::kBytesPerPixelField)));
}

// Swaps rows in place from both ends towards the middle. With 5 rows it swaps 0 with 4 and 1 with
// 3, and row 2 stays. The early return also keeps a zero height out of the division below.
void FlipRows(Bitmap& b) {
    if (!b.pixels || b.height < 2) return;
    const std::uint64_t row = b.capacity / std::uint64_t(b.height);
    std::vector<std::uint8_t> tmp(row);
    for (std::int32_t i = 0; i < b.height / 2; ++i) {
        std::uint8_t* a = b.Bytes() + row * std::uint64_t(i);
        std::uint8_t* c = b.Bytes() + row * std::uint64_t(b.height - 1 - i);
        std::memcpy(tmp.data(), a, row);
        std::memcpy(a, c, row);
        std::memcpy(c, tmp.data(), row);
    }
}

// Smooth step from 0 to 1 whose first and second derivatives are zero at both ends, so the sky's
// glows blend without visible edges. It expects x in 0..1; 0.5 maps to 0.5.
float Quintic(float x) { return x * x * x * (x * (x * 6.0f - 15.0f) + 10.0f); }

} // namespace

// For log text only; SetUpLightprobeManagement tests the format number itself, so a new format has
// to be added in both places.
const char* LightProbeFormatName(std::uint32_t format) {
    return format == 2 ? "RGBA8888" : format == 6 ? "RGB10A2" : "*unsuitable_format*";
}

// Colours each pixel from its direction's angle to the sun and its height above the horizon. `sun`
// must have unit length, or the closeness value q leaves 0..1 and the glow curves no longer hold.
void GenerateDefaultSkyDome(Bitmap& bitmap, const float sun[3]) {
    constexpr int W = 512, H = 64;
    // The width is passed in bytes, three per pixel. On failure nothing is drawn, and
    // LoadSkyDomeImage judges the outcome by whether the bitmap has pixels.
    if (bitmap.InitBytes(W * 3, H, true, nullptr) != 0) return;
    bitmap.SetFlagField(Bitmap::kBytesPerPixelField, 3);
    bitmap.SetFlagField(Bitmap::kComponentCountField, 3);
    bitmap.SetFlagField(Bitmap::kComponentFormatField, Bitmap::kFormatImported8);
    static constexpr float S[4] = {0.04f, 0.4f, 0.4f, 5.0f};
    static constexpr float E[3] = {3.0f, 7.0f, 25.0f};
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c) {
            // Rows climb from the horizon towards the zenith without reaching it: row 63 lies at
            // about 88.6 degrees. Columns go once round, with column 0 facing +z and column 128
            // facing +x.
            const float e = float(r) / 64.0f * 1.5707964f, a = 6.2831855f * float(c) / 512.0f;
            float v[3] = {std::sin(a) * std::cos(e), std::sin(e), std::cos(a) * std::cos(e)};
            const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            for (float& x : v) x /= len;
            // Maps the cosine of the angle to the sun from -1..1 to 0..1: 1 towards the sun, 0.5
            // at a right angle, 0 opposite.
            const float q = (v[0] * sun[0] + v[1] * sun[1] + v[2] * sun[2]) * 0.5f + 0.5f;
            // Height fade: 1 in the horizon row, down to 1/64 in the top row.
            const float t = 1.0f - float(r) / 64.0f;
            // Three glows around the sun, each narrower than the one before because its exponent
            // is higher. At a right angle to the sun q is 0.5, so even the widest gives only
            // Quintic(0.125), about 0.016.
            const float u = Quintic(std::pow(q, E[0])), w = Quintic(std::pow(q, E[1])), k = Quintic(std::pow(q, E[2]));
            // The widest glow fades with the square of the height and the middle one linearly,
            // while the narrow sun disc doesn't fade. The disc's weight of 5 drives all three
            // channels past 1, so the clamp below turns the sun's centre white.
            const float ch[3] = {0.1f * S[0] + S[1] * u * t * t + S[2] * w * t + S[3] * k,
                                 0.2f * S[0] + 0.3f * S[1] * u * t * t + 0.9f * S[2] * w * t + S[3] * k,
                                 S[0] + 0.1f * S[1] * u * t * t + 0.1f * S[2] * w * t + 0.9f * S[3] * k};
            std::uint8_t* px = bitmap.Bytes() + std::size_t(r) * W * 3 + std::size_t(c) * 3;
            for (int i = 0; i < 3; ++i) {
                // Clamps before the power so that it works on 0..1, then encodes with an exponent
                // of 1/2.2. Opposite the sun only the base term is left, and 0.004, 0.008 and 0.04
                // become the bytes 20, 28 and 59.
                const float b = std::pow(std::clamp(ch[i], 0.0f, 1.0f), 0.45454544f) * 255.0f;
                px[i] = std::uint8_t(std::clamp(int(b), 0, 255));
            }
        }
}

// The link is built once, on the first call. The pointer returned is borrowed from the asset's
// shared pointer, so callers must not delete it.
yq::render::LightProbeTexture* GetBuiltInLightProbeTexture() {
    static AssetLink link = [] {
        AssetLink l;
        l.id = Guid::FromString("0cbd9cc7b5c0f0830c915f54339fe871");
        return l;
    }();
    Asset* asset = link.GetAsset();
    if (!asset) return nullptr;
    if (!asset->value.GetHeapPtr()) asset->EnsureLoaded();
    // The value is stored as a shared pointer to void, which carries no type of its own. The type
    // id check is therefore what makes the cast below valid.
    if (asset->value.GetTypeId() != yq::render::kLightProbeTextureType || !asset->value.GetHeapPtr()) return nullptr;
    return static_cast<yq::render::LightProbeTexture*>(
        static_cast<const std::shared_ptr<void>*>(asset->value.GetHeapPtr())->get());
}

// Created on first use and shared by every agent without its own slotManager. A slotCount of 0 in
// its texture tells GenerateLFDataFromImage that set-up is still to be done.
LightProbeHolder& GetLProbeSlotManager() {
    static LightProbeHolder holder;
    return holder;
}

LightprobeAgent::LightprobeAgent(int pixelFormat) : pixelFormat_(pixelFormat) {
    // Each image is a cube of n x n x n texels stored at index n, so a probe's resolution is also
    // its index. Entries 0 to 2 stay null.
    for (int n = 3; n <= 9; ++n)
        staging_[n] = std::make_unique<yq::Image>(ImageSize{std::uint32_t(n), std::uint32_t(n)}, std::uint32_t(n), false,
                                                  PixelFormat(pixelFormat));
}

LightprobeAgent::~LightprobeAgent() = default;

const yq::Image* LightprobeAgent::StagingImage(int resolution) const {
    return resolution >= 0 && resolution < 10 ? staging_[resolution].get() : nullptr;
}

// Picks the source from the path: an .exr extension, the predefined generator name, or the general
// importer for anything else. A status of 0 or more isn't enough for success; the caller also
// checks that there are pixels.
int LightprobeAgent::LoadSkyDomeImage(Bitmap& bitmap, const std::string& path) {
    const std::size_t dot = path.rfind('.');
    const std::string ext = dot == std::string::npos ? std::string() : path.substr(dot);
    // Only all-lower and all-upper case are recognised; a mixed-case extension such as ".Exr" goes
    // to the general importer.
    if (ext.find(".exr") != std::string::npos || ext.find(".EXR") != std::string::npos) {
        legacy_log::Text(fmt::format("Loading .exr image \"{}\"", path));
        const int status = KqImportEXR(bitmap, path.c_str(), true);
        legacy_log::Text(fmt::format(" done with code {} with {}x{} pixels; UCharsPerPixel={} FmtSrcBits={} TrueComponentC={}\n",
                            status, PixelWidth(bitmap), bitmap.height,
                            bitmap.GetFlagField(Bitmap::kBytesPerPixelField), BitsPerComponent(bitmap),
                            bitmap.GetFlagField(Bitmap::kComponentCountField)));
        // Imported rows are reversed here and in the general import below. The generated dome
        // isn't, since it is already written with row 0 at the horizon.
        if (bitmap.pixels) FlipRows(bitmap);
        return status;
    }
    if (path == "PREDEF:GENERATE_DEFAULT") {
        legacy_log::Text(fmt::format("Generating a default sky dome image \"{}\"..", path));
        static constexpr float kSun[3] = {0.57735026f, 0.57735026f, 0.57735026f};
        GenerateDefaultSkyDome(bitmap, kSun);
        legacy_log::Text(fmt::format(" done; {}x{} pixels with {}bypp\n", PixelWidth(bitmap), bitmap.height,
                            bitmap.GetFlagField(Bitmap::kBytesPerPixelField)));
        return bitmap.pixels ? 0 : -1;
    }
    const int status = KqImportImage(bitmap, path.c_str());
    if (bitmap.pixels) FlipRows(bitmap);
    legacy_log::Text(fmt::format("LightprobeAgent::LoadSkyDomeImage: Imported skybox image \"{}\" of {}x{} pixels with {}bypp\n",
                        path, PixelWidth(bitmap), bitmap.height, bitmap.GetFlagField(Bitmap::kBytesPerPixelField)));
    return status;
}

// Finds the target texture, makes sure its GPU resource exists, and sizes the probe slots from the
// resource's real description. GenerateLFDataFromImage calls it while the slot manager has no
// slots.
int LightprobeAgent::SetUpLightprobeManagement() {
    yq::render::LightProbeTexture* texture = textureSource ? textureSource() : GetBuiltInLightProbeTexture();
    if (!texture) {
        legacy_log::Line(TLogColor::LightRed, "Light probe texture not pre-initialized, cannot continue.\n");
        return -1;
    }
    // Must come before the description query, which needs a valid resource.
    if (!texture->created) texture->CreateResource();
    yq::render::ResourceContext* context = yq::render::GetResourceContext();
    yq::render::TextureInfo info;
    if (!texture->resource.IsValid() || !context || !context->GetTextureDesc(texture->resource, info)) return -1;
    // The description's sizes are unsigned; capping them at INT32_MAX keeps the casts from giving
    // negative sizes.
    const std::int32_t w = std::int32_t(std::min<std::uint32_t>(info.desc.width, INT32_MAX));
    const std::int32_t h = std::int32_t(std::min<std::uint32_t>(info.desc.height, INT32_MAX));
    const std::int32_t d = std::int32_t(std::min<std::uint32_t>(info.desc.depth, INT32_MAX));
    const std::uint32_t format = std::uint32_t(info.desc.format);
    const char* name = LightProbeFormatName(format);
    if (w >= 4 && h >= 4 && d >= 4 && (format == 2 || format == 6)) {
        legacy_log::Text(fmt::format("Setting up light probes management; Queried light probe texture is {}x{}x{} of {} texels.\n",
                            w, h, d, name));
        YQ_LOG_INFO("Setting up light probes management; Queried light probe texture is {}x{}x{} of {} texels", w, h, d,
                    name);
        const std::int32_t size[3] = {w, h, d};
        LightProbeHolder& holder = slotManager ? *slotManager : GetLProbeSlotManager();
        return SetUpLightProbeTexture(holder, nullptr, size, 0x8059, nullptr);
    }
    legacy_log::Line(TLogColor::LightRed,
            fmt::format("Error: Invalid or unsuitable light probe texture pre-initialized with {}x{}x{} of {} texels.\n",
                        w, h, d, name));
    YQ_LOG_ERROR("Invalid or unsuitable light probe texture pre-initialized with {}x{}x{} of {} texels", w, h, d, name);
    return -1;
}

// Converts one probe's samples into the staging image of its resolution, then copies that image
// into the texture at the slot's position. The staging image is reused by the next probe of that
// size. Returns false if the slot, the data or the texture can't be used.
bool LightprobeAgent::UploadLProbeToTexture(_LProbeTexture& slots, std::int32_t slot, const std::uint32_t* data,
                                            int resolution, int /*flags*/) {
    // Shared by all agents: each kind of error is logged once per process, as exchange returns
    // false only the first time.
    static std::atomic<bool> refusedTold{false}, failedTold{false};
    static double windowStart = -1.0;
    static int windowCount = 0;
    if (slot < 0 || slot >= slots.slotCount || !slots.slots) return false;
    const bool supported = resolution == 3 || resolution == 4 || resolution == 7 || resolution == 8;
    yq::Image* image = supported ? staging_[resolution].get() : nullptr;
    // Besides the resolution, checks that the first mip can hold the cube at four bytes a texel;
    // resolution 7 needs 343 texels, or 1372 bytes.
    if (!supported || !data || !image || image->mips.empty() ||
        image->mips.front().size < std::uint32_t(resolution * resolution * resolution) * 4u) {
        if (!refusedTold.exchange(true))
            legacy_log::Line(TLogColor::LightRed,
                    fmt::format("Error: LightprobeAgent::UploadLProbeToTexture: Can't upload a LP with lpRes={} to "
                                "texture.\n",
                                resolution));
        return false;
    }
    const int n = resolution * resolution * resolution;
    std::uint8_t* texels = image->mips.front().data;
    for (int i = 0; i < n; ++i) {
        const std::uint32_t word = LProbeSampleToRGBA8888(data[i]);
        std::memcpy(texels + 4 * i, &word, 4);
    }
    const ProbeSlot& s = slots.slots[std::size_t(slot)];
    yq::render::LightProbeTexture* texture = textureSource ? textureSource() : GetBuiltInLightProbeTexture();
    if (!texture || !texture->UpdateByImage(image, s.x, s.y, s.z)) {
        if (!failedTold.exchange(true))
            legacy_log::Line(TLogColor::LightRed,
                    fmt::format("Error: LightprobeAgent::UploadLProbeToTexture: Failed to upload LP (Image) with "
                                "lpRes={} to texture.\n",
                                resolution));
        return false;
    }
    const double now = NowSeconds();
    // Opens a new window at the first success 60 seconds or more after the last one opened. At
    // most two successes are logged per window, and the rest upload silently.
    if (windowStart < 0.0 || now - windowStart >= 60.0) {
        windowStart = now;
        windowCount = 0;
    }
    if (windowCount < 2) {
        ++windowCount;
        legacy_log::Text(fmt::format("LightprobeAgent::UploadLProbeToTexture: Successfully uploaded LP (Image) with lpRes={} to "
                            "texture.\n",
                            resolution));
    }
    return true;
}

namespace {

// Hands the compiler's finished probes to the agent's upload, by the default slot
// whose texel block the probe was given.
class AgentUploader final : public LProbeUploader {
public:
    AgentUploader(LightprobeAgent& agent, _LProbeTexture& slots) : agent_(agent), slots_(slots) {}
    void Upload(const ProbeLocator& at, const std::uint32_t* samples, int resolution) override {
        // Tells the probes apart by address, so the compiler must pass the slots' own
        // specularLocator and not a copy. Any other locator counts as diffuse.
        const bool specular = &at == &slots_.specularLocator;
        const std::int32_t slot = specular ? slots_.defaultSpecularProbe : slots_.defaultDiffuseProbe;
        // When both defaults share one slot, the specular probe keeps it; uploading the diffuse
        // one too would overwrite it.
        if (!specular && slot == slots_.defaultSpecularProbe) return;
        agent_.UploadLProbeToTexture(slots_, slot, samples, resolution, 0);
    }

private:
    LightprobeAgent& agent_;
    _LProbeTexture& slots_;
};

} // namespace

// Wires the ray tracer, the sky's lighting values and the uploader into the probe compiler. All
// these helpers, buffers included, live only until the call returns.
int LightprobeAgent::PrepareDefaultLProbes(const std::int32_t origin[3], _LProbeTexture& slots, int flags,
                                           const RaytraceSettings& ray) {
    // The bottom reflection values come from the ray tracer's sky and not from `params`, so a
    // caller must store them there first.
    const _YQRaytrace::_SkyProps& sky = GetRaytrace().sky;
    RaytraceLProbeTracer tracer(ray);
    LProbeSceneLighting lighting;
    lighting.bottomReflLightness = sky.mBottomReflLightness;
    lighting.bottomReflLightnessIpExp = sky.mBottomReflLightnessIpExp;
    auto buffers = std::make_unique<DefaultLProbeBuffers>();
    AgentUploader uploader(*this, slots);
    // The leading :: selects the free function; without it the name would resolve to this member.
    return ::PrepareDefaultLProbes(origin, slots, flags, &tracer, lighting, *buffers, &uploader);
}

// Loads the sky if its source changed, sets up the probe slots if needed, then prepares the
// default probes if anything relevant differs. Repeating a call with unchanged values is therefore
// cheap and returns false.
bool LightprobeAgent::GenerateLFDataFromImage(const std::string& path, std::int32_t type, float premultiply,
                                                float gamma, float bottomReflLightness, float bottomReflLightnessIpExp,
                                                float toLpMax, float extra) {
    params = Params{path, type, premultiply, gamma, bottomReflLightness, bottomReflLightnessIpExp, toLpMax, extra};
    _YQRaytrace& rt = GetRaytrace();
    if (!rt.IsInitialized())
        rt.Init(&GetProjCore(), renderView, legacyWorld ? legacyWorld : GetLegacySceneWorld(), viewParams);
    _YQRaytrace::_SkyProps& sky = rt.sky;
    // Kept because a reload overwrites skyType before the final comparison needs the old value.
    const std::int32_t typeBefore = skyType;
    const bool reload = path != skyPath || gamma != skyGamma || !SameImageClass(type, skyType);
    // These comparisons must be made before the load and the assignments below, which replace the
    // sky's old values; made later, they would find no change.
    const bool limitChanged = toLpMax != sky.maxRadiance;
    const bool extraChanged = extra != sky.extra;
    const bool bottomChanged =
        bottomReflLightness != sky.mBottomReflLightness || bottomReflLightnessIpExp != sky.mBottomReflLightnessIpExp;
    if (reload) {
        Bitmap bitmap;
        bitmap.Init(0, 0, true, nullptr);
        if (LoadSkyDomeImage(bitmap, path) < 0 || !bitmap.pixels) {
            legacy_log::Line(TLogColor::LightRed,
                    fmt::format("LightprobeAgent::GenerateLFDataFromSkydome: Failed to load sky dome image \"{}\"!\n",
                                path));
            YQ_LOG_WARN("LightprobeAgent::GenerateLFDataFromSkydome: Failed to load sky dome image \"{}\"", path);
        } else {
            // The bitmap is released shortly after this, so the sky must not depend on its pixels
            // once the load returns.
            sky.Load(&bitmap, type == 1 ? 0 : 1, premultiply, gamma, toLpMax, nullptr);
            const std::string dir = CommandLine::ProcessWide().GetOptionString("debug-ibl-pyramid-image-dir", "");
            if (!dir.empty()) {
                sky.DebugSavePyramid((dir + "/skyboxpyramid_1x.png").c_str(), 1.0f, 1.0f);
                sky.DebugSavePyramid((dir + "/skyboxpyramid_1x_degamma.png").c_str(), 1.0f, 0.45454544f);
            }
            bitmap.InitBytes(0, 0, true, nullptr);
            // Recorded only after a successful load, so a path that failed still differs from
            // skyPath or its settings and is tried again on the next call.
            skyPath = path;
            skyType = type;
            skyPremultiply = premultiply;
            skyGamma = gamma;
            sky.mBottomReflLightness = bottomReflLightness;
            sky.mBottomReflLightnessIpExp = bottomReflLightnessIpExp;
            sky.extra = extra;
        }
        if (bitmap.OwnsPixels()) {
            legacy_log::Line(TLogColor::LightRed, "Error: Bitmap data left allocated!\n");
            bitmap.InitBytes(0, 0, true, nullptr);
        }
    }
    LightProbeHolder& holder = slotManager ? *slotManager : GetLProbeSlotManager();
    if (holder.texture.slotCount == 0) {
        if (SetUpLightprobeManagement() < 0) return false;
    } else {
        static double last = -1.0;
        static int step = 3;
        const double now = NowSeconds();
        // The first message comes at once, then the gaps grow: 60 seconds, 80, 100 and so on, as
        // step rises by one with each later message.
        if (last < 0.0 || now - last >= 20.0 * step) {
            if (last >= 0.0) ++step;
            last = now;
            legacy_log::Text("LightprobeAgent::GenerateLFDataFromSkydome: Lightprobe texture already initialized");
            YQ_LOG_DEBUG("LightprobeAgent::GenerateLFDataFromSkydome: Lightprobe texture already initialized");
        }
    }
    if (!reload && !limitChanged && !extraChanged && !bottomChanged && type == typeBefore) return false;
    // Stored before the probes are prepared, because PrepareDefaultLProbes reads its bottom
    // lighting from here. This also covers calls that change only lighting values and skip the
    // reload.
    sky.extra = extra;
    sky.mBottomReflLightness = bottomReflLightness;
    sky.mBottomReflLightnessIpExp = bottomReflLightnessIpExp;
    sky.type2 = type == 2;
    sky.maxRadiance = toLpMax;
    RaytraceSettings ray;
    ray.maxDistance = 3276800.0f;
    ray.skyOnly = 1;
    ray.rayRadius = 0;
    ray.bounceLimit = 2;
    ray.blend = 1.0f;
    ray.minTermSdp = 0;
    ray.diffuseSamples = 150;
    ray.specularSamples = 150;
    ray.spare = 0;
    static constexpr std::int32_t kOrigin[3] = {0, 0, 0};
    PrepareDefaultLProbes(kOrigin, holder.texture, 0, ray);
    return true;
}

} // namespace yq::studio
