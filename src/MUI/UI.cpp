#include "MUI/UITypes.h"

namespace yq::ui {

Config& Config::Instance() {
    static Config config;
    return config;
}

bool UI::Init(const std::string& appDataFolder) {
    appDataFolder_ = appDataFolder;
    initialized_ = true;
    shutDown_ = false;
    return true;
}

void UI::Update(int width, int height) {
    width_ = width;
    height_ = height;
    ++frames_;
    // A window's script may add or delete windows: the frame walks a copy.
    const std::vector<std::shared_ptr<Window>> windows = windows_;
    for (const auto& w : windows)
        if (w->ui == this && w->visible)
            w->Update();
    for (const auto& w : windows)
        if (w->ui == this)
            w->QueueRemoteVisibility();
}

void UI::Shutdown() {
    const std::vector<std::shared_ptr<Window>> windows = windows_;
    for (const auto& w : windows)
        DestroyWindow(w);
    remoteRequests_.clear();
    remoteRpcs_.clear();
    remoteRpcBytes_ = 0;
    shutDown_ = true;
    hasDockSpace_ = false;
}

} // namespace yq::ui
