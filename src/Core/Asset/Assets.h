#pragma once
// Assets: the process-wide registry of asset sources. It owns the sources in a fixed
// order of precedence ("Tessary-Client", "Tessary-Server", "App Data", "Common
// Assets-Client", "Client Cache", "Common Assets", then any other name in the order
// added), answers the lookups not tied to one source, and is the door through which
// file changes are reported and files inside source folders are written and deleted,
// so that the sources' indexes stay in step with the disk.
//
//   Assets::AddSource(appData, "App Data", true, false, true, false);
//   std::shared_ptr<Asset> a = Assets::FindAsset(id);
//
// The sources vector is not locked: sources are added during start-up and while a
// client or server sets up, before other threads look assets up in them.

#include "Core/Guid.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace yq {

class Asset;
class AssetSource;
class YQAny;
struct MemoryReport;

class Assets {
public:
    using AssetPtr = std::shared_ptr<Asset>;

    // Sources.
    static AssetSource* AddSource(const std::string& root, const std::string& name, bool readList,
                                  bool writeSidecars, bool serverSide, bool clientSide);
    static AssetSource* GetSource(const std::string& name);
    static std::vector<std::string> GetSourceNames();
    static AssetSource* GetSourceByRoot(const std::string& folder);
    static AssetSource* GetSourceForRoot(const std::string& path);
    static AssetSource* GetSourceForPath(const std::string& path);
    static AssetSource* GetAppDataSource();
    static AssetSource* GetTessaryClientSource();
    static AssetSource* GetTessaryServerSource();
    static void ReinitSource(const std::string& root);
    // The sources in order of precedence.
    static std::vector<AssetSource*> GetSources();
    // Drops every source (tests and process end; sources are otherwise never removed).
    static void ClearSources();

    // Lookups.
    static AssetPtr FindAsset(const Guid& id);
    static AssetPtr FindAssetOnSide(const Guid& id, bool server);
    static AssetPtr FindAssetInSource(const Guid& id, const std::string& sourceName);
    static Asset* FindAssetByPath(const std::string& fullPath);
    static AssetPtr FindAssetByFullPath(const std::string& fullPath);
    static Asset* PeekAssetByPath(const std::string& sourceName, const std::string& relativePath);
    static Asset* PeekAssetByFileName(const std::string& path, const std::string& fileName);
    static std::vector<AssetPtr> GetAssetsByType(uint16_t type);
    static std::vector<AssetPtr> GetAllAssets();
    static std::vector<AssetPtr> GetAssetsWithExtension(const std::string& folder, const std::string& ext);
    static std::vector<std::pair<std::string, YQAny*>> GetLoadedAssetsOfType(const std::string& typeName);
    static uint32_t GetChangeCounter();
    static bool IsInSource(const AssetPtr& asset);
    // The generated thumbnail texture of an asset (".yq-thumbnails/<id>.png.yqTexture"),
    // deleted or not, from the first source holding one; empty for a zero id.
    static AssetPtr FindThumbnailTexture(const Guid& id);

    // Texture descriptors of images (".yqTexture" files naming the image and the
    // built-in default sampler). The texture of an image: the live texture that
    // references it (sources in order of precedence, then indexing order), or a new
    // descriptor written next to the image and registered with a sidecar. The index
    // from image ids to textures is built on the first look-up and then follows the
    // sources' change tracking.
    static AssetPtr MakeTextureForImage(const AssetPtr& image);
    static AssetPtr FindTextureForImage(const AssetPtr& image);
    // The descriptor at the image's full path + ".yqTexture", written when missing;
    // empty for an image outside every source or a deleted descriptor there.
    static AssetPtr CreateTextureForImage(const AssetPtr& image);
    static bool IsExcludedPath(std::string path);
    // The registry's share of the memory report: the assets' cached file data and loaded
    // values (with their counts and the values by type), and the registry's own
    // bookkeeping (the sources' indexes and the texture index of images).
    static void AddMemoryUsage(MemoryReport& report);

    // File changes and file operations (absolute paths).
    static AssetPtr UpdateAssetByFile(const std::string& path, uint32_t kind, const std::string& oldPath,
                                      const Guid& id, bool forceSidecar);
    static bool ReadTextFile(const std::string& fullPath, std::string& out);
    static bool EnsureAssetText(const std::string& fullPath);
    static bool WriteBinaryFile(const std::string& path, std::string_view bytes, AssetPtr* out = nullptr);
    static bool WriteTextFile(const std::string& path, std::string_view text);
    // True only when the file did not hold the text and now does: a file that already
    // holds it is left alone, and callers take false as "nothing changed".
    static bool WriteTextFileIfChanged(const std::string& path, std::string_view text);
    static bool DeletePath(const std::string& path);

    // Copies (AssetCopy.cpp). An asset copied into another source keeps its id (its sidecar
    // is written first) under a free name ("Rock 2.png"); plain copies are reported to the
    // registry. Copies never leave the target's folder.
    static AssetPtr CopyAssetToSource(const AssetPtr& asset, AssetSource* target, const std::string& subfolder);
    static AssetPtr CopyAssetToTessary(const AssetPtr& asset);
    // "Assets" joined with the folder of the asset's relative path.
    static std::string GetTessaryAssetFolder(const AssetPtr& asset);
    // Options are FileSystem::CopyOptions; Recursive (8) makes CopyFolder walk the folder.
    static bool CopyFolder(const std::string& source, const std::string& destination, uint32_t options);
    static bool CopyFile(const std::string& source, const std::string& destination, uint32_t options);

    // Loads the values of every asset of the listed types (all types when empty) on the
    // long-task pool and waits; logs "PreloadAssets loaded {} assets in {} sec".
    // Returns the number of tasks posted.
    static size_t PreloadAssets(const std::set<uint16_t>& types);
};

// True when the path has the component `name`.
bool PathHasComponent(std::string_view path, std::string_view name);

// The built-in default sampler that descriptors name.
inline constexpr const char* kDefaultTextureSamplerId = "c08029ec70ec16fd32fea1e427b6f7d0";
// Writes the descriptor of an image (a Texture value read from its keyed form and
// saved as XML); false when no value results (the Texture type is not registered)
// or the file cannot be written.
bool WriteTextureDescriptor(const std::string& path, const Guid& imageId);

} // namespace yq
