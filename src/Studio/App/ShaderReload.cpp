#include "Studio/App/ShaderReload.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FileSystem.h"
#include "Core/Thread/Logging.h"
#include "Render/Backend/Common/BackendBase.h"
#include "Render/BuiltinShaderSources.h"
#include "Render/Effect.h"
#include "Render/PreRender/PreRender.h"
#include "Render/ShaderErrorLog.h"

#include <fmt/format.h>

#include <chrono>
#include <memory>

namespace yq::studio {

namespace {

// The effect an effect asset's value holds (behind its shared holder), or null.
render::Effect* LoadedEffect(const Asset& asset) {
    if (asset.value.GetTypeId() != render::kEffectType || !asset.value.GetHeapPtr())
        return nullptr;
    return static_cast<render::Effect*>(static_cast<const std::shared_ptr<void>*>(asset.value.GetHeapPtr())->get());
}

} // namespace

std::string& ReloadShaders(std::string& summary, render::RendererContext* context, const std::string& dataFolder) {
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    const FileSystem::OpCounters opsBefore = FileSystem::GetOpCounters();
    // The figures of the shaders compiled before this reload: what follows compiles
    // nothing itself, the variants come back lazily on their next draw.
    const render::ShaderCompileStatistics compiled = render::GetShaderCompileStatistics();
    render::ShaderErrorLog::Get().Clear();

    const auto shaderFiles = Assets::GetAssetsByType(render::kShaderFileType);
    for (const auto& file : shaderFiles) {
        file->ReleaseFileData();
        file->ReleaseValue();
    }

    if (context && context->renderer) {
        render::AssetShaderLoader loader({dataFolder});
        if (auto sources = render::LoadBuiltinShaderSources(loader)) {
            // The running back end takes them over at its next reset, so a frame being
            // replayed keeps the texts it started with.
            if (auto* base = dynamic_cast<render::BackendBase*>(context->backend))
                base->StorePendingBuiltinShaderSources(sources);
            context->builtinShaderSources.Store(std::move(sources));
        }
    }

    const auto t1 = Clock::now();
    std::size_t effects = 0;
    for (const auto& asset : Assets::GetAssetsByType(render::kEffectType)) {
        if (!asset->value.HasValue())
            asset->EnsureLoaded();
        if (render::Effect* effect = LoadedEffect(*asset)) {
            effect->Reload();
            ++effects;
        }
    }

    FileSystem::OpCounters ops = FileSystem::GetOpCounters();
    ops.stat -= opsBefore.stat;
    ops.open -= opsBefore.open;
    ops.dir -= opsBefore.dir;
    summary = fmt::format("ReloadShaders: re-read {} shader files ({:.3f} s) and re-expanded {} effects ({:.3f} s), {} "
                          "[GPU shader variants so far: {} in {:.3f} s]",
                          shaderFiles.size(), std::chrono::duration<double>(t1 - t0).count(), effects,
                          std::chrono::duration<double>(Clock::now() - t1).count(), ops.ToString(), compiled.count,
                          compiled.seconds);
    YQ_LOG_INFO("{}", summary);
    return summary;
}

std::vector<std::string> ReportShaderErrors() { return render::ShaderErrorLog::Get().GetTexts(); }

} // namespace yq::studio
