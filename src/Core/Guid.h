#pragma once
// Guid: the engine's 128-bit identifier (assets, links, scene objects, sessions).
//
// Text form: 32 lowercase hex digits, first word then second word, most significant
// digit first. Binary form: 16 bytes, the second word little-endian then the first
// word little-endian (the 128-bit value in little-endian order).

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace yq {

class XFile;
class XNode;

struct Guid {
    std::uint64_t first = 0;   // high half: the first 16 digits of the text form
    std::uint64_t second = 0;  // low half: the last 16 digits

    constexpr Guid() = default;
    constexpr Guid(std::uint64_t firstWord, std::uint64_t secondWord)
        : first(firstWord), second(secondWord) {}

    // A new random id from the Guid engine. The engine is seeded once from the
    // operating system's random device and is shared by the process behind a
    // lock; nothing else draws from it and scripts cannot reseed it.
    static Guid Generate();

    // Parses the text form: optional leading '{', '-' anywhere skipped, hex digits
    // of either case; the walk stops after the 32nd digit (the rest is ignored).
    // Anything else before the 32nd digit, or an empty text, gives the nil Guid.
    static Guid FromString(std::string_view text);

    std::string ToString() const;

    bool IsNil() const { return first == 0 && second == 0; }

    // Binary form, exactly the 16 bytes that XFile records hold.
    std::array<std::uint8_t, 16> ToBytes() const;
    static Guid FromBytes(const std::uint8_t* bytes16);

    // Numeric order of the 128-bit value: first word, then second, unsigned.
    friend constexpr auto operator<=>(const Guid&, const Guid&) = default;
    friend constexpr bool operator==(const Guid&, const Guid&) = default;
};

// The 16-byte binary form inside an XFile record. Reading needs 8 bytes for the second
// word, then 8 for the first; each part throws "XFile: File data load failed." when
// its bytes are missing (after a short second part the second word is already stored).
void XFileWrite(XFile& file, const Guid& value);
void XFileRead(XFile& file, Guid& value);
// Two-way XNode form: the node's own value as the 32-digit text. Reading a malformed
// text gives the nil Guid.
void XSer(XNode& node, Guid& value);

struct GuidHash {
    std::size_t operator()(const Guid& g) const noexcept {
        // Shifts, the golden-ratio constant and the addition carry every bit of the first
        // word into the result; unsigned arithmetic wraps at 64 bits.
        const std::uint64_t a = g.first;
        const std::uint64_t b = g.second;
        return static_cast<std::size_t>(a ^ ((a >> 2) + 0x9E3779B97F4A7C15ull + (a << 6) + b));
    }
};

} // namespace yq

template <>
struct std::hash<yq::Guid> {
    std::size_t operator()(const yq::Guid& g) const noexcept { return yq::GuidHash{}(g); }
};
