#pragma once
// Assets passed to bound functions: scripts may pass an Asset object or an AssetLink
// (a reference by id). GetAssetArg turns one argument into the shared asset, insisting
// on an asset type when asked, and raises a uniform error otherwise; GetAssetFromObj is
// the lenient step beneath it.

#include "Core/Script/LuaRef.h"

#include <cstdint>
#include <memory>

namespace yq {

class Asset;

namespace Lua {

// The asset held by an Asset object, or the asset an AssetLink resolves to after
// refreshing the link; null for anything else. Raises nothing.
std::shared_ptr<Asset> GetAssetFromObj(const lua::LuaRef& value);

// The asset of an argument; `assetType` 0 accepts any asset type. Throws
// std::runtime_error "expected a <type> Asset" / "expected an Asset" followed by the
// reason: ", got nil", ", got a deleted asset", ", got a <type> Asset", ", got an
// AssetLink that resolves to no asset (empty, or not synced yet)" or ", got <type name>".
std::shared_ptr<Asset> GetAssetArg(const lua::LuaRef& value, std::uint16_t assetType);

} // namespace Lua

// Sets the Lua slots of the "AssetLink" record (a userdata holding a copy of the link;
// read back only from such a userdata). Call after RegisterAssetLinkType.
void RegisterAssetLinkLua();

} // namespace yq
