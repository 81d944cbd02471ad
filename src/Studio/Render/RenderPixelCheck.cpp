/*
 * Draws known test pictures through the renderer's post-processing, UI window and bake passes, one
 * case at a time, reads each result back and judges it. Update carries a case from Setup through
 * WaitReady to RecordPass; ProcessReadback takes over at RequestReadback and WaitReadback, so a
 * caller has to keep calling both. CheckReadback then either sends the case back to RecordPass for
 * another attempt or ends it, and NextCase clears the case's resources and starts the next one, or
 * finishes the run. The two halves share the state, the colour texture that is drawn into and read
 * back, and one retry counter per case.
 */
#include "Studio/Render/RenderPixelCheck.h"

#include "Core/Thread/AppTime.h"
#include "Core/Thread/Logging.h"
#include "Render/BuiltinShaderSources.h"
#include "Render/Effect.h"
#include "Render/FrameRecords.h"
#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/Resources/Material.h"
#include "Render/RenderEnums.h"
#include "Studio/Render/PostprocessEffect.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace yq::studio {

using render::PassResult;
using render::ResourceHandle;
using render::ResourceState;

namespace {

using Bytes16 = std::array<std::uint8_t, 16>;

// The materials of the cases, as 16 bytes in storage order.
constexpr Bytes16 kTonemappingId = {0x23, 0x65, 0x67, 0x05, 0x0e, 0x1d, 0x9d, 0x53, 0x9a, 0x75, 0xe5, 0x7e, 0x4f, 0x40, 0xa1, 0x86};
constexpr Bytes16 kScreenColorId = {0x3f, 0xbe, 0xc6, 0xc4, 0x2f, 0x1b, 0xb5, 0xbe, 0x63, 0x70, 0x8c, 0x29, 0x60, 0xf8, 0x20, 0x74};
constexpr Bytes16 kFxaaId = {0x21, 0xab, 0x25, 0xd9, 0x09, 0xe7, 0xea, 0x02, 0x3c, 0x55, 0x05, 0xe7, 0x4f, 0x1e, 0x44, 0x41};
constexpr Bytes16 kDofId = {0x04, 0x96, 0x33, 0x92, 0x73, 0xe0, 0x5b, 0x60, 0x48, 0xa3, 0x49, 0x3b, 0xd0, 0x22, 0xa1, 0xdc};
constexpr Bytes16 kBlurId = {0x52, 0x6c, 0x2f, 0x89, 0x03, 0x70, 0x86, 0x46, 0xe4, 0x54, 0xb5, 0xac, 0xd5, 0xf2, 0x6d, 0xeb};
constexpr Bytes16 kSsaoId = {0xb8, 0x8e, 0x67, 0xe8, 0x80, 0x6e, 0x98, 0xbc, 0x07, 0x3e, 0x35, 0x52, 0x79, 0x7f, 0xdc, 0x37};
constexpr Bytes16 kSsaoCompositeId = {0x62, 0x1e, 0xc7, 0x52, 0x54, 0xbc, 0xe4, 0x17, 0xdf, 0x57, 0x70, 0x14, 0xcd, 0x83, 0xa4, 0x3e};
constexpr Bytes16 kReflection1Id = {0x0d, 0xf2, 0x7e, 0x89, 0x9f, 0xd2, 0x81, 0x4b, 0x1f, 0x97, 0xc8, 0x17, 0x27, 0x3c, 0x71, 0xce};
constexpr Bytes16 kReflection2Id = {0xab, 0x26, 0xed, 0x53, 0x27, 0xa5, 0x0c, 0x1e, 0xb2, 0x46, 0x2e, 0x91, 0x43, 0x0b, 0xe3, 0x00};
constexpr Bytes16 kOutline1Id = {0xa3, 0x5e, 0x7f, 0x6f, 0x4f, 0x2d, 0xc2, 0x56, 0xb1, 0x9b, 0xb9, 0x54, 0x47, 0x09, 0x7f, 0xcd};
constexpr Bytes16 kOutline2Id = {0x57, 0xa3, 0xe0, 0xaa, 0x14, 0x4c, 0x17, 0x4b, 0x3b, 0x40, 0xd7, 0x7a, 0x87, 0x86, 0x57, 0x96};

// The bake passes' shader files.
constexpr Bytes16 kBrdfVertex = {0xe8, 0x8e, 0x4f, 0x9e, 0xe1, 0x1b, 0x0b, 0xf2, 0xc7, 0xbd, 0x82, 0x22, 0x60, 0x46, 0x94, 0x12};
constexpr Bytes16 kBrdfFragment = {0x7a, 0x99, 0xaf, 0x13, 0x01, 0x79, 0xb4, 0xaa, 0xd6, 0xa0, 0x8f, 0x37, 0xec, 0xa5, 0xac, 0x4f};
constexpr Bytes16 kCubeVertex = {0x98, 0x4a, 0xb5, 0xa4, 0x02, 0x51, 0x2f, 0x65, 0x50, 0x38, 0xa4, 0xde, 0x67, 0xbd, 0x56, 0xad};
constexpr Bytes16 kIrradianceFragment = {0x09, 0x8e, 0xa8, 0x00, 0x37, 0x2c, 0xb7, 0x3d, 0xe0, 0xb5, 0x94, 0x95, 0xa9, 0xac, 0xac, 0x17};
constexpr Bytes16 kPrefilterFragment = {0xc7, 0xcf, 0x74, 0x45, 0x70, 0xbf, 0x52, 0xa3, 0xfc, 0xc8, 0x38, 0xec, 0x56, 0x8b, 0xdb, 0x06};

// The colour texture needs all four uses: the pattern is copied in, the passes sample it and draw
// into it, and the readback copies it out. The normals texture is created with the same set.
constexpr std::uint32_t kPixelCheckColorUsage = std::uint32_t(render::GfxITextureUsage::UsageTransferSrcBIT) |
                                      std::uint32_t(render::GfxITextureUsage::UsageTransferDstBIT) |
                                      std::uint32_t(render::GfxITextureUsage::UsageSampledBIT) |
                                      std::uint32_t(render::GfxITextureUsage::UsageColorAttachmentBIT);

// The perspective projection of the cases (90 degrees, aspect 1, near 0.1, far 100) and its inverse.
constexpr float kProjection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1.002002f, -1, 0, 0, -0.2002002f, 0};
// Has to stay the inverse of kProjection: 4.995 is 1 / 0.2002002 and 5.005 is 1.002002 /
// 0.2002002. The same planes, 0.1 and 100, are also written out in PixelCheckDepthImage and in the
// depth of field and SSAO parameters of Fullscreen, so a change of planes touches all of these
// places.
constexpr float kInverseProjection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, -4.995f, 0, 0, -1, 5.005f};
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// In each row the kind equals the row's index. The code picks a row by caseIndex but branches on
// the kind, and often on ranges of it (10 and up bakes, above 2 compares with a stored reference),
// so a new case has to fit those ranges as well as the switch in Fullscreen.
const std::array<PixelCheckCase, kPixelCheckCaseCount> kCases = {{
    {"Tonemapping", 0, true, false, false, false, false, PixelPattern::Gradient},
    {"ScreenColor", 1, true, false, false, false, false, PixelPattern::Gradient},
    {"Fxaa", 2, true, false, false, false, false, PixelPattern::DiagonalEdge},
    {"Dof", 3, false, true, false, false, false, PixelPattern::BlockChecker},
    {"Blur", 4, false, false, true, false, false, PixelPattern::BlockChecker},
    {"Ssao", 5, false, true, false, true, false, PixelPattern::BlockChecker},
    {"Fog", 6, false, true, false, true, false, PixelPattern::BlockChecker},
    {"Ssr", 7, false, true, false, true, true, PixelPattern::FloorAndChecker},
    {"Outline", 8, false, true, false, true, false, PixelPattern::Gradient},
    {"UiWindow", 9, true, false, false, false, false, PixelPattern::Gradient},
    {"Brdf", 10, true, false, false, false, false, PixelPattern::Gradient},
    {"Irradiance", 11, true, false, false, false, false, PixelPattern::Gradient},
    {"Prefilter", 12, true, false, false, false, false, PixelPattern::Gradient},
}};

