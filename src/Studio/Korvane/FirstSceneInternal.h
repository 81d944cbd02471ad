#pragma once
// Helpers the world scene's source files share.

#include "Core/Thread/ScopeTimeGuard.h"

#include <cstdint>
#include <string>

struct RendVars;
struct LegacySceneWorld;
namespace YQRendVolume {
class _YQVVRenderer;
}

namespace yq::studio {

class VArezedObject;

// The collection slot of the world scene's atlas of loaded voxel objects.
constexpr std::int32_t kAtlasCollection = 3;

// An execution-time guard with a rate limit of its call site.
#define FS_GUARD(var, maxTime, info, report, interval, frame)                                    \
    static ::yq::ScopeTimeGuardRateLimit var##_rateLimit_;                                       \
    ::yq::ScopeTimeGuard var((maxTime), (info), (report), (interval), (frame), 1.0);             \
    var.SetSource(__FILE__, __LINE__, __func__);                                                 \
    var.SetRateLimit(&var##_rateLimit_)

// The same guard started at the reading `start` (application time) its caller took;
// `var.EndAt(now)` ends it at the caller's next reading.
#define FS_GUARD_FROM(var, start, maxTime, info, report, interval, frame)                        \
    static ::yq::ScopeTimeGuardRateLimit var##_rateLimit_;                                       \
    ::yq::ScopeTimeGuard var(::yq::ScopeTimeGuard::StartedAt{(start)}, (maxTime), (info), (report), \
                             (interval), (frame), 1.0);                                          \
    var.SetSource(__FILE__, __LINE__, __func__);                                                 \
    var.SetRateLimit(&var##_rateLimit_)

std::int64_t LegacyFrame(const VArezedObject* ro);
// The legacy world's cube, in units of 1/8192 m: 2^30 units (131,072 m) a side centred
// on the origin, the largest power-of-two cube whose cells keep their sides in 32 bits;
// cells stop at 2^13 units (1 m).
constexpr std::int32_t kLegacyWorldCubeEdge = 1 << 30;
constexpr std::int32_t kLegacyWorldCubeCorner = -(1 << 29);
constexpr std::int32_t kLegacyWorldMinCellLevel = 13;
// Makes the legacy world's cell tree over that cube unless the world has one.
void MakeLegacyWorldCube(LegacySceneWorld& world);
// Copies the start-up's PBR and grouping modes into the renderer; a mode not given (-1)
// stays unset there, for a server's information to fill.
void ApplyVoxelRenderModes(RendVars& vars, YQRendVolume::_YQVVRenderer& renderer);
// The application data folder joined with "Textures/skybox/day_lightflow.jpg".
std::string DefaultEnvironmentImagePath();
// Switches the main-thread watchdog off for a long load and on again on every path.
class LongLoadGuard {
public:
    LongLoadGuard();
    ~LongLoadGuard();
    LongLoadGuard(const LongLoadGuard&) = delete;
    LongLoadGuard& operator=(const LongLoadGuard&) = delete;
};

} // namespace yq::studio
