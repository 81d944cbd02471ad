#pragma once
// Flow control of the voxel stream: how many bytes per second the server may send to
// each client, and how freely the renderer may stream to it this frame. Every message
// carries a flow-status word reporting how regularly the sender receives the other
// side's camera information and how far the delay of what it receives has grown.
// Everything a peer reports is data: it never becomes a size or a divisor, and the
// estimators stay finite whatever it holds.

#include "game_core/TrafficStats.h"

#include <cstdint>
#include <vector>

namespace kqstreaming {

enum FlowState : std::int32_t { NOT_SET = 0, FLOWING = 1, JAMMING = 2, STALLING = 3 };
const char* FlowStateName(std::int32_t state, bool shortForm);

enum DeviationSource : std::int32_t { RECEIVING_LAG = 0, SENDING_LAG = 2 };

using FlowStatusWord = std::uint32_t;
constexpr FlowStatusWord kInitialFlowStatusWord = 0xC8000190u;

void PackFlowStatusWord(FlowStatusWord& word, std::int32_t frqState, float frqFactor, std::int64_t deviation,
                        std::int32_t lagState, float lagFactor);

namespace FlowControl {

// The flow control's limits record; fields in the record's order.
struct Config {
    std::int64_t minLimit = 500000;
    // The initial and highest data limit; "stalling-send-kbits-per-sec" sets it.
    std::int64_t maxLimit = 13000000;
    // The stalling peer's share and the least time between its adjustments
    // (microseconds), beside the general ones.
    float stallingRatio = 0.5f;
    std::int64_t adjustPeriod = 100000;
    std::int64_t stallingAdjustPeriod = 100000;
    float raiseFactor = 1.1f;
    float lowerFactor = 0.75f;
    std::int64_t maxStep = 1000000;
    std::int64_t camInfoPeriodFast = 10000;
    std::int64_t camInfoPeriodSlow = 40000;
    std::int64_t frqJam = 50000;
    std::int64_t frqStall = 200000;
    float frqExponent = 1.0f;
    std::int32_t deviationSource = RECEIVING_LAG;
    std::int64_t lagJam = 80000;
    std::int64_t lagStall = 200000;
    float lagDecay = 0.95f;
    float lagExponent = 1.0f;
};

struct PeerStatus {
    std::int64_t deviation = 0;
    float lagFactor = 1.0f;
    std::int32_t lagState = NOT_SET;
    float frqFactor = 1.0f;
    std::int32_t frqState = NOT_SET;
    FlowStatusWord raw = kInitialFlowStatusWord;

    // Unpacks the other side's word.
    void Set(FlowStatusWord word);
};

struct LagSource {
    std::int64_t highestIndex = -1;
    std::int64_t sendStamp = 0;
    std::int64_t latestDiff = -1000000000000000000;
    std::int64_t wait = 0;
    std::int64_t latestDiffWait = -1000000000000000000;
    std::int64_t maxDiff = -1000000000000000000;
    std::int64_t latestProc = 1000000000000000000;
    std::int64_t minProc = 1000000000000000000;

    // One received message: only an index above the highest seen counts. delayMs is
    // the header's delay field; stamps and times are microseconds.
    void Record(std::int64_t index, std::int64_t sendStamp, std::uint16_t delayMs, std::int64_t arrivalTime,
                std::int64_t takenInTime);
};

struct DataVolumeControl {
    std::int64_t markTime = -1;
    std::int64_t markBytes = 0;
    std::int64_t lastTime = -1;
    std::int64_t lastBytes = 0;
    std::int64_t stepRate = 0;
    std::int64_t credit = 0;
    std::int64_t lastAdjust = -1;
    std::int64_t limit = -1;
    float factor = 1.0f;
    std::int32_t state = NOT_SET;
    float factor2 = 1.0f;

