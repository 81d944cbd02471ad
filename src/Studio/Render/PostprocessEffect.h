#pragma once
// The studio's full-screen post-processing effects. Each is a render object that
// draws no geometry: once per view it reads its live-tunable named values
// (YQLog), then records one front-end pass that reads the frame's current render
// target and writes the result back into it. A pass is recorded only when the
// object's view covers the whole target; anything else is a skip, reported once
// per effect name under "render-report".

#include "Core/Guid.h"
#include "Core/Script/Math/TMatrix4.h"
#include "Core/Script/Math/TVector3.h"
#include "Render/PreRender/FullscreenPasses.h"
#include "Render/PreRender/RenderObject.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace yq {
class Asset;
}
namespace yq::render {
class Material;
class PreRender;
} // namespace yq::render

namespace yq::studio {

// Process-wide switches of the effects (false at process start).
// Each change advances the revisions of those who watch them (render::WatchedPlaces).
struct PostprocessSwitches {
    render::Watched<bool> ssao = false;
    render::Watched<bool> dof = false;
    render::Watched<bool> tonemapping = false;
    render::Watched<bool> outline = false;
    render::Watched<bool> screenTransition = false;
    render::Watched<bool> screenColor = false;
};
PostprocessSwitches& GetPostprocessSwitches();

// The named values the effects read every frame, by fixed index. Each thread keeps
// a copy of all of them and reads them again (under one lock of the store) only
// when the store's watched revision moved, which every change of one of them and
// every new value does; so a script's or the developer UI's edit reaches the next
// read, and a frame without edits costs no lock and no name look-up.
enum class EffectValue : std::uint8_t {
    EnableSSAO, SSAORadius, SSAOIntensity, OceanHorizon, OceanWaterLevel, SunAzimuth, SunAltitude,
    GodRays, GodRaysIntensity, GodRaysExposure, LensFlare, LensFlareIntensity, EnableSSR, EnableDOF,
    EnableToneMapping, ToneMappingBrightness, ToneMappingContrast, EnableOutline, Fxaa,
    EnableScreenTransition, ScreenTransitionDuration, ScreenTransitionFadeType, EnableScreenColor,
    Count
};
// Change tests: the value is created with the current one when missing, and a
// different stored value is taken (a switch is on above 0.5).
bool EffectChangeTest(EffectValue v, float& value);
bool EffectSwitchTest(EffectValue v, bool& on);
// A plain read: the stored value, or `def` while the store has none (nothing is
// created).
float EffectPlainValue(EffectValue v, float def);
// The same into a watched field (written only when the value changes).
bool EffectChangeTest(EffectValue v, render::Watched<float>& value);
bool EffectSwitchTest(EffectValue v, render::Watched<bool>& on);
// "Client/PostCompositePending", set through its kept place.
void SetPostCompositePending(bool pending);

// The outline effect's two colours, which the scripts' "SetHighlightColor" and
// "SetOutlineColor" overwrite through the shell.
struct SceneEffectColors {
    std::array<float, 4> highlight{};
    std::array<float, 4> outline{};
};

// Built-in material ids of the effects.
namespace effect_ids {
inline constexpr const char* kSsao = "bc986e80e8678eb837dc7f7952353e07";
inline constexpr const char* kSsaoComposite = "17e4bc5452c71e623ea483cd147057df"; // second
inline constexpr const char* kSsaoBlur = "46867003892f6c52eb6df2d5acb554e4";      // third
inline constexpr const char* kGodRays = "d41b356d305d45a6a9f73e9e849ead1c";
inline constexpr const char* kGodRaysComposite = "331b22fd8ada40bab23f21e69add3954";
inline constexpr const char* kSsr = "1e0ca52753ed26ab00e30b43912e46b2";
inline constexpr const char* kSsrSecond = "4b81d29f897ef20dce713c2717c8971f";
inline constexpr const char* kDof = "605be07392339604dca122d03b49a348";
inline constexpr const char* kTonemapping = "539d1d0e0567652386a1404f7ee5759a";
inline constexpr const char* kOutline = "4b174c14aae0a357965786877ad7403b";
inline constexpr const char* kOutlineSecond = "56c22d4f6f7f5ea3cd7f094754b99bb1";
inline constexpr const char* kFxaa = "02eae709d925ab2141441e4fe705553c";
inline constexpr const char* kScreenComposite = "beb51b2fc4c6be3f7420f860298c7063";
inline constexpr const char* kChannel = "6df1f990684d44bd7fe1c17192fb98a5";
inline constexpr const char* kDebug = "ecf9d517eb9b3ee98d211fa2308c8e95";
inline constexpr const char* kVrPointer = "99506c9ea6cf690d8b0159d80482b0fe";
} // namespace effect_ids

// An id given as its 16 bytes in storage order: the first word's eight bytes,
// least significant first, then the second word's.
Guid BuiltinIdFromBytes(const std::array<std::uint8_t, 16>& bytes);
std::shared_ptr<render::Material> LoadBuiltinMaterial(const std::array<std::uint8_t, 16>& bytes);

// A built-in material by the text form of its id (null, reported by the asset
// lookup, when it is missing).
std::shared_ptr<render::Material> LoadBuiltinMaterial(const char* id);

class PostprocessEffect;

// One pass an effect recorded in a walk of the effects list, as the effect recorded
// it: what a frame in which nothing the walk reads has changed records again
// without walking the list.
struct KeptPass {
    enum class Kind : std::uint8_t { Tonemapping, Fxaa, Screen };
    Kind kind = Kind::Tonemapping;
    PostprocessEffect* effect = nullptr;
    // The material whose kept shader pair the pass draws with.
    const render::Material* material = nullptr;
    render::ShaderPair shaders;
    // Tonemapping: a, b; FXAA: subpixel quality, edge threshold, edge threshold minimum.
    std::array<float, 3> values{};
    std::uint32_t screenKind = 0;
    render::ScreenPassColor color;
};

// What a walk recorded, while one is being kept (ActivePassCapture).
struct PassCapture {
    std::vector<KeptPass> passes;
    // Set when a member read what a kept walk cannot stand for (the frame number or
    // time, the view's matrices, this frame's sky cube or outline) or reported a skip:
    // that walk is not recorded again.
    bool unkept = false;
};
// The capture of the walk running on this thread (null while none is kept).
PassCapture*& ActivePassCapture();
inline void NoteUnkeptRead() {
    if (PassCapture* c = ActivePassCapture())
        c->unkept = true;
}
inline void KeepPass(const KeptPass& pass) {
    if (PassCapture* c = ActivePassCapture())
        c->passes.push_back(pass);
}

// Logs "RenderEffect: {} skipped its frame pass this frame (...)" once per name and
// process, only under "render-report".
void ReportSkippedEffect(render::PreRender& pre, std::string_view name, const render::RenderObject& object);
// Forgets which names were reported (tests).
void ResetReportedEffects();

// A float of a material: its property of float type, else a float-typed value of
// its parameter map. `wrongType` is set when the key holds another type.
bool MaterialFloat(render::Material* material, const std::string& key, float& out, bool* wrongType = nullptr);

// What the full-target test looks at: the current target, whether passes can be
// drawn, the object's viewport and scissor and the frame view's viewport.
struct FullTargetState {
    bool hasTarget = false;
    bool canDrawPasses = false;
    std::int32_t targetWidth = 0;
    std::int32_t targetHeight = 0;
    render::ViewportState objectViewport;
    std::array<std::int32_t, 4> frameViewport{};
    bool scissorEnabled = false;
    render::ViewportState scissor;
};
// `wideScissor`: the scissor may reach beyond the target (SSAO, reflections);
// `checkFrameView`: the frame view's viewport must cover the target too;
// `needDrawPasses`: passes must be drawable (all but the outline).
bool PassesFullTargetTest(const FullTargetState& s, bool wideScissor, bool checkFrameView, bool needDrawPasses);

// The god-ray pass's inputs and its 51-float block.
struct GodRaysInputs {
    bool rays = false;
    bool flare = false;
    float raysIntensity = 1.0f;
    float flareIntensity = 1.0f;
    float exposure = 0.25f;
    float altitudeDegrees = 0;
    float azimuthDegrees = 0;
    Mat4f viewProjection = Mat4f::Identity();        // world directions to clip space
    Mat4f inverseViewProjection = Mat4f::Identity();
    Vec3f eye{0, 0, 0};
    std::int32_t viewportWidth = 1;
    std::int32_t viewportHeight = 1;
    float sunVisibility = 0;
};
// False when the sun is behind the camera, off screen or below the horizon (k at
// most 0.01), or neither rays nor flare would show; else the block.
bool ComputeGodRaysBlock(const GodRaysInputs& in, std::array<float, 51>& block);

// The tonemapping pass's two floats; false when brightness 0 and contrast 1 leave
// the picture as it is.
bool TonemappingPassValues(float brightness, float contrast, float& a, float& b);

class PostprocessEffect : public render::RenderObject {
public:
    PostprocessEffect(render::PreRender* context, std::string effectName, std::shared_ptr<render::Material> base);
    const render::VertexBuffer* GetVertexBuffer() override { return nullptr; }

