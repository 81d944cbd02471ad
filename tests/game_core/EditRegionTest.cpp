// Submitting an edited region: the record built from a merged result.

#include "game_core/EditRegion.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(EditRegion, RecordFromMergedResult) {
    // An untouched record names no volume and has flag 0 already set.
    EditRegionRecord reset;
    EXPECT_EQ(reset.volumeId, -1);
    EXPECT_EQ(reset.flags[0], 1);
    EXPECT_FALSE(reset.boxes[4].IsValid());

    VoxelVolumeObject volume;
    volume.id = 42;
    auto cache = std::make_unique<EffectCache<64>>();
    cache->volume = &volume;
    EffectResult merged;
    merged.boxes[0].min = {0, 0, 0};
    merged.boxes[0].max = {8, 8, 8};
    merged.boxes[2].min = {1, 2, 3};
    merged.boxes[2].max = {4, 5, 6};
    merged.boxes[3].min = {-4, 2, 3};
    merged.boxes[3].max = {2, 9, 6};
    EditRegionRecord seen;
    std::int32_t seenLod = 0;
    int calls = 0;
    SetEditProcessor([&](const EditRegionRecord& r, VoxelVolumeObject* v, std::int32_t lod) {
        seen = r;
        seenLod = lod;
        // Counts a call only if the processor is handed this very volume, so calls covers both the
        // number of calls and the pointer.
        calls += v == &volume;
    });
    SubmitEditRegion(*cache, merged);
    // The processor holds references to locals of this test, so it must be cleared before they go
    // out of scope.
    SetEditProcessor(nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seenLod, -1);
    EXPECT_EQ(seen.volumeId, 42);
    EXPECT_EQ(seen.flags[1], 1);
    // The union of merged boxes 2 and 3: the lowest x is min(1, -4) = -4 and the highest y is
    // max(5, 9) = 9.
    Box3 attributes;
    attributes.min = {-4, 2, 3};
    attributes.max = {4, 9, 6};
    EXPECT_EQ(seen.boxes[0], attributes);
    // Merged box 0 moves to slot 1, because slot 0 holds the union.
    EXPECT_EQ(seen.boxes[1], merged.boxes[0]);
    EXPECT_FALSE(seen.boxes[2].IsValid());
    EXPECT_FALSE(seen.boxes[3].IsValid());
    SubmitEditRegion(*cache, merged); // no processor: dropped
    EXPECT_EQ(calls, 1);
}

} // namespace
