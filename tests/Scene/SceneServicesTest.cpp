// The scene's small services: static voxel data, folders, collision lists, asset
// references, screen size and camera aspect, asset arrival and the sky reset.

#include "SceneTestSupport.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"
#include "Scene/Camera.h"
#include "Scene/Script.h"
#include "Scene/VoxelData.h"

#include <gtest/gtest.h>

namespace {

using namespace yq;
using namespace yq::scene;

TEST(SceneServices, StaticVoxelDataSkipsInactiveSubtreesAndTheRoot) {
    // The world scene is only held, never entered: any address stands for one.
    int marker = 0;
    auto* world = reinterpret_cast<studio::FirstScene*>(&marker);
    ServerScene server{nullptr, nullptr, nullptr, nullptr, nullptr};
    Scene client{"C", nullptr, nullptr, nullptr, nullptr, false, nullptr};
    for (Scene* scene : {static_cast<Scene*>(&server), &client}) {
        scene->SetWorldScene(world);
        scene->AddVoxelData(scene->GetRoot().get())->SetStatic(true); // the root's own: never
        Object::Ptr off = scene->CreateObject(nullptr, "Off");
        off->SetActive(false);
        Object::Ptr hidden = scene->CreateObject(off.get(), "Hidden");
        scene->AddVoxelData(hidden.get())->SetStatic(true);
        Object::Ptr plain = scene->CreateObject(nullptr, "Plain");
        scene->AddVoxelData(plain.get()); // not static
        EXPECT_EQ(scene->GetStaticVoxelData(), nullptr);
        Object::Ptr terrain = scene->CreateObject(plain.get(), "Terrain");
        auto vd = scene->AddVoxelData(terrain.get());
        vd->SetStatic(true);
        // Only a scene with static voxels (the server's) finds it, and only with a world.
        EXPECT_EQ(scene->GetStaticVoxelData(), scene == &server ? vd.get() : nullptr);
        scene->SetWorldScene(nullptr);
        EXPECT_EQ(scene->GetStaticVoxelData(), nullptr);
        scene->ForceDestroyAllObjects();
    }
}

TEST(SceneServices, FoldersDatabaseAndCollisionLists) {
    Scene scene{"S", nullptr, nullptr, nullptr, nullptr, false, nullptr};
    scene.SetTessaryFolders(FilePath::FromUtf8("/data/tess"), FilePath::FromUtf8("/data/second"));
    EXPECT_EQ(scene.GetTessaryFolderText(), "/data/tess/");
    EXPECT_EQ(scene.GetVoxelsFolder().ToUTF8(), "/data/tess/Voxels");
    EXPECT_EQ(scene.GetSecondFolder().ToUTF8(), "/data/second");

    std::string error;
    EXPECT_EQ(scene.OpenVoxelDatabase("/x.yqdb", 0, &error), nullptr);
    EXPECT_EQ(error, "voxel DB not available in this build");

    EXPECT_TRUE(scene.GetCollisionEventsA(7).empty());
    EXPECT_TRUE(scene.GetCollisionEventsB(7).empty());
    EXPECT_TRUE(scene.CollisionEventsA().empty()); // the lookup added nothing
    scene.CollisionEventsB()[7].push_back(nullptr);
    EXPECT_EQ(scene.GetCollisionEventsB(7).size(), 1u);
    EXPECT_TRUE(scene.GetCollisionEventsA(7).empty());
    scene.ForceDestroyAllObjects();
}

TEST(SceneServices, ScreenSizeSetsEveryCameraAspect) {
    Scene scene{"S", nullptr, nullptr, nullptr, nullptr, false, nullptr};
    EXPECT_EQ(scene.GetScreenSize(), (std::pair<float, float>{1920.0f, 1080.0f}));
    Object::Ptr a = scene.CreateObject(nullptr, "A");
    Object::Ptr b = scene.CreateObject(a.get(), "B");
    b->SetActive(false); // inactive cameras follow as well
    auto ca = scene.AddCamera(a.get());
    auto cb = scene.AddCamera(b.get());
    scene.SetScreenSize(1280.0f, 720.0f);
    EXPECT_FLOAT_EQ(ca->GetProjection().GetAspectRatio(), 1280.0f / 720.0f);
    EXPECT_FLOAT_EQ(cb->GetProjection().GetAspectRatio(), 1280.0f / 720.0f);
    // A zero height keeps the cameras as they were rather than dividing by it.
    scene.SetScreenSize(640.0f, 0.0f);
    EXPECT_FLOAT_EQ(ca->GetProjection().GetAspectRatio(), 1280.0f / 720.0f);
    EXPECT_EQ(scene.GetScreenSize().first, 640.0f);

    EXPECT_TRUE(scene.IsSkyPending());
    scene.ReleaseSky();
    scene.DropSkyPass();
    EXPECT_TRUE(scene.IsSkyPending());
    scene.ForceDestroyAllObjects();
}

TEST(SceneServices, AnArrivedScriptAssetResolves) {
    Scene scene{"S", nullptr, nullptr, nullptr, nullptr, false, nullptr};
    Object::Ptr a = scene.CreateObject(nullptr, "A");
    auto script = scene.AddScript(a.get());
    AssetLink link;
    link.id = Guid::Generate();
    link.asset = std::make_shared<Asset>();
    link.asset->deleted = true; // cached before the file arrived
    script->SetLuaFileLink(link);
    // Setting the link resolves it (for the script's names): the dead cache goes at once.
    EXPECT_EQ(script->GetScriptLink().asset, nullptr);
    script->SetLuaFileLink(link);
    scene.OnAssetSynced(link.id);
    // Refreshing drops the dead cache; no source holds the id in this test.
    EXPECT_EQ(script->GetScriptLink().asset, nullptr);
    scene.ForceDestroyAllObjects();
}

TEST(SceneServices, AssetReferencesOfTheWholeTree) {
    Scene scene{"S", nullptr, nullptr, nullptr, nullptr, false, nullptr};
    AssetLinkSet links;
    scene.CollectAssetRefs(links); // components of this build name no assets yet
    EXPECT_EQ(links.Size(), 0u);
    scene.ForceDestroyAllObjects();
    scene.CollectAssetRefs(links); // no root
    EXPECT_EQ(links.Size(), 0u);
}

} // namespace
