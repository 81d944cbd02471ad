#include "Database/LayerManager.h"

#include <cstring>

namespace yq::database {

namespace {
bool IsDelimiter(char c) { return c != '\0' && std::strchr("/\\ \t\n,.:;'`?!\"", c) != nullptr; }
} // namespace

bool LayerManager::NameMatches(const char* name, const char* pattern, std::int32_t kind) {
    const std::size_t n = std::strlen(name), p = std::strlen(pattern);
    switch (kind) {
    case Equal: return n == p && std::memcmp(name, pattern, p) == 0;
    case StartsWith: return n >= p && std::memcmp(name, pattern, p) == 0;
    case Contains: return std::strstr(name, pattern) != nullptr;
    case EndsWith: return n >= p && std::memcmp(name + n - p, pattern, p) == 0;
    case WholeWord: {
        // Only the first occurrence is tested.
        const char* at = std::strstr(name, pattern);
        if (!at) return false;
        const bool startOk = at == name || IsDelimiter(at[-1]);
        const char after = at[p];
        return startOk && (after == '\0' || IsDelimiter(after));
    }
    default: return false;
    }
}

Layer* LayerManager::GetLayer(std::int32_t id) const {
    if (id < 0 || std::size_t(id) >= layers.size()) return nullptr;
    return layers[std::size_t(id)].get();
}

std::uint32_t LayerManager::FindLayerIndex(const char* pattern, std::int32_t kind) const {
    if (!pattern) return 0xFFFFFFFFu;
    for (std::size_t i = 0; i < layers.size(); ++i)
        if (layers[i] && NameMatches(layers[i]->name.c_str(), pattern, kind)) return std::uint32_t(i);
    return 0xFFFFFFFFu;
}

Layer* LayerManager::FindLayer(const char* pattern, std::int32_t kind) const {
    return GetLayer(std::int32_t(FindLayerIndex(pattern, kind)));
}

std::uint32_t LayerManager::AddLayer() {
    layers.push_back(std::make_unique<Layer>());
    ++layerCount;
    return std::uint32_t(layers.size() - 1);
}

void LayerManager::RemoveLayer(std::int32_t id) {
    if (!GetLayer(id)) return;
    layers[std::size_t(id)].reset();
    --layerCount;
    while (!layers.empty() && !layers.back()) layers.pop_back();
}

} // namespace yq::database
