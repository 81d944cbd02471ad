// AssetSource::UpdateAssetByFile: the single entry through which a change of a file in
// a source's folder reaches the source's indexes. It decides which files are assets,
// gives each its durable id through its ".zma" sidecar, writes sidecars for new files
// where the source writes them, lets a new file adopt the sidecar of a vanished one, and
// registers, revives, re-keys or marks deleted the assets.
//
// The source mutex is held only for each lookup, the orphan search, the re-keying of a
// moved asset and inside AddAsset; file checks and sidecar reads and writes run without
// it. Callers issue the events of one file from one thread at a time.

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetSource.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FilePath.h"
#include "Core/File/FileSystem.h"
#include "Core/StringUtils.h"
#include "Core/Thread/Logging.h"
#include "Core/YQType.h"

namespace yq {

namespace {

constexpr uint16_t kTexture = 901;

bool IsIgnoredFile(const std::string& path, const std::string& ext) {
    return ext == "tmp" || path.find(".tmp.") != std::string::npos || Assets::IsExcludedPath(path);
}

} // namespace

bool AssetSource::WriteSidecar(const ZmaFile& record, const std::string& sidecarPath) {
    if (!IsInsideRoot(sidecarPath)) {
        YQ_LOG_ERROR("AssetSource '{}': sidecar '{}' lies outside the source folder - not written", name_, sidecarPath);
        return false;
    }
    return record.WriteToFile(sidecarPath, false, false);
}

bool AssetSource::RenameSidecar(const std::string& from, const std::string& to) {
    if (!IsInsideRoot(from) || !IsInsideRoot(to)) {
        YQ_LOG_ERROR("AssetSource '{}': sidecar '{}' or '{}' lies outside the source folder - not moved", name_, from,
                     to);
        return false;
    }
    return FileSystem::Rename(FilePath::FromUtf8(to), FilePath::FromUtf8(from));
}

AssetSource::AssetPtr AssetSource::RekeyLocked(const AssetPtr& asset, const std::string& newPath,
                                               const ZmaFile& sidecarRecord, bool unload) {
    const uint16_t oldType = asset->type;
    EraseKeysLocked(*asset);
    // A file renamed over another registered file takes its keys; the displaced asset
    // has lost its file.
    if (AssetPtr displaced = FindAssetByPathLocked(newPath); displaced && displaced != asset) {
        EraseKeysLocked(*displaced);
        displaced->MarkDeleted();
        ++displaced->revision;
        TrackChanged(displaced);
    }
    asset->SetPaths(newPath, root_ + newPath);
    asset->name = sidecarRecord.name;
    asset->sidecar = sidecarRecord;
    asset->Undelete();
    ++asset->revision;
    if (unload)
        asset->Unload();
    InsertKeysLocked(asset);
    MoveTypeListLocked(asset, oldType);
    TrackChanged(asset);
    return asset;
}

AssetSource::AssetPtr AssetSource::UpdateAssetByFile(const AssetFileEvent& event) {
    if (event.kind == AssetFileEvent::None || event.path.empty())
        return nullptr;
    // Event paths come from watchers, peers and lists: one that could leave the folder
    // is no asset of it.
    if (!IsContainedRelativePath(event.path))
        return nullptr;
    const std::string ext = StringUtils::GetExtension(event.path);
    if (ext == "zma") {
        if (event.kind == AssetFileEvent::Added || event.kind == AssetFileEvent::Modified ||
            event.kind == AssetFileEvent::Renamed) {
            AssetPtr asset = FindAssetByPath(event.path.substr(0, event.path.size() - 4));
            if (asset && asset->CheckSidecar())
                return asset;
        }
        return nullptr;
    }
    if (IsIgnoredFile(event.path, ext))
        return nullptr;
    std::string root;
    {
        std::lock_guard lock(mutex_);
        root = root_;
    }
    const std::string fullPath = root + event.path;
    if ((event.kind == AssetFileEvent::Added || event.kind == AssetFileEvent::Modified) && !event.listed) {
        const FilePath fp = FilePath::FromUtf8(fullPath);
        if (FileSystem::IsDirectory(fp) || !FileSystem::IsFile(fp))
            return nullptr;
        if (!IsInsideRoot(fullPath)) {
            // The file became a link out of the folder: its asset is gone, not served.
            AssetPtr gone = FindAssetByPath(event.path);
            if (gone && !gone->deleted) {
                gone->MarkDeleted();
                ++gone->revision;
                NotifyAssetChanged(gone);
            }
            return nullptr;
        }
    }
    AssetPtr asset = FindAssetByPath(event.path);
    switch (event.kind) {
    case AssetFileEvent::Added:
    case AssetFileEvent::Modified:
        if (asset) {
            asset->Undelete();
            ++asset->revision;
            asset->ReleaseFileData();
            // Texture descriptors keep their value: their users hold the GPU texture.
            if (asset->type != kTexture)
                asset->ReleaseValue();
            NotifyAssetChanged(asset);
            return asset;
        }
        if (event.kind == AssetFileEvent::Modified) {
            AssetFileEvent added;
            added.path = event.path;
            added.kind = AssetFileEvent::Added;
            added.adoptOrphanedSidecars = true;
            added.id = event.id;
            added.forceSidecar = event.forceSidecar;
            return OnAdded(added, fullPath);
        }
        return OnAdded(event, fullPath);
    case AssetFileEvent::Removed:
        if (!asset)
            return nullptr;
        asset->MarkDeleted();
        ++asset->revision;
        NotifyAssetChanged(asset);
        return asset;
    case AssetFileEvent::Renamed:
        return OnRenamed(event, fullPath);
    default:
        return asset;
    }
}

AssetSource::AssetPtr AssetSource::OnAdded(const AssetFileEvent& event, const std::string& fullPath) {
    const std::string sidecarPath = fullPath + ".zma";
    const uint16_t type = YQTypeFromExtension(StringUtils::GetExtension(event.path));
    const std::string fileName = StringUtils::GetFileName(fullPath);
    const bool adopt = event.adoptOrphanedSidecars && !HasRemoteListing();

    ZmaFile sidecar;
    bool valid = false;
    if (event.sidecarBytes) {
        valid = !event.sidecarBytes->empty() && sidecar.ReadFromBytes(*event.sidecarBytes) && sidecar.IsValid();
    } else {
        valid = IsInsideRoot(sidecarPath) && sidecar.ReadFromFile(sidecarPath) && sidecar.IsValid();
    }

    Guid id;
    std::string name;
    if (valid) {
        id = sidecar.id;
        name = sidecar.name;
        if (writeSidecars_ && (sidecar.file != fileName || sidecar.type != type)) {
            sidecar.file = fileName;
            sidecar.type = type;
            WriteSidecar(sidecar, sidecarPath);
        }
    } else {
        if (adopt) {
            if (AssetPtr adopted = AdoptOrphan(event, fullPath, type, fileName))
                return adopted;
        }
        id = event.id.IsNil() ? Guid::Generate() : event.id;
        sidecar = ZmaFile::Make(fileName, id, type);
        name = sidecar.name;
        if ((writeSidecars_ || event.forceSidecar) && type != 0) {
            if (event.sidecarBytes) {
                WriteSidecar(sidecar, sidecarPath);
            } else if (FileSystem::Exists(FilePath::FromUtf8(sidecarPath))) {
                YQ_LOG_ERROR("AssetSource '{}': sidecar '{}' exists but could not be read - keeping it, asset gets "
                             "a temporary id this run",
                             name_, sidecarPath);
            } else {
                WriteSidecar(sidecar, sidecarPath);
            }
        }
    }
    AssetPtr out;
    if (!AddAsset(event.path, id, name, &out))
        return nullptr;
    out->sidecar = std::move(sidecar);
    return out;
}

AssetSource::AssetPtr AssetSource::AdoptOrphan(const AssetFileEvent& event, const std::string& fullPath,
                                               uint16_t type, const std::string& fileName) {
    AssetPtr candidate;
    std::string candidatePath;
    std::string candidateFull;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, a] : byId_) {
            if (!FileSystem::IsFile(FilePath::FromUtf8(a->fullPath)) &&
                FileSystem::Exists(FilePath::FromUtf8(a->fullPath + ".zma"))) {
                candidate = a;
                candidatePath = a->relativePath;
                candidateFull = a->fullPath;
                break;
            }
        }
    }
    if (!candidate)
        return nullptr;
    const std::string oldSidecar = candidateFull + ".zma";
    const std::string newSidecar = fullPath + ".zma";
    ZmaFile sidecar;
    if (!IsInsideRoot(oldSidecar) || !sidecar.ReadFromFile(oldSidecar) || !sidecar.IsValid())
        return nullptr;
    if (writeSidecars_)
        RenameSidecar(oldSidecar, newSidecar);
    sidecar.file = fileName;
    sidecar.name = ZmaFile::NameFromFileName(fileName);
    sidecar.type = type;
    if (writeSidecars_ && type != 0)
        WriteSidecar(sidecar, newSidecar);
    std::lock_guard lock(mutex_);
    AssetPtr vanished = FindAssetByPathLocked(candidatePath);
    if (!vanished || vanished->id != sidecar.id)
        return nullptr;
    return RekeyLocked(vanished, event.path, sidecar, true);
}

