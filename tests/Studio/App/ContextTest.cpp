// The process context's exit requests, server ports file and loading status.

#include "TestSupport.h"

#include "Core/File/FileSystem.h"
#include "Studio/App/Context.h"

#include <gtest/gtest.h>

#include <set>
#include <atomic>
#include <thread>

namespace yq::test {
namespace {

namespace fs = std::filesystem;
using studio::Context;

// The first reason is kept because it names what started the exit. A later request changes neither
// the flag nor the reason but still leaves its own log record, so both texts are counted.
TEST(ContextExit, FirstReasonStaysAndEveryRequestIsLogged) {
    LogCapture capture;
    Context context;
    EXPECT_FALSE(context.IsExitRequested());
    EXPECT_EQ(context.GetExitReason(), "");
    context.RequestExitApp("first");
    context.RequestExitApp("second");
    EXPECT_TRUE(context.IsExitRequested());
    EXPECT_EQ(context.GetExitReason(), "first");
    const auto log = capture.Records();
    EXPECT_EQ(CountRecords(log, "App exit requested: first"), 1);
    EXPECT_EQ(CountRecords(log, "App exit requested: second"), 1);
}

// Eight threads make 50 requests each, every thread with a reason of its own. Which one wins
// depends on scheduling, so the test asks only that the kept reason is one of the eight. A string
// mixed from two writers would not be in the set.
TEST(ContextExit, ConcurrentRequestsKeepExactlyOneOfTheirReasons) {
    Context context;
    std::vector<std::thread> threads;
    std::set<std::string> reasons;
    for (int i = 0; i < 8; ++i) {
        reasons.insert("reason " + std::to_string(i));
        // The index is captured by value because the loop goes on changing it while the thread
        // runs.
        threads.emplace_back([&context, i] {
            for (int k = 0; k < 50; ++k)
                context.RequestExitApp("reason " + std::to_string(i));
        });
    }
    // Joining comes before the checks so that no request is still running, and because destroying
    // a joinable std::thread ends the process.
    for (auto& t : threads)
        t.join();
    EXPECT_TRUE(context.IsExitRequested());
    EXPECT_EQ(reasons.count(context.GetExitReason()), 1u);
}

TEST(ContextLoadingStatus, StartsAsLoadingAndTakesNewTexts) {
    Context context;
    EXPECT_EQ(context.GetLoadingStatus(), "Loading");
    context.SetLoadingStatus("Loading scene");
    EXPECT_EQ(context.GetLoadingStatus(), "Loading scene");
}

// GoogleTest builds a new fixture for each test, so every test starts with its own folder and
// context. The folder is declared first and is therefore destroyed after the context that points
// into it.
class ServerPortsTest : public ::testing::Test {
protected:
    void SetUp() override { context.userDataPath = FilePath(dir.Path()); }
    // Built from the folder, not from the context, so it does not follow a test that changes
    // userDataPath.
    fs::path File() const { return dir.Path() / "server.xml"; }

