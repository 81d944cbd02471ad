// The initial asset sync: the world's asset list from the server's Hello, the account
// of what is cached and what is still missing, completion and the stall rule, and the
// release of the client cache's loaded resources.

#include "Studio/Client/Client.h"

#include "Render/RenderStats.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetSource.h"
#include "Core/Asset/Assets.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaState.h"
#include "Core/Thread/Logging.h"
#include "Scene/Scene.h"

namespace yq::studio {

namespace {

// The sources the client registers at construction: the assets it may already hold.
constexpr const char* kClientSources[] = {"Tessary-Client", "Common Assets-Client", "Client Cache"};

double Megabytes(std::uint64_t bytes) { return static_cast<double>(bytes) / 1048576.0; }

} // namespace

void Client::BeginInitialAssetSync(XFile& in) {
    // Each entry is a Guid and a u64 size: the count cannot claim more than the bytes left.
    const std::uint32_t count = in.Load<std::uint32_t>();
    if (count > in.Remaining() / 24)
        XFile::ThrowLoadFailed();
    mInitialAssetCount = count;
    mInitialAssetBytes = 0;
    mCachedAssetCount = 0;
    mCachedAssetBytes = 0;
    // The server names what the client fetches: beyond the request cap the ids are
    // neither requested nor awaited (their assets load when they arrive another way).
    std::uint64_t notRequested = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        Guid id;
        yq::XFileRead(in, id);
        const std::uint64_t size = in.Load<std::uint64_t>();
        mInitialAssetBytes += size;
        std::shared_ptr<Asset> found;
        for (const char* source : kClientSources) {
            found = Assets::FindAssetInSource(id, source);
            if (found && !found->deleted)
                break;
            found.reset();
        }
        if (found && found->GetFileSize() >= 0 && static_cast<std::uint64_t>(found->GetFileSize()) == size) {
            ++mCachedAssetCount;
            mCachedAssetBytes += size;
        } else if (mAssetRequests.size() >= AssetRequestList::kMaxRequests) {
            if (mMissingAssets.count(id) == 0)
                ++notRequested;
        } else if (mMissingAssets.emplace(id, size).second) {
            mAssetRequests.push_back(id);
        }
    }
    if (notRequested != 0)
        YQ_LOG_WARN("Initial asset sync: {} missing asset(s) of the server's list not requested: at most {} are "
                    "requested at once",
                    notRequested, AssetRequestList::kMaxRequests);
    if (mMissingAssets.empty())
        LogInitialAssetSyncStats();
    mLastAssetProgress = Now();
    mAssetRequestsReady = true;
}

void Client::OnAssetSyncedIn(const std::shared_ptr<Asset>& asset) {
    if (!asset)
        return;
    if (asset->type == 1016)
        ScheduleShaderReload(kShaderReloadDelay);
    if (mMissingAssets.erase(asset->id) != 0) {
        mLastAssetProgress = Now();
        if (mMissingAssets.empty())
            FinishInitialAssetSync(false);
    }
    // Scripts whose file or variables name the asset see it from now on, before the
    // scripts' own callback hears of it.
    if (mScene)
        mScene->OnAssetSynced(asset->id);
    if (mLuaState->IsOpen())
        mLuaState->CallCallback("onAssetSyncedIn", [&asset](lua_State* L) {
            lua::Push(L, asset);
            return 1;
        });
}

void Client::CheckInitialAssetSyncStall() {
    if (mMissingAssets.empty() || assetSync_->GetIncomingTransferCount() != 0)
        return;
    if (Now() - mLastAssetProgress > 25.0)
        FinishInitialAssetSync(true);
}

void Client::FinishInitialAssetSync(bool stalled) {
    if (stalled) {
        std::string list;
        std::uint64_t bytes = 0;
        for (const auto& [id, size] : mMissingAssets) {
            if (!list.empty())
                list += ", ";
            list += id.ToString();
            bytes += size;
        }
        YQ_LOG_WARN("Initial asset sync stalled; starting the session without {} asset(s), {} bytes: {}",
                    mMissingAssets.size(), bytes, list);
        mMissingAssets.clear();
    } else {
        LogInitialAssetSyncStats();
    }
    if (GetShaderReloadAt() != 0)
        ScheduleShaderReload(kShaderReloadDelay);
    if (mLuaState->IsOpen())
        mLuaState->CallCallback("onInitialAssetSyncDone", [stalled](lua_State* L) {
            lua_pushboolean(L, stalled ? 0 : 1);
            return 1;
        });
}

void Client::LogInitialAssetSyncStats() {
    const std::uint32_t syncedCount =
        mInitialAssetCount >= mCachedAssetCount ? mInitialAssetCount - mCachedAssetCount : 0;
    const std::uint64_t syncedBytes =
        mInitialAssetBytes >= mCachedAssetBytes ? mInitialAssetBytes - mCachedAssetBytes : 0;
    YQ_LOG_INFO("Initial asset sync ({} assets, {:.1f} MB): cached {} assets ({:.1f} MB), synced {} assets ({:.1f} MB)",
                mInitialAssetCount, Megabytes(mInitialAssetBytes), mCachedAssetCount, Megabytes(mCachedAssetBytes),
                syncedCount, Megabytes(syncedBytes));
}

bool Client::IsUploadingFiles() const { return assetSync_->IsBusy(); }

namespace {

// The renderer's live GPU textures and their bytes, as its last published statistics
// snapshot holds them (0 without a renderer).
std::pair<std::uint64_t, std::uint64_t> GpuTextureFigures() {
    render::RenderStatsHub* hub = Client::Shell().renderStats ? Client::Shell().renderStats() : nullptr;
    const std::shared_ptr<const render::RenderStatsSnapshot> snap = hub ? hub->GetSnapshot() : nullptr;
    std::uint64_t count = 0, bytes = 0;
    if (snap) {
        for (std::uint32_t c : snap->resources.textureCount)
            count += c;
        for (std::uint64_t b : snap->resources.textureBytes)
            bytes += b;
    }
    return {count, bytes};
}

} // namespace

void Client::ReleaseClientCacheResources() {
    AssetSource* source = Assets::GetSource("Client Cache");
    if (source == nullptr)
        return;
    const auto [texturesBefore, bytesBefore] = GpuTextureFigures();
    std::uint64_t count = 0, cpuBytes = 0;
    for (const std::shared_ptr<Asset>& asset : source->GetAllAssets()) {
        if (!asset || !asset->value.HasValue())
            continue;
        const std::int64_t bytes = asset->value.GetMemoryUsage();
        cpuBytes += bytes > 0 ? static_cast<std::uint64_t>(bytes) : 0;
        asset->ReleaseFileData();
        asset->ReleaseValue();
        ++count;
    }
    // The GPU side frees released textures at the renderer's next frame boundary, and
    // the figures come from its last published snapshot: what this call can see is the
    // difference since that snapshot, never below 0.
    const auto [texturesAfter, bytesAfter] = GpuTextureFigures();
    const std::uint64_t textures = texturesBefore > texturesAfter ? texturesBefore - texturesAfter : 0;
    const std::uint64_t gpuBytes = bytesBefore > bytesAfter ? bytesBefore - bytesAfter : 0;
    YQ_LOG_INFO("Client Cache: released {} loaded resources ({} CPU bytes, {} GPU textures / {} GPU bytes); "
                "persistent files remain cached",
                count, cpuBytes, textures, gpuBytes);
}

} // namespace yq::studio
