/*
 * Runs the folder watcher against real temporary folders and checks which events come out for real
 * file operations. Each test prepares files, calls Init on the root, changes something and then
 * collects events by polling TakeEvents. WaitFor polls until an expected event is in; Settle makes
 * a marker folder and waits for its event, which is what allows a test to claim that something was
 * not reported. Files written before Init are the starting state, so the order of preparation,
 * Init and change matters throughout.
 */
#include "Core/File/FileSystemWatcher.h"

#include "Core/Thread/Logging.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using yq::FilePath;
using yq::FileSystemWatcher;
using Event = FileSystemWatcher::Event;

namespace {

// A fresh temporary folder per test, removed afterwards.
class WatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "yqwatchXXXXXX").string();
        // mkdtemp replaces the six X characters in place, so it needs the writable buffer, and
        // tmpl holds the real path afterwards.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        // A sibling of the root: outside the watched tree, but in the same parent folder, so that
        // files can be renamed between the two.
        other = root + "_outside";
        fs::create_directories(other);
    }
    void TearDown() override {
        // Stopped before the folders go, so the clean-up is not itself watched. The error_code
        // overloads keep a folder that is already gone from throwing.
        watcher.Stop();
        std::error_code ec;
        fs::remove_all(root, ec);
        fs::remove_all(other, ec);
    }

    static void Write(const std::string& path, const std::string& text) {
        // Append mode creates a missing file and lengthens an existing one, so a non-empty text
        // always changes the size while an empty one just creates the file.
        std::ofstream f(path, std::ios::binary | std::ios::app);
        f << text;
    }

    std::string Full(const std::string& rel) const { return root + "/" + rel; }

    // Gathers events until `done` holds for everything gathered so far. The deadline
    // only bounds a failing test; a passing one returns as soon as the events are in.
    std::vector<Event> WaitFor(const std::function<bool(const std::vector<Event>&)>& done) {
        std::vector<Event> all;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            // TakeEvents hands an event out once, so the events pile up in `all` and `done` judges
            // the whole pile, not the latest batch.
            for (Event& e : watcher.TakeEvents()) all.push_back(std::move(e));
            if (done(all)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Also reached when the deadline passes, so callers must check for their event again.
        return all;
    }

    // Both paths must match exactly. With newPath left out, an event that carries a new path does
    // not match, so a Renamed event has to be looked up with both names.
    static bool Has(const std::vector<Event>& ev, FileSystemWatcher::Action a, const std::string& path,
                    const std::string& newPath = {}) {
        return std::any_of(ev.begin(), ev.end(), [&](const Event& e) {
            return e.action == a && e.path.ToUTF8() == path && e.newPath.ToUTF8() == newPath;
        });
    }
    static int Count(const std::vector<Event>& ev, FileSystemWatcher::Action a) {
        return static_cast<int>(std::count_if(ev.begin(), ev.end(), [&](const Event& e) { return e.action == a; }));
    }

    // A later, unrelated change: everything caused before it has been delivered by
    // the time its own event arrives, because one queue carries them in order.
    std::vector<Event> Settle(std::vector<Event> so_far = {}) {
        // A new empty folder makes exactly one event.
        const std::string marker = Full("zz_marker_" + std::to_string(markers++));
        // The counter gives each call a new name (zz_marker_0, then zz_marker_1); creating a
        // folder that already exists would make no event and leave the wait to run into its
        // deadline.
        fs::create_directory(marker);
        for (Event& e : WaitFor([&](const std::vector<Event>& ev) { return Has(ev, FileSystemWatcher::Added, marker); }))
            so_far.push_back(std::move(e));
        // The marker's own Added event is part of the result, so tests must not count Added events
        // or expect an empty list.
        return so_far;
    }

    std::string root, other;
    FileSystemWatcher watcher;
    int markers = 0;
};

