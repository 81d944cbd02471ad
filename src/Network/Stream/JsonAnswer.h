#pragma once
// Reading the JSON answers of web services, which are outside input: a missing or
// mistyped member reads as empty, 0 or absent, never as an error, and a text that
// does not parse leaves the caller's defaults (the reader bounds nesting depth).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yq {
class XNode;
}

namespace yq::network {

// Parses body into doc; false for an empty or malformed body.
bool ParseJsonAnswer(std::string_view body, XNode& doc);
// A text member (a number reads as its decimal text); empty when missing, an object,
// an array or null. parent may be null.
std::string JsonText(XNode* parent, std::string_view key);
// A number member as a 64-bit integer (fractions cut); 0 for anything else.
int64_t JsonInt(XNode* parent, std::string_view key);
// Present: true only for a JSON true. Missing: nothing.
std::optional<bool> JsonFlag(XNode* parent, std::string_view key);

} // namespace yq::network
