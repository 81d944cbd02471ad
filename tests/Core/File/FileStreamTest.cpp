/*
 * Checks FileStream and the FILE* helpers beside it on real files. Tests prepare files in a
 * temporary folder through Put, act through the code under test, and look at the outcome through
 * Get, which uses plain standard streams and so does not depend on what is tested. Open counts
 * live in statistics shared by the whole process, so tests note a value first and compare against
 * it afterwards. The last two tests run one table of whole-file reads and compare the complete log
 * text, including the function named as its origin.
 */
#include "Core/File/FileStream.h"
#include "Core/File/FileSystem.h"
#include "Core/File/LogCapture.h"
#include "Core/File/TempDir.h"
#include "support/LongPath.h"
#include "Core/Thread/YQLog.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include <fstream>
#include <thread>

using yq::FilePath;
using yq::FileStream;
using M = yq::FileStream::Mode;

namespace {
// The stream is a temporary, so it is flushed and closed at the end of the statement and the file
// is complete when the test opens it. Old content is dropped; the parent folder must exist.
void Put(const FilePath& p, const std::string& content) {
    std::ofstream(p.NativeText(), std::ios::binary) << content;
}
// A file that cannot be opened gives an empty string, the same as an empty file.
std::string Get(const FilePath& p) {
    std::ifstream f(p.NativeText(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}
// Passes 0 as the fallback for a name without a value. A float holds whole counts exactly up to
// 2^24, so comparing for equality works here.
float Stat(const char* name) { return yq::YQLog::Get().GetValue(name, 0.0f); }
} // namespace

TEST(FileStream, ReadSeekTellSize) {
    yq::test::TempDir dir;
    Put(dir / "f", "0123456789");
    FileStream f(dir / "f");
    ASSERT_TRUE(f.IsOpen());
    EXPECT_EQ(f.GetSize(), 10);
    EXPECT_EQ(f.Tell(), 0);
    char b[4] = {};
    EXPECT_TRUE(f.Read(b, 3));
    EXPECT_EQ(std::string(b, 3), "012");
    EXPECT_EQ(f.GetSize(), 10);
    EXPECT_EQ(f.Tell(), 3); // GetSize goes back to where it was
    // Origin 2 counts from the end (10 - 2 = 8), origin 1 from the current place (8 - 5 = 3) and
    // origin 0 from the start.
    f.Seek(-2, 2);
    EXPECT_EQ(f.Tell(), 8);
    f.Seek(-5, 1);
    EXPECT_EQ(f.Tell(), 3);
    f.Seek(7, 3); // unknown origin: nothing moves
    EXPECT_EQ(f.Tell(), 3);
    f.Seek(1, 0);
    EXPECT_TRUE(f.Read(b, 2));
    EXPECT_EQ(std::string(b, 2), "12");
    // The position is 3, so 7 bytes are left: the first read takes 4 and the second finds only 3.
    // The chain stops at the first read that reports false.
    EXPECT_FALSE(f.Read(b, 4) && f.Read(b, 4) && f.Read(b, 4)); // runs out
    EXPECT_EQ(f.GetCapabilities(), 31u);
    EXPECT_EQ(f.QueryCapabilities(), 31u);
}

TEST(FileStream, LargeReadsGoInPiecesAndArriveWhole) {
    yq::test::TempDir dir;
    std::string big(100000, '\0');
    // 7 is odd, so the pattern passes through all 256 byte values before it repeats (3, 10, 17,
    // ...). A byte lost or doubled between two pieces shifts everything after it and shows in the
    // comparison.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + 3);
    Put(dir / "big", big);
    FileStream f(dir / "big");
    const std::vector<uint8_t> all = f.ReadAll();
    EXPECT_EQ(std::string(all.begin(), all.end()), big);
}

TEST(FileStream, ClosedStreams) {
    yq::test::TempDir dir;
    // Invalid mode values; Create ones are not among them since Create adds Write.
    for (uint32_t bad : {0u, 4u, 16u, 20u, 32u, 100u}) {
        // Taken anew in each round, because the refused open of the round before has itself raised
        // the total.
        const float total = Stat("Files/Open Total");
        const float now = Stat("Files/Open Now");
        FileStream f(dir / "f", static_cast<M>(bad));
        EXPECT_FALSE(f.IsOpen()) << bad;
        // A refused open counts as an attempt in the total but never as an open file.
        EXPECT_EQ(Stat("Files/Open Total"), total + 1) << bad;
        EXPECT_EQ(Stat("Files/Open Now"), now) << bad;
        char c;
        // Calls on a closed stream are allowed: reads and writes report false, size and position
        // report -1.
        EXPECT_FALSE(f.Read(&c, 1));
        EXPECT_FALSE(f.Write("x", 1));
        EXPECT_EQ(f.GetSize(), -1);
        EXPECT_EQ(f.Tell(), -1);
    }
    // Without a mode argument a missing file is not created.
    EXPECT_FALSE(FileStream(dir / "missing").IsOpen());
    // None of the refused modes may have left a file behind on its way to failing.
    EXPECT_FALSE(yq::FileSystem::Exists(dir / "f"));
}

TEST(FileStream, OpenStatistics) {
    yq::test::TempDir dir;
    Put(dir / "f", "x");
    const float now = Stat("Files/Open Now");
    // A second, separate count, kept by FileSystem and not by the log statistics; one stream must
    // raise it by exactly one.
    const auto opens = yq::FileSystem::GetOpCounters().open;
    {
        // The inner scope ends the stream before the count is looked at again, since it is the
        // destructor that lowers it.
        FileStream f(dir / "f");
        EXPECT_EQ(Stat("Files/Open Now"), now + 1);
        EXPECT_EQ(yq::YQLog::Get().GetStrValue("Files/Last File Open"), dir.Str("f"));
    }
    EXPECT_EQ(Stat("Files/Open Now"), now);
    EXPECT_EQ(yq::FileSystem::GetOpCounters().open, opens + 1);
}

TEST(FileStream, CreateAloneOpensForWritingAndMakesFolders) {
    yq::test::TempDir dir;
    {
        // Neither a nor a/b exists yet. The scope closes the stream so that the bytes are on disk
        // before Get reads them.
        FileStream f(dir / "a/b/c.bin", M::Create);
        ASSERT_TRUE(f.IsOpen());
        EXPECT_TRUE(f.Write("hey", 3));
    }
    EXPECT_EQ(Get(dir / "a/b/c.bin"), "hey");
    {
        FileStream f(dir / "a/b/c.bin", M::Create | M::Binary);
        EXPECT_TRUE(f.IsOpen()); // emptied
    }
    EXPECT_EQ(Get(dir / "a/b/c.bin"), "");
    // A folder in the way survives and the stream is closed.
    std::filesystem::create_directories(dir.Path().Native() / "folder/inner");
    FileStream g(dir / "folder", M::Create | M::Binary);
    EXPECT_FALSE(g.IsOpen());
    EXPECT_TRUE(yq::FileSystem::IsDirectory(dir / "folder/inner"));
}

TEST(FileStream, ConstructFromUtf8Text) {
    yq::test::TempDir dir;
    Put(dir / "u", "abc");
    // On this platform a backslash is an ordinary character in a file name, so the file is found
    // only if the constructor turns it into a separator.
    const std::string withBackslash = dir.Str("") + "\\u";
    FileStream f(withBackslash.c_str(), M::Read | M::Binary);
    ASSERT_TRUE(f.IsOpen());
    EXPECT_EQ(f.GetSize(), 3);
}

TEST(FileStream, ModeTexts) {
    struct Case { uint32_t mode; const char* text; };
    // The values are sums of bits: 1 gives r, 2 gives w, 4 adds b, 16 adds D, and 8 turns r+ into
    // w+ (3 against 11). 22 stands apart: 18 gives wD and 30 gives wbD, but 22 gives w+bD, which
    // the temporary file test needs to read back what it wrote.
    const Case cases[] = {{1, "r"},    {2, "w"},     {3, "r+"},  {5, "rb"},   {6, "wb"},
                          {7, "r+b"},  {10, "w"},    {11, "w+"}, {14, "wb"},  {15, "w+b"},
                          {17, "rD"},  {18, "wD"},   {19, "r+D"}, {21, "rbD"}, {22, "w+bD"},
                          {23, "r+bD"}, {26, "wD"},  {27, "w+D"}, {30, "wbD"}, {31, "w+bD"}};
    for (const Case& c : cases)
        EXPECT_STREQ(yq::FileModeText(static_cast<M>(c.mode)), c.text) << c.mode;
    // Refused are values with neither 1 nor 2 (0, 4, 16, 20), values with 8 but without 2 (such as
    // 9 = 8 + 1), and values with bits above 31. Unlike the FileStream constructor, this function
    // does not add Write to Create, so a plain 8 has no text.
    for (uint32_t bad : {0u, 4u, 8u, 9u, 12u, 13u, 16u, 20u, 24u, 25u, 28u, 29u, 32u, 999u})
        EXPECT_EQ(yq::FileModeText(static_cast<M>(bad)), nullptr) << bad;
}

TEST(FileStream, TemporaryFileGoesAwayAndStillReadsBack) {
    yq::test::TempDir dir;
    // 22 is 2 + 4 + 16. The name is gone as soon as the file is open, while the open handle keeps
    // the content alive until it is closed.
    FILE* f = yq::OpenFileWithMode(dir / "t", static_cast<M>(22));
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(yq::FileSystem::Exists(dir / "t"));
    std::fputs("abc", f);
    // C requires a reposition between writing and reading on an update stream; this one also goes
    // back to the first byte.
    std::rewind(f);
    char b[4] = {};
    EXPECT_EQ(std::fread(b, 1, 3, f), 3u); // "w+bD" can also read
    EXPECT_STREQ(b, "abc");
    std::fclose(f);
    EXPECT_FALSE(yq::FileSystem::Exists(dir / "t"));
}

TEST(FileStream, ReopenWithAnotherMode) {
    yq::test::TempDir dir;
    Put(dir / "r", "data");
    FILE* f = yq::OpenFileWithMode(dir / "r", M::Read | M::Binary);
    ASSERT_NE(f, nullptr);
    // The result is a second handle with its own position. The first one stays open and usable,
    // and the caller closes both.
    FILE* g = yq::ReopenFileWithMode(f, M::Read | M::Write | M::Binary);
    ASSERT_NE(g, nullptr);
    // Reading and writing without Create does not empty the file, so only the first byte changes.
    // Closing g flushes it before f, which has buffered nothing yet, does its first read.
    std::fputs("D", g);
    std::fclose(g);
    char b[5] = {};
    EXPECT_EQ(std::fread(b, 1, 4, f), 4u);
    EXPECT_STREQ(b, "Data");
    // A refused mode gives null and leaves f with the caller, who still has to close it.
    EXPECT_EQ(yq::ReopenFileWithMode(f, static_cast<M>(4)), nullptr);
    std::fclose(f);
}

TEST(FileStream, ReopenTakesFinalPathsOfUpTo1024Characters) {
    yq::test::TempDir dir;
    // One below, at and one above the limit. Each length gets a folder of its own, so the three
    // long paths do not meet.
    for (const std::size_t length : {1023u, 1024u, 1025u}) {
        const std::filesystem::path folder = dir.Path().Native() / std::to_string(length);
        std::filesystem::create_directory(folder);
        const std::string path = yq::test::MakePathOfLength(folder, length);
        ASSERT_EQ(path.size(), length);
        // Opening has no such limit: all three lengths must open, and only the reopen of 1025 is
        // refused.
        FILE* f = yq::OpenFileWithMode(FilePath::FromUtf8(path), M::Read | M::Write | M::Binary | M::Create);
        ASSERT_NE(f, nullptr) << length;
        FILE* g = yq::ReopenFileWithMode(f, M::Read | M::Write | M::Binary);
        EXPECT_EQ(g != nullptr, length <= 1024) << length;
        if (g)
            std::fclose(g);
        std::fclose(f);
    }
}

TEST(FileStream, WholeFileReads) {
    yq::test::TempDir dir;
    yq::test::LogCapture log;
    // Text reads keep the carriage return, so both kinds of read give the same bytes.
    Put(dir / "crlf", "a\r\nb");
    std::string text = "keep";
    EXPECT_TRUE(FileStream::ReadTextFile(dir / "crlf", text));
    EXPECT_EQ(text, "a\r\nb");
    Put(dir / "empty", "");
    // Starts with content to show that a read replaces the target and does not append to it.
    std::vector<uint8_t> bytes{1, 2};
    EXPECT_TRUE(FileStream::ReadBinaryFile(dir / "empty", bytes));
    EXPECT_TRUE(bytes.empty());
    std::string s;
    EXPECT_TRUE(FileStream::ReadBinaryFile(dir / "crlf", s));
    EXPECT_EQ(s, "a\r\nb");

    text = "keep";
    // A folder or a missing file is an ordinary "no": false, the target untouched and nothing
    // logged.
    EXPECT_FALSE(FileStream::ReadTextFile(dir.Path(), text));
    EXPECT_FALSE(FileStream::ReadTextFile(dir / "missing", text));
    EXPECT_EQ(text, "keep");
    EXPECT_TRUE(log.Empty());

    // Root opens files whatever their permissions, so the refusal can only be seen as another
    // user.
    if (::geteuid() != 0) {
        Put(dir / "secret", "s");
        std::filesystem::permissions((dir / "secret").Native(), std::filesystem::perms::none);
        EXPECT_FALSE(FileStream::ReadTextFile(dir / "secret", text));
        // Unlike a missing file, one that exists but cannot be opened clears the target and writes
        // a log line.
        EXPECT_EQ(text, "");
        EXPECT_TRUE(log.Contains("info|Error opening file. Wrong path or access denied. File: '" +
                                 dir.Str("secret") + "'"));
    }
}

TEST(FileStream, WholeFileWrites) {
    yq::test::TempDir dir;
    EXPECT_TRUE(FileStream::WriteTextFile(dir / "new/deep/f.txt", "one"));
    EXPECT_EQ(Get(dir / "new/deep/f.txt"), "one");
    // The new text is shorter than the old one, so a write that did not cut the file would leave
    // "2ne".
    EXPECT_TRUE(FileStream::WriteTextFile(dir / "new/deep/f.txt", "2"));
    EXPECT_EQ(Get(dir / "new/deep/f.txt"), "2");
    // The two buffers are written one after the other into the same file.
    EXPECT_TRUE(FileStream::WriteBinaryFile(dir / "two", "ab", 2, "cd", 2));
    EXPECT_EQ(Get(dir / "two"), "abcd");
    EXPECT_TRUE(FileStream::WriteBinaryFile(dir / "zero", nullptr, 0));
    EXPECT_EQ(Get(dir / "zero"), "");
    // The parent is a file: nothing can be made there.
    EXPECT_FALSE(FileStream::WriteTextFile(dir / "two/x", "y"));
}

TEST(FileStream, WriteTextFileIfChanged) {
    yq::test::TempDir dir;
    const FilePath p = dir / "c.txt";
    // The result tells whether a write took place; a file that does not exist yet counts as
    // changed.
    EXPECT_TRUE(FileStream::WriteTextFileIfChanged(p, "same"));
    // Moved back a whole hour, so that a rewrite shows even where the file system keeps coarse
    // times.
    const auto stamp = std::filesystem::last_write_time(p.Native()) - std::chrono::hours(1);
    std::filesystem::last_write_time(p.Native(), stamp);
    EXPECT_FALSE(FileStream::WriteTextFileIfChanged(p, "same"));
    EXPECT_EQ(std::filesystem::last_write_time(p.Native()), stamp);
    EXPECT_TRUE(FileStream::WriteTextFileIfChanged(p, "other"));
    EXPECT_EQ(Get(p), "other");
    // "oth" is the beginning of "other": comparing only the new text's length would call them
    // equal.
    EXPECT_TRUE(FileStream::WriteTextFileIfChanged(p, "oth"));
    EXPECT_EQ(Get(p), "oth");
}

TEST(FileStream, StreamsOnManyThreadsKeepTheOpenCountRight) {
    yq::test::TempDir dir;
    Put(dir / "f", "x");
    const float now = Stat("Files/Open Now");
    std::vector<std::thread> threads;
    // 200 opens and closes in all. An unguarded update of the shared count could be lost and leave
    // it too high or too low after the joins.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                FileStream f(dir / "f");
                char c;
                f.Read(&c, 1);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(Stat("Files/Open Now"), now);
}

namespace {
// The whole-file reads' log lines as "level|function|message", gathered while `read`
// runs: the function is the one the log line names as its origin.
std::string ReadLogWithOrigin(const std::function<void()>& read) {
    yq::test::LogCapture ensureLogger; // starts the logger when no test did yet
    // Keeps the latest 16 messages, already formatted with the pattern below and each ending in a
    // newline.
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    sink->set_pattern("%l|%!|%v");
    auto& sinks = yq::Logging::GetLogger()->sinks();
    // spdlog hands out its list of sinks without a lock, so no other thread may log while the sink
    // is added or removed.
    sinks.push_back(sink);
    read();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
    std::string text;
    for (const std::string& line : sink->last_formatted())
        text += line;
    return text;
}

// Gives the overloads one shape so that both tests can loop over them. The content read is thrown
// away; only the result and the log matter.
struct WholeReadForm {
    const char* function;
    std::function<bool(const FilePath&)> read;
};
// ReadBinaryFile appears twice because its string and vector overloads must both log under the
// same name.
const WholeReadForm kWholeReadForms[] = {
    {"yq::FileStream::ReadBinaryFile", [](const FilePath& p) { std::string s; return FileStream::ReadBinaryFile(p, s); }},
    {"yq::FileStream::ReadBinaryFile",
     [](const FilePath& p) { std::vector<uint8_t> v; return FileStream::ReadBinaryFile(p, v); }},
    {"yq::FileStream::ReadTextFile", [](const FilePath& p) { std::string s; return FileStream::ReadTextFile(p, s); }},
};
} // namespace

// A file that is there but cannot be opened is reported by the read that was asked for,
// under its own name. The open is refused by dropping to an unprivileged user in a
// child process (a privileged one opens every file).
TEST(FileStream, WholeFileReadOpenFailureNamesTheReadingFunction) {
    yq::test::TempDir dir;
    Put(dir / "secret", "s");
    // The child may run as another user and has to pass through this folder. If it could not reach
    // the file, the failure would not be the refused open meant here.
    std::filesystem::permissions(dir.Path().Native(), std::filesystem::perms::owner_all |
                                                          std::filesystem::perms::group_read |
                                                          std::filesystem::perms::group_exec |
                                                          std::filesystem::perms::others_read |
                                                          std::filesystem::perms::others_exec);
    std::filesystem::permissions((dir / "secret").Native(), std::filesystem::perms::none);
    for (const WholeReadForm& form : kWholeReadForms) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves through _exit, so destructors and exit handlers do not run a second
        // time on its copy of the test's objects.
        if (child == 0) {
            ::close(fds[0]);
            // The group goes first: once the user is dropped, the process may no longer change its
            // group. A child that is not root keeps its user, as the file's permissions already
            // refuse it.
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(2);
            // Starts as true so that false can only come from the read itself.
            bool result = true;
            const std::string log = ReadLogWithOrigin([&] { result = form.read(dir / "secret"); });
            const std::string out = (result ? "true\n" : "false\n") + log;
            [[maybe_unused]] const ssize_t n = ::write(fds[1], out.data(), out.size());
            ::_exit(0);
        }
        ::close(fds[1]);
        std::string got;
        char buf[512];
        // Ends only when no write end is open, hence the parent's close before it. Reading comes
        // before waitpid because a child blocked on a full pipe would never exit.
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
            got.append(buf, static_cast<size_t>(n));
        ::close(fds[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Exit code 2 means the child could not drop its user, and then its output proves nothing.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(got, std::string("false\ninfo|") + form.function +
                           "|Error opening file. Wrong path or access denied. File: '" + dir.Str("secret") + "'\n");
    }
}

// A file whose reported size is more than its content (a kernel attribute file: 4096
// bytes by its size, a line when read) ends early: reported by the read asked for.
TEST(FileStream, WholeFileReadThatEndsEarlyNamesTheReadingFunction) {
    const FilePath attribute = FilePath::FromUtf8("/sys/kernel/mm/transparent_hugepage/enabled");
    std::error_code ec;
    // Get reads until the end without asking for the size, so it measures the true content to
    // compare with the reported size.
    if (!std::filesystem::is_regular_file(attribute.Native(), ec) ||
        std::filesystem::file_size(attribute.Native(), ec) <= Get(attribute).size())
        GTEST_SKIP() << "no kernel attribute file that reads shorter than its size";
    for (const WholeReadForm& form : kWholeReadForms) {
        bool result = true;
        const std::string log = ReadLogWithOrigin([&] { result = form.read(attribute); });
        EXPECT_FALSE(result);
        // Compares the whole log, so a second line from a helper underneath would fail too.
        EXPECT_EQ(log, std::string("info|") + form.function + "|Error reading file data. File: '" +
                           attribute.ToUTF8() + "'\n");
    }
}
