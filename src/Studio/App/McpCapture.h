#pragma once
// The capture camera of the screenshots an AI session asks for: the explicit pose of a
// request, or a pose that frames a scene object, decided at the start of a recorded
// frame and applied to the main camera.
//
// Pose angles are degrees: yaw turns about the vertical axis, pitch tilts about the
// camera's right axis, roll turns about its view axis, applied roll first, then pitch,
// then yaw (Y, X, Z as a product). Yaw 0 and pitch 0 look along -Z; pitch -90 looks
// straight down, which is the default pose of a request.

#include "Core/Guid.h"
#include "Core/Projection.h"
#include "Core/Script/Math/TMatrix4.h"
#include "Core/Script/Math/TQuaternion.h"
#include "Core/Script/Math/TVector3.h"
#include "Studio/App/Context.h"

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace yq::scene {
class Scene;
}

namespace yq::studio {

// Framing constants: half field of view 20 degrees, a 5% margin, a minimum radius.
inline constexpr float kFramingHalfFov = 0.34906584f;
inline constexpr float kFramingMargin = 1.05f;
inline constexpr float kFramingMinRadius = 0.05f;

// The rotation of a pose's yaw, pitch and roll.
TQuaternion<float> CaptureRotation(const CameraPose& pose);
// Position and rotation of the main camera from the pose; its projection settings stay.
void ApplyCapturePose(CameraTransform& camera, const CameraPose& pose);

// False for a pose with a value that is not a number (it leaves every camera as it is).
bool CapturePoseUsable(const CameraPose& pose);
// The world view's eye matrix for a pose, in metres: rows right, up, back (the view
// looks along -z), then the position.
Mat4f CaptureEyeMatrix(const CameraPose& pose);
// The capture view's projection at `aspect` (1 when that is not a positive number)
// with the window camera's vertical field of view `fovYDegrees` (the framing's 40
// degrees when that is not a number in (0, 180)), so a capture from the window's own
// pose is the window's picture; near and far planes around the world's bounding
// sphere (`centre`, `radius`, metres) as seen from `eye`, so the depth buffer's
// precision goes to what is there; without a sphere (radius not above 0) 0.01 m to
// 5000 m.
Projection CaptureProjection(float aspect, float fovYDegrees, const TVector3<float>& eye, const TVector3<float>& centre,
                             float radius);

// The capture camera held across the frames of one capture. While held, the world
// view is built from the pose (the renderer chooses and draws what that camera sees)
// and the main camera shows it; on release the main camera it had before comes back.
// How long a capture settles is the capture step's countdown, not the hold's.
class CaptureViewHold {
public:
    // This frame's pose (re-derived every frame for a framed target). An unusable pose
    // keeps the previous one; with none held yet it holds nothing. The main camera to
    // give back stays the one before the first pose held.
    void Hold(const CameraPose& pose, CameraTransform& mainCamera);
    // No capture moves the camera any more: the main camera is given back. False when
    // nothing was held.
    bool Release(CameraTransform& mainCamera);
    bool Active() const { return active_; }
    const CameraPose& Pose() const { return pose_; }

private:
    bool active_ = false;
    CameraPose pose_;
    CameraTransform saved_;
};

// A camera that sees a sphere: from above and behind the centre (direction (0, 0.55, 1)
// normalised), at `distance` when positive, else far enough for the radius to fill the
// field of view with the margin; looking at the centre, no roll.
CameraPose FrameSphere(const TVector3<float>& centre, float radius, float distance);

// What a request asks of the capture camera.
struct CaptureTarget {
    Guid id;
    float distance = 0.0f;         // 0: fit the bounds
    bool allowFallback = false;    // the hint may stand for the centre
    TVector3<float> fallback{};    // a world position known to the requester
    float expectedSize = 0.0f;     // the requester's idea of the radius
};

// Frames the object `target.id` of `scene`. The centre comes from the object's voxel
// bounds when the renderer knows them, else from the fallback when allowed. False with
// the reason in `error` (the requester's answer text): no scene, no such object,
// inactive, nothing to frame.
// The world scene's view of one voxel entity: its measured volume (world metres) and
// its pose (the entity's local frame in metres to the world, with its scale).
struct EntityFraming {
    bool hasVolume = false;
    TVector3<float> centre{};
    float radius = 0.0f;
    bool poseValid = false;
    Mat4f pose = Mat4f::Identity();
    float scale = 0.0f;
};
// What framing by entity needs: the entity's view (`clientSide`: the id is a server
// entity id to map to the client's entity first) and the remembered centre offsets
// of the entities framed before, in their local frames (kept by the caller).
struct CaptureWorld {
    std::function<std::optional<EntityFraming>(std::int32_t entityId, bool clientSide)> entity;
    std::map<std::int32_t, TVector3<float>>* renderObjectMap = nullptr;
};

bool FrameTargetObject(const scene::Scene* scene, bool clientSide, const CaptureTarget& target, CameraPose& pose,
                       std::string& error, const CaptureWorld& world = {});

// One pending request for a picture, as the capture step reads it.
struct CaptureRequestView {
    bool pending = false;
    bool keepCurrentCamera = false; // the picture shows the view as it is
    CameraPose pose;                // used without a target
    bool hasTarget = false;
    CaptureTarget target;
};

// The capture step's decision for one frame: which pose (if any) the camera takes, and
// which request failed to frame its target.
struct CaptureCameraDecision {
    // Whose target the pose frames (it is framed again while the capture settles).
    enum class Framed : std::uint8_t { None, AiSession, Client };
    bool poseFound = false;
    bool keepCurrentCamera = false;
    CameraPose pose;
    Framed framed = Framed::None;
    std::string aiError;     // the AI session's own-view request failed (its reason)
    std::string clientError; // the client's request failed
};

// The AI session's own-view request and the client's request (the client's wins the
// pose unless it keeps its camera; a client that keeps its camera keeps it even beside
// an AI pose). Targets are framed in `scene`.
CaptureCameraDecision DecideCaptureCamera(const scene::Scene* scene, bool clientSide, const CaptureRequestView& ai,
                                          const CaptureRequestView& client, const CaptureWorld& world = {});

} // namespace yq::studio
