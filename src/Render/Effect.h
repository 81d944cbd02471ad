#pragma once
// Effects: how a material is shaded. An effect names a shader file per stage, its
// blend and depth-stencil sets, rasterisation settings, extra define lines, the
// renderer states it supports and the attachments it writes. It loads its stage
// sources once after being read and compiles one shader variant per renderer
// state on first use; a reload forgets the variants and loads the sources again.
//
// The asset side (resolving links, reading shader files with their includes,
// the values of parameter-set assets) goes through EffectAssetAccess, which the
// asset system supplies; the default resolves links through the registry and
// expands shader files with the process-wide shader file loader.
//
// Index: asset access; command-line defines; Effect; registration.

#include "Core/Asset/AssetLink.h"
#include "Core/YQAny.h"
#include "Render/RenderEnumText.h"
#include "Render/Backend/Common/RenderStateTypes.h"
#include "Render/Backend/Common/ResourceDescs.h"
#include "Render/Backend/Common/ResourceHandle.h"
#include "Render/UniformValue.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace yq {
class Asset;
class AssetLinkSet;
class CommandLine;
class XNode;
} // namespace yq

namespace yq::render {

class PreRender;

inline constexpr std::uint16_t kEffectType = 900;
inline constexpr std::uint16_t kShaderFileType = 1016;

// ---- asset access ---------------------------------------------------------------------

class EffectAssetAccess {
public:
    virtual ~EffectAssetAccess() = default;
    // The asset a link names (cached in the link), or null.
    virtual std::shared_ptr<Asset> Resolve(AssetLink& link);
    // Whether the asset's value, loaded when needed, is a shader file.
    virtual bool IsShaderFile(Asset& asset);
    // Reads the shader file at `path` into `text` with its includes expanded and
    // appends every file read that `sourceFiles` lacks (the file itself first). False
    // (logged) on failure, with `sourceFiles` as it was.
    virtual bool LoadShaderFile(Asset& asset, const std::string& path, std::string& text,
                                std::vector<std::string>& sourceFiles);
    // The record an asset's value holds, or null when it holds another type.
    virtual const BlendParameters* GetBlendParameters(Asset& asset);
    virtual const DepthStencilParameters* GetDepthStencilParameters(Asset& asset);
};

// The process-wide access (never null: a default one until set).
EffectAssetAccess& GetEffectAssetAccess();
// Null restores the default.
void SetEffectAssetAccess(std::shared_ptr<EffectAssetAccess> access);

// ---- command-line defines ------------------------------------------------------------------

struct CommandLineDefine {
    std::string pattern;
    std::vector<std::string> lines;
};

// The "effect_defines0" to "effect_defines99" options: "pattern;line;line...".
// An option without ";" logs "Invalid CLI define: {}"; a pattern that is no valid
// regular expression is logged and dropped here, so a source build never meets one.
std::vector<CommandLineDefine> ParseCommandLineDefines(const CommandLine& commandLine);
// Drops the process-wide list so the next source build reads the command line again.
void ResetCommandLineDefines();
// The user's graphics-option define text (voxel-renderer effects only), empty at start.
// One process-wide text: the client writes it (from "Graphics/VArezed/Defines" and from
// its scripts) and every source build reads it, on any thread; it takes effect for
// variants compiled afterwards.
void SetGraphicsOptionDefines(std::string text);
std::string GetGraphicsOptionDefines();

struct ShaderCompileStatistics {
    std::uint64_t count = 0;
    double seconds = 0;
};
ShaderCompileStatistics GetShaderCompileStatistics();
// Counts one shader creation and its duration.
void AddShaderCompileTime(double seconds);

// The define lines of a renderer state, in their fixed order.
const std::string& FeatureHeader(std::uint64_t state);

// ---- Effect ----------------------------------------------------------------------------------

using ShaderStageHandles = std::map<ShaderType, ResourceHandle>;

// A compiled variant belongs to the device that made it: an effect is an asset value
// shared by every renderer context of the process, while its shaders live in one
// back end's pools. `device` is the context's resource factory (compared, never
// dereferenced).
struct ShaderVariantKey {
    const void* device = nullptr;
    std::uint64_t state = 0;
    friend bool operator==(const ShaderVariantKey&, const ShaderVariantKey&) = default;
};
struct ShaderVariantKeyHash {
    std::size_t operator()(const ShaderVariantKey& k) const {
        return std::hash<const void*>{}(k.device) ^ std::size_t(k.state * 0x9E3779B97F4A7C15ull);
    }
};

class Effect {
public:
    Effect();

