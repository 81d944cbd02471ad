// The GL state cache against counting GL entry points: skipped calls, disabled
// cache, grouped comparisons, NaN, clean-up and forced refresh.

#include "Render/Backend/OpenGL/StateCacheGL.h"
#include "Render/RenderStats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

namespace yq::render {
namespace {

// The function-local static is built on first use and shared by the fakes and the fixture. Counts
// therefore carry over from one test to the next until they are cleared.
std::map<std::string, int>& Calls() {
    static std::map<std::string, int> calls;
    return calls;
}
GLenum lastActiveTexture = 0;

// Each generated fake ignores its arguments and counts under the GL function's exact name, which
// is the text that N() must be given.
#define YQ_COUNT(name, ...) \
    void GLAPIENTRY Count_##name(__VA_ARGS__) { ++Calls()[#name]; }
YQ_COUNT(glUseProgram, GLuint)
YQ_COUNT(glBindBuffer, GLenum, GLuint)
YQ_COUNT(glBindBufferRange, GLenum, GLuint, GLuint, GLintptr, GLsizeiptr)
YQ_COUNT(glBindFramebuffer, GLenum, GLuint)
YQ_COUNT(glBindSampler, GLuint, GLuint)
YQ_COUNT(glBindTexture, GLenum, GLuint)
YQ_COUNT(glClearColor, GLfloat, GLfloat, GLfloat, GLfloat)
YQ_COUNT(glClearDepth, GLdouble)
YQ_COUNT(glClearStencil, GLint)
YQ_COUNT(glColorMask, GLboolean, GLboolean, GLboolean, GLboolean)
YQ_COUNT(glDepthMask, GLboolean)
YQ_COUNT(glEnable, GLenum)
YQ_COUNT(glDisable, GLenum)
YQ_COUNT(glStencilMaskSeparate, GLenum, GLuint)
YQ_COUNT(glStencilOpSeparate, GLenum, GLenum, GLenum, GLenum)
YQ_COUNT(glStencilFuncSeparate, GLenum, GLenum, GLint, GLuint)
YQ_COUNT(glPixelStorei, GLenum, GLint)
YQ_COUNT(glEnableVertexAttribArray, GLuint)
YQ_COUNT(glDisableVertexAttribArray, GLuint)
YQ_COUNT(glVertexAttribDivisor, GLuint, GLuint)
YQ_COUNT(glVertexAttribPointer, GLuint, GLint, GLenum, GLboolean, GLsizei, const void*)
YQ_COUNT(glPolygonOffset, GLfloat, GLfloat)
YQ_COUNT(glPolygonMode, GLenum, GLenum)
YQ_COUNT(glCullFace, GLenum)
YQ_COUNT(glLineWidth, GLfloat)
YQ_COUNT(glBlendFuncSeparate, GLenum, GLenum, GLenum, GLenum)
YQ_COUNT(glBlendEquationSeparate, GLenum, GLenum)
YQ_COUNT(glBlendColor, GLfloat, GLfloat, GLfloat, GLfloat)
YQ_COUNT(glDepthFunc, GLenum)
#undef YQ_COUNT
GLenum lastFrontFace = 0;
// Written out by hand, like the one after it, because it also keeps its argument for the tests to
// check.
void GLAPIENTRY Count_glFrontFace(GLenum mode) {
    ++Calls()["glFrontFace"];
    lastFrontFace = mode;
}
void GLAPIENTRY Count_glActiveTexture(GLenum unit) {
    ++Calls()["glActiveTexture"];
    lastActiveTexture = unit;
}

class StateCacheGLTest : public ::testing::Test {
protected:
    // The order matters. The fakes go in before the cache is reset, since the reset may already
    // call GL, and the counts are cleared last so that each test starts from zero.
    void SetUp() override {
        ResetGLEntryPoints();
#define YQ_SET(name) gl::name = &Count_##name;
        YQ_SET(glUseProgram) YQ_SET(glBindBuffer) YQ_SET(glBindBufferRange) YQ_SET(glBindFramebuffer)
        YQ_SET(glBindSampler) YQ_SET(glBindTexture) YQ_SET(glClearColor) YQ_SET(glClearDepth) YQ_SET(glClearStencil)
        YQ_SET(glColorMask) YQ_SET(glDepthMask) YQ_SET(glEnable) YQ_SET(glDisable) YQ_SET(glStencilMaskSeparate)
        YQ_SET(glStencilOpSeparate) YQ_SET(glStencilFuncSeparate) YQ_SET(glPixelStorei)
        YQ_SET(glEnableVertexAttribArray) YQ_SET(glDisableVertexAttribArray) YQ_SET(glVertexAttribDivisor)
        YQ_SET(glVertexAttribPointer) YQ_SET(glPolygonOffset) YQ_SET(glPolygonMode) YQ_SET(glCullFace)
        YQ_SET(glFrontFace) YQ_SET(glLineWidth) YQ_SET(glBlendFuncSeparate) YQ_SET(glBlendEquationSeparate)
        YQ_SET(glBlendColor) YQ_SET(glDepthFunc) YQ_SET(glActiveTexture)
#undef YQ_SET
        cache.SetStatistics(&stats);
        // Four texture units, eight uniform buffer bindings, no storage buffer bindings and four
        // vertex attributes; the counts expected from ApplyAll below follow from these.
        cache.ResetToCaps(StateCacheLimits{4, 8, 0, 4}, false);
        Calls().clear();
    }
    // The entry points are global, so the fakes must not stay behind for other tests.
    void TearDown() override { ResetGLEntryPoints(); }
    // Looking up a name that was never counted inserts it with 0, so a call that did not happen
    // reads as zero.
    int N(const char* name) { return Calls()[name]; }

