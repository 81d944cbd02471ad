// GL storage and draws on Mesa (run under xvfb-run): shaders compile or report
// the driver's log, pipelines share linked programs, textures and render targets
// get their GL objects, and draws reach the screen through constants and vertex
// streams, refused when their indices reach past their vertex data.

#include "GLBackendFixture.h"

#include "Core/File/LogCapture.h"
#include "Core/System/SDLPlatform.h"
#include "Render/Backend/OpenGL/BackendGL.h"
#include "Render/Backend/OpenGL/StorageGL.h"
#include "Render/RenderStats.h"
#include "Render/ShaderErrorLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <random>
#include <utility>
#include <vector>

namespace yq::render {
namespace {

// Exercises the OpenGL backend end to end: a test builds shaders, a target and buffers, hands them
// to the backend, then checks the result through pixels, buffer bytes read back from GL, logged
// text, counters or the number of GL calls made. The fixture's helpers return handles or raw
// storage pointers whose owners are held by Keep, so a pointer stays usable after the helper's
// local handles are gone. Order matters in the drawing tests: the program is made current before
// its constants are bound, and both come before the draw. The index buffer tests keep a byte copy
// on the CPU beside the GL buffer, apply every write to both, and judge each draw by the copy.
// Test hooks on the backend force paths that timing or the driver would otherwise choose.
constexpr const char* kVertex = "in vec2 v_position0;\nvoid main() { gl_Position = vec4(v_position0, 0.0, 1.0); }\n";
// The output is exactly the bound constant, with no interpolation or lighting, so a pixel read
// back shows directly whether BindConstant reached the program that drew it.
constexpr const char* kColorFragment =
    "precision mediump float;\nuniform vec4 u_color;\nout vec4 o_color;\nvoid main() { o_color = u_color; }\n";
// Every output channel reports one boolean, so a single pixel tells which element was uploaded
// wrongly. With flags 0, 5, 1 and a pair whose second value is 7, the expected colour is (0, 1, 1,
// 1).
constexpr const char* kBoolFragment =
    "precision mediump float;\nuniform bool u_flags[3];\nuniform bvec2 u_pair;\nout vec4 o_color;\n"
    "void main() { o_color = vec4(u_flags[0] ? 1.0 : 0.0, u_flags[1] ? 1.0 : 0.0, u_flags[2] ? 1.0 : 0.0,"
    " u_pair.y ? 1.0 : 0.0); }\n";
// Reads elements 0 and 3 and skips 1 and 2. A driver may shorten an array to the highest index in
// use, so touching element 3 is what keeps the reported size at 4 and makes the unit numbers after
// the array predictable.
constexpr const char* kSamplerFragment =
    "precision mediump float;\nuniform sampler2D u_tex[4];\nuniform sampler2D u_single;\nout vec4 o_color;\n"
    "void main() { o_color = texture(u_tex[0], vec2(0.5)) + texture(u_tex[3], vec2(0.5)) +"
    " texture(u_single, vec2(0.5)); }\n";

// Counts the GL calls a draw makes by wrapping the entry points it may use.
struct CallCounter {
    // All state here is static because the wrappers are captureless lambdas turned into plain
    // function pointers, which have no object to reach. Two counters must therefore never be alive
    // at once: the second would save the first one's wrapper as the real function, and that
    // wrapper would then call itself without end.
    static inline int useProgram = 0, bindFramebuffer = 0, attribPointer = 0, enableAttrib = 0, disableAttrib = 0,
                      bindBuffer = 0, drawElements = 0;
    static inline PFNGLUSEPROGRAMPROC realUseProgram = nullptr;
    static inline PFNGLBINDFRAMEBUFFERPROC realBindFramebuffer = nullptr;
    static inline PFNGLVERTEXATTRIBPOINTERPROC realAttribPointer = nullptr;
    static inline PFNGLENABLEVERTEXATTRIBARRAYPROC realEnable = nullptr;
    static inline PFNGLDISABLEVERTEXATTRIBARRAYPROC realDisable = nullptr;
    static inline PFNGLBINDBUFFERPROC realBindBuffer = nullptr;
    static inline decltype(gl::glDrawElements) realDrawElements = nullptr;

    // std::exchange puts the wrapper in place and hands back the earlier pointer in one step. Each
    // wrapper counts first and then forwards with the comma operator, so GL still does the work.
    // The final Reset is needed because the static counts survive from the previous counter's
    // scope.
    CallCounter() {
        realUseProgram = std::exchange(gl::glUseProgram, [](GLuint p) { ++useProgram, realUseProgram(p); });
        realBindFramebuffer =
            std::exchange(gl::glBindFramebuffer, [](GLenum t, GLuint f) { ++bindFramebuffer, realBindFramebuffer(t, f); });
        realAttribPointer = std::exchange(gl::glVertexAttribPointer,
                                          [](GLuint i, GLint s, GLenum t, GLboolean n, GLsizei st, const void* p) {
                                              ++attribPointer, realAttribPointer(i, s, t, n, st, p);
                                          });
        realEnable = std::exchange(gl::glEnableVertexAttribArray, [](GLuint i) { ++enableAttrib, realEnable(i); });
        realDisable = std::exchange(gl::glDisableVertexAttribArray, [](GLuint i) { ++disableAttrib, realDisable(i); });
        realBindBuffer = std::exchange(gl::glBindBuffer, [](GLenum t, GLuint b) { ++bindBuffer, realBindBuffer(t, b); });
        realDrawElements = std::exchange(gl::glDrawElements, [](GLenum m, GLsizei c, GLenum t, const void* o) {
            ++drawElements, realDrawElements(m, c, t, o);
        });
        Reset();
    }
    // Puts the saved pointers back when the scope ends. The tests open a brace block around the
    // draws they want counted, so that later GL calls go straight to the driver again.
    ~CallCounter() {
        gl::glUseProgram = realUseProgram;
        gl::glBindFramebuffer = realBindFramebuffer;
        gl::glVertexAttribPointer = realAttribPointer;
        gl::glEnableVertexAttribArray = realEnable;
        gl::glDisableVertexAttribArray = realDisable;
        gl::glBindBuffer = realBindBuffer;
        gl::glDrawElements = realDrawElements;
    }
    static void Reset() { useProgram = bindFramebuffer = attribPointer = enableAttrib = disableAttrib = bindBuffer = drawElements = 0; }
    // Leaves drawElements out on purpose: a repeated draw is expected to show one draw call and a
    // sum of zero here. Calls through entry points that are not wrapped, such as
    // glDrawElementsInstanced or glViewport, appear in neither number.
    static int StateCalls() { return useProgram + bindFramebuffer + attribPointer + enableAttrib + disableAttrib + bindBuffer; }
};

class GLStorageDrawTest : public test::GLBackendFixture {
protected:
    void SetUp() override {
        OpenBackend("GL storage test", 1);
    }

    // The length travels with the pointer, so the source need not end in a zero. A shader that
    // fails to compile comes back as an invalid handle, not as a test failure, which lets the
    // tests use this helper for broken sources too.
    ResourceHandle Shader(ShaderType stage, std::string_view source, std::string_view name) {
        return Keep(backend->CreateShader(stage, source.data(), source.size(), name));
    }
    // A 64x48 RGBA8 colour target.
    ResourceHandle ColorTarget(std::string_view name) {
        TextureDesc t{TextureType::Texture2D, PixelFormat::RGBA8888};
        t.width = 64;
        t.height = 48;
        // Created without pixels, so a test has to clear or draw before what it reads back means
        // anything. The texture's size must match the target description below, and its own handle
        // is kept beside the target's.
        const ResourceHandle texture = Keep(backend->CreateTexture(t, nullptr, false, name));
        RenderTargetDesc rt{64, 48, 1, 0, RTAttachmentColor0};
        const std::array<ResourceHandle, 1> textures{texture};
        return Keep(backend->CreateRenderTarget(rt, textures, name));
    }
    // Builds a pipeline from a vertex and a fragment shader and returns its storage, or null when
    // creation is refused, as the link failure test expects. The handle is local, so the pointer
    // lives only as long as Keep holds the pipeline: after handles.clear() and the backend's
    // updates it must not be used.
    PipelineGL* Pipeline(const ResourceHandle& vs, const ResourceHandle& fs, const ResourceHandle& target,
                                std::string_view name, CullMode cull = CullMode::None) {
        PipelineDesc desc;
        desc.shaderIds[0] = vs.GetId();
        desc.shaderIds[1] = fs.GetId();
        desc.renderTargetId = target.GetId();
        desc.rasterizer.cullMode = cull;
        // One vec2 position at offset 0 with a stride of 8 bytes, two floats. The instanced test
        // uses this same layout although its shader also reads v_data0; that attribute's data
        // comes from the streams passed to Draw.
        desc.vertexLayouts.push_back({{{GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec2, 0, false}},
                                      8, 0, false});
        // Creation takes five slots, with the vertex shader first and the fragment shader second;
        // unused stages stay as empty handles, they are not left out.
        const std::array<ResourceHandle, 5> shaders{vs, fs, {}, {}, {}};
        const ResourceHandle h = Keep(backend->CreatePipeline(desc, shaders, target, name));
        return static_cast<PipelineGL*>(backend->GetPipelineStorage(h));
    }
    // The name follows from the kind, and the statistics test depends on it: it looks its uploads
    // up under "indices". Buffers made here are Static; tests that rewrite an index buffer many
    // times create a Dynamic one themselves.
    ResourceHandle Buffer(GfxIBufferType kind, std::uint32_t usage, const void* data, std::int64_t size) {
        BufferDesc d{kind, ResourceUsage::Static, usage, size, 0};
        return Keep(backend->CreateBuffer(d, data, kind == GfxIBufferType::Index ? "indices" : "vertices"));
    }
    std::array<std::uint8_t, 4> ReadPixel(const ResourceHandle& target, int x, int y) {
        auto* rt = static_cast<RenderTargetGL*>(backend->GetRenderTargetStorage(target));
        // The binding goes through the state cache and not straight to GL. A direct
        // glBindFramebuffer would leave the cache believing in another read framebuffer, and a
        // later bind could be skipped as redundant.
        backend->GetStateCache().BindFramebuffer(kFramebufferRead, rt->GetFramebuffer());
        gl::glReadBuffer(GL_COLOR_ATTACHMENT0);
        std::array<std::uint8_t, 4> pixel{};
        // Coordinates count from the lower left corner, so in a 32x24 target the last valid pixel
        // is (31, 23). glReadPixels returns only once the earlier draws into the framebuffer are
        // complete, which is why no explicit wait is needed.
        gl::glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
        return pixel;
    }
    // A colour pipeline into a 64x48 target and a stream of one triangle's three
    // vertices, for the index writes' draws.
    struct Triangle {
        PipelineGL* pipeline = nullptr;
        RenderTargetGL* target = nullptr;
        VertexStreamBinding stream{};
    };
    // The handles made here are locals, and the returned pointers and ids work afterwards because
    // Keep holds the resources. The pipeline may be null if creation failed, so callers assert on
    // it before they draw.
    Triangle MakeTriangle() {
        const ResourceHandle vs = Shader(ShaderType::Vertex, kVertex, "vs");
        const ResourceHandle fs = Shader(ShaderType::Fragment, kColorFragment, "fs");
        const ResourceHandle target = ColorTarget("target");
        // One oversized triangle in clip space. Its long edge runs along x + y = 2 and so passes
        // through the corner (1, 1), which means the triangle covers the whole viewport and a
        // readback works at whichever pixel the test picks.
        const float vertices[] = {-1, -1, 3, -1, -1, 3};
        const ResourceHandle vb = Buffer(GfxIBufferType::Vertex, kBufferUsageVertexBit, vertices, sizeof vertices);
        return {Pipeline(vs, fs, target, "colour"),
                static_cast<RenderTargetGL*>(backend->GetRenderTargetStorage(target)),
                {vb.GetId(), vb.GetKey(), 3, 0, &trianglePosition_, 1, 8, 0, false}};
    }
    // The stream returned by MakeTriangle stores this element's address, not a copy. As a fixture
    // member it outlives the call; a local in MakeTriangle would leave the stream with a dangling
    // pointer at the first draw.
    const VertexElement trianglePosition_{GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec2, 0, false};
    // The buffer's bytes as GL holds them: copied by GL into a buffer of the test's
    // own and read from there (a lasting mapping of the buffer cannot be mapped again).
    std::vector<std::uint8_t> GLBytes(BufferBase* buffer) {
        const std::uint64_t size = buffer->GetSizeInBytes();
        GLuint scratch = 0;
        gl::glGenBuffers(1, &scratch);
        StateCacheGL& cache = backend->GetStateCache();
        cache.BindBuffer(kBufferSlotCopyRead, static_cast<BufferGL*>(buffer)->GetGLName());
        cache.BindBuffer(kBufferSlotCopyWrite, scratch);
        // Sized but not filled: glCopyBufferSubData needs a destination that already has storage
        // of at least the copied size.
        gl::glBufferData(GL_COPY_WRITE_BUFFER, GLsizeiptr(size), nullptr, GL_STREAM_READ);
        gl::glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, 0, 0, GLsizeiptr(size));
        std::vector<std::uint8_t> bytes(size);
        // Mapping for reading without the unsynchronized flag makes GL finish the copy first. The
        // copy out of the tested buffer is therefore complete when this returns, and a later write
        // straight into that buffer's own mapping cannot race with it. If mapping fails, the test
        // is marked failed and the returned bytes are all zero.
        if (const void* mapped = gl::glMapBufferRange(GL_COPY_WRITE_BUFFER, 0, GLsizeiptr(size), GL_MAP_READ_BIT)) {
            std::memcpy(bytes.data(), mapped, bytes.size());
            gl::glUnmapBuffer(GL_COPY_WRITE_BUFFER);
        } else {
            ADD_FAILURE() << "the copy of the buffer could not be mapped";
        }
        // The cache must drop the name before GL deletes it. GL can hand the same name out again,
        // and a cache that still lists it as bound could take the bind of a new buffer for a
        // repeat.
        cache.ForgetBuffer(scratch);
        gl::glDeleteBuffers(1, &scratch);
        return bytes;
    }
    // Linear search by name. The result points into the program's uniform list, so it is valid as
    // long as the program is, and two results from one program can be compared to learn their
    // order. Names the linker dropped or that never existed give null.
    const ProgramUniform* Uniform(const ShaderProgramGL& p, std::string_view name) {
        for (const ProgramUniform& u : p.uniforms)
            if (u.name == name)
                return &u;
        return nullptr;
    }

};

TEST_F(GLStorageDrawTest, CompileErrorsReachTheLogAndTheShaderErrorList) {
    yq::test::LogCapture log;
    // The error list is one shared object reached through Get(), so entries of an earlier test
    // would upset the count below. It is cleared again at the end for the same reason.
    ShaderErrorLog::Get().Clear();
    const std::string_view broken = "void main() { this is not glsl; }\n";
    // The same broken source is compiled twice to show how repeats are stored: the list keeps one
    // entry and raises its count to 2, where a plain append would give two entries with a count of
    // 1.
    for (int i = 0; i < 2; ++i)
        EXPECT_FALSE(Shader(ShaderType::Fragment, broken, "broken").IsValid());
    EXPECT_TRUE(log.Contains("error|Failed to compile Fragment shader broken: '")) << log.Text();
    EXPECT_TRUE(log.Contains("error|Failed to validate Fragment shader broken for gles lang 300: '")) << log.Text();
    const auto entries = ShaderErrorLog::Get().GetEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].effect, "broken");
    EXPECT_EQ(entries[0].stage, "Fragment");
    EXPECT_FALSE(entries[0].message.empty()) << "the driver's log text";
    EXPECT_EQ(entries[0].count, 2u);

    // Emptied so that the next check cannot be satisfied by text from the compile errors above.
    log.Clear();
    // The refusal comes from the stage and not from the text: the message names the type RayGen,
    // and no compile error is expected for this short source.
    EXPECT_FALSE(Shader(ShaderType::RayGen, "void main() {}", "rays").IsValid());
    EXPECT_TRUE(log.Contains("error|shader type 'RayGen' not supported")) << log.Text();
    // A valid shader right after the failures shows that a refused one leaves the backend able to
    // compile.
    EXPECT_TRUE(Shader(ShaderType::Vertex, kVertex, "vs").IsValid()) << log.Text();
    ShaderErrorLog::Get().Clear();
}

