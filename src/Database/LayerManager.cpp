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

LayerManager::LayerManager(std::unique_ptr<RecordStore> recs, std::uint64_t preferredLoad, std::int32_t version)
    : records(std::move(recs)), limiter(std::make_unique<LoadLimiter>(preferredLoad)), memoryVersion(version) {
    BlockBytes zero{}, ones;
    ones.fill(0xFF);
    blockStore = std::make_unique<BlockStore>(std::vector<BlockBytes>{zero, ones});
}

LayerManager::~LayerManager() {
    layers.clear(); // storages before the block store and the limiter they use
}

std::unique_ptr<LayerManager> LayerManager::CreateInMemory(std::int32_t version) {
    if (version != 13) return nullptr;
    return std::make_unique<LayerManager>(nullptr, ~std::uint64_t(0), version);
}

void LayerManager::SetConstantBlocks(const std::vector<BlockBytes>& blocks) {
    auto fresh = std::make_unique<BlockStore>(blocks);
    for (auto& l : layers)
        if (l) l->SetBlockStore(fresh.get());
    blockStore = std::move(fresh);
}

std::uint32_t LayerManager::AddLayer() {
    if (!limiter)
        layers.push_back(std::make_unique<Layer>());
    else if (records)
        layers.push_back(std::make_unique<Layer>(blockStore.get(), records.get(), limiter.get(), kNoRecord));
    else
        layers.push_back(std::make_unique<Layer>(blockStore.get(), limiter.get(), std::uint32_t(memoryVersion)));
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
