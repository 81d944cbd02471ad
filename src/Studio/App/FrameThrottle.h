#pragma once
// Frame-rate throttling: the frame end sleeps so that frames are no shorter than
// the period of the lower of two caps (the option cap of this kind of program, and
// the caller's). A frame that ran over is not made up later.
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

class FrameThrottle {
public:
    using Clock = std::function<double()>;
    using Sleeper = std::function<void(double seconds)>;

    struct Outcome {
        double elapsed = 0;   // since the previous call ended
        double period = 0;
        double remaining = 0; // period - elapsed (may be negative)
        bool slept = false;
        bool firstDelay = false; // the first call that added a delay
    };

    FrameThrottle(Clock clock, Sleeper sleeper);

    // One frame end: sleeps `remaining - 0.001` s when the period is positive and
    // time remains.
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
