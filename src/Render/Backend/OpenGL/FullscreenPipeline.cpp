/*
 * Builds the fixed record of a fullscreen pass, checks it, and matches it against the uniforms
 * reflected from a linked GL program. BuildFullscreenPassRecord fills records through Builder;
 * MatchSampledPipeline runs both Validate methods, pairs uniforms with declared textures and
 * constants by name and type, and then assigns block members to their blocks.
 * PrepareSampledPipelineGL adds samplers once the match has succeeded, and ConstantsFitPassValues
 * is a separate check on a finished binder. No state is kept between calls, but a binder's
 * constant names are views into the record it was matched against, so that record must outlive the
 * binder.
 */
#include "Render/Backend/OpenGL/FullscreenPipeline.h"

#include "Core/Thread/Logging.h"
#include "Render/Backend/OpenGL/BackendGL.h"
#include "Render/Backend/OpenGL/ShaderProgramCacheGL.h"

#include <algorithm>
#include <bitset>
#include <cstring>

namespace yq::render {

// Keeps at most 31 characters, so the last byte stays zero and View finds an end. Clearing first
// stops the tail of a longer earlier name from showing behind a shorter one. Names that differ
// only after character 31 become equal and then fail the duplicate checks.
void FullscreenPassName::Set(std::string_view name) {
    text.fill('\0');
    std::memcpy(text.data(), name.data(), std::min(name.size(), text.size() - 1));
}

bool FullscreenPassName::Valid() const { return text[0] != '\0' && std::memchr(text.data(), 0, text.size()); }

// The view points into this object, so it ends with the object and changes with the next Set. Text
// without a NUL gives all 32 characters instead of a read past the array.
std::string_view FullscreenPassName::View() const {
    const void* end = std::memchr(text.data(), 0, text.size());
    return {text.data(), end ? std::size_t(static_cast<const char*>(end) - text.data()) : text.size()};
}

namespace {

// Validation tests c.type > kBool, so kBool must stay the highest value. kMat4 takes its slots
// from the float area, kBool from the integer area.
enum : std::uint32_t { kFloat = 0, kInt = 1, kMat4 = 2, kBool = 3 };
// kDepth uses the same GL sampler type as k2D and differs in the sampler state that
// ValidateTextures demands. kCube must stay the highest value for the range check there.
enum : std::uint32_t { k2D = 0, kDepth = 1, kShadowArray = 2, kCube = 3 };

// ValidateTextures accepts only this R wrap, anisotropy, compare function and border colour, so a
// change here has to be made there as well or the built records are rejected.
SamplerParams BuiltinSampler() {
    SamplerParams s;
    s.wrappingModeS = s.wrappingModeT = s.wrappingModeR = TextureWrap::ClampToEdge;
    s.filtering = TextureFiltering::Linear;
    s.maxAnisotropy = 1.0f;
    s.compareEnable = false;
    s.compareOp = CompareFunc::Lequal;
    s.borderColor = SamplerBorderColor::BlackTransparentFloat;
    return s;
}

struct Builder {
    FullscreenPassRecord r;
    // Starts from the default record and empties its lists, but texture 0 keeps the name
    // c_framebuffer until Texture or Unused replaces it. The two slot totals must equal what the
    // constants added later cover, since ValidateConstants allows no gaps.
    Builder(std::uint32_t floats, std::uint32_t ints) {
        r = InitFullscreenPassRecord();
        r.textureMode = 2;
        r.constantCount = 0;
        r.textureCount = 0;
        r.constants = {};
        for (std::size_t i = 1; i < r.textures.size(); ++i)
            r.textures[i] = FullscreenPassTexture{};
        r.floatSlotCount = floats;
        r.intSlotCount = ints;
    }
    // Appends without a bounds check; a record has room for four textures. kDepth overrides the
    // filtering argument because a filtered depth input fails validation. compareEnable stays
    // false, so a kShadowArray entry would need it set afterwards to pass.
    Builder& Texture(std::string_view name, std::uint32_t kind = k2D, TextureFiltering filtering = TextureFiltering::Linear,
                     TextureWrap wrap = TextureWrap::ClampToEdge) {
        FullscreenPassTexture& t = r.textures[r.textureCount++];
        t = FullscreenPassTexture{};
        t.name.Set(name);
        t.sampler = BuiltinSampler();
        t.sampler.filtering = kind == kDepth ? TextureFiltering::None : filtering;
        t.sampler.wrappingModeS = t.sampler.wrappingModeT = wrap;
        t.kind = kind;
        t.layers = 1;
        return *this;
    }
    // Names the record without declaring a texture: textureCount is untouched, so no sampler
    // uniform is expected, while ValidateConstants and the log lines still find a name in texture
    // 0.
    Builder& Unused() {
        r.textures[0] = FullscreenPassTexture{};
        r.textures[0].name.Set("unused");
        r.textures[0].sampler = BuiltinSampler();
        return *this;
    }
    // The offset counts four-byte slots within the area of the constant's type, not bytes. The
    // array holds 12 constants and is not bounds-checked here.
    Builder& Constant(std::string_view name, std::uint32_t type, std::uint32_t count, std::uint32_t offset,
                      bool optional = false) {
        FullscreenPassConstant& c = r.constants[r.constantCount++];
        c.name.Set(name);
        c.type = type;
        c.count = count;
        c.offset = offset;
        c.optional = optional ? 1 : 0;
        return *this;
    }
    Builder& Mat(std::string_view name, std::uint32_t offset, bool optional = false) {
        return Constant(name, kMat4, 16, offset, optional);
    }
};

// The float constants cover 16 + 3 + 3 + 4 + 1 + 4 + 16 + 16 = 63 slots. h_user is optional and
// comes last, so programs with and without it both match.
Builder FogComposite() {
    Builder b(63, 1);
    b.Texture("c_framebuffer").Texture("c_aoFBO").Texture("c_depth", kDepth);
    b.Constant("apply_ssao", kBool, 1, 0)
        .Mat("h_viewProjPerspInv", 0)
        .Constant("h_cameraPos", kFloat, 3, 16)
        .Constant("h_fog_params", kFloat, 3, 19)
        .Constant("h_fog_color", kFloat, 4, 22)
        .Constant("h_totalTime", kFloat, 1, 26)
        .Constant("h_ocean", kFloat, 4, 27)
        .Mat("h_viewProjPersp", 31)
        .Mat("h_user", 47, true);
    return b;
}

// Six matrices and two four-component vectors make 6 * 16 + 2 * 4 = 104 float slots.
Builder UiWindow(TextureFiltering filtering) {
    Builder b(104, 0);
    b.Texture("uiTexture", k2D, filtering);
    b.Mat("uiTransform", 0)
        .Constant("uiClipMeta", kFloat, 4, 16)
        .Mat("uiClip0", 20)
        .Mat("uiClip1", 36)
        .Mat("uiClip2", 52)
        .Mat("uiClip3", 68)
        .Mat("uiClipHole", 84)
        .Constant("effectTime", kFloat, 4, 100);
    // Class 6 makes ApplyFullscreenPassState read cullMode and frontFace; for other classes it
    // ignores them. The value 2 selects back-face culling.
    b.r.passClass = 6;
    b.r.blendEnable = 1;
    b.r.cullMode = 2;
    b.r.frontFace = 0;
    return b;
}

// The reflected type a declared constant stands for.
GfxShaderResourceType ReflectedType(const FullscreenPassConstant& c) {
    switch (c.type) {
    // Relies on the vector types following Float one by one in the enum: count 3 gives Float + 2.
    // A count of 0 would land before Float, so the range check in ValidateConstants has to come
    // first.
    case kFloat: return GfxShaderResourceType(std::uint32_t(GfxShaderResourceType::Float) + c.count - 1);
    case kInt: return GfxShaderResourceType(std::uint32_t(GfxShaderResourceType::Int) + c.count - 1);
    case kMat4: return GfxShaderResourceType::FloatMat4x4;
    default: return GfxShaderResourceType::Bool;
    }
}

// The GL sampler type a texture kind must have in the shader.
GLint SamplerTypeOf(std::uint32_t kind) {
    // k2D and kDepth share the default: a depth input is read as a plain 2D sampler, without
    // comparison.
    switch (kind) {
    case kShadowArray: return GL_SAMPLER_2D_ARRAY_SHADOW;
    case kCube: return GL_SAMPLER_CUBE;
    default: return GL_SAMPLER_2D;
    }
}

} // namespace

// textureMode 1 obliges the record to have exactly one texture. The single constant keeps its
// default offset 0 and fills both float slots.
FullscreenPassRecord InitFullscreenPassRecord() {
    FullscreenPassRecord r;
    r.passClass = 2;
    r.textureMode = 1;
    r.textures[0].name.Set("c_framebuffer");
    r.textures[0].sampler = BuiltinSampler();
    r.textures[0].kind = k2D;
    r.textures[0].layers = 1;
    r.textureCount = 1;
    r.constants[0].name.Set("c_brith_cont");
    r.constants[0].type = kFloat;
    r.constants[0].count = 2;
    r.constantCount = 1;
    r.floatSlotCount = 2;
    return r;
}

// The numbers given to Builder are the sums of the counts in the float and integer areas. Adding
// or resizing a constant means changing the sum and any later offsets; kind 3, for example, has 2
// + 1 + 1 + 1 = 5 float slots.
FullscreenPassRecord BuildFullscreenPassRecord(std::uint32_t kind) {
    switch (kind) {
    case 2: {
        Builder b(4, 1);
        // Both constants have offset 0 without overlapping, because float and integer slots are
        // counted separately.
        b.Texture("c_framebuffer").Constant("color", kFloat, 4, 0).Constant("mode", kInt, 1, 0);
        return b.r;
    }
    case 3: {
        Builder b(5, 0);
        b.Texture("c_framebuffer")
            .Constant("fxaaQualityRcpFrame", kFloat, 2, 0)
            .Constant("fxaaQualitySubpix", kFloat, 1, 2)
            .Constant("fxaaQualityEdgeThreshold", kFloat, 1, 3)
            .Constant("fxaaQualityEdgeThresholdMin", kFloat, 1, 4);
        return b.r;
    }
    case 4: {
        Builder b(38, 0);
        b.Texture("c_framebuffer").Texture("c_half_framebuffer").Texture("c_depth", kDepth);
        b.Constant("c_pixelSize", kFloat, 2, 0)
            .Constant("c_near_far", kFloat, 2, 2)
            .Constant("c_totalTime", kFloat, 1, 4)
            .Constant("c_waterLevel", kFloat, 1, 5)
            .Mat("h_viewProjPerspInv", 6)
            .Mat("h_viewProjPersp", 22);
        return b.r;
    }
    case 5: {
        Builder b(2, 0);
        b.Texture("c_renderbuffer").Constant("c_direction", kFloat, 2, 0);
        return b.r;
    }
    case 6: {
        Builder b(38, 0);
        // c_rand repeats instead of clamping, so coordinates beyond 1 tile it, and it is read
        // unfiltered.
        b.Texture("c_depth", kDepth).Texture("c_rand", k2D, TextureFiltering::None, TextureWrap::Repeat);
        b.Mat("h_vtw", 0)
            .Mat("h_proj", 16)
            .Constant("c_rand_scale", kFloat, 2, 32)
            .Constant("c_near_far", kFloat, 2, 34)
            .Constant("radius", kFloat, 1, 36)
            .Constant("intensity", kFloat, 1, 37);
        return b.r;
    }
    case 7: {
        Builder b(0, 1);
        b.Texture("c_framebuffer").Texture("c_aoFBO").Constant("apply_ssao", kBool, 1, 0);
        return b.r;
    }
    case 8:
        return FogComposite().r;
    case 9: {
        Builder b(0, 0);
        b.Texture("c_depth", kDepth);
        return b.r;
    }
    case 10: {
        Builder b(48, 0);
        b.Texture("c_color").Texture("c_normal").Texture("c_depth", kDepth);
        b.Texture("c_hyper_depth", k2D, TextureFiltering::None);
        b.Mat("h_proj", 0).Mat("h_projInv", 16).Mat("h_view", 32);
        return b.r;
    }
    case 11: {
        Builder b(4, 0);
        b.Unused().Constant("color", kFloat, 4, 0);
        // With the Equal comparison set in ApplyFullscreenPassState, mask 1 reduces the reference
        // 255 to 1, so pixels pass where the lowest stencil bit is set.
        b.r.stencilTest = 1;
        b.r.stencilReference = 255;
        b.r.stencilCompareMask = 1;
        return b.r;
    }
    case 12: {
        Builder b(8, 0);
        b.Texture("cStencilTexture").Constant("outlineColor", kFloat, 4, 0).Constant("highlightColor", kFloat, 4, 4);
        b.r.blendEnable = 1;
        return b.r;
    }
    case 13:
        return UiWindow(TextureFiltering::None).r;
    case 14:
        return UiWindow(TextureFiltering::Linear).r;
    case 15: {
        Builder b(16, 0);
        b.Texture("environmentMap", kCube).Mat("faceInverse", 0);
        return b.r;
    }
    case 16: {
        Builder b(17, 0);
        b.Texture("environmentMap", kCube).Mat("faceInverse", 0).Constant("roughness", kFloat, 1, 16);
        return b.r;
    }
    case 17: {
        Builder b(0, 0);
        // With no constants and no textures declared, a program matches only if it reflects no
        // uniforms at all.
        b.Unused();
        return b.r;
    }
    case 18: {
        // The cube map is the fourth texture and fills the array, so this record can take no
        // further one.
        Builder b = FogComposite();
        b.Texture("c_skyCube", kCube);
        return b.r;
    }
    case 19: {
        Builder b(43, 0);
        b.Texture("c_framebuffer").Texture("c_depth", kDepth).Texture("c_skyCube", kCube);
        b.Mat("h_viewProjPerspInv", 0)
            .Mat("h_viewProjPersp", 16)
            .Constant("h_cameraPos", kFloat, 3, 32)
            .Constant("h_sun", kFloat, 4, 35)
            .Constant("h_rays", kFloat, 4, 39);
        return b.r;
    }
    case 20: {
        Builder b(8, 0);
        b.Texture("c_framebuffer").Texture("c_rays").Constant("c_raysTint", kFloat, 4, 0).Constant("c_flare", kFloat, 4, 4);
        return b.r;
    }
    default:
        return InitFullscreenPassRecord();
    }
}

// Checks that the constants tile both areas exactly, each slot covered once. The limits 128 and 16
// are the bitset sizes, so the bit tests stay in range. Texture 0 needs a valid name even when
// textureCount is 0, because it names the record.
bool FullscreenPassRecord::ValidateConstants() const {
    if (!textures[0].name.Valid() || constantCount > constants.size() || floatSlotCount > 128 || intSlotCount > 16)
        return false;
    std::bitset<128> floats;
    std::bitset<16> ints;
    for (std::uint32_t i = 0; i < constantCount; ++i) {
        const FullscreenPassConstant& c = constants[i];
        if (c.type > kBool || (c.type == kBool && c.count != 1) || !c.name.Valid() ||
            c.name.View() == textures[0].name.View())
            return false;
        for (std::uint32_t j = 0; j < i; ++j)
            if (constants[j].name.View() == c.name.View())
                return false;
        if (c.count < 1 || (c.type == kMat4 ? c.count != 16 : c.count > 4))
            return false;
        const bool floatArea = c.type == kFloat || c.type == kMat4;
        const std::uint32_t slots = floatArea ? floatSlotCount : intSlotCount;
        // Testing the offset first keeps slots - c.offset from wrapping below zero. With 104
        // slots, offset 100 and count 4 just fit; offset 101 leaves 3 and fails.
        if (c.offset > slots || c.count > slots - c.offset)
            return false;
        for (std::uint32_t s = c.offset; s < c.offset + c.count; ++s) {
            if (floatArea ? floats.test(s) : ints.test(s))
                return false;
            if (floatArea)
                floats.set(s);
            else
                ints.set(s);
        }
    }
    // The areas have no gaps.
    return floats.count() == floatSlotCount && ints.count() == intSlotCount;
}

// Works in bytes, in 64 bits so that the sum cannot overflow: effectTime at slot 100 with 16 bytes
// needs a float area of 416 bytes. Only matched constants count, so an optional one the program
// lacks takes no room.
bool ConstantsFitPassValues(const SampledPipelineBinder& binder) {
    constexpr std::uint64_t kFloatArea = sizeof(FullscreenPassDesc::constants);
    constexpr std::uint64_t kIntArea = sizeof(FullscreenPassDesc::intConstants);
    for (const SampledConstantBinding& c : binder.constants) {
        const std::uint64_t area = c.declaredType == kInt || c.declaredType == kBool ? kIntArea : kFloatArea;
        if (std::uint64_t(c.slot) * 4 + c.bytes > area)
            return false;
    }
    return true;
}

bool FullscreenPassRecord::ValidateTextures() const {
    if (textureCount > textures.size() || constantCount > constants.size() || (textureMode == 1 && textureCount != 1))
        return false;
    for (std::uint32_t i = 0; i < textureCount; ++i) {
        const FullscreenPassTexture& t = textures[i];
        const SamplerParams& s = t.sampler;
        const auto edgeOrRepeat = [](TextureWrap w) { return w == TextureWrap::ClampToEdge || w == TextureWrap::Repeat; };
        // Shadow arrays alone may have more than one layer, up to 16, and comparison must be on
        // for them and off for the other kinds.
        if (t.kind > kCube || t.layers < 1 || t.layers > 16 || (t.kind != kShadowArray && t.layers != 1) ||
            s.compareEnable != (t.kind == kShadowArray) || !t.name.Valid())
            return false;
        if (t.kind == kDepth && (s.filtering != TextureFiltering::None || s.wrappingModeS != TextureWrap::ClampToEdge ||
                                 s.wrappingModeT != TextureWrap::ClampToEdge))
            return false;
        if ((s.filtering != TextureFiltering::None && s.filtering != TextureFiltering::Linear) ||
            !edgeOrRepeat(s.wrappingModeS) || !edgeOrRepeat(s.wrappingModeT) ||
            s.wrappingModeR != TextureWrap::ClampToEdge || s.maxAnisotropy != 1.0f || s.compareOp != CompareFunc::Lequal ||
            s.borderColor != SamplerBorderColor::BlackTransparentFloat)
            return false;
        for (std::uint32_t j = 0; j < i; ++j)
            if (textures[j].name.View() == t.name.View())
                return false;
        // Uniforms are looked up by name among textures and constants alike, so a name used by
        // both would be ambiguous.
        for (std::uint32_t c = 0; c < constantCount; ++c)
            if (constants[c].name.View() == t.name.View())
                return false;
    }
    return true;
}

void ApplyFullscreenPassState(const FullscreenPassRecord& record, PipelineDesc& desc) {
    desc.blend.blendEnable = record.blendEnable == 1;
    desc.depthStencil.stencilTestEnable = record.stencilTest == 1;
    // The attachment bits are only added; a record without a stencil test leaves the caller's mask
    // as it was.
    if (record.stencilTest == 1)
        desc.attachmentMask |= RTAttachmentDepthAndStencil;
    StencilParams face;
    // Keep for each outcome and a write mask of 0 mean the pass tests the stencil buffer but never
    // changes it.
    face.failOp = face.passOp = face.depthFailOp = StencilOp::Keep;
    face.compareOp = CompareFunc::Equal;
    face.compareMask = record.stencilCompareMask;
    face.writeMask = 0;
    face.reference = record.stencilReference;
    desc.depthStencil.frontBufferStencilParams = face;
    desc.depthStencil.backBufferStencilParams = face;
    if (record.passClass == 6) {
        desc.rasterizer.cullMode = record.cullMode == 1   ? CullMode::Front
                                   : record.cullMode == 2 ? CullMode::Back
                                                          : CullMode::None;
        // The numbering is flipped on the way: record value 1 becomes 0, and anything else becomes
        // 1.
        desc.rasterizer.frontFace = record.frontFace == 1 ? 0 : 1;
    }
}

namespace draw_bridge {

std::unique_ptr<SampledPipelineBinder> MatchSampledPipeline(const ShaderProgramGL* program,
                                                            const FullscreenPassRecord& record) {
    if (!program)
        return nullptr;
    return MatchSampledPipeline(program->uniforms, program->blocks, record);
}

std::unique_ptr<SampledPipelineBinder> MatchSampledPipeline(std::span<const ProgramUniform> uniforms,
                                                            std::span<const ProgramUniformBlock> blocks,
                                                            const FullscreenPassRecord& record) {
    // The loops below index the record's arrays by its counts, and ReflectedType needs valid
    // component counts, so nothing is read before both checks pass.
    if (!record.ValidateConstants() || !record.ValidateTextures())
        return nullptr;
    std::uint32_t required = 0;
    for (std::uint32_t c = 0; c < record.constantCount; ++c)
        required += record.constants[c].optional == 0 ? 1 : 0;
    const std::size_t u = uniforms.size(), b = blocks.size(), t = record.textureCount;
    // Optional constants widen the accepted range: the fog record, with 9 constants of which one
    // is optional and 3 textures, takes 11 or 12 uniforms.
    if (u < required + t || u > record.constantCount + t || b > 4) {
        YQ_LOG_WARN("Render pipeline layout rejected for '{}': expected {}..{} constants, reflected {}, blocks {}",
                    record.Name(), required + t, record.constantCount + t, u, b);
        for (std::size_t i = 0; i < std::min<std::size_t>(u, 8); ++i)
            YQ_LOG_WARN("Render reflected constant: '{}' (type {}, array {})", uniforms[i].name,
                        std::uint32_t(uniforms[i].dataType), uniforms[i].arraySize);
        return nullptr;
    }
    auto binder = std::make_unique<SampledPipelineBinder>();
    std::array<bool, 4> bound{};
    std::uint32_t matchedRequired = 0;
    for (std::size_t i = 0; i < u; ++i) {
        const ProgramUniform& uni = uniforms[i];
        bool matched = false;
        if (uni.arraySize == 1) {
            for (std::uint32_t k = 0; k < t && !matched; ++k) {
                const FullscreenPassTexture& tex = record.textures[k];
                // A sampler without a location is not taken as a texture; it then matches no
                // constant either and is rejected below as unexpected.
                if (tex.name.View() != uni.name || uni.dataType != GfxShaderResourceType::Texture || uni.location < 0)
                    continue;
                if (uni.glType != SamplerTypeOf(tex.kind))
                    return nullptr;
                // Indexed by the texture's place in the record, not by the order of reflection, so
                // it lines up with samplers. The value stored is the uniform's location.
                binder->textureUnits[k] = std::uint32_t(uni.location);
                bound[k] = true;
                matched = true;
            }
        }
        for (std::uint32_t k = 0; k < record.constantCount && !matched; ++k) {
            const FullscreenPassConstant& c = record.constants[k];
            // A right name with the wrong type is skipped as well, and so ends in the unexpected
            // constant warning, which shows the reflected type.
            if (c.name.View() != uni.name || uni.dataType != ReflectedType(c))
                continue;
            // A matrix inside a block must be laid out as the pass's values are.
            if (c.type == kMat4 && uni.location < 0 && (uni.rowMajor || uni.matrixStride != 16))
                return nullptr;
            // Slots are four bytes, so a three-component constant gets 12 bytes and a matrix 64.
            // The index i is kept because blocks list their members by uniform index; blockBinding
            // stays -1 until that pass.
            binder->constants.push_back({c.name.View(), uni.dataType, c.offset, c.count * 4, uni.blockOffset, -1, c.type,
                                         std::uint32_t(i)});
            matchedRequired += c.optional == 0 ? 1 : 0;
            matched = true;
        }
        if (!matched) {
            YQ_LOG_WARN("Render pipeline layout rejected for '{}': unexpected constant '{}' (type {}, array {})",
                        record.Name(), uni.name, std::uint32_t(uni.dataType), uni.arraySize);
            return nullptr;
        }
    }
    for (std::size_t k = 0; k < t; ++k)
        if (!bound[k])
            return nullptr;
    // The size check alone lets an optional constant stand in for a missing required one: 11 fog
    // uniforms that include h_user but lack h_ocean give 7 required matches instead of 8.
    if (matchedRequired != required)
        return nullptr;
    for (const ProgramUniformBlock& block : blocks) {
        if (block.dataSize < 1 || block.dataSize > 512)
            return nullptr;
        // Each member must be a matched constant, which rules out textures, must not belong to a
        // block already, and must end within the block's size.
        for (const std::int32_t m : block.members) {
            auto it = std::find_if(binder->constants.begin(), binder->constants.end(),
                                   [&](const SampledConstantBinding& c) { return std::int32_t(c.uniform) == m; });
            if (it == binder->constants.end() || it->blockBinding != -1 ||
                std::uint64_t(it->uniformOffset) + it->bytes > block.dataSize)
                return nullptr;
            it->blockBinding = std::int32_t(block.bindingPoint);
        }
        // Two blocks on one binding point would replace each other's buffer when bound, so the
        // match fails.
        for (const auto& [point, size] : binder->blocks)
            if (point == block.bindingPoint)
                return nullptr;
        binder->blocks.emplace_back(block.bindingPoint, block.dataSize);
    }
    return binder;
}

std::unique_ptr<SampledPipelineBinder> PrepareSampledPipelineGL(BackendGL& backend, const ShaderProgramGL* program,
                                                                const FullscreenPassRecord& record) {
    // Matching comes first, so a program that does not fit causes no samplers to be created.
    std::unique_ptr<SampledPipelineBinder> binder = MatchSampledPipeline(program, record);
    if (!binder)
        return nullptr;
    for (std::size_t k = 0; k < record.textureCount; ++k) {
        binder->samplers[k] = backend.CreateSampler(record.textures[k].sampler, "Render immutable sampler");
        if (!binder->samplers[k].IsValid())
            return nullptr;
        binder->samplerStorages[k] = backend.GetSamplerStorage(binder->samplers[k]);
    }
    return binder;
}

} // namespace draw_bridge

} // namespace yq::render
