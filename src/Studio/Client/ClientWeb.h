#pragma once
// The guarded front of HTTP for client scripts: addresses are checked against the
// maker host list before anything leaves the machine, download names against a
// plain image-file rule.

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

} // namespace yq::studio
