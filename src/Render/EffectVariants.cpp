// Shader variants of effects compiled through the renderer context, one per
// renderer state, and the expanded sources that fullscreen passes take. Kept
// apart from Effect.cpp so the effect's data and forms need no renderer.

#include "Render/Effect.h"

#include "Core/Thread/Logging.h"
#include "Render/Backend/Common/DrawTypes.h"
#include "Render/PreRender/PreRender.h"
#include "Render/RenderEnums.h"

#include <chrono>

namespace yq::render {

// ---- compilation ------------------------------------------------------------------------------------

namespace {

const ResourceHandle& EmptyHandle() {
    static const ResourceHandle empty;
    return empty;
}

// The device a context creates its resources on.
const void* DeviceOf(const PreRender& context) { return context.resourceFactory; }

// A variant whose handles no longer answer belongs to a back end that has gone (its
// pools are closed); its factory's address may since have been reused by another.
bool Stale(const ShaderStageHandles& stages) {
    for (const auto& [stage, handle] : stages)
        if (!handle.IsValid())
            return true;
    return false;
}

} // namespace

bool Effect::CompileShaders(PreRender& context, std::uint64_t state) {
    const ShaderVariantKey key{DeviceOf(context), state};
    // A compilation is the rare path: drop the variants of back ends that have gone,
    // so an effect outliving many devices does not keep their closed pools.
    std::erase_if(compiledShaders, [&](const auto& e) { return !(e.first == key) && Stale(e.second); });
    ShaderStageHandles& entry = compiledShaders[key];
    if (!entry.empty())
        YQ_LOG_WARN("expected empty shader list");
    for (const auto& [stage, source] : shaderSources) {
        if (auto it = entry.find(stage); it != entry.end() && it->second.IsValid()) {
            YQ_LOG_WARN("shader of type {} already exists in material {}, ignoring", GetShaderTypeName(stage), name);
            continue;
        }
        ShaderRecord record{stage, BuildShaderSource(state, source), name};
        const auto start = std::chrono::steady_clock::now();
        ResourceHandle shader = context.CreateShader(std::move(record));
        AddShaderCompileTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!shader.IsValid()) {
            YQ_LOG_ERROR("error compiling shader of type {} in material {}", GetShaderTypeName(stage), name);
            compiledShaders.erase(key);
            return false;
        }
        entry.try_emplace(stage, std::move(shader));
    }
    return true;
}

const ResourceHandle& Effect::GetShaderAsset(PreRender& context, ShaderType stage) {
    if (!loaded)
        return EmptyHandle();
    const std::uint64_t state = EffectiveState(context.rendererStateFlags);
    auto it = compiledShaders.find(ShaderVariantKey{DeviceOf(context), state});
    if (it != compiledShaders.end()) {
        // One back end made every stage of a variant, so the asked stage tells for all.
        auto s = it->second.find(stage);
        if (s != it->second.end() && !s->second.IsValid()) {
            compiledShaders.erase(it);
            it = compiledShaders.end();
        }
    }
    if (it == compiledShaders.end()) {
        if (!CompileShaders(context, state)) {
            YQ_LOG_ERROR("Failed to compile shader of type {} for effect {} for renderer state {}",
                         YQTypeEnumName(stage), name, YQTypeCreateStringFromFlags<RendererStateFlags>(state, '|'));
            return EmptyHandle();
        }
        it = compiledShaders.find(ShaderVariantKey{DeviceOf(context), state});
    }
    auto s = it->second.find(stage);
    return s == it->second.end() ? EmptyHandle() : s->second;
}

bool Effect::GetCompiledShaders(PreRender& context, std::string_view& vertex, std::string_view& fragment) {
    vertex = {};
    fragment = {};
    if (!loaded)
        return false;
    auto v = shaderSources.find(ShaderType::Vertex);
    auto f = shaderSources.find(ShaderType::Fragment);
    if (v == shaderSources.end() || f == shaderSources.end())
        return false;
    const std::uint64_t state = EffectiveState(context.rendererStateFlags);
    if (!expandedValid || expandedState != state) {
        expandedVertexSource = BuildShaderSource(state, v->second);
        expandedFragmentSource = BuildShaderSource(state, f->second);
        expandedState = state;
        expandedValid = true;
        ++expandedRevision;
    }
    vertex = expandedVertexSource;
    fragment = expandedFragmentSource;
    return true;
}

} // namespace yq::render
