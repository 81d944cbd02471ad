#pragma once
// What a connected client may do in a world.

#include <cstdint>

namespace yq::studio {

enum class ClientPermission : std::int32_t { View = 0, Edit = 1, DevDebug = 2 };

} // namespace yq::studio
