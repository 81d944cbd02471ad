#pragma once
// GLPlatform: what the OpenGL back end needs of the window system: a context on
// the application window, its swap interval, entry-point lookup, buffer swaps,
// the drawable size and the default framebuffer's bits. The SDL module provides
// the real one; tests substitute their own.

#include "Core/System/SDLPlatform.h"

#include <memory>
#include <string>

namespace yq::render {

class GLPlatform {
public:
    virtual ~GLPlatform() = default;
    // Creates the context and makes it current; false when that failed.
    virtual bool CreateContext(const sdl::GLContextRequest& request) = 0;
    virtual void DestroyContext() = 0;
    virtual bool SetSwapInterval(int interval) = 0;
    virtual void* GetProcAddress(const char* name) = 0;
    // False when the swap failed.
    virtual bool Swap() = 0;
    virtual bool GetDrawableSize(int* width, int* height) = 0;
    virtual bool GetFramebufferBits(sdl::GLFramebufferBits* bits) = 0;
    // The window system's last error text.
    virtual std::string LastError() = 0;
};

// The platform of an SDL window created with WINDOW_OPENGL.
std::unique_ptr<GLPlatform> MakeSDLGLPlatform(sdl::Window* window);

} // namespace yq::render
