// Shader creation through the pre-render context: a shader without source text is
// refused by the context itself, whichever back end is attached, so no back end is
// ever asked to make (or reserve) a shader from nothing.

#include "Render/PreRender/PreRender.h"
#include "Render/Renderer.h"

#include <gtest/gtest.h>

namespace yq::render {
namespace {

RendererSettings NullSettings() {
    RendererSettings s;
    s.type = BackendType::Null;
    return s;
}

TEST(ShaderCreationTest, EmptySourceIsRefusedOnTheImmediateBackEnd) {
    auto renderer = Renderer::Create(NullSettings());
    ASSERT_TRUE(renderer);
    RendererContext ctx;
    ctx.SetRenderer(renderer.get());
    ctx.AttachBackend(ctx.backend);
    ASSERT_NE(ctx.resourceFactory, nullptr);
    ASSERT_FALSE(ctx.RecordsIntoFrames());

    // A real source is created at once: the back end itself is able to make shaders.
    ResourceHandle made = ctx.CreateShader(ShaderRecord{ShaderType::Vertex, "void main() {}", "vs"});
    EXPECT_TRUE(made.IsValid());

    struct Case {
        ShaderType stage;
        const char* name;
    };
    for (const Case& c : {Case{ShaderType::Vertex, "empty vertex"}, Case{ShaderType::Fragment, "empty fragment"}}) {
        ResourceHandle h = ctx.CreateShader(ShaderRecord{c.stage, std::string(), c.name});
        EXPECT_FALSE(h.IsValid()) << c.name;
    }

    made.Release();
    ctx.AttachBackend(nullptr);
    ctx.SetRenderer(nullptr);
}

} // namespace
} // namespace yq::render
