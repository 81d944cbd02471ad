#include "Studio/Client/Client.h"

#include "Core/Misc/UrlRedaction.h"
#include "Core/Script/LuaState.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"
#include "Core/UI/Input.h"
#include "Core/Misc/WorldLinks.h"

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

void Client::OnUniversalLink(const std::string& text) {
    const std::string canonical = NormalizeWorldLink(text);
    const std::string& link = canonical.empty() ? text : canonical;
    if (link == tessaryUrl_ || (!connectingUrl_.empty() && link == connectingUrl_)) {
        YQ_LOG_INFO("World link '{}' is the world already {} - not opening it again", yq::RedactURLQuery(link),
                    link == tessaryUrl_ ? "open" : "being opened");
        return;
    }
    if (ClientStreamsConnected()) {
        YQ_LOG_WARN("Already connected to a tessary - connecting to a different tessary requires closing the app "
                    "first.");
        // The scripts tell the user that this world opens after a restart.
        if (luaState_)
            luaState_->CallCallback("onWorldSwitchNeedsRestart", [&link](lua_State* L) {
                lua_pushlstring(L, link.data(), link.size());
                return 1;
            });
        return;
    }
    SetTessaryURL(link);
}

std::uint64_t Client::RequestScreenshot(std::int32_t width, std::int32_t height, std::int32_t quality) {
    screenshot_ = ScreenshotCapture{true, ++screenshotCounter_, width, height, quality, false, {}};
    return screenshot_.requestId;
}

void Client::OnScreenshotCaptured(std::vector<std::uint8_t> jpeg) {
    screenshot_.pending = false;
    screenshot_.bytes = std::move(jpeg);
    screenshot_.done = true;
}

void Client::OnAppBackground() {
    inBackground_ = true;
    YQ_LOG_INFO("ClientLifecycle: background notification applied on update");
}

void Client::OnAppForeground() {
    inBackground_ = false;
    YQ_LOG_INFO("ClientLifecycle: foreground notification applied on update");
}

void Client::OnSDLEvent(const sdl::Event&) {}

bool Client::TakeLoadRequest() {
    const bool pending = loadRequested_;
    loadRequested_ = false;
    return pending && !tessaryUrl_.empty();
}

void Client::ConnectByUrl() {
    lastConnectionError_.clear();
    connectingUrl_ = tessaryUrl_;
    ++connectAttempts_;
    YQ_LOG_INFO("Client: connecting to '{}'", yq::RedactURLQuery(connectingUrl_));
}

bool ClientStreamsConnected() { return false; }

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
