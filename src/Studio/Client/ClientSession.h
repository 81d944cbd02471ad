#pragma once
// The client's stored sign-in session ("zd_auth.json" in the user data folder) and
// the sign-in attempt that fills it. The file holds tokens: it is written for the
// current user only (0600), replaced atomically, read back defensively, and its
// tokens never reach a log line or a value scripts can read.

#include "Studio/Client/DeviceAuth.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Core/File/FilePath.h"

namespace yq::studio {

// The name of the session file inside the user data folder.
inline constexpr const char* kSessionFileName = "zd_auth.json";

// The shared record of the latest sign-in attempt.
struct SignInState {
    std::mutex mutex;
    std::string prompt; // user code, TAB, verification address, while waiting
    std::string error;
    bool running = false;
    // Set by a sign-out while the attempt runs: the attempt then ends without writing
    // a session, so it cannot undo the sign-out.
    bool cancelled = false;
};

// What a reader takes from the session file.
struct StoredSession {
    std::string accessToken;
    std::string refreshToken;
    int64_t accessExpiresAt = 0;
    int64_t refreshExpiresAt = 0;
    std::string authBase, realm, clientId;
    std::string user;
    // `defaults` with each non-empty stored auth_base, realm and client_id in place.
    deviceauth::Config ConfigOver(deviceauth::Config defaults) const;
};

// Writes text as the whole session file: a fresh 0600 temporary file in the same
// folder, flushed, then renamed over the old one. False (logged, without the text)
// when any step fails; an old file then stays as it was.
bool WriteSessionFile(const FilePath& path, const std::string& text);
// No session for a missing, empty, oversized, non-regular or non-JSON file.
std::optional<StoredSession> ReadSessionFile(const FilePath& path);

// Seconds since 1970 on the calendar clock.
int64_t NowUnixSeconds();

// Waits between polls; tests replace it to run the loop without real pauses.
using SignInSleep = std::function<void(int32_t seconds)>;

// One sign-in attempt from start to end, on the calling thread: asks for a device
// code, publishes the prompt, polls with a pause growing by one second per pending
// answer until signed in, refused, failed or past the code's lifetime, and writes the
// session file on success. Ends with state.running false.
void RunSignIn(const std::shared_ptr<SignInState>& state, const FilePath& sessionPath,
               const deviceauth::Config& config, const SignInSleep& sleep,
               const std::function<int64_t()>& now = NowUnixSeconds);

} // namespace yq::studio
