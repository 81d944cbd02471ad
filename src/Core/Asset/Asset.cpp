/*
 * Turns one asset's file into a typed value on demand and keeps the sidecar record beside it in
 * step with memory. File bytes are read first and cached, then parsed by the type that the file
 * extension gives, and usually dropped once a value holds the content. Deleting an asset unloads
 * both caches and blocks further loading. Changes to content or sidecar raise the asset's revision
 * and its source's change counter, and a metadata save is accepted only against the current
 * revision.
 */
#include "Core/Asset/Asset.h"

#include "Core/Asset/AssetLink.h"
#include "Core/Asset/AssetSource.h"
#include "Core/CoreTypes.h"
#include "Core/File/FilePath.h"
#include "Core/File/FileStream.h"
#include "Core/File/FileSystem.h"
#include "Core/File/FilesInside.h"
#include "Core/Image/Image.h"
#include "Core/StringUtils.h"
#include "Core/Thread/Logging.h"
#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Core/YQType.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

namespace yq {

namespace {

constexpr uint16_t kUnknown = 0;
constexpr uint16_t kImage = 130;
constexpr uint16_t kBinData = 141;
constexpr uint16_t kFontFile = 142;
constexpr uint16_t kLuaFile = 152;
constexpr uint16_t kWindow = 302;
constexpr uint16_t kAudioFile = 502;
constexpr uint16_t kVarTable = 618;
constexpr uint16_t kShaderFile = 1016;

// Tells binary XFile content from XML text by the bytes FF 5C FF followed by 0 or 1. The size test
// comes first, so data under 8 bytes is never indexed and counts as text.
bool HasXFileHeader(const std::string& data) {
    return data.size() >= 8 && static_cast<uint8_t>(data[0]) == 0xFF && static_cast<uint8_t>(data[1]) == 0x5C &&
           static_cast<uint8_t>(data[2]) == 0xFF && (data[3] == 0 || data[3] == 1);
}

// A shared object held in a YQAny of a shared-reference type registered elsewhere.
template <class T>
YQAny SharedValueOfType(uint16_t type, std::shared_ptr<T> object) {
    // An unregistered type yields an empty value, and the object passed in is then released with
    // its last owner.
    YQAny v;
    const YQTypeInfo* info = YQTypeGetInfo(type);
    if (!info || !info->IsRegistered())
        return v;
    v.SetTypeRecord(info);
    // The holder is stored as shared_ptr<void>, which still destroys the object as a T.
    // GetShaderFile casts the heap pointer back to exactly this holder type, so the two must
    // change together.
    v.SetHeapPtr(new std::shared_ptr<void>(std::move(object)));
    return v;
}

void RaiseSourceCounter(AssetSource* source) {
    if (source)
        source->RaiseChangeCounter();
}

bool SameRecordBytes(const ZmaFile& a, const ZmaFile& b) { return a.ToBinary() == b.ToBinary(); }

} // namespace

bool AssetTypeCanReferenceAssets(uint16_t type) {
    if (type == kLuaFile)
        return true;
    if (type == 0)
        return false;
    const YQTypeInfo* info = YQTypeGetInfoOf(&type);
    return info && info->collectAssetLinks != nullptr;
}

void AssetsReworkError(std::string message) { YQ_LOG_ERROR("AssetsReworkError: {}", message); }

Asset::Asset(std::string relPath, std::string full, const Guid& assetId, std::string assetName)
    : id(assetId) {
    // The paths come first because the default name is cut from relativePath.
    SetPaths(relPath, full);
    name = assetName.empty() ? StringUtils::GetFileNameWithoutExtension(relativePath) : std::move(assetName);
}

void Asset::SetPaths(const std::string& relPath, const std::string& full) {
    relativePath = relPath;
    fullPath = full;
    extension = StringUtils::GetExtension(relativePath);
    type = YQTypeFromExtension(extension);
}

// Empty fileData stands for "not loaded". A zero-length file therefore returns true with no bytes
// and is read again on the next call, so callers that need content also test for emptiness.
bool Asset::EnsureFileData() {
    if (deleted)
        return false;
    if (!fileData.empty())
        return true;
    std::string data;
    if (source == nullptr) {
        if (!FileStream::ReadBinaryFile(FilePath::FromUtf8(fullPath), data))
            return false;
        fileData = std::move(data);
        return true;
    }
    // What is read is the file opened, checked after opening: a file swapped for a link
    // out of the folder is no longer this asset's file.
    bool outside = false;
    // Only a file found outside the source's root marks the asset deleted and announces the
    // change. Another read failure just returns false and leaves the asset able to retry.
    if (!FileSystem::ReadFileInside(source->GetRoot(), fullPath, data, &outside)) {
        if (outside) {
            MarkDeleted();
            ++revision;
            RaiseSourceCounter(source);
        }
        return false;
    }
    fileData = std::move(data);
    return true;
}

bool Asset::GetFileData(std::string& out) {
    if (!EnsureFileData())
        return false;
    if (&out != &fileData)
        out = fileData;
    return true;
}

// The reference is to the cache itself: it is empty when reading fails, and its content goes with
// the next ReleaseFileData or Unload. GetFileData gives a copy that outlasts those.
const std::string& Asset::GetFileDataRef() {
    EnsureFileData();
    return fileData;
}

// Swapping with a temporary gives the buffer back, where clear() would usually keep its capacity.
void Asset::ReleaseFileData() { std::string().swap(fileData); }

void Asset::ReleaseValue() { value.Clear(); }

void Asset::Unload() {
    ReleaseFileData();
    value.Clear();
}

void Asset::MarkDeleted() {
    deleted = true;
    Unload();
}

void Asset::Undelete() {
    if (!deleted)
        return;
    deleted = false;
    Unload();
}

bool Asset::CanReferenceAssets() const { return AssetTypeCanReferenceAssets(type); }

// Builds a value without storing it; EnsureLoaded and CollectAssetRefs assign the result. An empty
// result covers deleted assets, types with no parsed form and failed reads alike.
YQAny Asset::LoadValue() {
    YQAny result;
    if (deleted)
        return result;
    switch (type) {
    case kUnknown:
    case kWindow:
        return result;
    case kImage: {
        if (extension == "dds" || extension == "pvr" || !EnsureFileData())
            return result;
        if (fileData.size() <= UINT32_MAX) {
            auto image = std::make_shared<Image>(fileData.data(), static_cast<uint32_t>(fileData.size()), 0);
            // The image details are recorded even when the image proves invalid, and stamped with
            // the revision so that RefreshImageInfo does not probe the same content again.
            imageFormat = static_cast<uint32_t>(image->format);
            imageWidth = image->mips.empty() ? 0 : image->mips[0].width;
            imageHeight = image->mips.empty() ? 0 : image->mips[0].height;
            imageInfoRevision = revision;
            if (image->IsValid())
                result.SetShared(std::move(image));
        }
        ReleaseFileData();
        return result;
    }
    case kBinData:
        if (EnsureFileData()) {
            auto bytes = std::make_shared<std::vector<uint8_t>>(fileData.begin(), fileData.end());
            result = SharedValueOfType(kBinData, std::move(bytes));
            ReleaseFileData();
        }
        return result;
    case kFontFile:
    case kAudioFile:
    case kShaderFile:
        if (EnsureFileData()) {
            // The bytes are moved, not copied, into the value. The clear() afterwards puts the
            // moved-from string into the definite empty state that EnsureFileData reads as "not
            // loaded".
            auto bytes = std::make_shared<std::string>(std::move(fileData));
            fileData.clear();
            result = SharedValueOfType(type, std::move(bytes));
        }
        return result;
    case kLuaFile:
        // A script's text stays in fileData and no value is made, so EnsureLoaded returns false
        // for a script even when its text was read.
        EnsureFileData();
        return result;
    default:
        break;
    }
    if (fileData.empty())
        EnsureFileData();
    if (fileData.empty())
        return result;
    if (HasXFileHeader(fileData)) {
        XFile in(fileData.data(), fileData.size());
        if (in.CheckHeader())
            result.XFileReadAs(in, type);
    } else {
        result.LoadXMLFile(fileData, fullPath);
        ReleaseFileData();
    }
    if (result.HasValue())
        result.SetSourceName(name);
    return result;
}

bool Asset::EnsureLoaded() {
    if (deleted)
        return false;
    if (value.HasValue())
        return true;
    value = LoadValue();
    return value.HasValue();
}

std::shared_ptr<const std::string> Asset::GetShaderFile() {
    if (type != kShaderFile)
        return nullptr;
    if (!value.HasValue())
        EnsureLoaded();
    // Type and pointer are both checked before the cast below, which is valid only for a holder
    // made by SharedValueOfType.
    if (value.GetTypeId() != kShaderFile || value.GetHeapPtr() == nullptr)
        return nullptr;
    // The value keeps its text behind a shared holder; the result shares it, so a
    // reload that drops the value leaves the caller's text intact.
    const auto& holder = *static_cast<const std::shared_ptr<void>*>(value.GetHeapPtr());
    if (!holder)
        return nullptr;
    // This shares ownership with the holder while pointing at the text. The cast fits because
    // LoadValue stores a std::string for shader files.
    return std::shared_ptr<const std::string>(holder, static_cast<const std::string*>(holder.get()));
}

void Asset::CollectAssetRefs(AssetLinkSet& links) {
    // Metadata links are gathered before the type and deletion checks, so they count even for an
    // asset that has no value to search.
    if (sidecar.scriptMetadata.HasValue())
        sidecar.scriptMetadata.CollectAssetLinks(links);
    if (!CanReferenceAssets())
        return;
    if (!deleted && !value.HasValue())
        value = LoadValue();
    if (value.HasValue())
        value.CollectAssetLinks(links);
}

// Returns true only when a differing record was adopted from disk. A missing, invalid or wrongly
// typed sidecar leaves the one in memory as it was.
bool Asset::CheckSidecar() {
    ZmaFile fresh;
    const std::string sidecarPath = fullPath + ".zma";
    if (source && !source->IsInsideRoot(sidecarPath))
        return false;
    if (!fresh.ReadFromFile(sidecarPath) || !fresh.IsValid() || fresh.type != type)
        return false;
    // A new id is taken only if the record names this very file and the source agrees to the
    // change. A sidecar copied from a.lua to sit beside b.lua still names a.lua and is refused.
    if (fresh.id != id) {
        if (fresh.file != StringUtils::GetFileName(relativePath) || !source || !source->ReidentifyAsset(*this, fresh.id))
            return false;
    }
    // Comparing the serialised bytes keeps an unchanged sidecar from raising the revision, which
    // would make SaveScriptMetadata refuse an edit in progress.
    if (SameRecordBytes(sidecar, fresh))
        return false;
    sidecar = std::move(fresh);
    name = sidecar.name;
    ++revision;
    RaiseSourceCounter(source);
    return true;
}

bool Asset::CanEditScriptMetadata() const {
    return !deleted && type == kLuaFile && source && source->WritesSidecars() && !source->HasRemoteListing();
}

// Returns an empty string on success, otherwise the message to show.
std::string Asset::SaveScriptMetadata(YQAny metadata, int expectedRevision) {
    if (!CanEditScriptMetadata())
        return "This script's asset source is read-only.";
    if (metadata.GetTypeId() != kVarTable)
        return "Script metadata must be a VarTable.";
    if (!ScriptMetadataWithinLimits(metadata))
        return "Metadata is too large or contains a cycle (maximum 32 levels / 4096 values).";
    // Changes on disk are taken in before the revision is compared. If an editor loaded revision 4
    // and the sidecar has since changed, this step makes it 5 and the save is refused instead of
    // overwriting that change.
    CheckSidecar();
    if (static_cast<int64_t>(expectedRevision) != static_cast<int64_t>(revision))
        return "The script changed. Revert to reload it before saving.";
    // The record is built apart from the sidecar member, so a failed write leaves memory and
    // revision untouched. The window data is carried over because the write replaces the record as
    // a whole.
    ZmaFile record;
    record.file = StringUtils::GetFileName(relativePath);
    record.name = name;
    record.id = id;
    record.type = type;
    record.scriptMetadata = std::move(metadata);
    record.uiWindows = sidecar.uiWindows;
    const std::string sidecarPath = fullPath + ".zma";
    if (!source->IsInsideRoot(sidecarPath) || !record.WriteToFile(sidecarPath, false, true))
        return "Could not save the script metadata sidecar.";
    sidecar = std::move(record);
    ++revision;
    RaiseSourceCounter(source);
    return {};
}

void Asset::SetName(const std::string& newName) {
    if (newName == name)
        return;
    name = newName;
    sidecar.name = newName;
    // Blank fields are filled before writing, since CheckSidecar turns down a record whose type
    // differs from the asset's and needs the file name when ids differ.
    if (sidecar.file.empty())
        sidecar.file = StringUtils::GetFileName(relativePath);
    if (sidecar.id.IsNil())
        sidecar.id = id;
    if (sidecar.type == 0)
        sidecar.type = type;
    // The new name holds in memory whether or not it can be written; a failed write is only
    // logged.
    if (source && source->WritesSidecars() && type != 0) {
        const std::string sidecarPath = fullPath + ".zma";
        if (!source->IsInsideRoot(sidecarPath) || !sidecar.WriteToFile(sidecarPath, false, false))
            YQ_LOG_ERROR("AssetSource '{}': writing the sidecar '{}' failed", source->GetName(), sidecarPath);
    }
    RaiseSourceCounter(source);
}

// Gives the raw XML tree rather than a typed value, so types with non-XML content, binary XFile
// data and empty files return false.
bool Asset::LoadXNode(XNode& node) {
    if (deleted)
        return false;
    switch (type) {
    case kUnknown: case kImage: case kBinData: case kFontFile: case kLuaFile: case kWindow: case kAudioFile:
    case kShaderFile:
        return false;
    default:
        break;
    }
    if (fileData.empty())
        EnsureFileData();
    if (fileData.empty() || HasXFileHeader(fileData))
        return false;
    const bool ok = node.LoadXMLFileStr(fileData, fullPath);
    ReleaseFileData();
    return ok;
}

void Asset::RefreshImageInfo() {
    if (type != kImage || deleted || imageInfoRevision == revision)
        return;
    // Stamped before probing, so a file that cannot be identified keeps its zeros and is not
    // probed again until the revision changes.
    imageInfoRevision = revision;
    imageFormat = imageWidth = imageHeight = 0;
    if (extension == "dds" || extension == "pvr")
        return;
    auto probe = [this](const void* bytes, size_t count) {
        ImageSize size;
        PixelFormat format = PixelFormat::Unknown;
        if (count == 0 || count > UINT32_MAX ||
            !Image::GetInfoFromMemory(bytes, static_cast<uint32_t>(count), size, format))
            return false;
        imageWidth = size.width;
        imageHeight = size.height;
        imageFormat = static_cast<uint32_t>(format);
        return true;
    };
    {
        FileStream f(fullPath, FileStream::Mode::Read | FileStream::Mode::Binary);
        if (f.IsOpen()) {
            const int64_t size = f.GetSize();
            // Up to 64 KiB is tried first to avoid reading a large image whole: a 900-byte file
            // gives 900, a 10 MB file 65536, and a negative size 0.
            const size_t n = static_cast<size_t>(std::clamp<int64_t>(size, 0, 65536));
            std::string head(n, '\0');
            if (n > 0 && f.Read(head.data(), n) && probe(head.data(), n))
                return;
        }
    }
    // When the head is not enough, the whole file is probed. Bytes that were cached before the
    // call stay cached; those loaded only for the probe are released.
    const bool had = !fileData.empty();
    if (EnsureFileData())
        probe(fileData.data(), fileData.size());
    if (!had)
        ReleaseFileData();
}

// Adds to the totals already in stats, so one object can be passed over many assets. Negative
// usage counts as 0, as the cast to unsigned would otherwise turn it into a huge number.
void Asset::AddMemoryStats(MemoryStats& stats) const {
    stats.fileDataBytes += fileData.size();
    if (!fileData.empty())
        ++stats.assetsWithFileData;
    const int64_t bytes = value.GetMemoryUsage();
    stats.valueBytes += static_cast<uint64_t>(std::max<int64_t>(bytes, 0));
    if (value.HasValue()) {
        ++stats.assetsWithValue;
        auto& entry = stats.perType[YQTypeGetName(type)];
        entry.bytes += static_cast<uint64_t>(std::max<int64_t>(bytes, 0));
        ++entry.count;
    }
}

// Sources of this build have no remote listing: every file is local.
bool Asset::IsDownloaded() const { return true; }
void Asset::Download() {}
float Asset::GetDownloadProgress() const { return 1.0f; }

int64_t Asset::GetFileSize() const { return FileSystem::GetFileSize(FilePath::FromUtf8(fullPath)); }

int64_t Asset::GetLastModified() const {
    struct stat sb {};
    if (fullPath.empty() || ::stat(fullPath.c_str(), &sb) != 0)
        return 0;
    // Seconds become milliseconds, so 12 gives 12000; the widening comes before the
    // multiplication. An empty path or failed stat has already returned 0.
    return static_cast<int64_t>(sb.st_mtime) * 1000;
}

} // namespace yq