    // This field and the effects' own fields below that a walk reads are watched
    // (render::Watched): each change advances the revisions of those who watch the
    // effect (render::WatchedPlaces).
    render::Watched<std::shared_ptr<render::Material>> baseMaterial;

    // Shared with the screen composite of the colour effects.
    // The base PrepareView and a viewport of at least minSize x minSize.
    bool PrepareBase(std::int32_t viewIndex, std::int32_t minSize);
    // The full-target test. `wideScissor`: the scissor may reach beyond the
    // target (SSAO, reflections); `checkFrameView`: the frame view's viewport
    // must cover the target too; `needDrawPasses`: passes must be drawable.
    bool FullTarget(bool wideScissor, bool checkFrameView, bool needDrawPasses);
    // The material's compiled shader pair; false when anything is missing. The
    // pair is kept between frames while the material links the same effect, the
    // effect's expanded texts are unchanged and the renderer state is the same.
    bool Shaders(render::Material* material, render::ShaderPair& out);
    struct ShaderCacheEntry;
    // The entry whose pair Shaders returns for `material` without a look-up, or null
    // when it would look the pair up anew (nothing kept, or the link, the asset, the
    // effect, its texts or the renderer state changed).
    const ShaderCacheEntry* KeptShaders(const render::Material* material) const;
    struct ShaderCacheEntry {
        const render::Material* material = nullptr;
        const Asset* effectAsset = nullptr;
        // Where the asset's value held the effect when it was kept.
        const std::shared_ptr<void>* held = nullptr;
        // Keeps the effect (and so its texts) alive while the views are kept.
        std::shared_ptr<void> effect;
        std::uint64_t revision = 0;
        std::uint64_t stateFlags = 0;
        render::ShaderPair pair;
    };
    // One entry per material an effect draws with (at most three). Written only by
    // Shaders, which advances the revisions of the effect's watchers when it keeps a
    // pair (the entries lie inside the effect).
    const std::array<ShaderCacheEntry, 3>& ShaderCache() const { return shaderCache_; }
    // How often the pairs were looked up anew (tests).
    std::uint64_t shaderLookups = 0;
    // After a recorded pass: select the target again (Recorded), report a skip
    // (other results but Failed); false only for Failed.
    bool AfterPass(render::PassResult result, std::string_view reportName);

