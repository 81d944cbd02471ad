// Cameras: defaults, setter ranges and scene notices, screen conversions (with and
// without a transform), tree and binary records.

#include "SceneTestSupport.h"

#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Scene/Camera.h"
#include "Scene/Transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

using namespace yq;
using namespace yq::scene;

// Builds a scene holding one object with one camera, and hands the scene a SceneView whose
// projection the tests inspect. A setter on the scene's main camera passes its change through the
// scene into that view, so most tests set a value on the camera and read it back from the camera
// or the view. The conversions also need the owning object's transform, which the tests move and
// roll. The record tests write the camera to a tree node or a byte buffer and read it into fresh
// cameras.
class Cameras : public ::testing::Test {
protected:
    // The fatal assertion keeps a test body from running with a null camera, since a fatal failure
    // in SetUp skips the body.
    void SetUp() override {
        cam = scene.AddCamera(obj.get());
        ASSERT_TRUE(cam);
    }
    // The destructor body runs before any member is destroyed, so the objects are torn down while
    // the scene and the view it points to still exist.
    ~Cameras() override { scene.ForceDestroyAllObjects(); }
    // Must stay above the scene, whose initializer takes this address; destruction in reverse
    // order then lets the view outlive the scene.
    SceneView view;
    Scene scene{"C", nullptr, nullptr, nullptr, &view, false, nullptr};
    Object::Ptr obj = scene.CreateObject(nullptr, "cam");
    std::shared_ptr<Camera> cam;
};

// One camera serves all rows and is not reset between them. For each setter the refused values
// come before the accepted one, so a refused row expects the default. Reordering the rows would
// change the expected numbers.
TEST_F(Cameras, DefaultsAndSetterRanges) {
    EXPECT_EQ(cam->GetProjection().GetFovY(), 60.0f);
    EXPECT_FLOAT_EQ(cam->GetProjection().GetNearPlane(), 0.1f);
    EXPECT_EQ(cam->GetProjection().GetFarPlane(), 2000.0f);
    EXPECT_EQ(cam->GetProjection().GetAspectRatio(), 1.0f);
    EXPECT_FALSE(cam->IsOnePerObject());
    // Every ordered comparison with NaN is false, so a range check written as a list of refusals
    // would let it through; it needs its own row.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        void (Camera::*set)(float);
        float (Projection::*get)() const;
        float value, expected;
    };
    // Both ends of the field of view range are excluded: 0 and 180 are refused, 179.9 is taken.
    // The planes are not checked against each other: near goes to 5000 while far is 2000, and far
    // then goes to 10.
    const Case cases[] = {
        {&Camera::SetFovY, &Projection::GetFovY, 0.0f, 60.0f},      {&Camera::SetFovY, &Projection::GetFovY, 180.0f, 60.0f},
        {&Camera::SetFovY, &Projection::GetFovY, -10.0f, 60.0f},    {&Camera::SetFovY, &Projection::GetFovY, nan, 60.0f},
        {&Camera::SetFovY, &Projection::GetFovY, 179.9f, 179.9f},   {&Camera::SetNearPlane, &Projection::GetNearPlane, 0.0f, 0.1f},
        {&Camera::SetNearPlane, &Projection::GetNearPlane, 5000.0f, 5000.0f},
        {&Camera::SetFarPlane, &Projection::GetFarPlane, -1.0f, 2000.0f},
        {&Camera::SetFarPlane, &Projection::GetFarPlane, 10.0f, 10.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        (cam.get()->*c.set)(c.value);
        EXPECT_FLOAT_EQ((cam->GetProjection().*c.get)(), c.expected);
    }
}

// Before any phase has asked for the active camera, a setter of the main camera still
// reaches the view (a script sets its field of view before the first frame).
TEST_F(Cameras, SettersBeforeTheFirstPhaseReachTheView) {
    EXPECT_EQ(view.projection.GetFovY(), 60.0f);
    cam->SetFovY(33.0f);
    EXPECT_EQ(view.projection.GetFovY(), 33.0f);
    cam->SetFarPlane(500.0f);
    EXPECT_EQ(view.projection.GetFarPlane(), 500.0f);
    // Asked only after the setters; an earlier call would remove the very condition this test is
    // about.
    EXPECT_EQ(scene.GetActiveCamera(), cam);
}

TEST_F(Cameras, ChangesOfTheMainCameraReachTheViewAtOnce) {
    ASSERT_EQ(scene.GetActiveCamera(), cam);
    cam->SetFovY(75.0f);
    EXPECT_EQ(view.projection.GetFovY(), 75.0f);
    // Plants a marker in the view behind the camera's back. Had the next setter sent a notice, the
    // view would be back at 75, so a remaining 33 shows that none was sent.
    view.projection.SetFovY(33.0f);
    cam->SetFovY(75.0f); // the same value: no notice
    EXPECT_EQ(view.projection.GetFovY(), 33.0f);
    auto other = scene.CreateObject(nullptr, "other");
    auto second = scene.AddCamera(other.get());
    second->SetFovY(20.0f); // not the main camera
    EXPECT_EQ(view.projection.GetFovY(), 33.0f);
}

