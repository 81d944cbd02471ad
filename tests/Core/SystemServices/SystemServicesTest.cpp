#include "Core/System/System.h"

#include "Core/CommandLine/LogCapture.h"
#include "Core/Thread/OwnerThread.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace sys = yq::system;

namespace {

TEST(SystemServices, ClipboardWithoutOwnerWarnsAndReadsEmpty) {
    yqtest::LogCapture log;
    std::string read = "unchanged";
    std::thread([&read] {
        sys::CopyTextToClipboard("secret");
        read = sys::CopyTextFromClipboard();
    }).join();
    EXPECT_EQ(read, "");
    const auto lines = log.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "warning|CopyTextToClipboard: platform owner unavailable");

    bool called = false;
    std::string seen = "x";
    std::thread([&] {
        sys::WithClipboardText([&](const std::string& t) {
            called = true;
            seen = t;
        });
    }).join();
    EXPECT_TRUE(called);
    EXPECT_EQ(seen, "");
}

TEST(SystemServices, ClipboardWriteRefusedBySystemIsReported) {
    // No window system has been started in this process, so the platform refuses.
    yqtest::LogCapture log;
    sys::CopyTextToClipboard("abc");
    const auto lines = log.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("warning|CopyTextToClipboard: the system refused the write (3 chars): ", 0), 0u)
        << lines.back();
}

TEST(SystemServices, ClipboardRunsThroughAnInstalledOwnerHook) {
    int calls = 0;
    sys::SetOwnerHook({&calls, [](void* user, void (*cb)(void*), void* arg) {
                           ++*static_cast<int*>(user);
                           cb(arg);
                           return true;
                       }});
    yqtest::LogCapture log;
    std::thread([] { sys::CopyTextToClipboard("abc"); }).join();
    sys::SetOwnerHook({nullptr, nullptr});
    EXPECT_EQ(calls, 1);
    for (const auto& l : log.Lines()) EXPECT_EQ(l.find("platform owner unavailable"), std::string::npos) << l;
}

TEST(SystemServices, NotOnThisPlatformLogsAndLeavesTheProgramRunning) {
    yqtest::LogCapture log;
    sys::Quit();
    sys::Restart();
    EXPECT_FALSE(sys::ShowImagePickerDialog());
    const std::vector<std::string> want = {
        "debug|system::Quit()",
        "error|system::Quit() not implemented for this platform",
        "debug|system::Restart()",
        "error|system::Restart() not implemented for this platform",
        "debug|system::ShowImagePickerDialog()",
        "error|system::ShowImagePickerDialog() not implemented for this platform",
    };
    EXPECT_EQ(log.Lines(), want);
}

TEST(SystemServices, ImagePickerOffTheOwnerThreadIsFalse) {
    bool result = true;
    std::thread([&result] { result = sys::ShowImagePickerDialog(); }).join();
    EXPECT_FALSE(result);
}

TEST(SystemServices, PlatformFigures) {
    EXPECT_EQ(sys::GetSystemId(), 2); // Linux
    const std::uint64_t rss = sys::GetWorkingSetMB();
    const std::int32_t total = sys::GetTotalMemoryMB();
    EXPECT_GT(total, 0);
    EXPECT_LE(rss, static_cast<std::uint64_t>(total));
    EXPECT_FALSE(sys::GetProcessUserSid(static_cast<int>(::getpid())).empty());
    EXPECT_EQ(sys::GetProcessUserSid(-5), "");
}

// The heap keeps what the program frees: a tree of small blocks (as a window's widgets
// are) freed and made again comes from memory the process kept, so it faults in almost
// no new pages. Counted in the page faults of this thread, not in time.
TEST(SystemServices, AHeapThatKeepsFreedMemoryMakesFreedBlocksAgainWithoutFaults) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer brings a heap of its own";
#endif
    ASSERT_TRUE(sys::KeepFreedHeapMemory());
    constexpr std::size_t kBlock = 1000, kCount = 64000; // 64 MB, 15,625 pages
    const auto faults = [] {
        rusage u{};
        getrusage(RUSAGE_THREAD, &u);
        return u.ru_minflt;
    };
    const auto build = [&] {
        std::vector<std::unique_ptr<char[]>> blocks;
        blocks.reserve(kCount);
        for (std::size_t i = 0; i < kCount; ++i) {
            blocks.emplace_back(new char[kBlock]);
            std::memset(blocks.back().get(), 1, kBlock);
        }
        return blocks;
    };
    build(); // made and freed: the memory is the heap's
    const long before = faults();
    const std::size_t made = build().size();
    const long after = faults();
    EXPECT_EQ(made, kCount);
    // Given back to the system after the first round, every page would fault again.
    EXPECT_LT(after - before, 1000) << "pages faulted in for blocks made again";
}

TEST(SystemServices, DragDropIsNotBlockedForAnOrdinaryProcess) {
    EXPECT_EQ(sys::GetDragDropBlockedReason(), "");
}

} // namespace
