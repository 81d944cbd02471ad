/*
 * Turns script values into shared assets and fills the Lua slots of the AssetLink type record.
 * GetAssetArg leaves the lookup to GetAssetFromObj and, when that yields null, inspects the value
 * again only to word the error. Both userdata helpers push the referenced value on its own state's
 * stack and pop it before returning, so the stack stays level.
 */
#include "Core/Script/LuaAssetArgs.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"
#include "Core/CoreTypes.h"
#include "Core/Script/CoreTypesLua.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/Script.h"
#include "Core/YQType.h"

#include <stdexcept>
#include <string>

namespace yq::Lua {

namespace {

// The link held by an AssetLink userdata at the top of the stack, or null.
AssetLink* LinkOnTop(lua_State* L) { return lua::UsertypeTraits<AssetLink>::TryGet(L, -1); }

// Tests the userdata's class without refreshing the link, so a link that resolves to nothing still
// answers true.
bool IsAssetLinkObject(const lua::LuaRef& value) {
    lua_State* L = value.State();
    if (!L || value.Type() != LUA_TUSERDATA || !lua_checkstack(L, 1)) return false;
    value.Push(L);
    const bool is = LinkOnTop(L) != nullptr;
    lua_pop(L, 1);
    return is;
}

} // namespace

std::shared_ptr<Asset> GetAssetFromObj(const lua::LuaRef& value) {
    lua_State* L = value.State();
    if (!L || value.Type() != LUA_TUSERDATA || !lua_checkstack(L, 1)) return nullptr;
    const uint16_t type = GetTypeFromSolObj(value);
    std::shared_ptr<Asset> asset;
    value.Push(L);
    if (type == YQNativeType<Asset>::id) {
        // Get reads the shared owner slot unchecked, so Check must first reject an Asset userdata
        // whose storage is not Shared; such an object yields null.
        if (lua::Traits<std::shared_ptr<Asset>>::Check(L, -1, nullptr))
            asset = lua::Traits<std::shared_ptr<Asset>>::Get(L, -1);
    } else if (type == YQNativeType<AssetLink>::id) {
        if (AssetLink* link = LinkOnTop(L)) asset = link->Refresh().asset;
    }
    lua_pop(L, 1);
    return asset;
}

std::shared_ptr<Asset> GetAssetArg(const lua::LuaRef& value, std::uint16_t assetType) {
    const std::string expected =
        assetType != 0 ? std::string("expected a ") + YQTypeGetName(assetType) + " Asset" : "expected an Asset";
    if (value.State() == nullptr || value.IsNil()) throw std::runtime_error(expected + ", got nil");
    if (std::shared_ptr<Asset> asset = GetAssetFromObj(value)) {
        // Tested before the type, so a deleted asset of the wrong type is reported as deleted.
        if (asset->deleted) throw std::runtime_error(expected + ", got a deleted asset");
        if (assetType != 0 && asset->type != assetType)
            throw std::runtime_error(expected + ", got a " + YQTypeGetName(asset->type) + " Asset");
        return asset;
    }
    if (IsAssetLinkObject(value))
        throw std::runtime_error(expected + ", got an AssetLink that resolves to no asset (empty, or not synced yet)");
    throw std::runtime_error(expected + ", got " + GetTypeNameOfObj(value));
}

} // namespace yq::Lua

namespace yq {

void RegisterAssetLinkLua() {
    YQTypeInfo* t = YQTypeGetInfo(YQNativeType<AssetLink>::id);
    // Without a registered record this returns silently and sets no slots, hence the required call
    // order.
    if (!t || !t->IsRegistered()) return;
    t->pushToLua = &luaops::PushValue<AssetLink>;
    t->fromLua = &luaops::ValueFromLua<AssetLink>;
}

} // namespace yq