TEST_F(WatcherTest, AddedInSubfolderThenModifiedWithFullForwardSlashPaths) {
    // Made before Init, so this shows that folders already nested in the root are watched as well.
    fs::create_directories(Full("sub/deeper"));
    ASSERT_TRUE(watcher.Init(FilePath::FromUtf8(root)));
    EXPECT_TRUE(watcher.IsRunning());

    const std::string file = Full("sub/deeper/a.txt");
    // Creates the file without content, which leaves the first real change of size to the second
    // Write.
    Write(file, "");
    auto ev = WaitFor([&](const auto& e) { return Has(e, FileSystemWatcher::Added, file); });
    ASSERT_TRUE(Has(ev, FileSystemWatcher::Added, file));
    for (const Event& e : ev) {
        EXPECT_EQ(e.path.ToUTF8().find('\\'), std::string::npos);
        EXPECT_TRUE(e.newPath.IsEmpty());
    }

    Write(file, "more text");
    ev = WaitFor([&](const auto& e) { return Has(e, FileSystemWatcher::Modified, file); });
    EXPECT_TRUE(Has(ev, FileSystemWatcher::Modified, file));
}

TEST_F(WatcherTest, RenameIsOneRenamedEvent) {
    Write(Full("old.lua"), "x");
    ASSERT_TRUE(watcher.Init(FilePath::FromUtf8(root)));
    fs::rename(Full("old.lua"), Full("new.lua"));
    // Settle rather than WaitFor, because the checks below also claim that no second Renamed and
    // no Removed or Added pair turned up.
    auto ev = Settle();
    EXPECT_TRUE(Has(ev, FileSystemWatcher::Renamed, Full("old.lua"), Full("new.lua")));
    EXPECT_EQ(Count(ev, FileSystemWatcher::Renamed), 1);
    EXPECT_FALSE(Has(ev, FileSystemWatcher::Removed, Full("old.lua")));
    EXPECT_FALSE(Has(ev, FileSystemWatcher::Added, Full("new.lua")));
}

TEST_F(WatcherTest, RemovedAndMovedOutAndMovedIn) {
    Write(Full("gone.txt"), "x");
    Write(Full("leaving.txt"), "x");
    Write(other + "/arriving.txt", "x");
    ASSERT_TRUE(watcher.Init(FilePath::FromUtf8(root)));

    fs::remove(Full("gone.txt"));
    // A move across the edge of the tree has just one end inside it. Leaving therefore counts as
    // Removed and arriving as Added, and neither may become Renamed.
    fs::rename(Full("leaving.txt"), other + "/leaving.txt");
    fs::rename(other + "/arriving.txt", Full("arriving.txt"));
    auto ev = Settle();
    EXPECT_TRUE(Has(ev, FileSystemWatcher::Removed, Full("gone.txt")));
    EXPECT_TRUE(Has(ev, FileSystemWatcher::Removed, Full("leaving.txt")));
    EXPECT_TRUE(Has(ev, FileSystemWatcher::Added, Full("arriving.txt")));
    EXPECT_EQ(Count(ev, FileSystemWatcher::Renamed), 0);
}

TEST_F(WatcherTest, NewAndRenamedFoldersStayWatched) {
    ASSERT_TRUE(watcher.Init(FilePath::FromUtf8(root)));
    fs::create_directories(Full("made"));
    auto ev = WaitFor([&](const auto& e) { return Has(e, FileSystemWatcher::Added, Full("made")); });
    // The folder must have been reported before a file is put in it; this test covers files that
    // arrive later, not ones racing with the folder's creation.
    ASSERT_TRUE(Has(ev, FileSystemWatcher::Added, Full("made")));

    Write(Full("made/inside.txt"), "x");
    ev = WaitFor([&](const auto& e) { return Has(e, FileSystemWatcher::Added, Full("made/inside.txt")); });
    EXPECT_TRUE(Has(ev, FileSystemWatcher::Added, Full("made/inside.txt")));

    fs::rename(Full("made"), Full("renamed"));
    // Written straight after the rename without waiting. The event has to carry the new folder
    // name, so the watcher must have moved its record of the path from "made" to "renamed".
    Write(Full("renamed/second.txt"), "x");
    ev = WaitFor([&](const auto& e) { return Has(e, FileSystemWatcher::Added, Full("renamed/second.txt")); });
    // Waiting for the later file event is enough to have this one too, since events arrive in
    // order.
    EXPECT_TRUE(Has(ev, FileSystemWatcher::Renamed, Full("made"), Full("renamed")));
    EXPECT_TRUE(Has(ev, FileSystemWatcher::Added, Full("renamed/second.txt")));
}

