// Rotation conversions of transforms held against values worked out apart in double
// precision from the rules of the placement math (row vectors, yaw about z, then pitch
// about y, then roll about x, the roll acting first).

#include "SceneTestSupport.h"

#include "Scene/Transform.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace yq;
using namespace yq::scene;

struct V3 {
    float x, y, z;
};
struct Q4 {
    float x, y, z, w;
};

std::string Str(const V3& v) { return std::to_string(v.x) + "," + std::to_string(v.y) + "," + std::to_string(v.z); }

void ExpectV(const TVector3<float>& got, const V3& want, float eps) {
    EXPECT_NEAR(got.x, want.x, eps);
    EXPECT_NEAR(got.y, want.y, eps);
    EXPECT_NEAR(got.z, want.z, eps);
}

// Component by component: the conversions fix the sign of the quaternion they give.
void ExpectQ(const Quatf& got, const Q4& want, float eps = 2e-5f) {
    EXPECT_NEAR(got.x, want.x, eps);
    EXPECT_NEAR(got.y, want.y, eps);
    EXPECT_NEAR(got.z, want.z, eps);
    EXPECT_NEAR(got.w, want.w, eps);
}

class TransformConversions : public ::testing::Test {
protected:
    ~TransformConversions() override { scene.ForceDestroyAllObjects(); }
    Scene scene{"T", nullptr, nullptr, nullptr, nullptr, false, nullptr};
    Transform& T(const Object::Ptr& o) { return *o->GetTransform(); }
};

