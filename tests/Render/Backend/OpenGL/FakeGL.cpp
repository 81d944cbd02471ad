/*
 * Answers GL calls from the fields of the current FakeDriver instead of a real driver.
 * FakeDriver::Lookup turns a name into one of the static functions below, into null, or into the
 * address of a function that does nothing. The static functions get no context argument, so those
 * that need state reach it through D(), which requires FakeDriver::Current() to point at a live
 * driver. Lookup itself works on the object it is called on.
 */
#include "FakeGL.h"

#include <cstring>

namespace yq::render::fakegl {

namespace {

FakeDriver& D() { return *FakeDriver::Current(); }

const GLubyte* GLAPIENTRY FakeGetString(GLenum name) {
    // Static so that the returned pointer stays usable after the call. Each query overwrites it,
    // so a caller that needs two of the strings must copy the first before asking for the second.
    static std::string text;
    text = name == GL_VERSION ? D().version : name == GL_RENDERER ? "Fake renderer" : "Fake vendor";
    return reinterpret_cast<const GLubyte*>(text.c_str());
}
// The pointer leads into the driver's own list and holds until that list is changed. An index past
// the end gives null.
const GLubyte* GLAPIENTRY FakeGetStringi(GLenum, GLuint i) {
    return i < D().extensions.size() ? reinterpret_cast<const GLubyte*>(D().extensions[i].c_str()) : nullptr;
}
void GLAPIENTRY FakeGetIntegerv(GLenum name, GLint* out) {
    if (name == GL_NUM_COMPRESSED_TEXTURE_FORMATS) {
        *out = GLint(D().compressedFormats.size());
        return;
    }
    // Writes the whole list, so the caller must have sized its buffer from the count query above.
    if (name == GL_COMPRESSED_TEXTURE_FORMATS) {
        for (std::size_t i = 0; i < D().compressedFormats.size(); ++i)
            out[i] = D().compressedFormats[i];
        return;
    }
    if (name == GL_NUM_EXTENSIONS) {
        *out = GLint(D().extensions.size());
        return;
    }
    // A name missing from the map leaves *out untouched, so the caller keeps whatever value it had
    // put there.
    const auto it = D().integers.find(name);
    if (it != D().integers.end())
        *out = it->second;
}
GLenum GLAPIENTRY FakeGetError() { return GL_NO_ERROR; }
// Numbering restarts at 1 on each call, so two calls can return the same name. It never gives 0,
// which GL reserves for no object.
void GLAPIENTRY FakeGenNames(GLsizei n, GLuint* names) {
    for (GLsizei i = 0; i < n; ++i)
        names[i] = GLuint(i + 1);
}
void GLAPIENTRY FakeUseName(GLuint) {}
void GLAPIENTRY FakeDeleteNames(GLsizei, const GLuint*) {}
// The handle is the running count, incremented first: the first fence is 1. Counting afterwards
// would make it null, which GL uses to report a failed creation.
GLsync GLAPIENTRY FakeFenceSync(GLenum, GLbitfield) { return reinterpret_cast<GLsync>(std::intptr_t(++D().fencesMade)); }
// Answers the same for any fence. The timeout is kept so that a test can tell a poll from a real
// wait.
GLenum GLAPIENTRY FakeClientWaitSync(GLsync, GLbitfield, GLuint64 timeout) {
    D().lastWaitTimeout = timeout;
    return D().waitResult;
}
void GLAPIENTRY FakeDeleteSync(GLsync) { ++D().fencesDeleted; }
void GLAPIENTRY FakeDebugControl(GLenum, GLenum, GLenum severity, GLsizei, const GLuint*, GLboolean enabled) {
    ++D().debugControlCalls;
    D().severityStates.emplace_back(severity, enabled);
}
void GLAPIENTRY FakeDebugCallback(GLDEBUGPROC, const void*) {}
void GLAPIENTRY FakeObjectLabel(GLenum, GLuint, GLsizei, const GLchar*) {}
void GLAPIENTRY FakeNoArgs() {}
// The fake driver holds no objects: a leak scan finds nothing.
GLboolean GLAPIENTRY FakeIsName(GLuint) { return GL_FALSE; }
void GLAPIENTRY Unused() {}

} // namespace

void* FakeDriver::Lookup(const char* name) {
    // Counted before the name is resolved, so names answered with null are counted too.
    ++lookups[name];
    const std::string n = name;
    if (n == "glGetString")
        return reinterpret_cast<void*>(&FakeGetString);
    if (n == "glGetStringi")
        return reinterpret_cast<void*>(&FakeGetStringi);
    if (n == "glGetIntegerv")
        return reinterpret_cast<void*>(&FakeGetIntegerv);
    if (n == "glGetError")
        return reinterpret_cast<void*>(&FakeGetError);
    // Both generators share one signature, so one fake serves them.
    if (n == "glGenVertexArrays" || n == "glGenFramebuffers")
        return reinterpret_cast<void*>(&FakeGenNames);
    if (n == "glBindVertexArray")
        return reinterpret_cast<void*>(&FakeUseName);
    if (n == "glDeleteVertexArrays" || n == "glDeleteFramebuffers")
        return reinterpret_cast<void*>(&FakeDeleteNames);
    if (n == "glFenceSync")
        return reinterpret_cast<void*>(&FakeFenceSync);
    if (n == "glClientWaitSync")
        return reinterpret_cast<void*>(&FakeClientWaitSync);
    if (n == "glDeleteSync")
        return reinterpret_cast<void*>(&FakeDeleteSync);
    // The provide flags are read at lookup time, so a test must set them before the back end
    // resolves its entry points.
    if (n == "glDebugMessageControl")
        return provideDebugControl ? reinterpret_cast<void*>(&FakeDebugControl) : nullptr;
    if (n == "glDebugMessageCallback")
        return provideDebugCallback ? reinterpret_cast<void*>(&FakeDebugCallback) : nullptr;
    if (n == "glObjectLabel")
        return provideObjectLabel ? reinterpret_cast<void*>(&FakeObjectLabel) : nullptr;
    if (n == "glIsBuffer" || n == "glIsShader" || n == "glIsProgram" || n == "glIsTexture" || n == "glIsSampler" ||
        n == "glIsVertexArray" || n == "glIsFramebuffer")
        return reinterpret_cast<void*>(&FakeIsName);
    if (n == "glFlush" || n == "glFinish")
        return reinterpret_cast<void*>(&FakeNoArgs);
    // Everything else answers like glXGetProcAddress does: an address for any
    // name. The back end must not call what its version and extensions lack.
    if (n.starts_with("gl") && (n.ends_with("ARB") || n.ends_with("EXT") || n.ends_with("AMD") ||
                                n.ends_with("NV") || n.ends_with("IMG")))
        return nullptr;
    // For example, glTexStorage2D ends up here, while glTexStorage2DEXT was given null just above.
    return reinterpret_cast<void*>(&Unused);
}

} // namespace yq::render::fakegl
