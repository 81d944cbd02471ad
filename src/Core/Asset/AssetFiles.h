#pragma once
// Whole-file reads and writes of the asset layer. Inside the folder of an asset source
// no link leads them out: a write never goes through a link that leaves the folder (nor
// through one standing as the file itself), and a read refuses a file that opens
// outside it. Paths no source holds are read as they are and replaced through a
// temporary beside them.

#include <string>
#include <string_view>

namespace yq {

bool ReadAssetFolderFile(const std::string& path, std::string& out);
bool WriteAssetFolderFile(const std::string& path, std::string_view bytes);

} // namespace yq
