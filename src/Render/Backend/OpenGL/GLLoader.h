#pragma once
// The GL entry points of the OpenGL back end: one process-wide pointer per
// function, named after the GL function, in namespace yq::render::gl. Every GL
// call of the back end goes through these pointers (OpenGL 1.1 included), so the
// program never links the GL library itself; the pointers are loaded through the
// window system's proc-address lookup once a context is current.
//
// A lookup such as glXGetProcAddress answers for any name, so a pointer is loaded
// only when the context's version or one of its extensions provides the function;
// every other pointer stays null and is never called.

#include <GL/gl.h>
#include <GL/glext.h>

#include <functional>
#include <string_view>

// The multisampled multi-view entry point is an OpenGL ES extension that the
// desktop headers do not declare.
#ifndef GL_OVR_multiview_multisampled_render_to_texture
typedef void(GLAPIENTRYP PFNGLFRAMEBUFFERTEXTUREMULTISAMPLEMULTIVIEWOVRPROC)(GLenum target, GLenum attachment,
                                                                              GLuint texture, GLint level,
                                                                              GLsizei samples, GLint baseViewIndex,
                                                                              GLsizei numViews);
#endif

#include "Render/Backend/OpenGL/GLEntryPointList.inc"

namespace yq::render {

namespace gl {
#define YQ_GL_DECLARE_POINTER(name, type, version, extensions) inline type name = nullptr;
YQ_GL_ENTRY_POINTS(YQ_GL_DECLARE_POINTER)
#undef YQ_GL_DECLARE_POINTER
#define YQ_GL_DECLARE_CORE11(name) inline decltype(&::name) name = nullptr;
YQ_GL_CORE11_ENTRY_POINTS(YQ_GL_DECLARE_CORE11)
#undef YQ_GL_DECLARE_CORE11
} // namespace gl

// The address of a GL function by name; null when unknown.
using GLProcAddressSource = std::function<void*(const char* name)>;

struct GLVersion {
    int major = 0;
    int minor = 0;
    bool es = false;
    bool AtLeast(int maj, int min) const { return major > maj || (major == maj && minor >= min); }
};

// Reads a GL_VERSION text: an optional "OpenGL ES " prefix, then major, one
// separator character and minor; the rest (release, vendor text) is ignored. A
// missing minor reads as 0; null, empty or unparsable texts read as 0.0, so every
// version-gated capability stays off. Nothing past the terminator is read.
GLVersion ParseGLVersion(const char* text);

// Loads the OpenGL 1.1 functions; false (after "Failed to load function {}" at
// error level) when one is missing.
bool LoadCoreFunctions(const GLProcAddressSource& source);

// Loads every entry point beyond 1.1 that the version or one of the extensions
// provides, trying the core name and then the suffixes ARB, EXT, AMD, NV and IMG;
// the others are null. The optional debug, multi-view and sub-image functions log
// "Failed to load function {}" at warning level when they stay null.
void LoadExts(const GLProcAddressSource& source, GLVersion version,
              const std::function<bool(std::string_view)>& hasExtension);

// Every pointer back to null, for tests that install entry points of their own.
void ResetGLEntryPoints();

} // namespace yq::render