TEST_F(GLStorageDrawTest, PipelinesShareOneProgramAndLinkFailuresAreReported) {
    yq::test::LogCapture log;
    const ResourceHandle vs = Shader(ShaderType::Vertex, kVertex, "vs");
    const ResourceHandle fs = Shader(ShaderType::Fragment, kColorFragment, "fs");
    const ResourceHandle target = ColorTarget("target");
    PipelineGL* a = Pipeline(vs, fs, target, "a");
    // Differs from the first pipeline only in its cull mode. Culling is GL state outside the
    // linked program, so there must be two pipeline objects but one program, found again by its
    // shaders.
    PipelineGL* b = Pipeline(vs, fs, target, "b", CullMode::Back);
    ASSERT_NE(a, nullptr) << log.Text();
    ASSERT_NE(b, nullptr) << log.Text();
    EXPECT_NE(a, b);
    EXPECT_EQ(a->GetProgram(), b->GetProgram()) << "one program per shader set";
    EXPECT_EQ(backend->GetProgramCache().GetProgramCount(), 1u);
    // Reflection after linking: the attribute v_position0 is matched to the Position0 component,
    // and its vec2 type to FloatVec2. This is what lets a vertex stream be connected to the shader
    // by meaning and not by location.
    ASSERT_EQ(a->GetProgram()->attributes.size(), 1u);
    EXPECT_EQ(a->GetProgram()->attributes[0].semantic, GfxVertexComponent::Position0);
    EXPECT_EQ(a->GetProgram()->attributes[0].type, GfxVertexComponentFormat::FloatVec2);

    // A vertex shader in the Fragment slot gives no pipeline.
    PipelineDesc swapped;
    swapped.shaderIds[0] = fs.GetId();
    swapped.shaderIds[1] = vs.GetId();
    const std::array<ResourceHandle, 5> wrong{fs, vs, {}, {}, {}};
    EXPECT_FALSE(backend->CreatePipeline(swapped, wrong, {}, "swapped").IsValid());
    // Four shader handles are not a pipeline's five slots.
    EXPECT_FALSE(backend->CreatePipeline(swapped, std::span(wrong).first(4), {}, "four").IsValid());

    ShaderErrorLog::Get().Clear();
    // Both stages compile on their own, and only linking sees that v_pass leaves as vec3 and
    // arrives as vec4. That is why validity of both shaders is asserted first: otherwise a compile
    // error could pass for the link error wanted here.
    const ResourceHandle vsOut = Shader(ShaderType::Vertex,
                                        "in vec2 v_position0;\nout vec3 v_pass;\n"
                                        "void main() { v_pass = vec3(1.0); gl_Position = vec4(v_position0, 0.0, 1.0); }\n",
                                        "vs-out");
    const ResourceHandle fsIn = Shader(ShaderType::Fragment,
                                       "in vec4 v_pass;\nout vec4 o_color;\nvoid main() { o_color = v_pass; }\n", "fs-in");
    ASSERT_TRUE(vsOut.IsValid() && fsIn.IsValid()) << log.Text();
    log.Clear();
    EXPECT_EQ(Pipeline(vsOut, fsIn, target, "mismatch"), nullptr);
    EXPECT_TRUE(log.Contains("error|link: ")) << log.Text();
    EXPECT_TRUE(log.Contains("error|Failed to create shader program for pipeline mismatch")) << log.Text();
    bool linkEntry = false;
    // Link errors belong to no single shader, so the entry carries "Link" as its stage and the
    // pipeline's name as its effect. The list was cleared before these shaders were made, so a
    // match can only come from this pipeline.
    for (const ShaderErrorEntry& e : ShaderErrorLog::Get().GetEntries())
        linkEntry |= e.stage == "Link" && e.effect == "mismatch";
    EXPECT_TRUE(linkEntry);
    ShaderErrorLog::Get().Clear();
}

TEST_F(GLStorageDrawTest, SamplerUniformsGetConsecutiveUnits) {
    yq::test::LogCapture log;
    const ResourceHandle vs = Shader(ShaderType::Vertex, kVertex, "vs");
    const ResourceHandle fs = Shader(ShaderType::Fragment, kSamplerFragment, "samplers");
    PipelineGL* p = Pipeline(vs, fs, ColorTarget("t"), "samplers");
    ASSERT_NE(p, nullptr) << log.Text();
    // Both lookups point into the same uniform list, which makes the pointer comparison below a
    // test of list order.
    const ProgramUniform* array = Uniform(*p->GetProgram(), "u_tex");
    const ProgramUniform* single = Uniform(*p->GetProgram(), "u_single");
    ASSERT_TRUE(array && single);
    EXPECT_EQ(array->arraySize, 4);
    EXPECT_EQ(array->dataType, GfxShaderResourceType::Texture);
    // Units are handed out in the order GL lists the uniforms.
    if (array < single) {
        // For samplers, location holds the first texture unit, not GL's uniform location. If the
        // array is listed first it takes units 0 to 3 and the single sampler gets 4; if the single
        // one is first it takes 0 and the array covers 1 to 4. Overlapping ranges would make two
        // samplers read the same texture.
        EXPECT_EQ(array->location, 0);
        EXPECT_EQ(single->location, 4);
    } else {
        EXPECT_EQ(single->location, 0);
        EXPECT_EQ(array->location, 1);
    }
}

TEST_F(GLStorageDrawTest, UniformBlocksShareLayoutIdsBySignature) {
    yq::test::LogCapture log;
    const ResourceHandle vs = Shader(ShaderType::Vertex, kVertex, "vs");
    const ResourceHandle target = ColorTarget("t");
    // Each body becomes its own fragment shader and so its own program. The lambda gives null when
    // the pipeline was refused, and one assertion after the three calls catches that.
    const auto program = [&](std::string_view body, std::string_view name) {
        const ResourceHandle fs = Shader(ShaderType::Fragment, body, name);
        PipelineGL* p = Pipeline(vs, fs, target, name);
        return p ? p->GetProgram() : nullptr;
    };
    const ShaderProgramGL* a = program("precision mediump float;\nlayout(std140) uniform Frame { vec4 a; };\n"
                                       "out vec4 o;\nvoid main() { o = a; }\n",
                                       "a");
    // The same block as before in a different shader body. The layout id depends on the block
    // alone, so this program must share it and could use the same constant data.
    const ShaderProgramGL* b = program("precision mediump float;\nlayout(std140) uniform Frame { vec4 a; };\n"
                                       "out vec4 o;\nvoid main() { o = a * 2.0; }\n",
                                       "b");
    // Same block name but one member more. In std140 the float sits at byte 0 and the vec4 must
    // start at a multiple of 16, so the block grows from 16 to 32 bytes. Sharing an id by name
    // alone would write the vec4 to the wrong place.
    const ShaderProgramGL* c = program("precision mediump float;\nlayout(std140) uniform Frame { float x; vec4 a; };\n"
                                       "out vec4 o;\nvoid main() { o = a * x; }\n",
                                       "c");
    ASSERT_TRUE(a && b && c) << log.Text();
    ASSERT_EQ(a->blocks.size(), 1u);
    const ProgramUniformBlock& block = a->blocks[0];
    EXPECT_EQ(block.name, "Frame");
    EXPECT_EQ(block.dataSize, 16u);
    EXPECT_EQ(block.bindingPoint, 0u);
    EXPECT_EQ(block.frequency, GfxUpdateFrequency::Frame);
    ASSERT_EQ(block.members.size(), 1u);
    // A block's members list holds indices into the program's uniform list. Location -1 marks them
    // as not settable with a single uniform call; their values arrive with the whole block.
    EXPECT_EQ(a->uniforms[std::size_t(block.members[0])].location, -1) << "block members have no location";
    // The signature needs the uniform list as well as the block, because the block only stores its
    // members' indices. Equal text means equal layout, which is the condition for sharing a layout
    // id.
    EXPECT_EQ(MakeUniformBlockSignature(block, a->uniforms), "Frame#16#0#1#16#");
    EXPECT_EQ(b->blocks[0].layoutId, block.layoutId);
    EXPECT_NE(c->blocks[0].layoutId, block.layoutId);
    // The scratch space must hold the largest block linked so far, here the 32 bytes of the third
    // program.
    EXPECT_GE(backend->GetConstantScratchSize(), 32u);
    // The frequency is derived from the block's name only. A name with both words gives
    // ObjectFrame and not plain Frame, and one with neither, such as Material, falls to
    // ObjectDraw.
    EXPECT_EQ(GetUniformBlockFrequency("PerObjectFrameData"), GfxUpdateFrequency::ObjectFrame);
    EXPECT_EQ(GetUniformBlockFrequency("Material"), GfxUpdateFrequency::ObjectDraw);
}

