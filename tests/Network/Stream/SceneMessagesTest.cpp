// The scene stream's message codec: chunk names, the path rule of received files and
// the bounded readers.

#include "Network/Stream/SceneMessages.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace yq::network {
namespace {

TEST(SceneMessagesTest, ChunkNamesAndHeader) {
    EXPECT_STREQ(UIChunkKindName(0), "Hello");
    EXPECT_STREQ(UIChunkKindName(20), "MUIRpc");
    EXPECT_STREQ(UIChunkKindName(26), "SceneResyncRequest");
    // Kind 26 is the last with a name and 27 is the first number past it, so adding a kind means
    // moving both checks.
    EXPECT_STREQ(UIChunkKindName(27), "Unknown");
    XFile m;
    WriteSceneMessageHeader(m, kSyncMessageMagic);
    SceneMessageHeader h;
    ASSERT_TRUE(ReadSceneMessageHeader(m.Data(), h));
    EXPECT_EQ(h.magic, kSyncMessageMagic);
    EXPECT_EQ(h.sequence, kSequencePlaceholder);
    // Seven bytes are too few for a header. This reader reports that by returning false, unlike
    // the list and chunk readers below, which throw.
    EXPECT_FALSE(ReadSceneMessageHeader(m.Data().substr(0, 7), h));
}

TEST(SceneMessagesTest, OnlyRelativePathsInsideTheFolderAreSafe) {
    struct Case {
        const char* path;
        bool safe;
    };
    // The rule is stricter than staying inside the folder needs: "a..b.lua" is refused although
    // its dots are part of a file name, and "a\b.lua" for its backslash alone.
    const Case cases[] = {
        {"Scripts/a.lua", true},   {"UI/Panel.lua", true},  {"a..b.lua", false}, {"", false},
        {"/etc/passwd", false},    {"\\share\\x", false},   {"C:/x.lua", false}, {"../x.lua", false},
        {"UI/../x.lua", false},    {"UI//x.lua", false},    {"./x.lua", false},  {"UI\\..\\x.lua", false},
        {"dir/", false},           {"a\\b.lua", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsSafeRelativePath(c.path), c.safe) << c.path;
    // The explicit length of 7 keeps the zero byte and what follows it. Built from the literal
    // alone, the string would end after "a", which is why this case can't sit in the table of C
    // strings.
    EXPECT_FALSE(IsSafeRelativePath(std::string("a\0b.lua", 7)));
}

TEST(SceneMessagesTest, TextListsAreBoundedByTheBytesLeft) {
    XFile ok;
    WriteTextList(ok, {"a", "", "ccc"});
    EXPECT_EQ(ReadTextList(ok), (std::vector<std::string>{"a", "", "ccc"}));
    XFile huge;
    // The count announces 4294967295 texts with one byte behind it. The reader must refuse with
    // runtime_error; a failed allocation for that many would throw another type and fail the test.
    huge.Save<std::uint32_t>(0xFFFFFFFFu);
    huge.Save<std::uint8_t>(0);
    EXPECT_THROW(ReadTextList(huge), std::runtime_error);
    XFile cut;
    // Two texts are announced, but after a whole "x" a single byte is left. The one good text must
    // not come back as a shorter list.
    cut.Save<std::uint32_t>(2);
    cut.SaveString("x");
    cut.Save<std::uint8_t>(9);
    EXPECT_THROW(ReadTextList(cut), std::runtime_error);
}

// The MCP chunks: each writer's bytes read back the same, and every cut, an impossible
// record count and an unknown screenshot flag are read errors.
TEST(SceneMessagesTest, McpChunksRoundTripAndRefuseBrokenBytes) {
    McpRunRecord run;
    run.code = "return 1";
    run.requestId = 7;
    run.clientId = 3;
    // The three lists differ in content, so a reader that swaps two of them fails the comparison.
    run.results = {"1"};
    run.errors = {"e1", "e2"};
    run.prints = {"hi"};
    McpScreenshotChunk shot;
    shot.maxWidth = 640;
    shot.maxHeight = 480;
    shot.jpegQuality = 80;
    shot.useCurrentCamera = 1;
    shot.cameraPosition[1] = 200.0f;
    shot.cameraRotation[1] = -90.0f;
    shot.frameTarget = 1;
    shot.target = Guid(5, 6);
    shot.targetDistance = 12.5f;

    struct Case {
        const char* name;
        std::function<void(XFile&)> write;
        // Runs on the whole bytes and again on each cut, where the read has to throw before the
        // checks are reached.
        std::function<void(XFile&)> readAndCheck;
    };
    const Case cases[] = {
        {"run request", [](XFile& f) { WriteRunLuaOverNetwork(f, "print(1)", 42); },
         [](XFile& f) {
             std::string code;
             std::uint64_t id = 0;
             ReadRunLuaOverNetwork(f, code, id);
             EXPECT_EQ(code, "print(1)");
             EXPECT_EQ(id, 42u);
         }},
        {"run records", [&](XFile& f) { WriteRunRecords(f, {run, McpRunRecord{}}); },
         [&](XFile& f) {
             const std::vector<McpRunRecord> r = ReadRunRecords(f);
             // A failed ASSERT leaves only this lambda, which is enough to keep r[0] and r[1] from
             // being indexed in a shorter vector.
             ASSERT_EQ(r.size(), 2u);
             EXPECT_EQ(r[0].code, run.code);
             EXPECT_EQ(r[0].requestId, 7u);
             EXPECT_EQ(r[0].clientId, 3u);
             EXPECT_EQ(r[0].results, run.results);
             EXPECT_EQ(r[0].errors, run.errors);
             EXPECT_EQ(r[0].prints, run.prints);
             EXPECT_TRUE(r[1].code.empty());
         }},
        {"screenshot request", [&](XFile& f) { WriteScreenshotRequest(f, shot); },
         [&](XFile& f) {
             const McpScreenshotChunk r = ReadScreenshotRequest(f);
             EXPECT_EQ(r.maxWidth, 640u);
             EXPECT_EQ(r.maxHeight, 480u);
             EXPECT_EQ(r.jpegQuality, 80u);
             EXPECT_EQ(r.useCurrentCamera, 1);
             EXPECT_EQ(r.cameraPosition[1], 200.0f);
             EXPECT_EQ(r.cameraRotation[1], -90.0f);
             EXPECT_EQ(r.frameTarget, 1);
             EXPECT_EQ(r.target, Guid(5, 6));
             EXPECT_EQ(r.targetDistance, 12.5f);
         }},
        {"screenshot picture", [](XFile& f) { WriteScreenshotResult(f, std::string(300, 'j'), "ignored"); },
         [](XFile& f) {
             std::string jpeg, reason;
             ReadScreenshotResult(f, jpeg, reason);
             EXPECT_EQ(jpeg, std::string(300, 'j'));
             // The writer was given a picture and a reason; with a picture present the reason is
             // dropped.
             EXPECT_TRUE(reason.empty());
         }},
        {"screenshot reason", [](XFile& f) { WriteScreenshotResult(f, "", "no camera"); },
         [](XFile& f) {
             std::string jpeg, reason;
             ReadScreenshotResult(f, jpeg, reason);
             EXPECT_TRUE(jpeg.empty());
             EXPECT_EQ(reason, "no camera");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XFile out;
        c.write(out);
        const std::string bytes = out.Data();
        if (std::string(c.name) == "screenshot request") {
            // This request holds only numbers and a Guid, no text or list, so its size is
            // constant.
            EXPECT_EQ(bytes.size(), kScreenshotChunkBytes);
        }
        XFile in(bytes);
        c.readAndCheck(in);
        // Catches bytes the reader skips. Such a tail would also let the longest cuts below read
        // without an error.
        EXPECT_EQ(in.Remaining(), 0u) << "every byte read";
        // Stops one short of the full size, so no proper prefix may pass as a whole chunk. An
        // optional field at the end of a chunk would break this.
        for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
            XFile shortInput(bytes.substr(0, cut));
            EXPECT_THROW(c.readAndCheck(shortInput), std::runtime_error) << "cut at " << cut;
        }
    }

    // A record count the bytes cannot hold is refused before anything is sized from it.
    XFile many;
    many.Save(std::uint32_t{0x7FFFFFFF});
    // Writes one record without a count, so the forged 2147483647 before it stands as the count.
    WriteRunRecord(many, McpRunRecord{});
    XFile manyIn(many.Data());
    EXPECT_THROW(ReadRunRecords(manyIn), std::runtime_error);
    // Only 0 and 1 are screenshot-result flags.
    XFile flag;
    flag.Save(std::uint8_t{2});
    // A well-formed text follows, leaving the flag value 2 as the reason for the refusal.
    flag.SaveString("x");
    XFile flagIn(flag.Data());
    std::string jpeg, reason;
    EXPECT_THROW(ReadScreenshotResult(flagIn, jpeg, reason), std::runtime_error);
}

} // namespace
} // namespace yq::network
