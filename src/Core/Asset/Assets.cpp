/*
 * Keeps one process-wide, ranked list of asset sources and answers lookups by walking it, so the
 * first source with a match usually wins. Writes and deletes check the path against its source,
 * change the disk, and only then report the change through UpdateAssetByFile, which turns full
 * paths into source-relative events. A second structure, the image-to-texture index, is built on
 * the first texture lookup and afterwards kept current from the changes that the sources have
 * tracked. ClearSources detaches the assets and drops both.
 */
#include "Core/Asset/Assets.h"

#include "Core/AppGlobals.h"
#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetFiles.h"
#include "Core/Asset/AssetSource.h"
#include "Core/Asset/AssetTasks.h"
#include "Core/File/FilePath.h"
#include "Core/File/FileStream.h"
#include "Core/File/FileSystem.h"
#include "Core/File/FilesInside.h"
#include "Core/StringUtils.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/MemoryReport.h"
#include "Core/XNode.h"
#include "Core/YQType.h"
#include "Core/Asset/AssetLink.h"

#include <filesystem>
#include <chrono>
#include <future>
#include <mutex>

namespace yq {

namespace {

// Owns the sources. Lookups hand out plain pointers to them, which stay valid while other sources
// are inserted, because the vector moves only the unique_ptrs, and end with ClearSources.
struct Registry {
    std::vector<std::unique_ptr<AssetSource>> sources; // in order of precedence
    std::mutex mutex;                                  // texture index and tracking flags
    bool textureIndexBuilt = false;
    std::unordered_map<Guid, std::vector<std::shared_ptr<Asset>>, AssetIdHash> imageToTextures;
    // The reverse of imageToTextures, needed to undo a texture's old entries once its links have
    // changed. The raw key cannot dangle: a texture is listed here only while imageToTextures
    // holds at least one shared_ptr to it.
    std::unordered_map<const Asset*, std::vector<Guid>> textureToImages;
};

constexpr uint16_t kImageAssetType = 130;
constexpr uint16_t kTextureAssetType = 901;

// Undoes the entries of a texture, then indexes it again when it is a live texture
// (registry mutex held).
void IndexTextureReferences(Registry& reg, const std::shared_ptr<Asset>& asset) {
    // The old entries go first, found through the images noted last time, because the asset's
    // present links may no longer name them. A texture switched from image A to B leaves A's list
    // here and joins B's below.
    if (auto it = reg.textureToImages.find(asset.get()); it != reg.textureToImages.end()) {
        for (const Guid& id : it->second) {
            auto at = reg.imageToTextures.find(id);
            if (at == reg.imageToTextures.end())
                continue;
            std::erase_if(at->second, [&](const std::shared_ptr<Asset>& a) { return a == asset; });
            // Empty lists are dropped, so an image found in the map has at least one texture.
            if (at->second.empty())
                reg.imageToTextures.erase(at);
        }
        reg.textureToImages.erase(it);
    }
    // A deleted asset, or one that is no longer a texture, ends here with its old entries removed
    // and none added.
    if (asset->deleted || asset->type != kTextureAssetType)
        return;
    AssetLinkSet links;
    asset->CollectAssetRefs(links);
    std::vector<Guid> noted;
    for (const auto& [id, link] : links.Items()) {
        if (link.assetType != kImageAssetType || id.IsNil())
            continue;
        reg.imageToTextures[id].push_back(asset);
        noted.push_back(id);
    }
    if (!noted.empty())
        reg.textureToImages[asset.get()] = std::move(noted);
}

// Folds the sources' changes into the index, or builds it (registry mutex held).
void RefreshTextureIndex(Registry& reg) {
    std::vector<std::shared_ptr<Asset>> changed;
    bool rebuild = !reg.textureIndexBuilt;
    // Every source is drained even after one has reported a reset, so no old changes are left over
    // to be applied on top of the rebuilt index.
    if (reg.textureIndexBuilt)
        for (const auto& source : reg.sources) {
            bool reset = false;
            for (auto& a : source->TakeChangedAssets(reset))
                changed.push_back(std::move(a));
            rebuild = rebuild || reset;
        }
    // Without a reset only the changed assets are indexed again. With one, the collected changes
    // are dropped, since the full pass below reads every texture anyway.
    if (!rebuild) {
        for (const auto& a : changed)
            IndexTextureReferences(reg, a);
        return;
    }
    reg.imageToTextures.clear();
    reg.textureToImages.clear();
    // Tracking goes on in all sources before any texture is read. In the other order, a change
    // made between reading and tracking would go unrecorded.
    for (const auto& source : reg.sources)
        source->SetTracking(true);
    for (const auto& source : reg.sources)
        for (const auto& texture : source->GetAssetsByType(kTextureAssetType))
            IndexTextureReferences(reg, texture);
    reg.textureIndexBuilt = true;
}

Registry& Reg() {
    static Registry r;
    return r;
}

std::string WithTrailingSlash(const std::string& folder) {
    if (folder.empty() || folder.back() == '/')
        return folder;
    return folder + "/";
}

// Compares whole folder names: "/data/tess" contains "/data/tess" and "/data/tess/a.png" but not
// "/data/tessary/a.png", where the character after the root is not a slash. Slashes at the end of
// the root are ignored.
bool FolderContains(const std::string& root, const std::string& path) {
    std::string r = root;
    while (!r.empty() && r.back() == '/')
        r.pop_back();
    return path.size() >= r.size() && path.compare(0, r.size(), r) == 0 &&
           (path.size() == r.size() || path[r.size()] == '/');
}

// A file operation of the registry: the path must stay inside the source that holds it.
bool RoutedInside(const std::string& path) {
    // The source is chosen by text prefix alone, so a path with ".." after the root still selects
    // it; IsInsideRoot makes the real decision. A path that no source holds passes, as the write
    // functions also serve such places.
    AssetSource* source = Assets::GetSourceForRoot(path);
    if (source && !source->IsInsideRoot(path)) {
        YQ_LOG_ERROR("Assets: '{}' leads outside the folder of AssetSource '{}' - refused", path, source->GetName());
        return false;
    }
    return true;
}

} // namespace

// Matches a whole component in the middle, at the start, at the end or as the entire path. For
// ".git", "a/.git/config" and "a/.git" match, while "a/.gitignore" does not. Only '/' separates,
// so callers convert backslashes first.
bool PathHasComponent(std::string_view path, std::string_view name) {
    const std::string inner = "/" + std::string(name) + "/";
    if (path.find(inner) != std::string_view::npos)
        return true;
    if (path.size() > name.size() && path.substr(0, name.size()) == name && path[name.size()] == '/')
        return true;
    if (path.size() > name.size() && path.substr(path.size() - name.size()) == name &&
        path[path.size() - name.size() - 1] == '/')
        return true;
    return path == name;
}

AssetSource* Assets::AddSource(const std::string& root, const std::string& name, bool readList, bool writeSidecars,
                               bool serverSide, bool clientSide) {
    YQ_LOG_INFO("Adding AssetSource '{}' with root '{}'", name, root);
    // One root has one source: adding it again changes nothing and returns null, also when the two
    // spellings differ only in the slash at the end.
    if (GetSourceByRoot(root))
        return nullptr;
    Registry& reg = Reg();
    auto owned = std::make_unique<AssetSource>();
    AssetSource* source = owned.get();
    const int rank = AssetSourceRank(name);
    auto at = reg.sources.begin();
    // Skips sources of equal rank too, so those keep the order in which they were added. With
    // ranks 0, 1, 1, 2 a new source of rank 1 lands before the 2.
    while (at != reg.sources.end() && AssetSourceRank((*at)->GetName()) <= rank)
        ++at;
    reg.sources.insert(at, std::move(owned));
    source->serverSide = serverSide;
    source->clientSide = clientSide;
    {
        std::lock_guard lock(reg.mutex);
        // Comes before Init, so a source added after the index was built is already tracking when
        // Init runs. If the index is not built yet, RefreshTextureIndex turns tracking on later.
        source->SetTracking(reg.textureIndexBuilt);
    }
    source->Init(root, name, readList, writeSidecars);
    YQ_LOG_INFO("AssetSource '{}' Init done", name);
    return source;
}

Assets::AssetPtr Assets::MakeTextureForImage(const AssetPtr& image) {
    if (!image)
        return nullptr;
    // The lookup releases the registry mutex before it returns, so the creation below runs without
    // it.
    if (AssetPtr found = FindTextureForImage(image))
        return found;
    AssetPtr created = CreateTextureForImage(image);
    if (created)
        YQ_LOG_INFO("Assets: created texture '{}' for image '{}'", created->relativePath, image->name);
    return created;
}

Assets::AssetPtr Assets::FindTextureForImage(const AssetPtr& image) {
    if (!image)
        return nullptr;
    Registry& reg = Reg();
    std::lock_guard lock(reg.mutex);
    // Must run before the lookup: changes wait in the sources until this call folds them into the
    // index.
    RefreshTextureIndex(reg);
    auto it = reg.imageToTextures.find(image->id);
    if (it == reg.imageToTextures.end())
        return nullptr;
    AssetPtr best;
    // Rank is the position in the source list, lower being better. A texture whose source is not
    // listed gets the list's size and is taken only when no listed one turns up. With textures in
    // sources 2 and 0, the one in 0 is returned; within one source the first indexed stays.
    std::size_t bestRank = reg.sources.size();
    for (const AssetPtr& texture : it->second) {
        if (texture->deleted)
            continue;
        std::size_t rank = reg.sources.size();
        for (std::size_t i = 0; i < reg.sources.size(); ++i)
            if (reg.sources[i].get() == texture->source)
                rank = i;
        if (!best || rank < bestRank) {
            best = texture;
            bestRank = rank;
        }
    }
    return best;
}

Assets::AssetPtr Assets::CreateTextureForImage(const AssetPtr& image) {
    if (!image)
        return nullptr;
    AssetSource* source = GetSourceForRoot(image->fullPath);
    if (!source)
        return nullptr;
    // The descriptor sits beside the image: "/t/img/a.png" gives "/t/img/a.png.yqTexture", which
    // for the root "/t/" is known as "img/a.png.yqTexture".
    const std::string path = image->fullPath + ".yqTexture";
    std::string relative;
    if (!StringUtils::MakeRelativePath(path, source->GetRoot(), relative))
        return nullptr;
    // An asset already known at this path is never overwritten. If it is marked deleted the result
    // is null, so a texture that was removed is not brought back by asking for it again.
    if (AssetPtr existing = source->FindAssetByPath(relative))
        return existing->deleted ? nullptr : source->FindAsset(existing->id);
    if (!source->IsInsideRoot(path)) {
        YQ_LOG_ERROR("Assets: '{}' leads outside the folder of AssetSource '{}' - refused", path, source->GetName());
        return nullptr;
    }
    if (!WriteTextureDescriptor(path, image->id))
        return nullptr;
    // The file exists by now, so the source can register it as added and return the new asset. The
    // event carries no id of its own.
    AssetFileEvent event;
    event.path = relative;
    event.kind = AssetFileEvent::Added;
    event.forceSidecar = true;
    return source->UpdateAssetByFile(event);
}

// Describes the texture as a node, reads that into a typed value, then lets the type write the
// value out again, so the file has the form of the type's own serializer and not that of the
// hand-built node.
bool WriteTextureDescriptor(const std::string& path, const Guid& imageId) {
    XNode node;
    node.Clear(true);
    node.name = "Texture";
    node.SetAttribute("type", "Texture");
    const auto link = [&](const char* key, const std::string& id, const char* type) {
        XNode* child = node.AddChild(key);
        child->AddChild("id")->SetString(id);
        child->AddChild("type")->SetString(type);
    };
    link("sampler", kDefaultTextureSamplerId, "Sampler");
    link("image", imageId.ToString(), "Image");
    node.AddChild("usage")->SetString("Static");
    YQAny value;
    value.XSer(node);
    const YQTypeInfo* type = value.HasValue() ? YQTypeGetInfo(value.GetTypeId()) : nullptr;
    // An unregistered type or one without a serializer fails here, before anything is written to
    // disk.
    if (type == nullptr || !type->xnodeSer)
        return false;
    // The value's own document (as YQAny::SaveXMLFile writes it), written inside the folder.
    XNode document;
    document.Clear(false);
    document.name = type->name;
    document.SetAttribute("type", type->name);
    type->xnodeSer(document, value.ValueLocation());
    return WriteAssetFolderFile(path, document.ToXMLString({}));
}

// A thumbnail is found by its file name, which carries the id of the asset it shows, and not by
// the texture's own id. The first source in order that has one wins.
Assets::AssetPtr Assets::FindThumbnailTexture(const Guid& id) {
    if (id.IsNil()) return nullptr;
    const std::string path = ".yq-thumbnails/" + id.ToString() + ".png.yqTexture";
    for (AssetSource* source : GetSources())
        if (AssetPtr found = source->FindAssetByPath(path)) return found;
    return nullptr;
}

std::vector<AssetSource*> Assets::GetSources() {
    std::vector<AssetSource*> out;
    for (const auto& s : Reg().sources)
        out.push_back(s.get());
    return out;
}

void Assets::ClearSources() {
    Registry& reg = Reg();
    // Links and callers may keep assets beyond their source: they must not reach it.
    for (const auto& s : reg.sources)
        for (const AssetPtr& a : s->GetAllAssets())
            a->source = nullptr;
    reg.sources.clear();
    // The texture index holds assets of the dropped sources: it is built again.
    std::lock_guard lock(reg.mutex);
    // Makes the next texture lookup build the index from whatever sources exist then, and turn on
    // their tracking.
    reg.textureIndexBuilt = false;
    reg.imageToTextures.clear();
    reg.textureToImages.clear();
}

AssetSource* Assets::GetSource(const std::string& name) {
    for (const auto& s : Reg().sources)
        if (s->GetName() == name)
            return s.get();
    return nullptr;
}

std::vector<std::string> Assets::GetSourceNames() {
    std::vector<std::string> out;
    for (const auto& s : Reg().sources)
        out.push_back(s->GetName());
    return out;
}

// Exact match only; a folder below a root is not found here. The key gets a slash at its end
// because the roots are compared in that form.
AssetSource* Assets::GetSourceByRoot(const std::string& folder) {
    const std::string key = WithTrailingSlash(folder);
    for (const auto& s : Reg().sources)
        if (s->GetRoot() == key)
            return s.get();
    return nullptr;
}

// Picks the deepest root, whatever the precedence: with "/t/" and "/t/sub/", the path
// "/t/sub/a.png" goes to the second. This is the choice used for file operations, so each file is
// handled by its nearest source.
AssetSource* Assets::GetSourceForRoot(const std::string& path) {
    AssetSource* best = nullptr;
    for (const auto& s : Reg().sources) {
        const std::string& r = s->GetRoot();
        if (path.compare(0, r.size(), r) == 0 && (!best || r.size() > best->GetRoot().size()))
            best = s.get();
    }
    return best;
}

// An exact root wins; otherwise the first containing source in order of precedence does, not the
// deepest one. With nested roots this can differ from GetSourceForRoot.
AssetSource* Assets::GetSourceForPath(const std::string& path) {
    if (AssetSource* s = GetSourceByRoot(path))
        return s;
    for (const auto& s : Reg().sources)
        if (FolderContains(s->GetRoot(), path))
            return s.get();
    return nullptr;
}

AssetSource* Assets::GetAppDataSource() { return GetSource("App Data"); }

// Falls back to the "App Data" source, which may itself be absent, so the result can still be
// null.
AssetSource* Assets::GetTessaryClientSource() {
    AssetSource* s = GetSource("Tessary-Client");
    return s ? s : GetAppDataSource();
}

AssetSource* Assets::GetTessaryServerSource() {
    AssetSource* s = GetSource("Tessary-Server");
    return s ? s : GetAppDataSource();
}

// Runs Init again on the same object with its current settings, so pointers to the source and its
// place in the order stay as they were. An unknown root is ignored.
void Assets::ReinitSource(const std::string& root) {
    if (AssetSource* s = GetSourceByRoot(root))
        s->Init(s->GetRoot(), s->GetName(), s->ReadsList(), s->WritesSidecars());
}

Assets::AssetPtr Assets::FindAsset(const Guid& id) {
    if (id.IsNil())
        return nullptr;
    // A deleted record does not end the search: a live asset with the same id in a later source is
    // still found.
    for (const auto& s : Reg().sources)
        if (AssetPtr a = s->FindAsset(id); a && !a->deleted)
            return a;
    return nullptr;
}

Assets::AssetPtr Assets::FindAssetOnSide(const Guid& id, bool server) {
    if (id.IsNil())
        return nullptr;
    for (const auto& s : Reg().sources) {
        if (!(server ? s->serverSide : s->clientSide))
            continue;
        if (AssetPtr a = s->FindAsset(id); a && !a->deleted)
            return a;
    }
    return nullptr;
}

// Unlike FindAsset, this does not test the deleted flag, so a caller that needs a live asset
// checks it.
Assets::AssetPtr Assets::FindAssetInSource(const Guid& id, const std::string& sourceName) {
    AssetSource* s = GetSource(sourceName);
    return s ? s->FindAsset(id) : nullptr;
}

// The pointer returned owns nothing and is good only while something else, such as the source,
// keeps the asset. Use FindAssetByFullPath to hold on to it.
Asset* Assets::FindAssetByPath(const std::string& fullPath) { return FindAssetByFullPath(fullPath).get(); }

Assets::AssetPtr Assets::FindAssetByFullPath(const std::string& fullPath) {
    for (const auto& s : Reg().sources)
        if (AssetPtr a = s->FindAssetByFullPath(fullPath))
            return a;
    return nullptr;
}

// A given source name limits the search to that source, even when it has no match. Only an empty
// name searches all of them in order.
Asset* Assets::PeekAssetByPath(const std::string& sourceName, const std::string& relativePath) {
    if (!sourceName.empty()) {
        AssetSource* s = GetSource(sourceName);
        return s ? s->PeekAssetByPath(relativePath) : nullptr;
    }
    for (const auto& s : Reg().sources)
        if (Asset* a = s->PeekAssetByPath(relativePath))
            return a;
    return nullptr;
}

Asset* Assets::PeekAssetByFileName(const std::string& path, const std::string& fileName) {
    AssetSource* s = GetSourceForPath(path);
    return s ? s->PeekAssetByFileName(fileName) : nullptr;
}

std::vector<Assets::AssetPtr> Assets::GetAssetsByType(uint16_t type) {
    std::vector<AssetPtr> out;
    for (const auto& s : Reg().sources) {
        std::vector<AssetPtr> part = s->GetAssetsByType(type);
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

std::vector<Assets::AssetPtr> Assets::GetAllAssets() {
    std::vector<AssetPtr> out;
    for (const auto& s : Reg().sources) {
        std::vector<AssetPtr> part = s->GetAllAssets();
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

std::vector<Assets::AssetPtr> Assets::GetAssetsWithExtension(const std::string& folder, const std::string& ext) {
    AssetSource* s = GetSourceForPath(folder);
    if (!s)
        return {};
    std::string rel;
    // The source searches by relative folder, so the full path given is converted first; failure
    // gives an empty list.
    if (!StringUtils::MakeRelativePath(folder, s->GetRoot(), rel))
        return {};
    return s->GetAssetsWithExtension(rel, ext);
}

// The pointers lead into the assets themselves, so they last only as long as the asset and its
// loaded value. Assets without a value are left out, not loaded.
std::vector<std::pair<std::string, YQAny*>> Assets::GetLoadedAssetsOfType(const std::string& typeName) {
    std::vector<std::pair<std::string, YQAny*>> out;
    for (const AssetPtr& a : GetAllAssets()) {
        if (!a->value.HasValue() || typeName != YQTypeGetName(a->type))
            continue;
        out.emplace_back(a->relativePath.empty() ? a->name : a->relativePath, &a->value);
    }
    return out;
}

// A sum over all sources, good for noticing that something changed: counters 5 and 7 give 12, and
// one more change gives 13. Test for a different value, not a larger one, since it can wrap and
// starts over with new sources.
uint32_t Assets::GetChangeCounter() {
    uint32_t total = 0;
    for (const auto& s : Reg().sources)
        total += s->GetChangeCounter();
    return total;
}

bool Assets::IsInSource(const AssetPtr& asset) { return asset && asset->source != nullptr; }

bool Assets::IsExcludedPath(std::string path) {
    StringUtils::ToForwardSlashes(path);
    return PathHasComponent(path, ".git") || PathHasComponent(path, "Agent Logs");
}

// Adds to the report without clearing it, so figures from other parts of the program are kept. The
// bookkeeping share is an estimate from entry counts, not a measurement.
void Assets::AddMemoryUsage(MemoryReport& report) {
    Registry& reg = Reg();
    Asset::MemoryStats stats;
    uint64_t bookkeeping = 0;
    uint64_t count = 0;
    for (const auto& s : reg.sources) {
        for (const AssetPtr& a : s->GetAllAssets()) {
            a->AddMemoryStats(stats);
            ++count;
        }
        bookkeeping += s->IndexMemoryEstimate();
    }
    bookkeeping += 272;
    {
        std::lock_guard lock(reg.mutex);
        bookkeeping += 56 * reg.imageToTextures.size() + 48 * reg.textureToImages.size();
    }
    report.assetCacheBytes += stats.fileDataBytes;
    report.assetResourceBytes += stats.valueBytes;
    report.assetSysBytes += bookkeeping;
    report.assetsAll += static_cast<uint32_t>(count);
    report.assetsCached += static_cast<uint32_t>(stats.assetsWithFileData);
    report.assetsLoaded += static_cast<uint32_t>(stats.assetsWithValue);
    for (const auto& [type, usage] : stats.perType) {
        MemoryReport::TypeUsage& entry = report.resourcesByType[type];
        entry.bytes += usage.bytes;
        entry.count += static_cast<uint32_t>(usage.count);
    }
}

Assets::AssetPtr Assets::UpdateAssetByFile(const std::string& path, uint32_t kind, const std::string& oldPath,
                                           const Guid& id, bool forceSidecar) {
    // A moved file belongs to the source of its new place; the old path is asked only when no
    // source holds the new one. The new path must still convert to that source's root, or nothing
    // is updated.
    AssetSource* source = GetSourceForRoot(path);
    if (!source && !oldPath.empty())
        source = GetSourceForRoot(oldPath);
    if (!source)
        return nullptr;
    AssetFileEvent event;
    if (!StringUtils::MakeRelativePath(path, source->GetRoot(), event.path))
        return nullptr;
    // An old path outside this source means nothing to it, so the event goes on without one, as
    // for a file that has just appeared.
    if (!oldPath.empty() && !StringUtils::MakeRelativePath(oldPath, source->GetRoot(), event.oldPath))
        event.oldPath.clear();
    event.kind = kind;
    event.adoptOrphanedSidecars = true;
    event.id = id;
    event.forceSidecar = forceSidecar;
    return source->UpdateAssetByFile(event);
}

bool Assets::ReadTextFile(const std::string& fullPath, std::string& out) {
    // A live asset's data comes first; the disk is read when there is no such asset, it is
    // deleted, or its data cannot be had.
    if (AssetPtr a = FindAssetByFullPath(fullPath); a && !a->deleted && a->GetFileData(out))
        return true;
    return ReadAssetFolderFile(fullPath, out);
}

bool ReadAssetFolderFile(const std::string& path, std::string& out) {
    if (AssetSource* source = Assets::GetSourceForRoot(path))
        return FileSystem::ReadFileInside(source->GetRoot(), path, out);
    return FileStream::ReadBinaryFile(FilePath::FromUtf8(path), out);
}

bool WriteAssetFolderFile(const std::string& path, std::string_view bytes) {
    if (AssetSource* source = Assets::GetSourceForRoot(path))
        return FileSystem::WriteFileInside(source->GetRoot(), path, bytes);
    // A place no source holds: its folder is made when missing, as for any file the
    // program writes whole.
    const FilePath folder = FilePath(std::filesystem::path(path)).GetParent();
    if (!folder.IsEmpty() && !FileSystem::IsDirectory(folder))
        FileSystem::CreateDir(folder);
    return FileSystem::ReplaceFile(path, bytes);
}

bool Assets::EnsureAssetText(const std::string& fullPath) {
    AssetPtr a = FindAssetByFullPath(fullPath);
    return a && a->EnsureFileData();
}

bool Assets::WriteBinaryFile(const std::string& path, std::string_view bytes, AssetPtr* out) {
    if (!RoutedInside(path))
        return false;
    const FilePath fp = FilePath::FromUtf8(path);
    // Asked before the write, because afterwards the file exists either way. It selects the event:
    // 3 for a file that was there, 1 for a new one.
    const bool existed = FileSystem::IsFile(fp);
    if (!WriteAssetFolderFile(path, bytes))
        return false;
    // Success means the bytes were written. For a path outside every source, the function still
    // returns true and sets *out to null, so callers check both. The sidecar is forced here but
    // not in the text variants.
    AssetPtr asset = UpdateAssetByFile(path, existed ? 3u : 1u, "", Guid(), true);
    if (out)
        *out = std::move(asset);
    return true;
}

bool Assets::WriteTextFile(const std::string& path, std::string_view text) {
    if (!RoutedInside(path))
        return false;
    const FilePath fp = FilePath::FromUtf8(path);
    const bool existed = FileSystem::IsFile(fp);
    if (!WriteAssetFolderFile(path, text))
        return false;
    UpdateAssetByFile(path, existed ? 3u : 1u, "", Guid(), false);
    return true;
}

// True only when the file was really written. False covers unchanged text as well as refusals and
// failed writes, so it does not prove that the file holds the text.
bool Assets::WriteTextFileIfChanged(const std::string& path, std::string_view text) {
    if (!RoutedInside(path))
        return false;
    const FilePath fp = FilePath::FromUtf8(path);
    const bool existed = FileSystem::IsFile(fp);
    std::string old;
    // An existing file that cannot be read counts as different and is written.
    if (existed && ReadAssetFolderFile(path, old) && old == text)
        return false; // already holds the text: left alone, nothing changed
    if (!WriteAssetFolderFile(path, text))
        return false;
    UpdateAssetByFile(path, existed ? 3u : 1u, "", Guid(), false);
    return true;
}

bool Assets::DeletePath(const std::string& path) {
    if (path.empty() || !RoutedInside(path))
        return false;
    const FilePath fp = FilePath::FromUtf8(path);
    if (FileSystem::IsFile(fp)) {
        if (!FileSystem::Remove(fp))
            return false;
        // Reported only after the removal succeeded, so a file that could not be deleted keeps its
        // asset.
        UpdateAssetByFile(path, 2, "", Guid(), false);
        return true;
    }
    if (FileSystem::IsDirectory(fp)) {
        // The files are listed before the removal, since afterwards nothing is left to list; each
        // one needs its own delete event. At most 1000000 events are sent.
        std::vector<FilePath> files = FileSystem::ListDirectory(fp, {}, -1);
        if (files.size() > 1000000)
            files.resize(1000000);
        if (!FileSystem::Remove(fp))
            return false;
        std::string folder = path;
        // Removes slashes at the end so that joined paths match the known ones: "/t/old/" and
        // "a.png" give "/t/old/a.png" and not "/t/old//a.png". A lone "/" is kept.
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        for (const FilePath& f : files) {
            std::string rel = f.ToUTF8();
            StringUtils::ToForwardSlashes(rel);
            UpdateAssetByFile(folder + "/" + rel, 2, "", Guid(), false);
        }
        return true;
    }
    return false;
}

// An empty set of types means every asset. Blocks until all tasks are finished; without a long
// pool each load already runs inside Post, on this thread. The result counts tasks started,
// including those that threw.
size_t Assets::PreloadAssets(const std::set<uint16_t>& types) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::future<int>> futures;
    for (const auto& s : Reg().sources) {
        for (AssetPtr& a : s->GetAllAssets()) {
            if (!types.empty() && !types.contains(a->type))
                continue;
            // The task holds its own shared_ptr, so the asset outlives the temporary list it came
            // from.
            futures.push_back(assettasks::Post([asset = std::move(a)] { asset->EnsureLoaded(); }));
        }
    }
    for (std::future<int>& f : futures) {
        try {
            // get() waits and rethrows what the load threw. Catching it for each future lets one
            // failed asset be logged while the rest are still waited for.
            f.get();
        } catch (const std::exception& e) {
            YQ_LOG_ERROR("Assets: preloading an asset failed: {}", e.what());
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    YQ_LOG_INFO("PreloadAssets loaded {} assets in {} sec", futures.size(), seconds);
    return futures.size();
}

} // namespace yq
