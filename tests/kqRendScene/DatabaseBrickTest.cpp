// The scan's database brick read: which bricks of a source's layer count as holding
// data, and how a bound layer sets the source's LOD 0 voxel size.

#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include "Database/Layer.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using namespace YQRendVolume;
using namespace yq::database;

std::vector<BlockBytes> Constants() {
    BlockBytes z{}, o;
    o.fill(0xFF);
    return {z, o};
}

TEST(DatabaseBricks, PresenceAndContentBelowDecide) {
    BlockStore shared{Constants()};
    LoadLimiter limiter{std::uint64_t(1) << 40};
    Layer layer(&shared, &limiter, 13);
    layer.AddLod(3, 2);
    layer.AddNextLod();
    // LOD 0: one brick written; LOD 1: its parent (which then has content below) and a
    // brick with nothing below it.
    layer.GetBt(0, {4, 4, 4}).GetWriteData()[0] = 1;
    layer.GetBt(1, {2, 2, 2}).GetWriteData()[0] = 1;
    layer.GetBt(1, {9, 9, 9}).GetWriteData()[0] = 1;

    _YQVVRenderer r;
    _Source s;
    EXPECT_EQ(r.BrickHoldsData(s, 0, std::array<std::int32_t, 3>{4, 4, 4}.data()), 0);  // no layer, no hook
    r.SetSourceBrickLayer(s, &layer);
    EXPECT_EQ(s.voxelSdpLod0, 2);

    const struct {
        int lod;
        std::int32_t brick[3];
        int expected;
    } cases[] = {
        {0, {4, 4, 4}, 1},   // present at the finest level
        {0, {5, 4, 4}, 0},   // absent
        {1, {2, 2, 2}, 1},   // present with content below
        {1, {9, 9, 9}, 0},   // present, nothing below
        {1, {3, 3, 3}, 0},   // absent
        {2, {1, 1, 1}, -1},  // no such LOD
        {-1, {0, 0, 0}, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(r.BrickHoldsData(s, c.lod, c.brick), c.expected) << c.lod;

    // A hook, when set, answers instead of the layer.
    r.brickHoldsData = [](const _Source&, int lod, const std::int32_t*) { return lod == 0 ? 0 : 1; };
    EXPECT_EQ(r.BrickHoldsData(s, 0, cases[0].brick), 0);
    r.brickHoldsData = nullptr;
    r.SetSourceBrickLayer(s, nullptr);
    EXPECT_EQ(r.BrickHoldsData(s, 0, cases[0].brick), 0);
    EXPECT_EQ(s.voxelSdpLod0, 2);  // kept from the last layer
}

}  // namespace
