#pragma once
// Text forms that the binding layer gives a class's "__tostring" when the class sets
// none of its own: a value class with a stream text form (Core/ValueText.h) prints as
// that text in scripts, whether or not a usertype of it is bound in the state. A class
// that sets "__tostring" itself replaces it.
//
// Forms are set during type registration, before Lua states exist; a state's metatable
// of the class takes the form when it is first made.

#include <cstddef>

namespace yq::lua {

struct TypeDesc;

// Writes the text of the value at `value` into `out` (at most `cap` bytes, no
// terminator) and returns its length; 0 when it cannot.
using TextFormFn = std::size_t (*)(const void* value, char* out, std::size_t cap);

// The room a text form gets; longer texts are cut there.
inline constexpr std::size_t kTextFormCap = 1024;

void SetTextForm(const TypeDesc* type, TextFormFn fn);

} // namespace yq::lua
