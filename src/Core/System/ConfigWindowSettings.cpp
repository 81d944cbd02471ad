#include "Core/System/ConfigWindowSettings.h"

#include "Core/Script/ConfigMapBasic.h"
#include "Core/YQAny.h"

#include <memory>

namespace yq {

ConfigWindowSettings::ConfigWindowSettings(ConfigMapBasic* map) : map_(map ? map : ConfigMapBasic::GetGlobal()) {}

int ConfigWindowSettings::GetInt(std::string_view key, int def) const { return map_->GetInt(key, def); }

bool ConfigWindowSettings::GetBool(std::string_view key, bool def) const { return map_->GetBool(key, def); }

float ConfigWindowSettings::GetFloat(std::string_view key, float def) const {
    // The map has no single-value read of other types: take a copy of its entries (one
    // read per full-screen switch, on a map of a few dozen keys).
    const ConfigMapBasic::Entries entries = map_->CopyEntries();
    const auto it = entries.find(key);
    if (it == entries.end() || !it->second.HasValue())
        return def;
    switch (it->second.GetTypeId()) {
    case YQNativeType<float>::id: return it->second.As<float>();
    case YQNativeType<double>::id: return float(it->second.As<double>());
    default: return def;
    }
}

void ConfigWindowSettings::SetInt(std::string_view key, int value) { map_->SetInt(key, value); }

void ConfigWindowSettings::SetBool(std::string_view key, bool value) { map_->SetBool(key, value); }

void ConfigWindowSettings::SetFloat(std::string_view key, float value) {
    YQAny v;
    v.Set<float>(value);
    map_->SetValue(key, std::move(v));
}

void InstallConfigWindowSettings() { WindowSettings::SetGlobal(std::make_shared<ConfigWindowSettings>()); }

} // namespace yq