    // Keyed form; a read makes the next InitAfterLoad load again.
    void XSer(XNode& node);
    // Loads every stage's source once after a read or reload; stops at the first
    // failing stage and leaves the effect not loaded.
    void InitAfterLoad();
    bool LoadShader(ShaderType stage, Asset& asset, std::vector<std::string>& files);
    void Reload();

    const BlendParameters& GetBlendParameters();
    const DepthStencilParameters& GetDepthStencilParameters();
    std::uint64_t GetMemoryUsage() const;
    void CollectAssetLinks(AssetLinkSet& links);

    const std::string& GetName() const { return name; }
    // Keeps the first name it is given.
    void AssignName(const std::string& newName) {
        if (name.empty())
            name = newName;
    }

    // ---- variants ----
    // The renderer state a request compiles for: the supported flags, the
    // renderer's flags and the variant bits (a depth pass drops shadows, fog and IBL).
    std::uint64_t EffectiveState(std::uint64_t rendererStateFlags) const;
    // The compiled stage of the effective state on the context's device (compiled on
    // first use there), or an empty handle. Variants whose back end has gone are
    // dropped and compiled again, never handed to another device.
    const ResourceHandle& GetShaderAsset(PreRender& context, ShaderType stage);
    bool CompileShaders(PreRender& context, std::uint64_t state);
    std::string BuildShaderSource(std::uint64_t state, std::string_view source) const;
    // The expanded vertex and fragment texts of the effective state (cached).
    bool GetCompiledShaders(PreRender& context, std::string_view& vertex, std::string_view& fragment);

    ShaderFileMap shaderFiles;
    std::vector<std::string> sourceFiles;
    AssetLink depthStencilParams;
    AssetLink blendParams;
    PolygonMode polygonMode = PolygonMode::Fill;
    CullMode cullMode = CullMode::None;
    bool overrideGeometryCullMode = false;
    float lineWidth = 1.0f;
    std::vector<std::string> defines;
    std::vector<std::string> rendererFlags;
    std::vector<std::string> attachmentMask;
    std::unordered_map<ShaderVariantKey, ShaderStageHandles, ShaderVariantKeyHash> compiledShaders;
    std::uint64_t rendererFlagsMask = 0;
    std::uint64_t attachmentMaskBits = ~0ull;
    std::map<ShaderType, std::string> shaderSources;
    std::string expandedVertexSource;
    std::string expandedFragmentSource;
    std::uint64_t expandedState = 0;
    bool expandedValid = false;
    // Advances whenever the expanded texts are rebuilt or cleared, so a caller that
    // keeps views of them knows when they are no longer current.
    std::uint64_t expandedRevision = 0;
    bool loaded = false;
    std::string name;
    bool initialised = false;
    std::uint32_t reloadCount = 0;
    // Default constant values materials fall back to; nothing fills it yet.
    std::unordered_map<std::string, UniformValue> defaultConstants;

private:
    // The command-line define lines matching `name`, for one build of the list.
    struct CommandLineMatch {
        std::uint64_t generation = 0;
        std::string name;
        std::string text;
    };
    mutable CommandLineMatch cliCache_;
};

// Lists of texts as an array of "v" children; a read empties the list first.
void XSerStringList(XNode& node, std::vector<std::string>& list, std::string_view key);

// Fills the slots of the registered type 900: the keyed form, no binary form (a
// read yields a new effect), naming, memory usage and asset links.
void RegisterEffectForms();

} // namespace yq::render
