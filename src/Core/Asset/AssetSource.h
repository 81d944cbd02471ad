#pragma once
// AssetSource: one folder of assets ("App Data", "Common Assets", a tessary's folder,
// the client's caches) with every index the program finds its assets by: id, path
// relative to the folder, file name, full path and asset type. The registry
// (Core/Asset/Assets.h) creates and initialises sources; Init scans the folder with the
// help of its AssetList, and every later change of a file reaches the source through
// UpdateAssetByFile.
//
// Assets are never removed from the indexes during a run: a vanished file's asset is
// marked deleted and revived when a file with its id (or at its path) comes back. Only
// a rescan with another root empties the maps.
//
// Locks: the index mutex before the tracking mutex; never two sources' mutexes at once.
// Every path the source reads, writes, renames or removes lies inside its root by
// canonical path: links and crafted names cannot lead it outside.

#include "Core/Asset/AssetList.h"
#include "Core/Guid.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace yq {

class Asset;
class ZmaFile;

// The id map's hash: a ^ (b + 0x9e3779b97f4a7c15 + (a << 6) + (a >> 2)).
struct AssetIdHash {
    size_t operator()(const Guid& g) const noexcept {
        const uint64_t a = g.first;
        const uint64_t b = g.second;
        return static_cast<size_t>(a ^ (b + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2)));
    }
};

// A change of one file, as UpdateAssetByFile takes it.
struct AssetFileEvent {
    enum Kind : uint32_t { None = 0, Added = 1, Removed = 2, Modified = 3, Renamed = 4 };

    std::string path;     // relative to the source's root
    uint32_t kind = None;
    std::string oldPath;  // Renamed: the previous relative path
    bool adoptOrphanedSidecars = false;
    Guid id;              // for a file without a valid sidecar; zero: generate one
    bool forceSidecar = false;
    bool listed = false;  // known to exist (complete list): no disk checks
    std::optional<std::string> sidecarBytes; // from the list; empty: no sidecar
};

class AssetSource {
public:
    using AssetPtr = std::shared_ptr<Asset>;

    AssetSource() = default;
    ~AssetSource();
    AssetSource(const AssetSource&) = delete;
    AssetSource& operator=(const AssetSource&) = delete;

    // (Re)scans the folder: same root again marks every asset deleted and revives the
    // ones found; another root starts from empty maps.
    void Init(const std::string& rootFolder, const std::string& sourceName, bool readList, bool writeSidecars);
    // Registers a new asset, or revives a deleted one with that id under this path.
    bool AddAsset(const std::string& path, const Guid& id, const std::string& assetName, AssetPtr* out = nullptr);
    bool ReidentifyAsset(Asset& asset, const Guid& newId);
    // The single entry of file changes (added, removed, modified, renamed).
    AssetPtr UpdateAssetByFile(const AssetFileEvent& event);
    bool WaitReady();
    bool IsReady() const { return remoteListing_ == nullptr || listingReady_; }

    AssetPtr FindAsset(const Guid& id) const;
    AssetPtr FindAssetByPath(const std::string& path) const;
    Asset* PeekAssetByPath(const std::string& path) const;
    AssetPtr FindAssetByFullPath(const std::string& fullPath) const;
    Asset* PeekAssetByFullPath(const std::string& fullPath) const;
    Asset* PeekAssetByFileName(const std::string& fileName) const;
    std::vector<AssetPtr> GetAssetsByType(uint16_t type) const;
    std::vector<AssetPtr> GetAssetsInFolder(const std::string& folder) const;
    std::vector<AssetPtr> GetAssetsWithExtension(const std::string& folder, const std::string& ext) const;
    std::set<std::string> GetSubfolders(const std::string& folder) const;
    // Every asset, deleted ones included (a copy taken under the mutex).
    std::vector<AssetPtr> GetAllAssets() const;
    std::string GetFullPath(const std::string& relativePath) const { return root_ + relativePath; }
    void NotifyAssetChanged(const AssetPtr& asset);

    // Whether a full path lies inside the root by canonical path (links resolved as far
    // as they exist). Every file the source or the registry touches is checked.
    bool IsInsideRoot(const std::string& fullPath) const;

    const std::string& GetRoot() const { return root_; }
    const std::string& GetName() const { return name_; }
    bool ReadsList() const { return readList_; }
    bool WritesSidecars() const { return writeSidecars_; }
    bool HasRemoteListing() const { return remoteListing_ != nullptr; }
    bool serverSide = false;
    bool clientSide = false;
    uint32_t GetChangeCounter() const { return changeCounter_.load(std::memory_order_relaxed); }
    void RaiseChangeCounter() { changeCounter_.fetch_add(1, std::memory_order_relaxed); }
    const AssetList& GetAssetList() const { return list_; }

    // Change tracking, driven by the registry.
    void SetTracking(bool on);
    // Takes the changed assets and the reset flag, emptying both.
    std::vector<AssetPtr> TakeChangedAssets(bool& reset);

    // Number of assets in the id map.
    size_t GetAssetCount() const;
    // Bytes the indexes hold, for memory statistics (see Assets::AddMemoryUsage).
    uint64_t IndexMemoryEstimate() const;

private:
    using Map = std::unordered_map<std::string, AssetPtr>;

    AssetPtr FindAssetByPathLocked(const std::string& path) const;
    void InsertKeysLocked(const AssetPtr& asset);
    void EraseKeysLocked(const Asset& asset);
    void MoveTypeListLocked(const AssetPtr& asset, uint16_t oldType);
    void TrackChanged(const AssetPtr& asset);
    std::string FileNameMapKey(const std::string& path) const;

    AssetPtr OnAdded(const AssetFileEvent& event, const std::string& fullPath);
    AssetPtr AdoptOrphan(const AssetFileEvent& event, const std::string& fullPath, uint16_t type,
                         const std::string& fileName);
    AssetPtr OnRenamed(const AssetFileEvent& event, const std::string& fullPath);
    AssetPtr RekeyLocked(const AssetPtr& asset, const std::string& newPath, const ZmaFile& sidecarRecord,
                         bool unload);
    bool WriteSidecar(const ZmaFile& record, const std::string& sidecarPath);
    bool RenameSidecar(const std::string& from, const std::string& to);
    void ResetIndexesLocked();

    std::string root_;
    std::string canonicalRoot_;
    std::string name_;
    std::unordered_map<Guid, AssetPtr, AssetIdHash> byId_;
    Map byPath_;
    Map byFileName_;
    Map byFullPath_;
    std::unordered_map<uint16_t, std::vector<AssetPtr>> byType_;
    std::atomic<uint32_t> changeCounter_{0};
    mutable std::mutex trackingMutex_;
    std::unordered_map<const Asset*, AssetPtr> changed_;
    bool resetFlag_ = false;
    bool tracking_ = false;
    AssetList list_;
    mutable std::mutex mutex_;
    bool listingReady_ = false;
    const void* remoteListing_ = nullptr; // no remote listing in this build
    bool readList_ = false;
    bool writeSidecars_ = false;
};

} // namespace yq
