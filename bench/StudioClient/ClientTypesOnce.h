#pragma once
// The types a client needs registered, once per process whichever of this binary's
// benchmarks comes first: the core types, the UI's, and the two record types a client
// creates by id (801, 331) with their names and no operations, and the client's Lua
// class tied to its id, as the client's tests register them.

#include "../TypesOnce.h"
#include "MUI/UITypes.h"
#include "Studio/Client/Client.h"

#include <cstdint>

namespace yq::bench {

inline void RegisterClientTypesOnce() {
    RegisterCoreTypesOnce();
    static const bool registered = [] {
        ui::UI::RegisterTypes();
        for (std::uint16_t id : {std::uint16_t(801), std::uint16_t(331)}) {
            YQTypeInfo& t = YQTypeRegType(id);
            t.id = id;
            t.name = YQTypeGetName(id);
        }
        YQTypeSetTagId(YQTypeTagOf<studio::Client>(), 801);
        return true;
    }();
    (void)registered;
}

} // namespace yq::bench
