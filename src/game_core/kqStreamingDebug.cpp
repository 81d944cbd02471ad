// What the voxel streaming object reports about itself: its start-up timing, the
// flow line of a client and the summary of all clients, and a client's traffic
// statistics (per second, per frame, per message kind, per recent message).

#include "game_core/kqStreaming.h"

#include "game_core/kqStreamingLog.h"

#include "Core/Thread/Logging.h"
#include "kq_t/TFmt.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kqstreaming {

namespace {

std::string Thousands(std::uint64_t v) { return TFmt::UInt64(v, 0, '0', ','); }

// Start-up checks share their form: the time from construction to `at`.
void EvalStartupTime(std::int64_t created, std::int64_t at, float threshold, const std::string& prefix,
                     const char* what, const char* after) {
    // The stamps are in microseconds and the threshold in seconds: 4,200,000 µs become 4.2 s,
    // which passes a threshold of 3.0 and is printed as 4200.000ms. A time equal to the threshold
    // still counts as normal.
    const float s = float(at - created) * 1e-6f;
    const float ms = s * 1000.0f;
    if (s > threshold) {
        kqlog::Legacy(TLogColor::LightRed,
                      fmt::format("{}Possible anomaly - {}{:.3f}ms after {}\n", prefix, what, ms, after));
        YQ_LOG_WARN("{}Possible anomaly - {}{}ms after {}", prefix, what, ms, after);
    } else {
        kqlog::Legacy(TLogColor::Grey, fmt::format("{}{}{:.3f}ms after {}\n", prefix, what, ms, after));
        YQ_LOG_INFO("{}{}{}ms after {}", prefix, what, ms, after);
    }
}

// A bucket's figure, guarded against keys that would wrap.
std::int64_t KeyBack(std::int64_t last, std::int64_t step, std::int64_t k) {
    // Callers count k up from zero with a positive step, so back is not negative and adding it to
    // the minimum cannot overflow. A key that would fall below the range stops at its lowest
    // value.
    const std::int64_t back = step * k;
    return last < std::numeric_limits<std::int64_t>::min() + back ? std::numeric_limits<std::int64_t>::min()
                                                                   : last - back;
}

} // namespace

void _KqStreaming::DebugEvalCtorToInitTime(const std::string& prefix) {
    // The stamp is stored as well as reported, so a second call would move initTime.
    initTime = Now();
    EvalStartupTime(creationTime, initTime, 3.0f, prefix, "kq_streaming object initialized ", "it was created");
}

void _KqStreaming::DebugEvalCtorToFrameTime(const std::string& prefix) {
    firstFrameTime = Now();
    EvalStartupTime(creationTime, firstFrameTime, 5.0f, prefix, "first frame started ", "kq_streaming was created");
}

std::int64_t _KqStreaming::FlowSummaryInterval(std::int32_t frequency, std::int32_t stalling, std::int32_t jamming) {
    // A frequency of zero or less gives -1 instead of dividing by zero.
    if (frequency <= 0) return -1;
    // One stalling client is enough for the shortest interval, whatever the number of jamming
    // ones.
    const std::int64_t base = stalling > 0 ? 12000 : (jamming > 0 ? 36000 : 72000);
    // A frequency past 46340 would overflow its square; such a rate prints every frame.
    const std::int64_t f = std::min<std::int64_t>(frequency, 46340);
    // At frequency 10 the result is 720, or 360 with jamming and 120 with stalling clients. The
    // square makes it fall fast: from 269 on it is 0 even when everything flows.
    return base / (f * f);
}

