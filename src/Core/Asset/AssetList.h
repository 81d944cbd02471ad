#pragma once
// AssetList: the file entries an asset source registers when it is scanned. It can be
// seeded from the text file "assets.list" in the source's folder, which names the
// folder's files and may carry each file's ".zma" sidecar bytes in hexadecimal, so a
// packaged folder registers without opening one sidecar per file; a walk of the folder
// then brings it in line with the files on disk.
//
// "assets.list": UTF-8 lines; leading spaces/tabs and trailing spaces/tabs/'\r' are
// ignored; empty lines and lines starting with '#' are comments. A line is a path,
// optionally a tab and a sidecar field: "-" (no sidecar) or an even number of hex
// digits (the sidecar's bytes). Any other field is ignored, the path still listed.
//
// The list is written by hand or by packaging tools outside the program: a path that
// could leave the source's folder (absolute, or with an empty, "." or ".." component)
// is dropped, and a sidecar field is decoded once, bounded by its line.

#include <string>
#include <string_view>
#include <vector>

namespace yq {

class XNode;

struct AssetListEntry {
    std::string path;            // relative to the source's root, '/' separators
    bool hasSidecarBytes = false; // the list supplied the sidecar (possibly "none")
    std::string sidecarBytes;    // the ".zma" content; empty: the file has no sidecar
};

class AssetList {
public:
    std::vector<AssetListEntry> entries;
    bool complete = false; // entries trusted without checking the disk

    // Rebuilds the entries from the list file (when `readList`) and a walk of the folder
    // (when `walk`). Always true.
    bool LoadAndBuild(const std::string& root, bool readList, bool walk);
    // Appends the entries of a list text in file order; returns how many were appended.
    size_t Parse(std::string_view text);

    // Node form: a child "assets" holding one "v" element with a child "path" per entry.
    void XSer(XNode& node);
};

// A relative path that stays inside its folder: not empty, no leading '/', no empty,
// "." or ".." component, no NUL.
bool IsContainedRelativePath(std::string_view path);

} // namespace yq
