// Standalone mode: the client looks for a server on this machine, starts a second copy
// of the program as a standalone server when none answers, waits for its ports file
// and connects. The server it started is supervised: its exit is noticed and logged,
// and it is stopped when the client shuts down.

#include "Studio/Client/Client.h"

#include "Core/CommandLine.h"
#include "Core/Thread/AppTime.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"
#include "Network/Stream/NetworkStreams.h"
#include "Studio/Client/StandaloneServer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace yq::studio {

// ---- the supervised child process ------------------------------------------------------------

StandaloneServerProcess::~StandaloneServerProcess() { Stop(5.0); }

bool StandaloneServerProcess::Start(const std::vector<std::string>& args) {
    if (args.empty() || pid_ > 0)
        return false;
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A group of its own: a terminal's Ctrl-C reaches the client, which then stops the
    // server itself, in order.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = 0;
    const int err = ::posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (err != 0) {
        YQ_LOG_ERROR("Standalone server could not be started: {} (error={})", args[0], err);
        return false;
    }
    pid_ = pid;
    stopping_ = false;
    exitCode_.reset();
    YQ_LOG_INFO("Standalone server started (pid {}): {}", pid_, args[0]);
    return true;
}

bool StandaloneServerProcess::IsRunning() {
    if (pid_ <= 0)
        return false;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == 0)
        return true;
    if (r == pid_) {
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        if (stopping_)
            YQ_LOG_INFO("Standalone server (pid {}) stopped with code {}", pid_, *exitCode_);
        else
            YQ_LOG_WARN("Standalone server (pid {}) exited with code {}", pid_, *exitCode_);
    }
    lastPid_ = pid_;
    pid_ = 0;
    return false;
}

void StandaloneServerProcess::Stop(double graceSeconds) {
    if (!IsRunning())
        return;
    YQ_LOG_INFO("Stopping the standalone server (pid {})", pid_);
    stopping_ = true;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(graceSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!IsRunning())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    YQ_LOG_WARN("Standalone server (pid {}) did not stop within {} s: killed", pid_, graceSeconds);
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    exitCode_ = 128 + SIGKILL;
    lastPid_ = pid_;
    pid_ = 0;
}

// ---- the per-frame step ----------------------------------------------------------------------

std::string Client::GetStandaloneServerAddress() const {
    return Options()->GetOptionString("standalone-server-ip", "localhost");
}

int Client::GetStandaloneServerPid() const { return mStandaloneProcess ? mStandaloneProcess->Pid() : 0; }

bool Client::IsStandaloneServerRunning() { return mStandaloneProcess && mStandaloneProcess->IsRunning(); }

