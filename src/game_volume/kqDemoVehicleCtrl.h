#pragma once
// One frame of control for a vehicle of the legacy world: the driver's pedals and
// steering go to the vehicle's car props, the turret and cannon of a tank-like vehicle
// aim within their limits, and a vehicle that fell out of the world (or whose user asks
// for a new place) is put back. The world scene calls it for every vehicle every frame,
// after the path driving has filled the input of vehicles no user steers.
//
// Positions are world units (8192 per metre), angles radians.

#include "game_core/WheelTracks.h"
#include "kqRendScene/kqRendYQVVMisc/WheelShapeMap.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct _KqProjCore;
struct LegacySceneWorld;
namespace yq::volume {
struct CollectionTable;
}
struct _KqPhysWorld;
struct _KqPhysCarProps;
struct _KqPhysJoint;
struct _ZdObj2_;

struct VehicleControlInput {
    std::int32_t recordTag = 82;      // the record's fixed first word, which the controller reads as given
    float fallLimitM = -5.0f;         // below it a falling vehicle is put back
    float cameraRayLengthM = 200.0f;  // the camera ray's length when the given ray is malformed
    float left = 0, right = 0, accelerate = 0, brake = 0;
    std::uint8_t reposition = 0;
    float rayOrigin[3] = {0, 0, 0};   // or the spawn position when spawnEnforced is set
    float rayDirection[3] = {0, 0, 0};
    float rayLength = 0;
    std::uint8_t spawnEnforced = 0;
};

// The shape maps of one world's vehicle wheels, by car-props slot and wheel record. A map
// counts as built while it is ready and its wheel record's wake flag is set: an edit of
// the wheel's voxels clears the flag (and a fresh record starts with it clear), so the
// next frame builds that map again.
struct WheelShapeStore {
    static constexpr std::int32_t kMaxCars = 4096;
    struct Car {
        const _KqPhysCarProps* record = nullptr;  // the record the maps were built for
        WheelShapeMap wheels[16];
    };
    std::vector<Car> cars;

    // The maps of the record in `slot`: emptied when the slot holds another record now;
    // null for a slot outside 0 to kMaxCars - 1.
    Car* For(std::int32_t slot, const _KqPhysCarProps* record);
    const WheelShapeMap* Find(std::int32_t slot, int wheel) const;
};

// The wheel shape map's layout: columns around the axle, rows along it.
inline constexpr std::int32_t kWheelShapeColumns = 64;
inline constexpr std::int32_t kWheelShapeRows = 8;

struct DemoVehicleCtrlContext {
    _KqProjCore* core = nullptr;
    LegacySceneWorld* world = nullptr;
    _KqPhysWorld* physics = nullptr;
    void* renderObject = nullptr;
    float wheelTrackMinLength = 0.25f;
    float wheelTrackMaxLength = 10.0f;
    float wheelTrackWidthCf = 1.0f;
    std::int32_t wheelTrackOnceInFrames = 3;
    // The wheels' shape maps (none: no shapes are built), the voxel collections their
    // voxels are read from (none: the core's) and the debug pictures' folder.
    WheelShapeStore* wheelShapes = nullptr;
    yq::volume::CollectionTable* collections = nullptr;
    std::string userDataFolder;
    // The wheel tracks and the painter that takes their events (none: nothing is laid).
    WheelTrackAgent* wheelTracks = nullptr;
    WheelTrackSink* wheelTrackSink = nullptr;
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
    // Builds the shape map of every WHEEL joint's wheel (at most the car's wheel count)
    // that has none yet; the number of maps built.
    static std::int32_t UpdateWheelShapes(const DemoVehicleCtrlContext& ctx, std::int32_t objectId,
                                          _KqPhysCarProps& car, int debugLevel);
    // One wheel's map from the voxels of the wheel object's atlas element: the voxels
    // plotted, 0 when the map is already built, -1 when it cannot be built.
    static std::int32_t _UpdateWheelShapeInfo(const DemoVehicleCtrlContext& ctx, std::int32_t objectId,
                                              _KqPhysCarProps& car, std::int32_t wheelObject, int wheelIndex,
                                              int debugLevel, WheelShapeMap& map);
    // The vehicle's wheel tracks for this frame (the context's agent, sink and options).
    static void LayWheelTracks(const DemoVehicleCtrlContext& ctx, std::int32_t objectId, const _KqPhysCarProps& car,
                               float trackFactor);
};
