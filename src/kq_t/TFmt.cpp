/*
 * Formats numbers, points, durations and raw bytes as C strings in a fixed per-thread ring, and
 * joins such strings. Take hands out the slots in sequence and starts again at the ring's
 * beginning, over older results, when a request does not fit before the end. Integer formatters go
 * through Signed or Unsigned, which let Grouped write the digits and Pad copy them into a second
 * slot when the width calls for it. Duration builds its pieces as ring strings too, so one call
 * can use up several slots. Results live in thread-local storage and must not be used after their
 * thread has ended.
 */
#include "kq_t/TFmt.h"

#include "Core/Script/Math/TVector2.h"
#include "Core/Script/Math/TVector3.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>

namespace TFmt {
namespace {

struct Ring {
    char bytes[kRingSize];
    // Offset of the first byte not yet handed out, 0 to kRingSize inclusive; at kRingSize the next
    // non-empty request wraps.
    int position = 0;
};

// One ring per thread: a result can only be overwritten by its own thread's later
// requests, never by another thread that happens to format at the same moment.
thread_local Ring tRing;

// Takes a slot of n bytes (0 <= n <= ring size).
char* Take(int n) {
    Ring& r = tRing;
    // A slot is contiguous, so the bytes left at the end are skipped rather than split: at
    // position 65,530 a request for 12 exceeds the limit of 65,524 and gets offset 0, leaving the
    // position at 12.
    int start = (r.position > kRingSize - n) ? 0 : r.position;
    r.position = start + n;
    return r.bytes + start;
}

// Longest text a slot can hold, with one byte kept for the terminator.
constexpr int kMaxText = kRingSize - 1;

// Lets null stand for empty text, since strlen and memcpy must not be given a null pointer.
const char* Safe(const char* s) { return s ? s : ""; }

// Measures all parts before taking the slot, so the result uses one slot of exactly the needed
// size. Parts may be ring strings themselves, as long as they are still intact when the copy is
// made.
const char* Join(std::initializer_list<const char*> parts) {
    std::int64_t total = 0;
    for (const char* p : parts) total += std::strlen(Safe(p));
    // Longer joins than the ring can hold are cut at its size.
    const int len = int(std::min<std::int64_t>(total, kMaxText));
    char* out = Take(len + 1);
    int at = 0;
    for (const char* p : parts) {
        const char* s = Safe(p);
        // Once the cut length is reached, n becomes 0 and the remaining parts add nothing.
        const int n = std::min<int>(int(std::strlen(s)), len - at);
        std::memcpy(out + at, s, std::size_t(n));
        at += n;
    }
    out[at] = '\0';
    return out;
}

// Pads `text` (length len) into a second slot as the integer formatters do.
const char* Pad(const char* text, int w, int f, bool negative) {
    const int len = int(std::strlen(text));
    // Text that already fills the width is returned as it is, without a second slot; padding never
    // shortens a number.
    if (w <= 0 || len >= w) return text;
    // Keeps w + 2 within the ring, which Take requires.
    w = std::min(w, kRingSize - 2);
    char* out = Take(std::max(16, w + 2));
    std::memset(out, std::abs(f), std::size_t(w));
    out[w] = '\0';
    // Zeros go between the sign and the digits: "-42" at width 6 puts '-' at offset 0 and "42" at
    // offset 4, giving "-00042". The text must start with the minus sign here, because text + 1
    // skips it.
    if (negative && f == '0') {
        out[0] = '-';
        std::memcpy(out + w - (len - 1), text + 1, std::size_t(len - 1));
    } else if (f > 0) {
        std::memcpy(out + w - len, text, std::size_t(len) + 1);
    } else {
        std::memcpy(out, text, std::size_t(len) + 1);
    }
    return out;
}

// Decimal text of a value with magnitude m (v < 0 when negative), grouped in thousands
// with separator s when s is not 0, at most `maxGroups` groups (the leading group takes
// the digits beyond them). `isMin` marks the most negative value of the type, which is
// written in full plain decimal. The text is built in a local buffer that holds the
// longest 64-bit form and copied into the `size`-byte slot, cut to fit (the callers'
// slots hold every value of their types).
void Grouped(char* out, int size, bool negative, std::uint64_t m, int s, bool isMin,
             int maxGroups) {
    char reversed[48]; // "-18,446,744,073,709,551,615" needs 27
    int n = 0;
    int digits = 0;
    std::uint64_t rest = m;
    // Counts on a copy, as m is consumed later; the do loop gives zero its one digit.
    do {
        digits += 1;
        rest /= 10;
    } while (rest);
    // One separator fewer than there are groups: 1234567 has 7 digits, so (7 - 1) / 3 = 2
    // separators and "1,234,567". A lower maxGroups leaves the surplus digits together in front.
    const int separators =
        (s == 0 || isMin || m < 1000) ? 0 : std::min(std::max(maxGroups, 1) - 1, (digits - 1) / 3);
    int placed = 0;
    // Digits come out least significant first, so groups are counted from the right; the copy
    // below turns the text round.
    for (int i = 0; i < digits; ++i) {
        if (i > 0 && i % 3 == 0 && placed < separators) {
            reversed[n++] = char(s);
            ++placed;
        }
        reversed[n++] = char('0' + m % 10);
        m /= 10;
    }
    if (negative) reversed[n++] = '-';
    // The copy starts at the most significant end, so a slot that is too small would lose the last
    // digits.
    const int keep = std::min(n, std::max(size - 1, 0));
    for (int i = 0; i < keep; ++i) out[i] = reversed[n - 1 - i];
    if (size > 0) out[keep] = '\0';
}

// A separator selects the larger slot. The value equal to minValue gets no separators: as an Int
// with ',' the lowest value gives "-2147483648", the next one "-2,147,483,647".
const char* Signed(std::int64_t v, int w, int f, int s, int slotPlain, int slotGrouped,
                   std::int64_t minValue, int maxGroups, bool negativeForPad) {
    const int size = s ? slotGrouped : slotPlain;
    char* out = Take(size);
    const bool neg = v < 0;
    // Negating in unsigned arithmetic also gives the right magnitude for the lowest 64-bit value,
    // whose signed negation would overflow.
    const std::uint64_t m = neg ? 0 - std::uint64_t(v) : std::uint64_t(v);
    Grouped(out, size, neg, m, s, v == minValue, maxGroups);
    return Pad(out, w, f, negativeForPad);
}

const char* Unsigned(std::uint64_t v, int w, int f, int s, int slotPlain, int slotGrouped,
                     int maxGroups) {
    const int size = s ? slotGrouped : slotPlain;
    char* out = Take(size);
    Grouped(out, size, false, v, s, false, maxGroups);
    return Pad(out, w, f, false);
}

} // namespace

// A negative n hands back the latest bytes for reuse: from position 100, -30 leads to 70 and -200
// to 0. Strings in the returned range are overwritten by the next requests.
char* Alloc(int n) {
    if (n < 0) {
        Ring& r = tRing;
        if (r.position > 0) {
            // Widened first, because the lowest int has no positive counterpart.
            const std::int64_t back = -std::int64_t(n);
            r.position = int(std::max<std::int64_t>(0, r.position - back));
        }
        return nullptr;
    }
    if (n > kRingSize) return nullptr;
    return Take(n);
}

const char* Repeat(int c, int n) {
    n = std::clamp(n, 0, kMaxText);
    char* out = Take(n + 1);
    std::memset(out, c & 0xFF, std::size_t(n));
    out[n] = '\0';
    return out;
}

// Dup and the Cat functions share Join's rules: null parts count as empty, and the result is a
// fresh copy.
const char* Dup(const char* text) { return Join({text}); }
const char* Cat2(const char* a, const char* b) { return Join({a, b}); }
const char* Cat3(const char* a, const char* b, const char* c) { return Join({a, b, c}); }
const char* Cat4(const char* a, const char* b, const char* c, const char* d) {
    return Join({a, b, c, d});
}
const char* Cat5(const char* a, const char* b, const char* c, const char* d, const char* e) {
    return Join({a, b, c, d, e});
}
const char* Cat6(const char* a, const char* b, const char* c, const char* d, const char* e,
                 const char* f) {
    return Join({a, b, c, d, e, f});
}
const char* Cat7(const char* a, const char* b, const char* c, const char* d, const char* e,
                 const char* f, const char* g) {
    return Join({a, b, c, d, e, f, g});
}
const char* Cat8(const char* a, const char* b, const char* c, const char* d, const char* e,
                 const char* f, const char* g, const char* h) {
    return Join({a, b, c, d, e, f, g, h});
}

const char* Transient(const char* text) {
    const char* s = Safe(text);
    // Half the maximum, as each character needs a backspace too: 2 * 32,767 + 1 bytes still fit
    // the ring.
    const int len = int(std::min<std::size_t>(std::strlen(s), kMaxText / 2));
    char* out = Take(2 * len + 1);
    std::memcpy(out, s, std::size_t(len));
    std::memset(out + len, '\b', std::size_t(len));
    out[2 * len] = '\0';
    return out;
}

const char* Float6(float x) {
    // The longest finite value needs 48 bytes: sign, 39 digits, point, 6 decimals and terminator.
    char* out = Take(50);
    std::snprintf(out, 50, "%.6f", double(x));
    return out;
}

const char* Float(float x, std::uint32_t precision, bool exponent) {
    char* out = Take(50);
    // Limited while still unsigned, so a huge value cannot turn into a negative int, which printf
    // would treat as no precision given. Text beyond 49 characters is cut by snprintf.
    const int p = int(std::min<std::uint32_t>(precision, 60));
    std::snprintf(out, 50, exponent ? "%.*e" : "%.*f", p, double(x));
    return out;
}

const char* Double(double x, std::uint32_t precision, bool exponent) {
    // Large values in fixed form are cut as well: 1e300 has 301 digits before the point, of which
    // 99 are kept.
    char* out = Take(100);
    const int p = int(std::min<std::uint32_t>(precision, 120));
    std::snprintf(out, 100, exponent ? "%.*e" : "%.*f", p, x);
    return out;
}

const char* Point2i(const yq::Vec2i& p, bool newline) {
    char* out = Take(32);
    std::snprintf(out, 32, "(%d,%d)%s", int(p.x), int(p.y), newline ? "\n" : "");
    return out;
}

const char* Point3f(const yq::Vec3f& p, bool newline, int precision, bool exponent, bool parentheses,
                    const char* separator) {
    // A negative precision is the C formats' "none given": six digits.
    const int digits = precision < 0 ? 6 : std::min(precision, 60);
    const char* format = exponent ? "%.*e" : "%.*f";
    // A float's fixed form has at most 39 digits before the point.
    char x[112];
    // The numbers are built in local buffers, so the call takes just one ring slot, in Join.
    char y[112];
    char z[112];
    std::snprintf(x, sizeof x, format, digits, double(p.x));
    std::snprintf(y, sizeof y, format, digits, double(p.y));
    std::snprintf(z, sizeof z, format, digits, double(p.z));
    const char* sep = Safe(separator);
    return Join({parentheses ? "(" : "", x, sep, y, sep, z, parentheses ? ")" : "", newline ? "\n" : ""});
}

const char* Int8(std::int8_t v, int w, int f, int s) {
    // No 8-bit value reaches 1000, so the separator only changes the slot size.
    return Signed(v, w, f, 0, s ? 15 : 12, s ? 15 : 12, std::numeric_limits<std::int64_t>::min(),
                  1, v < 0);
}
const char* UInt8(std::uint8_t v, int w, int f, int s) {
    return Unsigned(v, w, f, 0, s ? 15 : 12, s ? 15 : 12, 1);
}
// At most 65,535, hence two groups.
const char* UInt16(std::uint16_t v, int w, int f, int s) {
    return Unsigned(v, w, f, s, 12, 15, 2);
}
const char* Int(std::int32_t v, int w, int f, int s) {
    return Signed(v, w, f, s, 12, 15, std::numeric_limits<std::int32_t>::min(), 4, v < 0);
}
const char* UInt(std::uint32_t v, int w, int f, int s) { return Unsigned(v, w, f, s, 12, 15, 4); }
const char* Int64(std::int64_t v, int w, int f, int s) {
    return Signed(v, w, f, s, 22, 28, std::numeric_limits<std::int64_t>::min(), 7, v < 0);
}
const char* UInt64(std::uint64_t v, int w, int f, int s) { return Unsigned(v, w, f, s, 22, 28, 7); }

// Example: 3725.5 with 2 fraction digits and both widths 2 gives s = 3725, then hours 1, minutes
// 62 % 60 = 2, seconds 5 and fraction 50, joined as "01:02:05.50".
const char* Duration(float seconds, int fractionDigits, int hoursWidth, int minutesWidth) {
    const float x = seconds;
    // Truncate toward zero, saturating values beyond the 32-bit range.
    const std::int32_t s = (x >= 2147483647.0f)    ? std::numeric_limits<std::int32_t>::max()
                           : (x <= -2147483648.0f) ? std::numeric_limits<std::int32_t>::min()
                           : (x != x)              ? 0
                                                   : std::int32_t(x);
    // 64 bits wide, so the magnitude of the lowest 32-bit value fits.
    const std::int64_t a = s < 0 ? -std::int64_t(s) : std::int64_t(s);

    const char* fraction = "";
    if (fractionDigits >= 1) {
        const int d = std::min(fractionDigits, 9); // beyond 9 digits no longer fits 32 bits
        float scale = 1.0f;
        for (int i = 0; i < d; ++i) scale *= 10.0f;
        const float frac = std::fabs(x - float(s));
        // Digits are truncated, not rounded, and zero-filled to d places: 0.0625 with 4 digits
        // becomes 625 and then ".0625".
        fraction = Cat2(".", Int(std::int32_t(frac * scale), d, '0', 0));
    }
    const char* secondsPiece = Int(std::int32_t(a % 60), 2, '0', 0);
    // Behind an hours field the minutes take two digits, whatever minutesWidth says.
    const int minutesW = hoursWidth >= 1 ? 2 : minutesWidth;
    const char* minutes = "";
    if (minutesW >= 1) minutes = Cat2(Int(std::int32_t((a / 60) % 60), minutesW, '0', 0), ":");
    const char* hours = "";
    if (hoursWidth >= 1)
        hours = Cat2(Int(s / 3600, hoursWidth, '0', 0), ":");
    else if (x < 0)
        hours = "-";
    return Cat3(hours, minutes, Cat2(secondsPiece, fraction));
}

const char* Hex(const void* bytes, int byteCount, int digits, bool lowerCase) {
    const auto* b = static_cast<const unsigned char*>(bytes);
    if (byteCount < 0) byteCount = 0;
    if (digits < 0) digits = 2 * byteCount;
    digits = std::min(digits, kMaxText);
    const char* table = lowerCase ? "0123456789abcdef" : "0123456789ABCDEF";
    char* out = Take(digits + 1);
    for (int i = 0; i < digits; ++i) {
        // c counts nibbles from the least significant one; odd c is the high half of its byte.
        // Bytes 34 12 (hex) with 4 digits give "1234", with 3 digits "234", and with 6 "001234",
        // as nibbles past the input read as zero.
        const int c = digits - 1 - i;
        const int byte = c / 2;
        int nibble = 0;
        if (byte < byteCount && b) nibble = (c & 1) ? (b[byte] >> 4) : (b[byte] & 15);
        out[i] = table[nibble];
    }
    out[digits] = '\0';
    return out;
}

const char* Bits(const void* bytes, int byteCount, int group, char sep) {
    const auto* b = static_cast<const unsigned char*>(bytes);
    if (byteCount < 0 || !b) byteCount = 0;
    // Each byte may need 8 digits and up to 8 separators, so the count stops at 4,095 bytes.
    byteCount = std::min(byteCount, kMaxText / 16);
    char* out = Take(16 * byteCount + 1);
    int at = 0;
    for (int k = 8 * byteCount - 1; k >= 0; --k) {
        out[at++] = ((b[k / 8] >> (k % 8)) & 1) ? '1' : '0';
        // Bit k is the lowest of its group here, so the separator follows it; k = 0 is left out to
        // avoid a trailing one. The byte A5 (hex) with group 4 and '_' gives "1010_0101".
        if (k != 0 && group > 0 && k % group == 0) out[at++] = sep;
    }
    out[at] = '\0';
    return out;
}

const char* RingBase() { return tRing.bytes; }
int RingPosition() { return tRing.position; }
// kRingSize itself is accepted: it stands for a full ring.
void SetRingPosition(int position) { tRing.position = std::clamp(position, 0, kRingSize); }

} // namespace TFmt
