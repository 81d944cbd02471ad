/*
 * Measures how well a peer keeps up and turns that into a state (flowing, jamming, stalling) and a
 * factor from 0 to 1 for throttling. Receiving feeds the traffic history, the lag source and the
 * peer's unpacked status; the frequency, lag and volume controls then derive their states from
 * these, and Summary::Update combines them, so it has to run after the controls. PackStatusWord
 * carries this side's view to the other end, where PeerStatus::Set reads it. AdjustLimits moves
 * the byte rate from which the volume control grants credit. Times are in microseconds.
 */
#include "game_core/kqStreamingFlowControl.h"

#include "Core/Thread/Logging.h"
#include "kq_t/TFmt.h"
#include "kq_t/TLogStream.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace kqstreaming {

namespace {

constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

// Peer stamps can sit anywhere in the 64-bit range: differences saturate.
std::int64_t SatSub(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (!__builtin_sub_overflow(a, b, &r)) return r;
    // The sign of b tells the direction: subtracting a negative number can only overflow upwards,
    // a positive one only downwards.
    return b < 0 ? kI64Max : kI64Min;
}
std::int64_t SatAdd(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (!__builtin_add_overflow(a, b, &r)) return r;
    return b > 0 ? kI64Max : kI64Min;
}

// Float to int64 that saturates and reads NaN as 0 (a plain cast is undefined there).
std::int64_t ToI64(double v) {
    if (std::isnan(v)) return 0;
    // This is 2^63, one more than the largest int64. The test needs >= because that largest value
    // itself rounds up to 2^63 as a double.
    if (v >= 9.2233720368547758e18) return kI64Max;
    if (v <= -9.2233720368547758e18) return kI64Min;
    return std::int64_t(v);
}

// NaN is handled apart because std::clamp would pass it through.
float Clamp01(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }

std::int32_t ThresholdState(std::int64_t v, std::int64_t jam, std::int64_t stall) {
    // Both bounds are inclusive: with jam 50 and stall 200, 50 flows, 51 jams and 200 stalls.
    if (v <= jam) return FLOWING;
    if (v >= stall) return STALLING;
    return JAMMING;
}

// Two decimals, as the limit lines print factors.
std::string Factor2(float f) { return TFmt::Float(f, 2, false); }

} // namespace

const char* FlowStateName(std::int32_t state, bool shortForm) {
    switch (state) {
    case NOT_SET: return shortForm ? "N_S" : "NOT_SET";
    case FLOWING: return shortForm ? "FLW" : "FLOWING";
    case JAMMING: return shortForm ? "JAM" : "JAMMING";
    case STALLING: return shortForm ? "STL" : "STALLING";
    default: return shortForm ? "inv" : "invalid";
    }
}

void PackFlowStatusWord(FlowStatusWord& word, std::int32_t frqState, float frqFactor, std::int64_t deviation,
                        std::int32_t lagState, float lagFactor) {
    const auto pct = [](float f) {
        return std::uint32_t(std::clamp<std::int64_t>(ToI64(double(f * 100.0f)), 0, 100));
    };
    // Fourteen bits hold up to 16383 ms. Negative deviations become 0 and the part below a
    // millisecond is dropped, so 2500 µs is sent as 2.
    const std::uint32_t ms = std::uint32_t(std::clamp<std::int64_t>(deviation / 1000, 0, 16383));
    // Layout from the lowest bit: 2 bits frequency state, 7 bits its percentage, 14 bits
    // milliseconds, 2 bits lag state, 7 bits its percentage. PeerStatus::Set takes the word apart
    // with the same shifts, so the two must change together.
    word = (std::uint32_t(frqState) & 3u) | (pct(frqFactor) << 2) | (ms << 9) | ((std::uint32_t(lagState) & 3u) << 23) |
           (pct(lagFactor) << 25);
}