void _KqStreaming::DebugPrintClientFlowLine(std::int32_t slot) const {
    // Only the range is checked here; a slot without a client still prints its stored values.
    if (slot < 0 || slot >= kClientSlots) return;
    const ClientRecord& r = clients[slot];
    const FlowControl::PeerControl& p = r.flow;
    // Factors are stored state, but keep the percentages printable whatever they hold.
    const auto pct = [](float f) {
        // A factor that is not finite shows as 0. The clamp keeps the product within 32 bits, and
        // adding a half rounds positive values to the nearest: 0.456 prints as 46.
        const float v = std::isfinite(f) ? std::clamp(f, -1e6f, 1e6f) : 0.0f;
        return std::int32_t(v * 100.0f + 0.5f);
    };
    const std::int32_t frq = pct(p.frequency.factor), lag = pct(p.lag.factor), vol = pct(p.volume.factor2);
    // The tightest control decides: 100, 40 and 0 percent give a final 0.
    const std::int32_t final_ = std::min({frq, lag, vol});
    // The time counts from the jam threshold, not from the last message, so it is negative for a
    // client heard from within that threshold.
    const double silent = double(p.frequency.over) * 1e-6;
    const double credit = double(p.volume.credit) * 1e-6;
    const double limitMBs = double(p.volume.limit) * 1e-6;
    // The seconds needed to pay off negative credit at the current limit: -500,000 bytes at
    // 1,000,000 bytes per second is 0.5 s. Positive credit means no wait, and a zero limit skips
    // the division.
    const double wait = limitMBs > 0.0 ? std::max(0.0, -credit) / limitMBs : 0.0;
    const FlowControl::PeerStatus& peer = p.peerStatus;
    YQ_LOG_DEBUG(" #{}/GID={} silent for ~ {:.2f}s->{} ({}%), lag dev={}({}%), data vol={} ({}%,MB/s={:.1f},wait={:.2f}s)-> "
                 "final={}% (snd-side: recvLagDev={}={}%={} msgFreq={}%={})",
                 slot, r.gid, silent, FlowStateName(p.frequency.state, false), frq, FlowStateName(p.lag.state, true), lag,
                 FlowStateName(p.volume.state, false), vol, limitMBs, wait, final_, peer.deviation / 1000,
                 pct(peer.lagFactor), FlowStateName(peer.lagState, false), pct(peer.frqFactor),
                 FlowStateName(peer.frqState, false));
    // Up to 9 percent is red, 10 to 99 yellow, and 100 or more grey.
    const auto colourOf = [](std::int32_t percent) {
        return percent <= 9 ? TLogColor::LightRed : (percent < 100 ? TLogColor::LightYellow : TLogColor::Grey);
    };
    TLogStream& log = LegacyLog();
    // Held to the end of the function, so the coloured pieces of both output lines are written
    // under one lock.
    const auto line = log.LockLine();
    log.PutColor(TLogColor::White).PutText(fmt::format("  #{}/GID={}", slot, r.gid).c_str());
    // The silence is tested next to the percentage because a factor such as 0.997 rounds to 100
    // although the client is already past the threshold.
    log.PutColor(frq <= 9 ? TLogColor::LightRed
                          : (silent > 0.0 || frq < 100 ? TLogColor::LightYellow : TLogColor::Grey))
        .PutText(fmt::format(" silent for ~ {:.2f}s->{} ({}%)", silent, FlowStateName(p.frequency.state, false), frq)
                     .c_str());
    log.PutColor(TLogColor::Grey).PutText(", ");
    log.PutColor(colourOf(lag)).PutText(fmt::format(" lag dev={} ({}%)", FlowStateName(p.lag.state, true), lag).c_str());
    log.PutColor(TLogColor::Grey).PutText(",");
    // Colour follows the waiting time first. The volume factor is either 0 or 1 after an update,
    // so the percentage alone could not tell a short debt from a long one.
    log.PutColor(wait > 0.4 ? TLogColor::LightRed : (vol < 100 ? TLogColor::LightYellow : TLogColor::White))
        .PutText(fmt::format(" data vol={} (cap={:.3f}MB->{:.3f}s@{}%)", FlowStateName(p.volume.state, true), credit,
                             wait, vol)
                     .c_str());
    log.PutColor(colourOf(final_)).PutText(fmt::format("-> throttling to {}%\n", final_).c_str());
    // From here on the figures come from the status word the peer sent with its messages, so they
    // show the link as the other side measured it.
    log.PutColor(TLogColor::Grey).PutText("    sender side: recvLagDev=");
    log.PutText(fmt::format("{}ms->", peer.deviation / 1000).c_str());
    log.PutColor(pct(peer.lagFactor) < 10 ? TLogColor::LightRed : TLogColor::Grey)
        .PutText(fmt::format("{}%", pct(peer.lagFactor)).c_str());
    log.PutColor(TLogColor::Grey).PutText("->");
    log.PutColor(peer.lagState == STALLING ? TLogColor::LightRed : TLogColor::Grey)
        .PutText(FlowStateName(peer.lagState, false));
    log.PutColor(TLogColor::Grey).PutText(" msgFreq=");
    log.PutColor(pct(peer.frqFactor) < 10 ? TLogColor::LightRed : TLogColor::Grey)
        .PutText(fmt::format("{}%", pct(peer.frqFactor)).c_str());
    log.PutColor(TLogColor::Grey).PutText(fmt::format("->{}\n", FlowStateName(peer.frqState, false)).c_str());
}

