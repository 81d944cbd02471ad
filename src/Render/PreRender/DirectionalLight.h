#pragma once
// The renderer's two process-wide lights: the sun ("directionallight"), whose
// shadow cascades are computed each frame for the current camera, and a point
// light ("pointlight") that nothing reads yet.
//
// Matrices here are in the engine's convention (TMatrix4: element 4i+j, points as
// row vectors, A*B applies A first); a shader reading them as column-major
// matrices applied to column vectors sees the same numbers.

#include "Core/Script/Math/TMatrix4.h"
#include "Core/Script/Math/TVector3.h"
#include "Core/Script/Math/TVector4.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace yq::render {

struct LightBase {
    explicit LightBase(std::string n) : name(std::move(n)) {}
    std::string name;
    std::uint32_t flags = 0;
    float scaleA = 1.0f;
    float scaleB = 1.0f;
};

// Six planes (a, b, c, d); a point is inside when a x + b y + c z + d >= 0 for all.
using CascadePlanes = std::array<Vec4f, 6>;

class DirectionalLight : public LightBase {
public:
    DirectionalLight() : LightBase("directionallight") {}

    // For each split distance (view distance where a cascade ends): the light's
    // view-projection of the cascade, the world size of one shadow texel, six
    // planes bounding the cascade's volume, and (in place) the split's normalised
    // device depth. `projection` and `cameraToWorld` are the camera's, `margin`
    // extends each cascade towards the light, `resolution` is the shadow map's
    // side in texels. The cascade origin is snapped to whole shadow texels so the
    // shadow edges do not crawl while the camera moves.
    void ComputeCascades(const Mat4f& projection, const Mat4f& cameraToWorld, std::vector<float>& splits,
                         float margin, std::vector<Mat4f>& cascadeMatrices, float resolution,
                         std::vector<float>& texelSizes, std::vector<CascadePlanes>& cascadePlanes) const;

    Vec3f color{0, 0, 0};
    Vec3f direction{0, 0, 0}; // the direction the light travels, unit length
};

class PointLight : public LightBase {
public:
    PointLight() : LightBase("pointlight") {}
    Vec3f value{0, 0, 0};
    float range = 1000.0f;
};

extern DirectionalLight gDirectionalLight;
extern PointLight gPointLight;

} // namespace yq::render
