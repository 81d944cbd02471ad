/*
 * Holds an object's position, uniform scale and rotation relative to its parent, and derives from
 * them a local matrix, a world matrix and its inverse. Writing a changed value clears validity
 * bits here and down the hierarchy; a reader later rebuilds just what it needs, so reads also
 * write the caches of this transform and of stale ancestors. Vectors are rows: the first three
 * matrix rows are the scaled axes and the fourth is the translation, which makes world equal to
 * local times the parent's world. World-space setters convert to local values first, because those
 * are what is stored and serialized.
 */
#include "Scene/Transform.h"

#include "Core/Script/Math/MathSerialize.h"
#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

namespace yq::scene {

namespace {

// Single-precision machine epsilon, used as the limit below which a scale or a pair of atan2
// arguments counts as zero.
constexpr float kEpsilon = 1.1920929e-7f;
constexpr float kToRadians = 0.017453292f;
constexpr float kToDegrees = 57.29578f;

// The comparison is exact on purpose of the setters' early returns: even the smallest change
// counts as a change, and a NaN never equals itself, so it is never taken for unchanged.
bool SameVec(const TVector3<float>& a, const TVector3<float>& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
// Compares components, not rotations: q and -q turn a vector the same way but count as different
// here.
bool SameQuat(const Quatf& a, const Quatf& b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }

float AxisLength(const TVector4<float>& row) { return std::sqrt(row.x * row.x + row.y * row.y + row.z * row.z); }

TVector3<float> Normalised(const TVector3<float>& v) {
    const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x / len, v.y / len, v.z / len};
}

TVector3<float> Cross(const TVector3<float>& a, const TVector3<float>& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// The last column of an affine matrix is (0, 0, 0, 1) whatever arithmetic produced it.
void MakeAffine(Mat4f& m) {
    m.x.w = 0.0f;
    m.y.w = 0.0f;
    m.z.w = 0.0f;
    m.w.w = 1.0f;
}

} // namespace

Transform::~Transform() {
    mLocalPosition = {0.0f, 0.0f, 0.0f};
    mLocalScale = 1.0f;
    mLocalRotation = Quatf{};
    mLocal = mWorld = mInverse = Mat4f{};
    mOwner.reset();
    mScene = nullptr;
}

// The shared pointer keeps the owner alive until ClearOwner, another SetOwner or the destructor
// drops it. The scene is a raw pointer and is not kept alive.
void Transform::SetOwner(std::shared_ptr<Object> owner, Scene* scene) {
    mOwner = std::move(owner);
    mScene = scene;
}

void Transform::ClearOwner() {
    mOwner.reset();
    mScene = nullptr;
}

// Null without an owner, without a parent object, or when the parent object has no transform.
// Callers treat all three cases alike: this transform is then a root and its local values are its
// world values.
Transform* Transform::ParentTransform() const {
    if (!mOwner)
        return nullptr;
    Object* parent = mOwner->GetParentRaw();
    return parent ? parent->GetTransform().get() : nullptr;
}

// ---- conversions ---------------------------------------------------------------------

Quatf Transform::NormalizeQuat(const Quatf& q) {
    // n is the squared length. A nearly unit quaternion is returned bit for bit, so normalising
    // again changes nothing and the setters' exact comparisons still match. Below a length of
    // about 0.1 the direction is not trusted and the default quaternion is returned. For example
    // (0, 0, 0, 2) has n = 4 and k = 0.5, which gives (0, 0, 0, 1).
    const float n = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    if (std::fabs(n - 1.0f) <= 0.0001f)
        return q;
    if (n < 0.010000001f)
        return Quatf{};
    const float k = 1.0f / std::sqrt(n);
    return {q.x * k, q.y * k, q.z * k, q.w * k};
}

// Expects a unit quaternion, since the formula has no division by the length. Each row is the
// image of one axis: a quarter turn about Z, (0, 0, 0.7071, 0.7071), gives a first row of (0, 1,
// 0), so X turns to Y.
Mat4f Transform::MatrixFromQuat(const Quatf& q) {
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    Mat4f m;
    m.x = {1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y), 0.0f};
    m.y = {2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x), 0.0f};
    m.z = {2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y), 0.0f};
    m.w = {0.0f, 0.0f, 0.0f, 1.0f};
    return m;
}

