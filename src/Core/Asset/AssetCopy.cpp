// Copying assets and files into source folders so that they arrive with the right
// identity: an asset copied into another source keeps its id through the sidecar written
// before the file, and plain copies are reported to the registry, which registers them.

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetFiles.h"
#include "Core/Asset/AssetList.h"
#include "Core/Asset/AssetSource.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FilePath.h"
#include "Core/File/FileSystem.h"
#include "Core/StringUtils.h"
#include "Core/Thread/Logging.h"

#include <filesystem>
#include <system_error>

namespace yq {

Assets::AssetPtr Assets::CopyAssetToSource(const AssetPtr& asset, AssetSource* target, const std::string& subfolder) {
    if (!asset || !target || asset->GetSource() == target)
        return nullptr;
    if (AssetPtr existing = target->FindAsset(asset->id); existing && !existing->deleted)
        return existing;
    if (!FileSystem::IsFile(FilePath::FromUtf8(asset->fullPath))) {
        YQ_LOG_WARN("Assets: cannot copy '{}' to '{}', source file not available (not downloaded?)", asset->name,
                    target->GetName());
        return nullptr;
    }
    std::string folder = subfolder;
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    // The subfolder names a place inside the target: it must not lead out of it.
    if (!folder.empty() && !IsContainedRelativePath(folder)) {
        YQ_LOG_ERROR("Assets: cannot copy '{}' to '{}': subfolder '{}' leaves the source folder", asset->name,
                     target->GetName(), subfolder);
        return nullptr;
    }
    const std::string prefix = folder.empty() ? std::string() : folder + "/";
    const std::string destFolder = target->GetRoot() + prefix;
    if (!target->IsInsideRoot(destFolder + "x")) {
        YQ_LOG_ERROR("Assets: cannot copy '{}' to '{}': '{}' lies outside the source folder", asset->name,
                     target->GetName(), destFolder);
        return nullptr;
    }
    // Missing folders are made by the writes below, inside the target's folder only.

    const std::string fileName = StringUtils::GetFileName(asset->relativePath);
    const size_t dot = fileName.find('.');
    const std::string stem = fileName.substr(0, dot);
    const std::string tail = dot == std::string::npos ? std::string() : fileName.substr(dot);
    std::string candidate = fileName;
    for (int n = 2; FileSystem::IsFile(FilePath::FromUtf8(destFolder + candidate)); ++n)
        candidate = stem + " " + std::to_string(n) + tail;
    const std::string destination = destFolder + candidate;

    ZmaFile sidecar = asset->sidecar;
    sidecar.file = candidate;
    sidecar.id = asset->id;
    sidecar.type = asset->type;
    if (sidecar.name.empty())
        sidecar.name = asset->name;
    if (!sidecar.WriteToFile(destination + ".zma", false, false)) {
        YQ_LOG_ERROR("Assets: writing the sidecar for '{}' failed", destination);
        return nullptr;
    }
    // Read and written as the asset's and the target's own files: links lead neither
    // the bytes in nor the copy out.
    std::string bytes;
    if (!ReadAssetFolderFile(asset->fullPath, bytes) || !WriteAssetFolderFile(destination, bytes)) {
        YQ_LOG_ERROR("Assets: copying '{}' to '{}' failed", asset->fullPath, destination);
        FileSystem::Remove(FilePath::FromUtf8(destination + ".zma"));
        return nullptr;
    }
    AssetFileEvent event;
    event.path = prefix + candidate;
    event.kind = AssetFileEvent::Added;
    event.id = asset->id;
    AssetPtr copy = target->UpdateAssetByFile(event);
    if (!copy) {
        YQ_LOG_ERROR("Assets: copied '{}' to '{}' but registering it failed", asset->name, destination);
        return nullptr;
    }
    if (copy->id != asset->id) {
        copy->CheckSidecar();
        if (copy->id != asset->id) {
            YQ_LOG_ERROR("Assets: copied '{}' to '{}' but it registered as {} instead of {}", asset->name, destination,
                         copy->id.ToString(), asset->id.ToString());
            return nullptr;
        }
    }
    YQ_LOG_INFO("Assets: copied '{}' into '{}' as '{}'", asset->name, target->GetName(), prefix + candidate);
    return copy;
}

std::string Assets::GetTessaryAssetFolder(const AssetPtr& asset) {
    std::string dir = asset ? StringUtils::GetDirectory(asset->relativePath) : std::string();
    while (!dir.empty() && dir.back() == '/')
        dir.pop_back();
    return StringUtils::PathJoin("Assets", dir);
}

Assets::AssetPtr Assets::CopyAssetToTessary(const AssetPtr& asset) {
    if (!asset)
        return nullptr;
    std::string folder = GetTessaryAssetFolder(asset);
    AssetSource* target = GetSource("Tessary-Server");
    if (!target) {
        target = GetSource("App Data");
        folder = StringUtils::PathJoin("Sdk/Tessary", folder);
        if (!target)
            return nullptr;
    }
    return CopyAssetToSource(asset, target, folder);
}

bool Assets::CopyFile(const std::string& source, const std::string& destination, uint32_t options) {
    if (source.empty() || destination.empty())
        return false;
    if (!FileSystem::IsFile(FilePath::FromUtf8(source)))
        return false;
    if (source == destination)
        return true;
    AssetSource* into = GetSourceForRoot(destination);
    if (into && !into->IsInsideRoot(destination)) {
        YQ_LOG_ERROR("Assets: '{}' leads outside the folder of AssetSource '{}' - refused", destination,
                     into->GetName());
        return false;
    }
    const FilePath dest = FilePath::FromUtf8(destination);
    const bool existed = FileSystem::IsFile(dest);
    // The copy options as for the file system's copies of one file.
    if ((options & FileSystem::DirectoriesOnly) != 0)
        return true;
    if (existed) {
        if ((options & FileSystem::SkipExisting) != 0)
            return true;
        if ((options & FileSystem::UpdateExisting) != 0 && (options & FileSystem::OverwriteExisting) == 0) {
            std::error_code e1, e2;
            const auto from = std::filesystem::last_write_time(FilePath::FromUtf8(source).Native(), e1);
            const auto to = std::filesystem::last_write_time(dest.Native(), e2);
            if (!e1 && !e2 && from <= to)
                return true;
        } else if ((options & FileSystem::OverwriteExisting) == 0) {
            YQ_LOG_ERROR("Assets: copying '{}' to '{}' refused: the destination exists", source, destination);
            return false;
        }
    }
    // Read as the source folder's own file (an asset's file that opens outside its folder
    // is no longer the asset's) and written as the destination folder's: links lead
    // neither the bytes in nor the copy out, and missing folders are made inside only.
    const AssetPtr asset = FindAssetByFullPath(source);
    const bool held = asset && !asset->fileData.empty();
    std::string bytes;
    const bool read = ReadTextFile(source, bytes);
    if (asset && !held)
        asset->ReleaseFileData();
    // Outside every source the folders on the way are made here as before.
    if (read && into == nullptr)
        FileSystem::CreateDir(FilePath::FromUtf8(StringUtils::GetDirectory(destination)));
    if (!read || !WriteAssetFolderFile(destination, bytes)) {
        YQ_LOG_ERROR("Assets: copying '{}' to '{}' failed", source, destination);
        return false;
    }
    UpdateAssetByFile(destination, existed ? 3u : 1u, "", Guid(), false);
    return true;
}

bool Assets::CopyFolder(const std::string& source, const std::string& destination, uint32_t options) {
    if ((options & FileSystem::Recursive) == 0)
        return CopyFile(source, destination, options);
    std::vector<FilePath> files = FileSystem::ListDirectory(FilePath::FromUtf8(source), {}, -1);
    if (files.size() > 1000000)
        files.resize(1000000);
    bool ok = true;
    for (const FilePath& f : files) {
        std::string rel = f.ToUTF8();
        StringUtils::ToForwardSlashes(rel);
        if (!CopyFile(StringUtils::PathJoin(source, rel), StringUtils::PathJoin(destination, rel), options))
            ok = false;
    }
    return ok;
}

} // namespace yq
