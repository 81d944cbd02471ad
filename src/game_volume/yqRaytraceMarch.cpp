// One ray through the scene: segments that double in length with a LOD one coarser
// per doubling, hit shading from blended materials with diffuse and specular gathers
// and a mirror ray, and the result records.
#include "game_volume/yqRaytrace.h"
#include "kq_t/TableRandom.h"
#include "kqRendScene/kqRendYQVV/TCamera.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>

namespace {

// A float as an integer, saturated, and 0 for what is not a number (scene answers and
// shading results are not trusted to be in range).
std::int32_t ToInt(float v) {
    // NaN must be caught before the clamp, which would pass it through to a cast that has no
    // defined result.
    if (!(v == v)) return 0;
    // The limits are the largest floats below 2^31 in magnitude, so the cast cannot overflow.
    return std::int32_t(std::clamp(v, -2147483520.0f, 2147483520.0f));
}

// However deep a caller asks, paths stop here: every bounce recurses.
constexpr std::int32_t kMaxBounces = 16;

float Lum(const float c[3]) { return 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2]; }
float Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A fixed permutation of 0..255 that hashes hit cells to direction sets.
const std::array<std::uint8_t, 256>& Permutation() {
    // Built once, on the first call; later calls return the same table.
    static const std::array<std::uint8_t, 256> table = [] {
        std::array<std::uint8_t, 256> p{};
        static constexpr std::uint8_t kHead[16] = {7, 42, 217, 68, 91, 206, 13, 72, 111, 50, 1, 12, 67, 86, 181, 144};
        std::array<bool, 256> used{};
        for (int i = 0; i < 16; ++i) {
            p[std::size_t(i)] = kHead[i];
            used[kHead[i]] = true;
        }
        // The rest follows an odd-stride walk over the values not yet taken.
        int v = 0, i = 16;
        // 97 is odd, so the walk meets every value modulo 256 once in 256 steps and the table is
        // always filled. It starts 97, 194, 35, which become entries 16, 17 and 18.
        for (int step = 0; step < 256 * 256 && i < 256; ++step) {
            v = (v + 97) & 255;
            if (!used[std::size_t(v)]) {
                used[std::size_t(v)] = true;
                p[std::size_t(i++)] = std::uint8_t(v);
            }
        }
        return p;
    }();
    return table;
}

// The gathers' table of 4008 uniform numbers in [0, 1).
float R(int i) { return TableRandomValues[std::size_t(((i % 4008) + 4008) % 4008) % 4096]; }

} // namespace

namespace {

// The counters every result record carries, and the job's share of them.
void CountResult(RaytraceJob& job, RaytraceResult& r, const _YQRaytrace::TraceState& ts) {
    // The record keeps only the low 16 bits of the queries and the cost, while the job's counters
    // below add them unshortened.
    r.props.queries = std::uint16_t(ts.queries);
    r.props.cost = std::uint16_t(ts.cost);
    r.props.costAccumulator = ts.costAccumulator * ts.costWeight;
    ++job.stats.stored;
    job.stats.counters[2] += std::uint64_t(ts.queries);
    job.stats.counters[3] += ts.cost;
}

// A record without a surface: one colour for light, diffuse and specular.
void StoreFlat(RaytraceJob& job, int index, const float c[3], const _YQRaytrace::TraceState& ts) {
    RaytraceResult& r = job.records[index].out;
    r.props = RaytraceProps{};
    std::memcpy(r.colour, c, 12);
    for (int k = 0; k < 3; ++k) r.props.diffuse[k] = r.props.specular[k] = HalfFromFloat(c[k]);
    // Same layout as in _StoreHit: a LOD field of 31 with the normal and its source left at zero.
    // The 31 in matWord likewise fills the field of the smallest terminalSdp.
    r.props.normalWord = 31u << 26;
    r.props.matWord = 31u;
    CountResult(job, r, ts);
}

} // namespace

void _YQRaytrace::_StoreSky(RaytraceJob& job, int index, const float direction[3], int level, const TraceState& ts) {
    float c[3];
    _SkyRadiance(job, direction, level, c);
    StoreFlat(job, index, c, ts);
}

void _YQRaytrace::_StoreMiss(RaytraceJob& job, int index, const TraceState& ts) {
    // Only a march that has used up its doublings ends here, so magenta pixels show rays that
    // found neither a surface nor the end of the range.
    static constexpr float kMagenta[3] = {1.0f, 0.0f, 1.0f};
    StoreFlat(job, index, kMagenta, ts);
}

