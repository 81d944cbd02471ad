#pragma once
// The type registry's binary and keyed slots of a UI record held by shared handle:
// the record's own Save, Load and Serialize. A read makes a new record and loads
// into it, so a failed read hands out nothing.

#include "Core/YQTypeHandles.h"

#include <memory>

namespace yq::ui {

template <class T>
YQTypeInfo& SetRecordSlots(YQTypeInfo& t) {
    t.xfileWrite = [](const void* storage, XFile& out) {
        if (const T* obj = typeops::HandleObject<T>(storage))
            obj->Save(out);
        else
            T().Save(out);
    };
    t.xfileRead = [](YQAny& target, XFile& in) {
        auto obj = std::make_shared<T>();
        obj->Load(in);
        target.SetHeapPtr(new typeops::SharedHolder(std::move(obj)));
    };
    t.xnodeSer = [](XNode& node, void* storage) {
        if (T* obj = typeops::HandleObject<T>(storage))
            obj->Serialize(node);
    };
    return t;
}

} // namespace yq::ui