// Reads just the upper 3 x 3 part, so a translation in the last row does no harm. The length of
// the first row stands for the scale of all three, which holds because scale is uniform; a scale
// of about zero leaves no rotation to recover and gives the default quaternion.
Quatf Transform::QuatFromMatrix(const Mat4f& in) {
    const float s = AxisLength(in.x);
    if (s <= kEpsilon)
        return Quatf{};
    float m[3][3] = {{in.x.x, in.x.y, in.x.z}, {in.y.x, in.y.y, in.y.z}, {in.z.x, in.z.y, in.z.z}};
    if (std::fabs(s - 1.0f) > kEpsilon) {
        for (auto& row : m)
            for (float& e : row)
                e /= s;
    }
    // For a rotation matrix these are 4w²-1, 4x²-1, 4y²-1 and 4z²-1. The largest names the
    // component with the greatest magnitude, which is at least 0.5 in a unit quaternion, so the
    // divisions below stay well away from zero. A half turn about X has the diagonal (1, -1, -1):
    // the terms are -1, 3, -1, -1, so x = sqrt(4) / 2 = 1, while dividing by w would divide by
    // zero.
    const float terms[4] = {m[0][0] + m[1][1] + m[2][2], m[0][0] - m[1][1] - m[2][2], m[1][1] - m[0][0] - m[2][2],
                            m[2][2] - m[0][0] - m[1][1]};
    int pick = 0;
    for (int i = 1; i < 4; ++i) {
        if (terms[i] > terms[pick])
            pick = i;
    }
    Quatf q;
    switch (pick) {
    case 0:
        q.w = std::sqrt(terms[0] + 1.0f) / 2.0f;
        q.x = (m[1][2] - m[2][1]) * 0.25f / q.w;
        q.y = (m[2][0] - m[0][2]) * 0.25f / q.w;
        q.z = (m[0][1] - m[1][0]) * 0.25f / q.w;
        break;
    case 1:
        q.x = std::sqrt(terms[1] + 1.0f) / 2.0f;
        q.y = (m[0][1] + m[1][0]) * 0.25f / q.x;
        q.z = (m[0][2] + m[2][0]) * 0.25f / q.x;
        q.w = (m[1][2] - m[2][1]) * 0.25f / q.x;
        break;
    case 2:
        q.y = std::sqrt(terms[2] + 1.0f) / 2.0f;
        q.x = (m[0][1] + m[1][0]) * 0.25f / q.y;
        q.z = (m[1][2] + m[2][1]) * 0.25f / q.y;
        q.w = (m[2][0] - m[0][2]) * 0.25f / q.y;
        break;
    default:
        q.z = std::sqrt(terms[3] + 1.0f) / 2.0f;
        q.x = (m[0][2] + m[2][0]) * 0.25f / q.z;
        q.y = (m[1][2] + m[2][1]) * 0.25f / q.z;
        q.w = (m[0][1] - m[1][0]) * 0.25f / q.z;
        break;
    }
    // Rounding in the matrix can leave the length slightly off 1.
    return NormalizeQuat(q);
}

// Gives radians for the order that QuatFromEuler builds: about X first, then Y, then Z. Y stays
// within a quarter turn either way, so angles outside that range come back as another triple for
// the same rotation.
TVector3<float> Transform::EulerFromQuat(const Quatf& q) {
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    TVector3<float> e;
    e.z = std::atan2(2 * (x * y + z * w), x * x + w * w - y * y - z * z);
    // Rounding can push the value just past 1, where asin would return NaN.
    e.y = std::asin(std::clamp(2 * (y * w - x * z), -1.0f, 1.0f));
    const float rollDen = w * w - x * x - y * y + z * z;
    const float rollNum = 2 * (y * z + x * w);
    // At the poles the roll's atan2 has no meaning; the angle comes from x and w alone.
    if (std::fabs(rollDen) <= kEpsilon && std::fabs(rollNum) <= kEpsilon)
        e.x = 2 * std::atan2(x, w);
    else
        e.x = std::atan2(rollNum, rollDen);
    return e;
}

// Takes radians and multiplies the three half-angle rotations so that X acts first and Z last.
// With r = (0, 0, pi/2) only cz and sz matter and the result is (0, 0, 0.7071, 0.7071).
Quatf Transform::QuatFromEuler(const TVector3<float>& r) {
    const float cx = std::cos(r.x / 2), sx = std::sin(r.x / 2);
    const float cy = std::cos(r.y / 2), sy = std::sin(r.y / 2);
    const float cz = std::cos(r.z / 2), sz = std::sin(r.z / 2);
    Quatf q;
    q.w = cx * cy * cz + sx * sy * sz;
    q.x = sx * cy * cz - cx * sy * sz;
    q.y = cx * sy * cz + sx * cy * sz;
    q.z = cx * cy * sz - sx * sy * cz;
    return q;
}