// Reads the normal, colourA, exponent and categories that _ShadeHit leaves in ts at depth 0, so
// the shading has to run first.
void _YQRaytrace::_StoreHit(RaytraceJob& job, int index, const Shade& s, const TraceState& ts) {
    RaytraceResult& r = job.records[index].out;
    r.props = RaytraceProps{};
    std::memcpy(r.colour, s.total, sizeof s.total);
    for (int k = 0; k < 3; ++k) {
        r.props.diffuse[k] = HalfFromFloat(s.diffuse[k]);
        r.props.specular[k] = HalfFromFloat(s.specular[k]);
    }
    auto byte = [](std::int32_t v) { return std::uint32_t(std::clamp(v, 0, 255)); };
    const float* n = ts.normal;
    // Maps -1..1 to 0..254 with 127 as zero: a component of 0.5 gives 127 + 63 = 190. The forward
    // axis is subtracted, so a normal pointing against it gives 254.
    const std::uint32_t x = byte(127 + ToInt(127.0f * Dot(n, job.right)));
    const std::uint32_t y = byte(127 + ToInt(127.0f * Dot(n, job.up)));
    const std::uint32_t z = byte(127 - ToInt(127.0f * Dot(n, job.forward)));
    // Bits 0-23 hold the three normal bytes, 24-25 the normal's source and 26-30 the LOD, which is
    // capped at 31 so that it stays within its five bits.
    r.props.normalWord = x | y << 8 | z << 16 | std::uint32_t(ts.normalSource & 3) << 24 |
                         std::uint32_t(std::min<int>(ts.minLod, 31)) << 26;
    const std::uint32_t e = std::uint32_t(std::clamp(ToInt(ts.exponent * 256.0f), 0, 255));
    // Bits 0-4 hold the smallest terminalSdp, 5-12 the exponent byte and 13-20 the categories.
    r.props.matWord = std::uint32_t(std::min<int>(ts.minSdp, 31)) | e << 5 | std::uint32_t(ts.categories) << 13;
    // Twelve bits of luminance: 0.5 is stored as 2048, and 1.0 would be 4096, so it is clamped to
    // 4095.
    r.props.lumWord = std::uint32_t(std::clamp(ToInt(Lum(ts.colourA) * 4096.0f), 0, 4095));
    CountResult(job, r, ts);
}

bool _YQRaytrace::_Query(RaytraceJob& job, const float origin[3], const float dir[3], float length, std::int32_t lodLow,
                         float lodDistanceFactor, RaytraceHit& hit, TraceState& ts, std::int32_t extraMargin) {
    std::uint64_t cost = 0;
    // Added in 64 bits and then clamped, so a large radius plus margin cannot overflow and a
    // negative margin cannot take the sum below zero.
    const std::int32_t margin =
        std::int32_t(std::clamp<std::int64_t>(std::int64_t(job.settings.rayRadius) + extraMargin, 0, INT32_MAX));
    // Without a scene the query finds nothing at no cost, but it is still counted below.
    const bool found = scene && scene->Query(origin, dir, length, lodLow, margin, lodDistanceFactor, hit, cost);
    ts.cost += cost;
    ts.costAccumulator += float(cost);
    runStats.AddCost(cost);
    job.stats.AddCost(cost);
    ++ts.queries;
    ++job.stats.counters[1];
    return found;
}

