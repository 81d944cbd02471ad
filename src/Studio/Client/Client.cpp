#include "Studio/Client/Client.h"

#include "Core/Misc/UrlRedaction.h"
#include "Core/Script/LuaState.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"
#include "Core/UI/Input.h"

namespace yq::studio {

namespace {
constexpr const char* kZone = "DEVa/Update Frame - Client";

// Opens the client's zone for one phase; the durations of a frame's phases add up.
class PhaseZone {
public:
    PhaseZone() { YQLog::Get().StartTimer(kZone); }
    ~PhaseZone() { YQLog::Get().StopTimerAccumulate(kZone); }
};
} // namespace

Client::Client() { YQ_LOG_INFO("Creating Client"); }

Client::~Client() { http_.Shutdown(); }

void Client::SetTessaryURL(const std::string& url) {
    tessaryUrl_ = url;
    YQ_LOG_INFO("Client::SetTessaryURL: {}", yq::RedactURLQuery(url));
}

void Client::OnWindowResize(std::int32_t width, std::int32_t height, float viewportWidth, float viewportHeight,
                            float renderWidth, float renderHeight) {
    windowWidth_ = width;
    windowHeight_ = height;
    viewportWidth_ = viewportWidth;
    viewportHeight_ = viewportHeight;
    renderWidth_ = renderWidth;
    renderHeight_ = renderHeight;
    Input::Get().SetWindowSize(width, height);
}

bool Client::Init(bool) {
    initialized_ = true;
    return true;
}

void Client::OnUniversalLink(const std::string& link) {
    if (link == tessaryUrl_) {
        YQ_LOG_INFO("World link '{}' is the world already open - not opening it again", yq::RedactURLQuery(link));
        return;
    }
    SetTessaryURL(link);
}

std::string Client::StartAISession() { return {}; }

void Client::InitVR() {}

void Client::PreUpdate() {
    PhaseZone zone;
    DeliverHttpResults();
}
void Client::EarlyUpdate() { PhaseZone zone; }
void Client::FixedUpdate() { PhaseZone zone; }
void Client::Update() { PhaseZone zone; }
void Client::LateUpdate() { PhaseZone zone; }

} // namespace yq::studio
