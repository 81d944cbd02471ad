// The log-capture helper while another thread logs: every read is a whole copy of
// what was written so far (complete lines, in order), and nothing is lost.

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

// Lines of "info|line <n> <padding>", numbered from 0 without gaps; false otherwise.
bool WholeNumberedLines(const std::string& text, int& lines) {
    lines = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            return false; // a line cut short
        const std::string expected = "info|line " + std::to_string(lines) + " ";
        if (text.compare(at, expected.size(), expected) != 0)
            return false;
        ++lines;
        at = end + 1;
    }
    return true;
}

TEST(LogCaptureTest, ReadsWhileAnotherThreadLogsSeeWholeLines) {
    constexpr int kLines = 4000;
    yq::test::LogCapture log;
    // Long enough that a line written while a read copies the text would tear it
    // (and make the string grow its storage under the reader).
    const std::string padding(200, 'x');
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < kLines; ++i)
            YQ_LOG_INFO("line {} {}", i, padding);
        done = true;
    });
    int reads = 0, last = 0;
    bool whole = true, ordered = true;
    while (!done.load() || reads == 0) {
        int lines = 0;
        whole = whole && WholeNumberedLines(log.Text(), lines);
        ordered = ordered && lines >= last; // a later read never holds fewer lines
        last = lines;
        ++reads;
    }
    writer.join();
    EXPECT_TRUE(whole) << "a read saw a torn line";
    EXPECT_TRUE(ordered);
    int lines = 0;
    EXPECT_TRUE(WholeNumberedLines(log.Text(), lines));
    EXPECT_EQ(lines, kLines);

    // Clearing while the other thread logs leaves whole lines too, and only later ones.
    done = false;
    std::thread again([&] {
        for (int i = 0; i < 500; ++i)
            YQ_LOG_INFO("later {}", i);
        done = true;
    });
    do { // at least once, should the writer finish first
        log.Clear();
        const std::string text = log.Text();
        EXPECT_TRUE(text.empty() || (text.back() == '\n' && text.rfind("info|later ", 0) == 0)) << text;
    } while (!done.load());
    again.join();
    EXPECT_EQ(log.Text().find("info|line "), std::string::npos);
}

} // namespace
