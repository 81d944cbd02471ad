/*
 * Builds a table of named materials and answers lookups by name or index. The constructor appends
 * the built-in records, then the default one, then resolves the precedence names to indices and
 * stores the layer-name replacements. Counting, name search, indexed access and layer binding all
 * go through GetMatCount, which hides the last record once a default exists, so the default has to
 * be added after the other materials. Precedence entries are indices into the record array, so
 * materials must exist before they are listed there.
 */
#include "Database/kqGfxStructs/yqVMatTable.h"

#include "Core/Thread/Logging.h"
#include "Database/LayerManager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace YQ_VOLUME_MAT {

// --- base material table ---------------------------------------------------------

std::int32_t _BaseMatTable::AddMat(const char* name, const float albedo[4], const float specular[4],
                                   float roughness, std::int32_t pbrBase) {
    MatRec rec;
    // The zero fill also supplies the name's terminator, because the copy below moves only the
    // characters.
    std::memset(&rec, 0, sizeof rec);
    // Names are cut to 99 characters, and the name must not be null. A 120-character name is
    // stored with nameLen 99, so FindMat with the full name no longer matches it.
    const std::size_t len = std::min<std::size_t>(std::strlen(name), sizeof rec.name - 1);
    std::memcpy(rec.name, name, len);
    rec.nameLen = std::int32_t(len);
    std::copy_n(albedo, 4, rec.albedo);
    std::copy_n(specular, 4, rec.specular);
    // The fourth specular component carries the metallicity: 0 for the built-in non-metals, 1 for
    // the metals.
    rec.metallicity4 = QuantizeUnit(specular[3], 15);
    rec.roughness = roughness;
    rec.roughness4 = QuantizeUnit(roughness, 15);
    // The quantized values are stored already shifted, ready to be combined into a packed word: 7
    // becomes 7 << 13 = 0xE000 here, and 15 becomes 15 << 14 = 0x3C000 on the next line.
    rec.roughnessBits3 = QuantizeUnit(roughness, 7) << 13;
    rec.roughnessBits4 = QuantizeUnit(roughness, 15) << 14;
    rec.pbrBase = pbrBase;
    rec.isDefault = 0;
    mats.push_back(rec);
    return std::int32_t(mats.size() - 1);
}

std::int32_t _BaseMatTable::AddDefaultMat(const char* name, const float albedo[4],
                                          const float specular[4], float roughness) {
    const std::int32_t i = AddMat(name, albedo, specular, roughness, -1);
    defaultIndex = i;
    mats[std::size_t(i)].isDefault = 1;
    hasDefault = true;
    return i;
}

// Returns the position in the precedence list, not the material index: with the built-in data
// "concrete mask" is material 3 but gets position 1. An unknown or repeated name is logged, leaves
// the list unchanged and gives -1.
std::int32_t _BaseMatTable::AddRendPrecedenceMat(const char* name) {
    // FindMat skips the default material, so the default cannot be given a precedence.
    const std::int32_t i = FindMat(name);
    if (i < 0) {
        if (auto* l = yq::Logging::GetLogger())
            l->log(spdlog::source_loc{__FILE__, __LINE__, "YQ_VOLUME_MAT::_BaseMatTable::AddRendPrecedenceMat"},
                   spdlog::level::err, "_BaseMatTable::AddRendPrecedenceMat: material '{}' not found in base mat table",
                   name);
        return -1;
    }
    if (std::find(rendPrecedence.begin(), rendPrecedence.end(), i) != rendPrecedence.end()) {
        if (auto* l = yq::Logging::GetLogger())
            l->log(spdlog::source_loc{__FILE__, __LINE__, "YQ_VOLUME_MAT::_BaseMatTable::AddRendPrecedenceMat"},
                   spdlog::level::err,
                   "_BaseMatTable::AddRendPrecedenceMat: material '{}' already found in base mat table "
                   "(first reset precedence array, then add all materials)",
                   name);
        return -1;
    }
    rendPrecedence.push_back(i);
    return std::int32_t(rendPrecedence.size() - 1);
}

std::int32_t _BaseMatTable::GetMatCount() const {
    // The built-in table holds 30 records, 29 materials plus the default, and reports 29.
    return std::int32_t(mats.size()) - (hasDefault && !mats.empty() ? 1 : 0);
}