// ---- matrices --------------------------------------------------------------------------

namespace {

// The product of two affine matrices (last column (0, 0, 0, 1)): the 4 x 4 product
// without the terms that multiply by that column's zeros.
void AffineProduct(Mat4f& out, const Mat4f& a, const Mat4f& b) {
    // Each row is finished before it is stored, so out may be the same matrix as a. It must not be
    // b, whose rows are read again for every r.
    for (int r = 0; r < 4; ++r) {
        const TVector4<float>& ar = a[r];
        TVector4<float> row{((ar.x * b.x.x + ar.y * b.y.x) + ar.z * b.z.x), ((ar.x * b.x.y + ar.y * b.y.y) + ar.z * b.z.y),
                            ((ar.x * b.x.z + ar.y * b.y.z) + ar.z * b.z.z), 0.0f};
        // Only the translation row has a 1 in its last column, so only it picks up b's
        // translation. A local position of (1, 0, 0) under an unrotated parent of scale 2 at (10,
        // 0, 0) gives x = 1 * 2 + 10 = 12.
        if (r == 3) {
            row.x += b.w.x;
            row.y += b.w.y;
            row.z += b.w.z;
            row.w = 1.0f;
        }
        out[r] = row;
    }
}

} // namespace

void Transform::UpdateLocal() {
    if (mValid & kLocalBit)
        return;
    // Rotate, then scale uniformly, then translate.
    Mat4f m = MatrixFromQuat(mLocalRotation);
    for (int r = 0; r < 3; ++r) {
        m[r].x *= mLocalScale;
        m[r].y *= mLocalScale;
        m[r].z *= mLocalScale;
    }
    // The translation is written after the scaling loop and stays unscaled: a transform's own
    // scale does not move its origin.
    m.w = {mLocalPosition.x, mLocalPosition.y, mLocalPosition.z, 1.0f};
    mLocal = m;
    mValid |= kLocalBit;
}

void Transform::UpdateMatrices(bool world, bool inverse) {
    UpdateLocal();
    // Asking for the inverse alone still passes on to the world step, because the inverse is
    // computed from mWorld.
    if (!world && !inverse)
        return;
    if (!(mValid & kWorldBit)) {
        // The stale ancestors, nearest first, then brought up to date from the top down
        // (no recursion: hierarchies may be deep).
        std::vector<Transform*> stale{this};
        // The climb may stop at the first valid ancestor because invalidation always spreads
        // downwards: a valid world matrix implies that the ones it was built from are valid too.
        for (Transform* t = ParentTransform(); t != nullptr && !(t->mValid & kWorldBit); t = t->ParentTransform())
            stale.push_back(t);
        // Parents must come before children, since each product reads the parent's finished
        // mWorld.
        for (auto it = stale.rbegin(); it != stale.rend(); ++it) {
            Transform* t = *it;
            t->UpdateLocal();
            if (Transform* parent = t->ParentTransform())
                AffineProduct(t->mWorld, t->mLocal, parent->mWorld);
            else
                t->mWorld = t->mLocal;
            t->mValid |= kWorldBit;
        }
    }
    if (inverse && !(mValid & kInverseBit)) {
        mInverse = mWorld.GetInverted();
        MakeAffine(mInverse);
        mValid |= kInverseBit;
    }
}

// Call this after the new value is stored. The counter rises here and in every descendant reached,
// so a holder of an old counter value can tell that the world matrix may have changed. Without an
// owner there is no hierarchy to walk and no object to report to the scene.
void Transform::InvalidateMatrices() {
    mValid &= ~(kLocalBit | kWorldBit | kInverseBit);
    ++mChangeCounter;
    if (!mOwner)
        return;
    if (mScene)
        mScene->MarkMeshDirty(mOwner.get());
    // Descendants keep their local matrices (their own values did not change); their
    // world matrices and inverses go stale. Walked with a list of its own.
    std::vector<Object*> todo;
    for (const Object::Ptr& child : mOwner->GetChildren())
        todo.push_back(child.get());
    while (!todo.empty()) {
        Object* o = todo.back();
        todo.pop_back();
        Transform* t = o ? o->GetTransform().get() : nullptr;
        // An object without a transform ends its branch. Its children find no parent transform and
        // act as roots, so their matrices do not depend on this one.
        if (t == nullptr)
            continue;
        // The local bit stays set, so the next update of a descendant costs a product and not a
        // rebuild from its quaternion.
        t->mValid &= ~(kWorldBit | kInverseBit);
        ++t->mChangeCounter;
        if (t->mScene)
            t->mScene->MarkMeshDirty(o);
        for (const Object::Ptr& child : o->GetChildren())
            todo.push_back(child.get());
    }
}

