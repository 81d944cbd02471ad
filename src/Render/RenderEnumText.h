#pragma once
// Text forms of the render enums over the type registry's records: a flag word as
// the names of its set values, a list of names as a flag word, and the name of a
// single value. The enums themselves are registered once at start-up.

#include "Core/YQType.h"

#include <cstdint>
#include <span>
#include <string>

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

} // namespace yq
