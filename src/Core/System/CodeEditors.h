#pragma once
// The search for external code editors, shared by the openers in CodeEditors.cpp and
// their tests. The openers themselves are declared in System.h.

#include "Core/File/FilePath.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace yq::system::editors {

// Candidate executables in search order: every folder of PATH joined with the
// program's name, then the fixed install folders of the usual Linux packages.
std::vector<std::string> VSCodeCandidates();
std::vector<std::string> CursorCandidates();
// The first candidate that exists as an executable regular file; empty when none.
std::string FirstExisting(const std::vector<std::string>& candidates);

// While set, system::OpenInCodeEditor hands every request to the hook (its answer is the
// result) instead of starting an editor: tests see what would have been opened. An
// empty hook unsets it.
using OpenHook = std::function<bool(const FilePath&, std::int32_t)>;
void SetOpenHook(OpenHook hook);

} // namespace yq::system::editors