// ---- readers ---------------------------------------------------------------------------

TVector3<float> Transform::GetLocalPosition() {
    UpdateMatrices(false, false);
    return mLocalPosition;
}

Quatf Transform::GetLocalRotation() {
    UpdateMatrices(false, false);
    return mLocalRotation;
}

float Transform::GetLocalScale() {
    UpdateMatrices(false, false);
    return mLocalScale;
}

TVector3<float> Transform::GetLocalEulerAngles() {
    // The cache is in radians and keeps the angles as they were set. After setting 270 degrees
    // about Z this returns about 270, whereas working it out from the quaternion would give -90.
    if (!mEulerValid) {
        mEulerCache = EulerFromQuat(mLocalRotation);
        mEulerValid = true;
    }
    return {mEulerCache.x * kToDegrees, mEulerCache.y * kToDegrees, mEulerCache.z * kToDegrees};
}

const Mat4f& Transform::GetWorldMatrix() {
    UpdateMatrices(true, false);
    return mWorld;
}

TVector3<float> Transform::GetWorldPosition() {
    const Mat4f& w = GetWorldMatrix();
    return {w.w.x, w.w.y, w.w.z};
}

Quatf Transform::GetWorldRotation() { return QuatFromMatrix(GetWorldMatrix()); }

TVector3<float> Transform::GetWorldEulerAngles() {
    const TVector3<float> r = EulerFromQuat(GetWorldRotation());
    return {r.x * kToDegrees, r.y * kToDegrees, r.z * kToDegrees};
}

// One row is enough because scale is uniform along the whole chain of parents.
float Transform::GetWorldScale() { return AxisLength(GetWorldMatrix().x); }

TVector3<float> Transform::GetRight() {
    const Mat4f& w = GetWorldMatrix();
    return Normalised({w.x.x, w.x.y, w.x.z});
}

TVector3<float> Transform::GetUp() {
    const Mat4f& w = GetWorldMatrix();
    return Normalised({w.y.x, w.y.y, w.y.z});
}

// Forward is the negative Z axis, matching LookAt, which points the Z row away from its target.
TVector3<float> Transform::GetForward() {
    const Mat4f& w = GetWorldMatrix();
    const TVector3<float> z = Normalised({w.z.x, w.z.y, w.z.z});
    return {-z.x, -z.y, -z.z};
}

Mat4f Transform::GetLocalToWorld() { return GetWorldMatrix(); }

// Returns a copy, unlike GetWorldMatrix, whose reference shows later updates of the cached matrix.
Mat4f Transform::GetWorldToLocal() {
    UpdateMatrices(true, true);
    return mInverse;
}

TVector3<float> Transform::TransformPoint(const TVector3<float>& p) { return GetWorldMatrix().TransformPoint(p); }

TVector3<float> Transform::TransformDirection(const TVector3<float>& v) {
    return GetWorldMatrix().TransformDirection(v);
}

TVector3<float> Transform::InverseTransformPoint(const TVector3<float>& p) {
    UpdateMatrices(true, true);
    return mInverse.TransformPoint(p);
}

TVector3<float> Transform::InverseTransformDirection(const TVector3<float>& v) {
    UpdateMatrices(true, true);
    return mInverse.TransformDirection(v);
}

// Hashes the bit patterns of the twelve changing elements; the last column is constant and is left
// out. Equal matrices bit for bit give equal results, but 0.0 and -0.0 hash differently, and equal
// fingerprints do not prove equal matrices.
double Transform::GetFingerprint() {
    const Mat4f& w = GetWorldMatrix();
    constexpr std::uint64_t kGolden = 0x9e3779b97f4a7c15ull;
    std::uint64_t h = kGolden;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 3; ++c) {
            const std::uint64_t p = std::bit_cast<std::uint32_t>(w(r, c));
            h ^= p + kGolden + (h << 6) + (h >> 2);
        }
    }
    // These shifts and multiplications spread each input bit over the whole word, so the bits kept
    // below depend on all elements.
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebull;
    h ^= h >> 31;
    // Keeps 53 bits, the most a double holds exactly as an integer, so the conversion loses
    // nothing.
    return static_cast<double>(h & 0x1fffffffffffffull);
}

