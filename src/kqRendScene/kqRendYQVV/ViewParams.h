#pragma once
// The view parameters of one of the renderer's cameras: the pose, the frustum and the
// few figures an offline image of that view needs (the ray tracer copies them into
// its image jobs). Rebuilt whenever the camera's record is set.

#include <cstdint>

namespace YQRendVolume {

struct CameraRecord;

struct ViewParams {
    float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; // rows right, up, back, position
    float position[3] = {0.0f, 0.0f, 0.0f};                             // voxel units
    std::int32_t viewport[2] = {0, 0};                                   // pixels
    // Where a view ray's march starts: the near distance, voxel units.
    float footprintScale = 8.192f;
    std::int32_t slot = -1; // the camera slot it came from; -1 for none
    float view[3] = {0.0f, 0.0f, -1.0f};
    float side[3] = {-1.0f, 0.0f, 0.0f}; // points to the left
    float up[3] = {0.0f, 1.0f, 0.0f};
    // Left, right, bottom, top, near, far: unit normal pointing inside, then distance.
    float planes[24] = {};

    // The unit ray through the fractions (a, b) of the view rectangle, a from the left
    // edge and b from the bottom edge.
    void FrustumRay(float a, float b, float out[3]) const;
};

// The parameters of a camera record of slot `slot` whose near plane lies at
// `nearDistance` voxel units (a value not positive or not finite: 8.192, 1 mm).
ViewParams MakeViewParams(const CameraRecord& camera, float nearDistance, std::int32_t slot);

} // namespace YQRendVolume
