// The view a scene writes from its active camera, the camera fallback, the view
// override and the sky state flags.

#include "SceneTestSupport.h"

#include "Scene/Camera.h"
#include "Scene/Transform.h"

#include <gtest/gtest.h>

#include <cmath>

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
    // The camera found takes the viewport's aspect (1920 x 1080 until told) and gives
    // it to the view, rather than the view's aspect to the camera.
    EXPECT_FLOAT_EQ(camera->GetProjection().GetAspectRatio(), 1920.0f / 1080.0f);
    EXPECT_FLOAT_EQ(view.projection.GetAspectRatio(), 1920.0f / 1080.0f);
}

// A script sets its camera's field of view, near and far before making it active, in a
// window of one size, which later changes: the view draws with the camera's own values
// and the viewport's aspect through the hand-over, the updates and the resize.
TEST_F(SceneViews, AScriptCameraKeepsItsProjectionAndTheViewportsAspect) {
    const Object::Ptr first = scene.CreateObject(nullptr, "first");
    scene.AddCamera(first.get());
    scene.SetViewportSize(1440.0f, 900.0f);
    scene.UpdateView(); // the first camera is the view's until the script hands over
    const Object::Ptr holder = scene.CreateObject(nullptr, "script camera");
    const auto camera = scene.AddCamera(holder.get()); // made after the size was given
    camera->SetFovY(50.0f);
    camera->SetNearPlane(0.05f);
    camera->SetFarPlane(400.0f);
    scene.SetActiveCamera(camera);

    // The perspective matrix from plain double-precision math: the vertical scale is
    // the cotangent of half the field of view, the horizontal one that over the aspect.
    const auto expectProjection = [&](double aspect, const char* when) {
        SCOPED_TRACE(when);
        for (const Projection* p : {&camera->GetProjection(), &view.projection}) {
            EXPECT_FLOAT_EQ(p->GetFovY(), 50.0f);
            EXPECT_FLOAT_EQ(p->GetNearPlane(), 0.05f);
            EXPECT_FLOAT_EQ(p->GetFarPlane(), 400.0f);
            EXPECT_NEAR(p->GetAspectRatio(), aspect, 1e-6);
            const Mat4f& m = p->GetMatrix();
            const double cot = 1.0 / std::tan(25.0 * 3.14159265358979323846 / 180.0);
            EXPECT_NEAR(m.y.y, cot, 1e-5);
            EXPECT_NEAR(m.x.x, cot / aspect, 1e-5);
        }
    };
    expectProjection(1440.0 / 900.0, "at the hand-over");
    for (int i = 0; i < 3; ++i)
        scene.UpdateView();
    expectProjection(1440.0 / 900.0, "after updates");
    scene.SetViewportSize(800.0f, 1000.0f);
    expectProjection(0.8, "after the resize");
    scene.UpdateView();
    expectProjection(0.8, "after the resize's update");
    camera->SetFovY(50.0f); // an unchanged value changes nothing
    expectProjection(0.8, "after setting the same field of view");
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
