#pragma once
// The UI records' field steps: enums as one byte in binary records, and the two-way
// keyed steps that write a value only when it differs from its default and read an
// absent key as that default.

#include "Core/Script/Math/MathSerialize.h"
#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Core/YQType.h"
#include "MUI/UIEnums.h"

#include <cstdint>
#include <string>

namespace yq::ui::fields {

template <class E>
void LoadEnum(XFile& in, E& e) {
    e = static_cast<E>(in.Load<std::uint8_t>());
}

template <class E>
void SaveEnum(XFile& out, E e) {
    out.Save(static_cast<std::uint8_t>(e));
}

// The registered enum ids of the frame's enumerations.
constexpr std::uint16_t kPosTypeId = 400, kSizeTypeId = 401, kPropertyModeId = 402, kScaleModeId = 408,
                        kAlignId = 411, kJustifyId = 412;

template <class E>
void SerEnum(XNode& node, const char* key, E& field, E missing, std::uint16_t typeId) {
    if (node.readMode) {
        XNode* c = node.FindChild(key);
        if (c == nullptr) {
            field = missing;
            return;
        }
        // An empty or unknown name keeps the field; the enum lookup reports it.
        const std::string text = c->AsString();
        XNode::StringToEnum(typeId, text.c_str(), field);
        return;
    }
    if (field != missing)
        node.AddChild(key)->SetString(EnumToStringYQType(typeId, static_cast<std::int64_t>(field)));
}

inline void SerVec(XNode& node, const char* key, TVector2<float>& field, TVector2<float> missing) {
    if (node.readMode) {
        if (XNode* c = node.FindChild(key))
            XSer(*c, field);
        else
            field = missing;
        return;
    }
    if (field.x != missing.x || field.y != missing.y)
        XSer(*node.AddChild(key), field);
}

inline void SerColor(XNode& node, const char* key, Colori& field, Colori missing) {
    if (node.readMode) {
        if (XNode* c = node.FindChild(key))
            XSer(*c, field);
        else
            field = missing;
        return;
    }
    if (field != missing)
        XSer(*node.AddChild(key), field);
}

inline void SerBool(XNode& node, const char* key, bool& field, bool missing) {
    if (node.readMode) {
        XNode* c = node.FindChild(key);
        field = c != nullptr ? c->AsBool() : missing;
        return;
    }
    if (field != missing)
        node.AddChild(key)->SetBool(field);
}

inline void SerText(XNode& node, const char* key, std::string& field) {
    if (node.readMode) {
        XNode* c = node.FindChild(key);
        field = c != nullptr ? c->AsString() : std::string();
        return;
    }
    if (!field.empty())
        node.AddChild(key)->SetString(field);
}

inline void SerFloat(XNode& node, const char* key, float& field, float missing) {
    if (node.readMode) {
        XNode* c = node.FindChild(key);
        field = c != nullptr ? static_cast<float>(c->AsDouble()) : missing;
        return;
    }
    if (field != missing)
        node.AddChild(key)->SetDouble(field);
}

} // namespace yq::ui::fields