TEST_F(GLStorageDrawTest, DrawsReachTheTargetAndRepeatedDrawsIssueOnlyDrawCalls) {
    yq::test::LogCapture log;
    const ResourceHandle vs = Shader(ShaderType::Vertex, kVertex, "vs");
    const ResourceHandle fs = Shader(ShaderType::Fragment, kColorFragment, "fs");
    const ResourceHandle target = ColorTarget("target");
    PipelineGL* pipeline = Pipeline(vs, fs, target, "colour");
    ASSERT_NE(pipeline, nullptr) << log.Text();
    const float vertices[] = {-1, -1, 3, -1, -1, 3};
    const std::uint16_t indices[] = {0, 1, 2};
    const ResourceHandle vb = Buffer(GfxIBufferType::Vertex, kBufferUsageVertexBit, vertices, sizeof vertices);
    const ResourceHandle ib = Buffer(GfxIBufferType::Index, kBufferUsageIndexBit, indices, sizeof indices);
    ASSERT_TRUE(vb.IsValid() && ib.IsValid());
    const VertexElement position{GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec2, 0, false};
    const VertexElement index{GfxVertexComponent::Index, GfxVertexComponentFormat::UInt16, 0, false};
    // Three vertices of one element, 8 bytes apart. The index stream below has the same form:
    // three indices, 2 bytes apart. These counts and strides are what the draw checks measure
    // against.
    VertexStreamBinding stream{vb.GetId(), vb.GetKey(), 3, 0, &position, 1, 8, 0, false};
    VertexStreamBinding indexStream{ib.GetId(), ib.GetKey(), 3, 0, &index, 1, 2, 0, false};
    const VertexStreamBinding* streams[] = {&stream};
    // In order: first index, index count, base instance, instance count, base vertex. An instance
    // count of 0 gives an ordinary draw, and the counters below see it arrive through
    // glDrawElements.
    const DrawRange range{0, 3, 0, 0, 0};
    auto* rt = static_cast<RenderTargetGL*>(backend->GetRenderTargetStorage(target));
    ASSERT_NE(rt, nullptr);

    // Uniform calls act on the current program, so this has to come before BindConstant. Without
    // it the green would go to another program, or to none, and the pixel check would fail.
    backend->GetStateCache().UseProgram(pipeline->GetProgram()->glName);
    const ProgramUniform* color = Uniform(*pipeline->GetProgram(), "u_color");
    ASSERT_NE(color, nullptr);
    const float green[] = {0, 1, 0, 1};
    ASSERT_TRUE(backend->BindConstant(*color, green, sizeof green));
    gl::glViewport(0, 0, 64, 48);
    RenderStats stats;
    // The backend keeps a pointer to this local. It is detached right after the draw, which keeps
    // the count at one and leaves no pointer to an object that is about to go out of use.
    backend->SetRenderStatistics(&stats);
    ASSERT_TRUE(backend->Draw(pipeline, rt, &indexStream, streams, 1, &range, 1)) << log.Text();
    backend->SetRenderStatistics(nullptr);
    EXPECT_EQ(ReadPixel(target, 10, 10), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
    EXPECT_EQ(stats.drawCalls, 1u);
    EXPECT_EQ(stats.verticesSubmitted, std::uint64_t(range.count));
    // The sum is tested and not each part, since either one may be too short for the clock to
    // measure.
    EXPECT_GT(stats.backendVertexInputMs + stats.backendNativeDrawMs, 0.0) << "both parts are timed";

    {
        // Created after the first draw, so the set-up made for that draw is not counted. What
        // remains is the cost of a repeat.
        CallCounter counter;
        ASSERT_TRUE(backend->Draw(pipeline, rt, &indexStream, streams, 1, &range, 1));
        EXPECT_EQ(CallCounter::drawElements, 1);
        EXPECT_EQ(CallCounter::StateCalls(), 0) << "an identical draw binds nothing again";
        // Makes the backend forget what the last draw had bound. The same draw must then set
        // everything up again, which proves that the zero above came from recognising the repeat
        // and not from wrappers that count nothing.
        backend->InvalidateLastDraw();
        CallCounter::Reset();
        ASSERT_TRUE(backend->Draw(pipeline, rt, &indexStream, streams, 1, &range, 1));
        EXPECT_EQ(CallCounter::drawElements, 1);
        EXPECT_GT(CallCounter::StateCalls(), 0) << "the state cache is off: a full set-up calls GL";
    }

    // Indices reaching past the three vertices are refused, and nothing is drawn.
    const std::uint16_t far[] = {0, 1, 5};
    const ResourceHandle farIb = Buffer(GfxIBufferType::Index, kBufferUsageIndexBit, far, sizeof far);
    // A copy of the index stream pointed at the other buffer. Both the id and the key have to be
    // replaced, as they name the resource together.
    VertexStreamBinding farStream = indexStream;
    farStream.resourceId = farIb.GetId();
    farStream.resourceAux = farIb.GetKey();
    log.Clear();
    {
        CallCounter counter;
        EXPECT_FALSE(backend->Draw(pipeline, rt, &farStream, streams, 1, &range, 1));
        // Checking the return value alone would not show that GL was left out. Vertex 5 does not
        // exist in a three-vertex buffer, and the refusal has to come before the driver sees the
        // call.
        EXPECT_EQ(CallCounter::drawElements, 0);
    }
    EXPECT_TRUE(log.Contains("error|Draw refused: vertex 5")) << log.Text();
    // The same through a base vertex, and an index range beyond the index buffer.
    const DrawRange shifted{0, 3, 0, 0, 1};
    // The indices themselves are in range: the largest is 2, but with base vertex 1 it reaches
    // vertex 3, one past the last.
    EXPECT_FALSE(backend->Draw(pipeline, rt, &indexStream, streams, 1, &shifted, 1));
    // Starts at index 2 and takes three, so it wants indices 2 to 4 from a buffer of three. This
    // is caught against the index buffer's own size, hence a different message from the vertex
    // check.
    const DrawRange beyond{2, 3, 0, 0, 0};
    log.Clear();
    EXPECT_FALSE(backend->Draw(pipeline, rt, &indexStream, streams, 1, &beyond, 1));
    EXPECT_TRUE(log.Contains("error|Indexed draw refused")) << log.Text();
    // Rewriting the index buffer in range makes the draw acceptable again.
    const std::uint16_t fixed[] = {2, 1, 0};
    auto* farBuffer = backend->GetBufferStorage(farIb);
    // The refusal above depended on the contents 0, 1, 5. The write must bring the stored bounds
    // up to date, or the draw that follows would be refused for a vertex 5 that is no longer
    // there.
    ASSERT_TRUE(backend->WriteBuffer(farBuffer, 0, fixed, sizeof fixed, 0));
    EXPECT_TRUE(backend->Draw(pipeline, rt, &farStream, streams, 1, &range, 1));
    // Offset 4 plus 6 bytes ends at byte 10 of a 6-byte buffer. The write is refused whole and
    // does not get shortened to the part that fits.
    EXPECT_FALSE(backend->WriteBuffer(farBuffer, 4, fixed, sizeof fixed, 0)) << "a write past the buffer's end";
    EXPECT_EQ(gl::glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GLStorageDrawTest, IndexWritesOfADrawnBufferReachItAndDecideItsDraws) {
    // Once an index buffer has been drawn, its writes go through a mapping that the
    // index checks fill while they take their bounds: the bytes must reach GL as
    // written, and each draw must be refused exactly when an index reaches past the
    // three vertices (judged from a copy of the bytes kept here).
    yq::test::LogCapture log;
    const ResourceHandle vs = Shader(ShaderType::Vertex, kVertex, "vs");
    const ResourceHandle fs = Shader(ShaderType::Fragment, kColorFragment, "fs");
    const ResourceHandle target = ColorTarget("target");
    PipelineGL* pipeline = Pipeline(vs, fs, target, "colour");
    ASSERT_NE(pipeline, nullptr) << log.Text();
    const float vertices[] = {-1, -1, 3, -1, -1, 3};
    constexpr std::uint32_t kIndices = 2048; // eight blocks of 256
    // All zeros at the start, so the first draw over the whole buffer refers to vertex 0 alone and
    // is accepted. From then on this copy changes together with the buffer.
    std::vector<std::uint8_t> mirror(kIndices * 2, 0);
    const ResourceHandle vb = Buffer(GfxIBufferType::Vertex, kBufferUsageVertexBit, vertices, sizeof vertices);
    const ResourceHandle ib = Keep(backend->CreateBuffer(
        {GfxIBufferType::Index, ResourceUsage::Dynamic, kBufferUsageIndexBit, std::int64_t(mirror.size()), 0},
        mirror.data(), "indices"));
    BufferBase* indices = backend->GetBufferStorage(ib);
    ASSERT_NE(indices, nullptr);
    const VertexElement position{GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec2, 0, false};
    const VertexElement index{GfxVertexComponent::Index, GfxVertexComponentFormat::UInt16, 0, false};
    VertexStreamBinding stream{vb.GetId(), vb.GetKey(), 3, 0, &position, 1, 8, 0, false};
    VertexStreamBinding indexStream{ib.GetId(), ib.GetKey(), kIndices, 0, &index, 1, 2, 0, false};
    const VertexStreamBinding* streams[] = {&stream};
    auto* rt = static_cast<RenderTargetGL*>(backend->GetRenderTargetStorage(target));
    ASSERT_NE(rt, nullptr);
    const DrawRange whole{0, kIndices, 0, 0, 0};
    ASSERT_TRUE(backend->Draw(pipeline, rt, &indexStream, streams, 1, &whole, 1)) << "drawn once: writes keep bounds";

    // Puts each index together from its low and high byte in the copy, not from the values
    // written, so a write that starts on an odd byte is judged by what it really leaves in the
    // buffer.
    const auto largest = [&](std::uint32_t first, std::uint32_t count) {
        std::uint32_t m = 0;
        for (std::uint32_t i = first; i < first + count; ++i)
            m = std::max<std::uint32_t>(m, mirror[2 * i] | std::uint32_t(mirror[2 * i + 1]) << 8);
        return m;
    };
    // The offset is in bytes, while the draw ranges further down count indices: byte 1024 is index
    // 512, the start of the third block.
    struct Write {
        const char* what;
        std::uint32_t offset;
        std::vector<std::uint16_t> values;
        bool odd = false; // one byte further on: splits the indices it touches
    };
    std::vector<std::uint16_t> ramp(kIndices);
    for (std::uint32_t i = 0; i < kIndices; ++i)
        ramp[i] = std::uint16_t(i % 3);
    // The far index sits in the block's last place, where a bound taken over one index too few
    // would miss it.
    std::vector<std::uint16_t> blockWithFar(256, 1);
    blockWithFar[255] = 7;
    // The splitting write starts at byte 1501 and stores the bytes 00 03 00 00. They fall on the
    // high byte of index 750, on both bytes of index 751 and on the low byte of index 752. Index
    // 751 becomes 3, which is past the vertices, although neither written value is 3. Index 750
    // keeps its old low byte, so its new value is known only by looking at bytes the write did not
    // touch.
    const std::vector<Write> writes = {
        {"the whole buffer in range", 0, ramp},
        {"one whole block with a far index at its end", 1024, blockWithFar},
        {"the same block in range again", 1024, std::vector<std::uint16_t>(256, 2)},
        {"three indices inside a block, one far", 2050, {0, 40000, 1}},
        {"those three in range", 2050, {2, 2, 2}},
        {"two and a half blocks from a block's middle", 300, std::vector<std::uint16_t>(640, 1)},
        {"a write splitting indices", 1500, {0x0300, 0x0000}, true},
        {"the whole buffer again", 0, ramp},
    };
    for (const Write& w : writes) {
        const std::uint32_t at = w.offset + (w.odd ? 1u : 0u);
        const std::uint32_t bytes = std::uint32_t(w.values.size() * 2);
        ASSERT_TRUE(backend->WriteBuffer(indices, at, w.values.data(), bytes, 0)) << w.what;
        std::memcpy(mirror.data() + at, w.values.data(), bytes);
        // Compares the whole buffer and not just the written range, so that bytes spilled before
        // or after the write are noticed too.
        EXPECT_EQ(GLBytes(indices), mirror) << w.what;
        // The ranges are chosen to need more than one bound for each block. After 0, 40000, 1 are
        // written at index 1025, the range of three from 1024 must be refused while index 1025
        // alone must pass. Likewise 150 to 649 must pass when only index 767 is far, although both
        // lie partly in the same block.
        for (const auto& [first, count] : {std::pair<std::uint32_t, std::uint32_t>{0, kIndices}, {512, 256}, {1024, 3},
                                           {1025, 1}, {700, 90}, {150, 500}, {768, 2}}) {
            const DrawRange range{first, count, 0, 0, 0};
            EXPECT_EQ(backend->Draw(pipeline, rt, &indexStream, streams, 1, &range, 1), largest(first, count) < 3)
                << w.what << ": indices " << first << " to " << first + count;
        }
    }
    EXPECT_EQ(gl::glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GLStorageDrawTest, IndexWritesReachTheBufferAndKeepExactBoundsOnEveryPath) {
    // Random writes, orphanings and copies into a drawn dynamic index buffer, on
    // each way a write can take: in place into the lasting mapping, through the
    // driver while the fence after the buffer's draws is taken as not signalled,
    // and through a mapping of the range (no lasting mapping). After each step the
    // bytes GL holds equal a copy kept here, the exact largest index of random
    // ranges equals the copy's, their bound is not below it, and each draw is
    // accepted exactly when the copy's largest index reaches no vertex past the three.
    yq::test::LogCapture log;
    const Triangle triangle = MakeTriangle();
    PipelineGL* pipeline = triangle.pipeline;
    RenderTargetGL* rt = triangle.target;
    ASSERT_NE(pipeline, nullptr) << log.Text();
    const VertexStreamBinding* streams[] = {&triangle.stream};
    // A driver without immutable buffers cannot keep a mapping for good. The expectations below
    // then fall back to the mapped range path for all three cases.
    const bool lastingOffered = backend->GetCaps().immutableBuffers;

    struct Path {
        const char* what;
        bool lasting;   // dynamic index buffers made with a lasting mapping
        bool held;      // buffer-use fences taken as not signalled
        bool inPlace;   // writes after draws expected straight into the mapping
    };
    const Path paths[] = {
        {"in place", true, false, true},
        {"through the driver while the draws' fence is pending", true, true, false},
        {"through a mapping of the range", false, false, false},
    };
    for (const Path& path : paths) {
        SCOPED_TRACE(path.what);
        backend->SetLastingIndexMappingsForTest(path.lasting);
        backend->HoldBufferFencesForTest(path.held);
        // Orphaned plain stores start with bytes of the driver's (here far indices).
        backend->SetOrphanLeftoversForTest(std::uint8_t(0xa5));
        // Seeded inside the loop, so all three paths go through the same writes and draws, and a
        // failing step can be repeated.
        std::mt19937 rng(1234);
        constexpr std::uint32_t kBytes = 6000; // 3000 16-bit indices: 11 whole blocks and a part
        std::vector<std::uint8_t> mirror(kBytes);
        // Fills the low bytes only, as i moves by 2, and leaves the high bytes zero. Most indices
        // are 0, 1 or 2; about one in 200 takes a random byte and is mostly past the last vertex.
        for (std::size_t i = 0; i < mirror.size(); i += 2) // mostly indices below 3, now and then a far one
            mirror[i] = std::uint8_t(rng() % 200 == 0 ? rng() : rng() % 3);
        const ResourceHandle ib = Keep(backend->CreateBuffer(
            {GfxIBufferType::Index, ResourceUsage::Dynamic, kBufferUsageIndexBit, kBytes, 0}, mirror.data(), "indices"));
        auto* indices = static_cast<BufferGL*>(backend->GetBufferStorage(ib));
        ASSERT_NE(indices, nullptr);
        EXPECT_EQ(indices->GetWriteMapping() != nullptr, path.lasting && lastingOffered);
        // A second buffer to copy from.
        std::vector<std::uint8_t> source(kBytes);
        // Small values in low and high bytes alike: a low 3, or a high byte above 0, already makes
        // a far index. Copies thus bring in bounds that no CPU write has passed through.
        for (std::uint8_t& b : source)
            b = std::uint8_t(rng() % 5 == 0 ? rng() % 4 : 0);
        const ResourceHandle other = Keep(backend->CreateBuffer(
            {GfxIBufferType::Index, ResourceUsage::Static, kBufferUsageIndexBit, kBytes, 0}, source.data(), "source"));
        const VertexElement index{GfxVertexComponent::Index, GfxVertexComponentFormat::UInt16, 0, false};
        const VertexStreamBinding indexStream{ib.GetId(), ib.GetKey(), kBytes / 2, 0, &index, 1, 2, 0, false};
        const auto largest = [&](std::uint64_t first, std::uint64_t count) {
            std::uint32_t m = 0;
            for (std::uint64_t i = first; i < first + count; ++i)
                m = std::max<std::uint32_t>(m, mirror[2 * i] | std::uint32_t(mirror[2 * i + 1]) << 8);
            return m;
        };
        int accepted = 0, refused = 0; // the cases must meet both outcomes
        // Draws six random ranges and compares the bound, the outcome and the exact largest index
        // with the copy. An ASSERT in here leaves only the lambda, so the step loop looks at
        // HasFailure itself.
        const auto drawSome = [&](int step) {
            for (int k = 0; k < 6; ++k) {
                const std::uint32_t first = std::uint32_t(rng() % (kBytes / 2));
                // The count is 1 to 700 and never runs past the end: from first index 2990 at most
                // 10 remain. A refusal can therefore only come from an index value, not from the
                // range.
                const std::uint32_t count = 1 + std::uint32_t(rng() % std::min<std::uint32_t>(700, kBytes / 2 - first));
                IndexRangeTracker* tracker = indices->GetIndexTracker();
                // The tracker takes a byte offset, a count of indices and the index size, hence 2
                // times first.
                const auto bound = tracker->IndexBound(2ull * first, count, 2);
                ASSERT_TRUE(bound.has_value()) << "step " << step;
                // The bound may be too high, which costs a closer look, but a bound below the true
                // largest index would let a draw read past the vertices.
                EXPECT_GE(*bound, largest(first, count)) << "step " << step << ": " << first << "+" << count;
                const DrawRange range{first, count, 0, 0, 0};
                const bool drawn = backend->Draw(pipeline, rt, &indexStream, streams, 1, &range, 1);
                EXPECT_EQ(drawn, largest(first, count) < 3)
                    << "step " << step << ": indices " << first << " to " << first + count;
                ++(drawn ? accepted : refused);
                EXPECT_EQ(tracker->LargestIndex(2ull * first, count, 2), largest(first, count))
                    << "step " << step << ": " << first << "+" << count;
            }
        };
        drawSome(-1); // drawn: writes keep bounds from here on
        // A copy, taken after the first draws. GetDrawStatistics hands out a reference to live
        // counters, so holding on to that would leave nothing to subtract from.
        const DrawStatisticsGL before = backend->GetDrawStatistics();
        for (int step = 0; step < 60; ++step) {
            // One step in ten orphans the buffer, one in ten copies into it, and the rest write
            // bytes.
            const std::uint32_t kind = rng() % 10;
            // Finished work has signalled fences: in place, each write then goes
            // straight into the mapping.
            if (path.inPlace)
                gl::glFinish();
            if (kind == 0) { // an orphaned store reads as zeros on every path
                // Null data with the buffer's full size asks for a fresh store. The copy is set to
                // zero to match.
                ASSERT_TRUE(backend->WriteBuffer(indices, 0, nullptr, kBytes, 0)) << "step " << step;
                std::fill(mirror.begin(), mirror.end(), 0);
            } else if (kind == 1) {
                const std::uint32_t from = rng() % kBytes, to = rng() % kBytes;
                // The size is limited by whichever offset is nearer its end, so the copy fits in
                // both buffers: from 5000 and to 200, at most 1000 bytes.
                const std::uint32_t size = 1 + rng() % (kBytes - std::max(from, to));
                ASSERT_TRUE(backend->CopyBuffer(backend->GetBufferStorage(other), from, indices, to, size));
                std::memcpy(mirror.data() + to, source.data() + from, size);
            } else {
                // Whole blocks, parts of blocks, odd offsets that split indices.
                const std::uint32_t at = rng() % kBytes;
                // Kinds 2 to 4 write up to 64 bytes and often stay within one block; kinds 5 to 9
                // write up to 2048 bytes, which can cover whole 512-byte blocks. The remaining
                // length limits both.
                const std::uint32_t size = 1 + rng() % std::min<std::uint32_t>(kBytes - at, kind < 5 ? 64 : 2048);
                std::vector<std::uint8_t> bytes(size);
                // Low or high is decided by the byte's place in the buffer, at + i, and not by its
                // place in the write. With an odd start the first byte is a high byte, and
                // treating it as a low one would make nearly all indices far.
                for (std::size_t i = 0; i < bytes.size(); ++i) // low bytes small, high bytes zero, now and then far
                    bytes[i] = (at + i) % 2 == 0 ? std::uint8_t(rng() % 200 == 0 ? rng() : rng() % 3)
                                                 : std::uint8_t(rng() % 300 == 0 ? rng() : 0);
                // One write in four passes 2 as its last argument, so the same bytes also take the
                // other way of writing that this argument selects.
                ASSERT_TRUE(backend->WriteBuffer(indices, at, bytes.data(), size, rng() % 4 == 0 ? 2u : 0u))
                    << "step " << step;
                std::memcpy(mirror.data() + at, bytes.data(), size);
            }
            EXPECT_EQ(GLBytes(indices), mirror) << "step " << step;
            drawSome(step);
            // Stops at the first failing step, because the buffer and the copy may differ from
            // there on and later messages would say nothing new.
            if (HasFailure())
                break;
        }
        // The run makes 61 rounds of six draws. If nearly all had one outcome, the comparisons
        // would pass without proving much, so both have to occur more than 20 times.
        EXPECT_GT(accepted, 20);
        EXPECT_GT(refused, 20);
        const DrawStatisticsGL& after = backend->GetDrawStatistics();
        const bool mapped = indices->GetWriteMapping() != nullptr;
        // Every write followed draws, so the fence decided each one.
        EXPECT_EQ(after.mappedBufferWrites - before.mappedBufferWrites == 0, !(mapped && path.inPlace));
        // Deferred writes must appear exactly when there is a lasting mapping and the fences are
        // held back. Without the mapping neither counter moves, which separates the third path
        // from the second.
        EXPECT_EQ(after.mappedBufferWritesDeferred - before.mappedBufferWritesDeferred == 0, !(mapped && !path.inPlace));
        backend->HoldBufferFencesForTest(false);
        backend->SetLastingIndexMappingsForTest(true);
        backend->SetOrphanLeftoversForTest(std::nullopt);
    }
    EXPECT_EQ(gl::glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_FALSE(log.Contains("could not be")) << log.Text();
}

TEST_F(GLStorageDrawTest, AMappedIndexBufferIsWrittenInPlaceOnlyOnceEveryUseIsFenced) {
    // Whether a write goes into the lasting mapping: never while a draw, a repeated
    // draw or a copy that reached the buffer has no signalled fence after it.
    yq::test::LogCapture log;
    // Without lasting mappings the choice tested here never arises, so the test is skipped and not
    // failed.
    if (!backend->GetCaps().immutableBuffers)
        GTEST_SKIP() << "no immutable buffers: no lasting mappings";
    const Triangle triangle = MakeTriangle();
    PipelineGL* pipeline = triangle.pipeline;
    RenderTargetGL* rt = triangle.target;
    ASSERT_NE(pipeline, nullptr) << log.Text();
    const std::uint16_t three[] = {0, 1, 2};
    const ResourceHandle ib = Keep(backend->CreateBuffer(
        {GfxIBufferType::Index, ResourceUsage::Dynamic, kBufferUsageIndexBit, sizeof three, 0}, three, "indices"));
    const ResourceHandle copySource = Buffer(GfxIBufferType::Index, kBufferUsageIndexBit, three, sizeof three);
    auto* indices = static_cast<BufferGL*>(backend->GetBufferStorage(ib));
    ASSERT_NE(indices, nullptr);
    ASSERT_NE(indices->GetWriteMapping(), nullptr);
    const VertexElement index{GfxVertexComponent::Index, GfxVertexComponentFormat::UInt16, 0, false};
    const VertexStreamBinding indexStream{ib.GetId(), ib.GetKey(), 3, 0, &index, 1, 2, 0, false};
    const VertexStreamBinding* streams[] = {&triangle.stream};
    const DrawRange all{0, 3, 0, 0, 0};
    // A reference on purpose: the lambdas below read the counters before and after a call and need
    // to see them move.
    const DrawStatisticsGL& stats = backend->GetDrawStatistics();
    // Which way the next write goes: true in place, false through the driver.
    const auto write = [&]() -> std::optional<bool> {
        // Exactly one of the two counters must rise by one. Any other result, or a refused write,
        // gives an empty optional, which equals neither true nor false and so fails every check.
        // The same three indices are written each time, so the later draws stay valid.
        const std::uint64_t inPlace = stats.mappedBufferWrites, deferred = stats.mappedBufferWritesDeferred;
        if (!backend->WriteBuffer(indices, 0, three, sizeof three, 0))
            return std::nullopt;
        if (stats.mappedBufferWrites == inPlace + 1 && stats.mappedBufferWritesDeferred == deferred)
            return true;
        if (stats.mappedBufferWritesDeferred == deferred + 1 && stats.mappedBufferWrites == inPlace)
            return false;
        return std::nullopt;
    };
    // Everything issued so far finished and fenced: the check after the first
    // finish inserts the fence after the buffer's last use (one is inserted only
    // once the fences before it have signalled), the second lets it signal.
    const auto finishAndFence = [&] {
        // The first glFinish completes the work that uses the buffer, MappedBufferIdle then has
        // the chance to place a fence behind it, and the second completes that fence. With the
        // second one missing, the fence could still be pending at the next write.
        gl::glFinish();
        backend->MappedBufferIdle(*indices);
        gl::glFinish();
    };
    backend->HoldBufferFencesForTest(true);
    // True even with fences held back: a buffer that no GPU command has used has nothing to wait
    // for.
    EXPECT_EQ(write(), true) << "never used by the GPU";
    ASSERT_TRUE(backend->Draw(pipeline, rt, &indexStream, streams, 1, &all, 1)) << log.Text();
    EXPECT_NE(indices->GetUseSerial(), 0u) << "the draw is noted";
    // Kept so that the driver's write below can be shown to be a later use than this draw.
    const std::uint64_t drawSerial = indices->GetUseSerial();
    EXPECT_EQ(write(), false) << "after a draw whose fence has not signalled";
    // The driver's write is a use of its own, after the draw's fence: that fence
    // signalling does not make the bytes the driver may still be writing safe.
    EXPECT_GT(indices->GetUseSerial(), drawSerial) << "the write through the driver is noted";
    EXPECT_TRUE(indices->IsGpuWritePending());
    EXPECT_EQ(write(), false) << "and again, the fence still pending";
    // Once the fence has signalled (everything finished), writes go in place.
    finishAndFence();
    backend->HoldBufferFencesForTest(false);
    EXPECT_EQ(write(), true) << "after the draw's fence signalled";
    // Zero means no use is outstanding. The write just made found the buffer idle and went into
    // the mapping, which is CPU work and adds no new use.
    EXPECT_EQ(indices->GetUseSerial(), 0u);
    // A repeat of the last draw reaches the buffer too, although nothing binds it again.
    ASSERT_TRUE(backend->CanRepeatDraw(pipeline, rt));
    // Repeats without binding anything, so code that notes a buffer's use only when it binds the
    // buffer would miss this one. The write after it would then change indices the GPU may still
    // be reading.
    ASSERT_TRUE(backend->RepeatDraw(pipeline, rt, &all, 1));
    EXPECT_NE(indices->GetUseSerial(), 0u) << "the repeated draw is noted";
    backend->HoldBufferFencesForTest(true);
    EXPECT_EQ(write(), false) << "after a repeated draw";
    finishAndFence();
    backend->HoldBufferFencesForTest(false);
    EXPECT_EQ(write(), true);
    // A copy into the buffer, and one out of it.
    ASSERT_TRUE(backend->CopyBuffer(backend->GetBufferStorage(copySource), 0, indices, 0, sizeof three));
    backend->HoldBufferFencesForTest(true);
    EXPECT_EQ(write(), false) << "after a copy into the buffer";
    finishAndFence();
    backend->HoldBufferFencesForTest(false);
    EXPECT_EQ(write(), true);
    // Here the GPU only reads the buffer, yet a write in place must still wait, or the copy could
    // pick up some new bytes among the old.
    ASSERT_TRUE(backend->CopyBuffer(indices, 0, backend->GetBufferStorage(copySource), 0, sizeof three));
    backend->HoldBufferFencesForTest(true);
    EXPECT_EQ(write(), false) << "after a copy out of the buffer";
    // A read of the mapping waits only for a write into the buffer by the GPU or
    // the driver, never for a draw.
    const auto readWaits = [&] {
        // Returns how many waits this one read caused, and checks the bytes as well, so that a
        // read which skips a needed wait can fail in two ways.
        const std::uint64_t waits = stats.mappedBufferReadWaits;
        std::array<std::uint16_t, 3> got{};
        EXPECT_TRUE(backend->ReadBuffer(indices, 0, sizeof three, got.data()));
        EXPECT_EQ(got, (std::array<std::uint16_t, 3>{0, 1, 2}));
        return stats.mappedBufferReadWaits - waits;
    };
    EXPECT_EQ(readWaits(), 1u) << "after a write through the driver";
    ASSERT_TRUE(backend->Draw(pipeline, rt, &indexStream, streams, 1, &all, 1));
    // Two readers do not disturb each other, so the pending draw costs the read nothing.
    EXPECT_EQ(readWaits(), 0u) << "after a draw";
    ASSERT_TRUE(backend->CopyBuffer(backend->GetBufferStorage(copySource), 0, indices, 0, sizeof three));
    EXPECT_EQ(readWaits(), 1u) << "after a copy into the buffer";
    // The previous read already waited for the copy, and waiting again for the same work would be
    // wasted time.
    EXPECT_EQ(readWaits(), 0u) << "the copy has landed";
    backend->HoldBufferFencesForTest(false);
    EXPECT_EQ(gl::glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GLStorageDrawTest, SeveralWritesIntoAnIndexBufferTheGpuHoldsLandInOrderWithExactBounds) {
    // One frame's writes into a mapped index buffer while the fence after its draw
    // is taken as not signalled: all go through the driver, overlapping ones in the
    // order made, and afterwards the buffer holds the last bytes written everywhere
    // and the bound of every whole block is the plain largest index of those bytes.
    yq::test::LogCapture log;
    if (!backend->GetCaps().immutableBuffers)
        GTEST_SKIP() << "no immutable buffers: no lasting mappings";
    const Triangle triangle = MakeTriangle();
    ASSERT_NE(triangle.pipeline, nullptr) << log.Text();
    // Large enough for the writes below to overlap in several ways while staying on block borders.
    constexpr std::uint32_t kIndices = 4096; // 16 blocks of 256 16-bit indices
    std::vector<std::uint16_t> mirror(kIndices, 0);
    const ResourceHandle ib = Keep(backend->CreateBuffer(
        {GfxIBufferType::Index, ResourceUsage::Dynamic, kBufferUsageIndexBit, kIndices * 2, 0}, mirror.data(),
        "indices"));
    auto* indices = static_cast<BufferGL*>(backend->GetBufferStorage(ib));
    ASSERT_NE(indices, nullptr);
    ASSERT_NE(indices->GetWriteMapping(), nullptr);
    const VertexElement index{GfxVertexComponent::Index, GfxVertexComponentFormat::UInt16, 0, false};
    const VertexStreamBinding indexStream{ib.GetId(), ib.GetKey(), kIndices, 0, &index, 1, 2, 0, false};
    const VertexStreamBinding* streams[] = {&triangle.stream};
    const DrawRange first{0, 3, 0, 0, 0};
    backend->HoldBufferFencesForTest(true);
    ASSERT_TRUE(backend->Draw(triangle.pipeline, triangle.target, &indexStream, streams, 1, &first, 1)) << log.Text();
    // Copied before the writes, since the counters behind the returned reference go on changing.
    const DrawStatisticsGL before = backend->GetDrawStatistics();
    // Whole-block writes (block-aligned offsets and sizes) keep each block's bound
    // exact. Values: the write's number times 100 plus the index's place in it, so
    // that every write's bytes differ from those it overwrites.
    struct Write {
        std::uint32_t firstIndex, count;
    };
    // Later writes win where they overlap. At the end block 0 holds the seventh write, block 1 the
    // third, block 2 the second, blocks 3 and 4 the sixth, blocks 5 to 11 the fourth, blocks 12 to
    // 14 the first and block 15 the fifth. Two writes landing in the wrong order would leave the
    // wrong hundreds in at least one block.
    const Write writes[] = {{0, 4096}, {512, 1024}, {256, 256}, {1024, 2048}, {3840, 256}, {768, 512}, {0, 256}};
    std::uint16_t number = 0;
    for (const Write& w : writes) {
        ++number;
        std::vector<std::uint16_t> values(w.count);
        // Stepping by 7 modulo 97 passes through all values from 0 to 96 within any 97 indices in
        // a row. Each whole block thus has the largest value number * 100 + 96, such as 796 for
        // block 0, and it is not simply the last index written.
        for (std::uint32_t i = 0; i < w.count; ++i)
            values[i] = std::uint16_t(number * 100 + (i * 7) % 97);
        ASSERT_TRUE(backend->WriteBuffer(indices, 2ull * w.firstIndex, values.data(), 2ull * w.count, 0));
        std::copy(values.begin(), values.end(), mirror.begin() + w.firstIndex);
    }
    const DrawStatisticsGL& after = backend->GetDrawStatistics();
    // All seven writes must be counted as deferred; a single one made in place could be overtaken
    // by an earlier write still waiting in the driver.
    EXPECT_EQ(after.mappedBufferWritesDeferred - before.mappedBufferWritesDeferred, std::size(writes));
    EXPECT_EQ(after.mappedBufferWrites, before.mappedBufferWrites) << "none in place";
    // Read back as GL holds the bytes, and through the mapping (which waits for them).
    std::vector<std::uint8_t> expected(kIndices * 2);
    std::memcpy(expected.data(), mirror.data(), expected.size());
    EXPECT_EQ(GLBytes(indices), expected);
    std::vector<std::uint8_t> mapped(kIndices * 2);
    ASSERT_TRUE(backend->ReadBuffer(indices, 0, mapped.size(), mapped.data()));
    EXPECT_EQ(mapped, expected);
    IndexRangeTracker* tracker = indices->GetIndexTracker();
    // Checks for equality and not merely for a bound that is high enough: a whole-block write
    // replaces every index in the block, so nothing of the older, perhaps larger, values may
    // remain. Block n starts at byte 512 * n.
    for (std::uint32_t block = 0; block < kIndices / 256; ++block) {
        const std::uint16_t largest = *std::max_element(mirror.begin() + block * 256, mirror.begin() + block * 256 + 256);
        EXPECT_EQ(tracker->IndexBound(512ull * block, 256, 2), std::optional<std::uint32_t>(largest)) << "block " << block;
    }
    EXPECT_EQ(tracker->IndexBound(0, kIndices, 2),
              std::optional<std::uint32_t>(*std::max_element(mirror.begin(), mirror.end())));
    backend->HoldBufferFencesForTest(false);
    EXPECT_EQ(gl::glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GLStorageDrawTest, BaseInstanceIsEmulatedByRebindingOnlyWhenItChanges) {
    yq::test::LogCapture log;
    const ResourceHandle vs = Shader(ShaderType::Vertex,
                                     "in vec2 v_position0;\nin float v_data0;\n"
                                     "void main() { gl_Position = vec4(v_position0 * (1.0 + v_data0), 0.0, 1.0); }\n",
                                     "instanced");
    const ResourceHandle fs = Shader(ShaderType::Fragment, kColorFragment, "fs");
    const ResourceHandle target = ColorTarget("t");
    PipelineGL* pipeline = Pipeline(vs, fs, target, "instanced");
    ASSERT_NE(pipeline, nullptr) << log.Text();
    const float vertices[] = {-1, -1, 3, -1, -1, 3};
    // Nine floats give instances 0 to 8. All are zero, so the shader's factor is 1 and the
    // geometry does not depend on the instance.
    const float perInstance[9] = {};
    const std::uint16_t indices[] = {0, 1, 2};
    const ResourceHandle vb = Buffer(GfxIBufferType::Vertex, kBufferUsageVertexBit, vertices, sizeof vertices);
    const ResourceHandle instances = Buffer(GfxIBufferType::Vertex, kBufferUsageVertexBit, perInstance, sizeof perInstance);
    const ResourceHandle ib = Buffer(GfxIBufferType::Index, kBufferUsageIndexBit, indices, sizeof indices);
    const VertexElement position{GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec2, 0, false};
    const VertexElement data{GfxVertexComponent::Data0, GfxVertexComponentFormat::Float, 0, false};
    const VertexElement index{GfxVertexComponent::Index, GfxVertexComponentFormat::UInt16, 0, false};
    VertexStreamBinding stream{vb.GetId(), vb.GetKey(), 3, 0, &position, 1, 8, 0, false};
    // Nine elements 4 bytes apart that advance once per instance, as the last two values say, and
    // not once per vertex.
    VertexStreamBinding instanceStream{instances.GetId(), instances.GetKey(), 9, 0, &data, 1, 4, 1, true};
    VertexStreamBinding indexStream{ib.GetId(), ib.GetKey(), 3, 0, &index, 1, 2, 0, false};
    const VertexStreamBinding* streams[] = {&stream, &instanceStream};
    auto* rt = static_cast<RenderTargetGL*>(backend->GetRenderTargetStorage(target));
    // Limits the backend to base vertex draws, so a base instance has to be reached by moving the
    // attribute pointers even on a driver that has the native call.
    backend->SetDrawFeaturesForTest(DrawingCommandsBaseVertex); // no native base instance
    // The first two ranges are alike and must share one set-up. The third starts at instance 8, so
    // the per-instance attribute has to begin at byte 8 * 4 = 32.
    const DrawRange ranges[] = {{0, 3, 0, 1, 0}, {0, 3, 0, 1, 0}, {0, 3, 8, 1, 0}};
    static int instanced = 0, withBase = 0;
    instanced = withBase = 0;
    const auto realInstanced = gl::glDrawElementsInstanced;
    const auto realWithBase = gl::glDrawElementsInstancedBaseInstance;
    // Static because the wrapper below is a captureless lambda and cannot reach a local variable.
    static decltype(gl::glDrawElementsInstanced) forward = nullptr;
    forward = realInstanced;
    gl::glDrawElementsInstanced = [](GLenum m, GLsizei c, GLenum t, const void* o, GLsizei n) {
        ++instanced, forward(m, c, t, o, n);
    };
    // Counts without forwarding. A call here would already be a failure, as the feature was
    // switched off above.
    gl::glDrawElementsInstancedBaseInstance = [](GLenum, GLsizei, GLenum, const void*, GLsizei, GLuint) { ++withBase; };
    {
        CallCounter counter;
        EXPECT_TRUE(backend->Draw(pipeline, rt, &indexStream, streams, 2, ranges, 3)) << log.Text();
        // Two attributes set up once, then both rebound once for base instance 8.
        EXPECT_EQ(CallCounter::attribPointer, 4);
    }
    // Restored by hand, since CallCounter does not cover these two entry points. Left in place,
    // the wrappers would go on serving later draws.
    gl::glDrawElementsInstanced = realInstanced;
    gl::glDrawElementsInstancedBaseInstance = realWithBase;
    EXPECT_EQ(instanced, 3) << "every range draws with base instance 0";
    EXPECT_EQ(withBase, 0);
    // An instance range past the per-instance data is refused.
    const DrawRange beyond{0, 3, 8, 2, 0};
    // Base instance 8 with two instances needs elements 8 and 9, and the buffer ends at 8. The
    // range with a single instance above was the last that fits.
    EXPECT_FALSE(backend->Draw(pipeline, rt, &indexStream, streams, 2, &beyond, 1));
}

TEST_F(GLStorageDrawTest, BoolConstantsWidenToIntegers) {
    yq::test::LogCapture log;
    const ResourceHandle vs = Shader(ShaderType::Vertex, kVertex, "vs");
    const ResourceHandle fs = Shader(ShaderType::Fragment, kBoolFragment, "bools");
    const ResourceHandle target = ColorTarget("target");
    PipelineGL* pipeline = Pipeline(vs, fs, target, "bools");
    ASSERT_NE(pipeline, nullptr) << log.Text();
    const float vertices[] = {-1, -1, 3, -1, -1, 3};
    const ResourceHandle vb = Buffer(GfxIBufferType::Vertex, kBufferUsageVertexBit, vertices, sizeof vertices);
    const VertexElement position{GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec2, 0, false};
    VertexStreamBinding stream{vb.GetId(), vb.GetKey(), 3, 0, &position, 1, 8, 0, false};
    const VertexStreamBinding* streams[] = {&stream};
    const DrawRange range{0, 3, 0, 0, 0};
    backend->GetStateCache().UseProgram(pipeline->GetProgram()->glName);
    const ProgramUniform* flags = Uniform(*pipeline->GetProgram(), "u_flags");
    const ProgramUniform* pair = Uniform(*pipeline->GetProgram(), "u_pair");
    ASSERT_TRUE(flags && pair);
    // Values other than 0 and 1 are used on purpose: 5 and 7 have to count as true. GL takes
    // boolean uniforms as 32-bit integers, so passing these three bytes on unchanged would read 12
    // bytes and mix neighbouring flags.
    const std::uint8_t flagBytes[] = {0, 5, 1};
    const std::uint8_t pairBytes[] = {0, 7};
    EXPECT_TRUE(backend->BindConstant(*flags, flagBytes, sizeof flagBytes));
    EXPECT_TRUE(backend->BindConstant(*pair, pairBytes, sizeof pairBytes));
    EXPECT_FALSE(log.Contains("not yet implemented")) << log.Text();
    auto* rt = static_cast<RenderTargetGL*>(backend->GetRenderTargetStorage(target));
    gl::glViewport(0, 0, 64, 48);
    // A null index stream asks for a non-indexed draw, where the range counts vertices directly.
    ASSERT_TRUE(backend->Draw(pipeline, rt, nullptr, streams, 1, &range, 1)) << log.Text();
    EXPECT_EQ(ReadPixel(target, 5, 5), (std::array<std::uint8_t, 4>{0, 255, 255, 255}));
    // Non-indexed draws are checked as well: six vertices from a three-vertex buffer.
    const DrawRange tooMany{0, 6, 0, 0, 0};
    EXPECT_FALSE(backend->Draw(pipeline, rt, nullptr, streams, 1, &tooMany, 1));
    // A constant without data is refused.
    EXPECT_FALSE(backend->BindConstant(*flags, nullptr, 3));
}

TEST_F(GLStorageDrawTest, TexturesAreNormalisedAndTargetsClearBlitAndResize) {
    yq::test::LogCapture log;
    // Asks for more than the texture can have. A 256x128 image halves down to 1x1 in 9 levels, so
    // 20 become 9, and a 2D texture has depth 1 whatever was given.
    TextureDesc d{TextureType::Texture2D, PixelFormat::RGBA8888};
    d.width = 256;
    d.height = 128;
    d.depth = 8;
    d.mipLevels = 20;
    const ResourceHandle big = Keep(backend->CreateTexture(d, nullptr, false, "big"));
    ASSERT_TRUE(big.IsValid()) << log.Text();
    const TextureDesc& n = backend->GetTextureStorage(big)->GetDescription();
    EXPECT_EQ(n.mipLevels, 9u);
    EXPECT_EQ(n.depth, 1u);

    if (backend->GetCaps().pixelFormatSupported[std::size_t(PixelFormat::DXT1)]) {
        TextureDesc c{TextureType::Texture2D, PixelFormat::DXT1};
        c.width = 6;
        c.height = 6;
        c.mipLevels = 3;
        // DXT1 stores each 4x4 block in 8 bytes and rounds sizes up to whole blocks: 6x6 needs 2x2
        // blocks or 32 bytes, while the 3x3 and 1x1 levels need one block each. Dividing the texel
        // count would come out too small.
        const std::vector<std::uint8_t> blocks(48, 0x11); // 32 + 8 + 8 bytes
        EXPECT_TRUE(Keep(backend->CreateTexture(c, blocks.data(), false, "dxt")).IsValid());
        EXPECT_EQ(gl::glGetError(), GLenum(GL_NO_ERROR));
    }

    SamplerParams border;
    // Combines a border colour, anisotropy and comparison in one sampler, so the glGetError check
    // covers all of these parameters at once.
    border.wrappingModeS = TextureWrap::ClampToBorder;
    border.borderColor = SamplerBorderColor::WhiteOpaqueInt;
    border.filtering = TextureFiltering::Anisotropic;
    border.maxAnisotropy = 4.0f;
    border.compareEnable = true;
    EXPECT_TRUE(Keep(backend->CreateSampler(border, "border")).IsValid());
    EXPECT_EQ(gl::glGetError(), GLenum(GL_NO_ERROR));

    const ResourceHandle a = ColorTarget("a");
    const ResourceHandle b = ColorTarget("b");
    auto* ra = backend->GetRenderTargetStorage(a);
    auto* rb = backend->GetRenderTargetStorage(b);
    ASSERT_TRUE(ra && rb) << log.Text();
    ClearValues red;
    red.colors[0] = {1, 0, 0, 1};
    // The mask also names depth, which this target lacks. The clear must still succeed on the
    // attachment that is there.
    EXPECT_TRUE(backend->ClearRenderTarget(ra, RTAttachmentColor0 | RTAttachmentDepth, red));
    // Blue first, so that the red found after the blit can only have come from the other target.
    EXPECT_TRUE(backend->ClearRenderTargetColor(rb, {0, 0, 1, 1}));
    EXPECT_EQ(ReadPixel(b, 3, 3), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
    EXPECT_TRUE(backend->BlitRenderTarget(ra, rb, {0, 0, 64, 48}, {0, 0, 64, 48}, RTAttachmentColor0));
    EXPECT_EQ(ReadPixel(b, 3, 3), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_FALSE(backend->BlitRenderTargetColor(nullptr, rb, {}, {}));

    // The revision lets users of a target notice that its GL objects were replaced. It must stay
    // put when nothing changed and rise by exactly one for a real resize.
    const std::uint64_t revision = ra->GetRevision();
    EXPECT_TRUE(ra->Resize(64, 48)) << "the current size needs no work";
    EXPECT_EQ(ra->GetRevision(), revision);
    ASSERT_TRUE(ra->Resize(32, 24)) << log.Text();
    EXPECT_EQ(ra->GetDescription().width, 32u);
    EXPECT_EQ(ra->GetRevision(), revision + 1);
    // The resize must reach the attached texture as well; a description that changed alone would
    // no longer match the storage behind it.
    EXPECT_EQ(ra->GetAttachmentTexture(RTAttachmentColor0)->GetDescription().width, 32u);
    EXPECT_TRUE(backend->ClearRenderTargetColor(ra, {0, 1, 0, 1}));
    // Pixel (31, 23) is the last one of the new size, so the clear is shown to cover all of the
    // resized target.
    EXPECT_EQ(ReadPixel(a, 31, 23), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
    EXPECT_EQ(gl::glGetError(), GLenum(GL_NO_ERROR));
}

// A framebuffer name leads back to the handle of the target that owns it while
// that target's handle lives; once its last handle is given back (its storage not
// yet collected) the caller's name becomes the window's framebuffer and the
// answer is empty. Names no target owns give an empty handle and stay as they are.
TEST_F(GLStorageDrawTest, FramebufferNamesLeadBackToTheirLiveTarget) {
    yq::test::LogCapture log;
    TextureDesc d{TextureType::Texture2D, PixelFormat::RGBA8888};
    d.width = d.height = 16;
    // Not passed to Keep, unlike in the other tests, because this test must be able to give up the
    // last handle of the target itself.
    ResourceHandle texture = backend->CreateTexture(d, nullptr, false, "owner colour");
    const std::array<ResourceHandle, 1> textures{texture};
    ResourceHandle owner = backend->CreateRenderTarget(RenderTargetDesc{16, 16, 1, 0, RTAttachmentColor0}, textures,
                                                       "framebuffer owner");
    auto* storage = static_cast<RenderTargetGL*>(backend->GetRenderTargetStorage(owner));
    ASSERT_NE(storage, nullptr) << log.Text();
    const GLuint name = storage->GetFramebuffer();
    ASSERT_NE(name, 0u);

    // The lookup takes the name by reference and may change it, so each question starts from a
    // fresh variable.
    GLuint asked = name;
    ResourceHandle found = backend->FindRenderTargetByFramebuffer(asked);
    EXPECT_TRUE(found.IsValid());
    EXPECT_EQ(found.GetId(), owner.GetId());
    EXPECT_EQ(asked, name) << "a live owner leaves the name alone";
    // Name 0 is the window's framebuffer, and the other lies far above the names in use here.
    // Neither has an owner, and neither may be rewritten.
    for (const GLuint unowned : {GLuint(0), GLuint(name + 1000)}) {
        GLuint other = unowned;
        EXPECT_FALSE(backend->FindRenderTargetByFramebuffer(other).IsValid());
        EXPECT_EQ(other, unowned);
    }

    // The lookup's result is a handle to the same target and keeps it alive too, so both have to
    // go before the target counts as released.
    found.Reset();
    owner.Reset();
    asked = name;
    EXPECT_FALSE(backend->FindRenderTargetByFramebuffer(asked).IsValid());
    EXPECT_EQ(asked, 0u) << "the window's framebuffer stands in for a released target";
    // Runs the collection that destroys released storage. Before it the name was known but its
    // owner was gone, and the answer was 0; after it the name means nothing to the backend and is
    // handed back as it was.
    backend->Update();
    asked = name;
    EXPECT_FALSE(backend->FindRenderTargetByFramebuffer(asked).IsValid());
    EXPECT_EQ(asked, name) << "a collected target's name is no longer known";
}

TEST_F(GLStorageDrawTest, TargetViewsAreCheckedBeforeAnyFramebufferExists) {
    yq::test::LogCapture log;
    const auto texture = [&](PixelFormat format, std::uint32_t size, std::uint32_t mips, std::string_view name) {
        TextureDesc d{TextureType::Texture2D, format};
        d.width = d.height = size;
        d.mipLevels = mips;
        return Keep(backend->CreateTexture(d, nullptr, false, name));
    };
    const ResourceHandle color = texture(PixelFormat::RGBA8888, 512, 2, "color");
    const ResourceHandle depth24 = texture(PixelFormat::Depth24, 256, 1, "depth24");
    const ResourceHandle depthStencil = texture(PixelFormat::Depth24Stencil8, 256, 1, "ds");
    ASSERT_TRUE(color.IsValid() && depth24.IsValid() && depthStencil.IsValid()) << log.Text();
    // Every view is recorded as 256x256, so an attachment whose chosen level has another size does
    // not fit. Returns whatever the backend answers; a refused combination shows as an invalid
    // handle.
    const auto views = [&](std::vector<std::pair<std::uint64_t, ResourceHandle>> list, std::uint32_t level) {
        RenderTargetViewsRecord r;
        r.width = r.height = 256;
        for (auto& [bit, h] : list) {
            // The level applies to colour entries only. Depth entries use level 0, since the depth
            // textures here have a single level, and this allows a colour view of level 1 to stand
            // beside them.
            r.entries.push_back({bit, h.GetId(), bit & (RTAttachmentDepth | RTAttachmentDepthAndStencil) ? 0 : level, 0});
            r.textures.push_back(h);
        }
        r.name = "views";
        return backend->CreateRenderTargetViews(r);
    };
    // Colour at level 1 of a 512-texel texture is a 256-texel view.
    RenderTargetRef ok = views({{RTAttachmentColor0, color}, {RTAttachmentDepthAndStencil, depthStencil}}, 1);
    ASSERT_TRUE(ok.handle.IsValid()) << log.Text();
    EXPECT_EQ(ok.storage->GetDescription().attachments, RTAttachmentColor0 | RTAttachmentDepthAndStencil);
    EXPECT_TRUE(backend->ClearRenderTargetColor(ok.storage, {1, 1, 0, 1}));
    EXPECT_FALSE(views({{RTAttachmentColor0, color}}, 0).handle.IsValid()) << "level 0 is 512 texels";
    EXPECT_FALSE(views({{RTAttachmentDepthAndStencil, depth24}}, 0).handle.IsValid()) << "no stencil in Depth24";
    // The reverse of the case before: a format with stencil must be attached as depth and stencil
    // together, not as depth alone.
    EXPECT_FALSE(views({{RTAttachmentDepth, depthStencil}}, 0).handle.IsValid());
    EXPECT_FALSE(views({{RTAttachmentColor0, depth24}}, 0).handle.IsValid()) << "a depth format as colour";
    // Two views for one attachment point, though each is valid on its own.
    EXPECT_FALSE(views({{RTAttachmentColor0, color}, {RTAttachmentColor0, color}}, 1).handle.IsValid());
    // Both entries claim the depth attachment, the second by way of its combined format.
    EXPECT_FALSE(views({{RTAttachmentDepth, depth24}, {RTAttachmentDepthAndStencil, depthStencil}}, 0).handle.IsValid());
    EXPECT_FALSE(views({{RTAttachmentColor0, color}}, 2).handle.IsValid()) << "the texture has two levels";
    // The refusals above must come from the backend's own checks. A framebuffer tried with these
    // attachments could have left a GL error behind.
    EXPECT_EQ(gl::glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GLStorageDrawTest, StagedUploadsUseTheRingAndKeepIndexChecks) {
    yq::test::LogCapture log;
    backend->SetUploadStagingForTest(true);
    std::vector<std::uint8_t> payload(1000, 0);
    // The ring has four places, so five frames see 0, 1, 2, 3 and then 0 again. The index moves on
    // once per begin and end pair.
    for (int frame = 0; frame < 5; ++frame) {
        EXPECT_EQ(backend->GetStagingRingIndex(), std::uint32_t(frame % 4));
        ASSERT_TRUE(backend->BeginStagedUploads(payload.data(), payload.size()));
        backend->EndStagedUploads();
    }
    // First and last occurrence being the same place means the text appears once; the next check
    // makes sure it appears at all.
    EXPECT_EQ(log.Text().find("first staged frame"), log.Text().rfind("first staged frame")) << "logged once";
    EXPECT_TRUE(log.Contains("info|RenderUploadStaging: first staged frame (1000 bytes;"));

    const ResourceHandle target = ColorTarget("t");
    // The payload is still all zeros here, so the vertices lie at the origin and the 32 indices
    // are all 0.
    const ResourceHandle vb = Buffer(GfxIBufferType::Vertex, kBufferUsageVertexBit, payload.data(), 24);
    const ResourceHandle ib = Buffer(GfxIBufferType::Index, kBufferUsageIndexBit, payload.data(), 64);
    BufferBase* indices = backend->GetBufferStorage(ib);
    TextureDesc d{TextureType::Texture2D, PixelFormat::RGBA16f};
    d.width = 2;
    d.height = 2;
    TextureBase* texture = nullptr;
    Keep(backend->CreateTextureWithStorage(d, nullptr, "half", &texture));
    ASSERT_NE(texture, nullptr);

    // Index bytes 0,1,9 at payload offset 936: staged into the index buffer, the
    // draw is checked against them as after a direct write.
    const std::uint16_t bad[] = {0, 1, 9};
    std::memcpy(payload.data() + 936, bad, sizeof bad);
    ASSERT_TRUE(backend->BeginStagedUploads(payload.data(), payload.size()));
    // Byte 960 plus 64 ends at 1024, past the 1000 bytes staged. The copy below from 936 ends
    // exactly at 1000 and is the last that fits.
    EXPECT_FALSE(backend->CopyStagedToBuffer(indices, 0, 960, 64)) << "past the payload's end";
    EXPECT_TRUE(backend->CopyStagedToBuffer(indices, 0, 936, 64));
    const TextureRegion all{0, 2, 0, 2, 0, 1};
    // Offset 12 is a multiple of a float's 4 bytes but not of the 16 bytes of an RGBA32f texel,
    // and it is refused; the same region from offset 16 is accepted. Its size is 2 * 2 * 16 = 64
    // bytes.
    EXPECT_FALSE(backend->WriteTextureFromStaging(texture, 0, all, PixelFormat::RGBA32f, 12, 64)) << "unaligned";
    EXPECT_TRUE(backend->WriteTextureFromStaging(texture, 0, all, PixelFormat::RGBA32f, 16, 64));
    EXPECT_FALSE(backend->WriteTextureFromStaging(texture, 0, all, PixelFormat::RGBA8888, 16, 16))
        << "a format the texture does not hold is refused from the unpack buffer";
    // Ends staging before the direct writes. While an unpack buffer is bound, GL reads a pixel
    // pointer as an offset into that buffer and not as client memory.
    backend->EndStagedUploads();
    const std::vector<std::uint8_t> bytes(16, 0);
    EXPECT_TRUE(backend->WriteTexture(texture, 0, all, PixelFormat::RGBA8888, bytes.data(), bytes.size(), 0))
        << "directly the driver converts";
    // The region needs 64 bytes in this format and the vector has 16. Passing it on would let the
    // driver read past its end.
    EXPECT_FALSE(backend->WriteTexture(texture, 0, all, PixelFormat::RGBA32f, bytes.data(), bytes.size(), 0))
        << "fewer bytes than the region needs";

    const ResourceHandle vs = Shader(ShaderType::Vertex, kVertex, "vs");
    const ResourceHandle fs = Shader(ShaderType::Fragment, kColorFragment, "fs");
    PipelineGL* pipeline = Pipeline(vs, fs, target, "staged");
    ASSERT_NE(pipeline, nullptr) << log.Text();
    const VertexElement position{GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec2, 0, false};
    const VertexElement index{GfxVertexComponent::Index, GfxVertexComponentFormat::UInt16, 0, false};
    VertexStreamBinding stream{vb.GetId(), vb.GetKey(), 3, 0, &position, 1, 8, 0, false};
    VertexStreamBinding indexStream{ib.GetId(), ib.GetKey(), 3, 0, &index, 1, 2, 0, false};
    const VertexStreamBinding* streams[] = {&stream};
    const DrawRange range{0, 3, 0, 0, 0};
    auto* rt = static_cast<RenderTargetGL*>(backend->GetRenderTargetStorage(target));
    // Refused because of index 9, which came in through the staging buffer. The index checks
    // therefore have to follow staged copies just as they follow WriteBuffer.
    EXPECT_FALSE(backend->Draw(pipeline, rt, &indexStream, streams, 1, &range, 1));
    // Orphaning takes the whole buffer only.
    log.Clear();
    // Null data means orphaning, and 32 is only half of the buffer's 64 bytes. Replacing the store
    // would lose the other half, so the request is refused.
    EXPECT_FALSE(backend->WriteBuffer(indices, 0, nullptr, 32, 0));
    EXPECT_TRUE(log.Contains("error|expected whole buffer to be orphaned"));
    EXPECT_TRUE(backend->WriteBuffer(indices, 0, nullptr, 64, 0));
    EXPECT_TRUE(backend->Draw(pipeline, rt, &indexStream, streams, 1, &range, 1)) << "orphaned bytes read as 0";
    // A mapped write keeps the copy as well.
    EXPECT_TRUE(backend->WriteBuffer(indices, 0, bad, sizeof bad, 2));
    // The draw accepted just before must not be taken as still valid: the write has put index 9
    // back in the meantime.
    EXPECT_FALSE(backend->Draw(pipeline, rt, &indexStream, streams, 1, &range, 1));
    EXPECT_EQ(gl::glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GLStorageDrawTest, ReleasedResourcesLeaveWithTheirPrograms) {
    {
        // The inner scope ends these local handles. The resources then depend on the fixture's
        // kept handles alone, which is why the counts below still show one pipeline and two
        // shaders.
        const ResourceHandle vs = Shader(ShaderType::Vertex, kVertex, "vs");
        const ResourceHandle fs = Shader(ShaderType::Fragment, kColorFragment, "fs");
        ASSERT_NE(Pipeline(vs, fs, ColorTarget("t"), "p"), nullptr);
    }
    const ResourceCountersSnapshot before = backend->GetCounters();
    EXPECT_EQ(before.pipelines, 1u);
    EXPECT_EQ(before.shaders, 2u);
    // Drops the last handles. The storage is not destroyed at this point but when the backend
    // collects it in Update, so the counters are read only after that.
    handles.clear();
    backend->Update();
    backend->Update();
    const ResourceCountersSnapshot after = backend->GetCounters();
    EXPECT_EQ(after.pipelines, 0u);
    EXPECT_EQ(after.shaders, 0u);
    EXPECT_EQ(after.textures, 0u);
    EXPECT_EQ(after.renderTargets, 0u);
    EXPECT_EQ(backend->GetProgramCache().GetProgramCount(), 0u) << "the program went with its last pipeline";
}

// An FXAA pass pipeline: the program is matched against the pass's record, its
// texture gets its unit and an immutable sampler; an undeclared uniform refuses it.
TEST_F(GLStorageDrawTest, FullscreenPassPipelinesMatchTheirRecord) {
    yq::test::LogCapture log;
    const ResourceHandle vs = Shader(ShaderType::Vertex, kVertex, "vs");
    // Every uniform takes part in the output. One that did not could be removed by the linker, and
    // the program would then no longer show all the names its record expects.
    const std::string fxaa =
        "precision mediump float;\nuniform sampler2D c_framebuffer;\nuniform vec2 fxaaQualityRcpFrame;\n"
        "uniform float fxaaQualitySubpix;\nuniform float fxaaQualityEdgeThreshold;\n"
        "uniform float fxaaQualityEdgeThresholdMin;\nout vec4 o_color;\nvoid main() {\n"
        "  o_color = texture(c_framebuffer, fxaaQualityRcpFrame) * fxaaQualitySubpix +\n"
        "            vec4(fxaaQualityEdgeThreshold, fxaaQualityEdgeThresholdMin, 0.0, 1.0); }\n";
    const ResourceHandle fs = Shader(ShaderType::Fragment, fxaa, "fxaa");
    const ResourceHandle target = ColorTarget("fxaa target");
    // Like the fixture's Pipeline, but it sets a fullscreen kind, which is what has the program
    // matched against a pass record. It returns the handle and not the storage, so a refusal can
    // be checked directly.
    const auto make = [&](const ResourceHandle& fragment, std::string_view name) {
        PipelineDesc desc;
        desc.shaderIds[0] = vs.GetId();
        desc.shaderIds[1] = fragment.GetId();
        desc.renderTargetId = target.GetId();
        desc.fullscreenKind = 3;
        desc.vertexLayouts.push_back(
            {{{GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec2, 0, false}}, 8, 0, false});
        const std::array<ResourceHandle, 5> shaders{vs, fragment, {}, {}, {}};
        return Keep(backend->CreatePipeline(desc, shaders, target, name));
    };
    const ResourceHandle pass = make(fs, "FXAA");
    ASSERT_TRUE(pass.IsValid()) << log.Text();
    const auto* storage = static_cast<PipelineGL*>(backend->GetPipelineStorage(pass));
    ASSERT_NE(storage, nullptr);
    const SampledPipelineBinder* binder = storage->GetSampledBinder();
    ASSERT_NE(binder, nullptr);
    // The pass reads one texture, so only the first place holds a sampler.
    EXPECT_TRUE(binder->samplers[0].IsValid());
    EXPECT_NE(binder->samplerStorages[0], nullptr);
    EXPECT_FALSE(binder->samplers[1].IsValid());
    // The four plain uniforms: the frame size reciprocal, the subpixel value and the two edge
    // thresholds. The texture is not among them.
    EXPECT_EQ(binder->constants.size(), 4u);

    // Declares u_other, which the pass does not know. Accepting it would leave a uniform that
    // nobody ever sets.
    const std::string extra = "precision mediump float;\nuniform sampler2D c_framebuffer;\nuniform float u_other;\n"
                              "out vec4 o_color;\nvoid main() { o_color = texture(c_framebuffer, vec2(u_other)); }\n";
    EXPECT_FALSE(make(Shader(ShaderType::Fragment, extra, "extra"), "FXAA extra").IsValid());
    EXPECT_TRUE(log.Contains("Render pipeline layout rejected for 'c_framebuffer'")) << log.Text();
}

// With the renderer's statistics attached, writes are counted by name and kind,
// with their times; an orphaning write counts as one.
TEST_F(GLStorageDrawTest, UploadsAreCountedIntoTheRendererStatistics) {
    RenderStats stats;
    backend->SetRenderStatistics(&stats);
    const std::vector<std::uint16_t> indices(64, 3);
    // Created without data while statistics are attached. Creation is not a write, so the total
    // below stays at the two WriteBuffer calls.
    const ResourceHandle ib = Buffer(GfxIBufferType::Index, kBufferUsageIndexBit, nullptr, 128);
    BufferBase* storage = backend->GetBufferStorage(ib);
    ASSERT_TRUE(backend->WriteBuffer(storage, 0, indices.data(), 128, 0));
    // An orphaning call counts as a write but uploads nothing: the byte total stays at 128, the 64
    // indices of 2 bytes written before it.
    ASSERT_TRUE(backend->WriteBuffer(storage, 0, nullptr, 128, 0));
    TextureDesc t{TextureType::Texture2D, PixelFormat::RGBA8888};
    t.width = 4;
    t.height = 4;
    const ResourceHandle tex = Keep(backend->CreateTexture(t, nullptr, false, "counted"));
    const std::vector<std::uint8_t> pixels(64, 255);
    ASSERT_TRUE(backend->WriteTexture(backend->GetTextureStorage(tex), 0, TextureRegion{0, 4, 0, 4, 0, 1},
                                      PixelFormat::RGBA8888, pixels.data(), pixels.size(), 0));
    backend->SetRenderStatistics(nullptr);
    // Made after detaching, so the expected two writes also show that the backend no longer
    // touches the local statistics.
    ASSERT_TRUE(backend->WriteBuffer(storage, 0, indices.data(), 128, 0)); // statistics off

    EXPECT_EQ(stats.bufferWrites, 2u);
    EXPECT_EQ(stats.bufferUploadBytes, 128u);
    const UploadStats& named = stats.buffers.at("indices");
    EXPECT_EQ(named.writes, 2u);
    EXPECT_EQ(named.orphans, 1u);
    EXPECT_EQ(named.type, std::uint32_t(GfxIBufferType::Index));
    // Zero is allowed, because a small write can be shorter than the clock can measure.
    EXPECT_GE(named.cpuMs, 0.0);
    EXPECT_EQ(stats.buffersByType[std::size_t(GfxIBufferType::Index)].bytes, 128u);
    EXPECT_EQ(stats.textureWrites, 1u);
    EXPECT_EQ(stats.textureUploadBytes, 64u);
    EXPECT_EQ(stats.textures.at("counted").bytes, 64u);
}

// Explicit views of a layered texture: one chosen layer, every layer, multiview
// where the driver has it, and the refusals of impossible views.
TEST_F(GLStorageDrawTest, RenderTargetStorageTakesExplicitLayersAndMultiview) {
    TextureDesc t{TextureType::Texture2DArray, PixelFormat::RGBA8888};
    t.width = 64;
    t.height = 48;
    t.layers = 3;
    const ResourceHandle array = Keep(backend->CreateTexture(t, nullptr, false, "layers"));
    TextureBase* storage = backend->GetTextureStorage(array);
    ASSERT_NE(storage, nullptr);
    const std::array<TextureBase*, 1> textures{storage};
    const RenderTargetDesc desc{64, 48, 1, 0, RTAttachmentColor0};
    // With three layers the valid numbers are 0 to 2, so 2 is the last one and 3 the first past
    // the end. Level 1 is out of range too, since the texture has a single level.
    const std::array<std::uint32_t, 1> layer2{2}, layer3{3}, level1{1};

    auto one = backend->CreateRenderTargetStorage(desc, textures, "layer 2", layer2, false, {});
    ASSERT_TRUE(one);
    const AttachmentEntry& single = static_cast<RenderTargetGL&>(*one).Attachments()[0];
    EXPECT_EQ(single.layer, 2u);
    // One chosen layer is attached like a plain 2D image. Were it marked as layered, the
    // framebuffer would cover the whole array.
    EXPECT_FALSE(single.layered);
    EXPECT_EQ(single.layerCount, 1u);

    // An empty layer list means the whole array, here all three layers as one layered attachment.
    auto all = backend->CreateRenderTargetStorage(desc, textures, "all layers", {}, false, {});
    ASSERT_TRUE(all);
    EXPECT_TRUE(static_cast<RenderTargetGL&>(*all).Attachments()[0].layered);
    EXPECT_EQ(static_cast<RenderTargetGL&>(*all).Attachments()[0].layerCount, 3u);

    EXPECT_FALSE(backend->CreateRenderTargetStorage(desc, textures, "past", layer3, false, {})) << "no fourth layer";
    EXPECT_FALSE(backend->CreateRenderTargetStorage(desc, textures, "level", {}, false, level1)) << "one mip level";
    // Multiview hands out the layers to the views itself, so naming a layer at the same time
    // contradicts it.
    EXPECT_FALSE(backend->CreateRenderTargetStorage(desc, textures, "both", layer2, true, {}))
        << "multiview with an explicit layer";
    auto views = backend->CreateRenderTargetStorage(desc, textures, "multiview", {}, true, {});
    // The extension's entry point is null when the driver does not offer it. Both outcomes are
    // tested, so on such a driver the request must be refused and not quietly become an ordinary
    // layered target.
    if (gl::glFramebufferTextureMultiviewOVR) {
        ASSERT_TRUE(views);
        EXPECT_TRUE(static_cast<RenderTargetGL&>(*views).Attachments()[0].multiview);
    } else {
        EXPECT_FALSE(views) << "no multiview on this driver";
    }
}

} // namespace
} // namespace yq::render
