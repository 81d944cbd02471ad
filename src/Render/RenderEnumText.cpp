/*
 * Turns enum values into text and back through the type registry, and reads and writes float
 * arrays and per-stage shader links as XNode children. EnumRecord is the gate for both flag
 * conversions, so an unregistered enum yields an empty text or 0 rather than a crash. The two XSer
 * functions serve both directions: node.readMode picks reading into the caller's data or appending
 * to the node.
 */
#include "Render/RenderEnumText.h"

#include "Core/Thread/Logging.h"

#include <algorithm>

namespace yq::render_enum_text {

const YQTypeInfo* EnumRecord(std::uint16_t id, const char* what) {
    if (id == 0) {
        YQ_LOG_ERROR("{}: Undefined enum type", what);
        return nullptr;
    }
    const YQTypeInfo* info = YQTypeGetInfoOf(&id);
    // The id is compared as well as the pointer: a record that belongs to another id counts as
    // unregistered.
    if (!info || info->id != id) {
        YQ_LOG_ERROR("{}: YQType not registered", what);
        return nullptr;
    }
    return info;
}

std::string FlagsToString(std::uint16_t id, std::uint64_t flags, char separator) {
    const YQTypeInfo* info = EnumRecord(id, "YQTypeCreateStringFromFlags");
    if (!info)
        return {};
    std::string out;
    for (const std::int64_t v : info->enumValues) {
        const auto bits = std::uint64_t(v);
        // An entry needs all of its bits set, and each entry is tested alone. With entries 1, 2
        // and 3, the word 3 yields all three names, the word 1 only the first.
        if (bits == 0 || (bits & flags) != bits)
            continue;
        auto it = info->enumByValue.find(v);
        if (it == info->enumByValue.end())
            continue;
        if (!out.empty())
            out += separator;
        out += it->second;
    }
    return out;
}

std::uint64_t FlagsFromNames(std::uint16_t id, std::span<const std::string> names) {
    const YQTypeInfo* info = EnumRecord(id, "YQTypeGetFlagsFromEnumList");
    if (!info)
        return 0;
    std::uint64_t flags = 0;
    for (const std::string& name : names) {
        auto it = info->enumByName.find(name);
        if (it == info->enumByName.end()) {
            yqlogwarn("Not a valid enum const:");
            yqlogwarn(name);
            yqlogwarn(info->name);
            continue;
        }
        flags |= std::uint64_t(it->second);
    }
    return flags;
}

} // namespace yq::render_enum_text

namespace yq {

void XSerFloatArray(XNode& node, std::string_view name, float* values, std::size_t count) {
    if (node.readMode) {
        XNode* child = node.FindChild(name);
        if (!child)
            return;
        // With count 4 and two stored children, values[0] and values[1] are written and the other
        // two keep what the caller put there.
        const std::size_t n = std::min(count, child->ChildCount());
        for (std::size_t i = 0; i < n; ++i)
            values[i] = static_cast<float>(XNode::GetDouble(child->Child(i)->value));
        return;
    }
    XNode* child = node.AddChild(name);
    XNode::SetArray(child->value);
    for (std::size_t i = 0; i < count; ++i)
        child->AddValueChild()->SetDouble(double(values[i]));
}

void XSerShaderFileMap(XNode& node, ShaderFileMap& map, std::string_view name) {
    using render::ShaderType;
    if (node.readMode) {
        XNode* child = node.FindChild(name);
        if (!child)
            return;
        // Cleared only once the child is found, so a node without it keeps the old map.
        map.clear();
        for (std::size_t i = 0; i < child->ChildCount(); ++i) {
            XNode* p = child->Child(i);
            // StringToEnum leaves its output alone when the lookup fails, so this start value is
            // the fallback key.
            ShaderType key = ShaderType::Unknown;
            if (XNode* k = p->FindChild("key"))
                p->StringToEnum(key, k->AsString());
            // The entry is created even when "val" is absent.
            AssetLink& link = map[key];
            if (XNode* v = p->FindChild("val"))
                link.XSer(*v);
        }
        return;
    }
    XNode* child = node.AddChild(name);
    for (auto& [key, link] : map) { // std::map: ascending stage order
        XNode* p = child->AddChild("p");
        p->AddChild("key")->SetString(EnumToStringYQType(YQTypeOf<ShaderType>(), std::int64_t(key)));
        link.XSer(*p->AddChild("val"));
    }
}

template void XNode::StringToEnum(render::BlendFactor&, std::string_view);
template void XNode::StringToEnum(render::BlendOp&, std::string_view);
template void XNode::StringToEnum(render::CompareFunc&, std::string_view);
template void XNode::StringToEnum(render::CullMode&, std::string_view);
template void XNode::StringToEnum(render::PolygonMode&, std::string_view);
template void XNode::StringToEnum(render::ShaderType&, std::string_view);
template void XNode::StringToEnum(render::StencilOp&, std::string_view);

} // namespace yq
