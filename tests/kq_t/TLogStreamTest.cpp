/*
 * Runs a log stream against a capturing callback and real files in a temporary folder. The fixture
 * installs the callback and makes the folder before each test; text put into the stream then
 * arrives as pieces in a global list, which tests compare one by one or joined. Indentation
 * depends on whether the stream stands at a line start, and a new stream does not, so the expected
 * texts depend on the order of calls. Further tests cover indent scopes, file modes, chained
 * streams and writers on several threads.
 */
#include "kq_t/TLogStream.h"

#include "kq_t/TFmt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Collects the raw pieces the callback receives. The callback is a plain function
// pointer, so the capture goes through one global sink guarded by a mutex.
std::mutex gSinkMutex;
// One entry per callback call, so tests can check where the stream splits its text and not just
// the sum of it.
std::vector<std::string> gPieces;

// Stores a copy, so the entry stays valid when the memory behind the pointer is used again.
void Capture(const char* text) {
    std::lock_guard<std::mutex> lock(gSinkMutex);
    gPieces.emplace_back(text);
}

// Reads the list without taking the mutex, so call it when no other thread is writing to the
// stream.
std::string Joined() {
    std::string s;
    for (const auto& p : gPieces) s += p;
    return s;
}

// Binary mode keeps line ends as they are on disk. A file that cannot be opened gives an empty
// string, not an error.
std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class TLogStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The list is global and outlives the fixture, so pieces of an earlier test would
        // otherwise still be in it.
        gPieces.clear();
        log.SetCallback(&Capture);
        // The test's name is part of the folder name, which keeps the tests of this fixture from
        // sharing files.
        dir = std::filesystem::temp_directory_path() /
              ("tlog_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        // The file has to be closed before its folder is deleted.
        log.CloseFile();
        std::filesystem::remove_all(dir);
    }
    TLogStream log;
    std::filesystem::path dir;
};

// Uses a stream of its own because SetUp has already changed the callback of the shared one. Reset
// must undo the level and the colour as well as restore the flags.
TEST_F(TLogStreamTest, ResetState) {
    TLogStream s;
    EXPECT_EQ(s.GetFlags(), 0x420001u);
    EXPECT_EQ(s.GetColor(), 7);
    EXPECT_EQ(s.GetPrevColor(), 7);
    EXPECT_EQ(s.GetCallback(), &TLogStream::NullCallback);
    EXPECT_FALSE(s.IsFileOpen());
    s.SetLevel(3);
    s.PutColor(12);
    s.Reset();
    EXPECT_EQ(s.GetFlags(), 0x420001u);
    EXPECT_EQ(s.GetColor(), 7);
}

// Without indentation there is no reason to split at newlines. The text ends in "c", so the stream
// is left in the middle of a line.
TEST_F(TLogStreamTest, LevelZeroPassesTextInOnePiece) {
    log.PutText("a\nb\nc");
    ASSERT_EQ(gPieces.size(), 1u);
    EXPECT_EQ(gPieces[0], "a\nb\nc");
    EXPECT_FALSE(log.IsAtLineStart());
}

// "a" gets no indentation since a new stream is not at a line start. After "b\n" the indentation
// is held back until the next text, so a trailing newline leaves no stray spaces.
TEST_F(TLogStreamTest, IndentedLinesArriveAsPieces) {
    log.SetLevel(1);
    log.PutText("a\nb\n");
    // The first line's indentation is written when its first character arrives.
    const std::vector<std::string> expected = {"a", "\n", "    ", "b", "\n"};
    EXPECT_EQ(gPieces, expected);
    gPieces.clear();
    log.PutText("c");
    EXPECT_EQ(gPieces, (std::vector<std::string>{"    ", "c"}));
}

TEST_F(TLogStreamTest, IndentationAtLineStartUsesFillAndWidth) {
    TLogIndentScope scope(&log, 0, "t"); // puts the stream at a line start
    // Drops what the scope's title produced, so that the comparison starts with the indentation.
    gPieces.clear();
    log.SetLevel(2);
    log.SetIndentFill('.');
    log.SetIndentWidth(3);
    log.PutText("x\n");
    // Level 2 times width 3 gives six fill characters, sent as one piece.
    EXPECT_EQ(gPieces, (std::vector<std::string>{"......", "x", "\n"}));
}

