// Re-initialising a renderer: the renderer takes whatever the back-end factory
// made as its back end, so a failed re-initialisation leaves it without one (the
// previous back end is destroyed) rather than silently keeping the old device.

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

} // namespace
} // namespace yq::render
