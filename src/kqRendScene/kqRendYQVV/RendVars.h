#pragma once
// RendVars: the render and world settings the voxel renderer reads (one process-wide
// record beside the renderer), with the foveation presets.

#include "kqRendScene/ColourPalettes.h"
#include "kqRendScene/RAtomRenderResources.h"
#include "kqRendScene/kqRendVolumeCompiledQuadBuffer/CompiledQuadBuffer.h"

#include <cstdint>

struct FoveationPreset {
    // Bits 0-1 foveation mode, 2-3 gaze ray direction, 4-5 blur mode; bits 18-31
    // belong to others and survive a reset.
    std::uint32_t flags = 0;
    // Area, periphery bias, periphery LOD offset, map samples, map density power, sixth.
    float values[6] = {};
};

struct RendVars {
    // -1 until start-up takes "pbr" / "yqvvrend-ra-sibling-grouping", or the server's
    // modes arrive.
    std::int32_t pbrMode = -1;
    std::int32_t raGroupingMode = -1;
    std::int32_t renderSize[2] = {0, 0};
    std::int32_t detailLevel[2] = {400, 400};
    float lodColAmount = 0.0f;
    std::int32_t lodColMode = 0;
    // The LOD debug colours (red, green, blue, alpha), one per level.
    float lodColors[16][4] = {};
    // A flags word of the settings; the world scene sets 2 in it once the texture pool
    // is allocated.
    std::uint32_t flags = 0;
    // Values the world scene sets once its pools are allocated; no reader in this build
    // interprets them. After the texture pool: the all-plates parameter and three more.
    std::int32_t allPlatesParam = 0;
    std::int32_t texturePoolParams[2] = {0, 0};
    float texturePoolFactor = 0.0f;
    // After the geometry pool: the two switches (the quad buffers' vertex-array flag
    // clear; the pool's set-up made afresh), a flags word (bits 0 and 1 cleared) and the
    // mode.
    bool geometryNoVertexArrays = false;
    bool geometryFreshSetup = false;
    std::uint32_t geometryFlags = 0;
    std::int32_t geometryMode = 0;
    // DC units with their reciprocals.
    float zNear = 819.2f;
    float zFar = 16777216.0f;
    float zNearInv = 1.0f / 819.2f;
    float zFarInv = 1.0f / 16777216.0f;
    float zRangeInv = 1.0f / (16777216.0f - 819.2f);

    // Foveation: the selected preset (0..3), four presets, debug mode and two words.
    std::int32_t foveatedMode = 0;
    FoveationPreset fovePresets[4];
    std::uint32_t foveDebugMode = 0;
    std::uint64_t foveWords[2] = {};

    // Post-process switches read by IsPostProcessActive.
    std::uint8_t postProcessEnabled = 0;
    std::uint32_t supersamplingCode = 0;
    std::int32_t postOptionWord = 0;
    std::uint8_t postFlags = 0;
    float postScale = 1.0f;
    std::uint8_t postScaleSwitch = 0;
    std::uint32_t viewModeWord = 0;
    std::int32_t renderDivisor[2] = {1, 1};

    // The compiled quad buffers that hold the render atoms' gelms; the world scene
    // allocates them, the renderer advances their use counters once per frame.
    _CompiledQuadBufferArr quadBuffers;
    // The two render-atom resolution shifts; their sum sets a node's render-atom cell
    // size (2^(sdp - 5 - sum)).
    std::int32_t raResolutionShift[2] = {0, 0};
    // Texture segments and the extended infos of loaded render atoms.
    RAtomRenderResources renderResources;
    // The colour cube, the two 16-colour palettes and the byte permutation tables; the
    // world scene sets them up once when it is built.
    VolumePaletteTables palettes;

    RendVars();
    // Releases the render data (extended infos with their chunks, quad buffers, tsegm
    // grids, texture). A renderer that points here must be gone or cleared first: the
    // owners declare it after this record, so it is destroyed before.
    ~RendVars();
    RendVars(const RendVars&) = delete;
    RendVars& operator=(const RendVars&) = delete;

    // The preset that the stored selection names; a selection outside 0..3 (written
    // through a named value) counts as foveation off and gives null.
    const FoveationPreset* SelectedPreset() const noexcept;
};

// Resets the four presets, then selects `mode`: above 3 or below 0 is refused with an
// error line and the selection kept; in VR, modes other than 0 and 1 are warned about.
void SetFoveatedMode(RendVars& rv, bool vr, int mode);

// Whether the render settings need the scaled post-process path.
bool IsPostProcessActive(const RendVars& rv) noexcept;
// A mode name packed as a multi-character constant (first character highest).
constexpr std::uint32_t SupersamplingCode(const char* s) {
    std::uint32_t v = 0;
    for (; *s; ++s) v = (v << 8) | static_cast<unsigned char>(*s);
    return v;
}

// The factor of a supersampling code ('1.5', '2x2', '3x3', '4x4', '1x1b'); 1 otherwise.
float SupersamplingFactor(std::uint32_t code) noexcept;
// Window coordinates to render coordinates.
void ToRenderCoords(const RendVars& rv, float& x, float& y, bool scale) noexcept;