// A line that ends in a newline is sent in steps of 64: 150 = 64 + 64 + 22, with the newline as
// its own piece.
TEST_F(TLogStreamTest, LongLinesAreCutInto64CharacterPieces) {
    TLogIndentScope scope(&log, 1, "T");
    gPieces.clear();
    const std::string line(150, 'q');
    log.PutText((line + "\n").c_str());
    const std::vector<std::string> expected = {"    ", line.substr(0, 64), line.substr(64, 64),
                                               line.substr(128), "\n"};
    EXPECT_EQ(gPieces, expected);

    gPieces.clear();
    log.PutText(line.c_str()); // no newline: one piece after the indentation
    EXPECT_EQ(gPieces, (std::vector<std::string>{"    ", line}));
}

// The leading "\n" comes from the scope, which ends the open line before its title. A title ending
// in a bracket makes the scope write the matching one when it ends, back at the outer level.
TEST_F(TLogStreamTest, ScopeWithBraceTitle) {
    {
        TLogIndentScope scope(&log, 1, "Section {");
        log.PutText("inner\n");
    }
    log.PutText("after\n");
    EXPECT_EQ(Joined(), "\nSection {\n    inner\n}\nafter\n");
    EXPECT_EQ(log.GetLevel(), 0);
}

TEST_F(TLogStreamTest, NestedScopesAndOtherBrackets) {
    {
        TLogIndentScope outer(&log, 1, "A [");
        {
            TLogIndentScope inner(&log, 1, "B (");
            // Leaves the line open, so the end of the inner scope has to add a newline before its
            // ")".
            log.PutText("x");
        }
        log.PutText("y\n");
    }
    EXPECT_EQ(Joined(), "\nA [\n    B (\n        x\n    )\n    y\n]\n");
}

TEST_F(TLogStreamTest, ScopeWithoutTitleOrEmptyTitle) {
    {
        // A null title writes nothing at either end, but the level still goes up by the step.
        TLogIndentScope scope(&log, 1, nullptr);
        EXPECT_TRUE(gPieces.empty());
        EXPECT_EQ(log.GetLevel(), 1);
        log.PutText("x"); // leaves the stream mid-line
    }
    EXPECT_EQ(log.GetLevel(), 0);
    EXPECT_EQ(Joined(), "x"); // a null title writes no newline at the end
    gPieces.clear();
    {
        TLogIndentScope scope(&log, 1, "");
        EXPECT_TRUE(gPieces.empty());
        log.PutText("y");
    }
    EXPECT_EQ(Joined(), "y\n"); // an empty title ends an open line
    TLogIndentScope none(nullptr, 1, "ignored"); // a scope without a stream does nothing
}

// The level is held between 0 and 255: 250 + 4 + 4 stops at 255. The ends subtract the full steps
// without regard to that limit, so 255 - 4 - 4 leaves 247, not the 250 from before.
TEST_F(TLogStreamTest, LevelLimits) {
    log.SetLevel(250);
    {
        TLogIndentScope a(&log, 4);
        TLogIndentScope b(&log, 4);
        EXPECT_EQ(log.GetLevel(), 255);
    }
    EXPECT_EQ(log.GetLevel(), 247); // each end lowers by its full step
    log.SetLevel(2);
    { TLogIndentScope c(&log, -5); EXPECT_EQ(log.GetLevel(), 0); }
    // The start was held at 0 instead of 2 - 5; the end then subtracts -5 and so arrives at 5.
    EXPECT_EQ(log.GetLevel(), 5);
    log.SetLevel(1);
    {
        TLogIndentScope d(&log, 3);
        // Lowers the level by hand inside the scope, so its end would reach 1 - 3 = -2 and is held
        // at 0.
        log.SetLevel(1);
    }
    EXPECT_EQ(log.GetLevel(), 0); // never below 0
}

