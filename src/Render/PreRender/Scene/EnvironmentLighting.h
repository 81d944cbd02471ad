#pragma once
// Image-based lighting from the sky: the sky's cube texture is baked, one
// fullscreen pass per frame, into an irradiance cube and a prefiltered cube of five
// roughness levels (SkyBox), and a BRDF lookup table is rendered once. Lit
// materials sample the three published results as "h_brdfLUT", "h_irradianceMap"
// and "h_prefilterMap". Baking needs a back end that records frames (OpenGL) and
// can be switched off with the option "render-environment-bake".

#include "Render/Backend/Common/ResourceHandle.h"
#include "Render/RenderTargetView.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace yq {
class CommandLine;
}

namespace yq::render {

class PreRender;
class BuiltinShaderLoader;

// The bake shaders' asset ids.
inline constexpr const char* kBrdfVertexShaderId = "f20b1be19e4f8ee8129446602282bdc7";
inline constexpr const char* kBrdfFragmentShaderId = "aab4790113af997a4faca5ec378fa0d6";
inline constexpr const char* kCubeFaceVertexShaderId = "652f5102a4b54a98ad56bd67dea43850";
inline constexpr const char* kIrradianceFragmentShaderId = "3db72c3700a88e0917acaca99594b5e0";
inline constexpr const char* kPrefilterFragmentShaderId = "a352bf704574cfc706db8b56ec38c8fc";

inline constexpr std::uint32_t kBakePassCount = 36;

// The setting from a command line: on unless "render-environment-bake" is a whole
// number equal to 0. `line` receives the info line logged for it.
bool EvaluateEnvironmentBake(const CommandLine& commandLine, std::string* line);
// The setting from the process-wide command line, evaluated (and logged) once.
bool EnvironmentBakeEnabled();

class SkyBox {
public:
    SkyBox(PreRender& preRender, BuiltinShaderLoader& shaderLoader);
    // A SkyBox for an adapter that records frames (3, OpenGL); null (logged) otherwise.
    static std::unique_ptr<SkyBox> Create(std::uint32_t adapterType, PreRender& preRender,
                                          BuiltinShaderLoader& shaderLoader);

    // Starts a bake of a cube texture; false (logged) for anything else. The maps of
    // the previous bake stay published until the new one finishes.
    bool UpdateCubemap(const ResourceHandle& cube);
    // One frame of baking: waits for the environment, prepares, records one pass.
    void Step();
    bool PrepareTargets();
    // Records the next pass; true when that was the last one.
    bool RecordNextPass();
    // A size x size target onto one level and face of a cube texture.
    RenderTargetView CreateFaceTarget(const ResourceHandle& texture, std::uint32_t size, std::uint32_t level,
                                      std::uint32_t face, ResourceHandle& handle);
    // Drops the light probe: the running bake and the published maps.
    void Clear();

    const ResourceHandle& PublishedIrradiance() const { return published[1]; }
    const ResourceHandle& PublishedPrefilter() const { return published[2]; }

    PreRender& preRender;
    BuiltinShaderLoader& shaderLoader;
    std::string faceVertexSource;
    std::string irradianceSource;
    std::string prefilterSource;
    std::uint32_t passIndex = 0;
    ResourceHandle environment;
    ResourceHandle irradiance;
    ResourceHandle prefilter;
    // 0 to 5 irradiance faces; 6 + level * 6 + face the prefilter levels.
    std::array<RenderTargetView, kBakePassCount> faceTargets;
    std::array<ResourceHandle, kBakePassCount> faceHandles;
    // Environment, irradiance and prefilter of the last finished bake.
    std::array<ResourceHandle, 3> published;
};

class EnvironmentLighting {
public:
    EnvironmentLighting(std::uint32_t adapterType, PreRender& preRender, BuiltinShaderLoader& shaderLoader);

    bool SetSkyLightProbe(const ResourceHandle& cube);
    void ClearSkyLightProbe();
    // Once per frame after the sky resolved: the BRDF table, then one bake step.
    void Update();
    void UpdateBrdfLut();

    // What lit materials bind: the table once made; the two maps while a probe
    // is set and a finished bake is published (empty otherwise).
    const ResourceHandle& GetBrdfLut() const { return publishedBrdfLut; }
    const ResourceHandle& GetIrradianceMap() const;
    const ResourceHandle& GetPrefilterMap() const;

    std::uint32_t adapterType;
    PreRender& preRender;
    BuiltinShaderLoader& shaderLoader;
    std::unique_ptr<SkyBox> skyBox;
    bool hasSkyLightProbe = false;
    ResourceHandle brdfLut;
    ResourceHandle publishedBrdfLut;
    RenderTargetView brdfTarget;
    ResourceHandle brdfTargetHandle;
};

// The application's one instance (null before it is made and after shutdown);
// the shader constant provider reads the published maps through it.
EnvironmentLighting* GetEnvironmentLighting();
void SetEnvironmentLighting(EnvironmentLighting* lighting);

} // namespace yq::render
