// The voxel world's overview camera: what a program shows of the world while its scene
// holds no camera.
#include "Studio/Korvane/VArezedObject.h"

#include "kqRendScene/kqRendYQVV/IntBoxes.h"

#include <algorithm>
#include <cmath>

namespace yq::studio {

namespace {

// Degrees in one radian; dividing by it turns the camera's field of view into radians for the
// trigonometry.
constexpr double kDegrees = 57.29577951308232;
// Applied to the eye translation in WorldOverviewEyeMatrix alone. Boxes and the positions in
// WorldOverviewCamera stay in the undivided units.
constexpr float kMetre = 8192.0f;

void Extend(AABBi& into, const AABBi& box) {
    for (int i = 0; i < 3; ++i) {
        into.min[i] = std::min(into.min[i], box.min[i]);
        into.max[i] = std::max(into.max[i], box.max[i]);
    }
}

// Rounds outward so that a placed box never shrinks: 2.3 gives 3 upwards and 2 downwards. The
// clamp is done in double, which holds both int32 limits exactly, because converting an
// out-of-range value to an integer is undefined. A NaN or infinity widens the box to the limit on
// the requested side.
std::int32_t Saturated(float v, bool up) {
    if (!std::isfinite(v))
        return up ? INT32_MAX : INT32_MIN;
    const double r = up ? std::ceil(double(v)) : std::floor(double(v));
    return std::int32_t(std::clamp(r, double(INT32_MIN), double(INT32_MAX)));
}

// Where an entity's box stands in the world: the box of its corners placed by the
// entity's transform (an entity follows its scene object).
AABBi PlacedBox(const AABBi& box, const TTransform& transform) {
    // An identity transform keeps the exact integers, which a trip through float would round above
    // 2^24. An empty box must not go through the corner loop, where its inverted limits would come
    // out as a box with content.
    if (transform.kind == TTransform::kIdentity || box.IsEmpty())
        return box;
    const Mat4f m = transform.GetMatrix();
    AABBi placed;
    // Each bit of the index picks min or max on one axis: corner 5 (binary 101) is max x, min y,
    // max z. All eight are needed because under a rotation a different corner can become the
    // extreme.
    for (int corner = 0; corner < 8; ++corner) {
        const Vec3f p = m.TransformPoint(Vec3f(float((corner & 1) ? box.max[0] : box.min[0]),
                                               float((corner & 2) ? box.max[1] : box.min[1]),
                                               float((corner & 4) ? box.max[2] : box.min[2])));
        const float v[3] = {p.x, p.y, p.z};
        for (int i = 0; i < 3; ++i) {
            placed.min[i] = std::min(placed.min[i], Saturated(v[i], false));
            placed.max[i] = std::max(placed.max[i], Saturated(v[i], true));
        }
    }
    return placed;
}

} // namespace

// Fits the sphere around the box into the view. Returns false for an empty box or an unusable
// aspect, and then leaves out untouched.
bool MakeWorldOverviewCamera(const AABBi& box, float aspect, WorldOverviewCamera& out) {
    if (box.IsEmpty() || !(aspect > 0.0f) || !std::isfinite(aspect))
        return false;
    double centre[3], radius = 0.0;
    for (int i = 0; i < 3; ++i) {
        // Widened to double before adding, since the sum or difference of two int32 limits can
        // overflow.
        centre[i] = (double(box.min[i]) + double(box.max[i])) / 2.0;
        const double half = (double(box.max[i]) - double(box.min[i])) / 2.0;
        radius += half * half;
    }
    // Until here radius holds the sum of squares: half extents 3, 4 and 12 give 169, hence 13. The
    // minimum of 1 keeps a box of a single point from putting the eye on its target.
    radius = std::max(std::sqrt(radius), 1.0);
    WorldOverviewCamera c;
    const double halfY = c.fovY / 2.0 / kDegrees;
    const double halfX = std::atan(std::tan(halfY) * double(aspect));
    // The narrower half angle decides, so the sphere fits both ways. Sine, not tangent, because
    // the view's side planes touch the sphere: a half angle of 30 degrees gives a distance of two
    // radii.
    const double distance = radius / std::sin(std::min(halfY, halfX));
    // From above the corner of the largest coordinates, looking down at the centre.
    const double direction[3] = {0.45, 0.5, 0.75};
    const double length = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] +
                                     direction[2] * direction[2]);
    c.target = Vec3f(float(centre[0]), float(centre[1]), float(centre[2]));
    c.eye = Vec3f(float(centre[0] + direction[0] / length * distance),
                  float(centre[1] + direction[1] / length * distance),
                  float(centre[2] + direction[2] / length * distance));
    // The planes leave slack around the sphere: at a distance of two radii, near is half a radius
    // and far is six. The one-percent term keeps near above zero when a wide angle brings the eye
    // close to the sphere.
    c.zNear = float(std::max(distance - radius, radius * 0.01) * 0.5);
    c.zFar = float((distance + radius) * 2.0);
    out = c;
    return true;
}

// The rows are right, up, backward and the eye position, so the camera looks along its own -z. The
// view direction must not be parallel to y, or right would have no length to normalise.
Mat4f WorldOverviewEyeMatrix(const WorldOverviewCamera& c) {
    Vec3f forward(c.target.x - c.eye.x, c.target.y - c.eye.y, c.target.z - c.eye.z);
    forward = forward.GetNormalized();
    // right = forward x up, up = right x forward (up is +y).
    Vec3f right(-forward.z, 0.0f, forward.x);
    right = right.GetNormalized();
    const Vec3f up(right.y * forward.z - right.z * forward.y, right.z * forward.x - right.x * forward.z,
                   right.x * forward.y - right.y * forward.x);
    return Mat4f(Vec4f(right.x, right.y, right.z, 0.0f), Vec4f(up.x, up.y, up.z, 0.0f),
                 Vec4f(-forward.x, -forward.y, -forward.z, 0.0f),
                 Vec4f(c.eye.x / kMetre, c.eye.y / kMetre, c.eye.z / kMetre, 1.0f));
}

AABBi VArezedObject::WorldContentBox() {
    AABBi box;
    // The bound is inclusive: kMaxEntityIds itself is looked up too. Ids without an entity are
    // skipped.
    for (std::int32_t id = 0; id <= YQRendVolume::kMaxEntityIds; ++id) {
        const YQRendVolume::_Entity* e = renderer.GetEntity(id);
        if (!e)
            continue;
        // The first box with content wins, in the order source stream, entity box, content box;
        // they are not merged. An entity with a negative source index still counts through its own
        // boxes.
        const YQRendVolume::_Source* s = e->sourceIndex >= 0 ? renderer.GetSource(e->sourceIndex) : nullptr;
        if (s && !s->streamInfo.AABBDC.IsEmpty())
            Extend(box, PlacedBox(s->streamInfo.AABBDC, e->entityTransform));
        else if (!e->aabb.IsEmpty())
            Extend(box, PlacedBox(e->aabb, e->entityTransform));
        else if (!e->contentBox.IsEmpty())
            Extend(box, PlacedBox(e->contentBox, e->entityTransform));
    }
    return box;
}

} // namespace yq::studio
