#include "Studio/App/ShaderReload.h"

#include "Core/Thread/Logging.h"
#include "Render/Backend/Common/BackendBase.h"
#include "Render/BuiltinShaderSources.h"
#include "Render/Effect.h"
#include "Render/PreRender/PreRender.h"
#include "Render/ShaderErrorLog.h"

#include <chrono>

namespace yq::studio {

ShaderReloadResult ReloadShaders(render::RendererContext* context, const std::string& dataFolder,
                                 std::span<render::Effect* const> effects) {
    using Clock = std::chrono::steady_clock;
    ShaderReloadResult result;
    render::ShaderErrorLog::Get().Clear();
    const auto start = Clock::now();
    if (context && context->renderer) {
        render::AssetShaderLoader loader({dataFolder});
        if (auto sources = render::LoadBuiltinShaderSources(loader)) {
            // The running back end takes them over at its next reset.
            if (auto* base = dynamic_cast<render::BackendBase*>(context->backend))
                base->StorePendingBuiltinShaderSources(sources);
            context->builtinShaderSources.Store(std::move(sources));
            result.builtinsReloaded = true;
        }
    }
    const auto builtins = Clock::now();
    for (render::Effect* effect : effects) {
        if (!effect)
            continue;
        effect->Reload();
        result.shaderFiles += effect->sourceFiles.size();
        ++result.effects;
    }
    const auto end = Clock::now();
    const render::ShaderCompileStatistics stats = render::GetShaderCompileStatistics();
    YQ_LOG_INFO("ReloadShaders: re-read {} shader files ({:.3f} s) and re-expanded {} effects ({:.3f} s), {} [GPU "
                "shader variants so far: {} in {:.3f} s]",
                result.shaderFiles, std::chrono::duration<double>(builtins - start).count(), result.effects,
                std::chrono::duration<double>(end - builtins).count(),
                result.builtinsReloaded ? "built-in shaders reloaded" : "built-in shaders kept", stats.count,
                stats.seconds);
    return result;
}

std::vector<std::string> ReportShaderErrors() { return render::ShaderErrorLog::Get().GetTexts(); }

} // namespace yq::studio
