// Fuzz target: the built-in fullscreen pass records matched against made-up
// program reflections (uniform names from the records and beyond, any type, array
// size, unit, block offset, matrix layout; blocks of any size with any member
// indices). The match either yields a binder whose bindings stay inside the
// record's value areas and the blocks' sizes, or refuses.

#include "Render/Backend/OpenGL/FullscreenPipeline.h"
#include "Render/Backend/OpenGL/ShaderProgramCacheGL.h"

#include "FuzzRenderSupport.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace yq::render;
using fuzz_render::Reader;

// Names are picked by index, so a new entry shifts what existing inputs select. The list must stay
// under 256 entries, since one byte does the picking.
const char* const kNames[] = {
    "c_framebuffer", "c_brith_cont", "color", "mode", "fxaaQualityRcpFrame", "fxaaQualitySubpix", "c_depth",
    "c_half_framebuffer", "c_renderbuffer", "c_direction", "c_rand", "h_vtw", "h_proj", "c_rand_scale",
    "c_near_far", "radius", "intensity", "c_aoFBO", "apply_ssao", "h_viewProjPerspInv", "h_cameraPos",
    "h_fog_params", "h_fog_color", "h_totalTime", "h_ocean", "h_viewProjPersp", "h_user", "cStencilTexture",
    "outlineColor", "highlightColor", "uiTexture", "uiTransform", "uiClipMeta", "effectTime", "environmentMap",
    "faceInverse", "roughness", "c_skyCube", "h_sun", "h_rays", "c_rays", "c_raysTint", "c_flare", "unused", "",
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    const uint32_t kind = in.Byte() % 24;
    const FullscreenPassRecord record = BuildFullscreenPassRecord(kind);
    // The records are built in and take nothing from the input but the kind, so a failed
    // validation here is a finding in the record itself, before any matching.
    if (!record.ValidateConstants() || !record.ValidateTextures()) __builtin_trap();
    std::vector<ProgramUniform> uniforms(in.Byte() % 20);
    for (ProgramUniform& u : uniforms) {
        const uint8_t n = in.Byte();
        // Bytes past the table give a run of one letter: 45 makes "ttttt" (45 % 40 = 5 letters, 45
        // % 26 = 19), and 80 makes an empty name. Two uniforms may share a name.
        u.name = n < std::size(kNames) ? kNames[n] : std::string(n % 40, char('a' + n % 26));
        u.dataType = GfxShaderResourceType(in.Byte() % 48);
        u.glType = GLint(in.Word());
        // The signed casts let sizes and locations go negative: byte 0xFF becomes -1.
        u.arraySize = GLint(int8_t(in.Byte()));
        u.location = GLint(int16_t(in.Word()));
        u.blockOffset = in.Word();
        u.matrixStride = in.Byte();
        u.rowMajor = in.Byte() & 1;
    }
    std::vector<ProgramUniformBlock> blocks(in.Byte() % 6);
    for (ProgramUniformBlock& b : blocks) {
        b.dataSize = in.Word() % 1100;
        // Only eight binding points exist here, so several blocks can share one.
        b.bindingPoint = in.Byte() % 8;
        b.members.resize(in.Byte() % 6);
        // Indices run from -128 to 127 while at most 19 uniforms exist, so many point at none.
        for (int32_t& m : b.members)
            m = int32_t(int8_t(in.Byte()));
    }
    const auto binder = draw_bridge::MatchSampledPipeline(uniforms, blocks, record);
    if (!binder) return 0;
    for (const SampledConstantBinding& c : binder->constants) {
        if (c.uniform >= uniforms.size()) __builtin_trap();
        const uint32_t area = c.declaredType == 0 || c.declaredType == 2 ? record.floatSlotCount : record.intSlotCount;
        // Slots are four bytes wide: slot 3 with 16 bytes ends at 28, which needs an area of at
        // least 7 slots. The ull factor keeps the sum from wrapping at 32 bits.
        if (c.slot * 4ull + c.bytes > area * 4ull) __builtin_trap();
        // A negative binding skips the block check. Otherwise one block at that point must hold
        // the whole range.
        if (c.blockBinding >= 0) {
            bool inside = false;
            for (const auto& [point, bytes] : binder->blocks)
                inside = inside || (int32_t(point) == c.blockBinding && c.uniformOffset + uint64_t(c.bytes) <= bytes);
            if (!inside) __builtin_trap();
        }
    }
    return 0;
}