    // The base material's values an effect reads every frame, read once and kept
    // while no material value changed anywhere (render::MaterialValuesRevision):
    // FXAA's three floats, the screen composite's "mode".
    struct KeptMaterialValues {
        const render::Material* material = nullptr;
        std::uint64_t revision = 0; // 0: nothing kept
        bool found = false;
        std::array<float, 3> floats{};
        std::int32_t mode = 0;
    };
    // FXAA's "fxaaQualitySubpix", "fxaaQualityEdgeThreshold" and
    // "fxaaQualityEdgeThresholdMin" (MaterialFloat each); false when one is missing.
    bool KeptFxaaValues(float& subpix, float& edge, float& edgeMin);
    // ReadCompositeMode of the base material.
    bool KeptCompositeMode(std::int32_t& mode);
    // Written only by the two reads above, which advance the effect's watchers' revisions.
    KeptMaterialValues keptValues;
    // How often the kept values were read anew (tests).
    std::uint64_t materialReads = 0;

private:
    std::array<ShaderCacheEntry, 3> shaderCache_;
};

class SSAOEffect : public PostprocessEffect {
public:
    explicit SSAOEffect(render::PreRender* context);
    bool PrepareView(std::int32_t viewIndex) override;
    bool Render() override;

    std::shared_ptr<render::Material> secondMaterial;
    std::shared_ptr<render::Material> thirdMaterial;
    render::Watched<float> radius = 1.0f;
    render::Watched<float> intensity = 0.8f;
    render::Watched<float> horizonMode = 0;
    render::Watched<float> waterLevel = 0;
    render::Watched<float> sunAzimuth = 0;
    render::Watched<float> sunAltitude = 0;
    std::string compositeSource;
    std::string skyCubeSource;
    // Last pass result (tests and reports); Skipped when no pass ran.
    render::Watched<render::PassResult> lastResult = render::PassResult::Skipped;
    // Reads radius and intensity from the base material (warns on a wrong type).
    void ReadMaterialDefaults();
};

class GodRaysEffect : public PostprocessEffect {
public:
    explicit GodRaysEffect(render::PreRender* context);
    bool PrepareView(std::int32_t viewIndex) override;
    bool Render() override;

