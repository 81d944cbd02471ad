#pragma once
// One frame of control for a vehicle of the legacy world: the driver's pedals and
// steering go to the vehicle's car props, the turret and cannon of a tank-like vehicle
// aim within their limits, and a vehicle that fell out of the world (or whose user asks
// for a new place) is put back. The world scene calls it for every vehicle every frame,
// after the path driving has filled the input of vehicles no user steers.
//
// Positions are world units (8192 per metre), angles radians.

#include <cstdint>
#include <functional>

struct _KqProjCore;
struct LegacySceneWorld;
struct _KqPhysWorld;
struct _KqPhysCarProps;
struct _KqPhysJoint;
struct _ZdObj2_;

struct VehicleControlInput {
    float fallLimitM = -5.0f;         // below it a falling vehicle is put back
    float cameraRayLengthM = 200.0f;  // the camera ray's length when the given ray is malformed
    float left = 0, right = 0, accelerate = 0, brake = 0;
    std::uint8_t reposition = 0;
    float rayOrigin[3] = {0, 0, 0};   // or the spawn position when spawnEnforced is set
    float rayDirection[3] = {0, 0, 0};
    float rayLength = 0;
    std::uint8_t spawnEnforced = 0;
};

struct DemoVehicleCtrlContext {
    _KqProjCore* core = nullptr;
    LegacySceneWorld* world = nullptr;
    _KqPhysWorld* physics = nullptr;
    void* renderObject = nullptr;
    float wheelTrackMinLength = 0.25f;
    float wheelTrackMaxLength = 10.0f;
    float wheelTrackWidthCf = 1.0f;
    std::int32_t wheelTrackOnceInFrames = 3;
    // The ray into the static voxel geometry: true with the hit point. None: no hit.
    std::function<bool(const float origin[3], const float dir[3], float length, float hit[3])> castStatic;
    // The camera ray through the screen centre (position, unit direction). None: no ray.
    std::function<bool(float origin[3], float dir[3])> cameraRay;
};

struct _DemoVehicleCtrl {
    static void Process(const DemoVehicleCtrlContext& ctx, std::int32_t objectId, const VehicleControlInput& input,
                        const float* trackFactor = nullptr);
    // The turret (part 0) and cannon (part 1) of a tank-like vehicle.
    static void _CtrlMMTankProc(const DemoVehicleCtrlContext& ctx, std::int32_t objectId, _KqPhysCarProps& car);
    static void AimPivot(const DemoVehicleCtrlContext& ctx, std::int32_t vehicle, std::int32_t partObject,
                         const _KqPhysJoint& joint, const float aim[3], int part, const float* override,
                         _KqPhysCarProps& car);
    static void AimCannon(const DemoVehicleCtrlContext& ctx, std::int32_t vehicle, std::int32_t turretObject,
                          const _KqPhysJoint& turret, _KqPhysJoint& cannon, const float aim[3], int part,
                          _KqPhysCarProps& car);
    // Puts a fallen vehicle back, or a selected one where its user asks.
    static void _FixFreeFall(const DemoVehicleCtrlContext& ctx, std::int32_t objectId, bool selected,
                             const VehicleControlInput& input);
    // The cannon's upper limit in degrees for a turret angle (radians).
    static float CannonLimitDegrees(float turretAngle);
};
