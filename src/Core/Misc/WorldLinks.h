#pragma once
// World links (used by the application shell and the client): web addresses that name a world on the platform's web site, or the
// same address written with the platform's own scheme ("halvorn://"). Texts arrive
// from outside (universal-link events, dropped or opened texts, options), so every
// function here is pure and total: any byte string gives an answer, never a fault.
//
//   NormalizeWorldLink("halvorn://p/abc")          -> "https://make.halvorn.world/p/abc"
//   NormalizeWorldLink("https://WWW.Halvorn.World/play/X?y=1")
//                                                  -> "https://www.halvorn.world/play/X?y=1"
//   ClassifyOpenedText("C:\\maps\\a.vox")          -> OpenedText::NotUrl (a drive letter)
//   ClassifyOpenedText("mailto:a@b.c")             -> OpenedText::OtherUrl
//
// A link whose text holds a control character or white space inside it is no world
// link: such a text cannot have come from a well-formed address and would make log
// lines and the client's URL ambiguous.

#include "Core/Misc/PlatformHosts.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace yq {

// The platform's web hosts (production: bare, www, make, play; development: the
// same four; the maker's application domain: client).
inline constexpr std::array<std::string_view, 9> kWorldLinkHosts = {
    hosts::kPlatformDomain,    hosts::kPlatformWwwHost,    hosts::kPlatformMakerHost,    hosts::kPlatformPlayerHost,
    hosts::kPlatformDevDomain, hosts::kPlatformDevWwwHost, hosts::kPlatformDevMakerHost, hosts::kPlatformDevPlayerHost,
    hosts::kWebClientHost};
inline constexpr std::string_view kDefaultWorldHost = hosts::kPlatformMakerHost;
// Paths that name a world, in the order they are tried.
inline constexpr std::array<std::string_view, 8> kWorldPathPrefixes = {"/play/", "/edit/", "/m/", "/wasm-client/",
                                                                       "/g/",    "/p/",    "/projects/", "/s/"};
inline constexpr std::string_view kWorldLinkScheme = "halvorn://";
inline constexpr std::string_view kWebPrefix = "https://";

// Every byte through the C library's tolower.
std::string ToLowerAscii(std::string_view text);
// The text without leading and trailing white space (C isspace on each byte).
std::string TrimWhitespace(std::string_view text);

// Exactly one of the web-host list's entries.
bool IsWorldLinkHost(std::string_view host);
// Begins with one of the world path prefixes and is longer than it.
bool IsWorldLinkPath(std::string_view path);

// The canonical link ("https://" + lower-case listed host + world path, query and
// fragment kept in the path), or empty when the text is not a world link.
std::string NormalizeWorldLink(std::string_view text);

enum class OpenedText : std::uint8_t { NotUrl = 0, WorldLink = 1, OtherUrl = 2 };

// What a text handed to the application is: a world link (the canonical link goes to
// `out` when given), another URL, or not a URL (a file path, a file URL, plain text).
OpenedText ClassifyOpenedText(std::string_view text, std::string* out = nullptr);

} // namespace yq
