#pragma once
// The node limiter: per-frame maximum counts of the work the voxel renderer starts
// (render atoms compiled, volume nodes loaded, a third kind), derived from a time window
// that shrinks while the camera moves or turns, the recent cost per item of each kind,
// their shares of the work and an optional data-flow budget.

#include "Core/Script/Math/TMatrix4.h"

#include <array>
#include <cstdint>

namespace YQRendVolume {

template <class T>
struct SampleRing {
    std::array<T, 16> values{};
    T sum{};
    int count = 0;
    int next = 0;

    void Push(T v) noexcept {
        if (count == 16) sum -= values[std::size_t(next)];
        else ++count;
        values[std::size_t(next)] = v;
        sum += v;
        next = (next + 1) % 16;
    }
    double Average() const noexcept { return count > 0 ? double(sum) / count : 0.0; }
    T Latest() const noexcept { return count > 0 ? values[std::size_t((next + 15) % 16)] : T{}; }
};

class NodeLimiter {
public:
    static constexpr int kKinds = 3;  // 0 render atoms compiled, 1 volume nodes, 2 third kind
    static constexpr std::int32_t kUnlimited = 2147483647;

    NodeLimiter();

    void SetWindows(double restingUs, double movingUs) noexcept {
        restingWindow = restingUs;
        movingWindow = movingUs;
    }
    void SetScales(float speed, float turn) noexcept {
        speedScale = speed;
        turnScale = turn;
    }
    void SetTimeLimiting(bool on) noexcept { timeLimiting = on; }
    void SetFlowLimiting(bool on) noexcept { flowLimiting = on; }
    void SetDynamicWindow(bool on) noexcept { dynamicWindow = on; }
    void SetExplicitLimits(bool on) noexcept { explicitLimits = on; }
    void SwitchTimeAndFlowOff() noexcept { timeLimiting = flowLimiting = false; }
    void SetExplicitMax(int kind, std::int32_t max) noexcept {
        if (kind >= 0 && kind < kKinds) explicitMax[kind] = max;
    }
    void SetCamera(const yq::Mat4f& transform) noexcept {
        prevCamera = camera;
        camera = transform;
    }
    void SetItemCounts(int kind, std::int32_t count, std::uint64_t cost) noexcept;
    // `nowSeconds` of the flow rate: the process steady clock unless a test gives one.
    void RecordMeasurements(int kind, std::int32_t count, double timeUs, std::uint64_t bytes, double nowSeconds);
    void RecordMeasurements(int kind, std::int32_t count, double timeUs, std::uint64_t bytes);
    std::int32_t GetLimit(int kind) const noexcept { return kind >= 0 && kind < kKinds ? limits[kind] : 0; }
    // Once per frame; `nowSeconds` is the steady clock unless a test gives one.
    void Update(double nowSeconds);
    void Update();

    double restingWindow = 20000.0;
    double movingWindow = 8000.0;
    double currentWindow = 20000.0;
    bool timeLimiting = true;
    std::uint64_t flowBudget = 1048576;
    bool flowLimiting = false;
    bool explicitLimits = false;
    std::int32_t explicitMax[kKinds] = {kUnlimited, kUnlimited, kUnlimited};
    bool dynamicWindow = true;
    float speedScale = 4.0f;
    float turnScale = 0.2f;

    struct Frame {
        std::int32_t items = 0;
        std::uint64_t cost = 0;
        std::int32_t measured = 0;
        double time = 0.0;
        std::uint64_t bytes = 0;
    };
    Frame current[kKinds], previous[kKinds];
    SampleRing<double> timePerItem[kKinds];
    SampleRing<std::uint64_t> bytesPerItem[kKinds];
    SampleRing<double> frameDurations;

    std::uint64_t flowAccumulated = 0;
    double lastRateTime = 0.0;
    double rateInterval = 1.0;
    double lastRate = 0.0;

    yq::Mat4f camera, prevCamera;
    double lastUpdate = 0.0;
    std::int32_t limits[kKinds] = {30, 30, 30};

    static double SteadySeconds();
};

}  // namespace YQRendVolume
