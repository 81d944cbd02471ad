#pragma once
// The car props of one vehicle (pooled, pool name "KqPhysCarProps"): a header, 16
// wheel records, 4 part records and the control inputs. The vehicle set-up writes the
// parameters, the vehicle control the inputs; the car simulation reads them.

#include <cstdint>

struct CarWheelRec {
    std::int32_t ordinal;
    std::int32_t tireMaterial;
    float tireCoeffs[3];
    float tireValue;
    // Members from here on have default initialisers, and the constructor zeroes the
    // last tyre coefficient and the tyre value: all but the first four words.
    float rimRadius = 0;
    float outerRadius = 0;
    float invTread = 0;
    float tireState = 0;
    float tireFactor = 0;
    std::int32_t tireLink = 0;
    std::int32_t steerFlags = 0;  // bit 0: steers
    float steerMin = 0, steerMax = 0, steerValue = 0, turnRateA = 0, turnRateB = 0;
    float spareA[2] = {0, 0};
    float suspMin = 0, suspRest = 0, suspMax = 0;
    float invSuspRange = 0;
    float suspValue = 0;
    float spareB[3] = {0, 0, 0};
    float loadShare[4] = {0, 0, 0, 0};
    float suspCoeffs[3] = {0, 0, 0};
    float suspValueB = 0;
    // The vehicle control's own members: the wheel's radius and width in metres, as its
    // shape map was last built from its voxels.
    float radius = 0;
    float width = 0;
    // What the car simulation found for the wheel in its last step (the wheel tracks
    // read them): ground contact (above 0), the load it puts on the track, its skid speed.
    float contact = 0;
    float trackLoad = 0;
    float skidSpeed = 0;
    float state[5] = {};
    // Set once the wheel's shape map is built from its voxels; cleared when those voxels
    // were edited, so the map is built again.
    std::uint8_t wakeFlag = 0;

    CarWheelRec() {
        tireCoeffs[2] = 0;
        tireValue = 0;
    }
};

struct CarPartRec {
    std::int32_t flags;  // bit 0: in use
    float limitMin = 0, limitMax = 0;
    float targetAngle;
    std::uint32_t word;
    float value;
    float turnRateA, turnRateB;

    CarPartRec() {}  // the limits only (the constructor leaves the rest as allocated)
};

struct _KqPhysCarProps {
    static constexpr int kWheels = 16;
    static constexpr int kParts = 4;

    float force;
    float headerValues[2];
    std::int32_t wheelCount;
    CarWheelRec wheels[kWheels];
    std::int32_t partCount;
    CarPartRec parts[kParts];
    float controls[2];

    _KqPhysCarProps() {}
};
