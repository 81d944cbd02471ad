#pragma once
// The built-in fullscreen passes as the back end knows them: for each pass kind a
// fixed record of the textures it samples (with their sampler state) and the
// constants it reads (type, components, slot in the pass's value areas), and the
// binder that matches such a record against the uniforms a linked program really
// has. The frame replay binds a pass's textures, samplers and values through it.

#include "Render/Backend/Common/ResourceDescs.h"
#include "Render/Backend/Common/ResourceHandle.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace yq::render {

class BackendGL;
class PipelineGL;
class SamplerBase;
class ShaderProgramGL;
struct ProgramUniform;
struct ProgramUniformBlock;

// The pass kinds the front end numbers its passes by (1 to 20); 0 is no pass.
inline constexpr std::uint32_t kMaxFullscreenPassKind = 20;

struct FullscreenPassName {
    std::array<char, 32> text{};
    void Set(std::string_view name);
    // Empty, or without a NUL within its 32 characters: not a name.
    bool Valid() const;
    std::string_view View() const;
};

// Constant types: 0 float vector, 1 integer vector, 2 float 4x4 matrix, 3 bool.
struct FullscreenPassConstant {
    FullscreenPassName name;
    std::uint32_t count = 0;
    std::uint32_t offset = 0;
    std::uint32_t type = 0;
    std::uint8_t optional = 0;
};

// Texture kinds: 0 2D, 1 2D read unfiltered (depth inputs), 2 shadow array, 3 cube.
struct FullscreenPassTexture {
    FullscreenPassName name;
    SamplerParams sampler;
    std::uint32_t kind = 0;
    std::uint32_t layers = 1;
};

struct FullscreenPassRecord {
    std::uint32_t passClass = 2;
    std::uint32_t textureMode = 2;
    std::array<FullscreenPassConstant, 12> constants{};
    std::uint32_t constantCount = 0;
    std::uint32_t floatSlotCount = 0;
    std::uint32_t intSlotCount = 0;
    std::array<FullscreenPassTexture, 4> textures{}; // texture 0 names the record
    std::uint32_t textureCount = 0;
    std::uint32_t blendEnable = 0;
    std::uint32_t stencilTest = 0;
    std::uint32_t stencilReference = 0;
    std::uint32_t stencilCompareMask = 0;
    std::uint32_t cullMode = 0;
    std::uint32_t frontFace = 0;

    bool ValidateConstants() const;
    bool ValidateTextures() const;
    std::string_view Name() const { return textures[0].name.View(); }
};

// The default record: one 2D texture "c_framebuffer" and "c_brith_cont".
FullscreenPassRecord InitFullscreenPassRecord();
// The record of a pass kind; kinds 0, 1 and above 20 give the default record.
FullscreenPassRecord BuildFullscreenPassRecord(std::uint32_t kind);
// The record's render state in a pass pipeline's description: blending, the
// stencil test and faces, and for UI windows culling and winding.
void ApplyFullscreenPassState(const FullscreenPassRecord& record, PipelineDesc& desc);

struct SampledConstantBinding {
    std::string_view name; // the record's, which lives as long as the pass kind
    GfxShaderResourceType type = GfxShaderResourceType::Unknown;
    std::uint32_t slot = 0;
    std::uint32_t bytes = 0;
    std::uint32_t uniformOffset = 0;
    std::int32_t blockBinding = -1; // -1 while the uniform is no block member
    std::uint32_t declaredType = 0;
    std::uint32_t uniform = 0;
};

// What the replay binds a fullscreen pass by; owned by its pipeline.
struct SampledPipelineBinder {
    std::array<ResourceHandle, 4> samplers; // one per declared texture
    std::array<SamplerBase*, 4> samplerStorages{};
    std::array<std::uint32_t, 4> textureUnits{};
    std::vector<SampledConstantBinding> constants;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks; // binding point, size
};

// Whether every matched constant lies inside the value area of a pass description
// it is read from: integers and booleans the integer area, the rest the float area
// (a record may declare more slots than a pass description carries).
bool ConstantsFitPassValues(const SampledPipelineBinder& binder);

namespace draw_bridge {
// The matching alone: texture units, value bindings and blocks, no samplers yet.
std::unique_ptr<SampledPipelineBinder> MatchSampledPipeline(const ShaderProgramGL* program,
                                                            const FullscreenPassRecord& record);
// The same against a reflection given as lists (a program's, or made up by tests).
std::unique_ptr<SampledPipelineBinder> MatchSampledPipeline(std::span<const ProgramUniform> uniforms,
                                                            std::span<const ProgramUniformBlock> blocks,
                                                            const FullscreenPassRecord& record);
// Matches the record against the pipeline's program and makes the pass's
// immutable samplers; null when they do not match (logged when the uniform set
// has the wrong size or holds an unknown uniform).
std::unique_ptr<SampledPipelineBinder> PrepareSampledPipelineGL(BackendGL& backend, const ShaderProgramGL* program,
                                                                const FullscreenPassRecord& record);
} // namespace draw_bridge

} // namespace yq::render
