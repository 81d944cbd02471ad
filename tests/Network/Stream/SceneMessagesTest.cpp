// The scene stream's message codec: chunk names, the path rule of received files and
// the bounded readers.

#include "Network/Stream/SceneMessages.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace yq::network {
namespace {

TEST(SceneMessagesTest, ChunkNamesAndHeader) {
    EXPECT_STREQ(UIChunkKindName(0), "Hello");
    EXPECT_STREQ(UIChunkKindName(20), "MUIRpc");
    EXPECT_STREQ(UIChunkKindName(26), "SceneResyncRequest");
    EXPECT_STREQ(UIChunkKindName(27), "Unknown");
    XFile m;
    WriteSceneMessageHeader(m, kSyncMessageMagic);
    SceneMessageHeader h;
    ASSERT_TRUE(ReadSceneMessageHeader(m.Data(), h));
    EXPECT_EQ(h.magic, kSyncMessageMagic);
    EXPECT_EQ(h.sequence, kSequencePlaceholder);
    EXPECT_FALSE(ReadSceneMessageHeader(m.Data().substr(0, 7), h));
}

TEST(SceneMessagesTest, OnlyRelativePathsInsideTheFolderAreSafe) {
    struct Case {
        const char* path;
        bool safe;
    };
    const Case cases[] = {
        {"Scripts/a.lua", true},   {"UI/Panel.lua", true},  {"a..b.lua", false}, {"", false},
        {"/etc/passwd", false},    {"\\share\\x", false},   {"C:/x.lua", false}, {"../x.lua", false},
        {"UI/../x.lua", false},    {"UI//x.lua", false},    {"./x.lua", false},  {"UI\\..\\x.lua", false},
        {"dir/", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsSafeRelativePath(c.path), c.safe) << c.path;
    EXPECT_FALSE(IsSafeRelativePath(std::string("a\0b.lua", 7)));
}

TEST(SceneMessagesTest, TextListsAreBoundedByTheBytesLeft) {
    XFile ok;
    WriteTextList(ok, {"a", "", "ccc"});
    EXPECT_EQ(ReadTextList(ok), (std::vector<std::string>{"a", "", "ccc"}));
    XFile huge;
    huge.Save<std::uint32_t>(0xFFFFFFFFu);
    huge.Save<std::uint8_t>(0);
    EXPECT_THROW(ReadTextList(huge), std::runtime_error);
    XFile cut;
    cut.Save<std::uint32_t>(2);
    cut.SaveString("x");
    cut.Save<std::uint8_t>(9);
    EXPECT_THROW(ReadTextList(cut), std::runtime_error);
}

} // namespace
} // namespace yq::network