    void Update(std::int64_t now, std::uint64_t sentBytesTotal, const Config& config);
    // Raises or lowers the limit from the bytes sent in the window one period back.
    void AdjustLimits(std::int64_t now, const TrafficStats& history, const PeerStatus& peer, const Config& config,
                      bool logFlag, std::uint32_t clientIndex, std::int64_t gid);
};

struct FrequencyControl {
    std::int64_t lastCameraSend = 0;
    std::int64_t now = 0;
    std::int64_t lastReceive = 0;
    std::int64_t gap = 0;
    std::int64_t over = 0;
    std::int32_t state = NOT_SET;
    float factor = 1.0f;

    void Update(std::int64_t now, std::int64_t lastReceive, const Config& config);
};

struct LagControl {
    std::int64_t peerDeviation = 0;
    std::int64_t deviation = 0;
    std::int64_t waitDeviation = 0;
    std::int64_t procDeviation = 0;
    std::int64_t peakTime = 0;
    std::int64_t peak = 0;
    std::int32_t rawState = NOT_SET;
    std::int32_t state = NOT_SET;
    float factor = 1.0f;

    void Update(std::int64_t now, const LagSource& source, const PeerStatus& peer, const Config& config);
};

struct PeerControl;

struct Summary {
    std::int32_t state = STALLING;
    float factor = 0.0f;
    std::int32_t ownState = NOT_SET;
    float ownFactor = 1.0f;

    void Update(const PeerControl& peer);
};

struct PeerControl {
    PeerControl();

    Config config;
    PeerStatus peerStatus;
    DataVolumeControl volume;
    FrequencyControl frequency;
    LagSource lagSource;
    LagControl lag;
    TrafficStats history;
    Summary summary;

    // Back to the initial budget, frequency, lag and statistics; Config, PeerStatus
    // and Summary stay.
    void Reset();
    // A received message's header fields and the loader's times: the statistics, the
    // lag source and the peer's status word.
    void RecordReceived(std::int64_t index, std::int64_t sendStamp, std::int32_t kind, std::uint16_t delayMs,
                        FlowStatusWord flow, std::uint64_t bytes, std::int64_t arrivalTime, std::int64_t takenInTime);
    void RecordSent(std::int64_t index, std::int64_t time, std::uint64_t bytes, std::int32_t kind);
    // The word this side sends: its own frequency and lag estimates.
    FlowStatusWord PackStatusWord() const;
};

// frqJam and frqStall scaled by 2^tolerance; a tolerance that is not a number counts
// as 0 and it is held to -16..16 so the thresholds stay representable.
void SetThrottlingTolerance(Config& config, float tolerance, std::int32_t deviationSource);

struct FrameTiming {
    struct Step {
        std::int64_t stepStart = 0;
        std::int64_t stepEnd = 0;
        std::int64_t stepDriftStart = 0;
        std::int64_t stepDriftEnd = 0;
        double stepValue = 1.0;
    };
    std::int64_t frameStart = 0;
    std::int64_t drift = 0;
    double value = 0.0;
    std::int64_t frameLength = 0;
    std::vector<Step> steps;
    std::int64_t previousStepValue = 0;
    std::int64_t stepValue = 0;

    // Times are the already refreshed clock and drift readings in microseconds.
    void BeginFrame(std::int64_t clockUs, std::int64_t driftUs, double seconds, double value);
    void BeginStep(std::size_t n, std::int64_t clockUs, std::int64_t driftUs, double stepValue, std::int64_t value);
    void EndStep(std::int64_t clockUs, std::int64_t driftUs);
};

} // namespace FlowControl

struct ClientsFlowSummary {
    std::uint32_t overClient = ~0u;
    std::int64_t overLastReceive = 0;
    std::int64_t over = 0;
    std::int64_t maxDeviation = 0;
    std::uint32_t maxDeviationClient = ~0u;
    std::int64_t maxDeviationOverJam = 0;
    std::uint32_t maxDeviationOverJamClient = ~0u;
    float minOwnFactor = 1.0f;
    std::uint32_t minOwnFactorClient = ~0u;
    std::int32_t jamming = 0;
    std::int32_t stalling = 0;

    void AddClient(std::uint32_t clientIndex, const FlowControl::PeerControl& peer);
};

} // namespace kqstreaming
