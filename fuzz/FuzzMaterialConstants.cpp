// Fuzz target: a material read from fuzzed XML (the engine core's readers with
// their nesting limit, the program's registered types) answering random constant
// queries - name, type and array size - into a buffer of exactly the size the
// draw recording would give it. Any write past that buffer is a finding.
//
// Input: one byte of query count (up to 16), three bytes per query (name choice,
// type, array size), then the material's XML.

#include "Core/XNode.h"
#include "Render/PreRender/FrameDrawRecording.h"
#include "Render/PreRender/Resources/Material.h"
#include "Render/PreRender/Scene/ShaderConstantProvider.h"
#include "Studio/App/RegisterTypes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace yq;
using namespace yq::render;

const char* const kSystemNames[] = {"h_model", "h_normal_t", "lights", "viewprojs", "h_frustumPoints",
                                    "h_eye_", "material_arr", "hu_normal_arr", "mat", "c_shadowMap",
                                    "h_lightMatrix", "lprobe_uvw0res_arr", "h_projOrtho", "h_brdfLUT"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (studio::RegisterTypes(), true);
    (void)ready;
    if (size < 1)
        return 0;
    const std::size_t queries = data[0] % 17;
    if (size < 1 + 3 * queries)
        return 0;
    const std::uint8_t* q = data + 1;
    const std::string text(reinterpret_cast<const char*>(q + 3 * queries), size - 1 - 3 * queries);
    XNode doc;
    if (!doc.LoadXMLFileStr(text, "fuzz.xml") || !doc.GetRoot())
        return 0;
    Material material;
    material.XSer(*doc.GetRoot());

    std::vector<std::string> names;
    for (const auto& [key, value] : material.Uniforms())
        names.push_back(key);
    for (const char* n : kSystemNames)
        names.emplace_back(n);

    ShaderConstantProvider provider;
    RenderFrameInput input;
    input.viewCount = 1;
    input.lightMatrixCount = 2;
    provider.SetFrameInputForTesting(input, true);
    provider.material = &material;
    for (std::size_t i = 0; i < queries; ++i, q += 3) {
        const std::string& name = names[q[0] % names.size()];
        const auto type = GfxShaderResourceType(q[1] % 43);
        const std::int32_t arraySize = q[2] % 9;
        const std::uint32_t element = GetConstantValueSize(type);
        if (element == 0 || arraySize == 0)
            continue;
        // Exactly sized on the heap, so the sanitizer sees any byte past it.
        auto bytes = std::make_unique<std::uint8_t[]>(std::size_t(element) * std::size_t(arraySize));
        bool implicitState = false;
        (void)provider.GetShaderConstant(name, type, arraySize, {bytes.get(), std::size_t(element) * arraySize},
                                         implicitState);
    }
    return 0;
}
