#pragma once
// URLs and links never reach logs or crash reports whole: their query and fragment
// can carry tickets and tokens. Everything from the first '?' or '#' on is replaced
// by "?<redacted>" (the shell's names for Core/Misc/UrlRedaction.h, which crash
// reports and the client use as well).

#include <string>
#include <string_view>

namespace yq {
class CommandLine;
}

namespace yq::studio {

// "https://a/b?t=1#x" -> "https://a/b?<redacted>"; a text without '?' or '#' is
// returned unchanged; "?q" -> "?<redacted>"; addresses without a scheme alike;
// idempotent.
std::string RedactURLQuery(std::string_view url);

// Whether an option's value is a URL or link: its (folded) name ends in "url" or
// "link", or the value holds "://".
bool IsUrlOption(std::string_view name, std::string_view value);

// The command line's text form for the banner ({ "name", "value" } per line, in the
// option table's order) with every URL-valued option redacted.
std::string RedactedCommandLineText(const CommandLine& commandLine);

} // namespace yq::studio
