#pragma once
// Developer views of the legacy world drawn by the voxel render object: the one-line
// description of a legacy object, transform axes and lines through the world scene's
// debug sinks, and the accumulated debug primitives (segments, spheres, capsules, boxes
// and texts) the world scene hands over each frame.

#include "Core/Script/Math/Color.h"
#include "Core/Script/Math/TMatrix4.h"
#include "Core/Script/Math/TVector3.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace YQRendVolume {
struct CDResult;
class YQVVRendererWithCD;
}

struct LegacySceneWorld;

namespace yq::database {
class LayerManager;
}
namespace yq::volume {
class _KqVPlotterHead;
}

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

// A collision probe's last status and distance (or depth).
struct CDProbeState {
    std::int32_t status = 0;
    double value = 0.0;
    bool seeded = false;  // the capsule probe takes its first result as the previous one
};

// The report of a probe whose result moved: the text for the legacy log and its colour
// (13 when the status changed, else 14). A result is stable while its status stays and
// its value lies within 0.95 to 1.05 times the previous one; the capsule probe (`depth`)
// reports a value change only in contact. The state takes the new result either way.
struct CDProbeReport {
    std::string text;
    std::uint16_t colour = 0;
};
std::optional<CDProbeReport> CompareCDProbe(CDProbeState& state, const YQRendVolume::CDResult& result, double value,
                                            bool depth);

// The probe grid below the camera (rows of the camera transform: right, up, back, then
// the position; world units): 400 one-metre segments straight down, red where they
// meet a voxel surface, blue elsewhere, a cyan star at the first segment's contact,
// and the first segment's result compared with the last run's. The camera-front
// capsule probe likewise, with " touching? " for a contact of at most 0.001 deep.
// Both draw through the lines object (none: nothing is drawn) and return the first
// (only) result.
YQRendVolume::CDResult TestVVCDSystem(YQRendVolume::YQVVRendererWithCD& renderer, const Mat4f& camera,
                                      class LinesObject* lines, CDProbeState& state);
YQRendVolume::CDResult TestVVCDSystemCapsule(YQRendVolume::YQVVRendererWithCD& renderer, const Mat4f& camera,
                                             class LinesObject* lines, CDProbeState& state);

// The first level a collection box covers: walking down from the last level, the one
// before the first existing level holding more blocks than the limit (the last level
// when that is the very first); a limit of 0 covers every level. -1 without levels.
std::int32_t CollectionBoxFirstLevel(const volume::_KqVPlotterHead& collection, std::int32_t sizeLimit);
// The content box of the collection's levels from CollectionBoxFirstLevel on (minimum
// then maximum, world units; maximum x below minimum x when empty). `exact` measures
// occupied voxels rather than whole blocks, `extra` takes whole blocks; `verbose`
// reports to the legacy log.
void GetCollectionAABBi(std::int32_t out[6], const volume::_KqVPlotterHead& collection, bool exact, bool extra,
                        std::int32_t sizeLimit, bool verbose);

// "<name>: " then the block count of levels 0 to 4 of the layer of that name, each
// followed by " " ("?" for a missing layer or level), and a line end.
std::string MaterialMaskLine(const database::LayerManager* layers, const char* name);
// Writes the line to the legacy log at most once per period (the first call at once);
// nothing for a period below 1. `lastMs` is the caller's record of the last write.
bool PrintMaterialMask(const database::LayerManager* layers, const char* name, std::int32_t periodMs,
                       std::int64_t nowMs, std::int64_t& lastMs);

// "o(x,y,z),r<radius>": integers at scale 1, else the scaled centre with two decimals
// and the radius with six.
std::string FormatSphere(const std::int32_t sphere[4], double scale);

} // namespace yq::studio
