// Re-initialising a renderer: the renderer takes whatever the back-end factory
// made as its back end, so a failed re-initialisation leaves it without one (the
// previous back end is destroyed) rather than silently keeping the old device.

#include "Render/PreRender/PreRender.h"
#include "Render/Renderer.h"

#include <gtest/gtest.h>

namespace yq::render {
namespace {

TEST(RendererReinitTest, FailedInitLeavesNoBackEnd) {
    RendererSettings null;
    null.type = BackendType::Null;
    auto renderer = Renderer::Create(null);
    ASSERT_TRUE(renderer);
    ASSERT_TRUE(renderer->HasBackend());

    RendererSettings failing = null;
    failing.type = BackendType::Unknown;
    EXPECT_FALSE(renderer->Init(failing));
    EXPECT_FALSE(renderer->HasBackend());

    // A later successful Init gives it a back end again.
    EXPECT_TRUE(renderer->Init(null));
    EXPECT_TRUE(renderer->HasBackend());
}

// A renderer left without a back end is still a renderer the context can be bound
// to: the context then has no back end, nothing to create through, and refuses
// creations instead of reaching for a device that is gone.
TEST(RendererReinitTest, AContextBoundAfterAFailedInitHasNoBackEnd) {
    RendererSettings null;
    null.type = BackendType::Null;
    auto renderer = Renderer::Create(null);
    ASSERT_TRUE(renderer);
    RendererSettings failing = null;
    failing.type = BackendType::Unknown;
    ASSERT_FALSE(renderer->Init(failing));
    EXPECT_EQ(renderer->FindBackend(), nullptr);

    RendererContext ctx;
    ctx.SetRenderer(renderer.get());
    EXPECT_EQ(ctx.renderer, renderer.get());
    EXPECT_EQ(ctx.backend, nullptr);
    EXPECT_EQ(ctx.backendType, BackendType::Unknown);
    ctx.AttachBackend(ctx.backend);
    EXPECT_EQ(ctx.resourceFactory, nullptr);
    EXPECT_FALSE(ctx.CreateShader(ShaderRecord{ShaderType::Vertex, "void main() {}", "vs"}).IsValid());
    ctx.SetRenderer(nullptr);
}

} // namespace
} // namespace yq::render
