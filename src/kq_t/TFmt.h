#pragma once
// TFmt: legacy text formatting into a ring of 65,536 bytes.
//
// Every formatter returns a NUL-terminated C string carved from the ring. Nothing is
// freed: a result is a short-lived view that the caller uses at once (hands it to the
// legacy log stream, or joins it with Cat2..Cat8 in the same expression).
//
// Threads: each thread formats into a ring of its own, so a result handed out on one
// thread is only ever overwritten by that thread's own later requests. Within one
// thread a result stays intact for at least (65,536 - its slot - the largest request
// made in between) bytes of further requests.
//
// Integer formatters share (w, f, s): minimum width (<= 0: no padding), fill
// character whose sign selects the alignment ('0' or ' '; '0' puts zeros between
// a minus sign and the digits), thousands separator (0: no grouping).
//
// Requests that cannot fit the ring are cut: joins and repeats stop at 65,535
// characters, fixed-size conversions never run past their slot.

#include <cstdint>

namespace yq {
template <class T>
struct TVector2;
template <class T>
struct TVector3;
} // namespace yq

namespace TFmt {

inline constexpr int kRingSize = 65536;

// n raw bytes of the calling thread's ring; null for n < 0 (which also moves the
// position back by |n|, not below 0) or for n larger than the ring.
char* Alloc(int n);

const char* Repeat(int c, int n);
const char* Dup(const char* text);
const char* Cat2(const char* a, const char* b);
const char* Cat3(const char* a, const char* b, const char* c);
const char* Cat4(const char* a, const char* b, const char* c, const char* d);
const char* Cat5(const char* a, const char* b, const char* c, const char* d, const char* e);
const char* Cat6(const char* a, const char* b, const char* c, const char* d, const char* e,
                 const char* f);
const char* Cat7(const char* a, const char* b, const char* c, const char* d, const char* e,
                 const char* f, const char* g);
const char* Cat8(const char* a, const char* b, const char* c, const char* d, const char* e,
                 const char* f, const char* g, const char* h);
// The text followed by one backspace per character (console progress counters).
const char* Transient(const char* text);

const char* Float6(float x);
const char* Float(float x, std::uint32_t precision, bool exponent);
const char* Double(double x, std::uint32_t precision, bool exponent);

const char* Int8(std::int8_t v, int w = 0, int f = '0', int s = 0);
const char* UInt8(std::uint8_t v, int w = 0, int f = '0', int s = 0);
const char* UInt16(std::uint16_t v, int w = 0, int f = '0', int s = 0);
const char* Int(std::int32_t v, int w = 0, int f = '0', int s = 0);
const char* UInt(std::uint32_t v, int w = 0, int f = '0', int s = 0);
const char* Int64(std::int64_t v, int w = 0, int f = '0', int s = 0);
const char* UInt64(std::uint64_t v, int w = 0, int f = '0', int s = 0);

// Points for logs and debug output: "(x,y)" in signed decimals, followed by a line
// feed when asked.
const char* Point2i(const yq::TVector2<std::int32_t>& p, bool newline);
// x, separator, y, separator, z with `precision` digits after the point ("%.*f", or
// "%.*e" in exponent form; precision is limited to 60, and a negative one gives six
// digits as in C), inside "(" and ")" when
// asked, followed by a line feed when asked.
const char* Point3f(const yq::TVector3<float>& p, bool newline, int precision, bool exponent, bool parentheses,
                    const char* separator);

// Clock-style duration: [hours:][minutes:]seconds[.fraction].
const char* Duration(float seconds, int fractionDigits, int hoursWidth, int minutesWidth);
// `digits` hexadecimal digits of `bytes` read as a little-endian number (< 0: 2 x count).
const char* Hex(const void* bytes, int byteCount, int digits, bool lowerCase);
// 8 x count binary digits, most significant first, `sep` between groups of `group` bits
// counted from the least significant bit.
const char* Bits(const void* bytes, int byteCount, int group, char sep);

// The calling thread's ring: its start and the offset of the next slot. For tests
// and diagnostics.
const char* RingBase();
int RingPosition();
void SetRingPosition(int position);

} // namespace TFmt
