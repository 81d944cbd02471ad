#pragma once
// The project core's camera records that the legacy renderer's context loader reads:
// the camera source with its settings and the two stored eyes of a stereo camera.

#include <array>
#include <cstdint>

using CameraPlanes = std::array<std::array<float, 4>, 6>;
using CameraViewVectors = std::array<std::array<std::int32_t, 4>, 2>;

struct StoredEyeRecord {
    std::array<double, 16> matrix{};
    std::array<double, 3> position{};
    CameraPlanes planes{};
};

struct CameraSettingsRecord {
    // The five words the render context copies, in order.
    float eyeOffset = 0.0f; // metres; times 8192 gives voxel units
    float eyeAngle = 0.0f;  // radians about the vertical axis
    std::uint32_t word2 = 0;
    std::uint32_t modeFlags = 0; // mode = flags & 3 (0 single, 2 split view); 4: stored eyes
    std::uint32_t word4 = 0;
    CameraPlanes centrePlanes{};
    std::array<float, 16> centreMatrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::array<float, 3> position{};
    std::array<float, 3> direction{};
    StoredEyeRecord leftEye;
    StoredEyeRecord rightEye;

    static constexpr std::uint32_t kStoredEyes = 4;
};

struct CameraSourceRecord {
    std::array<float, 16> matrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; // translation in 12-14
    CameraPlanes planes{};
    CameraViewVectors viewVectors{};
    std::uint32_t frameValue = 0;
    std::uint32_t parameterWord = 0;
    CameraSettingsRecord settings;
};
