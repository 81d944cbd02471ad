// The array of asset links as a registered value: its record, XNode form through a
// file, and the asset references of its elements.

#include "Support.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"
#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Core/YQAny.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using yq::XFile;
using yq::XNode;
using yq::YQAny;

namespace {

class BufAssetLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        yqtest::EnsureCoreTypes();
        yq::RegisterAssetLinkType(); // leaves registered records alone
    }
    static std::string Bytes(const YQAny& a) {
        XFile f;
        a.XFileWrite(f);
        return f.Data();
    }
    template <class T>
    static YQAny Of(const T& v) {
        YQAny a;
        a.Set<T>(v);
        return a;
    }
    // The value written as XML and read into a new YQAny from the parsed element.
    static YQAny ThroughXml(YQAny a, std::string* xmlOut) {
        XNode node;
        node.Clear(false);
        node.name = "value";
        a.XSer(node);
        const std::string xml = node.ToXMLString({});
        *xmlOut = xml;
        XNode doc;
        EXPECT_TRUE(doc.LoadXMLFileStr(xml, "memory.xml"));
        YQAny back;
        if (XNode* e = doc.GetRoot()->FindChild("value")) back.XSer(*e);
        return back;
    }
    static std::shared_ptr<yq::Asset> MakeAsset(uint64_t a, uint64_t b) {
        auto asset = std::make_shared<yq::Asset>();
        asset->id = yq::Guid(a, b);
        return asset;
    }
};

TEST_F(BufAssetLinkTest, RecordHasNoBinaryOrLuaForm) {
    const yq::YQTypeInfo* t = yq::YQTypeGetInfo(137);
    ASSERT_TRUE(t->IsRegistered());
    EXPECT_EQ(t->name, "BufAssetLink");
    EXPECT_EQ(t->storage, 0);
    EXPECT_NE(t->construct, nullptr);
    EXPECT_NE(t->destroy, nullptr);
    EXPECT_NE(t->copy, nullptr);
    EXPECT_NE(t->xnodeSer, nullptr);
    EXPECT_NE(t->collectAssetLinks, nullptr);
    EXPECT_EQ(t->xfileWrite, nullptr);
    EXPECT_EQ(t->xfileRead, nullptr);
    EXPECT_EQ(t->pushToLua, nullptr);
    EXPECT_EQ(t->fromLua, nullptr);
    EXPECT_EQ(t->inlineConstruct, nullptr);

    YQAny a;
    ASSERT_TRUE(a.Init(137));
    EXPECT_TRUE(a.As<std::vector<yq::AssetLink>>().empty());
    EXPECT_EQ(Bytes(a), std::string(2, '\0')); // no binary form: written as no value
}

TEST_F(BufAssetLinkTest, XNodeFormIsOneChildPerLink) {
    std::vector<yq::AssetLink> links(2);
    links[0].id = yq::Guid(1, 2);
    links[1].id = yq::Guid(3, 4);
    YQAny a = Of(links);
    std::string xml;
    YQAny back = ThroughXml(a, &xml);
    EXPECT_NE(xml.find("type=\"BufAssetLink\""), std::string::npos) << xml;
    ASSERT_EQ(back.GetTypeId(), 137);
    const auto& got = back.As<std::vector<yq::AssetLink>>();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].id, yq::Guid(1, 2));
    EXPECT_EQ(got[1].id, yq::Guid(3, 4));

    // Reading replaces what the array held.
    XNode node;
    node.Clear(false);
    node.name = "value";
    a.XSer(node);
    node.readMode = 1;
    std::vector<yq::AssetLink> more(5);
    YQAny target = Of(more);
    yq::YQTypeGetInfo(137)->xnodeSer(node, target.ValueLocation());
    EXPECT_EQ(target.As<std::vector<yq::AssetLink>>().size(), 2u);
}

TEST_F(BufAssetLinkTest, CollectsEveryElementOnce) {
    auto x = MakeAsset(1, 1);
    auto y = MakeAsset(2, 2);
    std::vector<yq::AssetLink> links = {yq::AssetLink(x), yq::AssetLink(y), yq::AssetLink(x), yq::AssetLink()};
    YQAny a = Of(links);
    YQAny copy = a; // a copy shares the cached assets
    yq::AssetLinkSet set;
    copy.CollectAssetLinks(set);
    EXPECT_EQ(set.Size(), 2u);
    EXPECT_TRUE(set.Contains(x->id));
    EXPECT_TRUE(set.Contains(y->id));
}

// A value of type Asset reports the links of the value its asset holds, once each,
// and an asset holding nothing that can link reports none.
TEST_F(BufAssetLinkTest, AnAssetValueReportsTheLinksOfItsHeldValue) {
    auto x = MakeAsset(1, 1);
    auto y = MakeAsset(2, 2);
    auto holder = MakeAsset(3, 3);
    holder->type = 137;
    holder->value = Of(std::vector<yq::AssetLink>{yq::AssetLink(x), yq::AssetLink(y), yq::AssetLink(x)});
    YQAny a;
    a.SetShared(holder);
    ASSERT_EQ(a.GetTypeId(), 119);
    yq::AssetLinkSet set;
    a.CollectAssetLinks(set);
    EXPECT_EQ(set.Size(), 2u);
    EXPECT_TRUE(set.Contains(x->id));
    EXPECT_TRUE(set.Contains(y->id));
    EXPECT_FALSE(set.Contains(holder->id));
    // A walk marks the assets it visited for itself only: the next walk visits them again.
    yq::AssetLinkSet again;
    a.CollectAssetLinks(again);
    EXPECT_EQ(again.Size(), 2u);

    auto plain = MakeAsset(4, 4);
    plain->type = 12;
    plain->value = Of(std::string("text"));
    YQAny b;
    b.SetShared(plain);
    yq::AssetLinkSet none;
    b.CollectAssetLinks(none);
    EXPECT_EQ(none.Size(), 0u);

    // An asset that holds itself ends its walk instead of recursing without end.
    auto self = MakeAsset(5, 5);
    self->type = 119;
    self->value.SetShared(self);
    YQAny c;
    c.SetShared(self);
    yq::AssetLinkSet cycle;
    c.CollectAssetLinks(cycle);
    EXPECT_EQ(cycle.Size(), 0u);
    self->value = YQAny(); // break the ownership cycle
}

} // namespace
