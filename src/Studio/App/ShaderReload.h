#pragma once
// The shell's shader reload and its error listing: a reload clears the shader
// error log, reads the renderer's built-in shader texts again (keeping the old
// ones when that fails) and reloads the given effects, whose variants then compile
// again on their next draw.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace yq::render {
class Effect;
class RendererContext;
} // namespace yq::render

namespace yq::studio {

struct ShaderReloadResult {
    std::size_t shaderFiles = 0; // files the reloaded effects read
    std::size_t effects = 0;
    bool builtinsReloaded = false;
};

// `context` may be null (no renderer): then only the log and the effects.
// `dataFolder` is where built-in texts the asset registry does not know are read.
ShaderReloadResult ReloadShaders(render::RendererContext* context, const std::string& dataFolder,
                                 std::span<render::Effect* const> effects);

// One line per entry of the shader error log: "Shader error - effect '{}', {}: {}"
// with " (x{})" for repeats.
std::vector<std::string> ReportShaderErrors();

} // namespace yq::studio
