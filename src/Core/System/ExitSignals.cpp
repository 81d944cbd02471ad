#include "Core/System/ExitSignals.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>

#include <signal.h>

namespace yq::system {

namespace {

// Only lock-free atomics are touched inside the handler.
std::atomic<int> g_pending{0};
std::atomic<int> g_received{0};
static_assert(std::atomic<int>::is_always_lock_free);

void OnExitSignal(int sig) {
    if (g_received.fetch_add(1) > 0) {
        // The shutdown started by the first signal is taking too long for the user:
        // end now, as the signal would have without us. The signal stays blocked
        // until this handler returns, then the default action ends the process.
        struct sigaction dfl;
        std::memset(&dfl, 0, sizeof(dfl));
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        ::sigaction(sig, &dfl, nullptr);
        ::raise(sig);
        return;
    }
    g_pending.store(sig);
}

} // namespace

void InstallExitSignalHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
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
