// The frame constant arena on a real GL context (run under xvfb-run on Mesa):
// blocks land at aligned offsets of a "Recorded frame constants" buffer whose
// bytes read back as stored, and a busy slot waits for its fence.

#include "GLBackendFixture.h"

#include "Core/System/SDLPlatform.h"
#include "Render/Backend/OpenGL/BackendGL.h"
#include "Render/Backend/OpenGL/ConstantArenaGL.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace yq::render {
namespace {

class GLConstantArenaTest : public test::GLBackendFixture {
protected:
    void SetUp() override {
        OpenBackend("GL arena test");
    }
    std::vector<std::uint8_t> Read(std::uint32_t buffer, std::uint32_t offset, std::uint32_t size) {
        std::vector<std::uint8_t> out(size);
        gl::glBindBuffer(GL_COPY_READ_BUFFER, buffer);
        const void* mapped = gl::glMapBufferRange(GL_COPY_READ_BUFFER, offset, size, GL_MAP_READ_BIT);
        if (mapped)
            std::memcpy(out.data(), mapped, size);
        gl::glUnmapBuffer(GL_COPY_READ_BUFFER);
        gl::glBindBuffer(GL_COPY_READ_BUFFER, 0);
        return out;
    }
};

TEST_F(GLConstantArenaTest, BlocksReadBackAtTheirPlacements) {
    FenceRing fences;
    ConstantArenaDeviceGL device(*backend, fences);
    ASSERT_GE(device.Alignment(), 1u);
    FrameConstantTable table;
    table.Reset(1 << 16, 64, 2);
    std::vector<std::uint8_t> a(16, 0x11), b(48, 0x22);
    ConstantBlockBinding bindings[2];
    bindings[0].blockId = table.Store({7, 0, 16}, a.data());
    bindings[0].key = 7, bindings[0].size = 16;
    bindings[1].blockId = table.Store({8, 1, 48}, b.data());
    bindings[1].key = 8, bindings[1].binding = 1, bindings[1].size = 48;
    const std::span<const ConstantBlockBinding> groups[] = {bindings};

    ConstantArena arena;
    ASSERT_TRUE(arena.UploadFrameConstants(device, table, groups, 1));
    const ConstantPlacement* pa = arena.Placement(bindings[0]);
    const ConstantPlacement* pb = arena.Placement(bindings[1]);
    ASSERT_TRUE(pa && pb);
    EXPECT_EQ(pa->buffer, pb->buffer);
    EXPECT_EQ(pb->offset % device.Alignment(), 0u);
    EXPECT_EQ(Read(pa->buffer, pa->offset, 16), a);
    EXPECT_EQ(Read(pb->buffer, pb->offset, 48), b);
    EXPECT_EQ(arena.Counters().allocations, 1u);

    // Serial 17 shares slot 1 with serial 1, whose fence has not completed.
    EXPECT_FALSE(arena.UploadFrameConstants(device, table, groups, 17));
    arena.Release();
}

} // namespace
} // namespace yq::render
