#pragma once
// VolumeLodLayers: the layers of one LOD of a voxel volume of the project core, and the
// lit colour baked into voxels that its tools create.

#include "Core/Script/Math/TVector3.h"
#include "kq_t/FogBlend.h"

#include <cstdint>

namespace yq::database {
class LayerLod;
}

struct SceneLight {
    static constexpr std::uint32_t kEnabled = 1u << 0;
    static constexpr std::uint32_t kHasAltColour = 1u << 2;
    std::uint32_t flags = 0;
    yq::TVector3<float> direction{0.0f, 0.0f, 0.0f};
    yq::TVector3<float> colour{0.0f, 0.0f, 0.0f};
    yq::TVector3<float> ambient{0.0f, 0.0f, 0.0f}; // read from the first record only
    yq::TVector3<float> altColour{0.0f, 0.0f, 0.0f};
};

struct SceneLightSet {
    std::int32_t count = 0;
    const SceneLight* lights = nullptr; // at least one record (its ambient term is read)
    FogBlendRecord blend;
};

// A cursor into the 4096-entry random table kept by a tool across voxels; a limit of 0
// means 4007.
struct LitColourCursor {
    std::uint16_t cursor = 0;
    std::uint16_t limit = 0;
};

struct VolumeLodLayers {
    std::uint32_t lodLevel = 0; // a voxel is 2^lodLevel world units
    yq::database::LayerLod* vmask = nullptr;
    yq::database::LayerLod* colorPalette = nullptr;
    yq::database::LayerLod* colorOverride = nullptr;
    yq::database::LayerLod* albedoPalette = nullptr;
    yq::database::LayerLod* albedoOverride = nullptr;
    yq::database::LayerLod* normal = nullptr;
    yq::database::LayerLod* roughness4 = nullptr;
    yq::database::LayerLod* metallicity4 = nullptr;
    yq::database::LayerLod* auxAttr16 = nullptr;
    yq::database::LayerLod* changeMask = nullptr;
    std::uint8_t trackChanges = 0;
    std::uint8_t useAltLightColour = 0;
    std::uint32_t statusWord = 0;

    using Pos = yq::TVector3<std::int32_t>;
    // Single-voxel writes (each sets the change bit when tracking); 0. Positions are in
    // each layer's storage order: a world voxel of a 16-bit layer is passed (x, z, y).
    int WriteNormal(const Pos& p, std::uint16_t value);
    int WriteAuxAttr16(const Pos& p, std::uint16_t value);
    int WriteColor(const Pos& p, std::uint32_t packed);
    int WriteAlbedo(const Pos& p, std::uint32_t packed);
    int WriteColorRgb(const Pos& p, const yq::TVector3<float>& rgb, std::uint32_t minPacked);
    int PlotVoxel(const Pos& p, std::uint32_t packed);
    int PlotVoxelRgb(const Pos& p, const yq::TVector3<float>& rgb, std::uint32_t minPacked);
    int ClearVoxelAttributes(const Pos& p, bool onlyIfSet);
    // The colour as 0x00BBGGRR (top 8 bits of each channel); 0 when absent.
    std::uint32_t GetVoxelColorRgb8(const Pos& p, bool nonZeroIfSet);
    void ClearStatusWord() { statusWord = 0; }
    // C32 packing of a float colour (rounded, clamped), at least the low byte of minPacked.
    static std::uint32_t PackRgb(const yq::TVector3<float>& rgb, std::uint32_t minPacked);

    // The lit colour of a voxel at a world position: base colour lit by the enabled
    // lights (a random blend of the two normals per light) plus the first record's
    // ambient term, blended by the light set's FogBlend, darkened below luminance 1e-6,
    // clamped to 0..1.
    void ComputeLitColor(yq::TVector3<float>& out, const SceneLightSet& lights, const yq::TVector3<float>& baseColour,
                         const yq::TVector3<std::int32_t>& position, const yq::TVector3<float>& normalA,
                         const yq::TVector3<float>& normalB, LitColourCursor& cursor) const;
};
