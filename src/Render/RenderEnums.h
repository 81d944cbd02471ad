#pragma once
// Render enums the shell and the back ends share.

#include <cstdint>
#include <optional>
#include <string_view>

namespace yq::render {

// Back-end kinds by their stored numbers.
enum class BackendType : std::int32_t { None = 0, Null = 1, D3D = 2, GL = 3, Vulkan = 4 };

// The value name ("Null", "D3D", "GL", "Vulkan"); empty for a value without one.
std::string_view BackendTypeName(BackendType type);
// The value of an exact (case-sensitive) name; nothing for any other text.
std::optional<BackendType> BackendTypeFromName(std::string_view name);

} // namespace yq::render
