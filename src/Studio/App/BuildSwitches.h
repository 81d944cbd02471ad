#pragma once
// What this build of the program is, decided by the two build switches. The only
// place outside the few application files that differ where the switches are read.

namespace yq::studio {

inline constexpr bool kHasClient = YQ_CLIENT;
inline constexpr bool kHasServer = YQ_SERVER;

// "Studio" (both switches), "Client" (client only) or "Server" (server only): the
// program's name in its log file names and banner.
constexpr const char* ProgramKindName() {
    return (kHasClient && kHasServer) ? "Studio" : (kHasServer ? "Server" : "Client");
}

} // namespace yq::studio
