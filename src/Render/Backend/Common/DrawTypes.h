#pragma once
// What a draw names: vertex and index streams (a buffer, where the stream starts,
// its stride and attribute layout), draw ranges, and the tables of element and
// constant types the draw path sizes its work by.

#include "Render/Backend/Common/ResourceDescs.h"
#include "Render/Backend/Common/ResourceHandle.h"
#include "Render/RenderEnums.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace yq::render {

// A resource as draw inputs name it: slot id and resource key of its handle.
struct ResourcePair {
    std::uint64_t id = 0;
    std::uint64_t key = 0;
    static ResourcePair Of(const ResourceHandle& h) { return {h.GetId(), h.GetKey()}; }
    friend bool operator==(const ResourcePair&, const ResourcePair&) = default;
};

// One vertex or index stream of a draw, as the stream that owns it keeps it (its
// address stays valid for the stream's life). An index stream's first element
// gives the index type.
struct VertexStreamBinding {
    std::uint64_t resourceId = 0;  // the buffer handle's slot id
    std::uint64_t resourceAux = 0; // the buffer handle's resource key
    std::uint32_t elementCount = 0;
    std::uint32_t baseOffset = 0; // bytes before the stream's first element
    const VertexElement* layout = nullptr;
    std::uint64_t layoutCount = 0;
    std::uint64_t stride = 0;
    std::uint32_t streamIndex = 0;
    bool perInstance = false;
    ResourcePair Buffer() const { return {resourceId, resourceAux}; }
};
// Equal in every field but the element count; the layout by address.
bool SameStreamBinding(const VertexStreamBinding& a, const VertexStreamBinding& b);

struct DrawRange {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    std::uint32_t baseInstance = 0;
    std::uint32_t instanceCount = 0; // 0: a plain, non-instanced draw
    std::uint32_t baseVertex = 0;
};

// A pipeline's constants as its program declares them (the back end's reflection),
// in the program's order: a constant's index is the uniform index draws name.
struct ShaderConstantInfo {
    std::string name;
    GfxShaderResourceType type = GfxShaderResourceType::Unknown;
    std::int32_t arraySize = 0;
    std::uint32_t offset = 0;      // of the value in its block
    std::uint32_t baseBinding = 0; // a texture's first unit
    bool active = true;
    bool inBlock = false;
};
struct ShaderConstantBlockInfo {
    std::string name;
    std::uint32_t size = 0;
    std::uint32_t slot = 0; // binding point
    std::uint32_t tag = 0;  // the same for every block of the same name and layout
    GfxUpdateFrequency frequency = GfxUpdateFrequency::ObjectDraw;
    std::vector<std::uint32_t> members;
    bool PerObject() const {
        return frequency == GfxUpdateFrequency::ObjectFrame || frequency == GfxUpdateFrequency::ObjectDraw;
    }
};
struct PipelineConstantLayout {
    std::uint32_t flags = 0;
    std::vector<ShaderConstantInfo> constants;
    std::vector<ShaderConstantBlockInfo> blocks;
};

// Element-type properties: components, bytes, attribute locations used and the
// byte step from one location to the next.
struct VertexElementInfo {
    std::uint32_t components = 0;
    std::uint32_t bytes = 0;
    std::uint32_t locations = 0;
    std::uint32_t step = 0;
};
VertexElementInfo GetVertexElementInfo(GfxVertexComponentFormat type);
bool IsIntegerElementType(GfxVertexComponentFormat type);
bool IsDoubleElementType(GfxVertexComponentFormat type);

// Bytes of one value of a constant type (a Texture value is a texture pair and a
// sampler pair: 32 bytes).
std::uint32_t GetShaderDataTypeSize(GfxShaderResourceType type);
// "Unknown", "Bool" ... "AccelerationStructure".
std::string_view GetShaderResourceTypeName(GfxShaderResourceType type);
// "Unknown", "Index", "Position0" ... "Data4".
std::string_view GetVertexSemanticName(GfxVertexComponent semantic);
// The meaning of a shader input by its exact name ("v_position0" ... "v_data4");
// Unknown for any other name.
GfxVertexComponent FindVertexComponentByShaderInput(std::string_view name);
// "Vertex", "Fragment" ...; "MAX_ENUM" for Unknown, Count and values beyond.
std::string_view GetShaderTypeName(ShaderType type);

} // namespace yq::render