// ---- writers ---------------------------------------------------------------------------

void Transform::ApplyLocalPosition(const TVector3<float>& p) {
    // An unchanged value returns early and spares the walk over all descendants.
    if (SameVec(p, mLocalPosition))
        return;
    mLocalPosition = p;
    InvalidateMatrices();
}

void Transform::ApplyLocalRotation(const Quatf& q) {
    if (SameQuat(q, mLocalRotation))
        return;
    mLocalRotation = q;
    // The cached angles belong to the old quaternion and must be worked out again on the next
    // read.
    mEulerValid = false;
    InvalidateMatrices();
}

void Transform::SetLocalPosition(const TVector3<float>& p) { ApplyLocalPosition(p); }

// Normalising comes before the comparison in ApplyLocalRotation, so a scaled copy of the current
// rotation is compared in the form in which it would be stored.
void Transform::SetLocalRotation(const Quatf& q) { ApplyLocalRotation(NormalizeQuat(q)); }

void Transform::SetLocalScale(float s) {
    if (s == mLocalScale)
        return;
    mLocalScale = s;
    InvalidateMatrices();
}

void Transform::SetLocalEulerAngles(const TVector3<float>& degrees) {
    const TVector3<float> r{degrees.x * kToRadians, degrees.y * kToRadians, degrees.z * kToRadians};
    if (mEulerValid && SameVec(r, mEulerCache))
        return;
    // The angles are stored even when the quaternion turns out the same, so a reader gets back
    // what was set. ApplyLocalRotation is not used here because it would drop this cache.
    mEulerCache = r;
    mEulerValid = true;
    const Quatf q = QuatFromEuler(r);
    if (!SameQuat(q, mLocalRotation)) {
        mLocalRotation = q;
        InvalidateMatrices();
    }
}

// The parent's inverse takes the point into the parent's space. With an unrotated parent of scale
// 2 at (10, 0, 0), a world x of 12 becomes a local x of (12 - 10) / 2 = 1.
void Transform::SetWorldPosition(const TVector3<float>& p) {
    TVector3<float> local = p;
    if (Transform* parent = ParentTransform()) {
        parent->UpdateMatrices(true, true);
        local = parent->mInverse.TransformPoint(p);
    }
    ApplyLocalPosition(local);
}

void Transform::SetWorldRotation(const Quatf& q) {
    Mat4f m = MatrixFromQuat(NormalizeQuat(q));
    if (Transform* parent = ParentTransform()) {
        parent->UpdateMatrices(true, true);
        // World is local times parent, so local is world times the parent's inverse. The product
        // also carries one over the parent's scale, which QuatFromMatrix divides out again.
        m = m * parent->mInverse;
    }
    const Quatf local = NormalizeQuat(QuatFromMatrix(m));
    if (SameQuat(local, mLocalRotation))
        return;
    mLocalRotation = local;
    InvalidateMatrices();
    mEulerValid = false;
}

void Transform::SetWorldEulerAngles(const TVector3<float>& degrees) {
    SetWorldRotation(QuatFromEuler({degrees.x * kToRadians, degrees.y * kToRadians, degrees.z * kToRadians}));
}

// Divides by the parent's world scale: a world scale of 2 under a parent of 4 stores 0.5. Under a
// parent of about zero scale no local value can reach the target, so nothing changes and the
// result is false.
bool Transform::SetWorldScale(float s) {
    float parentScale = 1.0f;
    if (Transform* parent = ParentTransform())
        parentScale = parent->GetWorldScale();
    if (parentScale < kEpsilon)
        return false;
    SetLocalScale(s / parentScale);
    return true;
}