// The walk goes down a whole subtree before the next root: "off" is skipped together with its
// child, "a" has no camera but its child "deep" has one, and "b" is reached only once "a" is gone.
TEST_F(Cameras, ActiveCameraIsTheFirstOnAnActiveObjectDepthFirst) {
    // The fixture's object was created first, so its camera would win every search below.
    scene.DestroyObject(obj.get());
    auto off = scene.CreateObject(nullptr, "off");
    // Only the parent is switched off; "below" keeps its own flag and is passed over because of
    // its ancestor.
    off->SetActive(false);
    auto hidden = scene.AddCamera(scene.CreateObject(off.get(), "below").get());
    auto a = scene.CreateObject(nullptr, "a");
    auto deep = scene.AddCamera(scene.CreateObject(a.get(), "deep").get());
    auto b = scene.AddCamera(scene.CreateObject(nullptr, "b").get());
    deep->SetActive(false); // the camera's own flag is not consulted
    EXPECT_EQ(scene.GetActiveCamera(), deep);
    // Takes "deep" away with its parent, so the next query must search again and not return a
    // remembered camera.
    scene.DestroyObject(a.get());
    EXPECT_EQ(scene.GetActiveCamera(), b);
}

TEST_F(Cameras, WorldToScreenAlongTheForwardAxis) {
    // The camera looks along -Z from the origin.
    const TVector3<float> mid = cam->WorldToScreen({0, 0, -1000});
    EXPECT_FLOAT_EQ(mid.x, 0.5f);
    EXPECT_FLOAT_EQ(mid.y, 0.5f);
    EXPECT_GT(mid.z, -1.0f);
    EXPECT_LT(mid.z, 1.0f);
    EXPECT_TRUE(cam->IsPointVisible({0, 0, -1000}));
    // The default far plane is 2000, so 1000 ahead lies inside the depth range and 2100 ahead
    // comes out above 1.
    const TVector3<float> far = cam->WorldToScreen({0, 0, -2100});
    EXPECT_GT(far.z, 1.0f);
    EXPECT_FALSE(cam->IsPointVisible({0, 0, -2100}));
    // A point behind the camera gets the fixed answer (-1, -1, -1) and not a mirrored position
    // that could pass for one on screen.
    const TVector3<float> behind = cam->WorldToScreen({0, 0, 5});
    EXPECT_EQ(behind.x, -1.0f);
    EXPECT_EQ(behind.y, -1.0f);
    EXPECT_EQ(behind.z, -1.0f);
    EXPECT_FALSE(cam->IsPointVisible({0, 0, 5}));
    // Up on screen is +Y in the world; the top edge is y = 0.
    EXPECT_LT(cam->WorldToScreen({0, 10, -100}).y, 0.5f);
    EXPECT_GT(cam->WorldToScreen({10, 0, -100}).x, 0.5f);

    // Camera and point both sit at x = 5, so the point is centred again; a conversion that ignored
    // the transform would put it right of centre.
    obj->GetTransform()->SetLocalPosition({5, 0, 0});
    EXPECT_FLOAT_EQ(cam->WorldToScreen({5, 0, -50}).x, 0.5f);
}

TEST_F(Cameras, ScreenToWorldRayThroughTheCentreIsForward) {
    const TVector3<float> d = cam->ScreenToWorldRay({0.5f, 0.5f});
    EXPECT_NEAR(d.x, 0.0f, 1e-5f);
    EXPECT_NEAR(d.y, 0.0f, 1e-5f);
    EXPECT_NEAR(d.z, -1.0f, 1e-5f);
    obj->GetTransform()->SetLocalEulerAngles({0, 0, 90});
    const TVector3<float> turned = cam->ScreenToWorldRay({0.5f, 0.5f});
    EXPECT_NEAR(turned.z, -1.0f, 1e-5f); // a roll about the view axis keeps it
    // The top right corner. With a 60 degree field of view and aspect 1, the direction before
    // scaling is about (0.577, 0.577, -1), of length 1.29, so this fails unless the ray is
    // normalized.
    const TVector3<float> corner = cam->ScreenToWorldRay({1.0f, 0.0f});
    EXPECT_NEAR(std::sqrt(corner.x * corner.x + corner.y * corner.y + corner.z * corner.z), 1.0f, 1e-5f);
}

TEST_F(Cameras, WithoutATransformNothingIsOnScreen) {
    // Made outside any scene, so it has no object to supply a transform. The point tested would
    // otherwise be straight ahead and visible.
    auto loose = std::make_shared<Camera>();
    const TVector3<float> s = loose->WorldToScreen({0, 0, -10});
    EXPECT_EQ(s.x, -1.0f);
    EXPECT_EQ(s.y, -1.0f);
    EXPECT_EQ(s.z, -1.0f);
    EXPECT_FALSE(loose->IsPointVisible({0, 0, -10}));
    const TVector3<float> r = loose->ScreenToWorldRay({0.5f, 0.5f});
    EXPECT_EQ(r.x, 0.0f);
    EXPECT_EQ(r.z, 0.0f);
}

