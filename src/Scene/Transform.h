#pragma once
// Transform: an object's placement in its parent (local position, uniform scale,
// rotation) with cached local, world and inverse world matrices.
//
// Conventions: row vectors, matrices apply on the right (p' = p * M); a matrix's rows
// are the X, Y and Z axes and the translation (the same floats as TMatrix4). Euler
// angles are degrees at the interface, composed yaw about z, then pitch about y, then
// roll about x. Right is +X, up +Y, forward -Z.
//
// Matrices are rebuilt lazily, one validity bit each; every effective change clears the
// bits of this transform, the world and inverse bits of every descendant (whose local
// matrices stay right) and queues the meshes of the objects concerned with the scene.
// Setters given the current value do nothing. Neither walk recurses on the call stack.
//
// Stored forms: XFile u16 702, u16 1, position (3 floats), scale, rotation (x, y, z, w),
// 36 bytes; XNode children "Pos", "Scale", "Rot". A read that changes any of the three
// (the scale included) invalidates the matrices.

#include "Core/Script/Math/TMatrix4.h"
#include "Core/Script/Math/TQuaternion.h"
#include "Core/Script/Math/TVector3.h"

#include <cstdint>
#include <memory>

namespace yq {
class XFile;
class XNode;
} // namespace yq

namespace yq::scene {

class Object;
class Scene;

class Transform {
public:
    static constexpr std::uint32_t kLocalBit = 1, kWorldBit = 2, kInverseBit = 4;

    Transform() = default;
    Transform(const Transform&) = delete;
    Transform& operator=(const Transform&) = delete;
    ~Transform();

    void SetOwner(std::shared_ptr<Object> owner, Scene* scene);
    Object* GetOwner() const { return mOwner.get(); }
    void ClearOwner();

    // ---- readers ----------------------------------------------------------------
    TVector3<float> GetLocalPosition();
    Quatf GetLocalRotation();
    float GetLocalScale();
    TVector3<float> GetLocalEulerAngles();
    TVector3<float> GetWorldPosition();
    float GetWorldPositionX() { return GetWorldPosition().x; }
    float GetWorldPositionY() { return GetWorldPosition().y; }
    float GetWorldPositionZ() { return GetWorldPosition().z; }
    Quatf GetWorldRotation();
    TVector3<float> GetWorldEulerAngles();
    float GetWorldScale();
    TVector3<float> GetRight();
    TVector3<float> GetUp();
    TVector3<float> GetForward();
    Mat4f GetLocalToWorld();
    Mat4f GetWorldToLocal();
    // The world matrix (recomputed first when stale).
    const Mat4f& GetWorldMatrix();
    TVector3<float> TransformPoint(const TVector3<float>& p);
    TVector3<float> TransformDirection(const TVector3<float>& v);
    TVector3<float> InverseTransformPoint(const TVector3<float>& p);
    TVector3<float> InverseTransformDirection(const TVector3<float>& v);
    // A 53-bit fingerprint of the world matrix, as a double so Lua holds it exactly.
    double GetFingerprint();
    std::uint32_t GetChangeCounter() const { return mChangeCounter; }
    std::uint32_t GetValidity() const { return mValid; }

    // ---- writers ----------------------------------------------------------------
    void SetLocalPosition(const TVector3<float>& p);
    void SetLocalRotation(const Quatf& q);
    void SetLocalScale(float s);
    void SetLocalEulerAngles(const TVector3<float>& degrees);
    void SetWorldPosition(const TVector3<float>& p);
    void SetWorldRotation(const Quatf& q);
    void SetWorldEulerAngles(const TVector3<float>& degrees);
    // False, nothing changed, under a parent whose world scale is below float epsilon.
    bool SetWorldScale(float s);
    void LookAt(const TVector3<float>& target, const TVector3<float>& up = {0.0f, 1.0f, 0.0f});
    void CopyLocalFrom(const Transform& other);

    // The world placement a re-parenting keeps: taken before the move, given back after
    // it (matrices refreshed first, then scale, position and rotation).
    struct WorldPose {
        TVector3<float> position{0.0f, 0.0f, 0.0f};
        Quatf rotation{};
        float scale = 1.0f;
    };
    WorldPose GetWorldPose() { return {GetWorldPosition(), GetWorldRotation(), GetWorldScale()}; }
    void SetWorldPose(const WorldPose& pose) {
        MarkDirty();
        SetWorldScale(pose.scale);
        SetWorldPosition(pose.position);
        SetWorldRotation(pose.rotation);
    }

    void UpdateMatrices(bool world, bool inverse);
    void InvalidateMatrices();
    // Also named MarkDirty by the object code: the parent changed.
    void MarkDirty() { InvalidateMatrices(); }

    void XFileWrite(XFile& out) const;
    void XFileRead(XFile& in);
    void XSer(XNode& node);

    // ---- conversions shared with the tests --------------------------------------
    static Quatf NormalizeQuat(const Quatf& q);
    static Quatf QuatFromMatrix(const Mat4f& m);
    static Mat4f MatrixFromQuat(const Quatf& q);
    static TVector3<float> EulerFromQuat(const Quatf& q); // radians
    static Quatf QuatFromEuler(const TVector3<float>& radians);

private:
    Transform* ParentTransform() const;
    void UpdateLocal();
    void ApplyLocalPosition(const TVector3<float>& p);
    void ApplyLocalRotation(const Quatf& normalised);

    TVector3<float> mLocalPosition{0.0f, 0.0f, 0.0f};
    float mLocalScale = 1.0f;
    Quatf mLocalRotation{};
    TVector3<float> mEulerCache{0.0f, 0.0f, 0.0f};
    bool mEulerValid = false;
    Mat4f mLocal{};
    Mat4f mWorld{};
    Mat4f mInverse{};
    std::uint32_t mChangeCounter = 0;
    std::shared_ptr<Object> mOwner;
    Scene* mScene = nullptr;
    std::uint32_t mValid = 0;
};

} // namespace yq::scene
