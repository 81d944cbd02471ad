// The ".zma" sidecar record: both file forms, older binary versions, id text forms, and
// what crafted sidecars (truncated, lying counts, over-deep or over-large metadata) give.

#include "AssetTestUtil.h"

#include "Core/XFile.h"
#include "Core/XNode.h"

#include <filesystem>

namespace assettest {
namespace {

// The digits rise through the first half and fall through the second, so swapped halves or a
// reversed byte order would show in a comparison.
const Guid kId(0x0123456789abcdefull, 0xfedcba9876543210ull);

// A depth of 1 is the innermost table alone. The loop starts at 1, so Nested(32) adds 31 wraps and
// has 32 levels in all.
std::shared_ptr<scene::VarTable> Nested(int depth) {
    auto t = MakeTable({{"n", Int(1)}});
    for (int i = 1; i < depth; ++i)
        t = MakeTable({{"t", Tab(t)}});
    return t;
}

YQAny TableValue(std::shared_ptr<scene::VarTable> t) { return scene::MakeTableValue(std::move(t)); }

// Header, tag, version and the fields an older writer put down.
std::string BinaryOfVersion(uint16_t version, const YQAny* metadata, const std::vector<std::string>* windows) {
    XFile out;
    // Three magic bytes and one more put the type tag at offset 4 and the version at offset 6;
    // OlderBinaryVersionsRead patches those offsets, so this layout must not shift.
    out.SaveBytes(XFile::kMagic, 3);
    out.Save<uint8_t>(1);
    out.SaveTypeVer(914, version);
    out.SaveString("Rock.png");
    out.SaveString("Rock");
    XFileWrite(out, kId);
    out.Save<uint16_t>(130);
    // The metadata pointer is followed from version 2 on and the windows pointer from version 3
    // on, so each may be null only below its version.
    if (version >= 2)
        metadata->XFileWrite(out);
    if (version >= 3) {
        // The count is stored as 32 bits right before the strings, which is where
        // DamagedInputFails overwrites it.
        out.Save<uint32_t>(static_cast<uint32_t>(windows->size()));
        for (const auto& w : *windows)
            out.SaveString(w);
    }
    return out.Data();
}

class ZmaFileTest : public AssetFixture {};

TEST_F(ZmaFileTest, TextFormWritesFourChildrenAndReadsBack) {
    ZmaFile z = ZmaFile::Make("Rock.png.yqTexture", kId, 901);
    // The display name ends at the first dot, not the last: "Rock.png.yqTexture" gives "Rock", and
    // ".hidden" at the end of this test gives an empty name.
    EXPECT_EQ(z.name, "Rock");
    const std::string xml = z.ToXMLText();
    XNode doc;
    ASSERT_TRUE(doc.LoadXMLFileStr(xml, "t"));
    XNode* root = doc.FindChild("korvane");
    ASSERT_NE(root, nullptr);
    // Empty metadata and an empty window list add no elements of their own, so exactly four
    // children remain.
    ASSERT_EQ(root->ChildCount(), 4u);
    const char* names[] = {"file", "name", "id", "type"};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(root->Child(i)->name, names[i]);
    // The id is written as 32 lower-case digits, first half first, without dashes or braces.
    EXPECT_EQ(root->Child(2)->AsString(), "0123456789abcdeffedcba9876543210");
    // The text form stores the type by its registered name, so reading it back needs the types
    // that the fixture registers.
    EXPECT_EQ(root->Child(3)->AsString(), "Texture");

    ZmaFile back;
    // No argument tells the reader which form it gets; it works that out from the bytes.
    ASSERT_TRUE(back.ReadFromBytes(xml));
    EXPECT_EQ(back.file, "Rock.png.yqTexture");
    EXPECT_EQ(back.id, kId);
    EXPECT_EQ(back.type, 901);
    // Comparing the binary forms checks the saved fields in one go.
    EXPECT_EQ(back.ToBinary(), z.ToBinary());
    EXPECT_EQ(ZmaFile::Make(".hidden", kId, 0).name, "");
}

TEST_F(ZmaFileTest, BothFormsCarryMetadataAndWindows) {
    ZmaFile z = ZmaFile::Make("s.lua", kId, 152);
    // One link sits in a list inside an inner table and the other directly in the outer table, so
    // both ways down are covered.
    auto list = MakeList(Link(901), {Link(901, Guid(5, 6))});
    z.scriptMetadata = TableValue(MakeTable({{"speed", Int(3)}, {"inner", Tab(MakeTable({{"l", Lst(list)}}))},
                                             {"tex", Link(901, Guid(7, 8))}}));
    z.uiWindows = {"Main", "Debug"};
    for (bool binary : {false, true}) {
        SCOPED_TRACE(binary);
        const std::string path = Full(binary ? "b.zma" : "t.zma");
        ASSERT_TRUE(z.WriteToFile(path, binary, false));
        ZmaFile back;
        ASSERT_TRUE(back.ReadFromFile(path));
        EXPECT_EQ(back.uiWindows, z.uiWindows);
        ASSERT_EQ(back.scriptMetadata.GetTypeId(), 618);
        AssetLinkSet links;
        // Collecting from the value that was read back shows that the links survive as links, even
        // below the top level.
        back.scriptMetadata.CollectAssetLinks(links);
        EXPECT_TRUE(links.Contains(Guid(5, 6)));
        EXPECT_TRUE(links.Contains(Guid(7, 8)));
        EXPECT_EQ(back.ToBinary(), z.ToBinary());
    }
}

TEST_F(ZmaFileTest, OlderBinaryVersionsRead) {
    const YQAny meta = TableValue(MakeTable({{"a", Int(1)}}));
    const std::vector<std::string> windows = {"W"};
    // Each version adds one field at the end: metadata with 2, windows with 3. Fields that an
    // older record lacks stay empty, and the read still succeeds.
    struct Case {
        uint16_t version;
        bool hasMetadata;
        size_t windowCount;
    } cases[] = {{1, false, 0}, {2, true, 0}, {3, true, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        ZmaFile z;
        ASSERT_TRUE(z.ReadFromBytes(BinaryOfVersion(c.version, &meta, &windows)));
        EXPECT_EQ(z.id, kId);
        EXPECT_EQ(z.type, 130);
        EXPECT_EQ(z.scriptMetadata.HasValue(), c.hasMetadata);
        EXPECT_EQ(z.uiWindows.size(), c.windowCount);
    }
    // A newer version and another tag are refused.
    std::string newer = BinaryOfVersion(3, &meta, &windows);
    // Byte 6 is the low byte of the version, so 3 becomes 4 while the rest of the record stays
    // valid.
    newer[6] = 4;
    EXPECT_FALSE(ZmaFile().ReadFromBytes(newer));
    std::string otherTag = BinaryOfVersion(3, &meta, &windows);
    // Byte 4 is the low byte of the tag: 914 is 0x0392, which turns into 0x0313.
    otherTag[4] = 0x13;
    EXPECT_FALSE(ZmaFile().ReadFromBytes(otherTag));
}

TEST_F(ZmaFileTest, IdTextForms) {
    // Braces, dashes and upper case are accepted, but exactly 32 hex digits must remain. Anything
    // else gives the nil id, not a partly filled one.
    struct Case {
        const char* text;
        Guid expected;
    } cases[] = {
        {"0123456789abcdeffedcba9876543210", kId},
        {"{0123456789ABCDEF-FEDCBA9876543210}", kId},
        {"01234567-89ab-cdef-fedc-ba9876543210", kId},
        {"0123456789abcdeffedcba987654321", Guid()},   // 31 digits
        {"0123456789abcdeffedcba987654321x", Guid()},  // another character
        {"", Guid()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string xml = std::string("<korvane><file>a.png</file><id>") + c.text +
                                "</id><type>NoSuchType</type></korvane>";
        ZmaFile z;
        // A bad id does not fail the read; the caller learns of it from IsValid.
        ASSERT_TRUE(z.ReadFromBytes(xml));
        EXPECT_EQ(z.id, c.expected);
        EXPECT_EQ(z.IsValid(), !c.expected.IsNil());
        EXPECT_EQ(z.type, 0); // an unknown type name reads as 0
    }
}

TEST_F(ZmaFileTest, DamagedInputFails) {
    const YQAny meta = TableValue(MakeTable({{"a", Text("x")}}));
    const std::vector<std::string> windows = {"A", "B"};
    const std::string full = BinaryOfVersion(3, &meta, &windows);
    // Every cut of a binary record fails (or, below the header length, is not XML).
    for (size_t n = 0; n < full.size(); ++n)
        EXPECT_FALSE(ZmaFile().ReadFromBytes(full.substr(0, n))) << n;
    // Well-formed XML is not enough: the root element has to be "korvane".
    EXPECT_FALSE(ZmaFile().ReadFromBytes("<other><id>1</id></other>"));
    EXPECT_FALSE(ZmaFile().ReadFromBytes("<korvane><unclosed>"));
    // A window count far beyond the bytes left is refused before anything is sized.
    std::string lying = BinaryOfVersion(3, &meta, &windows);
    // The record ends with the 4-byte count and two one-letter strings of 2 bytes each, so the
    // count starts 8 bytes before the end.
    const size_t countAt = lying.size() - (4 + 2 + 2);
    // The count is stored low byte first, so this sets its highest byte: 2 becomes 0x7f000002,
    // over two billion windows.
    lying[countAt + 3] = 0x7f;
    EXPECT_FALSE(ZmaFile().ReadFromBytes(lying));
    // A record read fails without changing what was there.
    ZmaFile kept = ZmaFile::Make("k.png", kId, 130);
    EXPECT_FALSE(kept.ReadFromBytes(lying));
    // The fields read before the bad count must not leak into the object, so a caller can go on
    // using its old record.
    EXPECT_EQ(kept.file, "k.png");
    EXPECT_FALSE(ZmaFile().ReadFromFile(Full("missing.zma")));
}

// The size cap holds for the file that is read: a valid sidecar padded past the cap
// and a folder in a sidecar's place are refused.
TEST_F(ZmaFileTest, FilesPastTheCapAreRefused) {
    const ZmaFile z = ZmaFile::Make("k.png", kId, 130);
    const std::string path = Full("k.png.zma");
    ASSERT_TRUE(z.WriteToFile(path, true, false));
    // Shows that the file is valid first, which leaves the size as the only reason for the refusal
    // that follows.
    EXPECT_TRUE(ZmaFile().ReadFromFile(path));
    // Growing the file appends zero bytes, so the complete record still stands at its start; the
    // new length is one byte past the cap.
    std::filesystem::resize_file(path, ZmaFile::kMaxFileSize + 1);
    EXPECT_FALSE(ZmaFile().ReadFromFile(path));
    std::filesystem::remove(path);
    // Takes the place of the removed file, so the same path now names a folder.
    std::filesystem::create_directory(path);
    EXPECT_FALSE(ZmaFile().ReadFromFile(path));
}

TEST_F(ZmaFileTest, MetadataBeyondTheScriptLimitsIsDropped) {
    auto large = std::make_shared<scene::VarTable>();
    for (int i = 0; i < 5000; ++i)
        large->SetValue("k" + std::to_string(i), Int(i));
    auto fitting = std::make_shared<scene::VarTable>();
    for (int i = 0; i < 4000; ++i)
        fitting->SetValue("k" + std::to_string(i), Int(i));
    // The depth limit is pinned exactly, with 32 levels kept and 33 dropped. The limit on values
    // is only known to lie from 4000 up to below 5000.
    struct Case {
        const char* what;
        YQAny value;
        bool kept;
    } cases[] = {
        {"32 levels", TableValue(Nested(32)), true},
        {"33 levels", TableValue(Nested(33)), false},
        {"4000 values", TableValue(fitting), true},
        {"5000 values", TableValue(large), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZmaFile z = ZmaFile::Make("s.lua", kId, 152);
        z.scriptMetadata = c.value;
        for (bool binary : {false, true}) {
            ZmaFile back;
            // Metadata over the limit does not fail the read: it is left out, and the id still
            // arrives, in both forms.
            ASSERT_TRUE(back.ReadFromBytes(binary ? z.ToBinary() : z.ToXMLText()));
            EXPECT_EQ(back.scriptMetadata.HasValue(), c.kept) << binary;
            EXPECT_EQ(back.id, kId);
        }
    }
    // Metadata that is no table never reaches scripts.
    ZmaFile z = ZmaFile::Make("s.lua", kId, 152);
    // An integer is a valid value in itself and is written out as such; the reader drops it
    // because it is no table.
    z.scriptMetadata.SetInt64(5);
    ZmaFile back;
    ASSERT_TRUE(back.ReadFromBytes(z.ToBinary()));
    EXPECT_FALSE(back.scriptMetadata.HasValue());
}

TEST_F(ZmaFileTest, WriteOnlyIfChangedLeavesAnEqualFile) {
    const std::string path = Full("x.png.zma");
    ZmaFile z = ZmaFile::Make("x.png", kId, 130);
    ASSERT_TRUE(z.WriteToFile(path, false, false));
    // Sets the time to a fixed point that a fresh write would not produce, so a rewrite shows up
    // without waiting for the clock to move on.
    std::filesystem::last_write_time(std::filesystem::u8path(path), std::filesystem::file_time_type{});
    ASSERT_TRUE(z.WriteToFile(path, false, true));
    // The call above returned true although nothing was written: an equal file counts as success.
    EXPECT_EQ(std::filesystem::last_write_time(std::filesystem::u8path(path)), std::filesystem::file_time_type{});
    z.name = "other";
    ASSERT_TRUE(z.WriteToFile(path, false, true));
    // The changed name makes the content differ, so this time the file is written and its time
    // moves.
    EXPECT_NE(std::filesystem::last_write_time(std::filesystem::u8path(path)), std::filesystem::file_time_type{});
}

} // namespace
} // namespace assettest