void _KqStreaming::DebugPrintReceivedFromServer() const {
    // Uses this side's own history rather than a client slot, and sets one message kind against
    // the total of all kinds.
    const TrafficStats& t = flowControl.own.history;
    const TrafficStatBucket ra = t.receivedPerKind.GetByKind(RA_COMPR_DATA);
    YQ_LOG_INFO("Voxel stream received from the server: {}:{:.2f}/{} in all {:.2f}/{} (MB/messages)",
                GetMessageTypeName(RA_COMPR_DATA), double(ra.sum) * 1e-6, Thousands(ra.count),
                double(t.receivedBytes) * 1e-6, Thousands(t.receivedCount));
}

namespace {

// One statistics line for both logs: the logger's text, and the legacy pieces with
// the figures worth a look in the warning colour.
class StatsLine {
public:
    // The logger text copies the head before the head is moved into the first legacy piece;
    // members are initialised ahead of the constructor body.
    explicit StatsLine(std::string head) : logger_(head) { legacy_.push_back({false, std::move(head)}); }
    void Add(const std::string& text, bool highlight) { Add(text, text, highlight); }
    // For figures whose wording differs between the logs. The highlight affects the legacy piece
    // alone, as the logger text carries no colour.
    void Add(const std::string& loggerText, std::string legacyText, bool highlight) {
        logger_ += loggerText;
        legacy_.push_back({highlight, std::move(legacyText)});
    }
    // Writes the collected text without clearing it, so one object serves one line. The logger
    // receives a single entry, the legacy log its pieces under one lock.
    void Emit() const {
        YQ_LOG_INFO("{}", logger_);
        TLogStream& log = LegacyLog();
        const auto line = log.LockLine();
        for (const Piece& p : legacy_)
            log.PutColor(p.highlight ? TLogColor::LightYellow : TLogColor::Grey).PutText(p.text.c_str());
        log.PutColor(TLogColor::Grey).PutText("\n");
    }

private:
    struct Piece {
        bool highlight;
        std::string text;
    };
    std::string logger_;
    std::vector<Piece> legacy_;
};

} // namespace