// Every way out stores exactly one record for index. The march covers the ray in segments that
// begin where the last one ended, and only an empty segment leads to the next.
void _YQRaytrace::_TraceRay(RaytraceJob& job, int index, float distanceScale, const float dir[3], TraceState& ts) {
    if (job.settings.skyOnly) {
        _StoreSky(job, index, dir, 0, ts);
        return;
    }
    // A quarter of the cost brought in with ts is kept, and this ray's queries add to it.
    ts.costAccumulator *= 0.25f;
    const float origin[3] = {float(job.cameraPosI[0]), float(job.cameraPosI[1]), float(job.cameraPosI[2])};
    const float D = job.settings.maxDistance;
    // a is the distance from the camera to the end of the current segment, c the distance to the
    // start of the first one.
    float a = distanceScale * ts.endFactor;
    const float c = distanceScale * ts.startFactor;
    // Distances that are no number end the march at once in the sky.
    if (!(c < 0.999f * D) || !std::isfinite(a)) {
        _StoreSky(job, index, dir, 0, ts);
        return;
    }
    // With D = 1000, c = 10 and a = 100 the segments are 10-100, 100-200, 200-400, 400-800 and
    // 800-1000, and then the sky.
    float u = std::min(a, D) - c;
    float P[3] = {origin[0] + dir[0] * c, origin[1] + dir[1] * c, origin[2] + dir[2] * c};
    int doublings = 0;
    std::int32_t lod = ts.startLod;
    while (u > 1.0f) {
        RaytraceHit hit;
        const bool found = _Query(job, P, dir, u, lod, 0.0f, hit, ts);
        if (!found) {
            // Sixteen doublings are allowed, so it is the seventeenth empty segment that gives up.
            if (doublings >= 16) {
                _StoreMiss(job, index, ts);
                return;
            }
            ++doublings;
            ++lod;
            const float L = 2.0f * a;
            u = std::min(L, D) - a;
            for (int k = 0; k < 3; ++k) P[k] = origin[k] + dir[k] * a;
            // a is still the end of the segment just searched. Once that reaches the range nothing
            // is left to search, so the test has to come before a is doubled.
            if (a >= 0.999f * D) break;
            a = L;
            continue;
        }
        const float dx = hit.position[0] - origin[0], dy = hit.position[1] - origin[1], dz = hit.position[2] - origin[2];
        // Measured from the camera, not from the segment's start: a hit at or beyond the range
        // counts as sky.
        if (std::sqrt(dx * dx + dy * dy + dz * dz) >= D) break;
        PathState ps;
        // The random number is drawn only when ts.debug is set, because the test stops at the
        // first false term.
        ps.debug = ts.debug && TableRandom(0) < 2e-4f && debugX >= 0;
        const Shade s = _ShadeHit(job, origin, dir, hit, ts, ps);
        _StoreHit(job, index, s, ts);
        return;
    }
    _StoreSky(job, index, dir, 0, ts);
}

