#pragma once
// Assets as the scripting runtime reaches them: a loaded file with its id, type, name,
// paths, deleted flag and loaded text, found through the process-wide registry by its
// full path. The registry's sources here are folders on disk, whose files become
// assets the first time they are asked for.
//
// This is the part of the asset subsystem that the Lua runtime stands on; the asset
// subsystem completes it (asset lists, sidecars, synchronisation) around these names.

#include "Core/Guid.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace yq {

class Asset {
public:
    Guid id;
    std::uint16_t type = 0;    // registered type id (152 "LuaFile" for scripts)
    std::string name;          // file name without extension
    std::string relativePath;  // relative to the asset source's root
    std::string filePath;      // UTF-8: source root followed by the relative path
    bool deleted = false;
    std::string text;          // loaded text, empty until loaded
    bool textLoaded = false;
    std::int64_t fileStamp = 0; // modification time seen when the text was loaded

    // false for a deleted asset; true when the text is loaded or could be read now.
    bool LoadText();
    // Drops the loaded text so that the next LoadText reads the file again.
    void ForgetText();
};

class Assets {
public:
    // Adds a folder whose files are served as assets (its path as UTF-8, "/" separators).
    static void AddFolderSource(const std::string& root);
    static void ClearSources();
    // The asset stored at that full path, or null.
    static std::shared_ptr<Asset> FindAssetByPath(const std::string& utf8Path);
    // A loaded asset with that id that is not marked deleted, or null.
    static std::shared_ptr<Asset> FindAssetById(const Guid& id);
    // The loaded text of a non-deleted asset at the path, else the file read from disk.
    static bool ReadText(const std::string& utf8Path, std::string& out);
    // The assets with that extension (no dot) under the folder, inside the source holding it.
    static std::vector<std::shared_ptr<Asset>> ListAssetsUnder(const std::string& folder, const std::string& ext);
    // Loads every registered, non-deleted asset whose type is in `types`; logs
    // "PreloadAssets loaded {} assets in {} sec" and returns the count loaded.
    static std::size_t PreloadAssets(const std::set<std::uint16_t>& types);
    // Writes the bytes to the file at the path (replacing it) and hands back the
    // asset stored there, its loaded text dropped so it is read again. False when
    // the write fails or no asset source holds the path; `out` is then untouched.
    static bool WriteFile(const std::string& utf8Path, std::string_view bytes,
                          std::shared_ptr<Asset>& out);
};

} // namespace yq
