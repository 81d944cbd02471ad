#include "Studio/App/UrlRedaction.h"

#include "Core/CommandLine.h"

#include <algorithm>
#include <cctype>

namespace yq::studio {

std::string RedactURLQuery(std::string_view url) {
    const std::size_t cut = url.find_first_of("?#");
    if (cut == std::string_view::npos)
        return std::string(url);
    std::string out(url.substr(0, cut));
    out += "?<redacted>";
    return out;
}

bool IsUrlOption(std::string_view name, std::string_view value) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    auto endsWith = [&](std::string_view tail) {
        return lower.size() >= tail.size() && lower.compare(lower.size() - tail.size(), tail.size(), tail) == 0;
    };
    return endsWith("url") || endsWith("link") || value.find("://") != std::string_view::npos;
}

std::string RedactedCommandLineText(const CommandLine& commandLine) {
    std::string out;
    for (const auto& [name, value] : commandLine.GetOptions()) {
        out += "{ \"";
        out += name;
        out += "\", \"";
        out += IsUrlOption(name, value) ? RedactURLQuery(value) : value;
        out += "\" }\n";
    }
    return out;
}

} // namespace yq::studio
