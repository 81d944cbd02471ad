#pragma once
// The voxel material tables: the base material table (named materials with their
// rendering properties, the render precedence list and the layer-name replacements)
// and the PBR material palette of 128 colour pairs (kq_t/PbrMatTable.h: the PBR0 word
// decoder and the renderer read it too). Both are built by static initialisers and
// only read afterwards.

#include "kq_t/PbrMatTable.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace yq::database {
class Layer;
class LayerLod;
class LayerManager;
} // namespace yq::database

namespace YQ_VOLUME_MAT {

// One result row of _BaseMatTable::BindMatLayers.
struct MatLayerBinding {
    std::int32_t layerIndex = 0; // -1 when no layer matched
    yq::database::Layer* layer = nullptr;
    yq::database::LayerLod* lod = nullptr;
};

class _BaseMatTable {
public:
    struct MatRec {
        char name[100];     // NUL-terminated, at most 99 characters
        std::int32_t nameLen;
        float albedo[4];
        float specular[4];  // A is the metallicity
        std::int32_t metallicity4;
        float roughness;
        std::int32_t roughness4;
        std::int32_t roughnessBits3; // 3-bit roughness at bits 13-15
        std::int32_t roughnessBits4; // 4-bit roughness at bits 14-17
        std::int32_t pbrBase;        // first palette entry of the material's metal, -1 none
        std::uint8_t isDefault;
    };

    class MatLayerReplacementTable {
    public:
        void Add(const char* oldName, const char* newName);
        // The new name of the first pair whose deprecated name equals `name`, or null.
        const char* Find(const char* name) const;

        std::vector<std::pair<std::string, std::string>> pairs;
    };

    _BaseMatTable(); // the built-in table
    // An empty table (no materials, no default), for building other tables.
    struct Empty {};
    explicit _BaseMatTable(Empty) {}

    std::int32_t AddMat(const char* name, const float albedo[4], const float specular[4],
                        float roughness, std::int32_t pbrBase);
    std::int32_t AddRendPrecedenceMat(const char* name);
    // Adds the default material (last, left out of the counted materials).
    std::int32_t AddDefaultMat(const char* name, const float albedo[4], const float specular[4],
                               float roughness);

    // Materials that users see: all but the default.
    std::int32_t GetMatCount() const;
    // Index of the counted material with that exact name, -1 when none.
    std::int32_t FindMat(const char* name) const;
    // The counted material at an index, null past the end.
    const MatRec* GetMat(std::uint64_t index) const;
    // One row per counted material: its mask layer (whole-word name match) and that
    // layer's LOD `lodIndex`.
    void BindMatLayers(const yq::database::LayerManager& manager, std::uint32_t lodIndex,
                       std::vector<MatLayerBinding>& out) const;

    std::vector<MatRec> mats;
    bool hasDefault = false;
    std::int32_t defaultIndex = 0;
    std::vector<std::int32_t> rendPrecedence;
    MatLayerReplacementTable layerReplacements;
};

extern _BaseMatTable gBaseMatTable;

} // namespace YQ_VOLUME_MAT
