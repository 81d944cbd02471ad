// The Studio's side of platform requests: the queue on the owner thread and the
// window and back end they act on.

#include "Studio/App/Studio.h"

#include "Studio/App/Context.h"

namespace yq::studio {

SystemWindow* Studio::MainWindow() const { return context_.systemWindow.get(); }

bool Studio::SubmitPlatformRequest(const PlatformRequest& request) { return platformRequests.Submit(request); }

bool Studio::ApplyPlatformRequest(const PlatformRequest& request) {
    return studio::ApplyPlatformRequest(request, MainWindow(), GetBackend());
}

} // namespace yq::studio