std::string IdText(const Bytes16& bytes) { return BuiltinIdFromBytes(bytes).ToString(); }

// The texture data of a case: the pattern, or its R bytes for A8.
std::vector<std::uint8_t> CaseTextureData(const PixelCheckCase& c) {
    // An A8 case keeps byte 0 of each four-byte pixel, so pixel 3 comes from pattern byte 12 and
    // the result is a quarter of the pattern's size.
    const auto pattern = MakePixelPattern(c.pattern);
    if (!c.a8)
        return {pattern.begin(), pattern.end()};
    std::vector<std::uint8_t> r(kPixelCheckBytes / 4);
    for (std::size_t i = 0; i < r.size(); ++i)
        r[i] = pattern[4 * i];
    return r;
}

// Converts just the two values the normals picture uses: 1 becomes the half-float 0x3C00, and
// every other input becomes 0. Another component value in PixelCheckNormalImage would need a real
// conversion here.
std::uint16_t Half(float v) { return v == 1.0f ? 0x3C00 : 0; }

bool Ready(const ResourceHandle& h) { return h.IsValid() && h.GetState() == ResourceState::Ready; }

// Gives 0 for an invalid handle, else the state as a number. DoWaitReady goes on at 2, waits at 1
// and takes other values as a failure.
std::uint32_t StatusOf(const ResourceHandle& h) { return h.IsValid() ? std::uint32_t(h.GetState()) : 0; }

// Fills in everything but the texels: `data` stays empty, and a caller with a picture to upload
// sets it before creating the texture. The data format is the texture's own, so that picture must
// already be in this format.
render::TextureCreateRecord TextureRecord(render::TextureType type, PixelFormat format, render::ResourceUsage usage,
                                          std::uint32_t usageBits, std::uint32_t width, std::uint32_t height,
                                          std::uint32_t layers, std::uint32_t mips, std::string name) {
    render::TextureCreateRecord r;
    r.desc.type = type;
    r.desc.format = format;
    r.desc.usage = usage;
    r.desc.usageBits = usageBits;
    r.desc.width = width;
    r.desc.height = height;
    r.desc.depth = 1;
    r.desc.layers = layers;
    r.desc.mipLevels = mips;
    r.dataFormat = format;
    r.name = std::move(name);
    return r;
}

} // namespace

const std::array<PixelCheckCase, kPixelCheckCaseCount>& PixelCheckCases() { return kCases; }

