// The Lua classes Asset and AssetLink. Scripts only ever hold a shared asset or a copy
// of a link; every value a script passes where an asset is expected goes through
// Lua::GetAssetArg, so the conversion rules and their error texts are one.

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"
#include "Core/Asset/Assets.h"
#include "Core/CoreTypes.h"
#include "Core/Script/LuaAssetArgs.h"
#include "Core/Script/LuaClass.h"
#include "Core/Script/Script.h"
#include "Core/YQType.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace yq {

namespace {

// Stores `asset` at t[index] for the table on top of the stack.
void SetIndexedAsset(lua_State* L, lua_Integer index, const std::shared_ptr<Asset>& asset) {
    lua::Push(L, asset);
    lua_rawseti(L, -2, index);
}

// The asset's links for a script's query. A value that cannot be loaded (a damaged
// file) raises from its load; here the asset then gives only the links of its script
// metadata, which are collected first, so one bad file never breaks a query.
void CollectLinksForQuery(Asset& asset, AssetLinkSet& links) {
    try {
        asset.CollectAssetRefs(links);
    } catch (const std::exception&) {
    }
}

lua::StackReturn ReferencedAssets(lua_State* L, Asset& self) {
    AssetLinkSet links;
    CollectLinksForQuery(self, links);
    luaL_checkstack(L, 3, "GetReferencedAssets");
    lua_createtable(L, static_cast<int>(links.Size()), 0);
    lua_Integer next = 1;
    for (const auto& [id, link] : links.Items()) {
        if (std::shared_ptr<Asset> found = Assets::FindAsset(id))
            SetIndexedAsset(L, next++, found);
    }
    return lua::StackReturn{1};
}

lua::StackReturn ReferencedAssetsAndTypes(lua_State* L, Asset& self) {
    AssetLinkSet links;
    CollectLinksForQuery(self, links);
    luaL_checkstack(L, 4, "GetReferencedAssetsAndTypes");
    lua_createtable(L, static_cast<int>(links.Size()), 0);
    lua_Integer next = 1;
    for (const auto& [id, link] : links.Items()) {
        lua_createtable(L, 2, 0);
        if (std::shared_ptr<Asset> found = Assets::FindAsset(id))
            SetIndexedAsset(L, 1, found);
        lua_pushstring(L, YQTypeGetName(link.assetType));
        lua_rawseti(L, -2, 2);
        lua_rawseti(L, -2, next++);
    }
    return lua::StackReturn{1};
}

lua::StackReturn AssetsReferencing(lua_State* L, Asset&, const lua::LuaRef& target) {
    const std::shared_ptr<Asset> wanted = Lua::GetAssetArg(target, 0);
    luaL_checkstack(L, 3, "GetAssetsReferencingAsset");
    lua_createtable(L, 0, 0);
    lua_Integer next = 1;
    for (const std::shared_ptr<Asset>& asset : Assets::GetAllAssets()) {
        if (!asset || asset->deleted || !asset->CanReferenceAssets()) continue;
        AssetLinkSet links;
        CollectLinksForQuery(*asset, links);
        // A set can hold the all-zero id of an empty slot; no asset is found under it.
        if (!wanted->id.IsNil() && links.Contains(wanted->id)) SetIndexedAsset(L, next++, asset);
    }
    return lua::StackReturn{1};
}

// The makers shared by the AssetLink class and the callable Asset class.
AssetLink MakeEmptyLink() { return AssetLink{}; }
AssetLink MakeTypedLink(const std::string& typeName) {
    AssetLink link;
    link.assetType = YQTypeFindByName(typeName.c_str());
    return link;
}
AssetLink MakeLinkTo(const lua::LuaRef& value) { return AssetLink(Lua::GetAssetArg(value, 0)); }

// Equality of two links by id; anything that is not a link is unequal (an Asset
// compared with a link must not raise).
bool LinksEqual(lua_State* L, const lua::LuaRef& a, const lua::LuaRef& b) {
    luaL_checkstack(L, 2, "AssetLink.__eq");
    a.Push(L);
    b.Push(L);
    const AssetLink* la = lua::UsertypeTraits<AssetLink>::TryGet(L, -2);
    const AssetLink* lb = lua::UsertypeTraits<AssetLink>::TryGet(L, -1);
    lua_pop(L, 2);
    return la && lb && *la == *lb;
}

} // namespace

