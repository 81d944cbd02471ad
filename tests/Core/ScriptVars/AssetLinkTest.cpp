// The AssetLink value type: binary record (current and older versions), XNode form,
// and resolving by id.

#include "VarsTestUtil.h"

#include "Core/XNode.h"

#include <gtest/gtest.h>

using namespace varstest;

namespace {

// Checks the saved forms of an asset link against exact bytes and node texts. The binary record is
// a four-byte header with the version in its second half, then the sixteen id bytes and a two-byte
// asset type. Tests write a link and read it back, or build records by hand for older, newer and
// cut-off data; the last one covers copies and the missing state.
class AssetLinkForms : public ::testing::Test {
protected:
    void SetUp() override { EnsureTypes(); }
};

const Guid kId(0x0102030405060708ull, 0x1112131415161718ull);
// The second half of the id comes first, and each half starts with its lowest byte:
// 0x1112131415161718 gives 18 17 and so on down to 11.
const std::string kIdBytes =
    Bytes({0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01});

TEST_F(AssetLinkForms, BinaryRecord) {
    AssetLink link;
    link.id = kId;
    link.assetType = 901;
    XFile f;
    link.XFileWrite(f);
    // The type is stored low byte first: 0x85, 0x03 is 0x0385, which is 901.
    EXPECT_EQ(f.Data(), Bytes({0x88, 0x00, 0x02, 0x00}) + kIdBytes + Bytes({0x85, 0x03}));
    AssetLink back;
    back.XFileRead(f);
    EXPECT_EQ(back.id, kId);
    EXPECT_EQ(back.assetType, 901);

    // Version 3 is one above what is written here. It is refused even though the rest of the
    // record has the familiar layout.
    XFile newer(Bytes({0x88, 0x00, 0x03, 0x00}) + kIdBytes + Bytes({0x85, 0x03}));
    EXPECT_THROW(back.XFileRead(newer), std::runtime_error);
    // The second byte of the asset type is absent, which must throw and not give a half-read type.
    XFile cut(Bytes({0x88, 0x00, 0x02, 0x00}) + kIdBytes + Bytes({0x85}));
    EXPECT_THROW(back.XFileRead(cut), std::runtime_error);
}

// Versions 0 and 1 carry a text after the asset type, which is read and dropped; the
// type comes first in every version.
TEST_F(AssetLinkForms, OlderRecordsKeepTheTypeBeforeTheDroppedText) {
    struct Case {
        const char* name;
        std::string bytes;
        std::uint16_t type;
    };
    const std::string longText(300, 'x');
    // A short text has a one-byte length, as in 0x03 before "abc". The long one has 0xFF and then
    // a four-byte length, low byte first: 2C 01 00 00 is 0x012C, the 300 characters of longText.
    const Case cases[] = {
        {"version 1, short text", Bytes({0x88, 0x00, 0x01, 0x00}) + kIdBytes + Bytes({0x82, 0x00, 0x03}) + "abc", 130},
        {"version 0, short text", Bytes({0x88, 0x00, 0x00, 0x00}) + kIdBytes + Bytes({0x98, 0x00, 0x03}) + "abc", 152},
        {"version 1, empty text", Bytes({0x88, 0x00, 0x01, 0x00}) + kIdBytes + Bytes({0x85, 0x03, 0x00}), 901},
        {"version 1, long text",
         Bytes({0x88, 0x00, 0x01, 0x00}) + kIdBytes + Bytes({0x98, 0x00, 0xFF, 0x2C, 0x01, 0x00, 0x00}) + longText, 152},
    };
    for (const Case& c : cases) {
        XFile f(c.bytes);
        AssetLink link;
        ASSERT_NO_THROW(link.XFileRead(f)) << c.name;
        EXPECT_EQ(link.id, kId) << c.name;
        EXPECT_EQ(link.assetType, c.type) << c.name;
        // The dropped text must still be consumed in full, or whatever follows the link in a file
        // would be read from the wrong place.
        EXPECT_EQ(f.Remaining(), 0u) << c.name;
    }
    // The text is required after the type in the older versions.
    for (const std::string& bytes : {Bytes({0x88, 0x00, 0x01, 0x00}) + kIdBytes + Bytes({0x82, 0x00}),
                                     Bytes({0x88, 0x00, 0x01, 0x00}) + kIdBytes + Bytes({0x82, 0x00, 0x05}) + "ab"}) {
        // The first record ends right after the type, without a text length. The second announces
        // 5 characters and holds 2.
        XFile f(bytes);
        AssetLink link;
        EXPECT_THROW(link.XFileRead(f), std::runtime_error);
    }
}

TEST_F(AssetLinkForms, NodeForm) {
    AssetLink link;
    link.id = kId;
    link.assetType = 152;
    XNode n;
    link.XSer(n);
    EXPECT_EQ(n.FindChild("id")->AsString(), kId.ToString());
    EXPECT_EQ(n.FindChild("type")->AsString(), "LuaFile");
    n.readMode = 1;
    // The mode belongs to each node, so switching the parent alone would leave the children in
    // write mode.
    for (size_t i = 0; i < n.ChildCount(); ++i) n.Child(i)->readMode = 1;
    AssetLink back;
    back.XSer(n);
    EXPECT_EQ(back.id, kId);
    EXPECT_EQ(back.assetType, 152);
}

TEST_F(AssetLinkForms, EngineValueCopiesAreIndependent) {
    SharedValue a = Link(901, kId);
    YQAny b(*a);
    // Writes straight into the copy's storage; the original keeps 901, so the two do not share one
    // link.
    static_cast<AssetLink*>(b.ValueLocation())->assetType = 152;
    EXPECT_EQ(static_cast<const AssetLink*>(a->ValueLocation())->assetType, 901);
    EXPECT_TRUE(AssetLink().id.IsNil());
    AssetLink missing;
    missing.id = kId;
    EXPECT_TRUE(missing.IsMissing());
    // Missing means that an id is set but finds no asset. An empty link refers to nothing and so
    // is not missing.
    EXPECT_FALSE(AssetLink().IsMissing());
}

} // namespace