void _KqStreaming::DebugPrintDataStats(std::int32_t slot, bool received, float threshold) const {
    if (slot < 0 || slot >= kClientSlots) return;
    const TrafficStats& t = clients[slot].flow.history;
    // The direction is chosen once here; everything below reads these four series and prints one
    // line from each.
    const TrafficStatSeries& perGroup = received ? t.receivedPerGroup : t.sentPerGroup;
    const TrafficStatSeries& perSecond = received ? t.receivedWide : t.sentWide;
    const TrafficStatSeries& recent = received ? t.receivedRecent : t.sentRecent;
    const TrafficStatSeries& perKind = received ? t.receivedPerKind : t.sentPerKind;
    const char* dir = received ? "recv" : "sent";
    const auto kB = [](const TrafficStatBucket& b) { return double(b.sum) * 0.001; };

    StatsLine perS(fmt::format("Frm={} ctx={} t[s]={:.2f} {}-per-s[kB/msgs]: ", flowControl.mRenderingFrameIdx, slot,
                               double(perSecond.lastKey) * 1e-6, dir));
    // Runs from the newest second backwards, for 30 entries or as many as the series has buckets.
    // With a last key of 12,000,000, k = 2 asks for 10,000,000.
    for (std::int64_t k = 0; k < 30 && k < std::int64_t(perSecond.buckets.size()); ++k) {
        const TrafficStatBucket b = perSecond.GetByTime(KeyBack(perSecond.lastKey, 1000000, k));
        perS.Add(fmt::format("{:.2f}/{} ", kB(b), Thousands(b.count)), kB(b) > 1000.0);
    }
    // These totals are running counters of the history, not the sum of the seconds printed before
    // them.
    perS.Add(fmt::format(" (total[kB]={} in msgs={})", Thousands((received ? t.receivedBytes : t.sentBytes) / 1000),
                         Thousands(received ? t.receivedCount : t.sentCount)),
             false);
    perS.Emit();

    StatsLine perFrame(fmt::format(" {}-per-frame[KB]: ", dir));
    for (std::int64_t k = 0; k < 30 && k < std::int64_t(perGroup.buckets.size()); ++k) {
        // The keys here are frame numbers, so the step back is 1 instead of a second in
        // microseconds.
        const TrafficStatBucket b = perGroup.GetByGroup(KeyBack(perGroup.lastKey, 1, k));
        perFrame.Add(fmt::format("{:.1f}/{} ", kB(b), Thousands(b.count)), kB(b) >= 1.0);
    }
    perFrame.Emit();

    StatsLine perType(fmt::format(" {}-per-type[MB]: ", dir));
    // The threshold is given in bytes: 5000 hides the kinds with 0.005 MB or less. One that is not
    // finite acts as 0.
    const double floor = double(std::isfinite(threshold) ? threshold : 0.0f) * 1e-6;
    for (std::int64_t k = 0; k < std::int64_t(perKind.buckets.size()); ++k) {
        const TrafficStatBucket b = perKind.GetByKind(k);
        const double mb = double(b.sum) * 1e-6;
        // The comparison is strict, so at threshold 0 a kind whose messages carried no bytes is
        // left out too.
        if (b.count == 0 || !(mb > floor)) continue;
        const std::string name = std::string(GetMessageTypeName(std::int32_t(k))) + ":";
        perType.Add(name, false);
        // The legacy line keeps one decimal; the logger two.
        perType.Add(fmt::format("{:.2f}/{} ", mb, Thousands(b.count)), fmt::format("{:.1f}/{} ", mb, Thousands(b.count)),
                    mb > 1.0);
    }
    perType.Emit();

    StatsLine messages(fmt::format(" {}-messages[KB]: ", dir));
    // Unlike the lines per second and per frame, this one has no cap of 30: it walks the whole
    // series from the newest message back, with sizes only.
    for (std::int64_t i = 0; i < std::int64_t(recent.buckets.size()); ++i)
        messages.Add(fmt::format("{:.2f} ", kB(recent.GetByIndex(KeyBack(recent.lastKey, 1, i)))), false);
    messages.Emit();
}

void _KqStreaming::DebugPrintAllClientsDataStats(bool received, float threshold) const {
    // Empty slots are skipped here, because the function called does not check for a client.
    for (std::int32_t s = 0; s < kClientSlots; ++s)
        if (clients[s].HasClient()) DebugPrintDataStats(s, received, threshold);
}

} // namespace kqstreaming