void Asset::LuaReg(lua_State* L) {
    LuaClass<Asset> cls(L, "Asset", LuaSides::Both);
    cls.Readonly("name : string", "Filename without extension.", [](const Asset& a) { return a.name; });
    cls.Readonly("id : string",
                 "Asset GUID as a hex string. Stable across renames and moves; use it to reference an asset durably.",
                 [](const Asset& a) { return a.id.ToString(); });
    cls.Readonly("type : int", "Asset type as YQType integer.",
                 [](const Asset& a) { return static_cast<lua_Integer>(a.type); });
    cls.Readonly("typeStr : string", "Asset type as a string.",
                 [](const Asset& a) { return std::string(YQTypeGetName(a.type)); });
    cls.Readonly("deleted : bool", "True if the asset has been deleted.", [](const Asset& a) { return a.deleted; });
    cls.Readonly("filepath : string", "Absolute file path of the asset.", [](const Asset& a) { return a.fullPath; });
    cls.Readonly("relpath : string", "File path relative to the asset source root (no user-specific base path).",
                 [](const Asset& a) { return a.relativePath; });
    cls.Readonly("canReferenceAssets : bool", "True if this asset type can reference other assets.",
                 [](const Asset& a) { return a.CanReferenceAssets(); });
    // No source of this program lists remote files.
    cls.Readonly("cloud : bool",
                 "True if the asset comes from a cloud (S3) source - its file may still need downloading "
                 "(IsDownloaded/Download).",
                 [](const Asset&) { return false; });
    cls.Readonly(
        "fileSize : integer",
        "Payload file size in bytes - from disk when downloaded, from the cloud (S3) listing otherwise (0 if unknown).",
        [](const Asset& a) { return static_cast<lua_Integer>(a.GetFileSize()); });
    cls.Readonly("lastModified : integer",
                 "Payload modification date in Unix milliseconds; cloud listing date for cloud assets, local file date "
                 "otherwise (0 if unknown).",
                 [](const Asset& a) { return static_cast<lua_Integer>(a.GetLastModified()); });
    cls.Fn("GetReferencedAssets", {{}, {"Asset[]"}, "Returns table of Assets referenced by this asset."},
           &ReferencedAssets);
    cls.Fn("GetReferencedAssetsAndTypes",
           {{}, {"table"}, "Returns table of {Asset, type} pairs for all referenced assets."},
           &ReferencedAssetsAndTypes);
    cls.Fn("GetAssetsReferencingAsset",
           {{"asset : Asset"},
            {"Asset[]"},
            "Returns all assets that reference the given asset (an Asset or AssetLink; anything else is a Lua error). "
            "Assets "
            "must be loaded to detect references."},
           &AssetsReferencing);
    // Member functions, so a '.' call gets the binding layer's 'self' error.
    cls.Fn("IsDownloaded",
           {{},
            {"boolean"},
            "True if the asset's payload file is available locally. Assets from cloud (S3) sources may be listed "
            "before their "
            "file is downloaded."},
           &Asset::IsDownloaded);
    cls.Fn("Download",
           {{},
            {},
            "Starts the background download of the asset's payload file (no-op if downloaded or downloading). Poll "
            "IsDownloaded/DownloadProgress."},
           &Asset::Download);
    cls.Fn("IsDownloading", {{}, {"boolean"}, "True while the asset's payload file is queued or downloading."},
           &Asset::IsDownloading);
    cls.Fn("DownloadFailed",
           {{}, {"boolean"}, "True if the last download attempt failed. Retry by calling Download() again."},
           &Asset::DownloadFailed);
    cls.Fn("DownloadProgress", {{}, {"number"}, "Download progress 0..1, 1 when downloaded."},
           &Asset::GetDownloadProgress);
    cls.Register();
}

