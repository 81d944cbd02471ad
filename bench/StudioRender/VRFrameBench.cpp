// One VR frame's update: the OpenXR back end on the scripted runtime of the
// tests (events, actions, frame wait and begin, views, hands), reached directly and
// through the system's OpenXR loader (the runtime library named by XR_RUNTIME_JSON),
// against the shell's test device, which does nothing but count.

#include "FakeXrRuntime.h"
#include "Studio/App/VRFrames.h"
#include "Studio/Render/OpenXRDevice.h"
#include "VRTestSupport.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include <dlfcn.h>

namespace {

using namespace yq;
using namespace yq::studio;

void BM_OpenXRUpdateFrame(benchmark::State& state) {
    xrfake::Runtime runtime;
    vrtest::FakeVRGraphics graphics;
    xrfake::Scope scope(runtime);
    OpenXR device;
    runtime.PushState(XR_SESSION_STATE_READY);
    runtime.active.insert("hand_pose|Hand Pose@/user/hand/left");
    CameraView camera;
    std::size_t frames = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(device.UpdateFrame(camera, 1.0f));
        if (++frames % 4096 == 0)
            runtime.calls.clear(); // the runtime's own record, not the back end's work
    }
}
BENCHMARK(BM_OpenXRUpdateFrame);

#ifdef YQ_XR_TEST_RUNTIME_JSON
void BM_OpenXRUpdateFrameThroughTheLoader(benchmark::State& state) {
    void* library = dlopen(YQ_XR_TEST_RUNTIME, RTLD_NOW | RTLD_LOCAL);
    auto script = library ? reinterpret_cast<xrfake::Runtime* (*)()>(dlsym(library, "yqXrTestRuntimeScript")) : nullptr;
    if (!script) {
        state.SkipWithError("the test runtime library is missing");
        if (library) dlclose(library);
        return;
    }
    xrfake::Runtime& runtime = *script();
    runtime = xrfake::Runtime{};
    setenv("XR_RUNTIME_JSON", YQ_XR_TEST_RUNTIME_JSON, 1);
    {
        vrtest::FakeVRGraphics graphics;
        std::unique_ptr<VR> device = VR::CreateInstance("OpenXR");
        if (!device || !device->IsInitialized()) {
            state.SkipWithError("the loader did not start the test runtime");
        } else {
            runtime.PushState(XR_SESSION_STATE_READY);
            runtime.active.insert("hand_pose|Hand Pose@/user/hand/left");
            CameraView camera;
            std::size_t frames = 0;
            for (auto _ : state) {
                benchmark::DoNotOptimize(device->UpdateFrame(camera, 1.0f));
                if (++frames % 4096 == 0)
                    runtime.calls.clear();
            }
        }
    }
    unsetenv("XR_RUNTIME_JSON");
    dlclose(library);
}
BENCHMARK(BM_OpenXRUpdateFrameThroughTheLoader);
#endif

void BM_TestDeviceUpdateFrame(benchmark::State& state) {
    TestVRDevice device(256, 256, false);
    CameraView camera;
    for (auto _ : state)
        benchmark::DoNotOptimize(device.UpdateFrame(camera, 1.0f));
}
BENCHMARK(BM_TestDeviceUpdateFrame);

} // namespace