// A change moves the current colour into the previous one. Keep and 0xFF change neither. A chained
// stream receives the colour too and keeps its own previous value.
TEST_F(TLogStreamTest, Colours) {
    log.PutColor(TLogColor::Keep);
    EXPECT_EQ(log.GetColor(), 7);
    EXPECT_EQ(log.GetPrevColor(), 7);
    log.PutColor(12);
    EXPECT_EQ(log.GetColor(), 12);
    EXPECT_EQ(log.GetPrevColor(), 7);
    log.PutColor(0xFF);
    EXPECT_EQ(log.GetColor(), 12);

    TLogStream next;
    log.SetNext(&next);
    log.PutColor(14);
    EXPECT_EQ(next.GetColor(), 14);
    EXPECT_EQ(next.GetPrevColor(), 7);
    // next is destroyed at the end of this body while log lives on through TearDown, so the link
    // is taken off first.
    log.SetNext(nullptr);
}

// The calls can be chained, and numbers come out without separators or padding. The values lie
// outside the 32-bit signed range where the type allows it.
TEST_F(TLogStreamTest, NumbersAreWrittenPlain) {
    log.PutInt(-1234567).PutText(" ").PutUInt(4000000000u).PutText(" ");
    log.PutInt64(-5000000000LL).PutText(" ").PutUInt64(18446744073709551615ull);
    EXPECT_EQ(Joined(), "-1234567 4000000000 -5000000000 18446744073709551615");
}

// A piece containing backspaces, such as a progress display, is left out of the file as a whole;
// even its "12%" does not appear there.
TEST_F(TLogStreamTest, BackspaceTextReachesCallbackNotFile) {
    const auto path = dir / "bs.log";
    ASSERT_EQ(log.OpenFile(path.c_str(), true), 0);
    EXPECT_TRUE(log.GetFlags() & TLogStream::kFileOutput);
    log.PutText("12%\b\b\b");
    log.PutText("done\n");
    // Closing writes out buffered text, so the file can be read back.
    log.CloseFile();
    EXPECT_EQ(Joined(), "12%\b\b\bdone\n");
    EXPECT_EQ(ReadFile(path), "done\n");
}

// The flag chooses between truncating (true) and appending (false). Opening while a file is open
// closes that one first, and the path stays readable after the close.
TEST_F(TLogStreamTest, OpenFileModes) {
    const auto path = dir / "m.log";
    ASSERT_EQ(log.OpenFile(path.c_str(), true), 0);
    log.PutText("one\n");
    ASSERT_EQ(log.OpenFile(path.c_str(), false), 0); // closes, reopens for append
    log.PutText("two\n");
    ASSERT_EQ(log.OpenFile(path.c_str(), true), 0); // truncates
    log.PutText("three\n");
    log.CloseFile();
    EXPECT_EQ(ReadFile(path), "three\n");
    EXPECT_STREQ(log.GetPath(), path.c_str());

    // The parent folder does not exist, so opening fails with -1 and the stream is left without a
    // file.
    EXPECT_EQ(log.OpenFile((dir / "missing" / "x.log").c_str(), true), -1);
    EXPECT_FALSE(log.IsFileOpen());
}

// An empty or null path closes the file and counts as success. The output flag is not touched
// either way: it stays set here and stays clear after SetFileOutput(false).
TEST_F(TLogStreamTest, OpenFileWithEmptyPathClosesAndKeepsFlag) {
    const auto path = dir / "e.log";
    ASSERT_EQ(log.OpenFile(path.c_str(), true), 0);
    EXPECT_EQ(log.OpenFile("", true), 0);
    EXPECT_FALSE(log.IsFileOpen());
    EXPECT_TRUE(log.GetFlags() & TLogStream::kFileOutput);
    EXPECT_EQ(log.OpenFile(nullptr, true), 0);
    log.SetFileOutput(false);
    EXPECT_EQ(log.OpenFile(nullptr, true), 0);
    EXPECT_FALSE(log.GetFlags() & TLogStream::kFileOutput);
}