std::shared_ptr<Asset> AssetLink::GetAssetShared() {
    return GetAsset() != nullptr ? asset : nullptr;
}

std::string AssetLink::GetTypeName() const { return YQTypeGetName(assetType); }

std::string AssetLink::GetAssetName() {
    const Asset* a = GetAsset();
    return a ? a->name : std::string();
}

void AssetLink::SetAssetFromLua(const lua::LuaRef& value) {
    if (value.State() == nullptr || value.IsNil()) {
        asset.reset();
        id = Guid();
        return;
    }
    // Throws before anything changes.
    *this = AssetLink(Lua::GetAssetArg(value, assetType));
}

void AssetLink::LuaReg(lua_State* L) {
    LuaClass<AssetLink> cls(L, "AssetLink", LuaSides::Both);
    // "new" takes no argument but the class itself (a ':' call).
    lua::PushOverloads<1>(L, &MakeEmptyLink, [](lua_State* S, const lua::LuaRef& c) {
        luaL_checkstack(S, 2, "AssetLink.new");
        c.Push(S);
        lua_getglobal(S, "AssetLink");
        const bool isClass = lua_rawequal(S, -1, -2) != 0;
        lua_pop(S, 2);
        if (!isClass)
            throw std::runtime_error("AssetLink.new takes no arguments");
        return AssetLink{};
    });
    cls.Type()->Core().SetMemberFromTop("new");
    cls.Ctor({{{}, {"AssetLink"}, ""},
              {{"assetType : string"}, {"AssetLink"}, "Creates an empty link expecting the given asset type."},
              {{"asset : Asset"},
               {"AssetLink"},
               "Creates a link pointing to the given asset (an Asset or AssetLink; anything else is a Lua error)."}},
             &MakeEmptyLink, &MakeTypedLink, &MakeLinkTo);
    cls.Prop(
        "asset : Asset",
        "Linked asset, or nil if none assigned. Setting nil clears the link; anything else must be an Asset or "
        "AssetLink of the link's type (a Lua error otherwise).",
        [](AssetLink& l) { return l.GetAssetShared(); },
        [](AssetLink& l, const lua::LuaRef& v) { l.SetAssetFromLua(v); });
    cls.Readonly("assetType : string : readonly", "Required asset type string (e.g. 'AudioFile', 'Texture').",
                 [](const AssetLink& l) { return l.GetTypeName(); });
    cls.Readonly("assetName : string : readonly", "Name of the linked asset, or empty if it can't be resolved locally.",
                 [](AssetLink& l) { return l.GetAssetName(); });
    cls.Readonly("isMissing : bool : readonly",
                 "Returns true if the linked asset is missing - Id is not null but asset cannot be found.",
                 [](AssetLink& l) { return l.IsMissing(); });
    // Not in the record: the link's text form, equality by id and its order.
    cls.Op("__tostring", {}, [](const AssetLink& l) { return "AssetLink(" + l.GetTypeName() + ")"; });
    cls.Op("__eq", {}, &LinksEqual);
    cls.Op("__lt", {}, [](const AssetLink& a, const AssetLink& b) { return a < b; });
    cls.Register();

    // Calling the Asset class makes links: the class table's own metatable gets the
    // makers (raw access, so a protected metatable does not hide it).
    luaL_checkstack(L, 3, "AssetLink::LuaReg");
    lua_getglobal(L, "Asset");
    if (lua_getmetatable(L, -1)) {
        lua::PushOverloads<2>(L, &MakeEmptyLink, &MakeTypedLink, &MakeLinkTo);
        lua_setfield(L, -2, "__call");
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
}

} // namespace yq
