// The Studio's side of platform requests: the submission path on the owner thread
// and the window and back end the requests act on.

#include "Studio/App/Studio.h"

#include "Studio/App/Context.h"

namespace yq::studio {

SystemWindow* Studio::MainWindow() const { return context_.systemWindow.get(); }

bool Studio::SubmitPlatformRequest(const PlatformRequest& request) {
    // The update worker waits while the frame thread applies its request; every
    // other thread is refused by the path.
    if (workerRunning && updateWorker.IsWorkerThread())
        return RequestOwnerService(&request, nullptr, nullptr, true);
    return platformRequests.Submit(request, rendererState.load());
}

bool Studio::ApplyPlatformRequest(const PlatformRequest& request) {
    return studio::ApplyPlatformRequest(request, MainWindow(), GetBackend(), &platformCounters);
}

} // namespace yq::studio
