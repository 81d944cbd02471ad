// The front end's voxel pools on the Null back end: pool textures made on their first
// use, and the geometry storage that holds the top of the pool's range and grows
// downwards as chunks arrive, with draw ranges moved into it.

#include "Studio/Korvane/VArezedObjectFrontEnd.h"

#include "Core/Image/Image.h"
#include "Render/Backend/Null/BackendNull.h"
#include "Render/PreRender/PreRender.h"

#include <gtest/gtest.h>

#include <vector>

namespace yq::studio {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t(1) << 20;

// The front end with its buffer copies noted (source size, destination offset).
class CopyNotingPreRender final : public render::PreRender {
public:
    struct Copy {
        std::uint64_t size, to;
        bool operator==(const Copy&) const = default;
    };
    std::vector<Copy> copies;
    bool CopyBuffer(const render::ResourceHandle& s, std::uint64_t so, const render::ResourceHandle& d,
                    std::uint64_t doff, std::uint64_t size) override {
        copies.push_back({size, doff});
        return PreRender::CopyBuffer(s, so, d, doff, size);
    }
};

class VArezedFrontEndTest : public ::testing::Test {
protected:
    VArezedFrontEndTest() { context.AttachBackend(&backend); }
    std::uint64_t Capacity() const { return device.Geometry()->GetDataStream(0)->GetCapacity(); }
    render::BackendNull backend{render::BackendParams{}};
    CopyNotingPreRender context;
    FrontEndVoxelPoolDevice device{context};
};

TEST_F(VArezedFrontEndTest, PoolTexturesAreMadeOnTheirFirstUse) {
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(device.CreatePoolTexture("yq_puzzle", PixelFormat::RGBA8888, 512, 512));
    EXPECT_FALSE(device.CreatePoolTexture("yq_puzzle", PixelFormat::RGBA8888, 0, 512));
    EXPECT_EQ(device.CreatedPoolTextures(), 0u);
    EXPECT_EQ(device.PoolTextureHandle(1), nullptr);

    // A write that cannot be made creates nothing.
    EXPECT_FALSE(device.UpdatePoolTexture(1, Image(), 0, 0));
    EXPECT_EQ(device.CreatedPoolTextures(), 0u);

    std::array<std::uint8_t, 32> binding{};
    ASSERT_TRUE(device.PoolTextureBinding(1, binding));
    EXPECT_EQ(device.CreatedPoolTextures(), 1u);
    ASSERT_NE(device.PoolTextureHandle(1), nullptr);
    EXPECT_EQ(device.PoolTextureHandle(0), nullptr);
    EXPECT_EQ(device.PoolTextureHandle(2), nullptr);
    // The same texture again is the same resource.
    const std::uint64_t id = device.PoolTextureHandle(1)->GetId();
    ASSERT_TRUE(device.PoolTextureBinding(1, binding));
    EXPECT_EQ(device.PoolTextureHandle(1)->GetId(), id);
    EXPECT_EQ(device.CreatedPoolTextures(), 1u);

    // A destroyed texture is not made again; an index past the pool names none.
    device.DestroyPoolTexture(2);
    EXPECT_FALSE(device.PoolTextureBinding(2, binding));
    EXPECT_FALSE(device.PoolTextureBinding(3, binding));
    EXPECT_FALSE(device.PoolTextureBinding(-1, binding));
    EXPECT_EQ(device.CreatedPoolTextures(), 1u);

    // Released pools (the last texture first, as the world scene releases them) are
    // made again from index 0: the materials are numbered from 0 again.
    device.DestroyPoolTexture(1);
    device.DestroyPoolTexture(0);
    ASSERT_TRUE(device.CreatePoolTexture("yq_puzzle", PixelFormat::RGBA8888, 512, 512));
    ASSERT_TRUE(device.PoolTextureBinding(0, binding));
    EXPECT_NE(device.PoolTextureHandle(0), nullptr);
    EXPECT_FALSE(device.PoolTextureBinding(1, binding)) << "one texture in the new pool";
    EXPECT_EQ(device.CreatedPoolTextures(), 2u);
}

TEST_F(VArezedFrontEndTest, GeometryGrowsDownwardsFromTheTopOfThePool) {
    const std::uint64_t budget = 64 * kMiB;
    ASSERT_TRUE(device.CreateGeometryBuffer("yq_varezed", budget));
    EXPECT_EQ(Capacity(), 0u) << "no storage before the first chunk";
    EXPECT_EQ(device.GeometryFirstElement(), budget / 8);
    const std::vector<std::uint8_t> chunk(8192, 0x5A);

    struct Step {
        std::uint64_t offset;
        std::uint64_t capacity;                               // after the write
        std::vector<CopyNotingPreRender::Copy> copies;        // made by the write
    } steps[] = {
        // The pool's highest chunk: the first step.
        {budget - 8192, 8 * kMiB, {}},
        // Inside what is held: no growth.
        {budget - 8 * kMiB, 8 * kMiB, {}},
        // Just below: doubled, the held 8 MiB kept at the top.
        {budget - 8 * kMiB - 8192, 16 * kMiB, {{8 * kMiB, 8 * kMiB}}},
        // Far below: as far as the write needs, rounded to whole MiB.
        {20 * kMiB + 8, 44 * kMiB, {{16 * kMiB, 28 * kMiB}}},
        // The bottom chunk: the whole pool, never more.
        {0, budget, {{44 * kMiB, 20 * kMiB}}},
    };
    for (const Step& s : steps) {
        context.copies.clear();
        ASSERT_TRUE(device.UpdateGeometry(s.offset, chunk.data(), chunk.size())) << s.offset;
        EXPECT_EQ(Capacity(), s.capacity) << s.offset;
        EXPECT_EQ(device.GeometryFirstElement(), (budget - s.capacity) / 8) << s.offset;
        EXPECT_EQ(context.copies, s.copies) << s.offset;
    }
    // Writes past the pool's end are refused as before.
    EXPECT_FALSE(device.UpdateGeometry(budget - 8, chunk.data(), 16));
    EXPECT_FALSE(device.UpdateGeometry(budget, chunk.data(), 8));
}

TEST_F(VArezedFrontEndTest, DrawRangesMoveIntoTheStorage) {
    const std::uint64_t budget = 64 * kMiB;
    ASSERT_TRUE(device.CreateGeometryBuffer("yq_varezed", budget));
    const std::vector<std::uint8_t> chunk(8192, 1);
    ASSERT_TRUE(device.UpdateGeometry(budget - 8192, chunk.data(), chunk.size()));
    const std::uint32_t first = std::uint32_t(device.GeometryFirstElement());
    ASSERT_EQ(first, (budget - 8 * kMiB) / 8);

    std::vector<render::DrawRange> local;
    const render::DrawRange top[] = {{0, 4, first + 7, 3, 0}, {0, 4, std::uint32_t(budget / 8) - 1024, 1024, 0}};
    ASSERT_TRUE(device.LocalRanges(top, local));
    ASSERT_EQ(local.size(), 2u);
    EXPECT_EQ(local[0].baseInstance, 7u);
    EXPECT_EQ(local[0].instanceCount, 3u);
    EXPECT_EQ(local[1].baseInstance, std::uint32_t(8 * kMiB / 8) - 1024);
    EXPECT_EQ(Capacity(), 8 * kMiB);

    // A range below the storage (never written) makes it grow as a write would.
    const render::DrawRange low[] = {{0, 4, first - 1, 1, 0}};
    ASSERT_TRUE(device.LocalRanges(low, local));
    EXPECT_EQ(Capacity(), 16 * kMiB);
    EXPECT_EQ(local[0].baseInstance, std::uint32_t(8 * kMiB / 8) - 1);
    EXPECT_FALSE(device.LocalRanges({}, local));
}

} // namespace
} // namespace yq::studio
