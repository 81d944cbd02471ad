/*
 * Keeps a sign-in session on disk and runs the attempt that creates it. RunSignIn requests a
 * device code, shows the prompt through the shared SignInState, then sleeps and polls until an
 * outcome, a cancel or the deadline. On success it passes the session and its config as JSON to
 * WriteSessionFile; ReadSessionFile later turns such a file back into a StoredSession, whose
 * ConfigOver lays the stored service settings over a given config. The state's mutex guards the
 * record that other threads share with the attempt, and it is released during network calls and
 * sleeps.
 */
#include "Studio/Client/ClientSession.h"

#include "Core/File/FilesInside.h"
#include "Core/Thread/Logging.h"
#include "Core/XNode.h"
#include "Network/Stream/JsonAnswer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace yq::studio {

namespace {

// A session is a few kilobytes; anything far larger is not ours.
constexpr off_t kMaxSessionBytes = 64 * 1024;

} // namespace

// Works on its by-value copy, so the caller's config is untouched and an empty stored field leaves
// the given value standing.
deviceauth::Config StoredSession::ConfigOver(deviceauth::Config c) const {
    if (!authBase.empty())
        c.authBase = authBase;
    if (!realm.empty())
        c.realm = realm;
    if (!clientId.empty())
        c.clientId = clientId;
    return c;
}

int64_t NowUnixSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool WriteSessionFile(const FilePath& path, const std::string& text) {
    const std::string& target = path.NativeText();
    if (target.empty()) {
        YQ_LOG_WARN("sign-in: no user data folder to keep the session in");
        return false;
    }
    // The temporary is made 0600 and exclusively, so the tokens are never readable by
    // others, not even for a moment.
    if (!FileSystem::ReplaceFile(target, text, S_IRUSR | S_IWUSR)) {
        YQ_LOG_WARN("sign-in: could not write the session file '{}'", target);
        return false;
    }
    return true;
}

std::optional<StoredSession> ReadSessionFile(const FilePath& path) {
    const std::string p = path.ToUTF8();
    if (p.empty())
        return std::nullopt;
    // O_NOFOLLOW refuses a symbolic link as the last path component, and O_NONBLOCK keeps the open
    // from hanging on a FIFO that has no writer.
    UniqueFd f(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!f.Valid())
        return std::nullopt;
    struct stat st {};
    // Checked on the open descriptor, so the answer is about the very file being read. The size
    // limit also bounds the allocation below: 65536 bytes pass, 65537 do not.
    if (::fstat(f.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > kMaxSessionBytes)
        return std::nullopt;
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    // One read may return fewer bytes than asked, so it repeats until the buffer is full, the file
    // ends or an error other than an interruption occurs.
    while (got < text.size()) {
        const ssize_t n = ::read(f.Get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    // Drops the unfilled zero bytes if the file shrank after its size was taken.
    text.resize(got);
    XNode doc;
    if (!network::ParseJsonAnswer(text, doc))
        return std::nullopt;
    // Any text that parses gives a session; token presence and expiry are not checked here.
    StoredSession s;
    s.accessToken = network::JsonText(&doc, "access_token");
    s.refreshToken = network::JsonText(&doc, "refresh_token");
    s.accessExpiresAt = network::JsonInt(&doc, "access_expires_at");
    s.refreshExpiresAt = network::JsonInt(&doc, "refresh_expires_at");
    s.authBase = network::JsonText(&doc, "auth_base");
    s.realm = network::JsonText(&doc, "realm");
    s.clientId = network::JsonText(&doc, "client_id");
    s.user = network::JsonText(&doc, "user");
    return s;
}

void RunSignIn(const std::shared_ptr<SignInState>& state, const FilePath& sessionPath,
               const deviceauth::Config& config, const SignInSleep& sleep, const std::function<int64_t()>& now) {
    // Takes the mutex itself, so it must not be called with the lock held: std::mutex is not
    // recursive.
    const auto finish = [&state](std::string error) {
        std::lock_guard lock(state->mutex);
        state->prompt.clear();
        // A cancelled attempt leaves the texts as the sign-out cleared them.
        if (!state->cancelled)
            state->error = std::move(error);
        state->running = false;
    };

    const deviceauth::DeviceCode grant = deviceauth::Begin(config);
    if (!grant.error.empty() || grant.deviceCode.empty()) {
        finish(grant.error.empty() ? "could not start sign-in" : grant.error);
        return;
    }
    {
        std::lock_guard lock(state->mutex);
        state->prompt = grant.userCode + "\t" + grant.verificationUriComplete;
    }
    YQ_LOG_INFO("sign-in: waiting for the browser, code {}", grant.userCode);

    const int64_t lifetime = grant.expiresIn > 0 ? grant.expiresIn : 600;
    // With now() at 1000 and a lifetime of 600 the deadline is 1600: a poll at 1600 still runs,
    // with one second left, and 1601 ends the loop.
    const int64_t deadline = now() + lifetime;
    int32_t interval = grant.interval > 0 ? grant.interval : 5;
    const auto cancelled = [&state] {
        std::lock_guard lock(state->mutex);
        return state->cancelled;
    };
    for (;;) {
        // The pause comes before the first poll too, and a cancel is noticed only once it is over.
        sleep(interval);
        if (cancelled()) {
            finish({});
            return;
        }
        if (now() > deadline)
            break;
        deviceauth::Session session;
        std::string error;
        // The deadline also ends a poll that the service keeps waiting.
        const double left = static_cast<double>(std::max<int64_t>(deadline - now(), 1));
        switch (deviceauth::Poll(config, grant, session, error, left)) {
        case deviceauth::PollResult::Pending:
            // The interval is capped where the grant is read, so this cannot overflow
            // before the deadline ends the loop.
            ++interval;
            // Continues the outer loop, so a start of 5 gives pauses of 5, 6, 7 seconds.
            continue;
        case deviceauth::PollResult::SignedIn: {
            // The write happens under the record's lock: a sign-out either sees the
            // file and deletes it, or cancels first and no file is written.
            std::unique_lock lock(state->mutex);
            // Ends the attempt by hand because the lock is already held here.
            if (state->cancelled) {
                state->prompt.clear();
                state->running = false;
                return;
            }
            if (!WriteSessionFile(sessionPath, deviceauth::WriteSessionJson(session, config))) {
                // Released first, since finish locks the same mutex.
                lock.unlock();
                finish("could not store the sign-in session");
                return;
            }
            lock.unlock();
            YQ_LOG_INFO("sign-in: signed in as '{}'", session.user);
            finish({});
            return;
        }
        case deviceauth::PollResult::Declined:
        case deviceauth::PollResult::Failed: {
            const std::string text = error.empty() ? "sign-in failed" : error;
            YQ_LOG_WARN("sign-in: {}", text);
            finish(text);
            return;
        }
        }
    }
    // Reached only by the deadline break; every other outcome returns inside the loop.
    finish("the sign-in request timed out");
}

} // namespace yq::studio