// Builds the depth attachment's texels, one 32-bit word a pixel with depth in the upper 24 bits
// and stencil in the lowest 8. Distances are chosen in view space and then projected, so that the
// passes, which are given the matching matrices, can recover them.
std::vector<std::uint32_t> PixelCheckDepthImage(std::int32_t kind) {
    std::vector<std::uint32_t> words(kPixelCheckSize * kPixelCheckSize);
    for (int y = 0; y < kPixelCheckSize; ++y)
        for (int x = 0; x < kPixelCheckSize; ++x) {
            // Blocks of 4 x 4 pixels alternate between distances 12 and 5: pixel (0, 0) gets 12,
            // pixel (4, 0) gets 5 and pixel (4, 4) gets 12 again.
            double d = ((x / 4 + y / 4) % 2 == 1) ? 5.0 : 12.0;
            // The reflection case has a floor whose distance grows with the row, in front of a
            // wall at 60. Row 0 lies at 20 / 0.9375 = 21.3 and row 4 at 20 / 0.4375 = 45.7. The
            // divisor is positive only for rows up to 7.
            if (kind == 7)
                d = IsFloorRow(y) ? 20.0 / (1.0 - (y + 0.5) * 0.125) : 60.0;
            // Projects the distance with kProjection's planes, moves the result from -1..1 to 0..1
            // and scales it to 24 bits. Distance 0.1 gives 0 and 100 gives the largest value; 5
            // gives (0.96196 + 1) / 2 = 0.98098 before scaling. A distance beyond 100 would no
            // longer fit into the 24 bits.
            const double window = ((1.002002002002002 - 20.0 / (d * 99.9)) + 1.0) * 0.5 * 16777215.0;
            // For the outline case the 6 x 6 pixels from (5, 5) to (10, 10) carry stencil 1, which
            // sets them apart from their surroundings; in the other cases the stencil is 0
            // everywhere.
            const std::uint32_t stencil = (kind == 8 && x >= 5 && x <= 10 && y >= 5 && y <= 10) ? 1u : 0u;
            words[std::size_t(kPixelCheckSize * y + x)] = (std::uint32_t(std::trunc(window)) << 8) | stencil;
        }
    return words;
}

// Four half-floats a pixel. Floor rows point up with a fourth component of 1, the others face
// along z with a fourth component of 0. The rows are split by the same IsFloorRow as the
// reflection case's depth, so normals and distances describe one scene.
std::vector<std::uint16_t> PixelCheckNormalImage() {
    std::vector<std::uint16_t> halves;
    halves.reserve(4 * kPixelCheckSize * kPixelCheckSize);
    for (int y = 0; y < kPixelCheckSize; ++y)
        for (int x = 0; x < kPixelCheckSize; ++x) {
            const bool floor = IsFloorRow(y);
            for (float v : floor ? std::array<float, 4>{0, 1, 0, 1} : std::array<float, 4>{0, 0, 1, 0})
                halves.push_back(Half(v));
        }
    return halves;
}

// The picture a readback shows when no pass changed the target. For A8 it must match the widening
// in CheckReadback, (R, 0, 0, 255) a pixel; otherwise an untouched target would count as changed
// and its retries would be lost.
std::array<std::uint8_t, kPixelCheckBytes> UnprocessedReadback(const PixelCheckCase& c) {
    auto image = MakePixelPattern(c.pattern);
    if (c.a8)
        for (std::size_t i = 0; i < image.size(); i += 4) {
            image[i + 1] = 0;
            image[i + 2] = 0;
            image[i + 3] = 255;
        }
    return image;
}

// Leaves the define in the text exactly once, as its first line, or not at all. Because old copies
// are removed first, it does not matter whether the given text already had the line: applying it
// twice with fog on still leaves one.
std::string SetFogDefine(std::string text, bool fog) {
    static constexpr std::string_view kLine = "#define YQ_ENABLE_FOG\n";
    // The next search starts at the same position, since erasing moves the following text there;
    // starting further on would miss a second copy directly behind the first.
    for (std::size_t at = text.find(kLine); at != std::string::npos; at = text.find(kLine, at))
        text.erase(at, kLine.size());
    if (fog)
        text.insert(0, kLine);
    return text;
}


// The materials, loaded on first use and kept for the run.
struct RenderPixelCheck::Materials {
    std::shared_ptr<render::Material> tonemapping, screenColor, fxaa, dof, blur, ssao, ssaoComposite, reflection1,
        reflection2, outline1, outline2;
};

RenderPixelCheck::RenderPixelCheck(Settings settings)
    : settings_(std::move(settings)), materials_(std::make_unique<Materials>()) {}

// Defaulted here, where Materials is a complete type, as destroying a unique_ptr to it requires.
RenderPixelCheck::~RenderPixelCheck() = default;

// A clock given in the settings replaces the application time. The readback timeout is measured
// with it, so the timeout setting is in that clock's units.
double RenderPixelCheck::Now() const { return settings_.clock ? settings_.clock() : GetAppTime(); }

// Takes at most one step a call. The readback states and Finished fall to the default branch and
// do nothing here.
void RenderPixelCheck::Update(render::PreRender& pre) {
    switch (GetState()) {
    case Setup:
        DoSetup(pre);
        break;
    case WaitReady:
        DoWaitReady();
        break;
    case RecordPass:
        // False means both "not ready yet" and "failed", so every false is tried again on the next
        // call. The counter also holds the retries spent in WaitReady and after unchanged
        // readbacks. With a limit of 3 and none spent before, the fourth failed attempt ends the
        // case.
        if (RenderCase(pre)) {
            state.exchange(RequestReadback);
        } else if (++retries > settings_.retryLimit) {
            NextCase(false, "effect never rendered");
        }
        break;
    default:
        break;
    }
}

