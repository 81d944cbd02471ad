// Shader source assembly and glslang validation of the OpenGL back end.

#include "Core/Thread/Logging.h"
#include "Render/Backend/Common/DrawTypes.h"
#include "Render/Backend/OpenGL/BackendGL.h"
#include "Render/Backend/OpenGL/GLEnumMappings.h"

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>

#include <limits>
#include <vector>

namespace yq::render {

namespace {

// Each piece ends with a newline so that the next one starts on its own line once glslang reads
// the strings as one text; a directive must begin its line.
constexpr std::string_view kSeparateObjects = "#extension GL_ARB_separate_shader_objects : enable\n";
constexpr std::string_view kIncludeExtensions = "#extension GL_ARB_shading_language_include : enable\n"
                                                "#extension GL_GOOGLE_include_directive : enable\n"
                                                "#extension GL_GOOGLE_cpp_style_line_directive : enable\n";
constexpr std::string_view kDoubleExtensions = "#extension GL_ARB_gpu_shader_fp64 : enable\n"
                                               "#extension GL_ARB_vertex_attrib_64bit : enable\n";
constexpr std::string_view kDefineGLES = "#define YQ_SHADER_GLES\n";
constexpr std::string_view kDefineGL = "#define YQ_SHADER_GL\n";
constexpr std::string_view kBorderOn = "#define YQ_FEATURE_CLAMP_TO_BORDER 1\n";
constexpr std::string_view kBorderOff = "#define YQ_FEATURE_CLAMP_TO_BORDER 0\n";
// Stands in for an option that is off, so the array keeps nine entries and the source stays at
// index 8.
constexpr std::string_view kBlank = "\n";

// An unlisted stage is logged and then treated as a vertex shader, so validation still runs.
EShLanguage GlslangStage(ShaderType stage) {
    switch (stage) {
    case ShaderType::Vertex: return EShLangVertex;
    case ShaderType::TesselationControl: return EShLangTessControl;
    case ShaderType::TesselationEvaluation: return EShLangTessEvaluation;
    case ShaderType::Geometry: return EShLangGeometry;
    case ShaderType::Fragment: return EShLangFragment;
    case ShaderType::Compute: return EShLangCompute;
    case ShaderType::RayGen: return EShLangRayGen;
    case ShaderType::AnyHit: return EShLangAnyHit;
    case ShaderType::ClosestHit: return EShLangClosestHit;
    case ShaderType::Miss: return EShLangMiss;
    case ShaderType::Intersection: return EShLangIntersect;
    case ShaderType::Callable: return EShLangCallable;
    default:
        YQ_LOG_ERROR("shader type {} not handled", std::uint32_t(stage));
        return EShLangVertex;
    }
}

} // namespace

// The order matters: GLSL wants the version line ahead of everything else, and the defines must
// precede the shared text and source that may test them. With gles set, entry 1 is blank and entry
// 4 is kDefineGLES. The result holds views, so the texts behind o and source must outlive it.
std::array<std::string_view, 9> BuildShaderSourceStrings(const ShaderPreambleOptions& o, ShaderType stage,
                                                         std::string_view source) {
    return {o.versionLine,
            o.gles ? kBlank : kSeparateObjects,
            o.includeExtensions ? kIncludeExtensions : kBlank,
            o.doubles ? kDoubleExtensions : kBlank,
            o.gles ? kDefineGLES : kDefineGL,
            ShaderStageDefine(stage),
            o.clampToBorder ? kBorderOn : kBorderOff,
            o.sharedText,
            source};
}

// Parses one stage without linking. The log is written only when parsing fails; success and an
// oversized string leave it untouched.
bool ValidateShader(std::string& log, ShaderType stage, std::span<const std::string_view> strings) {
    std::vector<const char*> texts;
    std::vector<int> lengths;
    for (std::string_view s : strings) {
        // glslang takes lengths as int, so a longer string is rejected before the cast could
        // overflow.
        if (s.size() > std::size_t(std::numeric_limits<int>::max()))
            return false;
        // A view need not end in a null character, which is why the lengths travel with the
        // pointers.
        texts.push_back(s.data());
        lengths.push_back(int(s.size()));
    }
    const EShLanguage language = GlslangStage(stage);
    glslang::TShader shader(language);
    shader.setStringsWithLengths(texts.data(), lengths.data(), int(texts.size()));
    shader.setEnvInput(glslang::EShSourceGlsl, language, glslang::EShClientNone, 0);
    glslang::TShader::ForbidIncluder includer;
    // 100 is the version assumed when the text names none. ForbidIncluder makes any #include that
    // reaches the parser fail.
    if (!shader.parse(GetDefaultResources(), 100, ENoProfile, false, false, EShMsgDefault, includer)) {
        log = shader.getInfoLog() ? shader.getInfoLog() : "";
        return false;
    }
    return true;
}

// glslang needs this process-wide setup before the first ValidateShader call.
bool InitializeShaderValidation() { return glslang::InitializeProcess(); }
void FinalizeShaderValidation() { glslang::FinalizeProcess(); }

} // namespace yq::render
