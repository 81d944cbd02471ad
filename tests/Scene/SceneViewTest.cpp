// The view a scene writes from its active camera, the camera fallback, the view
// override and the sky state flags.

#include "SceneTestSupport.h"

#include "Scene/Camera.h"
#include "Scene/Transform.h"

#include <gtest/gtest.h>

namespace {

using namespace yq;
using namespace yq::scene;

class SceneViews : public ::testing::Test {
protected:
    SceneView view;
    Scene scene{"ClientScene", nullptr, nullptr, nullptr, &view, false, nullptr};
};

TEST_F(SceneViews, NoCameraLeavesTheViewAndRootCamerasNeverQualify) {
    view.position = {9.0f, 9.0f, 9.0f};
    scene.AddCamera(scene.GetRoot().get());
    scene.UpdateView();
    EXPECT_EQ(scene.GetActiveCamera(), nullptr);
    EXPECT_EQ(view.position.x, 9.0f);

    const Object::Ptr holder = scene.CreateObject(nullptr, "cam");
    const auto camera = scene.AddCamera(holder.get());
    holder->GetTransform()->SetLocalPosition({1.0f, 2.0f, 3.0f});
    view.projection.SetAspectRatio(2.5f);
    scene.UpdateView();
    EXPECT_EQ(scene.GetActiveCamera(), camera);
    EXPECT_EQ(view.position.y, 2.0f);
    EXPECT_FLOAT_EQ(camera->GetProjection().GetAspectRatio(), 2.5f);
}

TEST_F(SceneViews, DestroyedCameraFallsBackToTheFirstActiveOne) {
    const Object::Ptr off = scene.CreateObject(nullptr, "off");
    off->SetActive(false);
    const Object::Ptr under = scene.CreateObject(off.get(), "under");
    scene.AddCamera(under.get());
    const Object::Ptr first = scene.CreateObject(nullptr, "first");
    const auto firstCamera = scene.AddCamera(first.get());
    const Object::Ptr second = scene.CreateObject(nullptr, "second");
    const auto secondCamera = scene.AddCamera(second.get());
    second->GetTransform()->SetLocalPosition({0.0f, 0.0f, 7.0f});

    scene.SetActiveCamera(secondCamera);
    scene.UpdateView();
    EXPECT_EQ(view.position.z, 7.0f);
    scene.DestroyObject(second.get());
    scene.UpdateView();
    EXPECT_EQ(scene.GetActiveCamera(), firstCamera); // the camera below "off" is skipped
}

TEST_F(SceneViews, OverrideWinsAndLeavesTheCameraAlone) {
    const Object::Ptr holder = scene.CreateObject(nullptr, "cam");
    const auto camera = scene.AddCamera(holder.get());
    camera->SetAspectRatio(1.0f);
    view.projection.SetAspectRatio(3.0f);
    scene.SetViewOverride(true, {4.0f, 5.0f, 6.0f}, {0.0f, 90.0f, 0.0f});
    scene.UpdateView();
    EXPECT_EQ(view.position.x, 4.0f);
    const Quatf expected = Transform::QuatFromEuler({0.0f, 1.5707963267948966f, 0.0f});
    EXPECT_NEAR(view.rotation.y, expected.y, 1e-6f);
    EXPECT_NEAR(view.rotation.w, expected.w, 1e-6f);
    EXPECT_FLOAT_EQ(camera->GetProjection().GetAspectRatio(), 1.0f);
}

TEST_F(SceneViews, SkyStateFlags) {
    EXPECT_TRUE(scene.IsSkyPending());
    EXPECT_FALSE(scene.IsSkyReady());
    TVector4<float> a{}, b{};
    EXPECT_FALSE(scene.GetSkyParams(a, b, false)); // no sky pass, no override
    scene.SetSkyOverride({1.0f, 2.0f, 3.0f, 4.0f}, {5.0f, 6.0f, 7.0f, 8.0f});
    EXPECT_TRUE(scene.GetSkyParams(a, b, false));
    EXPECT_EQ(a.w, 4.0f);
    EXPECT_EQ(b.x, 5.0f);
    EXPECT_FALSE(scene.GetSkyParams(a, b, true)); // forced: only the pass can answer
    scene.ClearSkyOverride();
    EXPECT_FALSE(scene.GetSkyParams(a, b, false));
    scene.ReleaseSky();
    EXPECT_FALSE(scene.IsSkyPending());
    scene.ClearObjectsById(true);
    EXPECT_TRUE(scene.IsSkyPending());
}

} // namespace