// Creates the case's textures and then the target made of them. NextCase already moves to another
// case and clears the handles, so each refusal has to return at once; going on would build
// resources for the wrong case.
void RenderPixelCheck::DoSetup(render::PreRender& pre) {
    const PixelCheckCase& c = kCases[caseIndex];
    auto color = TextureRecord(render::TextureType::Texture2D, c.a8 ? PixelFormat::A8 : PixelFormat::RGBA8888,
                               render::ResourceUsage::Dynamic, kPixelCheckColorUsage, kPixelCheckSize, kPixelCheckSize, 1, 1,
                               "Pixel check color");
    color.data = CaseTextureData(c);
    colorTexture = pre.CreateTexture(std::move(color));
    if (!colorTexture.IsValid())
        return NextCase(false, "texture creation rejected");
    if (c.hasDepth) {
        auto depth = TextureRecord(render::TextureType::Texture2D, PixelFormat::Depth24Stencil8,
                                   render::ResourceUsage::Static,
                                   std::uint32_t(render::GfxITextureUsage::UsageTransferDstBIT) |
                                       std::uint32_t(render::GfxITextureUsage::UsageSampledBIT) |
                                       std::uint32_t(render::GfxITextureUsage::UsageDepthStencilAttachmentBIT),
                                   kPixelCheckSize, kPixelCheckSize, 1, 1, "Pixel check depth");
        // Without an upload the depth texture is created with no contents given. The depth of
        // field case does not rely on them: it clears depth itself before its pass.
        if (c.uploadDepth) {
            const auto words = PixelCheckDepthImage(c.kind);
            depth.data.resize(words.size() * 4);
            std::memcpy(depth.data.data(), words.data(), depth.data.size());
        }
        depthTexture = pre.CreateTexture(std::move(depth));
        if (!depthTexture.IsValid())
            return NextCase(false, "depth texture creation rejected");
    }
    if (c.hasNormals) {
        auto normals = TextureRecord(render::TextureType::Texture2D, PixelFormat::RGBA16f, render::ResourceUsage::Static,
                                     kPixelCheckColorUsage, kPixelCheckSize, kPixelCheckSize, 1, 1, "Pixel check normals");
        const auto halves = PixelCheckNormalImage();
        // RGBA16f takes two bytes a component, so the byte count is twice the number of halves.
        normals.data.resize(halves.size() * 2);
        std::memcpy(normals.data.data(), halves.data(), normals.data.size());
        normalTexture = pre.CreateTexture(std::move(normals));
        if (!normalTexture.IsValid())
            return NextCase(false, "normal texture creation rejected");
    }
    // Starts with colour 0 alone; the depth and normals bits are added only for textures that
    // exist. This relies on NextCase having reset the previous case's handles, as a leftover depth
    // texture would be attached here too.
    render::RenderTargetRecord r;
    r.target = render::RenderTargetDesc{kPixelCheckSize, kPixelCheckSize, 1, 0, render::RTAttachmentColor0};
    // Attachments in the order of their bits: depth and stencil, colour 0, colour 1.
    if (depthTexture.IsValid()) {
        r.target.attachments |= render::RTAttachmentDepthAndStencil;
        r.textures.push_back(depthTexture);
    }
    r.textures.push_back(colorTexture);
    if (normalTexture.IsValid()) {
        r.target.attachments |= render::RTAttachmentColor1;
        r.textures.push_back(normalTexture);
    }
    r.name = "Pixel check target";
    targetHandle = pre.CreateRenderTarget(std::move(r));
    if (!targetHandle.IsValid())
        return NextCase(false, "target creation rejected");
    state.exchange(WaitReady);
}

// Waits until the textures and the target are all ready. Creation that is still under way costs a
// retry on each call, while any status other than 1 or 2 fails the case without waiting for the
// limit.
void RenderPixelCheck::DoWaitReady() {
    // One status stands for all textures: it begins with the colour texture's, and each existing
    // depth or normals texture that is not at 2 replaces it. Colour 2, depth 1 and normals 2 give
    // 1, so the case waits. Invalid handles are passed over because the case has no such texture.
    std::uint32_t b = StatusOf(colorTexture);
    for (const ResourceHandle* h : {&depthTexture, &normalTexture})
        if (h->IsValid() && StatusOf(*h) != 2)
            b = StatusOf(*h);
    const std::uint32_t c = StatusOf(targetHandle);
    if (b == 2 && c == 2) {
        state.exchange(RecordPass);
        return;
    }
    if ((b == 1 || b == 2) && (c == 1 || c == 2)) {
        if (++retries > settings_.retryLimit)
            NextCase(false, "target never became ready");
        return;
    }
    NextCase(false, "target creation failed");
}

// Makes one attempt at drawing the case and returns true only when its work was recorded. It may
// run many times for a case, so whatever it or its helpers create is kept in members and reused.
bool RenderPixelCheck::RenderCase(render::PreRender& pre) {
    const PixelCheckCase& c = kCases[caseIndex];
    // The views are made on the first attempt and stay until NextCase empties them.
    if (target.IsEmpty()) {
        target = pre.CreateRenderTargetViews(targetHandle);
        if (target.IsEmpty())
            return false;
    }
    // The pattern is uploaded again before every attempt because the passes write into the texture
    // they read. Without it a second attempt would process the first one's output, and
    // CheckReadback could not tell by comparison that a pass left the picture alone.
    const std::vector<std::uint8_t> data = CaseTextureData(c);
    render::TextureUploadRegion whole{0, kPixelCheckSize, 0, kPixelCheckSize, 0, 1};
    if (!pre.UpdateTexture(colorTexture, whole, c.a8 ? PixelFormat::A8 : PixelFormat::RGBA8888, data.data(), 0))
        return false;
    if (c.kind == 9)
        return UiWindow(pre);
    if (c.kind >= 10)
        return RenderBakeCase(pre);
    return Fullscreen(pre);
}