// Adds up the light from the diffuse gather, the specular gather and the mirror ray. Each of them
// goes through _TraceSecondary, which may call back here one level deeper. Surfaces add no light
// of their own: all of it comes from the sky that secondary rays reach.
_YQRaytrace::Shade _YQRaytrace::_ShadeHit(RaytraceJob& job, const float origin[3], const float dir[3],
                                          const RaytraceHit& hit, TraceState& ts, PathState ps) {
    Shade out;
    const std::int32_t e = hit.sizeExponent != 0 ? hit.sizeExponent : hit.terminalSdp;
    // ts is shared by the whole path, so these minima also take in the surfaces met by bounces.
    ts.minLod = std::uint8_t(std::clamp<int>(std::min<int>(ts.minLod, hit.lod), 0, 0x7F));
    ts.minSdp = std::uint8_t(std::clamp<int>(std::min<int>(ts.minSdp, hit.terminalSdp), 0, 0x7F));
    // Straight up is the starting value. The source becomes 2 for a stored normal and 1 when the
    // geometry has to supply it.
    float n[3] = {0.0f, 1.0f, 0.0f};
    std::uint8_t source = 2;
    if (!scene || !scene->StoredNormal(hit, n)) {
        source = 1;
        if (scene) scene->GeometryNormal(hit, n);
    }
    const RaytraceBlend m = _BlendMaterials(hit.collection, hit.lod, hit.voxel);
    // Only the first surface describes the pixel. Bounces run with the same ts and would otherwise
    // overwrite what _StoreHit reads later.
    if (ps.depth == 0) {
        std::memcpy(ts.colourA, m.colourA, sizeof m.colourA);
        std::memcpy(ts.colourB, m.colourB, sizeof m.colourB);
        ts.exponent = m.exponent;
        std::memcpy(ts.normal, n, sizeof n);
        ts.normalSource = source;
        ts.categories = std::uint8_t(m.categories & 0xFF);
    }
    // The cell's edge is 2^e: e = 3 gives 8, and the centre lies 4 from the voxel corner on each
    // axis.
    const float s = std::ldexp(1.0f, std::clamp(e, 0, 30));
    const float h[3] = {float(hit.voxel[0]) + 0.5f * s, float(hit.voxel[1]) + 0.5f * s, float(hit.voxel[2]) + 0.5f * s};
    const SecondaryRay mirrorRay = _MirrorRay(job, origin, dir, h, n, s);
    const float* mo = mirrorRay.origin;
    const float* md = mirrorRay.direction;
    float surface[3] = {0.0f, 0.0f, 1.0f};
    if (scene && !scene->SurfaceColour(hit, surface)) surface[0] = surface[1] = 0.0f, surface[2] = 1.0f;
    // The factor is 1/127, so g runs from 0 to 1 as the exponent goes from 0 to 127.
    const float g = std::sqrt(std::max(m.exponent, 0.0f) * 0.007874016f);
    const RaytraceSettings& st = job.settings;
    const std::int32_t bounces = std::min(st.bounceLimit, kMaxBounces);
    Shade diff, spec, mirror;
    // _GatherDiffuse sets the cursor and _GatherSpecular draws from it, so the diffuse gather has
    // to come first.
    int cursor = 0;
    if (ps.depth < bounces) {
        PathState d = ps;
        ++d.depth;
        // Blends between 1 and the surface's luminance: a luminance of 0.5 with blend 0.5 gives
        // 0.75. Darker surfaces thus pass on less energy and get fewer rays.
        const float f = Lum(surface) * st.blend + (1.0f - st.blend);
        d.detail *= f;
        d.energy *= f;
        diff = _GatherDiffuse(job, e, hit, n, d, surface, ts, cursor);
        // The specular result is multiplied by colourA, so for a nearly black one the rays would
        // be wasted.
        if (m.colourA[0] + m.colourA[1] + m.colourA[2] > 0.001f) {
            PathState p = ps;
            ++p.depth;
            // The detail factor is 0.1 at exponent 0 and 1 at 127; g = 0.5 gives 0.05 + 0.25 =
            // 0.3. Less detail makes a missing ray read another sky level in _TraceSecondary.
            p.detail *= (1.0f - g) * 0.1f + g * g;
            p.energy *= Lum(m.colourA);
            spec = _GatherSpecular(job, e, hit, n, md, p, m.exponent, m.colourA, ts, cursor);
        }
    }
    if (ps.depth < bounces && Lum(m.colourB) > 1e-5f) {
        PathState p = ps;
        ++p.depth;
        p.energy *= Lum(m.colourB);
        mirror = _TraceSecondary(job, mo, md, mirrorRay.length, hit.sizeExponent, ts, p);
        // The mirror's diffuse part is left untinted because the sum below does not use it.
        for (int k = 0; k < 3; ++k) {
            mirror.specular[k] *= m.colourB[k];
            mirror.total[k] *= m.colourB[k];
        }
    }
    for (int k = 0; k < 3; ++k) {
        out.diffuse[k] = diff.diffuse[k];
        out.specular[k] = spec.specular[k] + mirror.specular[k];
        out.total[k] = diff.total[k] + spec.total[k] + mirror.total[k];
    }
    return out;
}

_YQRaytrace::SecondaryRay _YQRaytrace::_MirrorRay(const RaytraceJob& job, const float o[3], const float d[3],
                                                  const float h[3], const float n[3], float s) const {
    SecondaryRay r;
    float t = 0.0f;
    // t is the distance along d to the cell centre, pulled back by half the cell's diagonal (0.866
    // s). This relies on d having unit length.
    for (int k = 0; k < 3; ++k) t += ((h[k] - 0.8660254f * s * d[k]) - o[k]) * d[k];
    const float nd = Dot(n, d);
    for (int k = 0; k < 3; ++k) {
        // The start is a point on the incoming ray, lifted 1.5 cells along the normal to clear the
        // cell that was hit.
        r.origin[k] = o[k] + t * d[k] + 1.5f * s * n[k];
        // Reflection about a unit normal: d = (0, -1, 0) on n = (0, 1, 0) gives nd = -1 and the
        // direction (0, 1, 0).
        r.direction[k] = d[k] - 2.0f * nd * n[k];
    }
    r.length = job.settings.maxDistance;
    return r;
}