TEST_F(TransformConversions, EulerAnglesGiveTheQuaternionAndRotateRowVectors) {
    struct Case {
        V3 degrees;
        Q4 rotation;
        V3 image; // where the local point (1, 2, 3) lands in the world
    };
    const Case cases[] = {
        {{10, 20, 30}, {0.0381346f, 0.1893079f, 0.2392983f, 0.9515485f}, {1.0674254f, 2.2890595f, 2.7605814f}},
        {{-45, 60, -170}, {0.4312973f, 0.3704132f, -0.7803820f, 0.2603472f}, {-0.4815337f, -3.6749827f, -0.5124719f}},
        {{0, 89, 0}, {0.0f, 0.7009092f, 0.0f, 0.7132505f}, {3.0169955f, 2.0f, -0.9474903f}},
        {{170, -10, 5}, {0.9917907f, 0.0356992f, 0.0905287f, 0.0829543f}, {1.6491269f, -2.3557939f, -2.3938704f}},
        {{90, 0, 0}, {0.7071068f, 0.0f, 0.0f, 0.7071068f}, {1.0f, -3.0f, 2.0f}},
        {{0, 0, 90}, {0.0f, 0.0f, 0.7071068f, 0.7071068f}, {-2.0f, 1.0f, 3.0f}},
        {{0, 90, 0}, {0.0f, 0.7071068f, 0.0f, 0.7071068f}, {3.0f, 2.0f, -1.0f}},
        {{-120, -35, 75}, {-0.5637357f, -0.6220853f, 0.0836889f, 0.5368502f}, {-0.8518050f, 2.9955132f, -2.0739646f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Str(c.degrees));
        auto local = scene.CreateObject(nullptr, "local");
        T(local).SetLocalEulerAngles({c.degrees.x, c.degrees.y, c.degrees.z});
        ExpectQ(T(local).GetLocalRotation(), c.rotation);
        ExpectV(T(local).TransformPoint({1, 2, 3}), c.image, 1e-4f);
        ExpectV(T(local).TransformDirection({1, 2, 3}), c.image, 1e-4f);

        auto world = scene.CreateObject(nullptr, "world");
        T(world).SetWorldEulerAngles({c.degrees.x, c.degrees.y, c.degrees.z});
        ExpectV(T(world).TransformPoint({1, 2, 3}), c.image, 1e-4f);
        ExpectV(T(world).InverseTransformPoint({c.image.x, c.image.y, c.image.z}), {1, 2, 3}, 1e-4f);
    }
}

TEST_F(TransformConversions, QuaternionsGiveEulerAnglesIncludingThePoles) {
    struct Case {
        Q4 rotation;
        V3 degrees;
    };
    const Case cases[] = {
        {{0.1025978f, 0.2051957f, 0.3077935f, 0.9233805f}, {19.4400350f, 18.4084803f, 40.0497281f}},
        {{-0.6324555f, 0.2108185f, 0.7378648f, -0.1054093f}, {75.9637572f, 62.7339561f, -112.8336551f}},
        // Pitch at +90 with both roll terms zero: the roll comes from 2 atan2(x, w).
        {{0.5f, 0.5f, -0.5f, 0.5f}, {90.0f, 90.0f, 0.0f}},
        {{0.3396831f, -0.9058216f, 0.1132277f, 0.2264554f}, {-176.6335408f, -29.1553657f, -139.7636429f}},
        {{0.0f, 0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 180.0f}},
        {{1.0f, 0.0f, 0.0f, 0.0f}, {180.0f, 0.0f, 0.0f}},
        {{0.7f, 0.1f, -0.1f, 0.7f}, {90.0f, 16.2602048f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Str({c.rotation.x, c.rotation.y, c.rotation.z}) + "," + std::to_string(c.rotation.w));
        auto o = scene.CreateObject(nullptr, "o");
        T(o).SetLocalRotation({c.rotation.x, c.rotation.y, c.rotation.z, c.rotation.w});
        ExpectV(T(o).GetLocalEulerAngles(), c.degrees, 2e-3f);
        ExpectV(T(o).GetWorldEulerAngles(), c.degrees, 2e-3f);
    }
}

// Under a rotated and scaled parent, a world rotation is stored as the quaternion of
// R(q) x the parent's inverse world matrix, and read back through the world matrix's
// axes; each row reaches a different largest term of the matrix-to-quaternion rule.
TEST_F(TransformConversions, WorldRotationUnderAParentTakesTheMatrixQuaternion) {
    struct Case {
        Q4 parent;
        float parentScale;
        Q4 world;      // as set
        Q4 local;      // stored local rotation
        Q4 worldRead;  // read back
    };
    const Case cases[] = {
        {{0.1025978f, 0.2051957f, 0.3077935f, 0.9233805f}, 2.0f, {-0.6324555f, 0.2108185f, 0.7378648f, -0.1054093f},
         {0.6597004f, -0.4866643f, -0.5623676f, -0.1081476f}, {-0.6324555f, 0.2108185f, 0.7378648f, -0.1054093f}},
        {{0, 0, 0, 1}, 1.0f, {0.9f, 0.1f, 0.1f, 0.1f}, {0.9819805f, 0.1091089f, 0.1091089f, 0.1091089f},
         {0.9819805f, 0.1091089f, 0.1091089f, 0.1091089f}},
        {{0, 0, 0, 1}, 1.0f, {0.1072113f, -0.9649013f, 0.2144225f, 0.1072113f}, {-0.1072113f, 0.9649013f, -0.2144225f, -0.1072113f},
         {-0.1072113f, 0.9649013f, -0.2144225f, -0.1072113f}},
        {{0.7559289f, 0.3779645f, 0.3779645f, 0.3779645f}, 0.5f, {0.0515026f, 0.6180314f, -0.7210367f, 0.3090157f},
         {-0.2919924f, 0.4477217f, 0.8370449f, -0.1167970f}, {-0.0515026f, -0.6180314f, 0.7210367f, -0.3090157f}},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("row " + std::to_string(row++));
        auto p = scene.CreateObject(nullptr, "p");
        auto o = scene.CreateObject(p.get(), "o");
        T(p).SetLocalRotation({c.parent.x, c.parent.y, c.parent.z, c.parent.w});
        T(p).SetLocalScale(c.parentScale);
        T(o).SetWorldRotation({c.world.x, c.world.y, c.world.z, c.world.w});
        ExpectQ(T(o).GetLocalRotation(), c.local);
        ExpectQ(T(o).GetWorldRotation(), c.worldRead);
    }
}

} // namespace