// Runs the pass that belongs to the kind with fixed parameters, so that a case draws the same
// thing in every run. Missing shaders and any result but Recorded, a skip included, return false
// and lead to another attempt.
bool RenderPixelCheck::Fullscreen(render::PreRender& pre) {
    Materials& m = *materials_;
    // Loads the slot's material if needed and fetches its compiled pair. The pair consists of
    // views of text and not of copies, so the material has to stay loaded while they are used,
    // which its slot in Materials ensures. Empty text counts as not available.
    const auto shaders = [&](std::shared_ptr<render::Material>& slot, const Bytes16& id,
                             render::ShaderPair& out) -> bool {
        if (!slot)
            slot = LoadBuiltinMaterial(id);
        render::Effect* e = slot ? slot->GetEffect() : nullptr;
        std::string_view v, f;
        if (!e || !e->GetCompiledShaders(pre, v, f) || v.empty() || f.empty())
            return false;
        out = {v, f};
        return true;
    };
    const PixelCheckCase& c = kCases[caseIndex];
    render::ShaderPair a, b, d;
    PassResult r = PassResult::Failed;
    switch (c.kind) {
    case 0:
        if (!shaders(m.tonemapping, kTonemappingId, a))
            return false;
        // CheckColorTransform is handed the kind and the two pictures but not these two values, so
        // look there before changing them. The same goes for the colour and mode of the next case.
        r = pre.RunTonemappingPass(target, a, 0.1f, 0.8f);
        break;
    case 1: {
        if (!shaders(m.screenColor, kScreenColorId, a))
            return false;
        render::ScreenPassColor color;
        const float k[4] = {0.2f, 0.4f, 0.6f, 0.25f};
        std::memcpy(color.color, k, sizeof k);
        color.mode = 0;
        r = pre.RunScreenPass(target, 1, a, color);
        break;
    }
    case 2:
        if (!shaders(m.fxaa, kFxaaId, a))
            return false;
        r = pre.RunFxaaPass(target, a, 0.75f, 0.166f, 0.0f);
        break;
    case 3: {
        if (!shaders(m.dof, kDofId, a))
            return false;
        // This case brings no depth picture, so its whole depth is set to 1, the farthest value.
        // The float is copied into the first four bytes of the clear value.
        render::ClearValue clear;
        const float depth = 1.0f;
        std::memcpy(clear.bytes.data(), &depth, 4);
        if (!pre.ClearRenderTarget(&target, render::RTAttachmentDepthAndStencil, &clear))
            return false;
        // The 36 floats are four single values followed by two matrices, at 4 to 19 and 20 to 35.
        // The first two values repeat the near and far planes.
        float block[36] = {0.1f, 100.0f, 0.0f, -1e9f};
        std::memcpy(block + 4, kIdentity, sizeof kIdentity);
        std::memcpy(block + 20, kIdentity, sizeof kIdentity);
        r = pre.RunDepthOfFieldPass(target, a, block);
        break;
    }
    case 4:
        if (!shaders(m.blur, kBlurId, a))
            return false;
        r = pre.RunBlurPass(target, a);
        break;
    case 5:
    case 6: {
        if (!shaders(m.ssao, kSsaoId, a) || !shaders(m.blur, kBlurId, b) || !shaders(m.ssaoComposite, kSsaoCompositeId, d))
            return false;
        const bool fog = c.kind == 6;
        // The composite text is copied before it is edited, because the view belongs to the
        // material both cases share. The edited copy is a member, so it outlives this call and
        // stays until the next attempt of either case replaces it.
        fogShaderText = SetFogDefine(std::string(d.fragment), fog);
        render::SsaoShaderSet set{a.vertex, a.fragment, b.vertex, b.fragment, d.vertex, fogShaderText, {}, nullptr};
        render::SsaoParameters p;
        std::memcpy(p.evaluation, kInverseProjection, sizeof kInverseProjection);
        std::memcpy(p.evaluation + 16, kProjection, sizeof kProjection);
        p.nearPlane = 0.1f;
        p.farPlane = 100.0f;
        p.radius = 12.0f;
        p.intensity = 1.0f;
        std::memcpy(p.compositeA, kInverseProjection, sizeof kInverseProjection);
        p.compositeValues[3] = 0.5f;
        p.compositeValues[6] = 0.6f;
        p.compositeValues[7] = 0.7f;
        p.compositeValues[8] = 0.9f;
        p.compositeValues[9] = 1.0f;
        // Exactly one of the two effects is on in each case, and the fog switch agrees with the
        // define set above. Each of the two references therefore shows a single effect.
        p.ssaoEnabled = fog ? 0 : 1;
        p.fogEnabled = fog ? 1 : 0;
        r = pre.RunSsaoPass(target, set, p);
        break;
    }
    case 7: {
        if (!shaders(m.reflection1, kReflection1Id, a) || !shaders(m.reflection2, kReflection2Id, b))
            return false;
        // Three matrices of 16 floats each: the projection, its inverse and an identity.
        float block[48];
        std::memcpy(block, kProjection, sizeof kProjection);
        std::memcpy(block + 16, kInverseProjection, sizeof kInverseProjection);
        std::memcpy(block + 32, kIdentity, sizeof kIdentity);
        r = pre.RunReflectionPass(target, a, b, block);
        break;
    }
    case 8: {
        if (!shaders(m.outline1, kOutline1Id, a) || !shaders(m.outline2, kOutline2Id, b))
            return false;
        // The highlight is the same colour OutlineEffect starts with.
        const float white[4] = {1, 1, 1, 1}, highlight[4] = {1, 1, 0, 0.3f};
        r = pre.RunOutlinePass(target, a, b, white, white, highlight);
        break;
    }
    default:
        return false;
    }
    return r == PassResult::Recorded;
}