void Client::UpdateStandaloneConnection(double deltaTime) {
    using State = network::ClientStream::ClientState;
    const network::ClientStream* stream = GetSceneStream();
    const State s = stream ? stream->GetState() : State::Unknown;
    auto status = [](const char* text) { YQLog::Get().SetStrValue("App Startup Status", text); };
    if (mStandaloneProcess)
        mStandaloneProcess->IsRunning(); // notices (and logs) an exit
    if (mStandaloneSkipped)
        return;
    if (!mStandaloneStarted) {
        // A world given at start (hand-over file, configuration, launch link) wins over
        // the local server.
        if (!mTessaryURL.empty() && mTessaryURL != "localhost") {
            mStandaloneSkipped = true;
            YQ_LOG_INFO("Standalone client: a start URL was given; no local server is looked for");
            return;
        }
        const std::string address = GetStandaloneServerAddress();
        ConnectToTessary(address);
        if (address == "localhost") {
            mStandaloneSearchingLocal = true;
            mStandaloneStatus = "Looking for a running local server.";
        } else {
            mStandaloneWaiting = true;
            mStandaloneStatus = "Connecting to server at " + address + ".";
        }
        mStandaloneStarted = true;
        status("Searching for server");
        return;
    }
    if (mStandaloneSearchingLocal) {
        if (s == State::FailedToConnect) {
            mStandaloneSearchingLocal = false;
            mStandaloneLaunchedLocal = true;
            mStandaloneWaiting = true;
            if (Shell().deleteServerPortsFile)
                Shell().deleteServerPortsFile();
            const CommandLine& cl = *Options();
            const char* mode = cl.HasOption("standalone-mir")   ? "--standalone-server-mir"
                               : cl.HasOption("standalone-max") ? "--standalone-server-max"
                                                                : "--standalone-server";
            if (!Shell().canLaunchServer) {
                YQ_LOG_ERROR("Standalone client: this build has no server support, so no local server is started; "
                             "start one and the client connects to it");
            } else {
                std::vector<std::string> args = Shell().serverProgram;
                if (args.empty()) {
                    FilePath exe = cl.GetExecutablePath();
                    exe.MakeAbsolute();
                    args.push_back(exe.ToUTF8());
                }
                args.emplace_back(mode);
                // The server ends when this process is gone and nobody is connected,
                // however this process ends.
                args.push_back("--standalone-client-pid=" + std::to_string(::getpid()));
                // Where the server it starts listens, instead of the default ports other
                // copies on this machine look at (its ports file tells this client).
                if (cl.HasOption("standalone-server-port"))
                    args.push_back("--server-port=" + cl.GetOptionString("standalone-server-port", ""));
                args.insert(args.end(), Shell().serverOptions.begin(), Shell().serverOptions.end());
                if (!mStandaloneProcess)
                    mStandaloneProcess = std::make_unique<StandaloneServerProcess>();
                mStandaloneProcess->Start(args);
            }
            mStandaloneStatus = "No running server found. Launched a local server, waiting for it to boot.";
            status("Starting local server");
            mStandalonePollTimer = 0.25f;
            mStandaloneWaited = 0;
        } else if (s == State::Connected) {
            mStandaloneSearchingLocal = false;
            mStandaloneStatus.clear();
            status("Connected to local server");
            if (!Shell().serverOptions.empty()) {
                std::string options;
                for (const std::string& o : Shell().serverOptions)
                    options += (options.empty() ? "" : " ") + o;
                YQ_LOG_WARN("Standalone client: joined a running local server, so the options meant for a server "
                            "of its own are not used: {}",
                            options);
            }
        } else if (s == State::Connecting) {
            status("Connecting to local server");
        }
    }
    if (mStandaloneWaiting) {
        mStandalonePollTimer -= static_cast<float>(deltaTime);
        if (mStandalonePollTimer <= 0) {
            mStandalonePollTimer = 2.0f;
            if (s == State::Connected) {
                mStandaloneWaiting = false;
                mStandaloneStatus.clear();
                status("Connected to local server; loading game there");
            } else if (s == State::Connecting) {
                status("Connecting to local server");
            } else if (s == State::Unknown || s == State::FailedToConnect) {
                // The server it started writes its ports file once both streams listen:
                // until then a connection could only fail. It is waited for as long as
                // that server runs (a loaded machine may take long to start one); a
                // server that is gone, or no server started here, gets ten seconds.
                const bool ownServerStarting = mStandaloneProcess && mStandaloneProcess->IsRunning();
                if (mStandaloneLaunchedLocal && (ownServerStarting || mStandaloneWaited < 10.0f)) {
                    std::uint16_t voxel = 0, ui = 0;
                    if (!Shell().readServerPorts || !Shell().readServerPorts(voxel, ui)) {
                        mStandaloneWaited += 0.25f;
                        mStandalonePollTimer = 0.25f;
                        return;
                    }
                }
                const std::string address = GetStandaloneServerAddress();
                ConnectToTessary(address);
                mStandaloneStatus = mStandaloneLaunchedLocal ? std::string("Local server is up; connecting to it.")
                                                             : "Waiting for server at " + address + ".";
                status("Waiting for server");
            }
        }
        return;
    }
    if (!mStandaloneSearchingLocal) {
        const int k = static_cast<int>(static_cast<std::int64_t>(GetAppTime() * 4.0) % 4);
        const std::string dots(static_cast<std::size_t>(k), '.');
        const std::string text = k == 0 ? " Connected to local server; loading game there "
                                        : dots + " Connected to local server; loading game there " + dots;
        YQLog::Get().SetStrValue("App Startup Status", text);
    }
}

} // namespace yq::studio