std::int32_t _BaseMatTable::FindMat(const char* name) const {
    const std::size_t len = name ? std::strlen(name) : 0;
    const std::int32_t n = GetMatCount();
    for (std::int32_t j = 0; j < n; ++j) {
        const MatRec& m = mats[std::size_t(j)];
        // Comparing lengths first makes the match exact, so "sand" does not find "sand mask". A
        // null name is treated as an empty one.
        if (std::size_t(m.nameLen) == len && std::memcmp(m.name, name ? name : "", len) == 0) return j;
    }
    return -1;
}

const _BaseMatTable::MatRec* _BaseMatTable::GetMat(std::uint64_t index) const {
    // The index is unsigned, so a -1 from FindMat converts to a huge value and yields null. The
    // pointer refers into the vector and is invalidated when a later AddMat reallocates it.
    return index < std::uint64_t(std::max(GetMatCount(), 0)) ? &mats[std::size_t(index)] : nullptr;
}

void _BaseMatTable::BindMatLayers(const yq::database::LayerManager& manager, std::uint32_t lodIndex,
                                  std::vector<MatLayerBinding>& out) const {
    const std::int32_t n = std::max(GetMatCount(), 0);
    // Earlier contents of out are overwritten, and row i belongs to material i even when no layer
    // is found.
    out.resize(std::size_t(n));
    for (std::int32_t i = 0; i < n; ++i) {
        const std::uint32_t found = manager.FindLayerIndex(mats[std::size_t(i)].name, 4);
        // The signed conversion turns 0xFFFFFFFF into -1, the row's value for no match.
        const std::int32_t index = std::int32_t(found);
        yq::database::Layer* layer = manager.GetLayer(index);
        yq::database::LayerLod* lod = layer ? layer->GetLod(lodIndex) : nullptr;
        out[std::size_t(i)] = {index, layer, lod};
    }
}

void _BaseMatTable::MatLayerReplacementTable::Add(const char* oldName, const char* newName) {
    if (auto* l = yq::Logging::GetLogger())
        l->log(spdlog::source_loc{__FILE__, __LINE__,
                                  "YQ_VOLUME_MAT::_BaseMatTable::MatLayerReplacementTable::Add"},
               spdlog::level::info,
               "_BaseMatTable::MatLayerReplacementTable::Add: Adding layer name replacemenet entry: "
               "'{}' -> '{}'",
               oldName, newName);
    pairs.emplace_back(oldName ? oldName : "", newName ? newName : "");
}

// Pairs are searched in insertion order, so with duplicate old names the earliest wins. The result
// points into the stored string and must not be kept across a later Add.
const char* _BaseMatTable::MatLayerReplacementTable::Find(const char* name) const {
    const std::size_t len = name ? std::strlen(name) : 0;
    for (const auto& [from, to] : pairs)
        if (from.size() == len && std::memcmp(from.data(), name ? name : "", len) == 0) return to.c_str();
    return nullptr;
}