TEST_F(WatcherTest, FolderMovedOutIsNoLongerReported) {
    fs::create_directories(Full("dir"));
    ASSERT_TRUE(watcher.Init(FilePath::FromUtf8(root)));
    fs::rename(Full("dir"), other + "/dir");
    // Waits until the move has been handled; only then is a write in the moved folder sure to come
    // after the watcher dropped it.
    auto ev = Settle();
    EXPECT_TRUE(Has(ev, FileSystemWatcher::Removed, Full("dir")));
    Write(other + "/dir/late.txt", "x");
    ev = Settle();
    for (const Event& e : ev) EXPECT_EQ(e.path.ToUTF8().find("late.txt"), std::string::npos) << e.path.ToUTF8();
}

TEST_F(WatcherTest, TakeEventsHandsEachEventOnce) {
    ASSERT_TRUE(watcher.Init(FilePath::FromUtf8(root)));
    // The marker was the last change made, so nothing can follow and the second take must be
    // empty.
    auto ev = Settle();
    EXPECT_FALSE(ev.empty());
    EXPECT_TRUE(watcher.TakeEvents().empty());
}

TEST_F(WatcherTest, InitRefusesFilesMissingPathsAndASecondStart) {
    auto* logger = yq::Logging::GetLogger();
    // No logger exists if nothing in this process has started logging yet, for instance when this
    // test runs alone.
    if (!logger) {
        yq::Logging::Init("test", 5, false, 1);
        logger = yq::Logging::GetLogger();
    }
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    // Gives lines of the form level|message, so the checks below cover the warning level together
    // with the text.
    sink->set_pattern("%l|%v");
    logger->sinks().push_back(sink);

    Write(Full("file.txt"), "x");
    EXPECT_FALSE(watcher.Init(FilePath::FromUtf8(Full("file.txt"))));
    EXPECT_FALSE(watcher.Init(FilePath::FromUtf8(Full("missing"))));
    EXPECT_FALSE(watcher.IsRunning());
    const auto lines = sink->last_formatted();
    // The logger is shared with other tests, so the extra sink is taken off again, and before the
    // ASSERT below, which could otherwise return with it still attached.
    logger->sinks().pop_back();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[0].find("warning|" + Full("file.txt") + " is not a directory"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("warning|" + Full("missing") + " is not a directory"), std::string::npos) << lines[1];

    ASSERT_TRUE(watcher.Init(FilePath::FromUtf8(root)));
    // A second start is refused even for another valid folder and must leave the first watch as it
    // was: the folder is unchanged and writes in `other` stay unreported.
    EXPECT_FALSE(watcher.Init(FilePath::FromUtf8(other)));
    EXPECT_EQ(watcher.GetFolder().ToUTF8(), root);
    Write(other + "/elsewhere.txt", "x");
    auto ev = Settle();
    // rfind from position 0 is a prefix test. The slash is needed because `other` is the root's
    // path plus "_outside" and so begins with the root's path too.
    for (const Event& e : ev) EXPECT_EQ(e.path.ToUTF8().rfind(root + "/", 0), 0u) << e.path.ToUTF8();
}

TEST_F(WatcherTest, StopIsSafeAnyTimeAndInitMayFollow) {
    watcher.Stop(); // never started
    watcher.Stop();
    EXPECT_FALSE(watcher.IsRunning());
    ASSERT_TRUE(watcher.Init(FilePath::FromUtf8(root)));
    watcher.Stop();
    watcher.Stop();
    EXPECT_FALSE(watcher.IsRunning());

    // Watching another folder after a stop; events still queued are discarded.
    ASSERT_TRUE(watcher.Init(FilePath::FromUtf8(other)));
    EXPECT_TRUE(watcher.IsRunning());
    Write(other + "/x.txt", "x");
    auto ev = WaitFor([&](const auto& e) { return Has(e, FileSystemWatcher::Added, other + "/x.txt"); });
    EXPECT_TRUE(Has(ev, FileSystemWatcher::Added, other + "/x.txt"));
}

TEST_F(WatcherTest, StopEndsAQuietWatchPromptly) {
    // Repeated start/stop with no changes at all: Stop must never wait for a change.
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(watcher.Init(FilePath::FromUtf8(root)));
        watcher.Stop();
    }
    EXPECT_FALSE(watcher.IsRunning());
}

