#include "kqRendScene/TableRandom.h"

#include <atomic>
#include <cmath>

namespace {

// The table in hundred-thousandths. Its first twelve values are those that existing
// data was made with; the rest come from a fixed generator kept here, so that the
// table (and the direction set generated from it) is the same in every build.
constexpr std::array<std::int32_t, 12> kKnownStart = {71687, 90726, 62857, 63470, 59256, 26519,
                                                      53039, 15604, 37529, 66210, 4694,  71991};
constexpr std::int32_t kSmallest = 11;    // 0.00011
constexpr std::int32_t kLargest = 99917;  // 0.99917
constexpr int kSmallestAt = 1733;
constexpr int kLargestAt = 2890;

constexpr std::array<std::int32_t, 4096> MakeHundredThousandths() {
    std::array<std::int32_t, 4096> t{};
    for (std::size_t i = 0; i < kKnownStart.size(); ++i) t[i] = kKnownStart[i];
    // splitmix64 from a fixed seed, mapped strictly inside (smallest, largest).
    std::uint64_t state = 0x4B51'5252'414E'4431ull;
    for (std::size_t i = kKnownStart.size(); i < t.size(); ++i) {
        state += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        t[i] = kSmallest + 1 + std::int32_t(z % std::uint64_t(kLargest - kSmallest - 1));
    }
    t[kSmallestAt] = kSmallest;
    t[kLargestAt] = kLargest;
    return t;
}

constexpr std::array<float, 4096> MakeTable() {
    const auto h = MakeHundredThousandths();
    std::array<float, 4096> t{};
    // Both operands are exact, so the quotient is the float nearest the decimal value.
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = float(h[i]) / 100000.0f;
    return t;
}

std::atomic<int> gCursors[16];

struct UnitVectors {
    yq::TVector3<float> v[4096];
    UnitVectors() {
        int j = 0;
        int count = 0;
        while (count < 4096) {
            const float x = 2.0f * TableRandomValues[std::size_t(j)] - 1.0f;
            const float y = 2.0f * TableRandomValues[std::size_t((j + 1) % 4096)] - 1.0f;
            const float z = 2.0f * TableRandomValues[std::size_t((j + 2) % 4096)] - 1.0f;
            j = (j + 3) % 4096;
            const float d = x * x + y * y + z * z;
            if (d >= 0.001f && d <= 1.0f) {
                const float len = std::sqrt(d);
                v[count++] = yq::TVector3<float>(x / len, y / len, z / len);
            }
        }
    }
};

const UnitVectors& Vectors() {
    static const UnitVectors vectors;
    return vectors;
}

// After the fill the cursor stands at 4096, so the first request gives vector 0.
std::atomic<std::uint32_t> gVectorCursor{4096};

} // namespace

extern const std::array<float, 4096> TableRandomValues;
constexpr std::array<float, 4096> TableRandomValues = MakeTable();

float TableRandom(int cursor, int seed) {
    std::atomic<int>& c = gCursors[unsigned(cursor) % 16u];
    int index;
    if (seed >= 0) {
        index = seed % 4096;
        c.store(index, std::memory_order_relaxed);
    } else {
        int cur = c.load(std::memory_order_relaxed);
        do {
            index = (cur + 1) % 4096;
        } while (!c.compare_exchange_weak(cur, index, std::memory_order_relaxed));
    }
    return TableRandomValues[std::size_t(index)];
}

yq::TVector3<float> RandomUnitVector(std::uint32_t index) { return Vectors().v[index & 4095u]; }

yq::TVector3<float> NextUnitVector() {
    const std::uint32_t i = gVectorCursor.fetch_add(1, std::memory_order_relaxed);
    return Vectors().v[i & 4095u];
}
