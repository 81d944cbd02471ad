#pragma once
// Legacy vehicles: a hull object with car props and a joint group it owns, wheel objects
// tied to it by WHEEL joints and, optionally, kinematic parts (turret, cannon) tied by
// PIVOTED joints. The vehicle set-up makes a hull a car and a plain object a wheel; the
// builder adds the wheel and part adders and six built-in kinds, each a fixed recipe of
// hull capsules, masses and wheels. Nothing here simulates: the values written are what
// the car simulation and the vehicle control read.
//
//   LegacyPhysics::LegacyVehicleBuilder b(*GetLegacySceneWorld(), *GetKqPhysWorld());
//   const std::int32_t hull = b.BuildVehicleKind6("tank");  // wheels tank/wheel0..3,
//                                                           // parts tank/turret, tank/cannon
//
// Wheel positions, diameters and lengths are metres; hull capsules and object sizes
// voxel units; angles radians. Wheel ordinals 0 to 15 have a wheel record.

#include "game_core/LegacyObjectSetup.h"

#include <array>
#include <cstdint>

namespace LegacyPhysics {

class LegacyVehicleSetup : public LegacyObjectSetup {
public:
    using LegacyObjectSetup::LegacyObjectSetup;

    // Ties the wheel to the hull's own joint group with a WHEEL joint (once): 0, or -1
    // when refused (no own group or car props, or the wheel is in another group of the
    // hull).
    virtual std::int32_t AttachLegacyObjectAsWheel(std::int32_t hull, std::int32_t wheel);
    virtual void SetTireDynProps(std::int32_t wheel, float diameter, float mass);
    virtual void SetWheelSuspension(std::int32_t hull, std::int32_t ordinal, float radius, float valueB,
                                    const float coeffs[3], const float loadShare[4], const float suspCoeffs[3]);
    virtual void SetWheelTire(std::int32_t hull, std::int32_t ordinal, float radius, float tread, float tireValue,
                              const float tireCoeffs[3], float tireFactor, bool resetLink);
    virtual void SetWheelSteering(std::int32_t hull, std::int32_t ordinal, bool steers, const float limits[2],
                                  float turnRateA, float turnRateB, float value);
    virtual void SetPartDynProps(std::int32_t object, std::uint64_t sampleCount, float densityFactor,
                                 float inertiaFactor);

protected:
    // The wheel record of an ordinal 0..15 of a hull with car props, else null.
    CarWheelRec* WheelRecord(std::int32_t hull, std::int32_t ordinal) const;
    _KqPhysJointWheel* WheelJointData(std::int32_t hull, std::int32_t ordinal) const;
    // The joint frame: the child's transform in the hull's frame.
    void WriteFrame(float frame[16], std::int32_t hull, std::int32_t child) const;
};

class LegacyVehicleBuilder : public LegacyVehicleSetup {
public:
    using LegacyVehicleSetup::LegacyVehicleSetup;

    // Wheel object index, or -1 (no car props, no object to be had).
    virtual std::int32_t AddWheelEx(std::int32_t hull, const char* name, const float position[3], bool steers,
                                    float diameter, float rimDiameter, float tireValue, float suspValueB,
                                    float tireFactor);
    virtual std::int32_t BuildVehicleKind1(const char* name);
    virtual std::int32_t BuildVehicleKind2(const char* name);
    virtual std::int32_t BuildVehicleKind3(const char* name);
    virtual std::int32_t BuildVehicleKind4(const char* name);
    virtual std::int32_t BuildVehicleKind5(const char* name);
    virtual std::int32_t AddWheel(std::int32_t hull, const char* name, const float position[3], bool steers,
                                  float diameter, float rimDiameter, float tireValue, std::int32_t wheelCount);
    // Found later through its PIVOTED joint; the part's object index or -1.
    virtual std::int32_t AddKinematicPart(std::int32_t hull, const char* name, const float position[3]);
    virtual std::int32_t BuildVehicleKind6(const char* name);

    // BuildVehicleKind1..6 by number; -1 for any other kind.
    std::int32_t BuildVehicleKind(int kind, const char* name);

    static constexpr int kKinds = 6;

private:
    struct KindRecipe;
    std::int32_t Build(const KindRecipe& r, const char* name);
    // Steps shared by both wheel adders up to the wheel's ordinal (-1 when none).
    std::int32_t NewWheel(std::int32_t hull, const char* name, const float position[3], float diameter, float mass,
                          std::int32_t* ordinal);
};

}  // namespace LegacyPhysics
