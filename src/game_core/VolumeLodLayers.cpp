#include "game_core/VolumeLodLayers.h"

#include "kqRendScene/TableRandom.h"

#include <algorithm>

namespace {

using Vec3f = yq::TVector3<float>;

// One step of a tool's random cursor: the index it stands on (0 once past its limit).
std::uint32_t StepCursor(LitColourCursor& c) {
    if (c.limit == 0) c.limit = 4007;
    const bool inside = c.cursor < c.limit;
    const std::uint32_t index = inside ? c.cursor : 0u;
    c.cursor = inside ? std::uint16_t(c.cursor + 1) : std::uint16_t(1);
    return index;
}

} // namespace

void VolumeLodLayers::ComputeLitColor(Vec3f& out, const SceneLightSet& set, const Vec3f& base,
                                      const yq::TVector3<std::int32_t>& position, const Vec3f& normalA,
                                      const Vec3f& normalB, LitColourCursor& cursor) const {
    Vec3f diffuse(0.0f, 0.0f, 0.0f);
    const int count = set.lights ? set.count : 0;
    for (int k = 0; k < count; ++k) {
        const SceneLight& light = set.lights[k];
        if (!(light.flags & SceneLight::kEnabled)) break;
        Vec3f colour = light.colour;
        if (useAltLightColour) {
            if (!(light.flags & SceneLight::kHasAltColour)) continue;
            colour = light.altColour;
        }
        // A limit above the table's size must not read past it.
        const float u = TableRandomValues[StepCursor(cursor) % 4096u];
        StepCursor(cursor);
        const Vec3f n(normalA.x * u + normalB.x * (1.0f - u), normalA.y * u + normalB.y * (1.0f - u),
                      normalA.z * u + normalB.z * (1.0f - u));
        const float k2 = -(n.x * light.direction.x + n.y * light.direction.y + n.z * light.direction.z);
        if (k2 > 0.0f) {
            diffuse.x += k2 * base.x * colour.x;
            diffuse.y += k2 * base.y * colour.y;
            diffuse.z += k2 * base.z * colour.z;
        }
    }
    const Vec3f ambient = set.lights ? set.lights[0].ambient : Vec3f(0.0f, 0.0f, 0.0f);
    const Vec3f lit(ambient.x * base.x + diffuse.x, ambient.y * base.y + diffuse.y, ambient.z * base.z + diffuse.z);
    Vec3f c = FogBlend(set.blend, Vec3f(float(position.x), float(position.y), float(position.z)), lit,
                       set.blend.blendColour);
    const float luminance = 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z;
    if (luminance <= 0.000001f) {
        const float s = luminance / 0.000001f;
        c = Vec3f(c.x * s, c.y * s, c.z * s);
    }
    out = Vec3f(std::clamp(c.x, 0.0f, 1.0f), std::clamp(c.y, 0.0f, 1.0f), std::clamp(c.z, 0.0f, 1.0f));
}