TEST_F(TLogStreamTest, ReopenPerLineMode) {
    const auto path = dir / "r.log";
    ASSERT_EQ(log.OpenFile(path.c_str(), true), 0);
    log.CloseFile();
    // The stream now reopens the remembered path when text arrives and closes it after a newline.
    // It appends, otherwise "second" would replace the first line.
    log.SetReopenPerLine(true);
    log.PutText("partial");
    EXPECT_TRUE(log.IsFileOpen()); // kept open for the rest of the line
    log.PutText(" line\n");
    EXPECT_FALSE(log.IsFileOpen());
    log.PutText("second\n");
    EXPECT_FALSE(log.IsFileOpen());
    EXPECT_EQ(ReadFile(path), "partial line\nsecond\n");
}

// With callback output off and no file, the stream drops its text before formatting it or passing
// it on: next has a working callback and still receives nothing. The unmoved ring position shows
// that the numbers were not converted.
TEST_F(TLogStreamTest, MutedStreamWritesAndFormatsNothing) {
    TLogStream next;
    next.SetCallback(&Capture);
    log.SetNext(&next);
    log.SetCallbackOutput(false);
    EXPECT_FALSE(log.HasAnyOutput());
    const int ringBefore = TFmt::RingPosition();
    log.PutText("x").PutInt(5).PutUInt64(7);
    EXPECT_EQ(TFmt::RingPosition(), ringBefore); // nothing was formatted
    EXPECT_TRUE(gPieces.empty());
    // Callback null with bit 0 set counts as no output too.
    log.SetCallbackOutput(true);
    log.SetCallback(nullptr);
    log.PutText("y");
    EXPECT_TRUE(gPieces.empty());
}

TEST_F(TLogStreamTest, ChainAppliesNextStreamsOwnIndentation) {
    TLogStream next;
    next.SetCallback(&Capture);
    next.SetLevel(1);
    // Gives log an output of its own, since a stream without one passes nothing to next, while
    // keeping the text from being captured twice.
    log.SetCallback(&TLogStream::NullCallback);
    log.SetNext(&next);
    log.PutText("a\nb");
    // log stands at level 0 and adds nothing; the four spaces come from next, which handles line
    // starts by itself.
    EXPECT_EQ(Joined(), "a\n    b");
}

// Several threads writing whole lines (each under LockLine) and nested scopes to one
// stream: every line arrives intact, the file receives every line, and the level
// returns to 0.
TEST_F(TLogStreamTest, ConcurrentWritersKeepTheStreamConsistent) {
    const auto path = dir / "mt.log";
    ASSERT_EQ(log.OpenFile(path.c_str(), true), 0);
    log.SetCallback(&TLogStream::NullCallback);
    constexpr int kThreads = 6, kLines = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < kLines; ++i) {
                // Must be a named variable declared before the scope: locals are destroyed in
                // reverse order, so the level goes down again while the line is still locked.
                auto lock = log.LockLine();
                TLogIndentScope scope(&log, 1, nullptr);
                log.PutText("T").PutInt(t).PutText(" line ").PutInt(i).PutText("\n");
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(log.GetLevel(), 0);
    log.CloseFile();
    std::ifstream in(path);
    std::string line;
    std::vector<int> next(kThreads, 0);
    int count = 0;
    while (std::getline(in, line)) {
        // The very first line has no indentation because the new stream was not at a line start,
        // so the number of leading spaces is not fixed.
        const auto firstChar = line.find_first_not_of(' ');
        ASSERT_NE(firstChar, std::string::npos);
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str() + firstChar, "T%d line %d", &t, &i), 2) << line;
        ASSERT_TRUE(t >= 0 && t < kThreads);
        // next[t] holds the number expected from thread t. Threads may interleave freely, but a
        // lost, doubled or swapped line of one thread breaks its count.
        EXPECT_EQ(i, next[t]++); // each thread's lines in order, none lost
        ++count;
    }
    EXPECT_EQ(count, kThreads * kLines);
}

// The accessors return a reference to one lasting object per stream, so repeated calls give the
// same address.
TEST(TLogStreamGlobals, ProcessStreamsStartReset) {
    for (TLogStream* s : {&LegacyLog(), &LegacyHtmlLog(), &AseImportLog()}) {
        EXPECT_EQ(s->GetColor(), 7);
        EXPECT_FALSE(s->IsFileOpen());
    }
    EXPECT_NE(&LegacyLog(), &LegacyHtmlLog());
    EXPECT_EQ(&LegacyLog(), &LegacyLog());
}

} // namespace
