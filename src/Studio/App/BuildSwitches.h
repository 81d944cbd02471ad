#pragma once
// What this build of the program is, decided by the two build switches. The only
// place outside the few application files that differ where the switches are read.

// The build gives the two values only to the sources that include this header by
// this exact line (cmake/YQModules.cmake), so that the rest of the tree is the same
// object code in every build.
#if !defined(YQ_CLIENT) || !defined(YQ_SERVER)
#error "include Studio/App/BuildSwitches.h as #include \"Studio/App/BuildSwitches.h\" at the start of a line, then configure again"
#endif

namespace yq::studio {

inline constexpr bool kHasClient = YQ_CLIENT;
inline constexpr bool kHasServer = YQ_SERVER;

// "Studio" (both switches), "Client" (client only) or "Server" (server only): the
// program's name in its log file names and banner.
constexpr const char* ProgramKindName() {
    return (kHasClient && kHasServer) ? "Studio" : (kHasServer ? "Server" : "Client");
}

} // namespace yq::studio
