/*
 * Sets how many items of each of three kinds a frame may start, from the measured time and bytes
 * per item. During a frame the caller supplies the camera, the item counts and the measurements;
 * Update then turns them into limits, moves the current figures to the previous ones and clears
 * them. Counts and measurements must therefore arrive anew before each Update, or a kind counts as
 * inactive and its time and flow limits repeat the old value.
 */
#include "kqRendScene/kqRendYQVV/NodeLimiter.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace YQRendVolume {

double NodeLimiter::SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

NodeLimiter::NodeLimiter() {
    // A first sample of 33 ms keeps the average frame time above zero before the first Update.
    frameDurations.Push(33000.0);
    lastUpdate = SteadySeconds();
    lastRateTime = lastUpdate;
}

void NodeLimiter::SetItemCounts(int kind, std::int32_t count, std::uint64_t cost) noexcept {
    if (kind < 0 || kind >= kKinds) return;
    current[kind].items = previous[kind].items = count;
    current[kind].cost = cost;
}

void NodeLimiter::RecordMeasurements(int kind, std::int32_t count, double timeUs, std::uint64_t bytes) {
    RecordMeasurements(kind, count, timeUs, bytes, SteadySeconds());
}

void NodeLimiter::RecordMeasurements(int kind, std::int32_t count, double timeUs, std::uint64_t bytes,
                                     double nowSeconds) {
    if (kind < 0 || kind >= kKinds) return;
    for (Frame* f : {&current[kind], &previous[kind]}) {
        f->measured = count;
        f->time = timeUs;
        f->bytes = bytes;
    }
    // Guards the division; bytes reported with a count of 0 still enter the flow rate below.
    if (count > 0) {
        timePerItem[kind].Push(timeUs / count);
        bytesPerItem[kind].Push(bytes / std::uint64_t(count));
    }
    flowAccumulated += bytes;
    const double elapsed = nowSeconds - lastRateTime;
    if (elapsed > rateInterval) {
        // Bytes per second over all kinds together: 3,000,000 bytes in 1.5 s give 2,000,000.
        lastRate = double(flowAccumulated) / elapsed;
        flowAccumulated = 0;
        lastRateTime = nowSeconds;
    }
}

void NodeLimiter::Update() { Update(SteadySeconds()); }

namespace {

// Divides by the sum over the kinds; all 0 when the sum is 0.
void Normalise(double v[NodeLimiter::kKinds]) {
    double sum = 0.0;
    for (int k = 0; k < NodeLimiter::kKinds; ++k) sum += v[k];
    for (int k = 0; k < NodeLimiter::kKinds; ++k) v[k] = sum != 0.0 ? v[k] / sum : 0.0;
}

std::int32_t ToLimit(double v) {
    // Only NaN differs from itself. The clamp would let it through, and converting it to an
    // integer is undefined.
    if (!(v == v)) return 0;
    return std::int32_t(std::clamp(v, -2147483648.0, 2147483647.0));
}

}  // namespace

void NodeLimiter::Update(double now) {
    frameDurations.Push((now - lastUpdate) * 1e6);
    lastUpdate = now;

    if (!dynamicWindow) {
        currentWindow = restingWindow;
    } else {
        // Bounds the frame time to 10 to 100 ms, so that a very short frame or a long pause does
        // not distort the speeds.
        const double dt = std::clamp(frameDurations.Latest() / 1e6, 0.01, 0.1);
        double dist = 0.0;
        for (int a = 0; a < 3; ++a) {
            const double d = double(camera(3, a)) - prevCamera(3, a);
            dist += d * d;
        }
        double speed = std::sqrt(dist) * (1.0 / 8192.0) / dt;
        speed = speed == speed ? std::clamp(speed, 0.0, 10.0) : 0.0;
        double change = 0.0;
        for (int r = 0; r < 3; ++r) {
            double d2 = 0.0;
            for (int a = 0; a < 3; ++a) {
                const double d = double(camera(r, a)) - prevCamera(r, a);
                d2 += d * d;
            }
            // Takes the largest change among rows 0 to 2; row 3 served as the position above.
            change = std::max(change, std::sqrt(d2));
        }
        double turn = std::asin(std::clamp(change, 0.0, 0.5));
        turn = turn == turn ? turn / dt : 0.0;
        // With the default scales 4 and 0.2, a speed of 1 and a turn of 0.05 add up to 0.5, and
        // the default windows blend to 14000.
        const double j = std::clamp(turn / std::max(double(turnScale), 0.001) + speed / std::max(double(speedScale), 0.001),
                                    0.0, 1.0);
        currentWindow = (1.0 - j) * restingWindow + j * movingWindow;
    }

    double n[kKinds], c[kKinds], a[kKinds], t[kKinds], b[kKinds];
    double total = 0.0;
    for (int k = 0; k < kKinds; ++k) {
        n[k] = current[k].items;
        total += n[k];
    }
    for (int k = 0; k < kKinds; ++k) {
        c[k] = total < 1.0 ? 0.0 : n[k] / total;
        a[k] = n[k] > 0 ? double(current[k].cost) / n[k] : 0.0;
        t[k] = timePerItem[k].Average();
        b[k] = bytesPerItem[k].Average();
    }
    Normalise(a);
    Normalise(t);
    Normalise(b);
    double tw[kKinds], fw[kKinds];
    for (int k = 0; k < kKinds; ++k) {
        // Each share was normalised first, so cost, count, time and bytes can be added although
        // their units differ.
        const double base = n[k] > 0 ? 0.33 * a[k] + 0.33 * c[k] : 0.0;
        tw[k] = n[k] > 0 ? base + 0.33 * t[k] : 0.0;
        fw[k] = n[k] > 0 ? base + 0.33 * b[k] : 0.0;
    }
    Normalise(tw);
    Normalise(fw);
    // Average frame time times bytes per second: 33000 us at 1048576 give 34603 bytes.
    const std::uint64_t bytesPerFrame = std::uint64_t(frameDurations.Average() / 1e6 * double(flowBudget));

    for (int k = 0; k < kKinds; ++k) {
        const std::int32_t prev = limits[k];
        std::int32_t timeLimit = kUnlimited, flowLimit = kUnlimited;
        const bool active = n[k] > 0 && current[k].measured > 0;
        if (timeLimiting) {
            const double avg = timePerItem[k].Average();
            // Half of a 20000 us window at 500 us per item allows 20 items.
            timeLimit = active && tw[k] > 0.0 && avg > 0.0 ? ToLimit(tw[k] * currentWindow / avg) : prev;
        }
        if (flowLimiting) {
            const double avg = bytesPerItem[k].Average();
            flowLimit = active && fw[k] > 0.0 && avg > 0.0 ? ToLimit(double(bytesPerFrame) * fw[k] / avg) : prev;
        }
        const std::int32_t explicitLimit = explicitLimits ? explicitMax[k] : kUnlimited;
        std::int32_t limit = std::min({timeLimit, flowLimit, explicitLimit});
        // The floor of 1 matters because an inactive kind carries its previous limit on, and a 0
        // would persist.
        limits[k] = limit <= 0 ? 1 : limit;
    }

    for (int k = 0; k < kKinds; ++k) {
        previous[k] = current[k];
        current[k] = Frame{};
    }
    prevCamera = camera;
}

}  // namespace YQRendVolume
