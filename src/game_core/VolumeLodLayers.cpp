/*
 * Bakes a voxel's lit colour and moves packed values in and out of the layers of one level of
 * detail. PackRgb turns a float colour into the 32-bit word that the write and plot calls store,
 * and GetVoxelColorRgb8 reduces that word to 8 bits per channel. A stored 0 also counts as unset,
 * so a nonzero minimum keeps black apart from it. Writes mark changeMask while tracking is on.
 */
#include "game_core/VolumeLodLayers.h"

#include "Database/LayerLod.h"
#include "kq_t/TableRandom.h"

#include <cmath>

#include <algorithm>

namespace {

using Vec3f = yq::TVector3<float>;

// One step of a tool's random cursor: the index it stands on (0 once past its limit).
std::uint32_t StepCursor(LitColourCursor& c) {
    // The default is stored back into the cursor. With limit 4007 the indices run 0 to 4006, then
    // the next call returns 0 and leaves the cursor on 1.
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
        // A record without kEnabled ends the list; one lacking an alternate colour is only passed
        // over and uses no random steps.
        if (!(light.flags & SceneLight::kEnabled)) break;
        Vec3f colour = light.colour;
        if (useAltLightColour) {
            if (!(light.flags & SceneLight::kHasAltColour)) continue;
            colour = light.altColour;
        }
        // A limit above the table's size must not read past it.
        const float u = TableRandomValues[StepCursor(cursor) % 4096u];
        // Drops one value, so each light used moves the cursor by two: from 0 with limit 4007, one
        // pass reads even indices and the next odd ones.
        StepCursor(cursor);
        const Vec3f n(normalA.x * u + normalB.x * (1.0f - u), normalA.y * u + normalB.y * (1.0f - u),
                      normalA.z * u + normalB.z * (1.0f - u));
        // Positive when the normal faces against the light: (0,1,0) and direction (0,-1,0) give 1.
        // The blended normal is not renormalised, so diverging normals dim the light.
        const float k2 = -(n.x * light.direction.x + n.y * light.direction.y + n.z * light.direction.z);
        if (k2 > 0.0f) {
            diffuse.x += k2 * base.x * colour.x;
            diffuse.y += k2 * base.y * colour.y;
            diffuse.z += k2 * base.z * colour.z;
        }
    }
    // Read even when count is 0 or the first record is disabled.
    const Vec3f ambient = set.lights ? set.lights[0].ambient : Vec3f(0.0f, 0.0f, 0.0f);
    const Vec3f lit(ambient.x * base.x + diffuse.x, ambient.y * base.y + diffuse.y, ambient.z * base.z + diffuse.z);
    Vec3f c = FogBlend(set.blend, Vec3f(float(position.x), float(position.y), float(position.z)), lit,
                       set.blend.blendColour);
    const float luminance = 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z;
    // The factor is 1 at the threshold, so the fade has no step: luminance 0.0000005 halves the
    // colour.
    if (luminance <= 0.000001f) {
        const float s = luminance / 0.000001f;
        c = Vec3f(c.x * s, c.y * s, c.z * s);
    }
    out = Vec3f(std::clamp(c.x, 0.0f, 1.0f), std::clamp(c.y, 0.0f, 1.0f), std::clamp(c.z, 0.0f, 1.0f));
}

namespace {
yq::database::Vec3i ToDb(const VolumeLodLayers::Pos& p) { return {p.x, p.y, p.z}; }

std::uint32_t Channel(float v, float scale, std::uint32_t top) {
    const float x = scale * v + 0.5f;
    if (!(x > 0.0f)) return 0; // NaN and negatives
    // Tested before the cast, because converting a float beyond the integer's range is undefined.
    if (x >= float(top)) return top;
    return std::uint32_t(x);
}
} // namespace

// Red fills bits 0 to 10, green 11 to 21, blue 22 to 31. Red 0.5 alone packs to 1024; black with
// minPacked 1 packs to 1.
std::uint32_t VolumeLodLayers::PackRgb(const Vec3f& rgb, std::uint32_t minPacked) {
    const std::uint32_t v =
        Channel(rgb.x, 2047.0f, 2047) + Channel(rgb.y, 2047.0f, 2047) * 2048u + Channel(rgb.z, 1023.0f, 1023) * 4194304u;
    const std::uint32_t least = minPacked & 0xFFu;
    return v < least ? least : v;
}

#define YQ_TRACK(P)                                                                                                   \
    if (trackChanges && changeMask) changeMask->SetVoxelBit(ToDb(P))

// The layer pointer is used unchecked, as in the other writers, so the layer must exist;
// changeMask may be null.
int VolumeLodLayers::WriteNormal(const Pos& p, std::uint16_t value) {
    normal->WriteVoxel16(ToDb(p), value);
    YQ_TRACK(p);
    return 0;
}
int VolumeLodLayers::WriteAuxAttr16(const Pos& p, std::uint16_t value) {
    auxAttr16->WriteVoxel16(ToDb(p), value);
    YQ_TRACK(p);
    return 0;
}
int VolumeLodLayers::WriteColor(const Pos& p, std::uint32_t packed) {
    colorOverride->WriteVoxel32(ToDb(p), packed);
    YQ_TRACK(p);
    return 0;
}
int VolumeLodLayers::WriteAlbedo(const Pos& p, std::uint32_t packed) {
    albedoOverride->WriteVoxel32(ToDb(p), packed);
    YQ_TRACK(p);
    return 0;
}
int VolumeLodLayers::WriteColorRgb(const Pos& p, const Vec3f& rgb, std::uint32_t minPacked) {
    return WriteColor(p, PackRgb(rgb, minPacked));
}
int VolumeLodLayers::PlotVoxel(const Pos& p, std::uint32_t packed) {
    vmask->SetVoxelBit(ToDb(p));
    colorOverride->WriteVoxel32(ToDb(p), packed);
    YQ_TRACK(p);
    return 0;
}
int VolumeLodLayers::PlotVoxelRgb(const Pos& p, const Vec3f& rgb, std::uint32_t minPacked) {
    return PlotVoxel(p, PackRgb(rgb, minPacked));
}
// The vmask bit stays as it is. With onlyIfSet, values already 0 are not rewritten and so mark no
// change.
int VolumeLodLayers::ClearVoxelAttributes(const Pos& p, bool onlyIfSet) {
    if (auxAttr16 && auxAttr16->GetBtCount() > 0) {
        const std::uint16_t v = auxAttr16->ReadVoxel16(ToDb(p), 0);
        if (!onlyIfSet || v != 0) WriteAuxAttr16(p, 0);
    }
    if (colorOverride && colorOverride->GetBtCount() > 0) {
        std::uint32_t v = 0;
        const bool found = colorOverride->ReadVoxel32Cached(ToDb(p), v);
        if (onlyIfSet && (!found || v == 0)) return 0;
        WriteColor(p, 0);
    }
    return 0;
}
std::uint32_t VolumeLodLayers::GetVoxelColorRgb8(const Pos& p, bool nonZeroIfSet) {
    if (!colorOverride) return 0;
    std::uint32_t v = 0;
    if (!colorOverride->ReadVoxel32Cached(ToDb(p), v)) return 0;
    const std::uint32_t rgb = (v >> 24) * 65536u + ((v >> 14) & 0xFFu) * 256u + ((v >> 3) & 0xFFu);
    // A packed 1 loses its low bits in the shifts and would read as absent; nonZeroIfSet returns 1
    // instead.
    return (nonZeroIfSet && v != 0 && rgb == 0) ? 1u : rgb;
}
#undef YQ_TRACK