    StateCacheGL cache;
    RenderStats stats;
};

TEST_F(StateCacheGLTest, RedundantCallsAreSkippedOnlyWhileEnabled) {
    cache.UseProgram(5);
    cache.UseProgram(5);
    EXPECT_EQ(N("glUseProgram"), 1);
    EXPECT_EQ(stats.pipelineSwitches, 1u);
    // With the cache disabled both repeats reach GL, which takes the count from 1 to 3. The
    // statistics follow the calls made, not the requests.
    cache.SetEnabled(false);
    cache.UseProgram(5);
    cache.UseProgram(5);
    EXPECT_EQ(N("glUseProgram"), 3);
    EXPECT_EQ(stats.pipelineSwitches, 3u);
    EXPECT_EQ(cache.GetProgram(), 5u) << "the value is still recorded";
}

TEST_F(StateCacheGLTest, SamplersTexturesAndBuffers) {
    cache.BindSampler(3, 0);
    EXPECT_EQ(N("glBindSampler"), 1) << "a unit never used makes the call even for 0";
    cache.BindSampler(3, 0);
    EXPECT_EQ(N("glBindSampler"), 1);

    cache.BindTextureUnit(2, 2, 0); // unchanged texture on another unit: nothing at all
    EXPECT_EQ(N("glActiveTexture") + N("glBindTexture"), 0);
    EXPECT_EQ(cache.GetActiveUnit(), 0u);
    // A changed texture first makes unit 2 active and then binds, and the unit stays active
    // afterwards.
    cache.BindTextureUnit(2, 2, 9);
    EXPECT_EQ(N("glActiveTexture"), 1);
    EXPECT_EQ(lastActiveTexture, GLenum(GL_TEXTURE0 + 2));
    EXPECT_EQ(cache.GetActiveUnit(), 2u);
    // This form binds on the active unit, now 2, which already holds texture 9, so the count stays
    // at 1.
    cache.BindTexture(2, 9);
    EXPECT_EQ(N("glBindTexture"), 1);

    cache.BindBufferRange(0, 1, 7, 0, 256);
    cache.BindBuffer(0, 7);
    EXPECT_EQ(N("glBindBufferRange"), 1);
    EXPECT_EQ(N("glBindBuffer"), 0) << "the range bind set the generic binding";
}

// A driver may report no texture units or binding points at all: binds to what
// does not exist are refused instead of reaching past the cache's tables.
TEST_F(StateCacheGLTest, BindsBeyondTheDriversCountsAreRefused) {
    struct Case {
        StateCacheLimits limits;
        std::uint32_t unit;
    } cases[] = {{{0, 0, 0, 4}, 0}, {{2, 1, 0, 4}, 2}};
    // The first case has no units, so even unit 0 is out of range. The second has units 0 and 1,
    // and unit 2 is the first one beyond them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limits.textureUnits);
        cache.ResetToCaps(c.limits, false);
        Calls().clear();
        cache.BindTextureUnit(c.unit, 2, 9);
        // Only without any units must a bind on the active unit be refused. In the second case
        // unit 0 exists, and the bind would rightly reach GL and spoil the zero expected below.
        if (c.limits.textureUnits == 0)
            cache.BindTexture(2, 9);
        // The slot count itself is the first invalid texture slot, just as the binding count in
        // the next line is the first invalid binding.
        cache.BindTextureUnit(0, kTextureSlotCount, 9);
        cache.BindBufferRange(0, c.limits.uniformBufferBindings, 7, 0, 256);
        EXPECT_EQ(N("glActiveTexture") + N("glBindTexture") + N("glBindBufferRange"), 0);
        EXPECT_EQ(cache.GetTexture(c.unit, 2), 0u);
    }
    // Within the counts the binds still go through.
    cache.BindTextureUnit(1, 2, 9);
    // The limits of the last case still apply: two units and one uniform binding, so unit 1 and
    // binding 0 are the highest that are accepted.
    cache.BindBufferRange(0, 0, 7, 0, 256);
    EXPECT_EQ(N("glBindTexture"), 1);
    EXPECT_EQ(N("glBindBufferRange"), 1);
    EXPECT_EQ(cache.GetTexture(1, 2), 9u);
}

TEST_F(StateCacheGLTest, FramebufferHalvesAreIndependent) {
    cache.BindFramebuffer(kFramebufferDraw, 3);
    cache.BindFramebuffer(kFramebufferRead, 4);
    // Both names share one 64-bit value, with the read framebuffer in the high half and the draw
    // framebuffer in the low half.
    EXPECT_EQ(cache.GetFramebuffers(), (std::uint64_t(4) << 32) | 3u);
    cache.BindFramebuffer(kFramebufferRead, 4);
    EXPECT_EQ(N("glBindFramebuffer"), 2);
    // The draw half already holds 3 but the read half holds 4, and one differing half is enough
    // for a call.
    cache.BindFramebuffer(kFramebufferBoth, 3);
    EXPECT_EQ(N("glBindFramebuffer"), 3);
    // Both halves hold 3 by now, so forgetting it has to clear both.
    cache.ForgetFramebuffer(3);
    EXPECT_EQ(cache.GetFramebuffers(), 0u);
}

// The winding's numbers are those of the render enums (Clockwise 0, CounterClockwise 1);
// GL gets GL_CCW for counter-clockwise only.
TEST_F(StateCacheGLTest, FrontFaceWindingNumbersMapToGL) {
    PipelineStateGL s;
    EXPECT_EQ(static_cast<std::uint32_t>(s.frontFace), 1u) << "counter-clockwise by default";
    const struct {
        std::uint32_t number;
        GLenum gl;
    } cases[] = {{0, GL_CW}, {1, GL_CCW}, {7, GL_CW}, {1, GL_CCW}};
    int calls = 0;
    // Each case differs from the number cached before it, starting from the default 1, so each
    // apply makes a call. The step from 0 to 7 calls too although both give GL_CW, because the
    // cache compares the render numbers and not the GL values.
    for (const auto& c : cases) {
        s.frontFace = static_cast<GfxFrontFaceWinding>(c.number);
        // Cleared so that the value left by the previous case cannot pass for this one.
        lastFrontFace = 0;
        cache.ApplyPipelineState(s);
        ++calls;
        EXPECT_EQ(N("glFrontFace"), calls) << c.number;
        EXPECT_EQ(lastFrontFace, c.gl) << c.number;
    }
}

TEST_F(StateCacheGLTest, PipelineStateGroupsAndNaN) {
    PipelineStateGL s;
    cache.ApplyPipelineState(s);
    EXPECT_EQ(N("glLineWidth"), 0) << "the pushed state already matches";
    // NaN is unequal even to itself, so comparing it with the cached width never finds a match and
    // both applies call GL.
    s.lineWidth = std::nanf("");
    cache.ApplyPipelineState(s);
    cache.ApplyPipelineState(s);
    EXPECT_EQ(N("glLineWidth"), 2) << "NaN always counts as a change";
    // The four blend factors go out in one call. Changing one of them sends the group once, and
    // the second apply finds it equal.
    s.blend.dstAlphaBlendFactor = BlendFactor::One;
    cache.ApplyPipelineState(s);
    cache.ApplyPipelineState(s);
    EXPECT_EQ(N("glBlendFuncSeparate"), 1);
    // The reference belongs to the stencil function call, so the operations are not sent again,
    // and only the front face has changed.
    s.depthStencil.frontBufferStencilParams.reference = 3;
    cache.ApplyPipelineState(s);
    EXPECT_EQ(N("glStencilFuncSeparate"), 1);
    EXPECT_EQ(N("glStencilOpSeparate"), 0);
    s.cullMode = CullMode::Back;
    cache.ApplyPipelineState(s);
    EXPECT_EQ(N("glCullFace"), 1);
}

TEST_F(StateCacheGLTest, ForgettingBuffersAndTextures) {
    cache.BindBuffer(3, 11);
    // Three floats of 4 bytes each give the stride of 12.
    cache.SetVertexAttribPointer(0, VertexAttribFormat{11, 3, GL_FLOAT, false, 12, 0});
    // GL may hand out a deleted name again. If the cache kept 11, the same format on the new
    // buffer would look unchanged and the pointer call it needs would be skipped.
    cache.ForgetBuffer(11);
    EXPECT_EQ(cache.GetBuffer(3), 0u);
    EXPECT_EQ(cache.GetAttribFormat(0).buffer, 0u);
    // A new buffer reusing the name makes the call again.
    cache.SetVertexAttribPointer(0, VertexAttribFormat{11, 3, GL_FLOAT, false, 12, 0});
    EXPECT_EQ(N("glVertexAttribPointer"), 2);

    cache.BindTextureUnit(1, 2, 5);
    // The bind above left unit 1 active. Clearing here makes the counts below those of
    // ForgetTexture alone.
    Calls().clear();
    cache.ForgetTexture(2, 99); // held nowhere
    EXPECT_EQ(N("glBindTexture"), 0);
    EXPECT_EQ(N("glActiveTexture"), 1) << "the active unit is restored anyway";
    EXPECT_EQ(lastActiveTexture, GLenum(GL_TEXTURE0 + 1));
    cache.ForgetTexture(2, 5);
    EXPECT_EQ(cache.GetTexture(1, 2), 0u);
}

TEST_F(StateCacheGLTest, ApplyAllPushesEverythingButStorageWhenUnsupported) {
    cache.ApplyAll();
    EXPECT_EQ(N("glBindBuffer"), 6) << "the storage slot is skipped";
    EXPECT_EQ(N("glBindBufferRange"), 8) << "uniform list only";
    // Each of the 4 units gets a bind for each of the 7 texture slots, 28 in all.
    EXPECT_EQ(N("glBindTexture"), 4 * 7);
    EXPECT_EQ(N("glVertexAttribPointer"), 4);
    EXPECT_EQ(N("glPixelStorei"), 6);
    // One call sets the draw and read halves together.
    EXPECT_EQ(N("glBindFramebuffer"), 1);
    Calls().clear();
    cache.SetEnabled(false);
    // The scissor test is already off, yet the disabled cache passes the call on.
    cache.SetScissorTest(false);
    EXPECT_EQ(N("glDisable"), 1);
    // The return value is the state before the call: false at first, then true once the test has
    // been enabled.
    EXPECT_FALSE(cache.SetScissorTest(true));
    EXPECT_TRUE(cache.SetScissorTest(true));
}

} // namespace
} // namespace yq::render