TEST_F(WatcherTest, DeletedWatchedFolderEndsTheThreadButStaysRunningUntilStop) {
    ASSERT_TRUE(watcher.Init(FilePath::FromUtf8(root)));
    fs::remove_all(root);
    // A new folder at the same place is another folder: nothing in it is reported.
    fs::create_directories(root);
    Write(Full("after.txt"), "x");
    for (const Event& e : watcher.TakeEvents()) EXPECT_NE(e.path.ToUTF8(), Full("after.txt"));
    EXPECT_TRUE(watcher.IsRunning());
    // IsRunning and Init go by the thread object, not by whether the watch still delivers, so Stop
    // is required before a new start even though the folder is gone.
    EXPECT_FALSE(watcher.Init(FilePath::FromUtf8(root))); // the thread object still exists
    watcher.Stop();
    EXPECT_FALSE(watcher.IsRunning());
    EXPECT_TRUE(watcher.Init(FilePath::FromUtf8(root)));
}

} // namespace

// Modified means the file's size or last-write time changed: a new write time is
// one, new permissions are not (they leave both as they were).
TEST_F(WatcherTest, ModifiedOnlyForSizeOrWriteTimeChanges) {
    struct Case {
        const char* name;
        // Receives the full path of the file, which holds the single character "x" when the change
        // is made.
        std::function<void(const std::string&)> change;
        bool modified;
    };
    const Case cases[] = {
        {"appended.txt", [](const std::string& p) { Write(p, "more"); }, true},
        {"retimed.txt",
         [](const std::string& p) { fs::last_write_time(p, fs::last_write_time(p) - std::chrono::hours(1)); }, true},
        {"permissions.txt", [](const std::string& p) { fs::permissions(p, fs::perms::owner_read); }, false},
    };
    // Written before Init, so the watcher has a size and write time to compare with and the
    // creation itself is no event.
    for (const Case& c : cases)
        Write(Full(c.name), "x");
    ASSERT_TRUE(watcher.Init(FilePath::FromUtf8(root)));
    for (const Case& c : cases)
        c.change(Full(c.name));
    // One marker after all three changes serves both kinds of case: the expected Modified events
    // are in by then, and a wrong one for the permissions would be too.
    const auto ev = Settle();
    for (const Case& c : cases)
        EXPECT_EQ(Has(ev, FileSystemWatcher::Modified, Full(c.name)), c.modified) << c.name;
}

// What was seen of a file goes with it to its new name: new permissions after a rename
// inside the tree are no modification either, while a new write time still is.
TEST_F(WatcherTest, ModifiedAfterARenameOnlyForSizeOrWriteTimeChanges) {
    fs::create_directory(Full("sub"));
    Write(Full("sub/kept.txt"), "x");
    Write(Full("sub/retimed.txt"), "x");
    Write(Full("moved.txt"), "x");
    ASSERT_TRUE(watcher.Init(FilePath::FromUtf8(root)));
    fs::rename(Full("moved.txt"), Full("renamed.txt"));
    // The second way a path can change: here the files keep their own names and their parent is
    // renamed, so what is known about them must follow the folder.
    fs::rename(Full("sub"), Full("folder"));
    fs::permissions(Full("renamed.txt"), fs::perms::owner_read);
    fs::permissions(Full("folder/kept.txt"), fs::perms::owner_read);
    // The time moves back by an hour and the size stays the same, so the comparison has to be for
    // any difference, not for a newer time.
    fs::last_write_time(Full("folder/retimed.txt"), fs::last_write_time(Full("folder/retimed.txt")) - std::chrono::hours(1));
    const auto ev = Settle();
    EXPECT_TRUE(Has(ev, FileSystemWatcher::Renamed, Full("moved.txt"), Full("renamed.txt")));
    EXPECT_FALSE(Has(ev, FileSystemWatcher::Modified, Full("renamed.txt")));
    // Had the known size and time been lost with the old path, the permission change could not be
    // told from a real modification.
    EXPECT_FALSE(Has(ev, FileSystemWatcher::Modified, Full("folder/kept.txt")));
    EXPECT_TRUE(Has(ev, FileSystemWatcher::Modified, Full("folder/retimed.txt")));
}
