#pragma once
// The shell's shader reload and its error listing. A reload clears the shader error
// log, drops the cached text and value of every shader file of the asset registry so
// their next use reads the files again, hands the back end freshly read built-in
// shader texts (keeping the old ones when that fails) and re-expands every effect of
// the registry, loading those not loaded yet; their variants compile again on their
// next draw.

#include <string>
#include <vector>

namespace yq::render {
class RendererContext;
} // namespace yq::render

namespace yq::studio {

// `context` may be null (no renderer): then the built-in texts are left alone.
// `dataFolder` is where built-in texts the asset registry does not know are read.
// Writes the logged summary line into `summary` and returns it.
std::string& ReloadShaders(std::string& summary, render::RendererContext* context, const std::string& dataFolder);

// One line per entry of the shader error log: "Shader error - effect '{}', {}: {}"
// with " (x{})" for repeats.
std::vector<std::string> ReportShaderErrors();

} // namespace yq::studio