    TempDir dir;
    Context context;
};

TEST_F(ServerPortsTest, WrittenPortsReadBackUnderTheEngineRoot) {
    LogCapture capture;
    ASSERT_TRUE(context.WriteServerPorts(57313, 57575));
    const std::string text = ReadFileBytes(File());
    EXPECT_NE(text.find("<korvane"), std::string::npos) << text;
    // A missing voxel element gives npos, the largest value, so the comparison fails then as well.
    EXPECT_LT(text.find("<voxel_port>57313</voxel_port>"), text.find("<ui_port>57575</ui_port>")) << text;
    std::uint16_t voxel = 0, ui = 0;
    ASSERT_TRUE(context.ReadServerPorts(voxel, ui));
    EXPECT_EQ(voxel, 57313);
    EXPECT_EQ(ui, 57575);
    EXPECT_GE(FindRecord(capture.Records(),
                         "Wrote server ports (voxel=57313, ui=57575) to '" + File().string() + "'"),
              0);
}

// The accepted row holds both ends of the range. 65536 and -5 would become 0 and 65531 if cut to
// 16 bits, so the second could pass for a real port unless the range is checked on the wider
// number. The last row has good ports under the wrong parent element.
TEST_F(ServerPortsTest, PortsOutsideOneTo65535OrMissingAreRejected) {
    struct Case {
        const char* body;
        bool accepted;
    };
    const Case cases[] = {
        {"<server><voxel_port>1</voxel_port><ui_port>65535</ui_port></server>", true},
        {"<server><voxel_port>0</voxel_port><ui_port>6000</ui_port></server>", false},
        {"<server><voxel_port>6000</voxel_port></server>", false},
        {"<server><voxel_port>6000</voxel_port><ui_port>65536</ui_port></server>", false},
        {"<server><voxel_port>-5</voxel_port><ui_port>6000</ui_port></server>", false},
        {"<server><voxel_port>abc</voxel_port><ui_port>6000</ui_port></server>", false},
        {"<other><voxel_port>6000</voxel_port><ui_port>6001</ui_port></other>", false},
    };
    for (const Case& c : cases) {
        WriteFileBytes(File(), std::string("<?xml version=\"1.0\"?><korvane>") + c.body + "</korvane>");
        // No row contains the port 7, so any write to the outputs shows.
        std::uint16_t voxel = 7, ui = 7;
        EXPECT_EQ(context.ReadServerPorts(voxel, ui), c.accepted) << c.body;
        if (!c.accepted) {
            // Outputs are written only on success.
            EXPECT_EQ(voxel, 7);
            EXPECT_EQ(ui, 7);
        }
    }
}

// The count is taken after both reads: one record in total means the missing file added none and
// the cut-off document added exactly one.
TEST_F(ServerPortsTest, MissingFileIsSilentAndDamagedFileWarns) {
    LogCapture capture;
    std::uint16_t voxel = 0, ui = 0;
    EXPECT_FALSE(context.ReadServerPorts(voxel, ui));
    WriteFileBytes(File(), "<korvane><server><voxel_port>5");
    EXPECT_FALSE(context.ReadServerPorts(voxel, ui));
    const auto log = capture.Records();
    EXPECT_EQ(CountRecords(log, "Failed to read server ports file '" + File().string() + "'"), 1);
}

// The ports file replaces the old one whole (a reader never meets half a document) and
// never writes through a link planted under its name.
TEST_F(ServerPortsTest, ThePortsFileIsReplacedWholeAndNeverThroughALink) {
    TempDir elsewhere;
    WriteFileBytes(elsewhere.Path() / "victim.txt", "VICTIM");
    // First case, a link to an existing file: writing through it would overwrite the victim's
    // text.
    fs::create_symlink(elsewhere.Path() / "victim.txt", File());
    ASSERT_TRUE(context.WriteServerPorts(1000, 1001));
    EXPECT_FALSE(fs::is_symlink(File()));
    EXPECT_EQ(ReadFileBytes(elsewhere.Path() / "victim.txt"), "VICTIM");
    // The name has to be free again, since create_symlink fails on an existing path.
    fs::remove(File());
    // Second case, a dangling link: opening it for writing would create its target.
    fs::create_symlink(elsewhere.Path() / "made.txt", File());
    ASSERT_TRUE(context.WriteServerPorts(1000, 1001));
    EXPECT_FALSE(fs::exists(elsewhere.Path() / "made.txt"));
    // Readers beside a writer see one whole file each time.
    std::atomic<bool> writing{true};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        // The reader has its own context, so it shares only the file with the writer and no state
        // in memory.
        Context other;
        other.userDataPath = context.userDataPath;
        std::uint16_t v = 0, u = 0;
        while (writing) {
            // A file already exists from the write above, so a failed read counts as torn, as does
            // a mixed pair such as 1000 with 2001.
            if (!other.ReadServerPorts(v, u) || !((v == 1000 && u == 1001) || (v == 2000 && u == 2001)))
                ++torn;
        }
    });
    // Even rounds write 2000/2001 and odd ones 1000/1001, so every write changes the content, the
    // first one included.
    for (int i = 0; i < 50; ++i)
        context.WriteServerPorts(i % 2 ? 1000 : 2000, i % 2 ? 1001 : 2001);
    // Cleared before the join, or the reader would loop forever.
    writing = false;
    reader.join();
    EXPECT_EQ(torn, 0);
}

// The first delete finds no file and must stay silent, so the two calls together leave one record.
TEST_F(ServerPortsTest, DeleteRemovesTheFileAndLogsOnlyWhenThereWasOne) {
    LogCapture capture;
    context.DeleteServerPortsFile();
    ASSERT_TRUE(context.WriteServerPorts(1, 2));
    context.DeleteServerPortsFile();
    EXPECT_FALSE(fs::exists(File()));
    EXPECT_EQ(CountRecords(capture.Records(), "Deleted server ports file '" + File().string() + "'"), 1);
}

TEST_F(ServerPortsTest, UnwritableFolderFailsWithAWarning) {
    LogCapture capture;
    // A file where the folder should be.
    WriteFileBytes(dir.Path() / "not-a-folder", "x");
    // A path below a regular file cannot be opened by any user, whereas permission bits would not
    // stop root.
    context.userDataPath = FilePath(dir.Path() / "not-a-folder");
    EXPECT_FALSE(context.WriteServerPorts(1, 2));
    const std::string path = (dir.Path() / "not-a-folder" / "server.xml").string();
    const auto log = capture.Records();
    const int i = FindRecord(log, "Failed to write server ports file '" + path + "'");
    // Stops here when there is no record, because a negative index must not reach the log below.
    ASSERT_GE(i, 0);
    EXPECT_EQ(log[i].level, "warning");
}

} // namespace
} // namespace yq::test
