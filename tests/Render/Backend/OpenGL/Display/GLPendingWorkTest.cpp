// The OpenGL back end's pending work on a real context (run under xvfb-run on Mesa):
// creations queued for the render thread (uploads with their data) are pending work
// until the owner's service has created them; an idle back end reports none.

#include "GLBackendFixture.h"

#include "Render/Backend/OpenGL/BackendGL.h"

#include <gtest/gtest.h>

#include <vector>

namespace yq::render {
namespace {

class GLPendingWorkTest : public test::GLBackendFixture {
protected:
    void SetUp() override { OpenBackend("GL pending work test"); }
};

TEST_F(GLPendingWorkTest, QueuedUploadsArePendingUntilTheOwnerCreatesThem) {
    if (!Ready())
        return;
    backend->ServiceOwner();
    EXPECT_EQ(backend->HasPendingWork(), 0u) << "a fresh back end has nothing in flight";

    BufferDesc buffer{GfxIBufferType::Vertex, ResourceUsage::Static, 0x80, 16, 0};
    const ResourceHandle queuedBuffer =
        Keep(backend->EnqueueBuffer(BufferCreateRecord{buffer, std::vector<std::uint8_t>(16, 7), "queued", 0, {}}));
    TextureCreateRecord texture;
    texture.desc = TextureDesc{TextureType::Texture2D, PixelFormat::RGBA8888};
    texture.desc.width = texture.desc.height = 4;
    texture.desc.mipLevels = 1;
    texture.dataFormat = PixelFormat::RGBA8888;
    texture.data.assign(4 * 4 * 4, 200);
    texture.name = "queued";
    const ResourceHandle queuedTexture = Keep(backend->EnqueueTexture(std::move(texture)));
    ASSERT_EQ(queuedBuffer.GetState(), ResourceState::Pending);
    ASSERT_EQ(queuedTexture.GetState(), ResourceState::Pending);
    EXPECT_NE(backend->HasPendingWork(), 0u) << "two uploads wait for the render thread";

    backend->ServiceOwner();
    EXPECT_EQ(queuedBuffer.GetState(), ResourceState::Ready);
    EXPECT_EQ(queuedTexture.GetState(), ResourceState::Ready);
    EXPECT_EQ(backend->HasPendingWork(), 0u) << "created: nothing left in flight";
}

} // namespace
} // namespace yq::render
