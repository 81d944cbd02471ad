#pragma once
// The host names of the platform and of the services around it, each written once:
// the world links, the hosts scripts may call and the browser may open, the sign-in
// service and the tessary manager's API bases all take them from here, so that a
// host of one role is the same name in every list. They are settings of the build
// (tests and start-up configuration replace the lists that are built from them).

#include <string>
#include <string_view>

namespace yq::hosts {

// The platform: production and development domains, each with its apex, "www",
// maker and player host.
inline constexpr std::string_view kPlatformDomain = "halvorn.world";
inline constexpr std::string_view kPlatformWwwHost = "www.halvorn.world";
inline constexpr std::string_view kPlatformMakerHost = "make.halvorn.world";
inline constexpr std::string_view kPlatformPlayerHost = "play.halvorn.world";
inline constexpr std::string_view kPlatformDevDomain = "halvorn-dev.world";
inline constexpr std::string_view kPlatformDevWwwHost = "www.halvorn-dev.world";
inline constexpr std::string_view kPlatformDevMakerHost = "make.halvorn-dev.world";
inline constexpr std::string_view kPlatformDevPlayerHost = "play.halvorn-dev.world";

// The web client and its "www" host.
inline constexpr std::string_view kWebClientHost = "client.korvane.app";
inline constexpr std::string_view kWebClientWwwHost = "www.client.korvane.app";

// The identity service that signs the maker in.
inline constexpr std::string_view kIdentityHost = "auth.korvane.world";

// "https://" + host + path.
inline std::string HttpsUrl(std::string_view host, std::string_view path) {
    std::string url("https://");
    url.append(host);
    url.append(path);
    return url;
}

} // namespace yq::hosts