void Transform::LookAt(const TVector3<float>& target, const TVector3<float>& upHint) {
    const TVector3<float> pos = GetWorldPosition();
    const TVector3<float> d{target.x - pos.x, target.y - pos.y, target.z - pos.z};
    // The cross product is near zero when d and up are in line, when up is zero, or when the
    // target is almost at this position. d is not normalised, so its length counts in the test.
    auto parallel = [&](const TVector3<float>& up) {
        const TVector3<float> c = Cross(d, up);
        return c.x * c.x + c.y * c.y + c.z * c.z < 0.000001f;
    };
    TVector3<float> up = upHint;
    // Tries the hint, then X, then Z. Looking straight up with a hint of Y falls back to X. X and
    // Z cannot both be in line with a d of real length, so failing all three means there is no
    // direction to look in, and the world rotation is set to the default.
    if (parallel(up)) {
        up = {1.0f, 0.0f, 0.0f};
        if (parallel(up)) {
            up = {0.0f, 0.0f, 1.0f};
            if (parallel(up)) {
                SetWorldRotation(Quatf{});
                return;
            }
        }
    }
    const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    const TVector3<float> back{-d.x / len, -d.y / len, -d.z / len};
    // The test above ensures that this cross product has a length to divide by. The order of the
    // operands makes right, up and back a right-handed set.
    const TVector3<float> right = Normalised(Cross(up, back));
    // back and right are perpendicular unit vectors, so the result is already unit length. It
    // replaces the hint, which need not be perpendicular to the view.
    const TVector3<float> newUp = Cross(back, right);
    Mat4f m;
    m.x = {right.x, right.y, right.z, 0.0f};
    m.y = {newUp.x, newUp.y, newUp.z, 0.0f};
    m.z = {back.x, back.y, back.z, 0.0f};
    SetWorldRotation(QuatFromMatrix(m));
}

void Transform::CopyLocalFrom(const Transform& other) {
    mLocalPosition = other.mLocalPosition;
    mLocalScale = other.mLocalScale;
    mLocalRotation = other.mLocalRotation;
    InvalidateMatrices();
}

// ---- stored forms --------------------------------------------------------------------

void Transform::XFileWrite(XFile& out) const {
    // The type id and version come first, then eight floats: position, scale, rotation as x, y, z,
    // w. XFileRead must load them in the same order.
    out.SaveTypeVer(kTransformTypeId, 1);
    out.Save(mLocalPosition.x);
    out.Save(mLocalPosition.y);
    out.Save(mLocalPosition.z);
    out.Save(mLocalScale);
    out.Save(mLocalRotation.x);
    out.Save(mLocalRotation.y);
    out.Save(mLocalRotation.z);
    out.Save(mLocalRotation.w);
}

void Transform::XFileRead(XFile& in) {
    // Values go through the setters, so loading what is already held invalidates nothing.
    in.LoadTypeVer(kTransformTypeId, 1);
    TVector3<float> p;
    in.Load(p.x);
    in.Load(p.y);
    in.Load(p.z);
    ApplyLocalPosition(p);
    float s = 0.0f;
    in.Load(s);
    // A changed scale alone must still invalidate: matrices built with the old scale
    // would otherwise stay in use.
    SetLocalScale(s);
    Quatf q;
    in.Load(q.x);
    in.Load(q.y);
    in.Load(q.z);
    in.Load(q.w);
    // A stored quaternion may not be unit length, and MatrixFromQuat relies on that.
    ApplyLocalRotation(NormalizeQuat(q));
}

void Transform::XSer(XNode& node) {
    if (!node.readMode) {
        // The namespace is spelled out because the member function XSer hides the free functions
        // of that name.
        yq::XSer(*node.AddChild("Pos"), mLocalPosition);
        node.AddChild("Scale")->SetDouble(static_cast<double>(mLocalScale));
        yq::XSer(*node.AddChild("Rot"), mLocalRotation);
        return;
    }
    // A missing "Pos" puts the position at zero, whereas a missing "Scale" or "Rot" leaves the
    // current value in place.
    TVector3<float> p{0.0f, 0.0f, 0.0f};
    // Children built in memory carry the write mode; this read decides for them.
    if (XNode* pos = node.FindChild("Pos")) {
        pos->readMode = 1;
        yq::XSer(*pos, p);
    }
    ApplyLocalPosition(p);
    if (XNode* scale = node.FindChild("Scale"))
        SetLocalScale(static_cast<float>(scale->AsDouble()));
    Quatf q = mLocalRotation;
    if (XNode* rot = node.FindChild("Rot")) {
        rot->readMode = 1;
        yq::XSer(*rot, q);
    }
    ApplyLocalRotation(NormalizeQuat(q));
}

} // namespace yq::scene
