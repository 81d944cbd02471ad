#pragma once
// Frame-rate throttling: the frame end sleeps so that frames are no shorter than
// the period of the lower of two caps (the option cap of this kind of program, and
// the caller's). A frame that ran over is not made up later.
//
// Frames are paced on a grid of absolute deadlines: each sleep ends at the previous
// deadline plus one period, and the next period counts from that deadline, not from
// the moment the sleep returned. The wake-up latency of the sleep (microseconds on
// Linux) so never adds up, and a cap of 60 gives 60 frames a second. A frame that
// ran past its deadline sleeps not at all and starts a new grid at its own end.
//
// The clock and the sleep are handed in, so tests can drive it with a fake clock.

#include <cstdint>
#include <functional>

namespace yq {
class CommandLine;
}

namespace yq::studio {

// The four caps read from the command line, each at least 0.
struct ThrottleCaps {
    std::int32_t maxNullrendererServerFps = 30; // "max-nullrenderer-server-fps"
    std::int32_t idleNullrendererServerFps = 10; // "idle-nullrenderer-server-fps"
    std::int32_t maxRenderingServerFps = 30;    // "max-rendering-server-fps"
    std::int32_t maxClientFps = 0;              // "max-client-fps"

    static ThrottleCaps Read(const CommandLine& commandLine);
};

// The option cap for this program: "max-client-fps" with client support (or without
// server support); a server-only program on the Null back end (type 1) uses the
// null-renderer caps (the idle one while no client is connected); a server-only
// program on a rendering back end "max-rendering-server-fps".
std::int32_t ChooseThrottleCap(const ThrottleCaps& caps, bool clientSupport, bool serverSupport,
                               std::int32_t backendType, std::uint32_t connectedClients);

// The larger of 1/optionCap and 1/argumentCap (each 0 when its cap is 0 or less).
double ThrottlePeriod(std::int32_t optionCap, std::int32_t argumentCap);

// Sleeps until the application time (GetAppTime) reaches `deadline`: an absolute
// wait on the monotonic clock, resumed after signals; returns at once for a deadline
// that has passed.
void SleepUntilAppTime(double deadline);

class FrameThrottle {
public:
    using Clock = std::function<double()>;
    // Sleeps until the clock reads the given time.
    using Sleeper = std::function<void(double deadline)>;

    struct Outcome {
        double elapsed = 0;   // since the previous frame's deadline (or end, without one)
        double period = 0;
        double remaining = 0; // period - elapsed (may be negative)
        bool slept = false;
        bool firstDelay = false; // the first call that added a delay
    };

    FrameThrottle(Clock clock, Sleeper sleeper);

    // One frame end: sleeps until the frame's deadline when the period is positive
    // and the deadline lies ahead.
    Outcome Run(std::int32_t optionCap, std::int32_t argumentCap);

    // The server's clamping note is due (at most every 20 s; the first call is due).
    bool ClampNoteDue(double now);

private:
    Clock clock_;
    Sleeper sleeper_;
    bool started_ = false;
    double lastExit_ = 0;
    bool noteStarted_ = false;
    double lastNote_ = 0;
    bool firstDelayPending_ = true;
};

} // namespace yq::studio
