#pragma once
// Developer views of the legacy world drawn by the voxel render object: the one-line
// description of a legacy object, transform axes and lines through the world scene's
// debug sinks, and the accumulated debug primitives (segments, spheres, capsules, boxes
// and texts) the world scene hands over each frame.

#include "Core/Script/Math/Color.h"
#include "Core/Script/Math/TMatrix4.h"
#include "Core/Script/Math/TVector3.h"

#include <cstdint>
#include <span>
#include <string>

struct LegacySceneWorld;

namespace yq::studio {

class FirstScene;

// One accumulated primitive. Kinds: 0 segment, 1 sphere, 2 capsule, 3 box, 5 text;
// anything else cannot be drawn. Payloads in world units.
struct DebugPrimitive {
    static constexpr std::uint8_t kSegment = 0, kSphere = 1, kCapsule = 2, kBox = 3, kText = 5;
    static constexpr std::size_t kTextBytes = 116;  // up to 115 characters and a terminator

    std::uint8_t kind = kSegment;
    std::int16_t stackIndex = 0;
    Colorf colour{1.0f, 1.0f, 1.0f, 1.0f};
    union {
        struct {
            float start[3];
            float direction[3];  // unit
            float length;
            float radius;        // capsules only
        } line;
        struct {
            float centre[3];
            float radius;
        } sphere;
        struct {
            float min[3];
            float max[3];
        } box;
        struct {
            float position[3];
            char text[kTextBytes];  // read only up to the field's end
        } label;
    } data{};
};

// "id<id>: <name>  type=... dyn#=... phcls#=...  <position> v=m:n  kin:...  dyn:..."; the
// id must name a live object of the world.
std::string DescribeLegacyObject(std::int32_t objectId, const LegacySceneWorld& world);

// Three axis lines (red, green, yellow) of a transform (rows: axes, then the position;
// world units) and, when given, a label at its origin in yellow.
void DrawTransformAxes(FirstScene& scene, const Mat4f& transform, float length, const char* label);
// A line in one colour (alpha 1); `last` goes on to the line sink as the lifetime.
void DrawDebugLine(FirstScene& scene, const Vec3f& a, const Vec3f& b, const Vec3f& rgb, float extra,
                   std::int32_t last);

// Draws the records: each offset by origin + stackIndex * step (boxes and texts are not
// offset), coloured by the override when its alpha is 0 or more, spheres and capsules
// mapped through the transform when one is given.
void DrawAccumulatedPrimitives(FirstScene& scene, std::span<const DebugPrimitive> primitives, const Colorf& override,
                               const Mat4f* transform, std::int32_t detail, const Vec3f& origin, const Vec3f& step);

// "o(x,y,z),r<radius>": integers at scale 1, else the scaled centre with two decimals
// and the radius with six.
std::string FormatSphere(const std::int32_t sphere[4], double scale);

} // namespace yq::studio
