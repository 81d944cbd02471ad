// The built-in fullscreen pass records and their matching against a program's
// reflected uniforms: every record validates, the render state a record gives a
// pipeline, and the reasons a program is refused (uniform count, an unexpected
// uniform, a wrong sampler type, a missing required value, blocks).

#include "Core/File/LogCapture.h"
#include "Render/Backend/OpenGL/FullscreenPipeline.h"
#include "Render/Backend/OpenGL/ShaderProgramCacheGL.h"

#include <gtest/gtest.h>

#include <string>

namespace yq::render {
namespace {

using T = GfxShaderResourceType;

// A program whose uniforms match a record exactly: textures first, then values.
std::unique_ptr<ShaderProgramGL> ProgramFor(const FullscreenPassRecord& r) {
    // Tests rely on the order built here. In a record with one texture, uniforms[0] is the sampler
    // and uniforms[1] the first constant, and the last element is the last constant declared.
    auto p = std::make_unique<ShaderProgramGL>(nullptr, nullptr, ProgramKey{}, 0, "pass");
    GLint unit = 0;
    for (std::uint32_t i = 0; i < r.textureCount; ++i) {
        ProgramUniform u;
        u.name = std::string(r.textures[i].name.View());
        u.dataType = T::Texture;
        // Kind 3 is the cube texture; each other kind gets a 2D sampler.
        u.glType = r.textures[i].kind == 3 ? GL_SAMPLER_CUBE : GL_SAMPLER_2D;
        u.location = unit++;
        u.arraySize = 1;
        p->uniforms.push_back(u);
    }
    for (std::uint32_t i = 0; i < r.constantCount; ++i) {
        const FullscreenPassConstant& c = r.constants[i];
        ProgramUniform u;
        u.name = std::string(c.name.View());
        // Adding count - 1 steps from the scalar to its vector types, so a count of 1 gives Float
        // itself and 3 gives the type two places further. This needs the vector types to follow
        // their scalar in the enumeration, and a count of at least 1.
        u.dataType = c.type == 0   ? T(std::uint32_t(T::Float) + c.count - 1)
                     : c.type == 1 ? T(std::uint32_t(T::Int) + c.count - 1)
                     : c.type == 2 ? T::FloatMat4x4
                                   : T::Bool;
        // Constant locations start at 10 to stay clear of the texture locations, which count up
        // from 0. A record with more than ten textures would make them collide.
        u.location = 10 + GLint(i);
        u.arraySize = 1;
        p->uniforms.push_back(u);
    }
    return p;
}

TEST(FullscreenPassRecordTest, EveryBuiltinRecordValidates) {
    // The upper bound is inclusive, and kind 17 is checked as well although its name is "unused".
    for (std::uint32_t kind = 0; kind <= 22; ++kind) {
        SCOPED_TRACE(kind);
        const FullscreenPassRecord r = BuildFullscreenPassRecord(kind);
        EXPECT_TRUE(r.ValidateConstants());
        EXPECT_TRUE(r.ValidateTextures());
    }
    const FullscreenPassRecord def = BuildFullscreenPassRecord(21);
    EXPECT_EQ(def.Name(), "c_framebuffer");
    EXPECT_EQ(def.textureMode, 1u);
    EXPECT_EQ(BuildFullscreenPassRecord(18).textureCount, 4u);
    EXPECT_EQ(BuildFullscreenPassRecord(8).floatSlotCount, 63u);
    EXPECT_EQ(BuildFullscreenPassRecord(17).Name(), "unused");

    // Broken records: overlapping slots, a gap, a duplicate name, a bad depth sampler.
    FullscreenPassRecord overlap = BuildFullscreenPassRecord(3);
    // The first constant takes 8 bytes, that is float slots 0 and 1, and the second normally
    // begins at slot 2. Moved to 1, it lands on the last slot of the first.
    overlap.constants[1].offset = 1;
    EXPECT_FALSE(overlap.ValidateConstants());
    FullscreenPassRecord gap = BuildFullscreenPassRecord(5);
    // The declared slot count has to agree with the slots that the constants really cover.
    gap.floatSlotCount = 3;
    EXPECT_FALSE(gap.ValidateConstants());
    FullscreenPassRecord twice = BuildFullscreenPassRecord(20);
    twice.textures[1].name.Set("c_framebuffer");
    EXPECT_FALSE(twice.ValidateTextures());
    FullscreenPassRecord filtered = BuildFullscreenPassRecord(9);
    filtered.textures[0].sampler.filtering = TextureFiltering::Linear;
    EXPECT_FALSE(filtered.ValidateTextures());
}

TEST(FullscreenPassRecordTest, RecordsGiveTheirPipelinesTheirRenderState) {
    PipelineDesc mask;
    ApplyFullscreenPassState(BuildFullscreenPassRecord(11), mask);
    EXPECT_TRUE(mask.depthStencil.stencilTestEnable);
    EXPECT_EQ(mask.depthStencil.frontBufferStencilParams.compareOp, CompareFunc::Equal);
    // A stencil test masks the reference and the stored value before comparing them. Under a
    // compare mask of 1 the reference 255 counts as 1, so only the lowest stencil bit decides.
    EXPECT_EQ(mask.depthStencil.frontBufferStencilParams.reference, 255u);
    EXPECT_EQ(mask.depthStencil.backBufferStencilParams.compareMask, 1u);
    EXPECT_TRUE(mask.attachmentMask & RTAttachmentDepthAndStencil);

    PipelineDesc ui;
    // Set before the call, so that the equality check below shows this record adds no attachment
    // bits of its own.
    ui.attachmentMask = RTAttachmentColor0;
    ApplyFullscreenPassState(BuildFullscreenPassRecord(14), ui);
    EXPECT_TRUE(ui.blend.blendEnable);
    EXPECT_EQ(ui.rasterizer.cullMode, CullMode::Back);
    EXPECT_EQ(ui.rasterizer.frontFace, 1u) << "counter-clockwise";
    EXPECT_EQ(ui.attachmentMask, std::uint64_t(RTAttachmentColor0));
    EXPECT_EQ(ui.depthStencil.frontBufferStencilParams.depthFailOp, StencilOp::Keep);
}

TEST(FullscreenPassRecordTest, ProgramsAreMatchedAgainstTheRecord) {
    const FullscreenPassRecord fxaa = BuildFullscreenPassRecord(3);
    auto exact = ProgramFor(fxaa);
    auto binder = draw_bridge::MatchSampledPipeline(exact.get(), fxaa);
    ASSERT_TRUE(binder);
    EXPECT_EQ(binder->constants.size(), 4u);
    // The slot counts floats, not bytes: the 8 bytes of the first constant fill two slots, so the
    // second one starts at 2.
    EXPECT_EQ(binder->constants[1].slot, 2u);
    EXPECT_EQ(binder->constants[0].bytes, 8u);
    EXPECT_EQ(binder->textureUnits[0], 0u);

    // The fog composite's "h_user" may be absent; "h_fog_color" may not.
    const FullscreenPassRecord fog = BuildFullscreenPassRecord(8);
    auto withoutUser = ProgramFor(fog);
    // ProgramFor adds constants in the record's order, so the last uniform is "h_user".
    withoutUser->uniforms.pop_back();
    EXPECT_TRUE(draw_bridge::MatchSampledPipeline(withoutUser.get(), fog));
    auto withoutColour = ProgramFor(fog);
    std::erase_if(withoutColour->uniforms, [](const ProgramUniform& u) { return u.name == "h_fog_color"; });
    {
        yq::test::LogCapture log;
        auto noColourNoUser = ProgramFor(fog);
        // Two of the twelve constants are gone. The remaining 10 are below the lower bound of 11,
        // so the program is refused by its count, with a log line.
        std::erase_if(noColourNoUser->uniforms,
                      [](const ProgramUniform& u) { return u.name == "h_fog_color" || u.name == "h_user"; });
        EXPECT_FALSE(draw_bridge::MatchSampledPipeline(noColourNoUser.get(), fog));
        EXPECT_TRUE(log.Contains("Render pipeline layout rejected for 'c_framebuffer': expected 11..12 constants, "
                                 "reflected 10, blocks 0"))
            << log.Text();
    }
    {
        yq::test::LogCapture log;
        // Eleven constants are within 11..12, so the count passes. The refusal comes later, when
        // the required name finds no uniform, and that path logs nothing.
        EXPECT_FALSE(draw_bridge::MatchSampledPipeline(withoutColour.get(), fog)) << "a required value unmatched";
        EXPECT_EQ(log.Text(), "");
    }

    // An uniform the record does not declare, and a cube where a 2D texture belongs.
    {
        yq::test::LogCapture log;
        auto extra = ProgramFor(fxaa);
        // This is the first constant, as the record has one texture. The count stays right and
        // only the name is wrong.
        extra->uniforms[1].name = "u_other";
        EXPECT_FALSE(draw_bridge::MatchSampledPipeline(extra.get(), fxaa));
        EXPECT_TRUE(log.Contains("unexpected constant 'u_other'")) << log.Text();
    }
    auto cube = ProgramFor(fxaa);
    // The data type remains Texture, so the mismatch shows only in the GL type.
    cube->uniforms[0].glType = GL_SAMPLER_CUBE;
    EXPECT_FALSE(draw_bridge::MatchSampledPipeline(cube.get(), fxaa));

    // Blocks: more than four, or one above 512 bytes, are refused.
    auto blocks = ProgramFor(fxaa);
    blocks->blocks.resize(5);
    EXPECT_FALSE(draw_bridge::MatchSampledPipeline(blocks.get(), fxaa));
    auto large = ProgramFor(fxaa);
    large->blocks.resize(1);
    large->blocks[0].dataSize = 1024;
    EXPECT_FALSE(draw_bridge::MatchSampledPipeline(large.get(), fxaa));
    auto member = ProgramFor(fxaa);
    member->blocks.resize(1);
    member->blocks[0].dataSize = 32;
    member->blocks[0].bindingPoint = 2;
    // Block members are indices into the program's uniform list. Index 1 is the first constant, so
    // constants[0] reports binding point 2, while a block of 32 bytes is well within the size
    // limit.
    member->blocks[0].members = {1};
    auto inBlock = draw_bridge::MatchSampledPipeline(member.get(), fxaa);
    ASSERT_TRUE(inBlock);
    EXPECT_EQ(inBlock->constants[0].blockBinding, 2);
    EXPECT_EQ(inBlock->blocks.size(), 1u);
    EXPECT_FALSE(draw_bridge::MatchSampledPipeline(nullptr, fxaa));
}

// A pass's constants are read from its description's value areas: 64 floats and
// 2 integers. A constant whose slot and length reach past its area is refused,
// whatever the record declared.
TEST(FullscreenPassRecordTest, MatchedConstantsMustFitThePassValueAreas) {
    struct Case {
        std::uint32_t type; // 0 float, 1 integer, 2 matrix, 3 bool
        std::uint32_t slot;
        std::uint32_t bytes;
        bool fits;
    } cases[] = {
        {0, 0, 16, true},   {0, 63, 4, true},  {0, 63, 8, false}, {0, 64, 4, false},
        {2, 48, 64, true},  {2, 49, 64, false}, {1, 1, 4, true},  {1, 0, 8, true},
        {1, 1, 8, false},   {1, 2, 4, false},  {3, 1, 4, true},   {3, 2, 4, false},
    };
    // A constant fits when its slot plus bytes / 4 stays within the area. A float at slot 63 with
    // 4 bytes ends at 64 and fits, with 8 bytes it ends at 65 and does not. A matrix covers 16
    // slots, so 48 is its last possible start. Bools share the limit of 2 with the integers: slot
    // 1 with 4 bytes fits, slot 2 does not.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " slot " << c.slot << " bytes " << c.bytes);
        SampledPipelineBinder binder;
        SampledConstantBinding fitting;
        fitting.declaredType = 0;
        fitting.bytes = 4;
        // A fitting constant goes first, so a check that looked at the first entry alone would
        // wrongly accept the cases that do not fit.
        binder.constants.push_back(fitting);
        SampledConstantBinding k;
        k.declaredType = c.type;
        k.slot = c.slot;
        k.bytes = c.bytes;
        binder.constants.push_back(k);
        EXPECT_EQ(ConstantsFitPassValues(binder), c.fits);
    }
}

} // namespace
} // namespace yq::render