// Draws two overlapping textured quads as one UI window over the uploaded pattern. It returns
// false until the renderer records into frames and the image texture is ready, so the first
// attempts may draw nothing.
bool RenderPixelCheck::UiWindow(render::PreRender& pre) {
    if (!pre.RecordsIntoFrames())
        return false;
    if (!uiImageTexture.IsValid()) {
        auto image = TextureRecord(render::TextureType::Texture2D, PixelFormat::RGBA8888, render::ResourceUsage::Static,
                                   std::uint32_t(render::GfxITextureUsage::UsageTransferDstBIT) |
                                       std::uint32_t(render::GfxITextureUsage::UsageSampledBIT),
                                   4, 4, 1, 1, "Pixel check UI image");
        for (int i = 0; i < 16; ++i) {
            // Adding the row number shifts every second row by one texel and makes a checkerboard:
            // texel 1 is odd, and so is texel 4, the first of the second row (1 + 4 = 5).
            const bool odd = (i / 4 + i) % 2 == 1;
            const std::array<std::uint8_t, 4> p = odd ? std::array<std::uint8_t, 4>{250, 40, 30, 255}
                                                      : std::array<std::uint8_t, 4>{10, 40, 240, 160};
            image.data.insert(image.data.end(), p.begin(), p.end());
        }
        uiImageTexture = pre.CreateTexture(std::move(image));
    }
    if (!Ready(uiImageTexture))
        return false;
    // Two quads: an opaque white one and a translucent one over it.
    std::vector<std::uint8_t> vertices;
    std::vector<std::uint32_t> indices;
    const auto quad = [&](float x0, float y0, float x1, float y1, std::uint32_t colour) {
        // The number of vertices already stored, which offsets the quad's indices. The second quad
        // starts at vertex 4 and gets 4, 5, 6, 4, 6, 7.
        const std::uint32_t b = std::uint32_t(vertices.size() / render::kUiVertexBytes);
        const float corners[4][4] = {{x0, y0, 0, 0}, {x1, y0, 1, 0}, {x1, y1, 1, 1}, {x0, y1, 0, 1}};
        for (const auto& c : corners) {
            // Starts as zeros, so the bytes after the position, texture coordinates and colour
            // (the first 20) have a defined value.
            std::uint8_t v[render::kUiVertexBytes] = {};
            std::memcpy(v, c, 16);
            std::memcpy(v + 16, &colour, 4);
            vertices.insert(vertices.end(), v, v + render::kUiVertexBytes);
        }
        for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u})
            indices.push_back(b + i);
    };
    // The corners are used as they stand, since the pass gets an identity matrix. The quads
    // overlap from -0.25 to 0.25 on both axes, which makes blending and draw order visible in the
    // result.
    quad(-0.75f, -0.75f, 0.25f, 0.25f, 0xFFFFFFFFu);
    quad(-0.25f, -0.25f, 0.75f, 0.75f, 0xA000FFFFu);
    // The window id is taken once and kept for the run, while the serial grows with each attempt,
    // so new geometry is not handed over under the previous attempt's pair of numbers.
    if (uiWindowId == 0)
        uiWindowId = render::NextUiWindowId();
    ++uiDrawSerial;
    // A refused record is a refused upload: nothing is recorded and the attempt repeats.
    const std::shared_ptr<const render::UiWindowGeometry> geometry =
        render::MakeUiWindowDrawData({uiWindowId, uiDrawSerial}, std::move(vertices), std::move(indices));
    if (!geometry)
        return false;
    render::UiWindowDraw draws[2];
    draws[0].firstIndex = 0;
    draws[0].indexCount = 6;
    draws[1].firstIndex = 6;
    draws[1].indexCount = 6;
    {
        // The translucent quad through one rounded clip (the range's clip record: the
        // count, then the shape's centre and half extents, radii along x and y and
        // corner factors).
        const float one = 1.0f;
        std::memcpy(draws[1].style, &one, 4);
        // Centre 0.25 and half extent 0.4 let the clip reach from -0.15 to 0.65. The quad spans
        // -0.25 to 0.75, so 0.1 is cut off on every side and the rounded corners fall inside it.
        const float values[16] = {0.25f, 0.25f, 0.4f, 0.4f, 0.2f, 0.2f, 0.2f, 0.2f,
                                  0.2f,  0.2f,  0.2f, 0.2f, 1,    1,    1,    1};
        std::memcpy(draws[1].style + 16, values, sizeof values);
    }
    const render::UiWindowTexture textures[1] = {{uiImageTexture, 1}}; // drawn with the linear pipeline
    // The UI window pass's texts: 0 is its vertex stage, 1 its fragment stage.
    const auto vertex = pre.builtinShaderSources.GetText(0);
    const auto fragment = pre.builtinShaderSources.GetText(1);
    if (!vertex || !fragment || vertex->empty() || fragment->empty())
        return false;
    // The target and the views belong to the renderer's current state and are replaced for this
    // pass, so both are kept here and put back below whatever the result. The views are copied by
    // value because the list itself is overwritten. An early return in between would leave the
    // renderer on the test target.
    render::RenderTargetView* savedTarget = pre.currentTargetView;
    const std::vector<render::ViewRecord> savedViews = pre.CurrentViews();
    pre.SetRenderTarget(&target);
    render::ViewRecord view = pre.CurrentView();
    const std::int32_t whole[4] = {0, 0, kPixelCheckSize, kPixelCheckSize};
    render::SetViewRecordViewport(view, whole);
    pre.CurrentViews().assign(1, view);
    const PassResult r = pre.RunUiWindowPass(geometry, Mat4f::Identity(), 0.0f, textures, draws, *vertex, *fragment);
    pre.CurrentViews() = savedViews;
    pre.SetRenderTarget(savedTarget);
    return r == PassResult::Recorded;
}

