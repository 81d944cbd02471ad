#pragma once
// Text forms of the render enums over the type registry's records: a flag word as
// the names of its set values, a list of names as a flag word, and the name of a
// single value. The enums themselves are registered once at start-up.

#include "Core/Asset/AssetLink.h"
#include "Core/XNode.h"
#include "Core/YQType.h"
#include "Render/Backend/Common/RenderStateTypes.h"
#include "Render/Backend/Common/ResourceDescs.h"

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace yq {

namespace render_enum_text {
// The registry record of an enum id, or null after logging `what` + the reason.
const YQTypeInfo* EnumRecord(std::uint16_t id, const char* what);
std::string FlagsToString(std::uint16_t id, std::uint64_t flags, char separator);
std::uint64_t FlagsFromNames(std::uint16_t id, std::span<const std::string> names);
} // namespace render_enum_text

// The names of the registered values whose bits are all set in `flags`, in
// registration order, joined by `separator`; 0 is never named, bits without a
// value are dropped. Empty (after an error line) for an unregistered type.
template <class E>
std::string YQTypeCreateStringFromFlags(std::uint64_t flags, char separator) {
    return render_enum_text::FlagsToString(YQTypeOf<E>(), flags, separator);
}

// The OR of the named values; unknown names are logged and skipped; 0 for an
// unregistered type.
template <class E>
std::uint64_t YQTypeGetFlagsFromEnumList(std::span<const std::string> names) {
    return render_enum_text::FlagsFromNames(YQTypeOf<E>(), names);
}

// The registered name of a value, or a shared empty text.
template <class E>
const std::string& YQTypeEnumName(E value) {
    return YQTypeEnumToString(value);
}

// ---- keyed forms ------------------------------------------------------------------

template <class E>
void XNode::StringToEnum(E& out, std::string_view text) {
    const std::uint16_t id = YQTypeOf<E>();
    if (id == 0) {
        // The compiler's signature of this instance names the enum type.
        yqlogerr(std::string("StringToEnum: enum type not registered, in: ") + __PRETTY_FUNCTION__ + ", value: '" +
                 std::string(text) + "'");
        return;
    }
    std::int64_t v = 0;
    const std::string value(text);
    if (StringToEnumYQType(id, value.c_str(), v))
        out = static_cast<E>(static_cast<std::int32_t>(v));
}

extern template void XNode::StringToEnum(render::BlendFactor&, std::string_view);
extern template void XNode::StringToEnum(render::BlendOp&, std::string_view);
extern template void XNode::StringToEnum(render::CompareFunc&, std::string_view);
extern template void XNode::StringToEnum(render::CullMode&, std::string_view);
extern template void XNode::StringToEnum(render::PolygonMode&, std::string_view);
extern template void XNode::StringToEnum(render::ShaderType&, std::string_view);
extern template void XNode::StringToEnum(render::StencilOp&, std::string_view);

// `count` floats under the child `name`: written as an array of "v" children,
// read from the child's children in file order (surplus ignored, missing ones
// leave the rest unchanged). A missing child changes nothing.
void XSerFloatArray(XNode& node, std::string_view name, float* values, std::size_t count);

// Shader file per stage, in ascending stage order.
using ShaderFileMap = std::map<render::ShaderType, AssetLink>;
// Children "p" each with "key" (the stage name) and "val" (the link). Reading
// replaces the map; a missing or unknown key reads under Unknown, a repeated key
// into the same entry.
void XSerShaderFileMap(XNode& node, ShaderFileMap& map, std::string_view name);

} // namespace yq