namespace {

struct BuiltInMat {
    const char* name;
    float albedo[3];
    float specular[4];
    float roughness;
    // The metals start 16 entries apart, from 0 for gold to 96 for chromium; -1 marks a material
    // without palette entries.
    std::int32_t pbrBase;
};

// The built-in base materials in index order (albedo alpha is 1 throughout).
constexpr BuiltInMat kBuiltIn[] = {
    {"bedrock mask", {0.7344f, 0.5992f, 0.5368f}, {1, 1, 1, 0}, 0.8f, -1},
    {"sand mask", {0.999f, 0.83f, 0.69f}, {1, 1, 1, 0}, 0.8f, -1},
    {"stone mask", {0.4f, 0.3f, 0.2f}, {1, 1, 1, 0}, 0.8f, -1},
    {"concrete mask", {0.7f, 0.7f, 0.7f}, {1, 1, 1, 0}, 0.7f, -1},
    {"brick mask", {0.7f, 0.5f, 0.3f}, {1, 1, 1, 0}, 0.9f, -1},
    {"mortar mask", {0.6f, 0.6f, 0.6f}, {1, 1, 1, 0}, 0.8f, -1},
    {"paint mask", {0.7f, 0.7f, 0.8f}, {1, 1, 1, 0}, 0.6f, -1},
    {"flesh mask", {0.65f, 0.15f, 0.1f}, {1, 1, 1, 0}, 0.1f, -1},
    {"bone mask", {0.85f, 0.85f, 0.85f}, {1, 1, 1, 0}, 0.4f, -1},
    {"soil mask", {0.55f, 0.55f, 0.3f}, {1, 1, 1, 0}, 0.9f, -1},
    {"vegetation mask", {0.25f, 0.75f, 0.2f}, {1, 1, 1, 0}, 0.3f, -1},
    {"fruit mask", {0.75f, 0.55f, 0.1f}, {1, 1, 1, 0}, 0.15f, -1},
    {"food mask", {0.7f, 0.45f, 0.2f}, {1, 1, 1, 0}, 0.4f, -1},
    {"poop mask", {0.55f, 0.35f, 0.1f}, {1, 1, 1, 0}, 0.3f, -1},
    {"plastic mask", {0.65f, 0.75f, 0.65f}, {1, 1, 1, 0}, 0.1f, -1},
    {"ceramic mask", {0.75f, 0.75f, 0.85f}, {1, 1, 1, 0}, 0.1f, -1},
    {"fabric mask", {0.75f, 0.55f, 0.65f}, {1, 1, 1, 0}, 0.1f, -1},
    {"leather mask", {0.65f, 0.55f, 0.45f}, {1, 1, 1, 0}, 0.1f, -1},
    {"rubber mask", {0.15f, 0.15f, 0.15f}, {1, 1, 1, 0}, 0.1f, -1},
    {"wood mask", {0.75f, 0.65f, 0.45f}, {1, 1, 1, 0}, 0.7f, -1},
    {"snow mask", {1, 1, 1}, {1, 1, 1, 0}, 0.9f, -1},
    {"ice mask", {0.9f, 0.9f, 1}, {1, 1, 1, 0}, 0.4f, -1},
    {"gold mask", {0, 0, 0}, {1, 0.766f, 0.336f, 1}, 0.1f, 0},
    {"copper mask", {0, 0, 0}, {0.955f, 0.637f, 0.538f, 1}, 0.15f, 16},
    {"bronze mask", {0, 0, 0}, {0.35f, 0.35f, 0.35f, 1}, 0.25f, 32},
    {"steel mask", {0, 0, 0}, {0.955f, 0.637f, 0.538f, 1}, 0.15f, 48},
    {"nickel mask", {0, 0, 0}, {1, 0.766f, 0.336f, 1}, 0.1f, 64},
    {"aluminium mask", {0, 0, 0}, {0.72f, 0.72f, 0.76f, 1}, 0.1f, 80},
    {"chromium mask", {0, 0, 0}, {0.35f, 0.35f, 0.35f, 1}, 0.25f, 96},
};

// List order becomes precedence position. Each name must equal a kBuiltIn name exactly, or it is
// logged and left out when the table is constructed.
constexpr const char* kPrecedence[] = {"sand mask",   "concrete mask", "gold mask",
                                       "copper mask", "bronze mask",   "steel mask",
                                       "nickel mask", "aluminium mask", "chromium mask"};

// Each row is the old name followed by its replacement; Add does not check that the replacement
// names an existing material.
constexpr const char* kReplacements[][2] = {{"rock mask", "bedrock mask"},
                                            {"wall_paint mask", "flesh mask"},
                                            {"plaster mask", "bone mask"},
                                            {"silver mask", "steel mask"}};

} // namespace

_BaseMatTable::_BaseMatTable() {
    for (const BuiltInMat& m : kBuiltIn) {
        const float albedo[4] = {m.albedo[0], m.albedo[1], m.albedo[2], 1.0f};
        AddMat(m.name, albedo, m.specular, m.roughness, m.pbrBase);
    }
    const float defAlbedo[4] = {0, 0, 0.5f, 1};
    const float defSpecular[4] = {1, 1, 1, 0};
    // Added after the loop so that it takes the last index, 29, and the indices 0 to 28 match
    // kBuiltIn.
    AddDefaultMat("default", defAlbedo, defSpecular, 0.6f);
    rendPrecedence.clear();
    for (const char* name : kPrecedence) AddRendPrecedenceMat(name);
    for (const auto& r : kReplacements) layerReplacements.Add(r[0], r[1]);
}

// Constructed during static initialisation, so static initialisers in other source files cannot
// count on it being filled yet.
_BaseMatTable gBaseMatTable;

} // namespace YQ_VOLUME_MAT
