#pragma once
// AssetSource: one folder (or, later, remote listing) whose files are the program's
// assets, registered under a name ("App Data", "Common Assets"). The process keeps
// one source per root folder; adding a root again gives nothing.
//
//   auto src = AddAssetSource(appData.ToUTF8(), "App Data", true, false, 1, 0);
//
// This is the start of the asset-source side of the asset subsystem: it registers
// the folder with the asset registry (Core/Asset/Asset.h), which serves its files as
// assets. Lists ("assets.list") and sidecars (".zma") grow here.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace yq {

class AssetSource {
public:
    // `root`: UTF-8 folder, '/' separators. The two flags go to Init, the two values
    // are kept with the source.
    AssetSource(std::string root, std::string name, bool initFlagA, bool initFlagB, std::int32_t valueA,
                std::int32_t valueB);

    // Scans the root: registers it with the asset registry. False (with a warning)
    // when the root is not a folder; the source then serves nothing.
    bool Init();

    const std::string& GetRoot() const { return root_; }
    const std::string& GetName() const { return name_; }
    bool IsInitialized() const { return initialized_; }
    std::int32_t GetValueA() const { return valueA_; }
    std::int32_t GetValueB() const { return valueB_; }

private:
    std::string root_;
    std::string name_;
    bool initFlagA_;
    bool initFlagB_;
    std::int32_t valueA_;
    std::int32_t valueB_;
    bool initialized_ = false;
};

// Logs "Adding AssetSource '{}' with root '{}'", creates the source, scans its root
// and returns it; null when a source for that root exists already.
std::shared_ptr<AssetSource> AddAssetSource(const std::string& root, const std::string& name, bool initFlagA,
                                            bool initFlagB, std::int32_t valueA, std::int32_t valueB);
// The sources added so far, in order.
std::vector<std::shared_ptr<AssetSource>> GetAssetSources();

} // namespace yq