_YQRaytrace::Shade _YQRaytrace::_TraceSecondary(RaytraceJob& job, const float origin[3], const float dir[3],
                                                float length, std::int32_t e, TraceState& ts, PathState ps) {
    Shade out;
    RaytraceHit hit;
    const bool found = _Query(job, origin, dir, length, e, 0.1f, hit, ts);
    if (found) {
        // A hit at the bounce limit returns black. With a limit of 1, the first surface is lit
        // only by rays that reach the sky.
        if (ps.depth < std::min(job.settings.bounceLimit, kMaxBounces)) return _ShadeHit(job, origin, dir, hit, ts, ps);
        return out;
    }
    // Rays that miss while level or pointing down bring no light.
    if (dir[1] > 0.0f) {
        // Detail 0.01 asks for level 100, which is then held between the two sky levels. The floor
        // of 1e-6 prevents a division by zero.
        const float inv = 1.0f / std::max(ps.detail, 1e-6f);
        int k = ToInt(inv);
        k = std::min(std::max(k, sky.levelNear4096), sky.levelNear64);
        float c[3];
        _SkyRadiance(job, dir, k, c);
        for (int i = 0; i < 3; ++i) out.diffuse[i] = out.specular[i] = out.total[i] = c[i];
    }
    return out;
}

_YQRaytrace::Shade _YQRaytrace::_GatherDiffuse(RaytraceJob& job, std::int32_t e, const RaytraceHit& hit,
                                               const float n[3], PathState ps, const float surface[3], TraceState& ts,
                                               int& cursor) {
    Shade out;
    // The ray count follows the path's energy: 64 samples at energy 0.5 give 32, and below one ray
    // the gather is skipped. The cap keeps the cast within int.
    const float want = float(job.settings.diffuseSamples) * ps.energy;
    const int N = want >= 1.0f ? int(std::min(want, 1e9f)) : 0;
    // The cell's hash also starts the specular gather's cursor, taken or not here.
    const auto& P = Permutation();
    // Shifting by the size exponent gives all positions inside one cell the same coordinates, so
    // they share the hash and the direction pattern.
    const int sh = std::clamp(e, 0, 31);
    const std::int32_t x = ToInt(hit.position[0]) >> sh, y = ToInt(hit.position[1]) >> sh,
                       z = ToInt(hit.position[2]) >> sh;
    int h = (z + P[std::size_t((y + P[std::size_t(x & 255)]) & 255)]) & 255;
    h = P[std::size_t(h)];
    cursor = h;
    if (N == 0) {
        ++runStats.counters[8];
        return out;
    }
    ++runStats.counters[7];
    const RaytraceDirSet* group = sets[h % kSetGroups];
    if (group[0].count <= 0) return out;
    // Each doubling of the surplus of directions over wanted rays moves one set further, up to 7:
    // 1024 directions for 100 rays give q = 10.24 and set 3.
    const float q = float(group[0].count) / float(N);
    const int k = q < 2.0f ? 0 : std::min(int(std::floor(std::log2(q))), 7);
    const RaytraceDirSet& set = group[k].count > 0 ? group[k] : group[0];
    // Rounds to an index from 0 to count - 1: five directions and a random value of 0.5 start at
    // 2. The walk wraps round from there and takes no direction twice.
    const int start = int(float(set.count - 1) * R(h) + 0.5f);
    std::vector<GatherDir> taken;
    const int limit = std::min(N, 1000);
    for (int i = 0; i < set.count && int(taken.size()) < limit; ++i) {
        const float* v = set.Sample((start + i) % set.count);
        const float w = Dot(v, n);
        // Directions below the surface are dropped before Candidate, so its counters do not
        // include them.
        if (w >= 0.0f && Candidate(ps.energy * w)) taken.push_back({{v[0], v[1], v[2]}, w});
    }
    return _TraceGathered(job, e, hit, n, taken, ps, surface, false, ts);
}

