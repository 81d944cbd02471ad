// Standalone mode: the client looks for a server on this machine, starts a second copy
// of the program as a standalone server when none answers, waits for its ports file
// and connects. The server it started is supervised: its exit is noticed and logged,
// and it is stopped when the client shuts down.

#include "Studio/Client/Client.h"
#include "Studio/Client/ScreenNotice.h"

#include "Core/CommandLine.h"
#include "Core/Thread/AppTime.h"
#include "Core/Thread/LogControl.h"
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

namespace {

using State = network::ClientStream::ClientState;

// The server's first answer: its reply to a stream's handshake, or a status saying why
// not. Kept by the stream, since the states that show it may be gone again (a loss right
// after the answer) before the frame looks.
bool Answered(const network::ClientStream* voxel, const network::ClientStream* scene) {
    return (voxel && voxel->HasAnswered()) || (scene && scene->HasAnswered());
}

bool Ended(State s) { return s == State::FailedToConnect || s == State::Disconnected; }

// How long the search goes without any answer before the screen says so.
constexpr float kNoAnswerShownAfter = 3.0f;

} // namespace

void Client::UpdateStandaloneConnection(double deltaTime) {
    const network::ClientStream* stream = GetSceneStream();
    const network::ClientStream* voxelStream = GetVoxelStream();
    // Read before the states: a connect sets its states before it counts itself, so a
    // count past the one a retry noted means the states below are the new attempt's.
    const std::uint64_t voxelConnections = voxelStream ? voxelStream->GetConnectionCount() : 0;
    const State s = stream ? stream->GetState() : State::Unknown;
    const State v = voxelStream ? voxelStream->GetState() : State::Unknown;
    auto status = [](const char* text) { YQLog::Get().SetStrValue("App Startup Status", text); };
    // Where the search looks: the voxel stream's endpoint, which the ports file names.
    const auto SearchedAddress = [voxelStream] {
        return voxelStream ? fmt::format("{}:{}", voxelStream->GetHost(), voxelStream->GetPort()) : std::string("?");
    };
    if (mStandaloneProcess)
        mStandaloneProcess->IsRunning(); // notices (and logs) an exit
    if (mStandaloneSkipped)
        return;
    if (mStandaloneSearchingLocal || mStandaloneWaiting) {
        // What the step saw, one line per change: the search decides on these states.
        const std::string seen = fmt::format(
            "{}: voxel-stream {}, scene-stream {}{}", mStandaloneSearchingLocal ? "searching" : "waiting",
            network::ClientStream::GetStateName(v), network::ClientStream::GetStateName(s),
            mStandaloneSearchingLocal ? (mStandaloneAnswered ? ", answered" : ", no answer yet") : "");
        if (seen != mStandaloneStepLogged) {
            mStandaloneStepLogged = seen;
            YQ_LOG_INFO("Standalone client: {}", seen);
        }
    }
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
        // Whatever holds the ports and accepts a connection is taken for a server only
        // once it answers: the scene stream then waits for this client's acknowledgment
        // (or a stream is in, or the server said why it refuses). A server that answered
        // is waited for however slow it is to admit this client; a peer that never
        // answered, or closed the connection first, is nobody.
        // A retried attempt has begun once the voxel stream counted a connect after the
        // retry; until then the states are the last attempt's.
        const bool attemptLive = voxelConnections >= mStandaloneRetryConnections;
        const bool refused = mStandaloneStatus.starts_with("The local server refused");
        if (!mStandaloneAnswered && attemptLive && (Answered(voxelStream, stream) || refused)) {
            mStandaloneAnswered = true;
            if (mStandaloneNoAnswer) {
                mStandaloneNoAnswer = false;
                mStandaloneStatus = "Looking for a running local server.";
            }
            YQ_LOG_INFO("Standalone client: the server at {} answered", SearchedAddress());
        }
        const bool ended = attemptLive && (Ended(v) || Ended(s));
        if (s == State::Connected) {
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
        } else if (ended && !mStandaloneAnswered) {
            YQ_LOG_INFO("Standalone client: no server answered at {} (voxel-stream {}, scene-stream {}); starting "
                        "a local server",
                        SearchedAddress(), network::ClientStream::GetStateName(v),
                        network::ClientStream::GetStateName(s));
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
        } else if (ended && refused) {
            // The server there will not have this client: the search ends in the
            // refusal's line instead of a second server beside it.
            mStandaloneSearchingLocal = false;
            YQ_LOG_WARN("Standalone client: the local server at {} refused this client; no local server is started",
                        SearchedAddress());
        } else if (ended) {
            // A server answered and the connection ended before it admitted this client
            // (a loaded machine, a server busy starting): it is tried again, never
            // replaced by a second server.
            if (!mStandaloneRetryPending) {
                mStandaloneRetryPending = true;
                mStandalonePollTimer = 2.0f;
                YQ_LOG_INFO("Standalone client: the server at {} answered, then the connection ended (voxel-stream "
                            "{}, scene-stream {}); trying it again",
                            SearchedAddress(), network::ClientStream::GetStateName(v),
                            network::ClientStream::GetStateName(s));
            }
            mStandalonePollTimer -= static_cast<float>(deltaTime);
            if (mStandalonePollTimer <= 0) {
                mStandaloneRetryPending = false;
                mStandaloneAnswered = false;
                mStandaloneRetryConnections = voxelConnections + 1;
                mStandaloneUnanswered = 0;
                ConnectToTessary(GetStandaloneServerAddress());
            }
        } else {
            if (s == State::Connecting)
                status("Connecting to local server");
            // Counted from the moment a peer accepted the connection: a connect still on
            // its way (a loaded machine) is no silence.
            const bool opened = (voxelStream && voxelStream->IsOpened()) || (stream && stream->IsOpened());
            if (!mStandaloneAnswered && attemptLive && opened) {
                mStandaloneUnanswered += static_cast<float>(deltaTime);
                if (mStandaloneUnanswered >= kNoAnswerShownAfter && !mStandaloneNoAnswer) {
                    mStandaloneNoAnswer = true;
                    mStandaloneNoAnswerText =
                        "No answer from the server at " + SearchedAddress() + "; starting a local server ...";
                    mStandaloneStatus = mStandaloneNoAnswerText;
                    // Also on standard error, where a run without a window is read.
                    Logging::TerminalWarnings toTerminal;
                    YQ_LOG_WARN("Client: on screen: {}", mStandaloneNoAnswerText);
                }
            }
        }
    }
    // On the screen until the client is in a world: a black window without a word
    // would look like a hang.
    if (mStandaloneNoAnswer && IsLookingForLocalServer()) {
        WriteToScreen(CentredNotice(mStandaloneNoAnswerText, {1.0f, 0.85f, 0.45f, 1.0f})); // while the search lasts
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
            } else if (s == State::Unknown || Ended(s)) {
                // A connection that went (a peer that closed it, or this client's own
                // loss handling) is a failed attempt like one that never opened.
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
