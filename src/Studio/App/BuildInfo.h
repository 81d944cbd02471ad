#pragma once
// The identity of this build as the banner and the crash reports show it: version,
// source-control branch and commit, configuration text, build time, and the feature
// list. The branch, commit and time are fixed when the tree is configured.

#include <string>
#include <vector>

namespace yq::studio::build {

inline constexpr int kVersionMajor = 76;
inline constexpr int kVersionMinor = 0;
inline constexpr int kVersionRevision = 1614;

// "76.0.1614".
std::string VersionText();
const char* GitBranch();
// 40 hexadecimal digits.
const char* GitHash();
// Flavour, platform and configuration: "Client/Linux x64/Production".
std::string ConfigurationText();
// "2026-10-25T01:00+0000".
const char* BuildTime();
// The web address of the build's commit on the source-control host.
std::string CommitUrl();
// The crash-report service address; empty when the deployment configures none,
// in which case reports stay on disk.
const char* CrashReportDsn();

// The banner's feature lines ("Client support - Enabled", ...), in banner order.
std::vector<std::string> FeatureLines();

} // namespace yq::studio::build
