#pragma once
// Shared pieces of the core type registration (CoreTypes.cpp, CoreSharedTypes.cpp).
// The shared objects are registered in a unit of their own: the input and gamepad
// headers bring their own enum declarations, which must not meet Core/CoreEnums.h.

#include "Core/YQType.h"

#include <cstdint>

namespace yq::coretypes {

// Claims the record of an id and writes its first fields: tag, id, storage, name.
inline YQTypeInfo& Claim(uint16_t id, const void* tag, uint16_t storage) {
    YQTypeInfo& t = YQTypeRegType(id);
    YQTypeSetTagId(tag, id);
    t.id = id;
    t.storage = storage;
    t.name = YQTypeGetName(id);
    return t;
}

// Registers the shared-reference types whose classes exist: Asset, CommandLine,
// Input, Gamepad, ConfigMapBasic and AssetList.
void RegisterCoreSharedTypes();

} // namespace yq::coretypes