// Draws one bake pass into a texture of its own and then copies the result into the case's colour
// target, so that readback and checks work as for the other cases. The textures are created on the
// first attempt; later attempts wait for them to become ready.
bool RenderPixelCheck::RenderBakeCase(render::PreRender& pre) {
    const PixelCheckCase& c = kCases[caseIndex];
    const bool prefilter = c.kind == 12;
    // The prefilter case draws into mip level 1 at half the size, the others into level 0 at full
    // size. The output texture therefore gets p + 1 levels.
    const std::uint32_t p = prefilter ? 1 : 0;
    const std::uint32_t s = kPixelCheckSize >> p;
    if (!bakeOutputTexture.IsValid()) {
        const bool brdf = c.kind == 10;
        auto out = TextureRecord(brdf ? render::TextureType::Texture2D : render::TextureType::TextureCube,
                                 brdf ? PixelFormat::RGBA32f : PixelFormat::RGBA16f, render::ResourceUsage::Static,
                                 std::uint32_t(render::GfxITextureUsage::UsageTransferSrcBIT) |
                                     std::uint32_t(render::GfxITextureUsage::UsageSampledBIT) |
                                     std::uint32_t(render::GfxITextureUsage::UsageColorAttachmentBIT),
                                 kPixelCheckSize, kPixelCheckSize, brdf ? 1 : 6, p + 1, "Pixel check bake output");
        bakeOutputTexture = pre.CreateTexture(std::move(out));
        if (!bakeOutputTexture.IsValid())
            return false;
        render::RenderTargetViewsRecord views;
        views.width = s;
        views.height = s;
        views.entries.push_back(render::AttachmentDesc{render::RTAttachmentColor0, bakeOutputTexture.GetKey(), p, 0});
        views.textures.push_back(bakeOutputTexture);
        views.name = "Pixel check bake view";
        // Created only together with the output texture. A refused target is not asked for again:
        // its handle never becomes ready, and the case ends when its retries are used up.
        bakeTargetHandle = pre.CreateRenderTargetResource(std::move(views));
    }
    // The BRDF pass takes no environment, so only the other two bake cases create the cube and
    // wait for it.
    if (c.kind != 10 && !bakeCubeTexture.IsValid()) {
        auto cube = TextureRecord(render::TextureType::TextureCube, PixelFormat::RGBA8888, render::ResourceUsage::Static,
                                  std::uint32_t(render::GfxITextureUsage::UsageTransferDstBIT) |
                                      std::uint32_t(render::GfxITextureUsage::UsageSampledBIT),
                                  8, 8, 6, 1, "Pixel check bake cube");
        static constexpr std::uint8_t kBase[6][3] = {{220, 60, 40}, {40, 200, 70},  {230, 230, 240},
                                                     {30, 30, 40},  {60, 90, 220}, {200, 160, 40}};
        for (int f = 0; f < 6; ++f)
            for (int row = 0; row < 8; ++row) {
                // The brightness rises from 0.5 in row 0 to 1 in row 7, so the first face's red of
                // 220 runs from 110 to 220. Each face has its own base colour, which lets a
                // mixed-up face or a flipped row show in the result.
                const float h = float(row) * 0.5f / 7.0f + 0.5f;
                for (int x = 0; x < 8; ++x) {
                    for (int k = 0; k < 3; ++k)
                        cube.data.push_back(std::uint8_t(std::floor(float(kBase[f][k]) * h)));
                    cube.data.push_back(255);
                }
            }
        bakeCubeTexture = pre.CreateTexture(std::move(cube));
    }
    if (!Ready(bakeTargetHandle) || (c.kind != 10 && !Ready(bakeCubeTexture)))
        return false;
    if (bakeTarget.IsEmpty()) {
        bakeTarget = pre.CreateRenderTargetViews(bakeTargetHandle);
        if (bakeTarget.IsEmpty())
            return false;
    }
    // The shader texts are read from the configured folders on every attempt and held in local
    // strings, which live until the pass call below has returned.
    render::AssetShaderLoader loader(settings_.shaderFolders);
    std::string vertex, fragment;
    const Bytes16& vs = c.kind == 10 ? kBrdfVertex : kCubeVertex;
    const Bytes16& fs = c.kind == 10 ? kBrdfFragment : (prefilter ? kPrefilterFragment : kIrradianceFragment);
    if (!loader.LoadShaderAsset(IdText(vs), vertex) || !loader.LoadShaderAsset(IdText(fs), fragment))
        return false;
    const PassResult r = c.kind == 10
                             ? pre.RunBrdfPass(bakeTarget, {vertex, fragment})
                             : pre.RunEnvironmentPass(bakeTarget, bakeCubeTexture, 0, prefilter ? 1 : 0,
                                                      prefilter ? 1.0f : 0.0f, {vertex, fragment});
    if (r != PassResult::Recorded)
        return false;
    // Stretches the drawn s x s area over the whole target: twice the size for prefilter, one to
    // one for the others. A failed copy counts as a failed attempt.
    return pre.BlitRenderTarget(&bakeTarget, {0, 0, std::int32_t(s), std::int32_t(s)}, &target,
                                {0, 0, kPixelCheckSize, kPixelCheckSize}, render::RTAttachmentColor0);
}

namespace {

// Adapts the backend to the port ProcessReadback works with. It holds only a reference, so the
// backend must outlive it; the id of a running read is kept in RenderPixelCheck, which is why a
// fresh adapter for each call is enough.
class BackendReadbacks final : public PixelCheckReadbackPort {
public:
    explicit BackendReadbacks(render::Backend& backend) : backend_(backend) {}
    std::uint64_t Request(const ResourceHandle& texture) override { return backend_.ReadTextureAsyncByHandle(texture); }
    bool Take(std::uint64_t id, render::AsyncReadResult& out) override { return backend_.TakeAsyncReadResult(id, out); }
    bool IsPending(std::uint64_t id) override { return backend_.GetAsyncReadState(id) == 1; }
    void Cancel(std::uint64_t id) override { backend_.CancelAsyncRead(id); }

private:
    render::Backend& backend_;
};

} // namespace

void RenderPixelCheck::ProcessReadback(render::Backend& backend) {
    BackendReadbacks port(backend);
    ProcessReadback(port);
}

