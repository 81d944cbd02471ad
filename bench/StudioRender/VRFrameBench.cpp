// One VR frame's update: the OpenXR back end on the scripted runtime of the
// tests (events, actions, frame wait and begin, views, hands) against the shell's
// test device, which does nothing but count.

#include "FakeXrRuntime.h"
#include "Studio/App/VRFrames.h"
#include "Studio/Render/OpenXRDevice.h"
#include "VRTestSupport.h"

#include <benchmark/benchmark.h>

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

void BM_TestDeviceUpdateFrame(benchmark::State& state) {
    TestVRDevice device(256, 256, false);
    CameraView camera;
    for (auto _ : state)
        benchmark::DoNotOptimize(device.UpdateFrame(camera, 1.0f));
}
BENCHMARK(BM_TestDeviceUpdateFrame);

} // namespace
