// Transforms: defaults, conversions and Euler round trips, invalidation down the tree,
// world setters under parents, look-at fallbacks, fingerprint, both record forms.

#include "SceneTestSupport.h"

#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Scene/Transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>

namespace {

using namespace yq;
using namespace yq::scene;

// The tolerance is absolute, not relative: callers widen eps where a value has been through
// trigonometry or a parent's inverse. The checks are non-fatal, so a wrong vector reports each
// component that is off.
void ExpectVec(const TVector3<float>& v, float x, float y, float z, float eps = 1e-5f) {
    EXPECT_NEAR(v.x, x, eps);
    EXPECT_NEAR(v.y, y, eps);
    EXPECT_NEAR(v.z, z, eps);
}

// A quaternion and its negation are the same rotation.
void ExpectSameRotation(const Quatf& a, const Quatf& b, float eps = 1e-5f) {
    // For unit quaternions the dot product is the cosine of half the angle between the rotations:
    // 1 or -1 for the same one, about 0.707 for two that are 90 degrees apart.
    const float dot = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    EXPECT_NEAR(std::fabs(dot), 1.0f, eps) << a.x << " " << a.y << " " << a.z << " " << a.w;
}

// Gives each test a scene of its own, with no voxel world or other collaborators attached. T()
// dereferences without a check, so a test keeps the object's pointer in a local while it uses the
// returned reference.
class Transforms : public ::testing::Test {
protected:
    // A destructor's body runs before the members are destroyed, so the objects go while the scene
    // still exists.
    ~Transforms() override { scene.ForceDestroyAllObjects(); }
    Scene scene{"T", nullptr, nullptr, nullptr, nullptr, false, nullptr};
    Transform& T(const Object::Ptr& o) { return *o->GetTransform(); }
};

TEST_F(Transforms, ANewTransformIsTheIdentity) {
    auto o = scene.CreateObject(nullptr, "o");
    Transform& t = T(o);
    ExpectVec(t.GetWorldPosition(), 0, 0, 0);
    ExpectSameRotation(t.GetWorldRotation(), Quatf{});
    EXPECT_EQ(t.GetWorldScale(), 1.0f);
    ExpectVec(t.GetRight(), 1, 0, 0);
    ExpectVec(t.GetUp(), 0, 1, 0);
    ExpectVec(t.GetForward(), 0, 0, -1);
}

TEST_F(Transforms, UnchangedValuesDoNotInvalidateAndChangesCascadeOncePerTransform) {
    auto a = scene.CreateObject(nullptr, "a");
    auto b = scene.CreateObject(a.get(), "b");
    auto c = scene.CreateObject(b.get(), "c");
    // Computes the matrix before the counters are taken, so that the cleared bits checked below
    // come from the change and not from a matrix that was never built.
    T(c).GetWorldMatrix();
    const auto ca = T(a).GetChangeCounter(), cb = T(b).GetChangeCounter(), cc = T(c).GetChangeCounter();
    // Of the four setter calls only this one changes a value: the position is then repeated, and
    // scale 1 and the identity are already held. Each counter must therefore rise by 1, not by 4.
    T(a).SetLocalPosition({1, 2, 3});
    T(a).SetLocalPosition({1, 2, 3});
    T(a).SetLocalScale(1.0f);
    T(a).SetLocalRotation(Quatf{});
    EXPECT_EQ(T(a).GetChangeCounter(), ca + 1);
    EXPECT_EQ(T(b).GetChangeCounter(), cb + 1);
    EXPECT_EQ(T(c).GetChangeCounter(), cc + 1);
    // Checked before the world position is read, because that read has to bring the matrix up to
    // date again.
    EXPECT_EQ(T(c).GetValidity() & (Transform::kWorldBit | Transform::kInverseBit), 0u);
    ExpectVec(T(c).GetWorldPosition(), 1, 2, 3);
}

TEST_F(Transforms, QuaternionNormalisationThresholds) {
    // The squared length is 1.00005, off by 0.00005. A normalised x would be 1, so the exact
    // comparison shows that the value was left alone.
    const float nearOne = std::sqrt(1.00005f);
    const Quatf kept{nearOne, 0, 0, 0};
    const Quatf n1 = Transform::NormalizeQuat(kept);
    EXPECT_EQ(n1.x, kept.x); // within 0.0001 of unit length: unchanged
    // The squared length is 0.005, too short to give a direction: the result is the identity, not
    // x scaled up to 1.
    const Quatf tiny{std::sqrt(0.005f), 0, 0, 0};
    const Quatf n2 = Transform::NormalizeQuat(tiny);
    EXPECT_EQ(n2.w, 1.0f);
    EXPECT_EQ(n2.x, 0.0f);
    const Quatf n3 = Transform::NormalizeQuat({0, 2, 0, 0});
    EXPECT_FLOAT_EQ(n3.y, 1.0f);
}

TEST_F(Transforms, EulerRoundTripsAndTheCache) {
    auto o = scene.CreateObject(nullptr, "o");
    Transform& t = T(o);
    t.SetLocalEulerAngles({90, 0, 0});
    const TVector3<float> cached = t.GetLocalEulerAngles();
    EXPECT_EQ(cached.x, 90.0f); // exactly the angles given, from the cache
    EXPECT_EQ(cached.y, 0.0f);
    EXPECT_EQ(cached.z, 0.0f);
    // Setting the quaternion must drop the cached angles, or the getter would still answer 90, 0,
    // 0. QuatFromEuler takes radians and the getter returns degrees: 0.3 comes back as about
    // 17.19.
    t.SetLocalRotation(Transform::QuatFromEuler({0.3f, -0.4f, 1.1f}));
    ExpectVec(t.GetLocalEulerAngles(), 0.3f * 57.29578f, -0.4f * 57.29578f, 1.1f * 57.29578f, 1e-3f);

    // Different Euler triples can give one rotation, so a case added here must be the triple the
    // conversion returns. The y angles stay inside 90 degrees either way, while z goes as far as
    // -170.
    const TVector3<float> cases[] = {{10, 20, 30}, {-45, 60, -170}, {0, 89, 0}, {170, -10, 5}};
    for (const auto& deg : cases) {
        SCOPED_TRACE(std::to_string(deg.x) + "," + std::to_string(deg.y) + "," + std::to_string(deg.z));
        t.SetWorldEulerAngles(deg);
        ExpectVec(t.GetWorldEulerAngles(), deg.x, deg.y, deg.z, 2e-2f);
        // The quaternion of the matrix of a quaternion is that quaternion.
        const Quatf q = Transform::QuatFromEuler({deg.x * 0.017453292f, deg.y * 0.017453292f, deg.z * 0.017453292f});
        ExpectSameRotation(Transform::QuatFromMatrix(Transform::MatrixFromQuat(q)), q);
    }
}

TEST_F(Transforms, ConversionsBetweenSpacesUnderAParent) {
    auto p = scene.CreateObject(nullptr, "p");
    auto c = scene.CreateObject(p.get(), "c");
    // The parent maps a point by scaling it by 2, turning it 90 degrees about z, then adding 10 on
    // x. The child's (1, 0, 0) becomes (2, 0, 0), then (0, 2, 0), then (10, 2, 0).
    T(p).SetLocalPosition({10, 0, 0});
    T(p).SetLocalEulerAngles({0, 0, 90}); // yaw about z: +X turns to +Y
    T(p).SetLocalScale(2.0f);
    T(c).SetLocalPosition({1, 0, 0});
    ExpectVec(T(c).GetWorldPosition(), 10, 2, 0);
    EXPECT_FLOAT_EQ(T(c).GetWorldScale(), 2.0f);
    // The child's own offset comes first: 1 + 1 = 2 on the parent's x, doubled to 4 and turned
    // onto y.
    ExpectVec(T(c).TransformPoint({1, 0, 0}), 10, 4, 0);
    // A direction skips the translation but keeps the scale, so its length is 2. GetRight below is
    // the same axis at unit length.
    ExpectVec(T(c).TransformDirection({1, 0, 0}), 0, 2, 0);
    ExpectVec(T(c).InverseTransformPoint({10, 4, 0}), 1, 0, 0);
    ExpectVec(T(c).InverseTransformDirection({0, 2, 0}), 1, 0, 0);
    ExpectVec(T(c).GetRight(), 0, 1, 0);

    T(c).SetWorldPosition({0, 0, 0});
    ExpectVec(T(c).GetWorldPosition(), 0, 0, 0, 1e-4f);
    // Undoes the parent step by step: 0 - 10 gives (-10, 0, 0), turning back by 90 degrees gives
    // (0, 10, 0), and halving gives (0, 5, 0).
    ExpectVec(T(c).GetLocalPosition(), 0, 5, 0, 1e-4f);
    const Quatf world = Transform::QuatFromEuler({0.2f, 0.1f, -0.5f});
    T(c).SetWorldRotation(world);
    ExpectSameRotation(T(c).GetWorldRotation(), world);
    // The local scale becomes the wanted world scale over the parent's: 4 / 2 = 2.
    EXPECT_TRUE(T(c).SetWorldScale(4.0f));
    EXPECT_FLOAT_EQ(T(c).GetLocalScale(), 2.0f);
    // Under a parent of scale 0 no local scale can give a world scale of 4, so the setter returns
    // false and leaves the local 2 as it was.
    T(p).SetLocalScale(0.0f);
    EXPECT_FALSE(T(c).SetWorldScale(4.0f));
    EXPECT_FLOAT_EQ(T(c).GetLocalScale(), 2.0f);
}

TEST_F(Transforms, LookAtFallsBackThroughTheUpVectors) {
    auto o = scene.CreateObject(nullptr, "o");
    Transform& t = T(o);
    t.SetLocalPosition({1, 1, 1});
    t.LookAt({1, 1, -5});
    ExpectVec(t.GetForward(), 0, 0, -1);
    t.LookAt({4, 1, 1});
    ExpectVec(t.GetForward(), 1, 0, 0);
    ExpectVec(t.GetUp(), 0, 1, 0);
    t.LookAt({1, 9, 1}); // straight up: (1, 0, 0) serves as up
    ExpectVec(t.GetForward(), 0, 1, 0);
    ExpectVec(t.GetUp(), 1, 0, 0);
    t.LookAt({1, 1, 1}); // at itself: no direction, the identity
    // The rotation before this call was not the identity, so this shows a reset and not merely an
    // untouched rotation.
    ExpectSameRotation(t.GetWorldRotation(), Quatf{});
}

TEST_F(Transforms, FingerprintFollowsTheWorldMatrix) {
    auto o = scene.CreateObject(nullptr, "o");
    Transform& t = T(o);
    const double base = t.GetFingerprint();
    EXPECT_EQ(t.GetFingerprint(), base);
    // The changes add up on one transform, and each fingerprint is compared with the one just
    // before it, not with the base.
    const std::vector<std::function<void()>> changes = {
        [&] { t.SetLocalPosition({0, 0, 1}); },
        [&] { t.SetLocalEulerAngles({0, 30, 0}); },
        [&] { t.SetLocalScale(3.0f); },
    };
    double last = base;
    for (const auto& change : changes) {
        change();
        const double now = t.GetFingerprint();
        EXPECT_NE(now, last);
        // Below 2^53 a double holds every whole number exactly, so together with the floor check
        // the fingerprint is an exact integer.
        EXPECT_LT(now, 9007199254740992.0); // below 2^53
        EXPECT_EQ(now, std::floor(now));
        last = now;
    }
}

TEST_F(Transforms, BinaryRecordRoundTripAndRefusals) {
    auto o = scene.CreateObject(nullptr, "o");
    Transform& t = T(o);
    t.SetLocalPosition({1, -2, 3.5f});
    t.SetLocalScale(0.25f);
    t.SetLocalEulerAngles({10, 20, 30});
    XFile out;
    t.XFileWrite(out);
    // A header of 4 bytes (tag and version, two each) and eight floats: three for the position,
    // one for the scale, four for the rotation.
    ASSERT_EQ(out.Size(), 36u);
    auto p = scene.CreateObject(nullptr, "p");
    T(p).XFileRead(out);
    // Both objects are roots, so their world matrices come from the local values alone, and equal
    // fingerprints stand for equal matrices.
    EXPECT_EQ(T(p).GetFingerprint(), t.GetFingerprint());

    // Takes the file by value, so reading does not move the caller's copy. An empty result means
    // that the read did not throw.
    auto error = [](XFile in) {
        Transform r;
        try {
            r.XFileRead(in);
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    // This record and the next hold nothing but a header. The mismatch must be found before the
    // body is read, or the error would be the one for missing data.
    XFile wrongTag;
    wrongTag.SaveTypeVer(703, 1);
    XFile newer;
    newer.SaveTypeVer(702, 2);
    // With 30 of 36 bytes the header is accepted and the data runs out in the body.
    XFile cut(out.Data().substr(0, 30));
    EXPECT_EQ(error(wrongTag), "XFile: LoadTypeVer: Serializable type mismatch.");
    EXPECT_EQ(error(newer), "XFile: LoadTypeVer: Serializable version mismatch.");
    EXPECT_EQ(error(cut), "XFile: File data load failed.");
}

TEST_F(Transforms, AReadThatChangesOnlyTheScaleInvalidates) {
    auto o = scene.CreateObject(nullptr, "o");
    auto kid = scene.CreateObject(o.get(), "kid");
    T(kid).SetLocalPosition({1, 0, 0});
    // This read brings the child's matrix up to date. Without an invalidation by the record, the
    // later reads would still give 1.
    ExpectVec(T(kid).GetWorldPosition(), 1, 0, 0);
    // Position and rotation stay at their defaults, which the target also holds, so the scale is
    // the only value that differs.
    Transform scaled;
    scaled.SetLocalScale(3.0f);
    XFile rec;
    scaled.XFileWrite(rec);
    T(o).XFileRead(rec);
    ExpectVec(T(kid).GetWorldPosition(), 3, 0, 0);
    EXPECT_FLOAT_EQ(T(o).GetWorldScale(), 3.0f);

    XNode node;
    // The tree form gets the same check with a new value, since the target already has scale 3
    // from the binary record.
    scaled.SetLocalScale(5.0f);
    scaled.XSer(node);
    node.readMode = 1;
    T(o).XSer(node);
    ExpectVec(T(kid).GetWorldPosition(), 5, 0, 0);
}

TEST_F(Transforms, TreeFormReadsPositionFromOriginAndKeepsAMissingRotation) {
    auto o = scene.CreateObject(nullptr, "o");
    Transform& t = T(o);
    t.SetLocalPosition({4, 5, 6});
    t.SetLocalEulerAngles({0, 45, 0});
    const Quatf rot = t.GetLocalRotation();
    // A node without children sends the position to the origin, while the rotation keeps the value
    // it had, 45 degrees about y.
    XNode empty;
    empty.readMode = 1;
    t.XSer(empty);
    ExpectVec(t.GetLocalPosition(), 0, 0, 0);
    ExpectSameRotation(t.GetLocalRotation(), rot);
    EXPECT_EQ(t.GetLocalScale(), 1.0f);

    XNode written;
    t.SetLocalPosition({7, 8, 9});
    t.XSer(written);
    for (const char* key : {"Pos", "Scale", "Rot"})
        EXPECT_NE(written.FindChild(key), nullptr) << key;
    // A transform outside any object or scene can read the tree form too; only its local values
    // are compared.
    Transform back;
    written.readMode = 1;
    back.XSer(written);
    ExpectVec(back.GetLocalPosition(), 7, 8, 9);
    ExpectSameRotation(back.GetLocalRotation(), rot);
}

} // namespace
