// SIGINT/SIGTERM handling, in a forked child so the test process keeps its own
// signal dispositions: the first signal is recorded and handed out once; a second
// one ends the process with the signal's default action.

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
            return 0; // not reached
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << c.first << " then " << c.second;
        EXPECT_EQ(WTERMSIG(status), c.second);
    }
}

TEST(ExitSignals, Names) {
    EXPECT_STREQ(yq::system::ExitSignalName(SIGINT), "SIGINT");
    EXPECT_STREQ(yq::system::ExitSignalName(SIGTERM), "SIGTERM");
    EXPECT_STREQ(yq::system::ExitSignalName(SIGUSR1), "signal");
}

} // namespace
