#pragma once
// ShaderFileLoader: expands a shader file's #include directives into one text
// with #line markers, so that compiler messages name the right file and line.
// Shader files come from the asset registry through ShaderFileSource; an include
// resolves only to a registered shader-file asset, never to an arbitrary file.
// Each file is expanded at most once per load, so an expansion grows with the
// distinct files involved; the expanded text and the include depth are bounded.

#include "Core/Guid.h"
#include "Render/BuiltinShaderSources.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace yq::render {

// Where shader files come from (the asset registry in the program).
class ShaderFileSource {
public:
    enum class Result { Found, NoAsset, NotShaderFile };
    virtual ~ShaderFileSource() = default;
    // The text of the shader-file asset registered at a path.
    virtual Result ReadShaderFile(const std::string& path, std::string& text) = 0;
    // Whether an asset is registered at a path.
    virtual bool Exists(const std::string& path) = 0;
    // The path and text of the shader-file asset with an id.
    virtual Result ReadShaderAsset(const Guid& assetId, std::string& path, std::string& text) = 0;
};

// The shader files of the process-wide asset registry. Paths are full paths (as the
// loader writes them: '/' separators, "." and ".." folded), looked up in every
// source in order of precedence; an id resolves as a shader-file asset link.
class AssetShaderFileSource final : public ShaderFileSource {
public:
    Result ReadShaderFile(const std::string& path, std::string& text) override;
    bool Exists(const std::string& path) override;
    Result ReadShaderAsset(const Guid& assetId, std::string& path, std::string& text) override;
};

class ShaderFileLoader final : public BuiltinShaderLoader {
public:
    // An expanded text may not grow beyond what a shader stage may hold.
    static constexpr std::size_t kMaxExpandedBytes = 16u << 20;
    static constexpr std::size_t kMaxIncludeDepth = 64;

    explicit ShaderFileLoader(ShaderFileSource& source) : source_(source) {}

    // May be set while loads run on other threads (effects loaded by the asset
    // preload): each include resolves against one whole list.
    void SetIncludeDirectories(std::vector<std::string> directories);
    std::vector<std::string> GetIncludeDirectories() const;

    // The expansion of an asset by id replaces `out`; `out` is unchanged on failure.
    bool LoadAsset(const Guid& assetId, std::string& out);
    // The id as text in either case; messages name it in its lowercase form.
    bool LoadShaderAsset(std::string_view assetId, std::string& text) override {
        return LoadAsset(Guid::FromString(assetId), text);
    }
    // Appends the expansion of the file at `path` (its text given, or read from
    // the source when null) to `out`, also the part made before a failure.
    bool Load(const std::string& path, const std::string* text, std::string& out);
    // As Load; on success appends every include path used that the list lacks.
    bool LoadCollectingIncludes(const std::string& path, const std::string* text, std::string& out,
                                std::vector<std::string>& includes);
    // The path an include name resolves to: next to the including file, else in
    // the include directories, first registered candidate wins.
    bool CalcIncludePath(const std::string& includingPath, std::string_view name, std::string& out);

    // Backslashes to '/', "." and ".." folded: the form paths are compared in.
    static std::string NormalizePath(std::string_view path);

private:
    struct LoadState {
        std::unordered_set<std::string> includeSet;
        std::vector<std::string> includeOrder;
        std::string topPath;
        bool tooLarge = false;
    };
    bool LoadRecursive(const std::string& path, std::size_t fileNumber, std::string& out, LoadState& state,
                       const std::string* text);
    bool Append(std::string& out, std::string_view piece, LoadState& state);
    std::shared_ptr<const std::vector<std::string>> IncludeDirectories() const;

    ShaderFileSource& source_;
    mutable std::mutex directoriesMutex_;
    std::shared_ptr<const std::vector<std::string>> includeDirectories_ =
        std::make_shared<const std::vector<std::string>>();
};

// The process-wide loader over the asset registry. The renderer's start-up sets its
// include directories (the data folder's "Shaders") before the built-in shader
// sources load; effects and the built-in shader loader read through it.
ShaderFileLoader& GetShaderFileLoader();

} // namespace yq::render
