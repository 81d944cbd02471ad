/*
 * Reads sizes, number classes and names largely from an enumerator's numeric value, by range
 * arithmetic or as an array index. The ranges and name arrays therefore depend on the order of the
 * enumerators: moving or inserting one shifts the results without a compile error. Values outside
 * the known ranges give zeros, false or a fallback name. Shader inputs are matched by text
 * instead, and no function keeps state between calls.
 */
#include "Render/Backend/Common/DrawTypes.h"

#include <array>
#include <utility>

namespace yq::render {

bool SameStreamBinding(const VertexStreamBinding& a, const VertexStreamBinding& b) {
    // Two attribute arrays with the same contents at different addresses compare unequal, since
    // only the layout pointers are checked.
    return a.resourceId == b.resourceId && a.resourceAux == b.resourceAux && a.baseOffset == b.baseOffset &&
           a.layout == b.layout && a.layoutCount == b.layoutCount && a.stride == b.stride &&
           a.streamIndex == b.streamIndex &&
           a.perInstance == b.perInstance;
}

VertexElementInfo GetVertexElementInfo(GfxVertexComponentFormat type) {
    const auto v = std::uint32_t(type);
    if (v >= 1 && v <= 24) {
        // Int8, Int16, Int32, UInt8, UInt16, UInt32 groups of four (scalar, vec2-4).
        const std::uint32_t group = (v - 1) / 4;
        // For v = 7, group is 6 / 4 = 1 (width 2) and n is 6 % 4 + 1 = 3: three components in 6
        // bytes.
        const std::uint32_t n = (v - 1) % 4 + 1;
        constexpr std::uint32_t widths[] = {1, 2, 4, 1, 2, 4};
        const std::uint32_t bytes = widths[group] * n;
        return {n, bytes, 1, bytes};
    }
    if (v >= 25 && v <= 28) {
        // Float scalar to vec4, 4 bytes per component, in a single location.
        const std::uint32_t n = v - 24;
        return {n, 4 * n, 1, 4 * n};
    }
    // Matrices CxR in the order 2x2, 2x3, 2x4, 3x2, 3x3, 3x4, 4x2, 4x3, 4x4.
    if (v >= 29 && v <= 37) {
        // Each column takes one location, so the component count is the rows. For v = 30, c = 2
        // and r = 3: 24 bytes in two locations, 12 bytes apart.
        const std::uint32_t c = (v - 29) / 3 + 2, r = (v - 29) % 3 + 2;
        return {r, 4 * c * r, c, 4 * r};
    }
    if (v >= 38 && v <= 41) {
        const std::uint32_t n = v - 37;
        // A location holds 16 bytes, thus two doubles. Three doubles are 24 bytes in two
        // locations: the second starts at byte 16 and holds the last one.
        return {n, 8 * n, n <= 2 ? 1u : 2u, n <= 2 ? 8 * n : 16u};
    }
    if (v >= 42 && v <= 50) {
        const std::uint32_t c = (v - 42) / 3 + 2, r = (v - 42) % 3 + 2;
        return {r, 8 * c * r, c, 8 * r};
    }
    // Zero locations and zero bytes mark a type with no known vertex layout.
    return {};
}

bool IsIntegerElementType(GfxVertexComponentFormat type) {
    const auto v = std::uint32_t(type);
    // Must stay the same range as the integer branch of GetVertexElementInfo.
    return v >= 1 && v <= 24;
}

bool IsDoubleElementType(GfxVertexComponentFormat type) {
    const auto v = std::uint32_t(type);
    // Spans both double ranges, 38 to 41 for scalars and vectors and 42 to 50 for matrices.
    return v >= 38 && v <= 50;
}

std::uint32_t GetShaderDataTypeSize(GfxShaderResourceType type) {
    const auto v = std::uint32_t(type);
    if (v >= 1 && v <= 4)
        return v; // Bool .. BoolVec4: one byte per component
    // Three groups of four share one formula because their components are all 4 bytes wide: v = 15
    // gives 4 * (10 % 4 + 1) = 12.
    if (v >= 5 && v <= 16)
        return 4 * ((v - 5) % 4 + 1);
    if (v >= 17 && v <= 25) {
        // Sizes are tightly packed, without padding between columns: v = 21 gives c = 3, r = 3 and
        // 36 bytes.
        const std::uint32_t c = (v - 17) / 3 + 2, r = (v - 17) % 3 + 2;
        return 4 * c * r;
    }
    if (v >= 26 && v <= 29)
        return 8 * (v - 25);
    if (v >= 30 && v <= 38) {
        const std::uint32_t c = (v - 30) / 3 + 2, r = (v - 30) % 3 + 2;
        return 8 * c * r;
    }
    // The remaining types have fixed sizes; Unknown and values past the end count 0 bytes.
    switch (type) {
    case GfxShaderResourceType::Image: return 8;
    case GfxShaderResourceType::Texture: return 32;
    case GfxShaderResourceType::Buffer: return 16;
    case GfxShaderResourceType::AccelerationStructure: return 8;
    default: return 0;
    }
}

std::string_view GetShaderResourceTypeName(GfxShaderResourceType type) {
    static constexpr std::string_view names[] = {
        "Unknown",      "Bool",         "BoolVec2",     "BoolVec3",     "BoolVec4",     "Int",
        "IntVec2",      "IntVec3",      "IntVec4",      "UInt",         "UIntVec2",     "UIntVec3",
        "UIntVec4",     "Float",        "FloatVec2",    "FloatVec3",    "FloatVec4",    "FloatMat2x2",
        "FloatMat2x3",  "FloatMat2x4",  "FloatMat3x2",  "FloatMat3x3",  "FloatMat3x4",  "FloatMat4x2",
        "FloatMat4x3",  "FloatMat4x4",  "Double",       "DoubleVec2",   "DoubleVec3",   "DoubleVec4",
        "DoubleMat2x2", "DoubleMat2x3", "DoubleMat2x4", "DoubleMat3x2", "DoubleMat3x3", "DoubleMat3x4",
        "DoubleMat4x2", "DoubleMat4x3", "DoubleMat4x4", "Image",        "Texture",      "Buffer",
        "AccelerationStructure"};
    const auto v = std::size_t(type);
    // The bounds check keeps a value past the last name from reading outside the array.
    return v < std::size(names) ? names[v] : "Unknown";
}

std::string_view GetVertexSemanticName(GfxVertexComponent semantic) {
    static constexpr std::string_view names[] = {
        "Unknown",   "Index",     "Position0", "Position1", "Position2", "Position3", "TexCoord0", "TexCoord1",
        "TexCoord2", "TexCoord3", "TexCoord4", "Color0",    "Color1",    "Index0",    "Index1",    "Normal0",
        "Normal1",   "Tangent",   "Bitangent", "Data0",     "Data1",     "Data2",     "Data3",     "Data4"};
    const auto v = std::size_t(semantic);
    return v < std::size(names) ? names[v] : "Unknown";
}

GfxVertexComponent FindVertexComponentByShaderInput(std::string_view name) {
    using C = GfxVertexComponent;
    static constexpr std::pair<std::string_view, C> table[] = {
        {"v_position0", C::Position0}, {"v_position1", C::Position1}, {"v_position2", C::Position2},
        {"v_position3", C::Position3}, {"v_texCoord0", C::TexCoord0}, {"v_texCoord1", C::TexCoord1},
        {"v_texCoord2", C::TexCoord2}, {"v_texCoord3", C::TexCoord3}, {"v_color0", C::Color0},
        {"v_color1", C::Color1},       {"v_index0", C::Index0},       {"v_index1", C::Index1},
        {"v_normal0", C::Normal0},     {"v_normal1", C::Normal1},     {"v_tangent", C::Tangent},
        {"v_bitangent", C::Bitangent}, {"v_data0", C::Data0},         {"v_data1", C::Data1},
        {"v_data2", C::Data2},         {"v_data3", C::Data3},         {"v_data4", C::Data4}};
    // The comparison is case-sensitive and covers the whole name, so "v_position" without its
    // digit finds nothing.
    for (const auto& [n, c] : table)
        if (n == name)
            return c;
    return C::Unknown;
}

std::string_view GetShaderTypeName(ShaderType type) {
    static constexpr std::string_view names[] = {"MAX_ENUM", "Vertex",     "TesselationControl", "TesselationEvaluation",
                                                 "Geometry", "Fragment",   "Compute",            "RayGen",
                                                 "AnyHit",   "ClosestHit", "Miss",               "Intersection",
                                                 "Callable"};
    const auto v = std::size_t(type);
    // Value 0 and values past the end give the same text, so the name alone can't tell them apart.
    return v < std::size(names) ? names[v] : "MAX_ENUM";
}

} // namespace yq::render