_YQRaytrace::Shade _YQRaytrace::_GatherSpecular(RaytraceJob& job, std::int32_t e, const RaytraceHit& hit,
                                                const float n[3], const float r[3], PathState ps, float p,
                                                const float colourA[3], TraceState& ts, int cursor) {
    Shade out;
    const float want = float(job.settings.specularSamples) * ps.energy;
    const int N = want >= 1.0f ? int(std::min(want, 1e9f)) : 0;
    if (N == 0 || halfSphere.count <= 0) return out;
    auto draw = [&] {
        // A cursor of 4007 reads entry 0 and continues at 1. The lambda changes this call's own
        // copy, which the caller does not see.
        const float v = R(cursor >= 4007 ? 0 : cursor);
        cursor = cursor >= 4007 ? 1 : cursor + 1;
        return v;
    };
    // The half-sphere set's axis +x turns onto r: a sample (x, y, z) becomes x X + y Y + z Z
    // with the rows X, Y, Z of the rotation of the two angles of r.
    const float azimuth = std::atan2(r[2], r[0]);
    const float elevation = -std::atan2(r[1], std::sqrt(r[0] * r[0] + r[2] * r[2]));
    const yq::Mat3f frame = TCamera::RotationFromAngles(yq::Vec3f(0.0f, azimuth, elevation));
    const float X[3] = {frame.x.x, frame.x.y, frame.x.z};
    const float Y[3] = {frame.y.x, frame.y.y, frame.y.z};
    const float Z[3] = {frame.z.x, frame.z.y, frame.z.z};
    // The rounded exponent selects how many leading samples of the half-sphere set may be drawn.
    // At least one is kept so that m - 1 is a valid index.
    const int m = std::max(1, cutoff[std::clamp(ToInt(std::round(p)), 0, 127)]);
    std::vector<GatherDir> taken;
    const int limit = std::min(N, 1000);
    for (int i = 0; i < halfSphere.count && int(taken.size()) < limit; ++i) {
        const int idx = std::min(m - 1, int(float(m) * draw()));
        const float* sv = halfSphere.Sample(std::clamp(idx, 0, halfSphere.count - 1));
        GatherDir t;
        for (int k = 0; k < 3; ++k) t.v[k] = X[k] * sv[0] + Y[k] * sv[1] + Z[k] * sv[2];
        const float vr = Dot(t.v, r);
        // A direction below the surface or facing away from r still uses up one attempt and one
        // random number, so fewer rays than the limit may result. The test also keeps the base of
        // pow from being negative.
        if (Dot(t.v, n) < 0.0f || vr < 0.0f) continue;
        t.w = std::pow(vr, p);
        if (Candidate(ps.energy * t.w)) taken.push_back(t);
    }
    return _TraceGathered(job, e, hit, n, taken, ps, colourA, true, ts);
}
_YQRaytrace::Shade _YQRaytrace::_TraceGathered(RaytraceJob& job, std::int32_t e, const RaytraceHit& hit,
                                               const float n[3], const std::vector<GatherDir>& taken, PathState ps,
                                               const float filter[3], bool specular, TraceState& ts) {
    Shade out;
    float W = 0.0f;
    for (const GatherDir& t : taken) W += t.w;
    // Covers an empty list as well as weights that sum to zero, before anything is divided by W.
    if (!(W > 0.0f)) return out;
    // From the hit cell's centre the rays would meet that cell at once: they leave from
    // 1.5 cells out along the normal, as the mirror ray does.
    const float s = std::ldexp(1.0f, std::clamp(e, 0, 30));
    float o[3];
    for (int k = 0; k < 3; ++k) o[k] = float(hit.voxel[k]) + 0.5f * s + 1.5f * s * n[k];
    float* part = specular ? out.specular : out.diffuse;
    for (const GatherDir& t : taken) {
        PathState p = ps;
        // The rays share the energy by weight: weights 3 and 1 split an energy of 1 into 0.75 and
        // 0.25. Each bounce therefore asks for fewer rays until the gathers stop.
        p.energy = ps.energy * t.w / W;
        const Shade r = _TraceSecondary(job, o, t.v, 819200.0f, e, ts, p);
        // Each gather follows its own component through the bounces, while the total takes in all
        // the light the ray brought.
        const float* rp = specular ? r.specular : r.diffuse;
        for (int c = 0; c < 3; ++c) {
            part[c] += t.w / W * rp[c];
            out.total[c] += t.w / W * r.total[c];
        }
    }
    // The filter is the same for all rays, so it is applied once to the weighted mean.
    for (int c = 0; c < 3; ++c) {
        part[c] *= filter[c];
        out.total[c] *= filter[c];
    }
    return out;
}

// Takes the energy times the weight before it is divided by the sum of weights: energy 0.001 with
// weight 0.05 gives 0.00005 and is refused. Counter 5 counts the tests and counter 6 the refusals.
bool _YQRaytrace::Candidate(float contribution) {
    ++runStats.counters[5];
    if (contribution >= 1e-4f) return true;
    ++runStats.counters[6];
    return false;
}
