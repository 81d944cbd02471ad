/*
 * A test sets the knobs of a FakeDriver, assigns it to Current() and wraps it in a FakePlatform,
 * whose GetProcAddress forwards to FakeDriver::Lookup. Calls made through the resolved functions
 * are recorded in the current driver, those made on the platform in its own fields. The wrapped
 * driver and the current one should therefore be the same object.
 */
#pragma once
// Test helpers: a fake GL driver (entry points behind a fake proc-address lookup)
// and a fake window-system platform, so the OpenGL back end's decisions can be
// checked without a display.

#include "Render/Backend/OpenGL/BackendGL.h"

#include <map>
#include <string>
#include <vector>

namespace yq::render::fakegl {

struct FakeDriver {
    std::string version = "4.5 (Core Profile) Mesa 22.3.6";
    std::vector<std::string> extensions = {"GL_KHR_debug"};
    std::map<GLenum, GLint> integers;
    std::vector<GLint> compressedFormats;
    bool provideDebugControl = true;
    bool provideDebugCallback = true;
    bool provideObjectLabel = true;
    // By default a wait finds its fence already signalled.
    GLenum waitResult = GL_ALREADY_SIGNALED;
    GLuint64 lastWaitTimeout = 0;
    int fencesMade = 0;
    int fencesDeleted = 0;
    int debugControlCalls = 0;
    std::vector<std::pair<GLenum, GLboolean>> severityStates;
    std::map<std::string, int> lookups;

    // Returns the pointer by reference so that tests can assign it. It is null until then.
    static FakeDriver*& Current() {
        static FakeDriver* d = nullptr;
        return d;
    }
    void* Lookup(const char* name);
};

class FakePlatform final : public GLPlatform {
public:
    // Keeps only a reference, so the driver must outlive the platform.
    explicit FakePlatform(FakeDriver& driver) : driver_(driver) {}
    bool CreateContext(const sdl::GLContextRequest& request) override {
        requests.push_back(request);
        return contextOk;
    }
    void DestroyContext() override {}
    // Refuses exactly one value, after recording it. With refusedInterval at -1, a request for -1
    // fails and one for 1 succeeds.
    bool SetSwapInterval(int interval) override {
        intervals.push_back(interval);
        return interval != refusedInterval;
    }
    void* GetProcAddress(const char* name) override { return driver_.Lookup(name); }
    bool Swap() override {
        ++swaps;
        return swapOk;
    }
    bool GetDrawableSize(int* w, int* h) override {
        *w = 640;
        *h = 480;
        return true;
    }
    bool GetFramebufferBits(sdl::GLFramebufferBits* b) override {
        *b = bits;
        return true;
    }
    std::string LastError() override { return "fake error"; }

    bool contextOk = true;
    bool swapOk = true;
    int refusedInterval = 99;
    int swaps = 0;
    std::vector<sdl::GLContextRequest> requests;
    std::vector<int> intervals;
    sdl::GLFramebufferBits bits{8, 8, 8, 8, 24, 8};

private:
    FakeDriver& driver_;
};

} // namespace yq::render::fakegl
