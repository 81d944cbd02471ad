/*
 * Works out where the capture camera stands for a picture and puts the main camera there.
 * DecideCaptureCamera settles one frame's pose from two requests; a request with a target goes
 * through FrameTargetObject, which finds a centre and radius and has FrameSphere turn them into a
 * pose. CaptureViewHold carries a pose across frames. The only state kept between calls is that
 * hold and the caller's map of remembered centre offsets.
 */
#include "Studio/App/McpCapture.h"

#include "Core/Script/Math/EulerAngles.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/VoxelData.h"

#include <algorithm>
#include <cmath>

namespace yq::studio {

namespace {

constexpr float kDegreesPerRadian = 57.295776f;

bool Finite(const TVector3<float>& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

} // namespace

TQuaternion<float> CaptureRotation(const CameraPose& pose) {
    // The studio camera's own angle convention: about Y, then X, then Z.
    EulerPose angles;
    angles.a0 = pose.yaw;
    angles.a1 = pose.pitch;
    angles.a2 = pose.roll;
    return TQuaternion<float>::FromMatrix4(angles.RotationMatrix()).GetNormalized();
}

// Infinities are refused as well as NaN, since std::isfinite is false for both.
bool CapturePoseUsable(const CameraPose& pose) {
    return Finite(pose.position) && std::isfinite(pose.yaw) && std::isfinite(pose.pitch) && std::isfinite(pose.roll);
}

Mat4f CaptureEyeMatrix(const CameraPose& pose) {
    EulerPose angles;
    angles.a0 = pose.yaw;
    angles.a1 = pose.pitch;
    angles.a2 = pose.roll;
    Mat4f m = angles.RotationMatrix();
    // Row vectors: the rotation's rows are the camera's right, up and back axes.
    m.w = Vec4f(pose.position.x, pose.position.y, pose.position.z, 1.0f);
    return m;
}

Projection CaptureProjection(float aspect, float fovYDegrees, const TVector3<float>& eye, const TVector3<float>& centre,
                             float radius) {
    // The negated comparison also catches NaN, which fails every ordering test.
    if (!(aspect > 0.0f) || !std::isfinite(aspect))
        aspect = 1.0f;
    if (!(fovYDegrees > 0.0f && fovYDegrees < 180.0f))
        fovYDegrees = 2.0f * kFramingHalfFov * kDegreesPerRadian;
    float zNear = 0.01f, zFar = 5000.0f;
    if (radius > 0.0f && std::isfinite(radius) && Finite(eye) && Finite(centre)) {
        // With the eye 10 m from the centre of a sphere of radius 2, near is (10 - 2) * 0.5 = 4
        // and far is (10 + 2) * 2 = 24. At the centre itself distance - radius is -2, so near
        // becomes 0.002 * 0.5 = 0.001.
        const float distance = (centre - eye).Length();
        // Inside the sphere the near plane still keeps a sliver of the radius.
        zNear = std::max(std::max(distance - radius, radius * 0.001f) * 0.5f, 1e-4f);
        // Far stays at least twice near, which keeps a depth range open when a tiny sphere leaves
        // near at its 0.0001 floor.
        zFar = std::max((distance + radius) * 2.0f, zNear * 2.0f);
    }
    return Projection(zNear, zFar, fovYDegrees, aspect);
}

void CaptureViewHold::Hold(const CameraPose& pose, CameraTransform& mainCamera) {
    if (!CapturePoseUsable(pose))
        return;
    // Saved for the first pose only: later calls find the capture pose in mainCamera and would
    // save that instead of the view to give back.
    if (!active_) {
        saved_ = mainCamera;
        active_ = true;
    }
    pose_ = pose;
    ApplyCapturePose(mainCamera, pose);
}

bool CaptureViewHold::Release(CameraTransform& mainCamera) {
    if (!active_)
        return false;
    // The whole transform goes back, so other changes made to the main camera during the hold are
    // dropped too.
    mainCamera = saved_;
    active_ = false;
    return true;
}

void ApplyCapturePose(CameraTransform& camera, const CameraPose& pose) {
    // A pose with a value that is not a number would poison every matrix made from the
    // camera; such a pose leaves the camera as it is.
    if (!CapturePoseUsable(pose))
        return;
    camera.position = pose.position;
    camera.rotation = CaptureRotation(pose);
}

CameraPose FrameSphere(const TVector3<float>& centre, float radius, float distance) {
    // The view's edge touches the sphere at radius / sin(20 degrees): radius 1 gives 2.92, with
    // the margin about 3.07. A radius of 0 counts as 0.05 and gives about 0.15.
    if (!(distance > 0.0f) || !std::isfinite(distance))
        distance = std::max(kFramingMinRadius, std::isfinite(radius) ? radius : 0.0f) / std::sin(kFramingHalfFov) *
                   kFramingMargin;
    const TVector3<float> direction = TVector3<float>(0.0f, 0.55f, 1.0f).GetNormalized();
    CameraPose pose;
    pose.position = centre + direction * distance;
    const TVector3<float> look = centre - pose.position;
    // Both signs are turned because yaw 0 looks along -Z. The offset has no x part, so yaw comes
    // out as 0, and pitch is atan2(-0.55, 1), about -28.8 degrees, whatever the distance.
    pose.yaw = std::atan2(-look.x, -look.z) * kDegreesPerRadian;
    pose.pitch = std::atan2(look.y, std::sqrt(look.x * look.x + look.z * look.z)) * kDegreesPerRadian;
    pose.roll = 0.0f;
    return pose;
}

// `pose` is written on success alone and `error` on failure alone, so a caller may pass in a pose
// it wants kept when framing fails.
bool FrameTargetObject(const scene::Scene* scene, bool clientSide, const CaptureTarget& target, CameraPose& pose,
                       std::string& error, const CaptureWorld& world) {
    const std::string id = target.id.ToString();
    if (scene == nullptr) {
        error = "no scene to resolve target_object_id " + id + " against";
        return false;
    }
    scene::Object* object = scene->GetObjectById(target.id);
    if (object == nullptr) {
        error = "no object with id " + id + (clientSide ? " on this client - is it replicated?" : "");
        return false;
    }
    const std::string named = "object " + id + " (" + object->GetName() + ")";
    // The centre: the object's voxel entity as the world scene measures it; an entity
    // not measured now (streamed out) by its remembered offset at its pose; else the
    // requester's hint.
    bool haveCentre = false;
    TVector3<float> centre{};
    float radius = 0.0f;
    const float expected = std::isfinite(target.expectedSize) ? target.expectedSize : 0.0f;
    const std::int32_t entityId = object->GetEntityId();
    std::optional<EntityFraming> entity;
    if (entityId >= 0 && world.entity)
        entity = world.entity(entityId, clientSide);
    const bool poseUsable = entity && entity->poseValid && std::isfinite(entity->scale) && entity->scale > 0.000001f;
    // An expected size of 2 accepts a measured radius between 0.8 and 8, both excluded; 0 switches
    // the test off. A volume outside the range counts as not measured, and the remembered offset
    // is tried next.
    if (entity && entity->hasVolume && Finite(entity->centre) && std::isfinite(entity->radius) && entity->radius > 0.0f &&
        (expected <= 0.0f || (entity->radius > 0.4f * expected && entity->radius < 4.0f * expected))) {
        haveCentre = true;
        centre = entity->centre;
        radius = entity->radius;
        if (poseUsable && world.renderObjectMap) {
            // Kept in the entity's local frame, so the offset still leads to the right place after
            // the entity has moved or turned.
            const TVector3<float> local = entity->pose.GetInverted().TransformPoint(centre);
            if (Finite(local))
                (*world.renderObjectMap)[entityId] = local;
        }
    } else if (poseUsable && world.renderObjectMap) {
        const auto remembered = world.renderObjectMap->find(entityId);
        if (remembered != world.renderObjectMap->end()) {
            const TVector3<float> placed = entity->pose.TransformPoint(remembered->second);
            if (Finite(placed)) {
                haveCentre = true;
                centre = placed;
                // The map holds no radius, so the expected size stands in; when that is 0,
                // FrameSphere uses its minimum radius.
                radius = std::max(expected, 0.0f);
            }
        }
    }
    if (!haveCentre && target.allowFallback && Finite(target.fallback)) {
        haveCentre = true;
        centre = target.fallback;
        radius = std::isfinite(target.expectedSize) ? std::max(target.expectedSize, 0.0f) : 0.0f;
    }
    // Tested after the search for a centre, so a measured offset is remembered even for an
    // inactive object, and inactivity is reported ahead of a missing centre.
    if (!object->IsActiveInHierarchy()) {
        error = named + " is not visible " + (clientSide ? "on this client" : "on the server") + " - inactive in hierarchy";
        return false;
    }
    const std::shared_ptr<scene::VoxelData> voxelData = object->GetVoxelData();
    const bool hasVoxelData = voxelData != nullptr;
    if (hasVoxelData && scene->GetContentCheck() && !voxelData->IsContentLoaded()) {
        error = named + " has no voxel content to frame";
        return false;
    }
    // The voxel data's own bounds would replace the centre here; its component reports
    // none, so a centre can only come from above.
    if (!haveCentre) {
        error = named + (hasVoxelData ? " is not streamed yet - retry" : " has no VoxelData to frame");
        return false;
    }
    pose = FrameSphere(centre, radius, target.distance);
    return true;
}

// The AI request is settled first and the client's is laid over it. A client target that cannot be
// framed therefore leaves an AI pose standing, with clientError set beside it.
CaptureCameraDecision DecideCaptureCamera(const scene::Scene* scene, bool clientSide, const CaptureRequestView& ai,
                                          const CaptureRequestView& client, const CaptureWorld& world) {
    CaptureCameraDecision out;
    if (ai.pending) {
        if (ai.hasTarget) {
            CameraPose framed;
            if (FrameTargetObject(scene, clientSide, ai.target, framed, out.aiError, world)) {
                out.poseFound = true;
                out.pose = framed;
                out.framed = CaptureCameraDecision::Framed::AiSession;
            }
        } else {
            out.poseFound = true;
            out.pose = ai.pose;
        }
    }
    if (client.pending) {
        if (client.keepCurrentCamera) {
            // The client's picture shows its view as it is; an AI pose found in the
            // same frame stays the capture pose but moves no camera.
            out.keepCurrentCamera = true;
            // Set even without an AI pose; `pose` then holds its defaults, so keepCurrentCamera
            // has to be read along with poseFound.
            out.poseFound = true;
        } else if (client.hasTarget) {
            CameraPose framed;
            if (FrameTargetObject(scene, clientSide, client.target, framed, out.clientError, world)) {
                out.poseFound = true;
                out.pose = framed;
                out.framed = CaptureCameraDecision::Framed::Client;
            }
        } else {
            out.poseFound = true;
            out.pose = client.pose;
            // Clears the mark an AI target may have left; otherwise that target would be taken as
            // the source of this explicit pose.
            out.framed = CaptureCameraDecision::Framed::None;
        }
    }
    return out;
}

} // namespace yq::studio