AssetSource::AssetPtr AssetSource::OnRenamed(const AssetFileEvent& event, const std::string& fullPath) {
    if (event.oldPath.empty() || !IsContainedRelativePath(event.oldPath))
        return nullptr;
    AssetFileEvent added;
    added.path = event.path;
    added.kind = AssetFileEvent::Added;
    added.adoptOrphanedSidecars = true;
    added.id = event.id;
    added.forceSidecar = event.forceSidecar;

    AssetPtr old = FindAssetByPath(event.oldPath);
    if (!old)
        return UpdateAssetByFile(added);
    const std::string newExt = StringUtils::GetExtension(event.path);
    if (StringUtils::GetExtension(event.oldPath) != newExt) {
        old->MarkDeleted();
        ++old->revision;
        NotifyAssetChanged(old);
        // The old file's sidecar belongs to the asset just ended: the new file is a new
        // asset, not an adopter of it.
        added.adoptOrphanedSidecars = false;
        return UpdateAssetByFile(added);
    }
    const std::string oldSidecar = GetFullPath(event.oldPath) + ".zma";
    const std::string newSidecar = fullPath + ".zma";
    ZmaFile sidecar;
    const bool atOld = IsInsideRoot(oldSidecar) && sidecar.ReadFromFile(oldSidecar) && sidecar.IsValid();
    const bool atNew = !atOld && IsInsideRoot(newSidecar) && sidecar.ReadFromFile(newSidecar) && sidecar.IsValid();
    if (!atOld && !atNew) {
        AssetFileEvent removed;
        removed.path = event.oldPath;
        removed.kind = AssetFileEvent::Removed;
        UpdateAssetByFile(removed);
        return UpdateAssetByFile(added);
    }
    if (atOld && writeSidecars_)
        RenameSidecar(oldSidecar, newSidecar);
    const std::string fileName = StringUtils::GetFileName(event.path);
    sidecar.file = fileName;
    sidecar.name = ZmaFile::NameFromFileName(fileName);
    sidecar.type = YQTypeFromExtension(newExt);
    if (writeSidecars_ && atOld && sidecar.type != 0)
        WriteSidecar(sidecar, newSidecar);
    std::lock_guard lock(mutex_);
    AssetPtr asset = FindAssetByPathLocked(event.oldPath);
    if (!asset || asset->id != sidecar.id)
        return nullptr;
    // The content did not change: a live asset keeps its loaded value.
    return RekeyLocked(asset, event.path, sidecar, false);
}

} // namespace yq
