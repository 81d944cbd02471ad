// Shader sources as the OpenGL back end compiles them: the preamble strings in
// their order per context, and glslang's check of a source.

#include "Render/Backend/OpenGL/BackendGL.h"

#include <gtest/gtest.h>

#include <string>

namespace yq::render {
namespace {

// GLSL wants the version directive before everything else and extension directives before ordinary
// code, so the order matters to the compiler. A slot with nothing to say holds a lone line break,
// which keeps the later positions fixed.
TEST(ShaderPreambleTest, DesktopFragmentShaderStringsInOrder) {
    ShaderPreambleOptions o;
    o.versionLine = "#version 330 core\n";
    o.sharedText = "// shared\n";
    o.clampToBorder = false;
    const auto s = BuildShaderSourceStrings(o, ShaderType::Fragment, "void main() {}\n");
    const std::string_view expected[] = {"#version 330 core\n",
                                         "#extension GL_ARB_separate_shader_objects : enable\n",
                                         "\n",
                                         "\n",
                                         "#define YQ_SHADER_GL\n",
                                         "#define YQ_SHADER_FRAGMENT\n",
                                         "#define YQ_FEATURE_CLAMP_TO_BORDER 0\n",
                                         "// shared\n",
                                         "void main() {}\n"};
    // The loop follows the builder's count, so a string added there needs its entry in the
    // expected list.
    for (std::size_t i = 0; i < s.size(); ++i)
        EXPECT_EQ(s[i], expected[i]) << i;
}

TEST(ShaderPreambleTest, EsContextAndOptionalExtensions) {
    ShaderPreambleOptions o;
    o.gles = true;
    o.includeExtensions = true;
    o.doubles = true;
    const auto s = BuildShaderSourceStrings(o, ShaderType::Vertex, "x");
    // The separate shader objects extension is left out for ES, but its slot remains.
    EXPECT_EQ(s[1], "\n");
    EXPECT_NE(s[2].find("GL_GOOGLE_include_directive"), std::string_view::npos);
    EXPECT_NE(s[3].find("GL_ARB_gpu_shader_fp64"), std::string_view::npos);
    EXPECT_EQ(s[4], "#define YQ_SHADER_GLES\n");
    EXPECT_EQ(s[5], "#define YQ_SHADER_VERTEX\n");
    EXPECT_EQ(s[6], "#define YQ_FEATURE_CLAMP_TO_BORDER 1\n");
}

TEST(ShaderValidationTest, GlslangAcceptsValidAndReportsBrokenSources) {
    // The validator has to be initialised before the first check and finalised after the last.
    ASSERT_TRUE(InitializeShaderValidation());
    // ES fragment shaders have no default precision for floats, so this source must declare one.
    // The pieces are read as one shader.
    const std::string_view good[] = {"#version 300 es\n", "precision mediump float;\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n"};
    std::string log;
    EXPECT_TRUE(ValidateShader(log, ShaderType::Fragment, good)) << log;
    const std::string_view bad[] = {"#version 300 es\n", "void main() { undefined_call(); }\n"};
    EXPECT_FALSE(ValidateShader(log, ShaderType::Vertex, bad));
    EXPECT_NE(log.find("undefined_call"), std::string::npos) << log;
    FinalizeShaderValidation();
}

} // namespace
} // namespace yq::render
