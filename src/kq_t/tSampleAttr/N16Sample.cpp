// 16-bit packed normals and their maps to subsets of the HU set.
#include "kq_t/tSampleAttr/HUSet.h"

#include "kq_t/TLogStream.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>

namespace YQ_SAMPLE_ATTR {

// Packs a unit direction into 16 bits, unpacks it, and tabulates for each code the nearest sample
// among the first 1 << p of the HU set. _InitHUSubsetMap fills a table by decoding every code and
// searching for it, so the HU set must be ready first; GetMap then hands the table out. s_Maps
// holds one record per power, counted from kPowMin, and gMapMutex guards it.
_N16Sample::_NLUT _N16Sample::s_Maps[_HUSet::kPowCount];

namespace {

constexpr float kPi = 3.1415927f;

float Sgn(float a) { return a < 0.0f ? -1.0f : 1.0f; }

// (pi - acos(2|a| - 1)) / pi x sgn(a): the inverse of the decoding curve.
float Uncurve(float a) {
    // Decoding computes y = 0.5 - 0.5 cos(pi t), hence t = 1 - acos(2y - 1) / pi. For a = 0.25, c
    // is -0.5 and the result 1/3, which decodes to 0.25 again. The clamp keeps acos inside its
    // domain.
    const float c = std::clamp(2.0f * std::fabs(a) - 1.0f, -1.0f, 1.0f);
    return (kPi - std::acos(c)) / kPi * Sgn(a);
}

// Truncates toward zero, treating values outside the int range (and NaN) as 0.
int TruncSafe(float v) { return (v > -1e9f && v < 1e9f) ? int(v) : 0; }

std::mutex gMapMutex;

void ErrorLine(TLogStream& log) { log.PutColor(TLogColor::LightRed); }

} // namespace

Vec3f DecodePackedNormal16(std::uint16_t c) {
    // Bits 7 to 14 hold k, which makes t = (k - 128) / 127: k = 1 gives -1, 128 gives 0 and 255
    // gives 1.
    const float t = float(std::int32_t(c & 0x7F80) - 16384) / 16256.0f;
    const float y = (0.5f - std::cos(std::fabs(t) * kPi) * 0.5f) * Sgn(t);
    // x is stored as a fraction of the circle's radius at this y. The encoder uses the same floor,
    // which there prevents a division by zero at the poles.
    const float w = std::max(std::sqrt(std::max(0.0f, 1.0f - y * y)), 0.001f);
    const float v = float(std::int32_t(c & 0x7F) - 64) / 63.0f;
    const float x = w * ((0.5f - std::cos(std::fabs(v) * kPi) * 0.5f) * Sgn(v));
    float z = std::sqrt(std::max(0.0f, 1.0f - x * x - y * y));
    if (c & 0x8000) z = -z;
    return Vec3f(x, y, z);
}

std::uint16_t EncodePackedNormal16(const Vec3f& d) {
    const float y = std::isfinite(d.y) ? std::clamp(d.y, -1.0f, 1.0f) : 0.0f;
    const float x = std::isfinite(d.x) ? d.x : 0.0f;
    const float a = Uncurve(y);
    // Adding a signed half before truncation rounds to nearest. The lower bound of 1, here and for
    // m, means no direction packs to 0. (0, 0, 1) gives k = 128 and m = 64, so the code is 0x4040.
    const int k = std::clamp(TruncSafe(a * 127.0f + (y < 0 ? -0.5f : 0.5f)) + 128, 1, 255);
    const float w = std::max(std::sqrt(std::max(0.0f, 1.0f - y * y)), 0.001f);
    const float e = std::clamp(x / w, -1.0f, 1.0f);
    const float g = Uncurve(e);
    const int m = std::clamp(TruncSafe(g * 63.0f + (g < 0 ? -0.5f : 0.5f)) + 64, 1, 127);
    return std::uint16_t(m + k * 128 + (d.z < 0 ? 0x8000 : 0));
}

int _N16Sample::_NLUT::_InitHUSubsetMap(int p) {
    TLogStream& log = LegacyLog();
    if (!_HUSet::IsReady()) {
        auto line = log.LockLine();
        ErrorLine(log);
        log.PutText("Error: _N16Sample::_NLUT::_InitHUSubsetMap: Can't init _N16Sample to hyperuniform "
                    "subset map while hyperuniform set not ready.\n")
            .PutColor(TLogColor::Grey);
        return -1;
    }
    if (p < _HUSet::kPowMin || p > _HUSet::kPowMax) {
        auto line = log.LockLine();
        ErrorLine(log);
        log.PutText("Error: _N16Sample::_NLUT::_InitHUSubsetMap: Can't init _N16Sample to hyperuniform "
                    "subset map of size=")
            .PutInt(p)
            .PutText(", hyperuniform set size pow range is <")
            .PutInt(_HUSet::kPowMin)
            .PutText(", ")
            .PutInt(_HUSet::kPowMax)
            .PutText(">.\n")
            .PutColor(TLogColor::Grey);
        return -1;
    }
    // Maps are built once; the lock keeps two first requests from building one twice.
    std::lock_guard<std::mutex> lock(gMapMutex);
    _NLUT& rec = s_Maps[p - _HUSet::kPowMin];
    if (rec.map) return 0;
    rec = _NLUT();
    std::unique_ptr<std::uint16_t[]> map(new (std::nothrow) std::uint16_t[_HUSet::kTableSize]);
    if (!map) {
        auto line = log.LockLine();
        ErrorLine(log);
        log.PutText("Error: _N16Sample::_NLUT::_InitHUSubsetMap: Failed to allocate _N16Sample to "
                    "hyperuniform subset map of size=")
            .PutInt(1 << p)
            .PutText(".\n")
            .PutColor(TLogColor::Grey);
        return -1;
    }
    // The encoder never produces code 0, so its entry is fixed instead of searched.
    map[0] = 0;
    for (int c = 1; c < _HUSet::kTableSize; ++c)
        map[std::size_t(c)] =
            std::uint16_t(_HUSet::FindClosestSample(DecodePackedNormal16(std::uint16_t(c)), p));
    rec.size = 1 << p;
    rec.pow = p;
    // A non-null map marks the record as built. A failed allocation leaves it null, so a later
    // call tries again.
    rec.map = std::move(map);
    return 0;
}

// Returns null for a power out of range or a map not built yet; it never builds one. A call during
// a build waits for the lock.
const std::uint16_t* _N16Sample::_NLUT::GetMap(int p) {
    if (p < _HUSet::kPowMin || p > _HUSet::kPowMax) return nullptr;
    std::lock_guard<std::mutex> lock(gMapMutex);
    return s_Maps[p - _HUSet::kPowMin].map.get();
}

} // namespace YQ_SAMPLE_ATTR
