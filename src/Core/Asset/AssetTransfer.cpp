/*
 * Fills one transfer-list row from an asset and keeps the client's bounded, duplicate-free list of
 * requested ids.
 */
#include "Core/Asset/AssetTransfer.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetSource.h"
#include "Core/File/FilePath.h"
#include "Core/File/FileSystem.h"
#include "Core/Thread/Logging.h"

namespace yq {

void FillAssetTransferEntry(const std::shared_ptr<Asset>& asset, AssetTransferEntry& entry) {
    if (!asset)
        return;
    entry.guid = asset->id;
    entry.name = asset->name;
    entry.assetType = asset->type;
    if (const AssetSource* source = asset->GetSource()) {
        entry.sourceName = source->GetName();
        // The file system's failure value -1 is kept as the all-ones size.
        entry.size = static_cast<uint64_t>(FileSystem::GetFileSize(FilePath::FromUtf8(asset->fullPath)));
    }
}

bool AssetRequestList::Request(const Guid& id) {
    // A nil or repeated id counts as success even when the list is full, so false means one thing:
    // a new id was turned away.
    if (id.IsNil() || requested.count(id))
        return true;
    if (order.size() >= kMaxRequests) {
        if (!capLogged)
            YQ_LOG_WARN("AssetRequestList: asset {} not requested: {} assets are requested already (at most {})",
                        id.ToString(), order.size(), kMaxRequests);
        capLogged = true;
        return false;
    }
    // The map answers the duplicate test and the vector keeps the request order; here both grow
    // together.
    requested[id] = true;
    order.push_back(id);
    return true;
}

} // namespace yq