TEST_F(Cameras, TreeRecordReadsOnlyWhatIsThere) {
    XNode written;
    cam->SetFovY(50.0f);
    cam->XSer(written);
    EXPECT_EQ(written.GetTypeAttribute(), "Camera");
    ASSERT_NE(written.FindChild("Frustum"), nullptr);
    ASSERT_NE(written.FindChild("active"), nullptr);

    // XSer both writes and reads, chosen by the node's readMode. An empty node in read mode must
    // leave the defaults alone.
    Camera noFrustum;
    XNode bare;
    bare.readMode = 1;
    noFrustum.XSer(bare);
    EXPECT_EQ(noFrustum.GetProjection().GetFovY(), 60.0f);
    EXPECT_TRUE(noFrustum.IsActive());

    XNode onlyFov;
    // Holds a single frustum value, to show that each missing child is skipped by itself: fovY
    // becomes 42 while the far plane stays 2000.
    onlyFov.AddChild("Frustum")->AddChild("fovY")->SetDouble(42.0);
    onlyFov.AddChild("active")->SetBool(false);
    onlyFov.readMode = 1;
    Camera c;
    c.XSer(onlyFov);
    EXPECT_EQ(c.GetProjection().GetFovY(), 42.0f);
    EXPECT_EQ(c.GetProjection().GetFarPlane(), 2000.0f);
    EXPECT_FALSE(c.IsActive());
}

// Returns the message of the failed read, or an empty string when the read succeeds. Only
// runtime_error is caught; another exception type would fail the calling test.
std::string ReadError(const std::string& bytes) {
    Camera c;
    XFile in(bytes);
    try {
        c.XFileRead(in);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST_F(Cameras, BinaryRecordRoundTripAndRefusals) {
    cam->SetFovY(45.0f);
    cam->SetActive(false);
    XFile out;
    cam->XFileWrite(out);
    // Camera tag and version (offsets 0 and 2), the 21 byte base record (tag at 4, version at 6,
    // id at 8 to 23, active flag at 24), projection tag and version (25 and 27), then 16 bytes of
    // projection data from 29: 45 in all. The patches and cuts below rely on these offsets.
    ASSERT_EQ(out.Size(), 2u + 2 + 21 + 2 + 2 + 16);
    Camera back;
    back.XFileRead(out);
    EXPECT_EQ(back.GetId(), cam->GetId());
    EXPECT_FALSE(back.IsActive());
    EXPECT_EQ(back.GetProjection().GetFovY(), 45.0f);
    EXPECT_FALSE(back.GetProjection().IsValid());

    const std::string rec = out.Data();
    // Overwrites two bytes, low byte first, in a fresh copy, so patches never add up. For example
    // 704 is 0x02C0 and is stored as C0 02.
    auto patched = [&](std::size_t at, std::uint16_t v) {
        std::string s = rec;
        s[at] = static_cast<char>(v & 0xFF);
        s[at + 1] = static_cast<char>(v >> 8);
        return s;
    };
    const std::string typeMismatch = "XFile: LoadTypeVer: Serializable type mismatch.";
    const std::string versionMismatch = "XFile: LoadTypeVer: Serializable version mismatch.";
    const std::string loadFailed = "XFile: File data load failed.";
    EXPECT_EQ(ReadError(patched(2, 2)), versionMismatch);
    EXPECT_EQ(ReadError(patched(2, 0)), "");                // version 0 reads alike
    EXPECT_EQ(ReadError(patched(0, 704)), typeMismatch);
    EXPECT_EQ(ReadError(patched(4, 699)), typeMismatch);    // the base record's tag
    EXPECT_EQ(ReadError(patched(6, 2)), versionMismatch);   // the base record's version
    EXPECT_EQ(ReadError(patched(25, 130)), typeMismatch);   // the projection's tag
    EXPECT_EQ(ReadError(patched(27, 2)), versionMismatch);  // the projection's version
    // The cuts fall at nothing at all, inside the camera's tag, inside its version, inside the id,
    // just before the active flag, inside the projection's version and inside its data.
    for (std::size_t cut : {0u, 1u, 3u, 10u, 24u, 28u, 40u})
        EXPECT_EQ(ReadError(rec.substr(0, cut)), loadFailed) << cut;

    // A record cut after the base's id keeps the new id.
    Camera partial;
    // Ends right after the id: 4 bytes of camera header, 4 of base header and 16 of id, so the
    // active flag is the first read to fail. A failed read is not rolled back.
    XFile cutAfterId(rec.substr(0, 4 + 4 + 16));
    EXPECT_THROW(partial.XFileRead(cutAfterId), std::runtime_error);
    EXPECT_EQ(partial.GetId(), cam->GetId());
}

} // namespace
