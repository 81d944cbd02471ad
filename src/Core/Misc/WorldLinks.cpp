/*
 * Turns text from outside into one canonical world link, or sorts it as another URL or as no URL.
 * Normalising trims the text, refuses control bytes, strips the prefix and splits host from path;
 * the result stands only if host and path both match the header's lists. Classification tries that
 * first and examines the scheme only when no link came out.
 */
#include "Core/Misc/WorldLinks.h"

#include <algorithm>
#include <cctype>

namespace yq {

namespace {

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Only `text` is folded, so `prefix` must already be lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && ToLowerAscii(text.substr(0, prefix.size())) == prefix;
}

// Control characters (C0, DEL) and white space have no place inside a link.
bool HasForbiddenByte(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F || IsSpace(c);
    });
}

} // namespace

std::string ToLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string TrimWhitespace(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsSpace(text[begin]))
        ++begin;
    while (end > begin && IsSpace(text[end - 1]))
        --end;
    return std::string(text.substr(begin, end - begin));
}

bool IsWorldLinkHost(std::string_view host) {
    return std::find(kWorldLinkHosts.begin(), kWorldLinkHosts.end(), host) != kWorldLinkHosts.end();
}

bool IsWorldLinkPath(std::string_view path) {
    // The comparison is case-sensitive, so "/Play/x" is no world path although host names are
    // folded.
    for (std::string_view prefix : kWorldPathPrefixes)
        if (path.size() > prefix.size() && path.substr(0, prefix.size()) == prefix)
            return true;
    return false;
}

std::string NormalizeWorldLink(std::string_view text) {
    const std::string trimmed = TrimWhitespace(text);
    if (HasForbiddenByte(trimmed))
        return {};
    std::string_view rest;
    bool scheme = false;
    if (StartsWithNoCase(trimmed, kWebPrefix)) {
        rest = std::string_view(trimmed).substr(kWebPrefix.size());
    } else if (StartsWithNoCase(trimmed, kWorldLinkScheme)) {
        rest = std::string_view(trimmed).substr(kWorldLinkScheme.size());
        scheme = true;
    } else {
        return {};
    }
    if (rest.empty())
        return {};
    const std::size_t cut = rest.find_first_of("/?#");
    std::string host = ToLowerAscii(rest.substr(0, cut));
    // A link with no path gets "/", which matches no world prefix and is refused below.
    std::string path = cut == std::string_view::npos ? std::string("/") : std::string(rest.substr(cut));
    // Has to come before the scheme branch, which would otherwise fold such a host into the path.
    if (host.find_first_of("@:") != std::string::npos)
        return {}; // user information or a port
    // After the platform's own scheme the first segment may belong to the path: "P/AbC" splits
    // into host "p" and path "/AbC", then becomes "/p/AbC" on the default host. That first segment
    // is lower-cased by then, the rest keeps its case.
    if (scheme && !IsWorldLinkHost(host)) {
        path = "/" + host + path;
        host = std::string(kDefaultWorldHost);
    }
    if (!IsWorldLinkHost(host))
        return {};
    if (path.empty() || path.front() != '/')
        path.insert(path.begin(), '/');
    if (!IsWorldLinkPath(path))
        return {};
    return std::string(kWebPrefix) + host + path;
}

OpenedText ClassifyOpenedText(std::string_view text, std::string* out) {
    const std::string trimmed = TrimWhitespace(text);
    std::string link = NormalizeWorldLink(trimmed);
    if (!link.empty()) {
        // `out` is written for a world link only; the other results leave it untouched.
        if (out)
            *out = std::move(link);
        return OpenedText::WorldLink;
    }
    const std::size_t colon = trimmed.find(':');
    // Also rules out an empty scheme, so front() below has a character to read.
    if (colon == std::string::npos || colon < 2)
        return OpenedText::NotUrl; // a one-letter scheme is a drive letter
    const std::string_view scheme = std::string_view(trimmed).substr(0, colon);
    if (!std::isalpha(static_cast<unsigned char>(scheme.front())))
        return OpenedText::NotUrl;
    // Plain text with a colon usually fails here: "see notes: x" has a space before the colon.
    for (char c : scheme)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return OpenedText::NotUrl;
    return StartsWithNoCase(trimmed, "file:") ? OpenedText::NotUrl : OpenedText::OtherUrl;
}

} // namespace yq
