#pragma once
// The local server process a standalone client starts: started from an argument vector
// (no shell), watched without blocking, and stopped (SIGTERM, then SIGKILL after the
// grace time) when its owner goes.

#include <optional>
#include <string>
#include <vector>

namespace yq::studio {

class StandaloneServerProcess {
public:
    StandaloneServerProcess() = default;
    ~StandaloneServerProcess();
    StandaloneServerProcess(const StandaloneServerProcess&) = delete;
    StandaloneServerProcess& operator=(const StandaloneServerProcess&) = delete;

    // False (logged) when the program could not be started or one already runs.
    bool Start(const std::vector<std::string>& args);
    // Reaps an exited child (logging its exit code once); true while it runs.
    bool IsRunning();
    void Stop(double graceSeconds);
    // Its owner ends: the server ending by itself from now on (its last client gone) is
    // the end that was asked for.
    void ExpectStop() { stopping_ = pid_ > 0; }
    int Pid() const { return pid_ > 0 ? pid_ : 0; }
    int LastPid() const { return lastPid_; }
    // The exit code once the process ended (128 + signal for a signal).
    std::optional<int> ExitCode() const { return exitCode_; }

private:
    int pid_ = 0;
    int lastPid_ = 0;
    std::optional<int> exitCode_;
    bool stopping_ = false;
};

} // namespace yq::studio
