// Links over the registry: lazy resolution, deleted assets and their replacements,
// side-filtered resolution, equality and order, and the link's read errors.

#include "AssetTestUtil.h"

#include "Core/XFile.h"
#include "Core/XNode.h"

namespace assettest {
namespace {

// Follows an AssetLink from its id to an asset through the registered sources, and back through
// its saved forms. The fixture registers one source for the server side and one for the client
// side, and Register can put this same id into either, so a test decides where a lookup may
// succeed. A link caches the asset it finds, and the tests check when that cache is kept and when
// deletion, a side filter or a read drops it. The id has sixteen different bytes, so a swapped
// byte order would show up in the node form.
const Guid kId(0x0102030405060708ull, 0x1112131415161718ull);

class AssetLinkResolveTest : public AssetFixture {
protected:
    void SetUp() override {
        AssetFixture::SetUp();
        server_ = Assets::AddSource(serverDir_.Path().ToUTF8(), "Tessary-Server", false, true, true, false);
        client_ = Assets::AddSource(clientDir_.Path().ToUTF8(), "Tessary-Client", false, true, false, true);
    }
    // Adds only a registry entry, with no file on disk. A failed AddAsset is recorded but does not
    // stop the test, and the result is then null.
    std::shared_ptr<Asset> Register(AssetSource* s, const std::string& path) {
        std::shared_ptr<Asset> a;
        EXPECT_TRUE(s->AddAsset(path, kId, "", &a));
        return a;
    }
    yq::test::TempDir serverDir_, clientDir_;
    AssetSource* server_ = nullptr;
    AssetSource* client_ = nullptr;
};

TEST_F(AssetLinkResolveTest, ResolvesLazilyAndReplacesDeletedAssets) {
    AssetLink empty;
    // A nil id resolves to nothing but is not missing; only an id that finds no asset is.
    EXPECT_EQ(empty.GetAsset(), nullptr);
    EXPECT_FALSE(empty.IsMissing());

    AssetLink link;
    link.id = kId;
    link.assetType = 901; // expects a Texture; resolution ignores the type
    EXPECT_TRUE(link.IsMissing());
    auto onServer = Register(server_, "t.png");
    // The failed lookup just before is not remembered, so the link resolves as soon as the asset
    // is registered.
    EXPECT_EQ(link.GetAsset(), onServer.get());
    EXPECT_FALSE(link.IsMissing());

    auto onClient = Register(client_, "t.png");
    EXPECT_EQ(link.GetAsset(), onServer.get()); // cached, no new lookup
    onServer->MarkDeleted();
    EXPECT_EQ(link.GetAsset(), onClient.get()); // the same id from another source
    onClient->MarkDeleted();
    EXPECT_EQ(link.GetAsset(), nullptr);
    EXPECT_EQ(link.asset, nullptr);
    link.Clear();
    EXPECT_TRUE(link.id.IsNil());
    EXPECT_EQ(link.assetType, 0);
}

TEST_F(AssetLinkResolveTest, SideFilteredResolution) {
    auto onClient = Register(client_, "c.png");
    AssetLink link(onClient);
    EXPECT_EQ(link.GetAsset(false), onClient.get());
    // The cached client asset must not answer a server query, and the failed query leaves the
    // cache empty.
    EXPECT_EQ(link.GetAsset(true), nullptr); // a client-only source does not serve the server
    EXPECT_EQ(link.asset, nullptr);
    auto onServer = Register(server_, "s.png");
    EXPECT_EQ(link.GetAsset(true), onServer.get());
    // The cache now holds the server asset, yet the client query still finds the client one.
    EXPECT_EQ(link.Resolve(false), onClient);
}

TEST_F(AssetLinkResolveTest, EqualityOrderAndSets) {
    AssetLink a, b, c;
    a.id = Guid(1, 5);
    a.assetType = 901;
    b.id = Guid(1, 5);
    b.assetType = 152;
    // The first half has its top bit set. Compared as a signed number it would be -1 and sort
    // before 1.
    c.id = Guid(0xffffffffffffffffull, 0);
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a < c);
    EXPECT_FALSE(c < a);
    AssetLinkSet set;
    set.Add(a);
    set.Add(b);
    set.Add(AssetLink());
    // Equality looks at the id alone, so b is a duplicate of a despite its other type, and the
    // empty link is not added.
    ASSERT_EQ(set.Size(), 1u);
    EXPECT_EQ(set.Items().begin()->second.assetType, 901); // the first one stays
}

TEST_F(AssetLinkResolveTest, ReadsDropTheCacheAndReportErrors) {
    auto asset = Register(server_, "x.png");
    AssetLink link(asset);
    XFile out;
    link.XFileWrite(out);
    // Two bytes of type tag, two of version, sixteen of id and two of asset type.
    ASSERT_EQ(out.Size(), 22u);
    AssetLink back(asset);
    XFile in(out.Data());
    back.XFileRead(in);
    EXPECT_EQ(back.asset, nullptr);
    EXPECT_TRUE(back == link);
    EXPECT_EQ(back.assetType, 130);

    // Each case damages the valid 22 byte record in one way: cut one byte short, cut inside the
    // tag, tag 137 in place of 136, and version 3 in place of 2.
    struct Case {
        std::string bytes;
        const char* error;
    } cases[] = {
        {out.Data().substr(0, 21), "XFile: File data load failed."},
        {out.Data().substr(0, 1), "XFile: File data load failed."},
        {std::string("\x89\x00", 2) + out.Data().substr(2), "XFile: LoadTypeVer: Serializable type mismatch."},
        {out.Data().substr(0, 2) + std::string("\x03\x00", 2) + out.Data().substr(4),
         "XFile: LoadTypeVer: Serializable version mismatch."},
    };
    for (const Case& c : cases) {
        AssetLink l;
        XFile f(c.bytes);
        try {
            l.XFileRead(f);
            ADD_FAILURE() << "no error for " << c.error;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }

    // Node form: braces, upper case and a dash read as the plain form; a type name no
    // type carries reads as 0; reading drops the cache.
    XNode n;
    // Makes XSer read from this hand-built node; the untouched node w below is written to instead.
    n.Clear(true);
    n.AddChild("id")->SetString("{01020304-05060708-1112131415161718}");
    n.AddChild("type")->SetString("NoSuchType");
    AssetLink fromNode(asset);
    fromNode.XSer(n);
    EXPECT_EQ(fromNode.id, kId);
    EXPECT_EQ(fromNode.assetType, 0);
    EXPECT_EQ(fromNode.asset, nullptr);
    XNode w;
    AssetLink unknownType;
    unknownType.XSer(w);
    EXPECT_EQ(w.FindChild("type")->AsString(), "Unknown");
}

} // namespace
} // namespace assettest
