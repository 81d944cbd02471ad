#include "kq_t/Bitmask3D.h"

#include "kq_t/TLogStream.h"

#include <new>

namespace {

// The corners are 32-bit and wrap like the legacy addition did, without the
// undefined behaviour of a signed overflow.
std::int32_t WrapAdd(std::int32_t a, std::int32_t b) {
    return std::int32_t(std::uint32_t(a) + std::uint32_t(b));
}

std::int32_t WrapSub(std::int32_t a, std::int32_t b) {
    return std::int32_t(std::uint32_t(a) - std::uint32_t(b));
}

} // namespace

std::int64_t Bitmask3D::CountBits(const std::int32_t size[3]) {
    // Exact product (three 32-bit factors need up to 94 bits): a negative count and
    // a count above the limit are both refused, never wrapped into a small one.
    const __int128 product = __int128(size[0]) * size[1] * size[2];
    if (product < 0 || product > __int128(kMaxBits)) return -1;
    return std::int64_t(product);
}

std::int32_t Bitmask3D::Alloc(const std::int32_t origin[3], const std::int32_t size[3]) {
    const std::int64_t bits = CountBits(size);
    bool refused = bits < 0;
    std::vector<std::uint64_t> fresh;
    if (!refused) {
        try {
            fresh.assign(std::size_t((std::uint64_t(bits) + 63) / 64), 0);
        } catch (const std::bad_alloc&) {
            refused = true; // out of memory: refuse like an oversized box
        }
    }
    if (refused) {
        auto line = LegacyLog().LockLine();
        LegacyLog()
            .PutColor(TLogColor::LightRed)
            .PutText("Error: Bitmask3D::Alloc: segment mask too large - seems like the populated scene is "
                     "humonguous?\n")
            .PutColor(TLogColor::Grey);
        return -1;
    }
    for (int a = 0; a < 3; ++a) {
        minCorner[a] = origin[a];
        maxCorner[a] = WrapAdd(origin[a], size[a]);
    }
    words.swap(fresh);
    return 0;
}

bool Bitmask3D::Contains(const std::int32_t p[3]) const {
    for (int a = 0; a < 3; ++a)
        if (p[a] < minCorner[a] || std::int64_t(p[a]) > std::int64_t(maxCorner[a]) - 1) return false;
    return true;
}

std::int64_t Bitmask3D::BitOf(const std::int32_t p[3]) const {
    const std::int64_t dx = WrapSub(maxCorner[0], minCorner[0]);
    const std::int64_t dy = WrapSub(maxCorner[1], minCorner[1]);
    return ((std::int64_t(WrapSub(p[2], minCorner[2])) * dy + WrapSub(p[1], minCorner[1])) * dx) +
           WrapSub(p[0], minCorner[0]);
}

bool Bitmask3D::Get(const std::int32_t p[3]) const {
    if (!Contains(p)) return false;
    const auto bit = std::uint64_t(BitOf(p));
    if (bit / 64 >= words.size()) return false;
    return (words[bit / 64] >> (bit % 64)) & 1u;
}

void Bitmask3D::Set(const std::int32_t p[3]) {
    if (!Contains(p)) return;
    const auto bit = std::uint64_t(BitOf(p));
    if (bit / 64 >= words.size()) return;
    words[bit / 64] |= std::uint64_t(1) << (bit % 64);
}