namespace FlowControl {

void PeerStatus::Set(FlowStatusWord word) {
    raw = word;
    frqState = std::int32_t(word & 3u);
    // Two 7-bit percentages: up to 1.27 (only shown and compared with 0.2).
    frqFactor = float((word >> 2) & 0x7Fu) * 0.01f;
    // Back to microseconds, in whole milliseconds as sent.
    deviation = std::int64_t((word >> 9) & 0x3FFFu) * 1000;
    lagState = std::int32_t((word >> 23) & 3u);
    lagFactor = float((word >> 25) & 0x7Fu) * 0.01f;
}

void LagSource::Record(std::int64_t index, std::int64_t stamp, std::uint16_t delayMs, std::int64_t arrivalTime,
                       std::int64_t takenInTime) {
    // Duplicates and messages overtaken by a newer one are ignored, so the latest values belong to
    // the highest index seen.
    if (index <= highestIndex) return;
    highestIndex = index;
    sendStamp = stamp;
    // The two clocks need not agree: a constant offset is in each difference and cancels when
    // LagControl subtracts the latest from the largest. Stamps 1000 and 2000 arriving at 1500 and
    // 2900 give -500 and -900, a lag of 400 over the best delivery.
    latestDiff = SatSub(stamp, arrivalTime);
    wait = std::int64_t(delayMs) * 1000;
    // Adding the delay reported with the message keeps that time from counting as lag in
    // waitDeviation.
    latestDiffWait = SatAdd(latestDiff, wait);
    maxDiff = std::max(maxDiff, latestDiff);
    latestProc = SatSub(takenInTime, stamp);
    minProc = std::min(minProc, latestProc);
}

void DataVolumeControl::Update(std::int64_t now, std::uint64_t sentBytesTotal, const Config& config) {
    const std::int64_t sent = std::int64_t(std::min<std::uint64_t>(sentBytesTotal, std::uint64_t(kI64Max)));
    // The first call only sets the starting marks, so bytes sent before it are not charged.
    if (markTime == -1) {
        markTime = lastTime = now;
        markBytes = lastBytes = sent;
        stepRate = 0;
        limit = config.maxLimit;
        state = FLOWING;
        factor = factor2 = 1.0f;
        return;
    }
    const std::int64_t dt = SatSub(now, lastTime);
    // Without elapsed time nothing is updated, lastBytes included, so bytes sent meanwhile are
    // charged on the next call.
    if (dt <= 0) return;
    const std::int64_t step = std::min(dt, config.maxStep);
    // At 1,000,000 bytes per second a step of 100,000 µs earns 100,000 bytes. If 150,000 were sent
    // from zero credit, the balance is -50,000 and sending stalls; one equal step without sending
    // brings it to 50,000 and it flows again.
    const std::int64_t allowance = ToI64(double(float(step) * float(limit) * 1e-6f));
    credit = SatSub(SatAdd(credit, allowance), SatSub(sent, lastBytes));
    // Unused credit is kept for the length of one step and at most 0.2 seconds, so an idle time
    // cannot be saved up for a burst.
    const std::int64_t cap = ToI64(double(float(limit) * std::min(float(step) * 1e-6f, 0.2f)));
    credit = std::min(credit, cap);
    if (credit >= 0) {
        state = FLOWING;
        factor = factor2 = 1.0f;
    } else {
        state = STALLING;
        factor = factor2 = 0.0f;
    }
    lastBytes = sent;
    lastTime = now;
}

void DataVolumeControl::AdjustLimits(std::int64_t now, const TrafficStats& history, const PeerStatus& peer,
                                     const Config& config, bool logFlag, std::uint32_t clientIndex, std::int64_t gid) {
    if (lastAdjust >= 0 && SatSub(now, lastAdjust) < config.adjustPeriod) return;
    // Marked before the window is examined, so an empty window also waits a full period for the
    // next attempt.
    lastAdjust = now;
    const std::int64_t t = history.frameTime;
    const std::int64_t p = config.adjustPeriod;
    // The window is the period before the last one: at frame time 10 s with a period of 1 s it
    // asks for 8 to 9 s. The rate below uses the bounds the aggregate returns.
    const TrafficStatBucket w =
        history.sentNarrow.Aggregate(SatSub(t, SatAdd(p, p)), SatSub(t, p), false);
    const std::int64_t span = SatSub(w.to, w.from);
    // With nothing sent there is no rate to judge by, and the limit stays.
    if (w.count == 0 || span <= 0) return;
    const std::int64_t measured = ToI64(double(float(w.sum) / (float(span) * 1e-6f)));

    const bool lagAlarm = peer.lagState == JAMMING || peer.lagState == STALLING;
    const bool frqAlarm = peer.frqFactor < 0.2f;
    const std::int64_t old = limit;
    std::int64_t next;
    const char* verb;
    const bool lowering = lagAlarm || frqAlarm;
    if (!lowering) {
        // Raising follows the measured rate but does not fall below the current limit. With a
        // factor of 1.5 and a limit of 1,000,000, a measured 800,000 gives about 1,200,000, while
        // 600,000 changes nothing.
        next = std::min(std::max(ToI64(double(float(measured) * config.raiseFactor)), limit), config.maxLimit);
        verb = next > old ? ": DATA LIMIT RAISED: " : nullptr;
    } else {
        // Lowering scales the limit itself, not the measured rate, and stops at minLimit. Once
        // there, verb is null and nothing is logged.
        next = std::max(ToI64(double(float(limit) * config.lowerFactor)), config.minLimit);
        verb = next < old ? ": DATA LIMIT LOWERED: " : nullptr;
    }
    limit = next;
    if (!logFlag || verb == nullptr) return;

    const char* lagName = peer.lagState == FLOWING ? "LagF" : peer.lagState == JAMMING ? "LagJ" : "LagS";
    const char* frqName = peer.frqState == FLOWING ? "FrqF" : peer.frqState == JAMMING ? "FrqJ" : "FrqS";
    std::string line = "#" + std::to_string(clientIndex) + "/GID=" + std::to_string(gid) + verb;
    line += TFmt::Int64(old / 1000, 0, '0', ',');
    line += "kB/s -> ";
    line += TFmt::Int64(next / 1000, 0, '0', ',');
    line += "kB/s (measured ";
    line += TFmt::UInt64(w.sum / 1000, 0, '0', ',');
    line += "kB per " + std::to_string(span / 1000) + "ms) ";
    if (lowering && lagAlarm) line += " !!!-> ";
    line += std::string(lagName) + " x" + Factor2(peer.lagFactor) + " (dev=" + std::to_string(peer.deviation / 1000) +
            "ms)  ";
    if (lowering && frqAlarm) line += " !!!-> ";
    line += std::string(frqName) + " x" + Factor2(peer.frqFactor);
    {
        TLogStream& log = LegacyLog();
        auto lock = log.LockLine();
        log.PutText(line.c_str()).PutText("\n");
    }
    YQ_LOG_INFO("{}", line);
}

void FrequencyControl::Update(std::int64_t t, std::int64_t received, const Config& config) {
    now = t;
    lastReceive = received;
    state = FLOWING;
    factor = 1.0f;
    // A negative receive time means no gap can be computed, and the peer counts as flowing.
    gap = received >= 0 ? SatSub(t, received) : 0;
    over = SatSub(gap, config.frqJam);
    if (over <= 0) return;
    const std::int64_t range = SatSub(config.frqStall, config.frqJam);
    if (gap < config.frqStall && range > 0) {
        // The factor falls from 1 at the jam threshold to 0 at the stall threshold. With 50,000
        // and 200,000, a gap of 125,000 leaves 0.5 before the exponent. An empty range skips the
        // division and stalls.
        const float x = Clamp01(1.0f - float(over) / float(range));
        factor = Clamp01(std::pow(x, config.frqExponent));
        state = JAMMING;
    } else {
        state = STALLING;
        factor = 0.0f;
    }
}

void LagControl::Update(std::int64_t now, const LagSource& source, const PeerStatus& peer, const Config& config) {
    peerDeviation = peer.deviation;
    deviation = SatSub(source.maxDiff, source.latestDiff);
    waitDeviation = SatSub(source.maxDiff, source.latestDiffWait);
    procDeviation = SatSub(source.latestProc, source.minProc);
    // Throttles either by the lag the peer reports or by the lag measured here, less the reported
    // delay.
    const std::int64_t input = config.deviationSource == SENDING_LAG ? peerDeviation : waitDeviation;
    // Above the jam threshold the peak fades instead of dropping, so a single good message does
    // not end the throttling. With lagDecay 0.5, a peak of 400,000 is 200,000 after a second,
    // unless the input is higher. One update fades by at most one second's worth.
    if (peak > config.lagJam) {
        const float t = Clamp01(float(SatSub(now, peakTime)) / 1e6f);
        const float k = Clamp01(std::pow(1.0f - config.lagDecay, t));
        // Restarting the time on each update keeps the decay independent of the update rate, since
        // the powers of the partial times multiply.
        peakTime = now;
        peak = ToI64(double(float(peak) * k));
        if (peak < input) peak = input;
    } else {
        peak = input;
    }
    state = FLOWING;
    factor = 1.0f;
    const std::int64_t over = SatSub(peak, config.lagJam);
    if (over > 0) {
        const std::int64_t range = SatSub(config.lagStall, config.lagJam);
        if (peak < config.lagStall && range > 0) {
            factor = Clamp01(std::pow(Clamp01(1.0f - float(over) / float(range)), config.lagExponent));
            state = JAMMING;
        } else {
            state = STALLING;
            factor = 0.0f;
        }
    }
    // Judged from the present measurement without the peak. This is the lag state packed for the
    // peer, next to a factor that does follow the peak.
    rawState = ThresholdState(waitDeviation, config.lagJam, config.lagStall);
}

void Summary::Update(const PeerControl& pc) {
    // Taking the maximum as the worst state relies on the enumerators rising from FLOWING over
    // JAMMING to STALLING.
    ownState = std::max(pc.frequency.state, pc.lag.state);
    ownFactor = ownState == STALLING ? 0.0f : std::min(pc.frequency.factor, pc.lag.factor);
    // Reads the peer deviation that LagControl::Update stored, so the lag control has to be
    // updated first.
    const std::int32_t peerValueState = ThresholdState(pc.lag.peerDeviation, pc.config.lagJam, pc.config.lagStall);
    state = std::max({pc.peerStatus.lagState, pc.peerStatus.frqState, pc.volume.state, peerValueState});
    // A stall forces 0 even when no single factor is 0, as when only the reported deviation passes
    // lagStall.
    factor = state == STALLING ? 0.0f
                               : std::min({pc.peerStatus.frqFactor, pc.peerStatus.lagFactor, pc.volume.factor});
}

PeerControl::PeerControl() : history(16, 32, 16, 16, 50, 100000) {}

// The configuration, the peer status and the summary keep their values; measurements and controls
// start over.
void PeerControl::Reset() {
    volume = DataVolumeControl{};
    frequency = FrequencyControl{};
    lagSource = LagSource{};
    lag = LagControl{};
    history = TrafficStats(16, 32, 16, 16, 50, 100000);
}

void PeerControl::RecordReceived(std::int64_t index, std::int64_t sendStamp, std::int32_t kind, std::uint16_t delayMs,
                                 FlowStatusWord flow, std::uint64_t bytes, std::int64_t arrivalTime,
                                 std::int64_t takenInTime) {
    // The message is booked under the history's current frame index, which must be advanced
    // elsewhere. The history is given every message, while the lag source skips old indices.
    history.RecordReceived(index, history.frameIndex, arrivalTime, bytes, kind);
    lagSource.Record(index, sendStamp, delayMs, arrivalTime, takenInTime);
    peerStatus.Set(flow);
}

void PeerControl::RecordSent(std::int64_t index, std::int64_t time, std::uint64_t bytes, std::int32_t kind) {
    history.RecordSent(index, history.frameIndex, time, bytes, kind);
}

FlowStatusWord PeerControl::PackStatusWord() const {
    FlowStatusWord w = 0;
    PackFlowStatusWord(w, frequency.state, frequency.factor, lag.deviation, lag.rawState, lag.factor);
    return w;
}

void SetThrottlingTolerance(Config& config, float tolerance, std::int32_t deviationSource) {
    // Each unit doubles or halves the thresholds: 0 gives 50 and 200 ms, 1 gives 100 and 400 ms,
    // -1 gives 25 and 100 ms. NaN counts as 0. The lag thresholds are not touched.
    const float t = std::isnan(tolerance) ? 0.0f : std::clamp(tolerance, -16.0f, 16.0f);
    const float scale = std::pow(2.0f, t);
    config.frqJam = ToI64(double(scale * 50000.0f));
    config.frqStall = ToI64(double(scale * 200000.0f));
    config.frqExponent = 1.0f;
    config.deviationSource = deviationSource;
}

void FrameTiming::BeginFrame(std::int64_t clockUs, std::int64_t driftUs, double seconds, double v) {
    frameStart = clockUs;
    frameLength = ToI64(seconds * 1e6);
    // Saved before stepValue is zeroed for the new frame.
    previousStepValue = stepValue;
    drift = driftUs;
    value = v;
    steps.clear();
    stepValue = 0;
}

void FrameTiming::BeginStep(std::size_t n, std::int64_t clockUs, std::int64_t driftUs, double sv, std::int64_t v) {
    // Step numbers come from the fixed-update loop, a few per frame.
    if (n >= 4096) return;
    // Skipped numbers get placeholder entries, so starting with step 2 creates three, and steps
    // already recorded are kept.
    if (steps.size() < n + 1) steps.resize(n + 1, Step{0, 0, 0, 0, 1.0});
    steps[n].stepStart = clockUs;
    steps[n].stepDriftStart = driftUs;
    steps[n].stepValue = sv;
    stepValue = v;
}

void FrameTiming::EndStep(std::int64_t clockUs, std::int64_t driftUs) {
    if (steps.empty()) return;
    // Closes the entry with the highest number, which is the running step as long as steps begin
    // in rising order.
    steps.back().stepEnd = clockUs;
    steps.back().stepDriftEnd = driftUs;
}

} // namespace FlowControl

