// The Lua classes Asset and AssetLink: read-only facts, reference queries, link makers,
// assignment rules with their error texts, comparison, and hostile calls.

#include "AssetTestUtil.h"

#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaRef.h"
#include "Core/Script/Script.h"

namespace assettest {
namespace {

// Runs Lua source against the bound Asset and AssetLink classes and checks results and error
// texts. Every test gets its own Lua state, in which SetUp opens the standard libraries and
// registers both classes. A test usually writes files, calls Add to register the folder, and hands
// the assets it finds to Lua as globals. Run then returns an empty string or the error text, so a
// failed Lua assert and a refused call come back the same way. Globals last from one Run to the
// next within a test, but locals do not.
class AssetLuaTest : public AssetFixture {
protected:
    void SetUp() override {
        AssetFixture::SetUp();
        // Borrowed from state_, which owns the Lua state, so it must not be closed here.
        L = state_.Get();
        luaL_openlibs(L);
        Asset::LuaReg(L);
        AssetLink::LuaReg(L);
    }
    // Call this after writing the files, since the tests look them up directly afterwards. The
    // tests that save script metadata pass true.
    AssetSource* Add(bool writeSidecars) {
        return Assets::AddSource(Root(), "Tessary-Server", false, writeSidecars, true, false);
    }
    void SetGlobal(const char* name, const std::shared_ptr<Asset>& a) {
        lua::Push(L, a);
        lua_setglobal(L, name);
    }
    // "" on success, else the error text.
    std::string Run(const std::string& code) {
        // Loading and calling each leave one error value on the stack when they fail. The call
        // asks for no results, so whatever a script returns is thrown away.
        if (luaL_loadstring(L, code.c_str()) != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK) {
            // An error value need not be text: for a table lua_tostring gives null, which must not
            // reach std::string.
            std::string e = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(non-text error)";
            lua_pop(L, 1);
            return e;
        }
        return "";
    }
    static bool Contains(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }

