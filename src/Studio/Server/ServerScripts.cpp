// The startup scripts bundle, script metadata updates, and the routing of watched
// file changes into reloads, asset checks and pushes to clients.

#include "Studio/Server/Server.h"
#include "Core/Thread/AppTime.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"
#include "Core/Asset/AssetSource.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FileSystem.h"
#include "Core/Thread/Logging.h"

#include <algorithm>
#include <chrono>
#include <unordered_set>

namespace yq::studio {

namespace {

// These delays and periods are in seconds.
constexpr double kScriptChangeDelay = 0.2;
constexpr double kAssetCheckDelay = 10.0;
constexpr double kMetadataWarningPeriod = 120.0;
constexpr double kMetadataCheckPeriod = 1.0;

// Prefix tests and map keys below compare plain text, so every path is brought to forward slashes
// first.
std::string Slashed(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// The closing slash keeps a prefix test from matching a sibling: "/t/App" would also match
// "/t/AppOld/x", but "/t/App/" does not. An empty folder stays empty, which StartsWith takes as no
// match.
std::string FolderText(const FilePath& folder) {
    std::string text = Slashed(folder.ToUTF8());
    if (!text.empty() && text.back() != '/')
        text += '/';
    return text;
}

// An empty prefix never matches; otherwise a folder that is not set would seem to contain every
// path.
bool StartsWith(std::string_view text, std::string_view prefix) {
    return !prefix.empty() && text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Assets of these types travel in the startup bundle with the scripts and shaders, provided they
// are also synchronisable.
bool IsDescriptorType(std::uint16_t type) {
    using namespace assettype;
    switch (type) {
    case kEffect:
    case kTexture:
    case kMaterial:
    case kSampler:
    case kLightProbeTexture:
    case kTextureArray:
    case kSkyAsset:
    case kBlendParameters:
    case kDepthStencilParameters:
        return true;
    default:
        return false;
    }
}

} // namespace

// ---- the bundle -------------------------------------------------------------------------

std::vector<std::shared_ptr<Asset>> ListStartupAssets(const FilePath& folder) {
    const std::string folderText = FolderText(folder);
    AssetSource* source = Assets::GetSourceForPath(folderText);
    if (!source)
        return {};
    // The source lists by paths relative to its root: with root "/app/" the folder "/app/Scripts/"
    // becomes "Scripts/". The folder that is the root itself becomes empty.
    const std::string root = FolderText(FilePath::FromUtf8(source->GetRoot()));
    std::string relative = StartsWith(folderText, root) ? folderText.substr(root.size()) : std::string();
    if (relative == "." || relative == "./" || relative == "/")
        relative.clear();
    std::vector<std::shared_ptr<Asset>> all = source->GetAssetsInFolder(relative);
    // The source keeps its assets by id: the path order makes the bundle the same on
    // every build of it.
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a->relativePath < b->relativePath; });
    std::vector<std::shared_ptr<Asset>> scripts, shaders, descriptors;
    for (auto& a : all) {
        if (!a || a->deleted || a->relativePath.find(".yq-thumbnails") != std::string::npos)
            continue;
        // With relative "Scripts/", the path "Scripts/ui/a.lua" becomes "ui/a.lua". The minimum
        // keeps substr from throwing when a path is shorter than the folder text.
        const std::string inFolder = a->relativePath.substr(std::min(relative.size(), a->relativePath.size()));
        if (a->type == assettype::kLuaFile) {
            // The comparison uses the path within the folder, so only a file directly in it is
            // left out; one of the same name in a subfolder is still bundled.
            if (inFolder != "apiEmmyKorvane.lua")
                scripts.push_back(a);
        } else if (a->type == assettype::kShaderFile) {
            shaders.push_back(a);
        } else if (IsDescriptorType(a->type) && IsSynchronisableAsset(a.get())) {
            descriptors.push_back(a);
        }
    }
    // Scripts come first, then shaders, then descriptors, with the path order kept inside each
    // group.
    scripts.insert(scripts.end(), shaders.begin(), shaders.end());
    scripts.insert(scripts.end(), descriptors.begin(), descriptors.end());
    return scripts;
}

// An entry is the sidecar, the path and the file's text, in that order, and a reader has to take
// them the same way. The sidecar is copied so that filling in id, type and name does not alter the
// asset.
void WriteBundleEntry(XFile& out, Asset& asset, const std::string& folderText) {
    ZmaFile sidecar = asset.sidecar;
    sidecar.id = asset.id;
    sidecar.type = asset.type;
    if (sidecar.name.empty())
        sidecar.name = asset.name;
    sidecar.XFileWrite(out);
    const std::string full = Slashed(asset.fullPath);
    // The path is relative to the bundle's folder, or to the source when the file lies outside
    // that folder.
    out.SaveString(StartsWith(full, folderText) ? full.substr(folderText.size()) : asset.relativePath);
    // The asset keeps its text once read: later bundles copy it from memory.
    static const std::string kNone;
    // A deleted or unreadable asset still writes an empty text, so the entries after it stay
    // aligned.
    out.SaveString(!asset.deleted && asset.EnsureFileData() ? asset.GetFileDataRef() : kNone);
}

std::shared_ptr<const StartupScriptsBundle> Server::GetStartupScriptsBundle(const FilePath& folder,
                                                                             std::int32_t scriptsVersion) {
    const std::string folderText = FolderText(folder);
    AssetSource* source = Assets::GetSourceForPath(folderText);
    // Read before the assets are listed: a change counted while the bundle is being built leaves
    // the older number in it, and the next call builds again.
    const auto changes = static_cast<std::int32_t>(source ? source->GetChangeCounter() : 0);
    // The cached bundle is reused only if folder, scripts version and change count all match.
    // There is one slot, so asking for two folders in turn rebuilds each time.
    if (startupBundle && startupBundle->folder == folderText && startupBundle->scriptsVersion == scriptsVersion &&
        startupBundle->assetChanges == changes)
        return startupBundle;
    const double start = yq::SteadyNowSeconds();
    const std::vector<std::shared_ptr<Asset>> assets = ListStartupAssets(folder);
    auto bundle = std::make_shared<StartupScriptsBundle>();
    bundle->folder = folderText;
    bundle->scriptsVersion = scriptsVersion;
    bundle->assetChanges = changes;
    bundle->fileCount = static_cast<std::int32_t>(assets.size());
    XFile raw;
    // The last raw size is a good guess for this one and spares the buffer from growing step by
    // step.
    raw.Data().reserve(lastBundleRawSize_);
    for (const auto& a : assets) {
        WriteBundleEntry(raw, *a, folderText);
        // The bundle also lists its descriptor assets by pointer, beside their text in the
        // payload.
        if (IsDescriptorType(a->type))
            bundle->syncAssets.push_back(a);
    }
    // No assets means an empty payload with compressed left unset. If compression fails the raw
    // bytes are used, so a reader must look at the flag first.
    if (!assets.empty()) {
        XFile packed;
        if (raw.Compress(packed, 5)) {
            bundle->compressed = true;
            bundle->payload = std::move(packed);
        } else {
            bundle->payload = raw;
        }
    }
    YQ_LOG_INFO("Startup scripts bundle: {} files, {} KB -> {} KB, built in {:.3f} s (scripts version {}, asset "
                "changes {}); reused by every client until a script or shader changes",
                bundle->fileCount, raw.Size() / 1024, bundle->payload.Size() / 1024, yq::SteadyNowSeconds() - start,
                scriptsVersion, changes);
    lastBundleRawSize_ = raw.Size();
    // Only the server's pointer is replaced; a caller still holding the previous bundle keeps it
    // alive.
    startupBundle = bundle;
    return bundle;
}

// ---- script metadata updates ------------------------------------------------------------

std::vector<std::shared_ptr<Asset>> Server::GetScriptMetadataDependencies(const FilePath& script, bool& missing) {
    missing = false;
    const std::string path = Slashed(script.ToUTF8());
    std::shared_ptr<Asset> asset = Assets::FindAssetByFullPath(path);
    if (!asset || asset->deleted) {
        YQ_LOG_WARN("Script metadata update: script asset '{}' is unavailable", path);
        missing = true;
        return {};
    }
    // Walks the references from the script outwards with an explicit stack, so a long chain cannot
    // exhaust the call stack.
    AssetLinkSet links;
    asset->CollectAssetRefs(links);
    std::vector<Guid> stack;
    for (const auto& [id, link] : links.Items())
        stack.push_back(id);
    std::unordered_set<Guid, GuidHash> visited;
    std::vector<std::shared_ptr<Asset>> out;
    while (!stack.empty()) {
        const Guid id = stack.back();
        stack.pop_back();
        // An id is handled once. If A refers to B and B back to A, the second visit to A ends here
        // and the walk terminates.
        if (id.IsNil() || !visited.insert(id).second)
            continue;
        std::shared_ptr<Asset> dep = Assets::FindAssetOnSide(id, true);
        if (!dep || dep->deleted) {
            YQ_LOG_WARN("Script metadata update: '{}' references unavailable asset {}", path, id.ToString());
            // The walk goes on after a missing asset, so the list can be partial; the caller must
            // look at the flag before using it.
            missing = true;
            continue;
        }
        if (IsSynchronisableAsset(dep.get()))
            out.push_back(dep);
        // References are followed even through an asset that is not itself synchronisable, since
        // what it refers to may be.
        AssetLinkSet inner;
        dep->CollectAssetRefs(inner);
        for (const auto& [innerId, link] : inner.Items())
            if (!innerId.IsNil() && visited.count(innerId) == 0)
                stack.push_back(innerId);
    }
    return out;
}

// Holds a script's metadata change back until its dependencies are available. Returns the time of
// the next check, or 0 for a file that is not Lua.
double Server::QueueScriptMetadataUpdate(const FilePath& script) {
    if (script.GetExtensionLower() != "lua")
        return 0;
    const double now = Now();
    PendingScriptMetadataUpdate entry;
    entry.path = script;
    entry.dependencies = GetScriptMetadataDependencies(script, entry.missingDependencies);
    entry.queuedAt = now;
    entry.nextWarningAt = now + kMetadataWarningPeriod;
    entry.nextCheckAt = now + kMetadataCheckPeriod;
    // Keyed by path: another change to the same script replaces the waiting entry, with fresh
    // dependencies and a new start time.
    pendingMetadataUpdates[Slashed(script.ToUTF8())] = std::move(entry);
    return now + kMetadataCheckPeriod;
}

// An entry passes three gates in turn: its dependencies are found, those from Common Assets are
// copied into the tessary, and each connected client confirms them. One that stops at a gate stays
// queued and is tried again on the next call.
void Server::UpdatePendingScriptMetadataUpdates() {
    const double now = Now();
    std::vector<std::string> done;
    for (auto& [key, e] : pendingMetadataUpdates) {
        if (e.missingDependencies) {
            // The search is repeated at most once per check period, however often this method
            // runs. An entry found complete goes on in the same pass.
            if (now >= e.nextCheckAt) {
                e.dependencies = GetScriptMetadataDependencies(e.path, e.missingDependencies);
                e.nextCheckAt = now + kMetadataCheckPeriod;
            }
            if (e.missingDependencies) {
                if (now >= e.nextWarningAt) {
                    YQ_LOG_WARN("Script metadata update: still waiting for unavailable dependencies of '{}' after "
                                "{:.0f} seconds",
                                key, now - e.queuedAt);
                    e.nextWarningAt = now + kMetadataWarningPeriod;
                }
                continue;
            }
        }
        // Local sources hold every file they list: no payload wait.
        bool imported = true;
        for (auto& dep : e.dependencies) {
            AssetSource* source = dep ? dep->GetSource() : nullptr;
            if (!source || source->GetName() != "Common Assets")
                continue;
            std::shared_ptr<Asset> copy = Assets::CopyAssetToTessary(dep);
            if (!copy) {
                YQ_LOG_WARN("Script metadata update: could not import Common Assets dependency '{}' into the tessary",
                            dep->relativePath);
                imported = false;
                continue;
            }
            // The copy takes the place of the original in the list, so the delivery step sends the
            // copy. Copies made before another import fails are kept for the next try.
            dep = std::move(copy);
        }
        if (!imported)
            continue;
        bool delivered = true;
        // The client list is read anew on each call, so a client that joins during the wait must
        // confirm too. With no clients the flag stays true and the change is released at once.
        for (std::uint64_t id : clientIds) {
            auto context = GetClientContext(id);
            if (!context)
                continue;
            for (const auto& dep : e.dependencies) {
                // Queued on each pass until the confirmation arrives, and for all dependencies
                // rather than stopping at the first one not confirmed.
                context->GetAssetSync().QueueAsset(dep, true);
                if (!context->GetAssetSync().PeerConfirmed(dep->id))
                    delivered = false;
            }
        }
        if (!delivered)
            continue;
        // Only the key is noted here; erasing the entry inside the range loop would invalidate the
        // iterator the loop stands on.
        done.push_back(key);
    }
    for (const std::string& key : done) {
        auto it = pendingMetadataUpdates.find(key);
        if (it == pendingMetadataUpdates.end())
            continue;
        // Copied because the erase destroys the entry that owns the path.
        const FilePath path = it->second.path;
        pendingMetadataUpdates.erase(it);
        QueueMetadataScriptChange(path);
    }
}

// A tessary script is marked as changed by its path. A script elsewhere forces a Lua reset after
// the short delay, and one under the UI folder is also announced to the clients.
void Server::QueueMetadataScriptChange(const FilePath& script) {
    const std::string text = Slashed(script.ToUTF8());
    if (StartsWith(text, tessaryFolderText)) {
        MarkLuaFileChanged(text, 0);
        return;
    }
    luaChangeDelay = kScriptChangeDelay;
    // Sets one bit and keeps the others that may already be requested.
    forceLuaReset |= 1;
    const std::string appData = FolderText(env_.appDataFolder);
    if (StartsWith(text, appData + "UI/"))
        AddNewUIFileForClients(text.substr(appData.size()));
}

// ---- watched file changes -------------------------------------------------------------

void Server::OnFileChanged(const FileSystemWatcher::Event& event) {
    // The watcher reports a rename under its old path, with the new one beside it.
    const bool rename = event.action == FileSystemWatcher::Renamed;
    const FilePath& path = rename ? event.newPath : event.path;
    const std::string text = Slashed(path.ToUTF8());
    const std::string ext = path.GetExtensionLower();
    if (ext == "zma") {
        // "Main.lua.zma" loses its four last characters and becomes "Main.lua". A sidecar of
        // another kind, such as "a.png.zma", is turned away by the queue's extension check.
        if (event.action != FileSystemWatcher::Removed)
            QueueScriptMetadataUpdate(FilePath::FromUtf8(text.substr(0, text.size() - 4)));
        return;
    }
    const std::string appData = FolderText(env_.appDataFolder);
    const bool inTessary = StartsWith(text, tessaryFolderText);
    // Outside the app data folder, only files that are both in the tessary and under the persist
    // folder matter.
    if (!StartsWith(text, appData)) {
        const std::string persist = FolderText(env_.persistFolder);
        if (inTessary && StartsWith(text, persist))
            OnTessaryFileChanged(event);
        return;
    }
    const bool isLua = ext == "lua";
    const std::string uiFolder = appData + "UI/";
    const std::string sysFolder = FolderText(scriptSysFolder);
    // Tested before the tessary branch, so a system script is marked as one even when the tessary
    // folder also contains it.
    if (isLua && !StartsWith(text, uiFolder) && StartsWith(text, sysFolder)) {
        MarkLuaFileChanged(text, 1);
        return;
    }
    if (inTessary) {
        OnTessaryFileChanged(event);
        return;
    }
    // A removed UI file is ignored; new, changed and renamed ones force a reset and are announced
    // by a path such as "UI/a.lua".
    if (isLua && StartsWith(text, uiFolder) && event.action != FileSystemWatcher::Removed) {
        forceLuaReset |= 1;
        luaChangeDelay = kScriptChangeDelay;
        AddNewUIFileForClients(text.substr(appData.size()));
    }
}

void Server::OnTessaryFileChanged(const FileSystemWatcher::Event& event) {
    const bool rename = event.action == FileSystemWatcher::Renamed;
    const FilePath& path = rename ? event.newPath : event.path;
    const std::string text = Slashed(path.ToUTF8());
    const std::string ext = path.GetExtensionLower();
    if (ext == "lua") {
        // A removed script, or one renamed from another Lua name, leaves an old name behind and is
        // marked with 1. An editor that saves by renaming "a.tmp" to "a.lua" counts as an ordinary
        // change and is marked with 0.
        const bool full = event.action == FileSystemWatcher::Removed ||
                          (rename && event.path.GetExtensionLower() == "lua");
        MarkLuaFileChanged(text, full ? 1 : 0);
        return;
    }
    if (event.action == FileSystemWatcher::Removed || ext == "zma" || !FileSystem::IsFile(path))
        return;
    // This is a deadline for the registry to learn of the file, not a waiting time:
    // UpdateAssetMirror sends a known asset on its next run. Another change to the same file moves
    // the deadline on.
    assetMirrorQueue[text] = Now() + kAssetCheckDelay;
}

void Server::UpdateAssetMirror() {
    if (assetMirrorQueue.empty())
        return;
    // Nothing waits for clients that may come later: they get the files when they join.
    if (clientContexts.empty()) {
        assetMirrorQueue.clear();
        return;
    }
    const double now = Now();
    // The iterator advances through erase or next inside the body, because entries are removed
    // during the walk.
    for (auto it = assetMirrorQueue.begin(); it != assetMirrorQueue.end();) {
        std::shared_ptr<Asset> asset = Assets::FindAssetByFullPath(it->first);
        if (!asset || asset->deleted) {
            // The registry may not have seen the file yet; give up after the deadline.
            it = now > it->second ? assetMirrorQueue.erase(it) : std::next(it);
            continue;
        }
        // An asset that clients do not synchronise is dropped from the queue without being sent.
        if (IsSynchronisableAsset(asset.get())) {
            YQ_LOG_INFO("asset mirror: syncing tessary asset '{}' to {} client(s)", asset->relativePath,
                        clientContexts.size());
            for (std::uint64_t id : clientIds)
                if (auto context = GetClientContext(id))
                    context->GetAssetSync().QueueAsset(asset, true);
        }
        it = assetMirrorQueue.erase(it);
    }
}

void Server::PushChangedScriptsToClients() {
    for (const std::string& path : scriptsToPush) {
        if (!StartsWith(path, tessaryFolderText))
            continue;
        // With the tessary at "/t/", "/t/Scripts/a.lua" is queued as "Scripts/a.lua", which does
        // not depend on where the server keeps its files.
        const std::string relative = path.substr(tessaryFolderText.size());
        for (auto& [id, context] : clientContexts)
            if (context)
                context->AddPendingScriptFile(relative);
    }
    // Cleared even when no client is connected or a path was skipped, so each change is offered
    // once, to the clients present now.
    scriptsToPush.clear();
}

// The path is relative to the app data folder, as both callers cut it, and goes only to clients
// connected at this moment.
void Server::AddNewUIFileForClients(const std::string& relativePath) {
    for (auto& [id, context] : clientContexts)
        if (context)
            context->AddNewUIFile(relativePath);
}

} // namespace yq::studio
