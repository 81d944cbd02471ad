#pragma once
// AssetLink: a reference to an asset by id, with the asset it last resolved to cached
// and optionally the asset type it must have. Registered as the plain value type
// "AssetLink" (136). AssetLinkSet collects the assets that values refer to.
//
// Binary record: u16 136, u16 version 2, the asset id (XFile Guid form), u16 required
// asset type; version 0 and 1 records carry one short text after the id that readers
// drop. XNode form: children "id" (32-digit text) and "type" (the asset type's name).

#include "Core/Guid.h"
#include "Core/YQAny.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace yq {

class Asset;
class XFile;
class XNode;

class AssetLink {
public:
    std::shared_ptr<Asset> asset; // cached asset; null when unresolved
    Guid id;                      // all zero: no asset
    uint16_t assetType = 0;       // required asset type id; 0 when none is required

    AssetLink() = default;
    // A link to the asset: its id and its type, the asset cached.
    explicit AssetLink(std::shared_ptr<Asset> a);

    // Drops a cached asset marked deleted; with a non-zero id and nothing cached,
    // looks the asset up again among the loaded assets.
    AssetLink& Refresh();
    // Like Refresh, and also drops a cached asset its source does not serve on that
    // side. Returns the cached asset (null when nothing resolves).
    std::shared_ptr<Asset> Resolve(bool onServer);
    // The id is set and nothing resolves for it.
    bool IsMissing();

    void XFileWrite(XFile& out) const;
    // Throws the XFile errors (type, version, short data).
    void XFileRead(XFile& in);
    void XSer(XNode& node);
};

// Assets referred to by values, ordered by id; each asset once.
class AssetLinkSet {
public:
    void Add(const std::shared_ptr<Asset>& asset);
    bool Contains(const Guid& id) const { return byId_.count(id) != 0; }
    size_t Size() const { return byId_.size(); }
    const std::map<Guid, std::shared_ptr<Asset>>& Items() const { return byId_; }

private:
    std::map<Guid, std::shared_ptr<Asset>> byId_;
};

// Fills the record of type 136 "AssetLink" (value type: construct, destroy, copy,
// binary and XNode forms, asset references) and of 137 "BufAssetLink", an array of
// links (construct, destroy, copy, XNode form as children "v", asset references of
// every element). Registered records are left alone. The
// Lua slots come from RegisterAssetLinkLua (Core/Script/LuaAssetArgs.h), which keeps
// this module free of the Lua binding layer.
void RegisterAssetLinkType();

YQ_NATIVE_TYPE(AssetLink, 136);
YQ_NATIVE_TYPE(std::vector<AssetLink>, 137); // "BufAssetLink"

} // namespace yq
