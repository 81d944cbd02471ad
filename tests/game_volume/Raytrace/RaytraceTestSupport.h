#pragma once
// Small fixtures of the ray tracer's tests: source bitmaps for skies and a scene that
// answers queries from a script of hits.

#include "game_volume/yqRaytrace.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace raytrace_test {

// A float RGB source of w x h whose texel (x, y) is f(x, y).
inline void FloatSky(Bitmap& b, int w, int h, const std::function<void(int, int, float*)>& f) {
    b.InitBytes(w * 12, h, true, nullptr);
    b.SetFlagField(Bitmap::kBytesPerPixelField, 12);
    b.SetFlagField(Bitmap::kComponentCountField, 3);
    b.SetFlagField(Bitmap::kComponentFormatField, Bitmap::kFormatExrFloat);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float c[3];
            f(x, y, c);
            std::memcpy(b.Bytes() + std::size_t(y) * std::size_t(w) * 12 + std::size_t(x) * 12, c, 12);
        }
}

// An 8-bit RGB source of w x h, every byte `value`.
inline void ByteSky(Bitmap& b, int w, int h, std::uint8_t value) {
    b.InitBytes(w * 3, h, true, nullptr);
    b.SetFlagField(Bitmap::kBytesPerPixelField, 3);
    b.SetFlagField(Bitmap::kComponentCountField, 3);
    b.SetFlagField(Bitmap::kComponentFormatField, Bitmap::kFormatImported8);
    std::memset(b.pixels, value, std::size_t(w) * 3 * std::size_t(h));
}

struct Query {
    float origin[3];
    float length;
    std::int32_t lodLow;
    std::int32_t margin;
    float factor;
    float direction[3];
};

// Answers the n-th query with hits[n] when it is set, else nothing.
class ScriptedScene : public RaytraceScene {
public:
    bool Query(const float origin[3], const float direction[3], float length, std::int32_t lodLow, std::int32_t margin,
               float factor, RaytraceHit& hit, std::uint64_t& cost) override {
        queries.push_back({{origin[0], origin[1], origin[2]},
                           length,
                           lodLow,
                           margin,
                           factor,
                           {direction[0], direction[1], direction[2]}});
        cost = costPerQuery;
        const std::size_t n = queries.size() - 1;
        if (primaryOnly && factor != 0.0f) return false;
        if (n < hits.size() && hits[n]) {
            hit = *hits[n];
            return true;
        }
        return everyQueryHits ? (hit = *everyQueryHits, true) : false;
    }
    bool StoredNormal(const RaytraceHit&, float n[3]) override {
        if (!storedNormal) return false;
        std::memcpy(n, normal, sizeof normal);
        return true;
    }
    void GeometryNormal(const RaytraceHit&, float n[3]) override { std::memcpy(n, normal, sizeof normal); }
    bool SurfaceColour(const RaytraceHit&, float c[3]) override {
        std::memcpy(c, colour, sizeof colour);
        return hasColour;
    }
    bool MaskSet(std::int32_t, std::int32_t layerId, std::int32_t, const std::int32_t*) override {
        return masks.count(layerId) != 0;
    }
    std::int32_t Matratio(std::int32_t, std::int32_t, const std::int32_t*) override { return matratio; }

    std::vector<raytrace_test::Query> queries;
    std::vector<std::unique_ptr<RaytraceHit>> hits;
    std::unique_ptr<RaytraceHit> everyQueryHits;
    bool primaryOnly = false;
    std::uint64_t costPerQuery = 3;
    bool storedNormal = true;
    float normal[3] = {0.0f, 1.0f, 0.0f};
    float colour[3] = {0.5f, 0.5f, 0.5f};
    bool hasColour = true;
    std::set<std::int32_t> masks;
    std::int32_t matratio = 15;
};

inline std::unique_ptr<RaytraceHit> HitAt(float x, float y, float z) {
    auto h = std::make_unique<RaytraceHit>();
    h->position[0] = x;
    h->position[1] = y;
    h->position[2] = z;
    h->voxel[0] = std::int32_t(x);
    h->voxel[1] = std::int32_t(y);
    h->voxel[2] = std::int32_t(z);
    h->terminalSdp = 2;
    h->lod = 1;
    return h;
}

// A ray from `o` along unit `d` with the first segment [start, end].
inline RaytraceRecord Ray(const float o[3], const float d[3], float start, float end) {
    RaytraceRecord r;
    std::memcpy(r.in.origin, o, 12);
    std::memcpy(r.in.direction, d, 12);
    r.in.startDistance = start;
    r.in.endDistance = end;
    return r;
}

} // namespace raytrace_test
