#pragma once
// The window's settings store over the configuration map: start-up installs it with
// InstallConfigWindowSettings() once the user configuration is loaded, so the window's
// "Windows/Main Window/..." keys live in (and are saved with) the configuration file.
//
// Integers are read with the map's integer rule (any stored integer type, cut to 32
// bits; other types give the default) and written as 32-bit integers; booleans as
// booleans; the refresh rate is read from a float or a double and written as a float.

#include "Core/System/SystemWindow.h"

namespace yq {

class ConfigMapBasic;

class ConfigWindowSettings : public WindowSettings {
public:
    // `map` must outlive the store; the default is the process-wide configuration map.
    explicit ConfigWindowSettings(ConfigMapBasic* map = nullptr);

    int GetInt(std::string_view key, int def) const override;
    bool GetBool(std::string_view key, bool def) const override;
    float GetFloat(std::string_view key, float def) const override;
    void SetInt(std::string_view key, int value) override;
    void SetBool(std::string_view key, bool value) override;
    void SetFloat(std::string_view key, float value) override;

private:
    ConfigMapBasic* map_;
};

// Makes the process-wide configuration map the window's settings store.
void InstallConfigWindowSettings();

} // namespace yq
