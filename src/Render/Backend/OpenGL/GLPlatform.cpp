/*
 * Implements GLPlatform on SDL by forwarding to the sdl functions, and holds the GL context
 * between CreateContext and DestroyContext.
 */
#include "Render/Backend/OpenGL/GLPlatform.h"

namespace yq::render {

namespace {

// Borrows the window, which must outlive this object because the destructor still passes it to SDL
// when a context exists. The context itself is owned.
class SDLGLPlatform final : public GLPlatform {
public:
    explicit SDLGLPlatform(sdl::Window* window) : window_(window) {}
    ~SDLGLPlatform() override { DestroyContext(); }

    bool CreateContext(const sdl::GLContextRequest& request) override {
        if (!window_)
            return false;
        context_ = sdl::GL_CreateContext(window_, request);
        return context_ != nullptr;
    }
    // Can be called repeatedly: the pointer is nulled at the end, so the destructor does not
    // destroy the context a second time. The context is made non-current before it goes.
    void DestroyContext() override {
        if (!context_)
            return;
        sdl::GL_MakeCurrent(window_, nullptr);
        sdl::GL_DestroyContext(context_);
        context_ = nullptr;
    }
    bool SetSwapInterval(int interval) override { return sdl::GL_SetSwapInterval(interval); }
    void* GetProcAddress(const char* name) override { return sdl::GL_GetProcAddress(name); }
    bool Swap() override {
        if (!context_)
            return false;
        return sdl::GL_SwapWindow(window_);
    }
    bool GetDrawableSize(int* width, int* height) override { return sdl::GL_GetDrawableSize(window_, width, height); }
    bool GetFramebufferBits(sdl::GLFramebufferBits* bits) override { return sdl::GL_GetFramebufferBits(bits); }
    // A std::string must not be built from a null pointer, hence the fallback.
    std::string LastError() override {
        const char* e = sdl::GetError();
        return e ? e : "";
    }

private:
    sdl::Window* window_;
    sdl::GLContext context_ = nullptr;
};

} // namespace

std::unique_ptr<GLPlatform> MakeSDLGLPlatform(sdl::Window* window) { return std::make_unique<SDLGLPlatform>(window); }

} // namespace yq::render
