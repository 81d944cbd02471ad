#pragma once
// Whole-file reads and writes below a content folder that links cannot lead out of
// (asset folders hold files that peers and scripts name). Counted as file-system opens.

#include <string>
#include <string_view>

namespace yq::FileSystem {

// Files of a content folder that links cannot lead out of. `path` must name a place
// below `root` (compared by text after removing "." and ".." steps, which must not
// climb above the root).
// Writes the whole file: every folder on the way is opened from the root's descriptor
// (missing ones are made) and must lie inside the root; the bytes go to a fresh file
// in that folder, which then takes the name (a link under the name is replaced, never
// written through). False (logged) when refused or failed.
bool WriteFileInside(const std::string& root, const std::string& path, std::string_view bytes);
// Reads the whole file. What counts is the file actually opened: it must be a plain
// file inside the root, whatever links the name went through. `outside` (when given)
// tells a file that exists but lies outside the root from one that is missing.
bool ReadFileInside(const std::string& root, const std::string& path, std::string& out, bool* outside = nullptr);

} // namespace yq::FileSystem
