#include "Core/Asset/AssetSource.h"

#include "Core/Asset/Asset.h"
#include "Core/Thread/Logging.h"

#include <filesystem>
#include <mutex>
#include <system_error>

namespace yq {

namespace {
struct SourceList {
    std::mutex mutex;
    std::vector<std::shared_ptr<AssetSource>> sources;
};

SourceList& Sources() {
    static SourceList list;
    return list;
}

// Roots compare without trailing separators: "a/b/" and "a/b" are one folder.
std::string RootKey(std::string root) {
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root;
}
} // namespace

AssetSource::AssetSource(std::string root, std::string name, bool initFlagA, bool initFlagB, std::int32_t valueA,
                         std::int32_t valueB)
    : root_(std::move(root)), name_(std::move(name)), initFlagA_(initFlagA), initFlagB_(initFlagB),
      valueA_(valueA), valueB_(valueB) {}

bool AssetSource::Init() {
    std::error_code ec;
    if (!std::filesystem::is_directory(std::filesystem::u8path(root_), ec)) {
        YQ_LOG_WARN("AssetSource '{}': root '{}' is not a folder", name_, root_);
        return false;
    }
    Assets::AddFolderSource(RootKey(root_));
    initialized_ = true;
    return true;
}

std::shared_ptr<AssetSource> AddAssetSource(const std::string& root, const std::string& name, bool initFlagA,
                                            bool initFlagB, std::int32_t valueA, std::int32_t valueB) {
    SourceList& list = Sources();
    std::shared_ptr<AssetSource> source;
    {
        std::lock_guard lock(list.mutex);
        const std::string key = RootKey(root);
        for (const auto& s : list.sources)
            if (RootKey(s->GetRoot()) == key)
                return nullptr;
        YQ_LOG_INFO("Adding AssetSource '{}' with root '{}'", name, root);
        source = std::make_shared<AssetSource>(root, name, initFlagA, initFlagB, valueA, valueB);
        list.sources.push_back(source);
    }
    source->Init();
    return source;
}

std::vector<std::shared_ptr<AssetSource>> GetAssetSources() {
    std::lock_guard lock(Sources().mutex);
    return Sources().sources;
}

} // namespace yq
