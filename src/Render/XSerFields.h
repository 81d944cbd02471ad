#pragma once
// The two-way keyed-form fields of the render records and resources: in read mode a
// missing key leaves the field as it is; in write mode the key is appended. Enum
// fields are stored by their registered value names (an unknown name is reported by
// the registry and keeps the field), integers and floats as numbers.

#include "Core/Asset/AssetLink.h"
#include "Core/XNode.h"
#include "Core/YQType.h"
#include "Render/RenderEnumText.h"

#include <cstdint>
#include <string_view>

namespace yq::render::xser {

template <class E>
void EnumField(XNode& node, std::string_view key, E& field) {
    if (node.readMode) {
        if (XNode* child = node.FindChild(key))
            node.StringToEnum(field, child->AsString());
        return;
    }
    node.AddChild(key)->SetString(EnumToStringYQType(YQTypeOf<E>(), static_cast<std::int64_t>(field)));
}

// Unsigned fields keep the low 32 bits of what they read.
inline void UIntField(XNode& node, std::string_view key, std::uint32_t& field) {
    if (node.readMode) {
        if (XNode* child = node.FindChild(key))
            field = static_cast<std::uint32_t>(child->AsInt());
        return;
    }
    node.AddChild(key)->SetInt(std::int64_t(field));
}

inline void IntField(XNode& node, std::string_view key, std::int32_t& field) {
    if (node.readMode) {
        if (XNode* child = node.FindChild(key))
            field = static_cast<std::int32_t>(child->AsInt());
        return;
    }
    node.AddChild(key)->SetInt(std::int64_t(field));
}

inline void FloatField(XNode& node, std::string_view key, float& field) {
    if (node.readMode) {
        if (XNode* child = node.FindChild(key))
            field = static_cast<float>(child->AsDouble());
        return;
    }
    node.AddChild(key)->SetDouble(double(field));
}

inline void BoolField(XNode& node, std::string_view key, bool& field) {
    if (node.readMode) {
        if (XNode* child = node.FindChild(key))
            field = child->AsBool();
        return;
    }
    node.AddChild(key)->SetBool(field);
}

// An asset link in its node form (children "id" and "type").
inline void LinkField(XNode& node, std::string_view key, AssetLink& link) {
    if (node.readMode) {
        if (XNode* child = node.FindChild(key))
            link.XSer(*child);
        return;
    }
    link.XSer(*node.AddChild(key));
}

// A record's own two-way form under a child key.
template <class F>
void RecordField(XNode& node, std::string_view key, F&& serialise) {
    if (node.readMode) {
        if (XNode* child = node.FindChild(key))
            serialise(*child);
        return;
    }
    serialise(*node.AddChild(key));
}

} // namespace yq::render::xser