// Handles the two readback states and ignores the others. It works on the port alone, so something
// other than a backend can supply the results.
void RenderPixelCheck::ProcessReadback(PixelCheckReadbackPort& backend) {
    switch (GetState()) {
    case RequestReadback: {
        // Id 0 stands for a refused request, and NextCase uses 0 for "no read running".
        const std::uint64_t id = backend.Request(colorTexture);
        if (id == 0)
            return NextCase(false, "readback request rejected");
        readbackId = id;
        readbackStart = Now();
        state.exchange(WaitReadback);
        break;
    }
    case WaitReadback: {
        render::AsyncReadResult result;
        // The result is asked for before the pending state, because a finished read is no longer
        // pending. An id that has neither a result nor a pending read falls through to the failure
        // at the end.
        if (backend.Take(readbackId, result)) {
            readbackId = 0;
            if (result.state != 2)
                return NextCase(false, "readback failed");
            CheckReadback(result.width, result.height, result.bytes);
            return;
        }
        if (backend.IsPending(readbackId)) {
            // The read is cancelled first, since NextCase sets readbackId to 0 and the id would be
            // lost.
            if (Now() - readbackStart > settings_.readbackTimeout) {
                backend.Cancel(readbackId);
                NextCase(false, "readback timed out");
            }
            return;
        }
        NextCase(false, "readback failed");
        break;
    }
    default:
        break;
    }
}

// Ends the case as passed or failed, or sends it back to RecordPass. It does not go back to Setup:
// the textures are kept, and RenderCase uploads the pattern again.
void RenderPixelCheck::CheckReadback(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& bytes) {
    const PixelCheckCase& c = kCases[caseIndex];
    std::vector<std::uint8_t> image = bytes;
    // A single-channel target reads back one byte a pixel: widened as the
    // unprocessed picture of such a target reads, (R, 0, 0, 255).
    if (c.a8 && width == kPixelCheckSize && height == kPixelCheckSize && bytes.size() == kPixelCheckBytes / 4) {
        image.assign(kPixelCheckBytes, 0);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            image[4 * i] = bytes[i];
            image[4 * i + 3] = 255;
        }
    }
    // Checked before any comparison, as those below rely on a full-size picture. The message gives
    // the size of the bytes that arrived, not of the widened copy.
    if (width != kPixelCheckSize || height != kPixelCheckSize || image.size() != kPixelCheckBytes)
        return NextCase(false, fmt::format("readback is {}x{} with {} bytes", width, height, bytes.size()));
    const auto unchanged = UnprocessedReadback(c);
    // Whether the target still shows the uploaded pattern, which may mean that the recorded pass
    // has not taken effect yet.
    const bool isUnchanged = std::equal(image.begin(), image.end(), unchanged.begin());
    // A capture records what the pass drew: an output that is still the input
    // (the pass has not run yet) waits like a failed check instead of becoming the reference.
    if (settings_.golden.capture && c.kind > 2 && c.retryWhileUnchanged && isUnchanged) {
        if (++retries <= settings_.retryLimit) {
            state.exchange(RecordPass);
            return;
        }
        return NextCase(false, "output never changed; no reference written");
    }
    std::string message;
    bool passed = false;
    // Kinds 0 to 2 are judged from the input pattern alone and need no stored picture. All later
    // kinds go to CheckGolden, which is given the case's name, so renaming such a case affects its
    // reference.
    if (c.kind <= 1)
        passed = CheckColorTransform(c.kind, MakePixelPattern(c.pattern), image, message);
    else if (c.kind == 2)
        passed = CheckFxaaEdge(MakePixelPattern(c.pattern), image, message);
    else
        passed = CheckGolden(settings_.golden, c.name, image, message);
    if (passed)
        return NextCase(true, {});
    // Only an untouched picture earns another attempt; one that was changed but is wrong fails at
    // once. With a limit of 3, the fourth unchanged result is reported with the check's own
    // message.
    if (c.retryWhileUnchanged && isUnchanged) {
        if (++retries <= settings_.retryLimit) {
            state.exchange(RecordPass);
            return;
        }
    }
    NextCase(false, message);
}

// Ends the current case from whatever state it is in. The message is used only for a failure. The
// log lines come first because they need the retry count and the case index that are reset or
// advanced below.
void RenderPixelCheck::NextCase(bool passed, const std::string& message) {
    const PixelCheckCase& c = kCases[caseIndex];
    if (passed) {
        YQ_LOG_INFO("RenderPixelCheck: {} PASSED ({} retries)", c.name, retries);
    } else {
        ++failedCases;
        YQ_LOG_ERROR("RenderPixelCheck: {} FAILED: {}", c.name, message);
    }
    // The handles must be empty for the next case: the drawing code creates a texture only when
    // its handle is invalid, and DoSetup attaches every valid one. A kept bake output, for
    // example, would give the irradiance case the BRDF case's flat texture.
    for (ResourceHandle* h : {&colorTexture, &depthTexture, &normalTexture, &uiImageTexture, &bakeCubeTexture,
                              &bakeOutputTexture})
        h->Reset();
    bakeTarget = render::RenderTargetView{};
    bakeTargetHandle.Reset();
    target = render::RenderTargetView{};
    targetHandle.Reset();
    readbackId = 0;
    retries = 0;
    ++caseIndex;
    if (caseIndex < kPixelCheckCaseCount) {
        state.exchange(Setup);
        return;
    }
    if (failedCases > 0)
        YQ_LOG_ERROR("RenderPixelCheck: FAILED ({} of {} cases)", failedCases, kPixelCheckCaseCount);
    else
        YQ_LOG_INFO("RenderPixelCheck: PASSED (all {} cases)", kPixelCheckCaseCount);
    // Finished is set before the exit request, so a further call of Update or ProcessReadback does
    // nothing even if the program keeps running for a while.
    state.exchange(Finished);
    if (settings_.exitWhenDone && settings_.requestExit)
        settings_.requestExit(failedCases > 0 ? "render pixel check failed" : "render pixel check passed");
}

} // namespace yq::studio
