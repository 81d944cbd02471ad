/*
 * Turns a sky cubemap into lighting maps: an irradiance cube, a prefiltered specular cube and a
 * BRDF table. SetSkyLightProbe hands the cubemap to the SkyBox, which records at most one cube
 * face per Step, so a bake is spread over many Update calls. Results move to the published slots
 * only after the last face is recorded; until then the maps of the previous bake stay there. The
 * BRDF table does not depend on the sky and is recorded once.
 */
#include "Render/PreRender/Scene/EnvironmentLighting.h"

#include "Core/CommandLine.h"
#include "Core/Thread/Logging.h"
#include "Render/BuiltinShaderSources.h"
#include "Render/PreRender/PreRender.h"

#include <atomic>
#include <charconv>
#include <mutex>

namespace yq::render {

namespace {

constexpr std::uint32_t kAdapterRecordsFrames = 3;
constexpr std::uint32_t kIrradianceSize = 32;
constexpr std::uint32_t kPrefilterSize = 128;
// The levels are 128, 64, 32, 16 and 8 texels wide. The roughness step of 0.25 in RecordNextPass
// and kBakePassCount depend on this number: 6 irradiance faces and 5 levels of 6 faces make 36
// passes.
constexpr std::uint32_t kPrefilterLevels = 5;
constexpr std::uint32_t kBrdfSize = 512;
// Sampled and colour attachment.
constexpr std::uint32_t kBakeUsage = 20;

bool IsReady(const ResourceHandle& h) { return h.IsValid() && h.GetState() == ResourceState::Ready; }

ResourceHandle BakeTexture(PreRender& preRender, TextureType type, std::uint32_t size, std::uint32_t levels,
                           const char* name) {
    TextureCreateRecord r;
    r.desc.type = type;
    r.desc.format = PixelFormat::RGBA16f;
    r.desc.usage = ResourceUsage::Static;
    r.desc.usageBits = kBakeUsage;
    r.desc.width = size;
    r.desc.height = size;
    r.desc.depth = 1;
    r.desc.layers = type == TextureType::TextureCube ? 6 : 1;
    r.desc.mipLevels = levels;
    r.name = name;
    return preRender.CreateTexture(std::move(r));
}

} // namespace

// The bake is on unless the option parses as 0. A missing or empty option, trailing characters as
// in "0x", or a number out of range all leave the default of 1.
bool EvaluateEnvironmentBake(const CommandLine& commandLine, std::string* line) {
    std::int32_t value = 1;
    const std::string* option = commandLine.GetOption("render-environment-bake");
    if (option) {
        std::int32_t parsed = 0;
        const char* end = option->data() + option->size();
        const auto [ptr, ec] = std::from_chars(option->data(), end, parsed);
        if (ec == std::errc() && ptr == end && !option->empty())
            value = parsed;
    }
    const bool on = value != 0;
    if (line)
        *line = fmt::format("RenderEnvironmentBake: {} ({})", on ? "on" : "off",
                            option ? "command line" : "platform default");
    return on;
}

// Decided and logged once, on the first call; later changes to the command line have no effect.
bool EnvironmentBakeEnabled() {
    static const bool enabled = [] {
        std::string line;
        const bool on = EvaluateEnvironmentBake(CommandLine::ProcessWide(), &line);
        YQ_LOG_INFO("{}", line);
        return on;
    }();
    return enabled;
}

// ---- SkyBox ---------------------------------------------------------------------------------

SkyBox::SkyBox(PreRender& preRender_, BuiltinShaderLoader& shaderLoader_)
    : preRender(preRender_), shaderLoader(shaderLoader_) {}

std::unique_ptr<SkyBox> SkyBox::Create(std::uint32_t adapterType, PreRender& preRender,
                                       BuiltinShaderLoader& shaderLoader) {
    if (adapterType != kAdapterRecordsFrames) {
        YQ_LOG_ERROR("Sky lighting requires frame recording on this backend");
        return nullptr;
    }
    return std::make_unique<SkyBox>(preRender, shaderLoader);
}

// Starts a bake and returns before it is done. A refused cubemap is turned away before any state
// changes, so a running bake and the published maps are untouched.
bool SkyBox::UpdateCubemap(const ResourceHandle& cube) {
    TextureInfo info;
    if (!cube.IsValid() || !preRender.GetTextureDesc(cube, info) || info.desc.type != TextureType::TextureCube) {
        YQ_LOG_ERROR("Failed to set sky light probe: the environment texture is not a cubemap");
        return false;
    }
    environment = cube;
    passIndex = 0;
    // After a finished bake these handles are shared with the published slots. Dropping them makes
    // PrepareTargets create new textures, so the new passes do not draw over maps still in use.
    irradiance.Reset();
    prefilter.Reset();
    for (std::size_t i = 0; i < kBakePassCount; ++i) {
        faceTargets[i] = RenderTargetView{};
        faceHandles[i].Reset();
    }
    Step();
    return true;
}

// Step idles without an environment, so this also stops a bake in progress. The working textures
// stay until the next UpdateCubemap.
void SkyBox::Clear() {
    environment.Reset();
    passIndex = 0;
    for (ResourceHandle& h : published)
        h.Reset();
}

void SkyBox::Step() {
    if (!environment.IsValid())
        return;
    const ResourceState state = environment.GetState();
    if (state == ResourceState::Free || state == ResourceState::Failed) {
        // Abandoned: the published maps of the last bake stay.
        static std::once_flag reported;
        std::call_once(reported, [] { YQ_LOG_WARN("Sky lighting: the environment texture failed; the bake is abandoned"); });
        environment.Reset();
        return;
    }
    if (state != ResourceState::Ready)
        return;
    if (!PrepareTargets() || !RecordNextPass())
        return;
    // Reached only after the last pass. The slots change in one call, so irradiance and prefilter
    // maps belong to the same sky, and giving up `environment` ends the bake.
    published[0] = std::move(environment);
    environment.Reset();
    published[1] = irradiance;
    published[2] = prefilter;
}

RenderTargetView SkyBox::CreateFaceTarget(const ResourceHandle& texture, std::uint32_t size, std::uint32_t level,
                                          std::uint32_t face, ResourceHandle& handle) {
    RenderTargetViewsRecord r;
    r.width = size;
    r.height = size;
    r.entries.push_back(AttachmentDesc{RTAttachmentColor0, texture.GetKey(), level, face});
    r.textures.push_back(texture);
    r.name = "Sky lighting face";
    handle = preRender.CreateRenderTargetResource(std::move(r));
    return handle.IsValid() ? preRender.CreateRenderTargetViews(handle) : RenderTargetView{};
}

bool SkyBox::PrepareTargets() {
    // The vertex source doubles as the "loaded" flag, so it is cleared when any of the three loads
    // fails; otherwise the next call would skip loading and go on with a missing source.
    if (faceVertexSource.empty()) {
        if (!shaderLoader.LoadShaderAsset(kCubeFaceVertexShaderId, faceVertexSource) ||
            !shaderLoader.LoadShaderAsset(kIrradianceFragmentShaderId, irradianceSource) ||
            !shaderLoader.LoadShaderAsset(kPrefilterFragmentShaderId, prefilterSource)) {
            faceVertexSource.clear();
            return false;
        }
    }
    if (!irradiance.IsValid()) {
        irradiance = BakeTexture(preRender, TextureType::TextureCube, kIrradianceSize, 1, "Sky irradiance");
        prefilter = BakeTexture(preRender, TextureType::TextureCube, kPrefilterSize, kPrefilterLevels, "Sky prefilter");
        // A valid irradiance map stands for the whole set, so both are dropped when either fails
        // and the next call tries again.
        if (!irradiance.IsValid() || !prefilter.IsValid()) {
            irradiance.Reset();
            prefilter.Reset();
            return false;
        }
        for (std::uint32_t f = 0; f < 6; ++f) {
            faceTargets[f] = CreateFaceTarget(irradiance, kIrradianceSize, 0, f, faceHandles[f]);
            for (std::uint32_t l = 0; l < kPrefilterLevels; ++l) {
                // Irradiance takes slots 0 to 5 and the prefilter levels follow: level 2, face 3
                // is slot 6 + 12 + 3 = 21, with 32 texels a side.
                const std::size_t i = 6 + l * 6 + f;
                faceTargets[i] = CreateFaceTarget(prefilter, std::max(1u, kPrefilterSize >> l), l, f, faceHandles[i]);
            }
        }
    }
    for (std::size_t i = 0; i < kBakePassCount; ++i) {
        if (!IsReady(faceHandles[i]))
            return false;
        // A target still being made may not have been describable yet.
        if (faceTargets[i].IsEmpty()) {
            faceTargets[i] = preRender.CreateRenderTargetViews(faceHandles[i]);
            if (faceTargets[i].IsEmpty())
                return false;
        }
    }
    return true;
}

bool SkyBox::RecordNextPass() {
    const std::uint32_t n = passIndex;
    if (n >= kBakePassCount)
        return false;
    const bool specular = n >= 6;
    // Undoes the slot order of PrepareTargets: pass 21 gives k = 15, which is face 3 of level 2
    // with roughness 0.5.
    const std::uint32_t k = specular ? n - 6 : n;
    const std::uint32_t face = k % 6;
    const float roughness = specular ? float(k / 6) * 0.25f : 0.0f;
    const PassResult r =
        preRender.RunEnvironmentPass(faceTargets[n], environment, face, specular ? 1 : 0, roughness,
                                     {faceVertexSource, specular ? prefilterSource : irradianceSource});
    // passIndex stays as it is when the pass was not recorded, so the next Step tries the same
    // face again.
    if (r != PassResult::Recorded)
        return false;
    ++passIndex;
    return n == kBakePassCount - 1;
}

// ---- EnvironmentLighting --------------------------------------------------------------------

namespace {
// Not owned: the pointer has to be cleared or replaced before the object is destroyed. The atomic
// covers the pointer only, not the object's members.
std::atomic<EnvironmentLighting*> gEnvironmentLighting{nullptr};
}

EnvironmentLighting* GetEnvironmentLighting() { return gEnvironmentLighting.load(); }
void SetEnvironmentLighting(EnvironmentLighting* lighting) { gEnvironmentLighting.store(lighting); }

EnvironmentLighting::EnvironmentLighting(std::uint32_t adapterType_, PreRender& preRender_,
                                         BuiltinShaderLoader& shaderLoader_)
    : adapterType(adapterType_), preRender(preRender_), shaderLoader(shaderLoader_) {}

// True means the bake has started, not finished. The flag goes up at once, so until the last pass
// the getters hand out whatever the published slots still hold. A refused cube leaves the flag as
// it was.
bool EnvironmentLighting::SetSkyLightProbe(const ResourceHandle& cube) {
    if (!EnvironmentBakeEnabled())
        return false;
    if (!skyBox) {
        skyBox = SkyBox::Create(adapterType, preRender, shaderLoader);
        if (!skyBox)
            return false;
    }
    if (!skyBox->UpdateCubemap(cube))
        return false;
    hasSkyLightProbe = true;
    return true;
}

// The SkyBox itself is kept, so a later probe reuses its shader sources and Update can still
// complete the BRDF table.
void EnvironmentLighting::ClearSkyLightProbe() {
    hasSkyLightProbe = false;
    if (skyBox)
        skyBox->Clear();
}

void EnvironmentLighting::Update() {
    if (!skyBox)
        return;
    UpdateBrdfLut();
    skyBox->Step();
}

// Works in stages over several calls: create the texture and its target, wait until the target is
// ready, get its view, record the pass. A valid publishedBrdfLut ends the work; a pass that was
// not recorded is tried again on the next Update.
void EnvironmentLighting::UpdateBrdfLut() {
    if (publishedBrdfLut.IsValid())
        return;
    if (!brdfLut.IsValid()) {
        brdfLut = BakeTexture(preRender, TextureType::Texture2D, kBrdfSize, 1, "BRDF lookup table");
        if (!brdfLut.IsValid())
            return;
        RenderTargetRecord r;
        r.target = RenderTargetDesc{kBrdfSize, kBrdfSize, 1, 0, RTAttachmentColor0};
        r.textures.push_back(brdfLut);
        r.name = "BRDF lookup table";
        brdfTargetHandle = preRender.CreateRenderTarget(std::move(r));
        brdfTarget = RenderTargetView{};
    }
    if (!IsReady(brdfTargetHandle))
        return;
    if (brdfTarget.IsEmpty()) {
        brdfTarget = preRender.CreateRenderTargetViews(brdfTargetHandle);
        if (brdfTarget.IsEmpty())
            return;
    }
    std::string vertex, fragment;
    if (!shaderLoader.LoadShaderAsset(kBrdfVertexShaderId, vertex) ||
        !shaderLoader.LoadShaderAsset(kBrdfFragmentShaderId, fragment))
        return;
    if (preRender.RunBrdfPass(brdfTarget, {vertex, fragment}) == PassResult::Recorded)
        publishedBrdfLut = brdfLut;
}

const ResourceHandle& EnvironmentLighting::GetIrradianceMap() const {
    // The getter returns a reference, so the empty handle has to outlive the call.
    static const ResourceHandle empty;
    return hasSkyLightProbe && skyBox ? skyBox->PublishedIrradiance() : empty;
}

const ResourceHandle& EnvironmentLighting::GetPrefilterMap() const {
    static const ResourceHandle empty;
    return hasSkyLightProbe && skyBox ? skyBox->PublishedPrefilter() : empty;
}

} // namespace yq::render
