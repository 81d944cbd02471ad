#pragma once
// The shader texts the renderer needs itself (the batched UI window pass's vertex
// and fragment shaders, its copies of the stock UI shaders, and two texts handed to
// the back end at creation). They are shader-file
// assets found by fixed ids; a reload replaces the whole set at once so every
// holder keeps four texts that belong together.

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace yq::render {

// Exactly four texts; the same shape the back end receives at creation.
using BuiltinShaderSources = std::vector<std::string>;

struct BuiltinShaderAsset {
    std::string_view assetId; // 32 lowercase hexadecimal digits
    std::string_view prefix;
};

inline constexpr std::array<BuiltinShaderAsset, 4> kBuiltinShaderAssets{{
    {"32af7bbddb40bf56fa22bf5f5d204a26", "#define YQ_COMMAND_UI\n"},
    {"799e0ece0fbfe6bbd300937a61efea4d", "#define YQ_COMMAND_UI\n"},
    {"fdd518547c8a4053a9f3e85a627d1e9d", ""},
    {"b190a06d05ce4b06b9da4752280c5f8f", ""},
}};

// Resolves a shader-file asset by id and loads its text with includes expanded.
// False when there is no such asset, it is no shader file, or loading fails (the
// loader logs its own reason).
class BuiltinShaderLoader {
public:
    virtual ~BuiltinShaderLoader() = default;
    virtual bool LoadShaderAsset(std::string_view assetId, std::string& text) = 0;
};

class ShaderFileLoader;

// Loads through a shader file loader (the process-wide one unless given): an id the
// registry knows as an asset is expanded from that asset; an id it does not know is
// read from "Shaders/Builtin/<id>.glsl" under the first fallback folder holding it
// and expanded from there, so a build without asset sidecars still starts.
class AssetShaderLoader : public BuiltinShaderLoader {
public:
    explicit AssetShaderLoader(std::vector<std::string> fallbackFolders = {}, ShaderFileLoader* files = nullptr)
        : fallbackFolders_(std::move(fallbackFolders)), files_(files) {}
    bool LoadShaderAsset(std::string_view assetId, std::string& text) override;

private:
    std::vector<std::string> fallbackFolders_;
    ShaderFileLoader* files_;
};

// The four texts in table order, the first two prefixed with the command-UI
// define; empty after logging "Unable to resolve built-in shader asset '{}'" for
// the first row that fails (later rows are not tried).
std::shared_ptr<const BuiltinShaderSources> LoadBuiltinShaderSources(BuiltinShaderLoader& loader);

// The current set, swapped whole by a reload while readers on other threads take
// it; an index without a set reads as a shared empty text.
class BuiltinShaderSourceSlot {
public:
    void Store(std::shared_ptr<const BuiltinShaderSources> sources) { current_.store(std::move(sources)); }
    std::shared_ptr<const BuiltinShaderSources> Load() const { return current_.load(); }
    // Replaces the set only when the reload produced one; false keeps the old.
    bool Reload(BuiltinShaderLoader& loader);
    // Text `index` (0 to 3) of the current set, kept alive by the returned holder.
    std::shared_ptr<const std::string> GetText(std::size_t index) const;

private:
    std::atomic<std::shared_ptr<const BuiltinShaderSources>> current_;
};

} // namespace yq::render
