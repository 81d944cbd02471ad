#pragma once
// The guarded front of HTTP for client scripts: addresses are checked against the
// maker host list before anything leaves the machine, download names against a
// plain image-file rule.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace yq::studio {

struct UrlCheck {
    bool ok = false;
    std::string reason;
};

// Only "https://" (lower case) URLs whose host (up to the first '/', '?' or '#')
// holds no '@' or ':' and, with ASCII capitals lowered, equals one of hosts.
UrlCheck CheckHttpsUrl(std::string_view url, const std::vector<std::string>& hosts);

// 1 to 128 bytes of ASCII letters, digits, '-', '.' and '_', not starting with '.',
// ending in .png, .jpg, .jpeg or .webp (any case).
bool IsAllowedImageFileName(std::string_view name);

// The two maker hosts (production and development domain); a setting.
const std::vector<std::string>& MakerHosts();
void SetMakerHosts(std::vector<std::string> hosts);

// The 23 hosts scripts may open in the user's browser (documents, chat, web client,
// forms, documentation, makers' site, the platform's hosts of both domains, sign-in);
// a setting.
const std::vector<std::string>& BrowserHosts();
void SetBrowserHosts(std::vector<std::string> hosts);

// What opens an accepted URL: the desktop's opener by default (xdg-open, the URL one
// argument, never a shell); tests put a recorder in its place. Empty restores it.
void SetBrowserOpener(std::function<void(const std::string&)> opener);

} // namespace yq::studio