    lua::OwnedState state_;
    lua_State* L = nullptr;
};

TEST_F(AssetLuaTest, PropertiesAreReadOnlyFacts) {
    Write("Textures/stone.png", "not really a png");
    Write("blob.qqq", "x");
    AssetSource* src = Add(false);
    auto img = src->FindAssetByPath("Textures/stone.png");
    auto unknown = src->FindAssetByPath("blob.qqq");
    ASSERT_TRUE(img && unknown);
    SetGlobal("a", img);
    SetGlobal("u", unknown);
    // The file has 16 bytes, and its relative path has 18 characters, hence sub(-18). The content
    // is not a real PNG, yet the type is still Image. A file already on disk counts as downloaded
    // with progress 1, and asking for a download must raise nothing.
    const std::string check = "assert(a.id == '" + img->id.ToString() + "')\n" + R"(
        assert(a.name == 'stone' and a.type == 130 and a.typeStr == 'Image')
        assert(a.relpath == 'Textures/stone.png' and a.filepath:sub(-18) == 'Textures/stone.png')
        assert(a.deleted == false and a.cloud == false)
        assert(a.fileSize == 16 and a.lastModified > 0)
        assert(a:IsDownloaded() and not a:IsDownloading() and not a:DownloadFailed())
        assert(a:DownloadProgress() == 1)
        a:Download()
        assert(getmetatable(a).yqtype == 119 and Asset.yqtypestr == 'Asset')
        assert(u.type == 0 and u.typeStr == 'Unknown' and u.canReferenceAssets == false)
        assert(#u:GetReferencedAssets() == 0 and #u:GetReferencedAssetsAndTypes() == 0)
    )";
    EXPECT_EQ(Run(check), "");
    EXPECT_NE(Run("a.name = 'x'"), "");
    EXPECT_EQ(img->name, "stone");
    EXPECT_NE(Run("return Asset.name"), "") << "a property read without an object";
    // With a dot in place of a colon no object is passed, and the error has to name the missing
    // self.
    EXPECT_TRUE(Contains(Run("return a.IsDownloaded()"), "'self' argument"));
    EXPECT_TRUE(Contains(Run("return Asset.IsDownloaded(5)"), "'self' argument"));
    EXPECT_NE(Run("return a.GetReferencedAssets()"), "");
    // A link is not accepted as self for an Asset method, although it can stand for an asset as an
    // argument elsewhere.
    EXPECT_NE(Run("return Asset.GetReferencedAssets(AssetLink())"), "");

    // Size and time are not fixed at registration: once the file is gone they read as -1 and 0,
    // while the Asset object goes on answering.
    std::filesystem::remove(std::filesystem::u8path(Full("blob.qqq")));
    EXPECT_EQ(Run("assert(u.fileSize == -1 and u.lastModified == 0)"), "");
}

TEST_F(AssetLuaTest, ReferenceQueries) {
    Write("s.lua", "return 1");
    Write("t.png", "png");
    Write("other.lua", "return 2");
    AssetSource* src = Add(true);
    auto s = src->FindAssetByPath("s.lua");
    auto t = src->FindAssetByPath("t.png");
    ASSERT_TRUE(s && t && src->FindAssetByPath("other.lua"));
    // No asset has this id, so the link under "gone" has nothing to resolve to.
    const Guid nowhere(77, 78);
    auto meta = scene::MakeTableValue(MakeTable({{"tex", Link(130, t->id)}, {"gone", Link(901, nowhere)}}));
    ASSERT_EQ(s->SaveScriptMetadata(meta, static_cast<int>(s->revision)), "");
    SetGlobal("s", s);
    SetGlobal("t", t);

    // Links to nothing are skipped in the plain list and stand as {nil, type} in the pairs.
    EXPECT_EQ(Run(R"(
        local refs = s:GetReferencedAssets()
        assert(#refs == 1 and refs[1].id == t.id)
        local pairs_ = s:GetReferencedAssetsAndTypes()
        assert(#pairs_ == 2)
        local found, missing = 0, 0
        for _, p in ipairs(pairs_) do
            if p[1] then found = found + 1; assert(p[2] == 'Image' and p[1].id == t.id)
            else missing = missing + 1; assert(p[2] == 'Texture') end
        end
        assert(found == 1 and missing == 1)
        local by = s:GetAssetsReferencingAsset(t)
        assert(#by == 1 and by[1].id == s.id)
        local byLink = s:GetAssetsReferencingAsset(AssetLink(t))
        assert(#byLink == 1 and byLink[1].id == s.id)
        assert(#t:GetAssetsReferencingAsset(s) == 0)
    )"),
              "");

    // The texts name the type of the value that was passed, and an empty link gets a reason of its
    // own rather than passing for nil.
    const struct {
        const char* arg;
        const char* reason;
    } bad[] = {
        {"nil", "expected an Asset, got nil"},
        {"5", "expected an Asset, got int64"},
        {"{}", "expected an Asset, got LuaTable"},
        {"AssetLink()", "expected an Asset, got an AssetLink that resolves to no asset (empty, or not synced yet)"},
    };
    for (const auto& c : bad)
        EXPECT_TRUE(Contains(Run(std::string("s:GetAssetsReferencingAsset(") + c.arg + ")"), c.reason)) << c.arg;
    // The Lua global still holds the object, so the argument is a real Asset that is refused only
    // for being deleted.
    t->MarkDeleted();
    EXPECT_TRUE(Contains(Run("s:GetAssetsReferencingAsset(t)"), "expected an Asset, got a deleted asset"));
}

// A damaged binary file among the assets: its value cannot be loaded, so it adds no
// links, and the queries over it and over every asset still answer without an error.
TEST_F(AssetLuaTest, ADamagedBinaryAssetGivesNoLinksAndRaisesNothing) {
    Write("s.lua", "return 1");
    Write("t.png", "png");
    // The binary header and the start of a link record (tag 136, version 2), cut
    // inside the id.
    Write("broken.yqAssetLink", std::string("\xFF\x5C\xFF\x01\x88\x00\x02\x00\x01\x02\x03", 11));
    AssetSource* src = Add(true);
    auto s = src->FindAssetByPath("s.lua");
    auto t = src->FindAssetByPath("t.png");
    auto broken = src->FindAssetByPath("broken.yqAssetLink");
    ASSERT_TRUE(s && t && broken);
    // Four header bytes, two of tag (0x88 is 136) and two of version leave three of the sixteen id
    // bytes. The asset must still have the link type and count as able to hold references;
    // otherwise the queries below could pass without ever trying to load it.
    ASSERT_EQ(broken->type, 136);
    ASSERT_TRUE(broken->CanReferenceAssets());
    auto meta = scene::MakeTableValue(MakeTable({{"tex", Link(130, t->id)}}));
    ASSERT_EQ(s->SaveScriptMetadata(meta, static_cast<int>(s->revision)), "");
    SetGlobal("s", s);
    SetGlobal("t", t);
    SetGlobal("broken", broken);
    // The answer for s must stay the same with the broken asset registered beside it.
    EXPECT_EQ(Run(R"(
        local by = s:GetAssetsReferencingAsset(t)
        assert(#by == 1 and by[1].id == s.id)
    )"),
              "");
    EXPECT_EQ(Run("assert(#broken:GetReferencedAssets() == 0)"), "");
    EXPECT_EQ(Run("assert(#broken:GetReferencedAssetsAndTypes() == 0)"), "");
}

TEST_F(AssetLuaTest, LinkMakersAndProperties) {
    Write("t.png", "png");
    AssetSource* src = Add(false);
    auto t = src->FindAssetByPath("t.png");
    SetGlobal("t", t);
    // No argument gives an untyped link, a string gives a typed link without an id, and an asset
    // gives a link to it with its type. A link without an id is not missing. An unknown type name
    // falls back to 'Unknown' without an error.
    EXPECT_EQ(Run(R"(
        local e = AssetLink()
        assert(e.assetType == 'Unknown' and e.asset == nil and e.assetName == '' and not e.isMissing)
        assert(tostring(e) == 'AssetLink(Unknown)')
        local x = AssetLink('Texture')
        assert(x.assetType == 'Texture' and not x.isMissing and x.asset == nil)
        assert(tostring(x) == 'AssetLink(Texture)')
        assert(AssetLink('NoSuchType').assetType == 'Unknown')
        local l = AssetLink(t)
        assert(l.assetType == 'Image' and l.asset.id == t.id and l.assetName == 't')
        assert(AssetLink.new().assetType == 'Unknown')
        -- the Asset class makes links, not assets
        assert(getmetatable(Asset()).yqtype == 136)
        assert(Asset('Texture').assetType == 'Texture')
        assert(Asset(t) == l and AssetLink(l) == l)
        assert(AssetLink.__name == 'AssetLink' and l.yqtype == 136 and l.yqtypestr == 'AssetLink')
    )"),
              "");

    // An explicit nil is an error although no argument is fine, so the makers must count arguments
    // and not just test for nil. The last case has an __index that raises 'trap'; getting the
    // ordinary message shows that the check does not run the table's own code.
    const struct {
        const char* call;
        const char* error;
    } bad[] = {
        {"AssetLink(nil)", "expected an Asset, got nil"},
        {"AssetLink(5)", "expected an Asset, got int64"},
        {"AssetLink({})", "expected an Asset, got LuaTable"},
        {"AssetLink(AssetLink())", "expected an Asset, got an AssetLink that resolves to no asset"},
        {"Asset(setmetatable({}, {__index = function() error('trap') end}))", "expected an Asset, got LuaTable"},
    };
    // The streamed part, with its second Run, is evaluated only when the check fails.
    for (const auto& c : bad)
        EXPECT_TRUE(Contains(Run(c.call), c.error)) << c.call << ": " << Run(c.call);
    EXPECT_NE(Run("AssetLink('a', 'b')"), "");
    EXPECT_NE(Run("Asset(t, t)"), "");
    // Called with a dot, new takes no argument, not even an empty table. Called with a colon it
    // receives the class itself, and that one argument is let through.
    EXPECT_NE(Run("AssetLink.new(5)"), "");
    EXPECT_NE(Run("AssetLink.new({})"), "");
    EXPECT_EQ(Run("assert(AssetLink:new().assetType == 'Unknown')"), "");
}

TEST_F(AssetLuaTest, AssignmentFollowsTheLinkType) {
    Write("t.png", "png");
    Write("s.lua", "return 1");
    AssetSource* src = Add(false);
    auto t = src->FindAssetByPath("t.png");
    auto s = src->FindAssetByPath("s.lua");
    SetGlobal("t", t);
    SetGlobal("s", s);
    // Assigning y copies the reference, not the link, so the asset set through x must be visible
    // through y.
    EXPECT_EQ(Run("x = AssetLink('Image'); y = x; x.asset = t"), "");
    EXPECT_EQ(Run("assert(y.asset.id == t.id and y.assetName == 't')"), "") << "one userdata, shared";
    const std::string err = Run("x.asset = s");
    EXPECT_TRUE(Contains(err, "expected a Image Asset, got a LuaFile Asset")) << err;
    EXPECT_EQ(Run("assert(x.asset.id == t.id)"), "") << "a refused assignment changes nothing";
    // Assigning nil drops the id but keeps the type, so the link still expects an Image.
    EXPECT_EQ(Run("x.asset = nil; assert(x.asset == nil and x.assetType == 'Image' and not x.isMissing)"), "");
    // An untyped link accepts any live asset here and takes over its type.
    EXPECT_EQ(Run("u = AssetLink(); u.asset = s; assert(u.assetType == 'LuaFile')"), "");
    EXPECT_NE(Run("u.assetType = 'Image'"), "");
    EXPECT_NE(Run("u.isMissing = true"), "");
    EXPECT_EQ(Run("assert(u.assetType == 'LuaFile')"), "");

    // A deleted asset: the link no longer resolves and reports the id as missing.
    EXPECT_EQ(Run("m = AssetLink(t)"), "");
    t->MarkDeleted();
    // The id stays in the link after the deletion, so isMissing is true, unlike after assigning
    // nil.
    EXPECT_EQ(Run("assert(m.asset == nil and m.assetName == '' and m.isMissing)"), "");
    // The type matches, so the deletion is the only reason left to refuse.
    EXPECT_TRUE(Contains(Run("local k = AssetLink('Image'); k.asset = t"), "got a deleted asset"));
}

// Scripts that poke at the classes' workings: each may fail with a Lua error, none may
// bring the state down, and the objects keep answering afterwards.
TEST_F(AssetLuaTest, HostileScriptsLeaveTheObjectsWorking) {
    Write("t.png", "png");
    AssetSource* src = Add(false);
    auto t = src->FindAssetByPath("t.png");
    SetGlobal("t", t);
    EXPECT_EQ(Run("l = AssetLink(t)"), "");
    // The scripts call finalizers by hand, swap the yqtype marks, pass classes, coroutines and
    // fake tables as arguments, assign links to themselves and create many short-lived links. They
    // share one state and the same l and t, so whatever one of them manages to change is still
    // there for the next.
    const char* scripts[] = {
        "local mt = getmetatable(l); if mt and mt.__gc then mt.__gc(l) end",
        "local mt = getmetatable(t); if mt and mt.__gc then mt.__gc(t); mt.__gc(t) end",
        "getmetatable(l).yqtype = 119; return Asset(l)",
        "getmetatable(t).yqtype = 136; return AssetLink(t)",
        "rawset(AssetLink, 'yqtype', 119); return AssetLink(l)",
        "setmetatable(Asset, nil)",
        "getmetatable(Asset).__call(Asset, t, t)",
        "return AssetLink(Asset), AssetLink(AssetLink), Asset(AssetLink)",
        "return AssetLink(coroutine.create(print))",
        "return AssetLink(setmetatable({}, {__name = 'AssetLink', yqtype = 136}))",
        "return AssetLink(setmetatable({}, {yqtype = 119, __index = function() error('trap') end}))",
        "l.asset = l",
        "local x = AssetLink(); x.asset = x",
        "return t.GetReferencedAssets(l)",
        "return AssetLink.__lt(l, t)",
        "return AssetLink.__eq(l, 5)",
        "return tostring(AssetLink.new(AssetLink))",
        "for i = 1, 20000 do local x = AssetLink(t); x.asset = nil; x.asset = t end",
        "local big = {} for i = 1, 1000 do big[i] = t end; return AssetLink(table.unpack(big))",
    };
    for (const char* code : scripts) {
        SCOPED_TRACE(code);
        (void)Run(code);
        // Checked after every script, so that SCOPED_TRACE names the one that did the damage.
        EXPECT_EQ(Run("assert(t.name == 't' and t.type == 130)"), "");
    }
    EXPECT_EQ(Run("local k = AssetLink(t); assert(k.asset.id == t.id and k.assetName == 't')"), "");
    // The first script may have run the finalizer on l, and l must still resolve to t.
    EXPECT_EQ(Run("assert(l.asset.id == t.id)"), "");
}

TEST_F(AssetLuaTest, ComparisonAndRegistryPush) {
    Write("a.png", "a");
    Write("b.png", "b");
    AssetSource* src = Add(false);
    auto a = src->FindAssetByPath("a.png");
    auto b = src->FindAssetByPath("b.png");
    SetGlobal("a", a);
    SetGlobal("b", b);
    // The test does not know which of the two ids is smaller, so it only demands that exactly one
    // of the two comparisons holds.
    EXPECT_EQ(Run(R"(
        local la, lb = AssetLink(a), AssetLink(b)
        assert(la == AssetLink(a) and la ~= lb and la == la)
        assert((la < lb) ~= (lb < la))
        assert(la ~= a, 'a link never equals an Asset object')
    )"),
              "");
    // Ordering a link against a number has to raise an error rather than return false.
    EXPECT_NE(Run("return AssetLink(a) < 5"), "");

    // A link pushed through the type registry is an instance of the class, with a copy.
    AssetLink link(a);
    YQAny value;
    value.Set(link);
    // Pushing goes through the value type and a Lua reference, the path used when C++ code holds a
    // link without knowing its class.
    value.PushToLua(L).Push(L);
    lua_setglobal(L, "pushed");
    // Both files are images, so the link's type allows the change from a to b.
    EXPECT_EQ(Run("assert(pushed.asset.id == a.id and tostring(pushed) == 'AssetLink(Image)'); pushed.asset = b"), "");
    EXPECT_EQ(value.As<AssetLink>().id, a->id) << "the script holds its own copy";
    YQAny back;
    lua_getglobal(L, "pushed");
    // The way back must yield the link as the script left it, now with b's id, while value above
    // still has a's.
    ASSERT_TRUE(YQAny::FromLuaObj(back, lua::LuaRef::Pop(L)));
    EXPECT_EQ(back.As<AssetLink>().id, b->id);
}

TEST_F(AssetLuaTest, DocumentationRecords) {
    const LuaDocClass* asset = nullptr;
    const LuaDocClass* link = nullptr;
    // The pointers refer to entries of the record list itself, so that list must not change while
    // they are in use.
    for (const LuaDocClass& r : LuaDocClass::Records()) {
        if (r.name == "Asset") asset = &r;
        if (r.name == "AssetLink") link = &r;
    }
    ASSERT_TRUE(asset && link);
    EXPECT_TRUE(asset->onServer && asset->onClient && !asset->isDeprecated && asset->registered);
    // Asset documents no constructors, even though calling it makes links; those are documented
    // under AssetLink.
    EXPECT_TRUE(asset->constructors.empty() && asset->operators.empty());
    // Counts and positions are exact, so adding, removing or reordering a documented member means
    // changing the numbers here.
    ASSERT_EQ(asset->properties.size(), 11u);
    EXPECT_EQ(asset->properties[0].first, "name : string");
    EXPECT_EQ(asset->properties[8].first, "cloud : bool");
    ASSERT_EQ(asset->functions.size(), 8u);
    EXPECT_EQ(asset->functions[2].name, "GetAssetsReferencingAsset");
    EXPECT_EQ(asset->functions[2].params, std::vector<std::string>{"asset : Asset"});

    EXPECT_TRUE(link->onServer && link->onClient && link->functions.empty() && link->operators.empty());
    ASSERT_EQ(link->constructors.size(), 3u);
    EXPECT_EQ(link->constructors[1].params, std::vector<std::string>{"assetType : string"});
    ASSERT_EQ(link->properties.size(), 4u);
    // The read-only mark is part of the documented text and matches the refused write to assetType
    // in the assignment test.
    EXPECT_EQ(link->properties[1].first, "assetType : string : readonly");

    // Every bound member is documented and every documented member is bound.
    lua::OwnedState other;
    lua_State* S = other.Get();
    luaL_openlibs(S);
    Asset::LuaReg(S);
    AssetLink::LuaReg(S);
    EXPECT_NO_THROW(LuaDocClass::BindingsToTable(S));
}

} // namespace
} // namespace assettest
