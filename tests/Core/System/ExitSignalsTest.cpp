// SIGINT/SIGTERM handling, in a forked child so the test process keeps its own
// signal dispositions: the first signal is recorded and handed out once; a second
// one runs the last words and ends the process with the signal's default action.

#include "Core/System/ExitSignals.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs `body` in a child; returns the wait status.
template <class F>
int InChild(F body) {
    const pid_t pid = fork();
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

TEST(ExitSignals, FirstSignalIsRecordedAndTakenOnce) {
    for (int sig : {SIGINT, SIGTERM}) {
        const int status = InChild([sig] {
            yq::system::InstallExitSignalHandlers();
            yq::system::InstallExitSignalHandlers(); // a second call changes nothing
            if (yq::system::TakeExitSignal() != 0 || yq::system::ExitSignalReceived())
                return 10;
            raise(sig); // the process goes on
            if (!yq::system::ExitSignalReceived())
                return 11;
            if (yq::system::TakeExitSignal() != sig)
                return 12;
            if (yq::system::TakeExitSignal() != 0)
                return 13;
            return 0;
        });
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << sig;
    }
}

TEST(ExitSignals, SecondSignalEndsTheProcessAtOnce) {
    struct Case {
        int first, second;
    } cases[] = {{SIGINT, SIGINT}, {SIGTERM, SIGINT}, {SIGINT, SIGTERM}};
    for (const Case& c : cases) {
        const int status = InChild([c] {
            yq::system::InstallExitSignalHandlers();
            raise(c.first);
            yq::system::TakeExitSignal(); // shutdown under way
            raise(c.second);
            for (;;)
                pause(); // the run goes on, as a shutdown would, until the end comes
            return 0;
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << c.first << " then " << c.second;
        EXPECT_EQ(WTERMSIG(status), c.second);
    }
}

// The last words run on their own thread, with the second signal's number, before
// the process ends with that signal.
int g_lastWordsFd = -1;
void WriteLastWords(int sig) {
    const unsigned char byte = static_cast<unsigned char>(sig);
    (void)!write(g_lastWordsFd, &byte, 1);
}

TEST(ExitSignals, SecondSignalRunsTheLastWordsThenEnds) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const int status = InChild([&fds] {
        close(fds[0]);
        g_lastWordsFd = fds[1];
        yq::system::InstallExitSignalHandlers();
        yq::system::SetLastWords(&WriteLastWords);
        raise(SIGINT);
        yq::system::TakeExitSignal();
        raise(SIGTERM);
        for (;;)
            pause();
        return 0;
    });
    close(fds[1]);
    unsigned char got = 0;
    EXPECT_EQ(read(fds[0], &got, 1), 1);
    close(fds[0]);
    EXPECT_EQ(got, SIGTERM);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

// Last words that never end do not keep the process alive: a third signal ends it.
void HangForever(int) {
    for (;;)
        pause();
}

TEST(ExitSignals, ThirdSignalEndsAProcessWhoseLastWordsHang) {
    const int status = InChild([] {
        yq::system::InstallExitSignalHandlers();
        yq::system::SetLastWords(&HangForever);
        raise(SIGINT);
        raise(SIGINT);
        raise(SIGINT);
        for (;;)
            pause();
        return 0;
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGINT);
}

TEST(ExitSignals, Names) {
    EXPECT_STREQ(yq::system::ExitSignalName(SIGINT), "SIGINT");
    EXPECT_STREQ(yq::system::ExitSignalName(SIGTERM), "SIGTERM");
    EXPECT_STREQ(yq::system::ExitSignalName(SIGUSR1), "signal");
}

} // namespace
