// The world scene and the project core: a scene binds the process's legacy world into
// the core, so the voxel database's shutdown (the core's ReleaseWorlds) reaches it.
#include "Studio/Korvane/FirstScene.h"

#include "game_volume/kqProjCore.h"
#include "kqRendScene/LegacySceneWorld.h"

#include <gtest/gtest.h>

#include <memory>

namespace yq::studio {
namespace {

TEST(FirstSceneProjCore, TheSceneBindsTheLegacyWorldIntoTheCore) {
    _KqProjCore& core = GetProjCore();
    LegacySceneWorld* const before = core.world;
    core.world = nullptr;
    {
        auto scene = std::make_unique<FirstScene>(false, false);
        // Bound by the scene itself, not by the test: the core's pointer is the world
        // the scene's renderer and physics work in.
        EXPECT_EQ(core.world, GetLegacySceneWorld());
        EXPECT_NE(core.world, nullptr);
    }
    core.world = before;
}

}  // namespace
}  // namespace yq::studio
