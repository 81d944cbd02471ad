#pragma once
// The Null back end: a complete back end that draws nothing. Headless servers and
// windowless runs use it; it accepts and consumes frames, releases what it is
// given, counts what it did and reports the limits of a modest desktop GPU.

#include "Render/Backend.h"

#include <atomic>

namespace yq::render {

class NullBackend final : public Backend {
public:
    NullBackend();

    BackendType GetType() const override { return BackendType::Null; }
    BackendLimits GetLimits() const override;
    BackendStatistics GetStatistics() const override;

    bool SubmitFrame(SubmittedFrame&& frame) override;
    bool Present() override;
    int HasPendingWork() const override { return 0; }

    void SetReportMode(bool on) override { reportMode_ = on; }
    bool IsReportMode() const override { return reportMode_; }

    bool ReleaseNativeSurface() override;
    bool IsNativeContextDestructionSelfCheckAvailable() const override { return false; }
    bool RestoreNativeSurface(void* nativeWindow, void* nativeInstance) override;
    bool HasNativeSurface() const override { return hasSurface_; }

private:
    std::atomic<std::uint64_t> framesSubmitted_{0};
    std::atomic<std::uint64_t> framesPresented_{0};
    std::atomic<std::uint64_t> bytesReleased_{0};
    bool reportMode_ = false;
    bool hasSurface_ = true;
};

} // namespace yq::render