    render::Watched<std::shared_ptr<render::Material>> secondMaterial;
    render::Watched<bool> configRead = false;
    render::Watched<bool> godRays = true;
    render::Watched<float> godRaysIntensity = 1.0f;
    render::Watched<float> godRaysExposure = 0.25f;
    render::Watched<bool> lensFlare = true;
    render::Watched<float> lensFlareIntensity = 1.0f;
    // The block of the last pass that was recorded or attempted (tests).
    std::array<float, 51> lastBlock{};
    render::Watched<bool> lastAttempted = false;
};

// The god rays' sun factor k: how far the sun is on screen and above the horizon.
float GodRaysSunFactor(float screenX, float screenY, float altitudeDegrees);
float Smoothstep(float e0, float e1, float x);

class ScreenSpaceReflectionEffect : public PostprocessEffect {
public:
    explicit ScreenSpaceReflectionEffect(render::PreRender* context);
    bool PrepareView(std::int32_t viewIndex) override;
    bool Render() override;

    std::shared_ptr<render::Material> secondMaterial;
    render::Watched<bool> enabled = false;
};

class DepthOfFieldEffect : public PostprocessEffect {
public:
    explicit DepthOfFieldEffect(render::PreRender* context);
    bool PrepareView(std::int32_t viewIndex) override;
    bool Render() override;
    std::array<float, 36> lastBlock{};
};

class TonemappingEffect : public PostprocessEffect {
public:
    explicit TonemappingEffect(render::PreRender* context);
    bool PrepareView(std::int32_t viewIndex) override;
    bool Render() override;

    render::Watched<float> brightness = 0;
    render::Watched<float> contrast = 1.001f; // the bit pattern 0x3F8020C5: a default that records a pass
    // The two floats of the last pass attempted (tests).
    render::Watched<float> lastA = 0, lastB = 0;
    render::Watched<bool> lastAttempted = false;
};

class OutlineEffect : public PostprocessEffect {
public:
    explicit OutlineEffect(render::PreRender* context);
    bool PrepareView(std::int32_t viewIndex) override;
    bool Render() override;

    std::shared_ptr<render::Material> secondMaterial;
    // highlight (1, 1, 0, 0.3) and outline (1, 1, 1, 1) until a script sets them.
    SceneEffectColors colors{{1, 1, 0, 0.3f}, {1, 1, 1, 1}};
};

class FXAAEffect : public PostprocessEffect {
public:
    explicit FXAAEffect(render::PreRender* context);
    bool PrepareView(std::int32_t viewIndex) override;
    bool Render() override;

    render::Watched<bool> enabled = true;
};

} // namespace yq::studio
