#pragma once
// Asset: one file of an asset source as the rest of the program sees it - a durable
// Guid id, an asset type, a display name, the file's paths, the in-memory copy of its
// ".zma" sidecar record, the file's bytes while they are needed and the value loaded
// from them (an image, a byte buffer, a shader text, a material, ...).
//
// Assets are created and indexed only by their source (Core/Asset/AssetSource.h); all
// others hold them through shared pointers. An asset whose file disappears is marked
// deleted, not destroyed, so links that cached it notice and a file that comes back
// with the same id revives the same object. Values load lazily (EnsureLoaded); the
// revision grows whenever identity, sidecar or content is known to have changed.
//
// An asset has no lock: one thread at a time loads, unloads or re-identifies it.

#include "Core/Asset/ZmaFile.h"
#include "Core/Guid.h"
#include "Core/YQAny.h"

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>

namespace yq {

class AssetSource;
class AssetLinkSet;
class XNode;

class Asset {
public:
    // Statistics that AddMemoryStats adds to.
    struct MemoryStats {
        uint64_t fileDataBytes = 0;
        uint64_t assetsWithFileData = 0;
        uint64_t valueBytes = 0;
        uint64_t assetsWithValue = 0;
        struct PerType {
            uint64_t bytes = 0;
            uint64_t count = 0;
        };
        std::map<std::string, PerType> perType;
    };

    Guid id;
    std::string name;
    uint16_t type = 0;             // registered type id; 0 for an unknown extension
    std::string relativePath;      // inside the source, '/' separators, no leading '/'
    std::string fullPath;          // source root + relative path (UTF-8)
    std::string extension;         // lower case, no dot
    uint32_t revision = 0;
    ZmaFile sidecar;
    std::string fileData;          // the file's bytes while needed
    YQAny value;                   // the loaded value, empty until loaded
    uint32_t imageFormat = 0;      // Image assets: pixel format from the header
    uint32_t imageWidth = 0;
    uint32_t imageHeight = 0;
    uint32_t imageInfoRevision = std::numeric_limits<uint32_t>::max();
    bool deleted = false;
    AssetSource* source = nullptr; // not owned; null for an asset no source holds

    Asset() = default;
    // An empty name takes the file name without its extension; type from the extension.
    Asset(std::string relPath, std::string full, const Guid& assetId, std::string assetName);

    bool EnsureLoaded();
    YQAny LoadValue();
    bool EnsureFileData();
    // The text a shader-file asset holds: its value, loaded first when empty. Null for
    // an asset of another type or one whose value does not load.
    std::shared_ptr<const std::string> GetShaderFile();
    bool GetFileData(std::string& out);
    const std::string& GetFileDataRef();
    void ReleaseFileData();
    void ReleaseValue();
    void Unload();
    void MarkDeleted();
    void Undelete();
    AssetSource* GetSource() const { return source; }
    bool CanReferenceAssets() const;
    void CollectAssetRefs(AssetLinkSet& links);
    bool CheckSidecar();
    bool CanEditScriptMetadata() const;
    // Empty on success, else the reason (the four refusal texts).
    std::string SaveScriptMetadata(YQAny metadata, int expectedRevision);
    void SetName(const std::string& newName);
    bool LoadXNode(XNode& node);
    void RefreshImageInfo();
    void AddMemoryStats(MemoryStats& stats) const;
    bool IsDownloaded() const;
    void Download();
    float GetDownloadProgress() const;
    // Local files never download: never in progress, never failed.
    bool IsDownloading() const { return false; }
    bool DownloadFailed() const { return false; }
    int64_t GetFileSize() const;
    int64_t GetLastModified() const;

    // Sets the paths, the extension and the type from a new relative path.
    void SetPaths(const std::string& relPath, const std::string& full);

    // Binds the Lua class "Asset" (read-only facts and reference queries) into a state.
    static void LuaReg(lua_State* L);
};

// Whether assets of that type can hold links: LuaFile, or a type that reports links.
bool AssetTypeCanReferenceAssets(uint16_t type);

// Logs "AssetsReworkError: {}" at error level.
void AssetsReworkError(std::string message);

} // namespace yq

#include "Core/Asset/Assets.h"
