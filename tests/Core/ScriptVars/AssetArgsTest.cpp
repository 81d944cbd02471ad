// Asset arguments from Lua: Asset objects and AssetLinks accepted, with the error texts
// for nil, deleted assets, wrong asset types, unresolved links and other values.

#include "VarsTestUtil.h"

#include "Core/Asset/Asset.h"
#include "Core/Script/LuaAssetArgs.h"
#include "Core/Script/LuaUsertype.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace varstest;

namespace {

namespace fs = std::filesystem;

// Checks how a value from Lua is turned into an asset. The fixture writes two small files into a
// temporary folder, adds the folder as an asset source and looks both assets up; helpers then wrap
// an asset or a link as a Lua value. GetAssetArg either returns the asset or throws a text that
// names what was expected and what came instead, while GetAssetFromObj gives null for a value that
// is no asset.
class AssetArgs : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureTypes();
        L = state_.Get();
        luaL_openlibs(L);
        CreateYQUsertype<Asset>(L, "Asset", 119);
        CreateYQUsertype<AssetLink>(L, "AssetLink", 136);
        // The process id keeps runs going on at the same time out of each other's folder.
        root_ = fs::temp_directory_path() / ("h9args" + std::to_string(::getpid()));
        fs::create_directories(root_);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the folder is added as a source.
        std::ofstream(root_ / "script.lua") << "return 1";
        std::ofstream(root_ / "tex.png") << "png";
        Assets::AddSource(root_.string(), "Args", false, false, true, true);
        script_ = Assets::FindAssetByFullPath((root_ / "script.lua").string());
        texture_ = Assets::FindAssetByFullPath((root_ / "tex.png").string());
        // When an ASSERT fails in SetUp, the test body is not run, so the tests can use both
        // pointers without checking them.
        ASSERT_TRUE(script_ && texture_);
        // Sets the type by hand, so that the filter 901 matches this asset and the texts call it a
        // Texture Asset.
        texture_->type = 901;
    }
    void TearDown() override {
        // The source goes first, so that none still points at the folder when it is deleted.
        Assets::ClearSources();
        fs::remove_all(root_);
    }

    lua::LuaRef AssetObject(const std::shared_ptr<Asset>& a) {
        YQAny v;
        v.SetShared(a);
        return v.PushToLua(L);
    }
    lua::LuaRef LinkObject(const AssetLink& link) {
        YQAny v;
        v.Set<AssetLink>(link);
        return v.PushToLua(L);
    }
    lua::LuaRef Eval(const char* expr) {
        // Loading puts the compiled chunk on the stack, and the call replaces it with exactly one
        // result, which Pop then moves into the reference.
        EXPECT_EQ(luaL_loadstring(L, expr), LUA_OK);
        EXPECT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK);
        return lua::LuaRef::Pop(L);
    }
    // A filter of 0 accepts any asset type and turns the expected part into "an Asset".
    static std::string ErrorOf(const lua::LuaRef& v, uint16_t filter) {
        try {
            Lua::GetAssetArg(v, filter);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "";
    }

    // Owns the Lua state; L is only a pointer taken from it in SetUp and must not be closed
    // separately.
    lua::OwnedState state_;
    lua_State* L = nullptr;
    fs::path root_;
    std::shared_ptr<Asset> script_, texture_;
};

TEST_F(AssetArgs, Nil) {
    // A reference that was never filled reports the same as a real Lua nil.
    EXPECT_EQ(ErrorOf(lua::LuaRef(), 901), "expected a Texture Asset, got nil");
    EXPECT_EQ(ErrorOf(Eval("return nil"), 0), "expected an Asset, got nil");
}

TEST_F(AssetArgs, AssetObjects) {
    EXPECT_EQ(Lua::GetAssetArg(AssetObject(texture_), 901), texture_);
    EXPECT_EQ(Lua::GetAssetArg(AssetObject(texture_), 0), texture_);
    EXPECT_EQ(Lua::GetAssetArg(AssetObject(script_), 0), script_);
    EXPECT_EQ(ErrorOf(AssetObject(texture_), 152), "expected a LuaFile Asset, got a Texture Asset");
    // The type still matches the filter, so the refusal can only come from this flag.
    texture_->deleted = true;
    EXPECT_EQ(ErrorOf(AssetObject(texture_), 901), "expected a Texture Asset, got a deleted asset");
}

TEST_F(AssetArgs, AssetLinks) {
    AssetLink link(texture_);
    // Clears the cached pointer and leaves the id, so a correct result has to come from a new
    // lookup.
    link.asset.reset(); // resolved again by id
    EXPECT_EQ(Lua::GetAssetArg(LinkObject(link), 901), texture_);
    EXPECT_EQ(Lua::GetAssetFromObj(LinkObject(link)), texture_);

    const char* noAsset = "expected a Texture Asset, got an AssetLink that resolves to no asset (empty, or not synced yet)";
    EXPECT_EQ(ErrorOf(LinkObject(AssetLink()), 901), noAsset);
    // A link whose cached asset is deleted, and whose id finds no live asset.
    AssetLink cached(texture_);
    texture_->deleted = true;
    // The link was built before the deletion and still caches the asset. The text is nevertheless
    // the one for an unresolved link, not "got a deleted asset" as for the asset object itself.
    EXPECT_EQ(ErrorOf(LinkObject(cached), 901), noAsset);
}

TEST_F(AssetArgs, OtherValues) {
    EXPECT_EQ(ErrorOf(Eval("return 'text'"), 0), "expected an Asset, got string");
    // Other values are named by their engine type after conversion: 5 is an int64 and {} a
    // LuaTable, not Lua's "number" and "table".
    EXPECT_EQ(ErrorOf(Eval("return 5"), 901), "expected a Texture Asset, got int64");
    EXPECT_EQ(ErrorOf(Eval("return {}"), 0), "expected an Asset, got LuaTable");
    EXPECT_EQ(Lua::GetAssetFromObj(Eval("return {}")), nullptr);
    EXPECT_EQ(Lua::GetAssetFromObj(Eval("return 'x'")), nullptr);
}

// Asset references of script variables: values and list elements are visited, orphans
// are not; a link to an id no source holds stays in the set (a missing reference), an
// empty link adds nothing.
TEST_F(AssetArgs, CollectAssetRefs) {
    auto list = MakeList(Link(901), {Link(901, texture_->id), Link(901, Guid(7, 7))});
    auto t = MakeTable({{"list", Lst(list)}, {"script", Link(152, script_->id)}, {"n", Int(1)}});
    t->orphanedValues["old"] = Link(901, texture_->id);
    AssetLinkSet set;
    YQAny v = MakeTableValue(t);
    v.CollectAssetLinks(set);
    // The three are the texture and Guid(7, 7) from the list and the script from the table. The
    // list's empty template and the integer add nothing.
    EXPECT_EQ(set.Size(), 3u);
    EXPECT_TRUE(set.Contains(texture_->id));
    EXPECT_TRUE(set.Contains(script_->id));
    EXPECT_TRUE(set.Contains(Guid(7, 7)));

    // The orphan above repeats an id that the list already added, so it could not change the
    // count. Here the orphan is the only link, and a visit to it would make the size 1.
    AssetLinkSet orphans;
    VarTable onlyOrphans;
    onlyOrphans.orphanedValues["old"] = Link(152, script_->id);
    onlyOrphans.CollectAssetRefs(orphans);
    EXPECT_EQ(orphans.Size(), 0u);
}

} // namespace
