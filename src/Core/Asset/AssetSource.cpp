/*
 * Keeps the assets of one root folder in memory, indexed by id, relative path, file name, full
 * path and type, and refills those indexes from disk. Init drops the known assets or marks them
 * deleted, builds the file list, posts a task for each file that is not a sidecar, waits for the
 * tasks, and then checks the sidecars. mutex_ guards the indexes, and methods ending in "Locked"
 * expect the caller to hold it. trackingMutex_ guards the changed assets that TakeChangedAssets
 * hands out. AddAsset takes it while holding mutex_, so the two must never be nested the other way
 * round.
 */
#include "Core/Asset/AssetSource.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetTasks.h"
#include "Core/File/FilePath.h"
#include "Core/File/FileSystem.h"
#include "Core/StringUtils.h"
#include "Core/Thread/Logging.h"

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

namespace yq {

namespace {

// These spellings all mean the source's whole tree, since relative paths carry neither a leading
// "./" nor a leading '/'.
bool IsAllFolders(const std::string& folder) {
    return folder.empty() || folder == "." || folder == "./" || folder == "/";
}

std::string WithoutTrailingSlashes(std::string s) {
    while (!s.empty() && s.back() == '/')
        s.pop_back();
    return s;
}

// The path lies inside the folder: the folder (no trailing '/') is a prefix followed by
// '/' or the end of the path.
bool InFolder(const std::string& path, const std::string& folder) {
    if (IsAllFolders(folder))
        return true;
    const std::string f = WithoutTrailingSlashes(folder);
    // The character after the prefix decides: for the folder "art", "art/a.png" has '/' at index 3
    // and matches, while "artwork/a.png" has 'w' there and does not.
    return path.size() >= f.size() && path.compare(0, f.size(), f) == 0 &&
           (path.size() == f.size() || path[f.size()] == '/');
}

// Gives the root in the form IsInsideRoot compares against, or an empty string when it cannot be
// resolved. An empty root means the current directory.
std::string CanonicalFolder(const std::string& root) {
    std::error_code ec;
    const std::filesystem::path p =
        std::filesystem::weakly_canonical(std::filesystem::u8path(root.empty() ? std::string(".") : root), ec);
    if (ec)
        return {};
    std::string s = p.generic_string();
    // The size test keeps the file system root "/" from becoming empty, which would read as a
    // failure.
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

} // namespace

AssetSource::~AssetSource() = default;

// Compares resolved paths, so ".." components and symbolic links in the existing part of a path
// are followed before the test. An unresolved root or path counts as outside.
bool AssetSource::IsInsideRoot(const std::string& fullPath) const {
    if (canonicalRoot_.empty())
        return false;
    std::error_code ec;
    const std::string p = std::filesystem::weakly_canonical(std::filesystem::u8path(fullPath), ec).generic_string();
    if (ec)
        return false;
    const std::string& r = canonicalRoot_;
    // The strict size comparison excludes the root folder itself and makes p[r.size()] valid. "/"
    // needs its own case because it already ends in the separator: in "/a", index 1 holds 'a'.
    return p.size() > r.size() && p.compare(0, r.size(), r) == 0 && (r == "/" || p[r.size()] == '/');
}

void AssetSource::ResetIndexesLocked() {
    byId_.clear();
    byPath_.clear();
    byFileName_.clear();
    byFullPath_.clear();
    byType_.clear();
}

void AssetSource::Init(const std::string& rootFolder, const std::string& sourceName, bool readList,
                       bool writeSidecars) {
    std::string newRoot = rootFolder;
    // root_ is either empty or ends in '/', so root_ + relativePath is a full path everywhere else
    // without a separator being added.
    if (!newRoot.empty() && newRoot.back() != '/')
        newRoot += '/';
    {
        std::lock_guard lock(mutex_);
        name_ = sourceName;
        readList_ = readList;
        writeSidecars_ = writeSidecars;
        const std::string previous = root_;
        root_ = newRoot;
        canonicalRoot_ = CanonicalFolder(newRoot);
        // Assets of another root are dropped entirely. With the same root they are only marked
        // deleted, so the objects and their ids survive, and a file found again revives the asset
        // that others may still hold.
        if (!previous.empty() && previous != root_) {
            YQ_LOG_INFO("AssetSource '{}' root folder changed from '{}' to '{}'", name_, previous, root_);
            ResetIndexesLocked();
        } else {
            YQ_LOG_INFO("AssetSource '{}' initializing with root folder '{}'", name_, root_);
            for (auto& [id, asset] : byId_)
                asset->MarkDeleted();
        }
    }
    {
        std::lock_guard lock(trackingMutex_);
        // Changes collected before the rescan no longer describe the source, so they are discarded
        // and the flag tells the next TakeChangedAssets caller to start afresh.
        if (tracking_) {
            resetFlag_ = true;
            changed_.clear();
        }
    }
    // A lone "/" is passed on as it is, because stripping it would give an empty string, which
    // LoadAndBuild takes for the current directory.
    const std::string listRoot = rootFolder.size() > 1 ? WithoutTrailingSlashes(rootFolder) : rootFolder;
    list_.LoadAndBuild(listRoot, readList, true);
    const auto start = std::chrono::steady_clock::now();
    const FileSystem::OpCounters before = FileSystem::GetOpCounters();
    const bool listed = list_.complete;

    std::vector<std::future<int>> futures;
    futures.reserve(list_.entries.size());
    for (const AssetListEntry& entry : list_.entries) {
        // A sidecar is read by its file's own task (OnAdded). A task of its own would
        // only re-check the asset its file's task is still filling in, on another
        // thread, and found no asset or no change whichever ran first.
        if (StringUtils::GetExtension(entry.path) == "zma")
            continue;
        // The task holds a reference into list_.entries, so list_ must not change until every
        // future has been waited for below. `listed` is captured by value.
        futures.push_back(assettasks::Post([this, &entry, listed] {
            AssetFileEvent e;
            e.path = entry.path;
            e.kind = AssetFileEvent::Added;
            e.listed = listed;
            if (entry.hasSidecarBytes)
                e.sidecarBytes = entry.sidecarBytes;
            UpdateAssetByFile(e);
        }));
    }
    for (std::future<int>& f : futures) {
        // get() waits for the task and rethrows what it threw. Catching inside the loop lets one
        // failed file be logged while the remaining tasks are still waited for.
        try {
            f.get();
        } catch (const std::exception& e) {
            YQ_LOG_ERROR("AssetSource '{}': registering a file failed: {}", name_, e.what());
        }
    }
    // Every sidecar entry re-checks its asset against the sidecar on disk, on the first
    // scan too: a list written before the sidecar changed (a new name, or the id it
    // carries) must not win over the file, and a rescan revives assets without reading
    // their sidecars. The check runs once every file's task has finished, so none races
    // the task still filling its asset.
    for (const AssetListEntry& entry : list_.entries) {
        if (StringUtils::GetExtension(entry.path) != "zma")
            continue;
        // Cutting four characters removes ".zma" and leaves the path of the file described:
        // "tex/a.png.zma", 13 characters, gives "tex/a.png", 9 characters.
        AssetPtr asset = FindAssetByPath(entry.path.substr(0, entry.path.size() - 4));
        // A sidecar whose file was not registered, or is still marked deleted, has nothing to
        // check.
        if (asset && !asset->deleted)
            asset->CheckSidecar();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    FileSystem::OpCounters diff = FileSystem::GetOpCounters();
    diff.stat -= before.stat;
    diff.open -= before.open;
    diff.dir -= before.dir;
    YQ_LOG_INFO("AssetSource '{}' - processed {} assets in {} seconds, {}", name_, list_.entries.size(), seconds,
                diff.ToString());
    YQ_LOG_INFO("AssetSource '{}' initialized with root folder '{}' and {} assets", name_, root_, GetAssetCount());
}

std::string AssetSource::FileNameMapKey(const std::string& path) const { return StringUtils::GetFileName(path); }

// Assignment overwrites, so when two folders hold a file of the same name, the file-name key
// belongs to whichever was inserted last. The other two keys contain the folder and do not clash
// that way.
void AssetSource::InsertKeysLocked(const AssetPtr& asset) {
    byPath_[asset->relativePath] = asset;
    byFileName_[FileNameMapKey(asset->relativePath)] = asset;
    byFullPath_[root_ + asset->relativePath] = asset;
}

void AssetSource::EraseKeysLocked(const Asset& asset) {
    // The key is removed only if it still points to this asset. After "a/x.png" and then "b/x.png"
    // are inserted, "x.png" belongs to the second, and erasing the first must leave it there.
    auto eraseIfSame = [&asset](Map& map, const std::string& key) {
        auto it = map.find(key);
        if (it != map.end() && it->second.get() == &asset)
            map.erase(it);
    };
    eraseIfSame(byPath_, asset.relativePath);
    eraseIfSame(byFileName_, FileNameMapKey(asset.relativePath));
    eraseIfSame(byFullPath_, root_ + asset.relativePath);
}

// Call this after the asset has its new type, with the type it had before. Equal types leave the
// lists alone, which also avoids a second entry in the same list.
void AssetSource::MoveTypeListLocked(const AssetPtr& asset, uint16_t oldType) {
    if (asset->type == oldType)
        return;
    auto it = byType_.find(oldType);
    if (it != byType_.end()) {
        std::erase_if(it->second, [&](const AssetPtr& a) { return a->id == asset->id; });
        // Removing an emptied list keeps byType_ down to types that have assets, which
        // IndexMemoryEstimate counts.
        if (it->second.empty())
            byType_.erase(it);
    }
    byType_[asset->type].push_back(asset);
}

// The change counter rises even for a null asset or with tracking off; only the recording of the
// asset depends on those.
void AssetSource::TrackChanged(const AssetPtr& asset) {
    RaiseChangeCounter();
    if (!asset)
        return;
    std::lock_guard lock(trackingMutex_);
    // The raw pointer as key makes an asset that changes several times appear once, and the stored
    // shared pointer keeps it alive until the changes are taken.
    if (tracking_)
        changed_.emplace(asset.get(), asset);
}

void AssetSource::NotifyAssetChanged(const AssetPtr& asset) { TrackChanged(asset); }

void AssetSource::SetTracking(bool on) {
    std::lock_guard lock(trackingMutex_);
    tracking_ = on;
    if (!on) {
        changed_.clear();
        resetFlag_ = false;
    }
}

// Hands over the pending changes and clears them together with the flag under one lock, so a
// change is reported once and none is lost in between. When `reset` comes back true, earlier
// results no longer hold.
std::vector<AssetSource::AssetPtr> AssetSource::TakeChangedAssets(bool& reset) {
    std::lock_guard lock(trackingMutex_);
    std::vector<AssetPtr> out;
    out.reserve(changed_.size());
    for (auto& [p, a] : changed_)
        out.push_back(a);
    changed_.clear();
    reset = resetFlag_;
    resetFlag_ = false;
    return out;
}

// Registers a file under an id: a new id creates an asset, and the id of a deleted asset revives
// that object under the new path. It returns false and leaves `out` alone when the path is already
// indexed, even by a deleted asset, or when a live asset owns the id.
bool AssetSource::AddAsset(const std::string& path, const Guid& id, const std::string& assetName, AssetPtr* out) {
    std::lock_guard lock(mutex_);
    if (byPath_.contains(path))
        return false;
    auto it = byId_.find(id);
    if (it == byId_.end()) {
        auto asset = std::make_shared<Asset>(path, root_ + path, id, assetName);
        asset->source = this;
        if (out)
            *out = asset;
        InsertKeysLocked(asset);
        byId_.emplace(id, asset);
        byType_[asset->type].push_back(asset);
        TrackChanged(asset);
        return true;
    }
    AssetPtr asset = it->second;
    if (!asset->deleted) {
        YQ_LOG_WARN("AssetSource '{}': '{}' ignored - its id {} is already used by '{}'", name_, path, id.ToString(),
                    asset->relativePath);
        return false;
    }
    // The file came back under another path.
    const uint16_t oldType = asset->type;
    // The old keys are computed from the current relativePath, so they must go before SetPaths
    // changes it; afterwards they could not be found and would stay behind.
    EraseKeysLocked(*asset);
    asset->SetPaths(path, root_ + path);
    asset->name = assetName;
    asset->deleted = false;
    ++asset->revision;
    asset->source = this;
    // Unloading drops what was loaded from the earlier file, and the raised revision marks the
    // asset as changed.
    asset->Unload();
    InsertKeysLocked(asset);
    MoveTypeListLocked(asset, oldType);
    TrackChanged(asset);
    if (out)
        *out = asset;
    return true;
}

// Gives a registered asset another id while its path, name and type entries stay valid, since they
// hold the same object. It fails if this source does not index that very object, or if the new id
// is taken, which includes the asset's current id.
bool AssetSource::ReidentifyAsset(Asset& asset, const Guid& newId) {
    AssetPtr shared;
    {
        std::lock_guard lock(mutex_);
        auto it = byId_.find(asset.id);
        if (it == byId_.end() || it->second.get() != &asset)
            return false;
        if (auto used = byId_.find(newId); used != byId_.end()) {
            YQ_LOG_WARN("AssetSource '{}': cannot re-identify '{}' to {} - id already used by '{}'", name_,
                        asset.relativePath, newId.ToString(), used->second->relativePath);
            return false;
        }
        YQ_LOG_INFO("AssetSource '{}': '{}' re-identified {} -> {} (sidecar on disk wins)", name_, asset.relativePath,
                    asset.id.ToString(), newId.ToString());
        // The copy is taken before the erase because erasing invalidates `it` and releases the
        // reference the map held.
        shared = it->second;
        byId_.erase(it);
        // The id and its map key change under one lock, so a lookup by id never sees them
        // disagree.
        asset.id = newId;
        byId_.emplace(newId, shared);
    }
    ++asset.revision;
    TrackChanged(shared);
    return true;
}

// Polls IsReady about every 50 milliseconds and gives up after 60 seconds. Readiness is tested
// first, so a ready source returns without sleeping. The calling thread is blocked meanwhile.
bool AssetSource::WaitReady() {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (IsReady())
            return true;
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(60)) {
            YQ_LOG_ERROR("AssetSource '{}': WaitReady timed out waiting for the S3 listing.", name_);
            return false;
        }
        std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
    }
}

AssetSource::AssetPtr AssetSource::FindAsset(const Guid& id) const {
    std::lock_guard lock(mutex_);
    auto it = byId_.find(id);
    return it == byId_.end() ? nullptr : it->second;
}

AssetSource::AssetPtr AssetSource::FindAssetByPathLocked(const std::string& path) const {
    auto it = byPath_.find(path);
    return it == byPath_.end() ? nullptr : it->second;
}

AssetSource::AssetPtr AssetSource::FindAssetByPath(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return FindAssetByPathLocked(path);
}

// The shared pointer is released on return, so the raw pointer is valid only while an index or
// another owner still holds the asset. It is null when the path is unknown.
Asset* AssetSource::PeekAssetByPath(const std::string& path) const { return FindAssetByPath(path).get(); }

AssetSource::AssetPtr AssetSource::FindAssetByFullPath(const std::string& fullPath) const {
    std::lock_guard lock(mutex_);
    std::string key = fullPath;
    // With an empty root the keys are bare relative paths, so "/tex/a.png" has to be looked up as
    // "tex/a.png".
    if (root_.empty() && !key.empty() && key.front() == '/')
        key.erase(0, 1);
    auto it = byFullPath_.find(key);
    return it == byFullPath_.end() ? nullptr : it->second;
}

Asset* AssetSource::PeekAssetByFullPath(const std::string& fullPath) const { return FindAssetByFullPath(fullPath).get(); }

Asset* AssetSource::PeekAssetByFileName(const std::string& fileName) const {
    std::lock_guard lock(mutex_);
    auto it = byFileName_.find(fileName);
    return it == byFileName_.end() ? nullptr : it->second.get();
}

// Returns a copy of the list, which the caller can walk without the lock. Assets marked deleted
// are still in it.
std::vector<AssetSource::AssetPtr> AssetSource::GetAssetsByType(uint16_t type) const {
    std::lock_guard lock(mutex_);
    auto it = byType_.find(type);
    return it == byType_.end() ? std::vector<AssetPtr>() : it->second;
}

// Covers the folder at any depth by scanning every asset, and includes those marked deleted,
// unlike GetSubfolders.
std::vector<AssetSource::AssetPtr> AssetSource::GetAssetsInFolder(const std::string& folder) const {
    std::lock_guard lock(mutex_);
    std::vector<AssetPtr> out;
    for (const auto& [id, a] : byId_)
        if (InFolder(a->relativePath, folder))
            out.push_back(a);
    return out;
}

std::vector<AssetSource::AssetPtr> AssetSource::GetAssetsWithExtension(const std::string& folder,
                                                                       const std::string& ext) const {
    std::lock_guard lock(mutex_);
    std::vector<AssetPtr> out;
    for (const auto& [id, a] : byId_)
        if (a->extension == ext && InFolder(a->relativePath, folder))
            out.push_back(a);
    return out;
}

// Lists the names of direct subfolders that hold a live asset at some depth. For "art", the path
// "art/ui/icons/a.png" leaves "ui/icons/a.png" and yields "ui", while "art/a.png" leaves no slash
// and yields nothing.
std::set<std::string> AssetSource::GetSubfolders(const std::string& folder) const {
    std::lock_guard lock(mutex_);
    std::set<std::string> out;
    const bool all = IsAllFolders(folder);
    const std::string prefix = all ? std::string() : WithoutTrailingSlashes(folder) + "/";
    for (const auto& [id, a] : byId_) {
        if (a->deleted)
            continue;
        const std::string& p = a->relativePath;
        // The prefix ends in '/', so "artwork/x/a.png" does not match "art". A path shorter than
        // the prefix fails here too, which keeps the substr below in range.
        if (!all && p.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string rest = p.substr(prefix.size());
        const size_t slash = rest.find('/');
        if (slash != std::string::npos)
            out.insert(rest.substr(0, slash));
    }
    return out;
}

std::vector<AssetSource::AssetPtr> AssetSource::GetAllAssets() const {
    std::lock_guard lock(mutex_);
    std::vector<AssetPtr> out;
    out.reserve(byId_.size());
    for (const auto& [id, a] : byId_)
        out.push_back(a);
    return out;
}

size_t AssetSource::GetAssetCount() const {
    std::lock_guard lock(mutex_);
    // Counts ids, so assets marked deleted are included.
    return byId_.size();
}

uint64_t AssetSource::IndexMemoryEstimate() const {
    std::lock_guard lock(mutex_);
    // A rough figure from fixed weights, not a measurement: 10 assets with 10 keys in each path
    // map and 2 types give 720 + 4000 + 1440 + 52 = 6212.
    return 720 + 400 * byId_.size() + 48 * (byPath_.size() + byFileName_.size() + byFullPath_.size()) +
           26 * byType_.size();
}

} // namespace yq
