#pragma once
// FrameReplayNull: the Null back end's side of frame hand-over. Frames are
// accepted, validated and run headless exactly like on a GPU back end, with one
// lease at a time and no fences (nothing runs on a GPU, so a consumed frame's
// resources are released at once); draws, fullscreen passes and UI windows that
// validate count as executed. Spent frames come back as shells (at most three).

#include "Render/Backend/Common/Backend.h"
#include "Render/Backend/Common/FrameInterpreter.h"
#include "Render/Backend/Common/FrameValidation.h"
#include "Render/FrameBuilder.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace yq::render {

class BackendBase;

class FrameReplayNull final : public FrameValidationHost, public FrameReplay {
public:
    static constexpr std::size_t kMaxShells = 3;
    static constexpr std::size_t kMaxReportKeys = 256;

    explicit FrameReplayNull(BackendBase& backend) : backend_(backend) {}

    bool IsFramePending() const override { return pending_ != nullptr; }
    void RequestSelfCheck() override {}

    int Reserve(const FrameRequest& data, FrameRequest& request);
    void Release(FrameRequest& request);
    std::unique_ptr<RecordedFrame> TakeShell();
    bool Publish(std::unique_ptr<RecordedFrame>& frame);
    bool Consume(CompletionReport& report, std::uint64_t a, std::uint64_t b);

    bool ShouldReport(std::string_view category, std::string_view detail, std::uint64_t n) override;
    std::uint64_t BufferSize(const void* storage) const override;
    // Nothing reads vertex data headless: an index range inside its buffer is enough.
    std::optional<std::uint32_t> LargestIndex(const void*, std::uint64_t, std::uint32_t, std::uint32_t) const override {
        return 0u;
    }
    std::uint64_t PipelineUniformCount(const void* pipeline) const override {
        return pipeline ? UINT32_MAX : 0; // uniforms are not reflected without a GPU
    }

    std::uint64_t GetConsumedFrames() const { return consumed_; }
    std::uint64_t GetExecutedOperations() const { return executed_; }
    std::uint64_t GetSkippedOperations() const { return skipped_; }
    std::uint64_t GetHeldLease() const { return heldLease_; }
    std::size_t GetShellCount() const { return shells_.size(); }

private:
    BackendBase& backend_;
    std::uint64_t leaseCounter_ = 0;
    std::uint64_t heldLease_ = 0;
    std::uint64_t heldSequence_ = 0;
    std::uint64_t lastConsumedSequence_ = 0;
    std::unique_ptr<RecordedFrame> pending_;
    const char* dropReason_ = nullptr;
    std::vector<std::uint8_t> skipMarks_;
    std::uint32_t openRegions_ = 0;
    std::vector<std::unique_ptr<RecordedFrame>> shells_;
    std::vector<std::uint64_t> reported_;
    std::uint64_t consumed_ = 0;
    std::uint64_t executed_ = 0;
    std::uint64_t skipped_ = 0;
};

} // namespace yq::render
