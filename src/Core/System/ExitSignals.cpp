#include "Core/System/ExitSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace yq::system {

namespace {

// Only lock-free atomics and write(2) are touched inside the handler.
std::atomic<int> g_pending{0};
std::atomic<int> g_received{0};
std::atomic<void (*)(int)> g_lastWords{nullptr};
// The handler's way to the watcher thread: one byte, the signal number.
int g_wakeFds[2] = {-1, -1};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<void (*)(int)>::is_always_lock_free);

[[noreturn]] void EndWithDefaultAction(int sig) {
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof(dfl));
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
    ::_exit(128 + sig); // not reached: the default action of both signals ends the process
}

void OnExitSignal(int sig) {
    const int before = g_received.fetch_add(1);
    if (before == 0) {
        g_pending.store(sig);
        return;
    }
    // The shutdown started by the first signal is taking too long for the user. The
    // watcher thread writes the process's last words and ends it; without a watcher,
    // or when it is stuck (a third signal), the signal's default action ends it now.
    const unsigned char byte = static_cast<unsigned char>(sig);
    if (before == 1 && g_wakeFds[1] >= 0 && ::write(g_wakeFds[1], &byte, 1) == 1)
        return;
    EndWithDefaultAction(sig);
}

void WatchForSecondSignal() {
    unsigned char byte = 0;
    for (;;) {
        const ssize_t n = ::read(g_wakeFds[0], &byte, 1);
        if (n == 1)
            break;
        if (n < 0 && errno == EINTR)
            continue;
        return; // the pipe is gone: the handler falls back to the default action
    }
    if (void (*lastWords)(int) = g_lastWords.load())
        lastWords(byte);
    EndWithDefaultAction(byte);
}

} // namespace

void InstallExitSignalHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (::pipe2(g_wakeFds, O_CLOEXEC) == 0) {
            // The watcher takes no signals itself, so the handler always runs on a
            // thread that the watcher is not.
            sigset_t all, previous;
            sigfillset(&all);
            ::pthread_sigmask(SIG_BLOCK, &all, &previous);
            try {
                std::thread(&WatchForSecondSignal).detach();
            } catch (...) {
                ::close(g_wakeFds[0]);
                ::close(g_wakeFds[1]);
                g_wakeFds[0] = g_wakeFds[1] = -1;
            }
            ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        }
        for (int sig : {SIGINT, SIGTERM}) {
            struct sigaction sa;
            std::memset(&sa, 0, sizeof(sa));
            sa.sa_handler = &OnExitSignal;
            // Blocking calls of other threads go on as if nothing had happened.
            sa.sa_flags = SA_RESTART;
            sigemptyset(&sa.sa_mask);
            ::sigaction(sig, &sa, nullptr);
        }
    });
}

void SetLastWords(void (*lastWords)(int signal)) { g_lastWords.store(lastWords); }

int TakeExitSignal() { return g_pending.exchange(0); }

bool ExitSignalReceived() { return g_received.load() > 0; }

const char* ExitSignalName(int signal) {
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "signal";
    }
}

} // namespace yq::system
