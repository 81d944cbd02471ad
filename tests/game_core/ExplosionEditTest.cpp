// The explosion edit end to end on a small volume, and the refusal of radii no layout fits.

#include "game_core/ExplosionEdit.h"

#include "Database/LayerManager.h"
#include "game_core/EditRegion.h"
#include "kq_t/TLogStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace {

using namespace yq::database;

std::string gText;
void Capture(const char* t) { gText += t; }

TEST(ExplosionEdit, ScorchesFlushesAndReports) {
    auto layers = LayerManager::CreateInMemory(13);
    Layer* geometry = layers->GetLayer(std::int32_t(layers->AddLayer()));
    for (std::uint32_t i = 0; i < 4; ++i) geometry->AddLod(3, i);
    Layer* colour = layers->GetLayer(std::int32_t(layers->AddLayer()));
    colour->bitsCode = 5;
    colour->AddLod(3, 0);
    {
        BtRef b = geometry->GetBt(0, {0, 0, 0});
        std::memset(b.GetWriteData(), 0xFF, 64);
        BtRef c = geometry->GetBt(3, {0, 0, 0});
        std::memset(c.GetWriteData(), 0, 64);
        c.GetWriteData()[0] = 1; // coarse voxel (0, 0, 0)
    }
    VoxelVolumeObject volume;
    volume.id = 7;
    volume.layerManager = layers.get();
    volume.vmaskLayerIndex = 0;
    volume.lodCount = 4;
    for (std::uint32_t i = 0; i < 4; ++i) volume.lods[i].lodLevel = i;
    volume.lods[0].vmask = geometry->GetLod(0);
    volume.lods[0].colorOverride = colour->GetLod(0);

    int submitted = 0;
    SetEditProcessor([&](const EditRegionRecord& r, VoxelVolumeObject*, std::int32_t) { submitted += r.volumeId == 7; });
    LegacyLog().SetCallback(&Capture);
    LegacyLog().SetCallbackOutput(true);
    gText.clear();
    ProjectileExplosionEvent e;
    e.centre = {4, 4, 8};
    e.maxRadius = 3;
    e.minRadius = 1;
    e.tint = {1, 0, 0};
    EXPECT_EQ(DemoExecuteProjectileExplosionEvent(volume, 0, e), 0);
    EXPECT_EQ(colour->GetLod(0)->ReadVoxel32({4, 4, 7}, 0), 2u);
    EXPECT_EQ(submitted, 1);
    EXPECT_NE(gText.find("DemoExecuteProjectileExplosionEvent caches' compute cost: \nMin:\ninit="), std::string::npos);
    EXPECT_NE(gText.find("Average:\ninit="), std::string::npos);

    // A radius that no layout can hold is refused with the warning.
    gText.clear();
    e.maxRadius = e.minRadius = std::nanf("");
    EXPECT_EQ(DemoExecuteProjectileExplosionEvent(volume, 0, e), -1);
    EXPECT_NE(gText.find("Failed to set up effect-cache layout for the current edit (caches=-1,-1,-1)."),
              std::string::npos);
    e.maxRadius = e.minRadius = 1e6f; // far more than 512 caches
    EXPECT_EQ(DemoExecuteProjectileExplosionEvent(volume, 0, e), -1);
    EXPECT_EQ(submitted, 1);
    LegacyLog().SetCallbackOutput(false);
    LegacyLog().SetCallback(&TLogStream::NullCallback);
    SetEditProcessor(nullptr);
}

} // namespace
