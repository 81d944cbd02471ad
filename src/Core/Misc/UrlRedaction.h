#pragma once
// URLs and links never reach logs or crash reports whole: their query and fragment
// can carry tickets and tokens. Everything from the first '?' or '#' on becomes
// "?<redacted>". Both forms are idempotent: a text redacted once stays as it is.
//
//   RedactURLQuery("https://w.example/t/1?ticket=abc")  -> "https://w.example/t/1?<redacted>"
//   RedactURLQuery("w.example:7777/world#x")            -> "w.example:7777/world?<redacted>"
//   RedactUrlsInText("joining w.example:7777/w?t=1 now") -> "joining w.example:7777/w?<redacted> now"

#include <string>
#include <string_view>

namespace yq {

inline constexpr std::string_view kRedactedQuery = "?<redacted>";

// A text that is an address as a whole (an option value, a tag value, a link): cut
// at its first '?' or '#', with or without a scheme.
std::string RedactURLQuery(std::string_view url);

// Free text that may mention addresses: every word that looks like one is cut at its
// first '?' or '#'. A word is an address when it holds "://" (any scheme), or when
// it starts with a host name or IP address, optionally with ":port", followed by
// '/' (or, with a port, directly by the '?' or '#'). Words end at white space,
// quotes, brackets, '<', '>', ',', ';' and '='.
std::string RedactUrlsInText(std::string_view text);

// Whether a named value holds an address: its name, case folded, ends in "url" or
// "link", or the value holds "://".
bool IsUrlValued(std::string_view name, std::string_view value);

} // namespace yq