void ClientsFlowSummary::AddClient(std::uint32_t clientIndex, const FlowControl::PeerControl& pc) {
    // Strict comparisons throughout, so on a tie the client added first stays named.
    if (pc.frequency.over > over) {
        over = pc.frequency.over;
        overClient = clientIndex;
        overLastReceive = pc.frequency.lastReceive;
    }
    if (pc.lag.deviation > maxDeviation) {
        maxDeviation = pc.lag.deviation;
        maxDeviationClient = clientIndex;
    }
    // Measured against each client's own threshold, so the leader can differ from the one above:
    // 90 with a threshold of 20 beats 100 with one of 80.
    const std::int64_t overJam = SatSub(pc.lag.deviation, pc.config.lagJam);
    if (overJam > maxDeviationOverJam) {
        maxDeviationOverJam = overJam;
        maxDeviationOverJamClient = clientIndex;
    }
    if (pc.summary.ownFactor < minOwnFactor) {
        minOwnFactor = pc.summary.ownFactor;
        minOwnFactorClient = clientIndex;
    }
    // Trouble in either direction counts, and a client is counted once, as stalling when both
    // apply.
    const bool stall = pc.summary.state == STALLING || pc.summary.ownState == STALLING;
    const bool jam = pc.summary.state == JAMMING || pc.summary.ownState == JAMMING;
    if (stall)
        ++stalling;
    else if (jam)
        ++jamming;
}

} // namespace kqstreaming
