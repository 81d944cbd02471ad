#pragma once
// Fullscreen passes of the front end: the table of pass kinds, the per-kind
// pipeline slot that turns the caller's shader texts into a pipeline, the labels
// and results of recorded passes, and the argument records of the post-processing,
// SSAO and UI window passes (PreRender members in FullscreenPasses.cpp,
// SsaoPass.cpp and UiWindowPass.cpp).

#include "Core/Script/Math/TMatrix4.h"
#include "Render/Backend/Common/ResourceHandle.h"
#include "Render/FrameRecords.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace yq::render {

// The result of every pass operation.
enum class PassResult : std::uint32_t {
    Recorded = 0,
    Skipped = 1,  // nothing recorded, not an error (no frame, or the target lacks what the pass needs)
    NotReady = 2, // a pipeline or an input is still being created
    Failed = 3,   // bad argument, invalid handle, or the frame refused the pass
};

// Names the kind of GPU work in reports and statistics.
using DrawLabel = std::uint32_t;
enum : DrawLabel {
    kLabelUnlabelled = 0, kLabelVoxelColor = 1, kLabelShadowDepth = 2, kLabelSceneObjects = 3, kLabelUi = 4,
    kLabelSsaoEvaluation = 5, kLabelSsaoBlurHorizontal = 6, kLabelSsaoBlurVertical = 7, kLabelSsaoComposite = 8,
    kLabelSsaoFogComposite = 9, kLabelFogComposite = 10, kLabelToneMapping = 11, kLabelFxaa = 12,
    kLabelDepthOfField = 13, kLabelDepthOfFieldDownsample = 14, kLabelReflections = 15, kLabelReflectionDepth = 16,
    kLabelScreenComposite = 17, kLabelOutlineComposite = 18, kLabelOutlineMask = 19, kLabelEnvironment = 20,
    kLabelBillboards = 21, kLabelGodRays = 22, kLabelGodRaysComposite = 23,
};
// "Unlabelled draw" for every value above the table.
const char* DrawLabelName(DrawLabel label);

// Pass kinds: indices into the fixed table of pipeline names and fullscreen kinds.
enum class FullscreenPassKind : std::uint32_t {
    Tonemapping = 0, ScreenTransition = 1, ScreenColor = 2, Fxaa = 3, Dof = 4, Blur = 5, Ssao = 6,
    SsaoComposite = 7, SsaoFogComposite = 8, HyperDepth = 9, Ssr = 10, OutlineMask = 11, Outline = 12,
    UiWindowNearest = 13, UiWindowLinear = 14, EnvironmentDiffuse = 15, EnvironmentSpecular = 16, Brdf = 17,
    SsaoFogSkyComposite = 18, GodRays = 19, GodRaysComposite = 20,
};
inline constexpr std::size_t kFullscreenPassKindCount = 21;
struct FullscreenPassKindInfo {
    const char* name;
    std::uint32_t fullscreenKind; // what the back end binds the pass's uniforms by; 0 = a copy
};
const FullscreenPassKindInfo& GetFullscreenPassKindInfo(FullscreenPassKind kind);

// Shader texts above this (each, and both together) are not turned into pipelines.
inline constexpr std::size_t kMaxFullscreenSourceBytes = 0x40000;

// One pass kind's pipelines: the one in use and one being created, with the texts
// the last request was made from.
struct FullscreenPipelineSlot {
    ResourceHandle current;
    ResourceHandle pending;
    std::string vertexSource;
    std::string fragmentSource;
};

// Fullscreen input slot codes and output codes of FullscreenPassDesc.
enum : std::uint8_t {
    kInputNone = 0, kInputColor0 = 1, kInputColor1 = 2, kInputDepth = 3, kInputScratch0 = 4, kInputScratch1 = 5,
    kInputScratch2 = 6, kInputScratch3 = 7, kInputSource = 8,
};
enum : std::uint8_t { kOutputScratch0 = 0, kOutputScratch1 = 1, kOutputScratch2 = 2, kOutputScratch3 = 3, kOutputTarget = 4 };

struct ShaderPair {
    std::string_view vertex;
    std::string_view fragment;
};

struct ScreenPassColor {
    float color[4] = {};
    std::uint32_t mode = 0;
};

// The SSAO pass's shader texts (all views; the sky cube pointer may be null).
struct SsaoShaderSet {
    std::string_view ssaoVertex;
    std::string_view ssaoFragment;
    std::string_view blurVertex;
    std::string_view blurFragment;
    std::string_view compositeVertex;
    std::string_view compositeFragment;
    std::string_view fogSkyFragment;
    const ResourceHandle* skyCube = nullptr;
};

// 404 bytes: evaluation matrices and values, the composite's matrices and values,
// and the two switches.
struct SsaoParameters {
    float evaluation[32] = {};     // h_vtw, h_proj
    float nearPlane = 0;
    float farPlane = 0;
    float radius = 0;
    float intensity = 0;
    float compositeA[16] = {};
    float compositeB[16] = {};
    float compositeValues[15] = {};
    float compositeC[16] = {};
    std::uint32_t ssaoEnabled = 0;
    std::uint32_t fogEnabled = 0;
};
static_assert(sizeof(SsaoParameters) == 404);

// The 256 bytes of SSAO noise: low bytes of the first outputs of MT19937 with its
// default seed, the same at every creation.
std::array<std::uint8_t, 256> SsaoNoiseBytes();

// `flag` set: the texture is filtered linearly; clear: sampled nearest.
struct UiWindowTexture {
    ResourceHandle texture;
    std::uint8_t flag = 0;
};

// The six cube-face view-projections of the environment passes: a 90-degree square
// projection, near 0.1, far 10, looking down each face's axis.
const std::array<Mat4f, 6>& CubeFaceViewProjections();

} // namespace yq::render
