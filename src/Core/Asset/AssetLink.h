#pragma once
// AssetLink: a reference to an asset by id, with the asset it last resolved to cached
// and the asset type it expects (never used to filter resolution). Registered as the
// plain value type "AssetLink" (136). A cached asset stays until it is seen deleted
// (or, for the side-filtered forms, its source does not serve that side); then the
// registry is searched again in its order of precedence. AssetLinkSet collects the
// links that values refer to, one per id.
//
// Binary record: u16 136, u16 version 2, the asset id (XFile Guid form), u16 required
// asset type; version 0 and 1 records carry one short text after the id that readers
// drop. XNode form: children "id" (32-digit text) and "type" (the asset type's name).

#include "Core/Guid.h"
#include "Core/YQAny.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace yq {

class Asset;
class XFile;
class XNode;

class AssetLink {
public:
    std::shared_ptr<Asset> asset; // cached asset; null when unresolved
    Guid id;                      // all zero: no asset
    uint16_t assetType = 0;       // expected asset type id; 0 for any (never filters resolution)

    AssetLink() = default;
    // A link to the asset: its id and its type, the asset cached. Null: an empty link.
    explicit AssetLink(std::shared_ptr<Asset> a);

    void Clear();
    // The cached asset unless it was deleted, else the first live asset with the id in
    // the registry's order (null when none, or for a zero id).
    Asset* GetAsset();
    // The same among the sources serving that side (true: server, false: client); a
    // cached asset of a source not serving the side is dropped first.
    Asset* GetAsset(bool server);
    AssetLink& Refresh();
    AssetLink& Refresh(bool server);
    // Refresh(onServer) and the cached asset as a shared pointer.
    std::shared_ptr<Asset> Resolve(bool onServer);
    // The id is set and nothing resolves for it.
    bool IsMissing();
    // GetAsset() as a shared pointer.
    std::shared_ptr<Asset> GetAssetShared();
    // The type name of the expected type ("Unknown" for 0).
    std::string GetTypeName() const;
    // The resolved asset's name, empty when nothing resolves.
    std::string GetAssetName();
    // A script's assignment: nil empties the link (its type stays); anything else must be
    // an asset of the link's type (through Lua::GetAssetArg), else the conversion error
    // is thrown and the link is left as it was.
    void SetAssetFromLua(const lua::LuaRef& value);

    // Binds the Lua class "AssetLink" and makes the "Asset" class callable as a link maker.
    static void LuaReg(lua_State* L);

    // Equal ids; ordered by the id's first word, then its second, unsigned.
    friend bool operator==(const AssetLink& a, const AssetLink& b) { return a.id == b.id; }
    friend bool operator<(const AssetLink& a, const AssetLink& b) { return a.id < b.id; }

    void XFileWrite(XFile& out) const;
    // Throws the XFile errors (type, version, short data).
    void XFileRead(XFile& in);
    void XSer(XNode& node);
};

// The links that values refer to, ordered and unique by id; the first link added for an
// id stays. Links of unknown or missing assets stay in the set. `Add` leaves empty links
// out; `Insert` keeps them too (a component's empty slot is a reference of its own, under
// the all-zero id), so readers of a set that can hold one skip the zero id themselves
// where they look assets up.
class AssetLinkSet {
public:
    void Add(const AssetLink& link);
    void Insert(const AssetLink& link) { byId_.emplace(link.id, link); }
    bool Contains(const Guid& id) const { return byId_.count(id) != 0; }
    size_t Size() const { return byId_.size(); }
    const std::map<Guid, AssetLink>& Items() const { return byId_; }

private:
    std::map<Guid, AssetLink> byId_;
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
