/*
 * Wraps the core URL helpers in the studio namespace and builds from them the option dump whose
 * URL values have lost their query.
 */
#include "Studio/App/UrlRedaction.h"

#include "Core/CommandLine.h"
#include "Core/Misc/UrlRedaction.h"


namespace yq::studio {

std::string RedactURLQuery(std::string_view url) { return yq::RedactURLQuery(url); }

bool IsUrlOption(std::string_view name, std::string_view value) { return yq::IsUrlValued(name, value); }

std::string RedactedCommandLineText(const CommandLine& commandLine) {
    std::string out;
    for (const auto& [name, value] : commandLine.GetOptions()) {
        out += "{ \"";
        out += name;
        out += "\", \"";
        // An option named url holding a/b?t=1 is cut by its name alone, though the value has no
        // scheme.
        out += IsUrlOption(name, value) ? RedactURLQuery(value) : value;
        out += "\" }\n";
    }
    return out;
}

} // namespace yq::studio
