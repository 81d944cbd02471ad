#include "Core/Script/ScriptMetadata.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"
#include "Core/CoreTypes.h"

#include <cmath>
#include <cstring>

namespace yq::scene {

namespace {

constexpr const char* kLimit = "Metadata is too large or contains a cycle (maximum 32 levels / 4096 values).";
constexpr const char* kBadKey = "Metadata keys must be nonempty text.";
constexpr const char* kNotFinite = "Numbers must be finite.";

bool AllFinite(const float* f, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(f[i])) return false;
    return true;
}

// The float components stored at the value's location (inline word or heap object).
bool FloatsFinite(const YQAny& v, int n) {
    if (!v.HasValue()) return true;
    float f[3] = {};
    std::memcpy(f, v.ValueLocation(), sizeof(float) * static_cast<size_t>(n));
    return AllFinite(f, n);
}

bool BadKey(const std::string& key, const SharedValue& value) {
    return key.empty() || key.find('\0') != std::string::npos || !value;
}

const AssetLink* LinkOf(const YQAny& v) {
    return v.GetTypeId() == YQNativeType<AssetLink>::id && v.HasValue()
               ? static_cast<const AssetLink*>(v.ValueLocation())
               : nullptr;
}

std::string CheckTable(const YQAny& v, bool onServer, int depth, int& budget) {
    auto table = TableOf(v);
    if (!table) return "Invalid metadata table.";
    for (const auto& [key, value] : table->values) {
        if (BadKey(key, value)) return kBadKey;
        std::string m = ValidateMetadataValue(*value, onServer, depth + 1, budget);
        if (!m.empty()) return m;
    }
    return {};
}

std::string CheckList(const YQAny& v, bool onServer, int depth, int& budget) {
    auto list = ListOf(v);
    if (!list) return "Invalid metadata list.";
    std::string m = ValidateMetadataValue(list->byVar, onServer, depth + 1, budget);
    if (!m.empty()) return m;
    const AssetLink* templLink = LinkOf(list->byVar);
    for (const SharedValue& element : list->values) {
        if (!element || element->GetTypeId() != list->byVar.GetTypeId())
            return "List items must match their template type.";
        const AssetLink* link = LinkOf(*element);
        if (link && templLink && link->assetType != templLink->assetType)
            return "List assets must match their template's asset type.";
        m = ValidateMetadataValue(*element, onServer, depth + 1, budget);
        if (!m.empty()) return m;
    }
    return {};
}

std::string CheckLink(const YQAny& v, bool onServer) {
    const AssetLink* link = LinkOf(v);
    if (!link) return "Unsupported script metadata type: " + YQAny::TypeName(v);
    if (link->assetType == 0) return "Asset links need a required asset type.";
    AssetLink probe = *link; // resolving caches the asset; the stored link stays as it is
    if (auto asset = probe.Resolve(onServer); asset && asset->type != link->assetType)
        return "An asset does not match its required type.";
    return {};
}

} // namespace

std::string ValidateMetadataValue(const YQAny& v, bool onServer, int depth, int& budget) {
    if (depth > kMetadataMaxDepth) return kLimit;
    if (--budget < 0) return kLimit;
    switch (v.GetTypeId()) {
    case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10: // integers
    case 11:                                                         // bool
    case 103: case 107: case 117:                                    // Vec2i, Vec3i, Rangei
        return {};
    case 1:
        return !v.HasValue() || std::isfinite(v.As<float>()) ? std::string() : kNotFinite;
    case 2:
        return !v.HasValue() || std::isfinite(v.As<double>()) ? std::string() : kNotFinite;
    case 105: case 118: // Vec2f, Range: two floats
        return FloatsFinite(v, 2) ? std::string() : kNotFinite;
    case 109: // Vec3f
        return FloatsFinite(v, 3) ? std::string() : kNotFinite;
    case 12:
        return !v.HasValue() || v.As<std::string>().find('\0') == std::string::npos
                   ? std::string()
                   : "Text cannot contain a null character.";
    case YQNativeType<AssetLink>::id:
        return CheckLink(v, onServer);
    case YQNativeType<VarTable>::id:
        return CheckTable(v, onServer, depth, budget);
    case YQNativeType<VarList>::id:
        return CheckList(v, onServer, depth, budget);
    case YQNativeType<VarEnum>::id: {
        auto e = EnumOf(v);
        return e && e->HasOption(e->value) ? std::string() : "Invalid enum selection.";
    }
    default:
        return "Unsupported script metadata type: " + YQAny::TypeName(v);
    }
}

std::string ValidateScriptMetadata(const VarTable& table, bool onServer) {
    int budget = kMetadataMaxValues;
    for (const auto& [key, value] : table.values) {
        if (BadKey(key, value)) return kBadKey;
        std::string m = ValidateMetadataValue(*value, onServer, 1, budget);
        if (!m.empty()) return m;
    }
    return {};
}

} // namespace yq::scene
