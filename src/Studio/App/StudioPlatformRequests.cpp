// The Studio's side of platform requests: the submission path on the owner thread
// and the window and back end the requests act on.

#include "Studio/App/Studio.h"

#include "Studio/App/Context.h"

namespace yq::studio {

SystemWindow* Studio::MainWindow() const { return context_.systemWindow.get(); }

bool Studio::SubmitPlatformRequest(const PlatformRequest& request) {
    // Requests from the update worker are handed to the owner thread with the worker;
    // until then every other thread is refused by the path.
    return platformRequests.Submit(request, rendererState.load());
}

bool Studio::ApplyPlatformRequest(const PlatformRequest& request) {
    return studio::ApplyPlatformRequest(request, MainWindow(), GetBackend(), &platformCounters);
}

} // namespace yq::studio
