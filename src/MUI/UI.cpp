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
}

void UI::Shutdown() {
    shutDown_ = true;
    hasDockSpace_ = false;
}

} // namespace yq::ui
