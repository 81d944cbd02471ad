// ETC2 punch-through-alpha block encoder.

#include "Core/Image/ETC2Codec.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace yq {

namespace {

// Encodes 4x4 pixel blocks into ETC2 blocks by trying candidates and keeping the one with the
// lowest sum of absolute channel differences. The image function copies out each block and passes
// it to CompressETC2PunchThroughBlock, which runs the differential pass, then the T pass and, with
// enough effort, the H pass. The passes share one ETC2BlockResult: each overwrites its bytes when
// it finds a strictly smaller error, so on a tie the earlier pass wins. PaintPixels does the
// matching for all three, and WriteCodes stores the pixel codes.
constexpr int kModifiers[8][2] = {{2, 8}, {5, 17}, {9, 29}, {13, 42}, {18, 60}, {24, 80}, {33, 106}, {47, 183}};
// Pixel code of each modifier position (-large, -small, +small, +large).
constexpr uint32_t kPositionCode[4] = {3, 2, 0, 1};
// Must stay in ascending order: GatherETC2BlockStats counts the entries up to the half range and
// uses that count as an index.
constexpr int kDistances[8] = {3, 6, 11, 16, 23, 32, 41, 64};
// Byte values whose mode bits make a decoder see a T or H block, by 4-bit value.
constexpr uint8_t kOverflow[16] = {4, 5, 6, 7, 12, 13, 14, 235, 20, 21, 242, 243, 28, 249, 250, 251};
constexpr uint32_t kTransparentCode = 2;

int R(uint32_t p) { return int(p & 0xFF); }
int G(uint32_t p) { return int((p >> 8) & 0xFF); }
int B(uint32_t p) { return int((p >> 16) & 0xFF); }
bool Opaque(uint32_t p) { return (p >> 24) == 0xFF; }
int Sum(uint32_t p) { return R(p) + G(p) + B(p); }

struct Etc2Rgb {
    int r, g, b;
};

int Clamp255(int v) { return std::clamp(v, 0, 255); }

// Each channel saturates on its own, so an offset near 0 or 255 can change the hue as well as the
// brightness.
Etc2Rgb Offset(const Etc2Rgb& c, int d) { return {Clamp255(c.r + d), Clamp255(c.g + d), Clamp255(c.b + d)}; }

int Error(uint32_t p, const Etc2Rgb& c) { return std::abs(R(p) - c.r) + std::abs(G(p) - c.g) + std::abs(B(p) - c.b); }

// Pixels choose the paint of lowest error (the first of equals); transparent pixels
// take code 2, which opaque pixels of such a block may not use. Returns the error
// over the opaque pixels and fills the 2-bit codes.
int PaintPixels(const uint32_t* pixels, const int* which, int count, const Etc2Rgb paints[4], const uint32_t codes[4],
                bool hasTransparent, uint32_t* outCodes) {
    int total = 0;
    for (int k = 0; k < count; ++k) {
        const int i = which[k];
        const uint32_t p = pixels[i];
        if (!Opaque(p)) {
            // Codes are stored by pixel position and not by place in the list, which lets the two
            // halves of a block be merged later. Transparent pixels add nothing to the error.
            outCodes[i] = kTransparentCode;
            continue;
        }
        int best = INT_MAX;
        uint32_t code = 0;
        for (int n = 0; n < 4; ++n) {
            // Code 2 would decode as transparent here, so an opaque pixel has three paints left to
            // choose from.
            if (hasTransparent && codes[n] == kTransparentCode)
                continue;
            const int e = Error(p, paints[n]);
            if (e < best) {
                best = e;
                code = codes[n];
            }
        }
        outCodes[i] = code;
        total += best;
    }
    return total;
}

// Pixel codes into bytes 4..7: pixel (x, y) at bit 4x + y; high bits in bytes 4-5,
// low bits in bytes 6-7.
void WriteCodes(const uint32_t codes[16], uint8_t bytes[8]) {
    uint32_t msb = 0, lsb = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const uint32_t c = codes[4 * y + x];
            // The code order runs down the columns. Pixel x = 1, y = 2 goes to bit 6, so its high
            // bit lands in byte 5 and its low bit in byte 7.
            msb |= ((c >> 1) & 1) << (4 * x + y);
            lsb |= (c & 1) << (4 * x + y);
        }
    bytes[4] = uint8_t(msb >> 8);
    bytes[5] = uint8_t(msb);
    bytes[6] = uint8_t(lsb >> 8);
    bytes[7] = uint8_t(lsb);
}

// Adds bit 3 to the upper four bits: 44 gives 2 + 1 = 3. The cap matters from 248 up, where the
// sum would be 16.
int Round4(int v) { return std::min(15, v / 16 + ((v >> 3) & 1)); }
// Multiplying by 17 repeats the four bits (13 becomes 221, or 0xDD), and dividing by 17 recovers
// them exactly. Alpha is set to 255.
uint32_t Pack4(int r, int g, int b) { return uint32_t(r * 17) | uint32_t(g * 17) << 8 | uint32_t(b * 17) << 16 | 0xFF000000u; }
Etc2Rgb Unpack(uint32_t c) { return {R(c), G(c), B(c)}; }

// Positions of the eight pixels in one half of the block, as indices 4 * y + x.
struct Half {
    int pixels[8];
    int count = 0;
};

// Tries both ways of halving the block. Each half is first painted alone for its base colours and
// modifier rows; the pairs are then compared by adding two stored errors, so no pixel is painted
// again per pair. Sets wrote when it improves the result, and leaves it untouched when no pair of
// bases can be encoded.
void DifferentialPass(const uint32_t* pixels, int effort, bool hasTransparent, ETC2BlockResult& result,
                      bool& wrote) {
    const uint32_t opaqueBit = hasTransparent ? 0 : 1;
    for (int flip = 0; flip < 2; ++flip) {
        Half halves[2];
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                // Without flip the halves lie left and right, with flip above and below.
                const int h = flip ? (y >= 2) : (x >= 2);
                halves[h].pixels[halves[h].count++] = 4 * y + x;
            }
        // Candidates and largest modifier row of each half.
        int candidates[2][3][2], candidateCount[2][3], maxRow[2];
        for (int h = 0; h < 2; ++h) {
            int brightest = -1, lo = INT_MAX, hi = INT_MIN;
            for (int k = 0; k < halves[h].count; ++k) {
                const uint32_t p = pixels[halves[h].pixels[k]];
                if (!Opaque(p))
                    continue;
                const int s = Sum(p);
                // The brightest opaque pixel supplies the base colour, the first one on a tie. A
                // half with no opaque pixel keeps -1 and falls back to black with a spread of 0.
                if (brightest < 0 || s > Sum(pixels[brightest]))
                    brightest = halves[h].pixels[k];
                lo = std::min(lo, s);
                hi = std::max(hi, s);
            }
            const uint32_t bp = brightest < 0 ? 0 : pixels[brightest];
            const int channel[3] = {R(bp), G(bp), B(bp)};
            for (int c = 0; c < 3; ++c) {
                const int v = channel[c];
                // Reduces to 5 bits, rounding by the next bit down and capping at 31. For 100 this
                // is 12 + 1 = 13; above effort 19 the truncated 12 is tried as well. For 96 both
                // agree, so the count stays 1 and no candidate is repeated.
                const int upper = std::min(31, (v >> 3) + ((v >> 2) & 1));
                candidates[h][c][0] = effort > 19 ? (v >> 3) : upper;
                candidates[h][c][1] = upper;
                candidateCount[h][c] = effort > 19 ? upper - (v >> 3) + 1 : 1;
            }
            const int spread = brightest < 0 ? 0 : ((hi - lo) >> 1) & 0xFF;
            int rows = 0;
            for (const auto& m : kModifiers)
                rows += m[1] <= spread;
            // The count of rows whose large modifier fits the spread is used as the last index, so
            // the first row beyond it is tried too. A spread of 50 covers 8, 17, 29 and 42, and
            // rows 0 to 4 are searched.
            maxRow[h] = effort > 90 ? 7 : std::min(rows, 7);
        }

        // Errors of each half per base candidate and row, computed once.
        struct Eval {
            // Just the codes at this half's own positions are filled in; the other eight stay
            // unset.
            int error;
            uint32_t codes[16];
        };
        // Two candidates in each of three channels give at most 8 bases. Entries past baseCount or
        // maxRow are not filled, so the loops below keep to the same limits.
        Eval evals[2][8][8];
        int bases[2][8][3];
        int baseCount[2] = {0, 0};
        for (int h = 0; h < 2; ++h)
            for (int ir = 0; ir < candidateCount[h][0]; ++ir)
                for (int ig = 0; ig < candidateCount[h][1]; ++ig)
                    for (int ib = 0; ib < candidateCount[h][2]; ++ib) {
                        const int n = baseCount[h]++;
                        int* base = bases[h][n];
                        base[0] = candidates[h][0][ir];
                        base[1] = candidates[h][1][ig];
                        base[2] = candidates[h][2][ib];
                        // Expands 5 bits to 8 as the decoder does, so the error is measured
                        // against decoded colours.
                        const Etc2Rgb colour{(base[0] << 3) | (base[0] >> 2), (base[1] << 3) | (base[1] >> 2),
                                         (base[2] << 3) | (base[2] >> 2)};
                        for (int row = 0; row <= maxRow[h]; ++row) {
                            // In a block with transparency the small modifier is zero, which makes
                            // code 0 the base colour itself; code 2 is the transparent one.
                            const int small = hasTransparent ? 0 : kModifiers[row][0];
                            const int large = kModifiers[row][1];
                            const Etc2Rgb paints[4] = {Offset(colour, -large), Offset(colour, -small),
                                                   Offset(colour, small), Offset(colour, large)};
                            Eval& e = evals[h][n][row];
                            e.error = PaintPixels(pixels, halves[h].pixels, halves[h].count, paints, kPositionCode,
                                                  hasTransparent, e.codes);
                        }
                    }

        for (int n0 = 0; n0 < baseCount[0]; ++n0)
            for (int n1 = 0; n1 < baseCount[1]; ++n1) {
                int diff[3];
                bool ok = true;
                for (int c = 0; c < 3; ++c) {
                    diff[c] = bases[1][n1][c] - bases[0][n0][c];
                    // The second base is stored as a signed 3-bit difference from the first. Bases
                    // 20 and 25 differ by 5, so that pair is skipped.
                    ok = ok && diff[c] >= -4 && diff[c] <= 3;
                }
                if (!ok)
                    continue;
                for (int r0 = 0; r0 <= maxRow[0]; ++r0)
                    for (int r1 = 0; r1 <= maxRow[1]; ++r1) {
                        const Eval& a = evals[0][n0][r0];
                        const Eval& b = evals[1][n1][r1];
                        const int error = a.error + b.error;
                        if (error >= result.error)
                            continue;
                        result.error = error;
                        wrote = true;
                        uint32_t codes[16];
                        // Each half supplies the codes at its own positions, and together they
                        // fill all 16.
                        for (int k = 0; k < 8; ++k) {
                            codes[halves[0].pixels[k]] = a.codes[halves[0].pixels[k]];
                            codes[halves[1].pixels[k]] = b.codes[halves[1].pixels[k]];
                        }
                        for (int c = 0; c < 3; ++c)
                            result.bytes[c] = uint8_t(bases[0][n0][c] << 3 | (diff[c] & 7));
                        result.bytes[3] = uint8_t(r0 << 5 | r1 << 2 | int(opaqueBit) << 1 | flip);
                        WriteCodes(codes, result.bytes);
                    }
            }
    }
}

// One colour stands alone and the other is used plain and shifted up and down by the distance. The
// pairs come from the darkest and the brightest opaque pixel; above effort 49 neighbouring colours
// and all eight distances are tried instead of the window chosen from the statistics.
void TPass(const uint32_t* pixels, int effort, const ETC2BlockStats& stats, ETC2BlockResult& result) {
    static constexpr int kAll[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    static constexpr uint32_t kCodes[4] = {0, 1, 2, 3};
    const bool hasTransparent = stats.hasTransparent != 0;
    const uint32_t a = Pack4(Round4(R(stats.darkest)), Round4(G(stats.darkest)), Round4(B(stats.darkest)));
    const uint32_t b = Pack4(Round4(R(stats.brightest)), Round4(G(stats.brightest)), Round4(B(stats.brightest)));
    uint32_t pairs[64][2];
    int pairCount = 1, first = stats.firstDistance, last = stats.lastDistance;
    if (effort > 49) {
        pairCount = MakeColourPairCandidates(a, b, pairs);
        first = 0;
        last = 8;
    } else {
        pairs[0][0] = a;
        pairs[0][1] = b;
    }
    // The two colours are not interchangeable in this mode, so each takes a turn as the single
    // one.
    for (int role = 0; role < 2; ++role)
        for (int p = 0; p < pairCount; ++p)
            for (int i = first; i < last; ++i) {
                const uint32_t single = pairs[p][role], other = pairs[p][1 - role];
                const Etc2Rgb s = Unpack(single), o = Unpack(other);
                const int d = kDistances[i];
                // The order is that of the pixel codes. The plain second colour is code 2, so it
                // is lost to opaque pixels when the block has transparency.
                const Etc2Rgb paints[4] = {s, Offset(o, d), o, Offset(o, -d)};
                uint32_t codes[16];
                const int error = PaintPixels(pixels, kAll, 16, paints, kCodes, hasTransparent, codes);
                if (error >= result.error)
                    continue;
                result.error = error;
                const int sr = s.r / 17, sg = s.g / 17, sb = s.b / 17, orr = o.r / 17, og = o.g / 17, ob = o.b / 17;
                // Red goes through the table because its byte must also carry the mode; the
                // remaining channels are stored as plain 4-bit values.
                result.bytes[0] = kOverflow[sr];
                result.bytes[1] = uint8_t(sg << 4 | sb);
                result.bytes[2] = uint8_t(orr << 4 | og);
                // The distance index is split around the opaque bit: index 5 puts 2 in bits 2 and
                // 3, and 1 in bit 0.
                result.bytes[3] = uint8_t(ob << 4 | (i >> 1) << 2 | (hasTransparent ? 0 : 1) << 1 | (i & 1));
                WriteCodes(codes, result.bytes);
            }
}

// Uses two colours, each shifted up and down by the distance, with neither available plain. They
// play equal roles, so there is no loop over roles; their order carries one bit of the distance
// index instead.
void HPass(const uint32_t* pixels, int effort, const ETC2BlockStats& stats, ETC2BlockResult& result) {
    static constexpr int kAll[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    static constexpr uint32_t kCodes[4] = {0, 1, 2, 3};
    const bool hasTransparent = stats.hasTransparent != 0;
    const uint32_t dColour =
        Pack4(Round4(R(stats.brightest)), Round4(G(stats.brightest)), Round4(B(stats.brightest)));
    const uint32_t eColour = Pack4(Round4(R(stats.darkest)), Round4(G(stats.darkest)), Round4(B(stats.darkest)));
    uint32_t pairs[64][2];
    int pairCount = 1, first = stats.firstDistance, last = stats.lastDistance;
    if (effort > 59) {
        pairCount = MakeColourPairCandidates(dColour, eColour, pairs);
        first = 0;
        last = 8;
    } else {
        pairs[0][0] = dColour;
        pairs[0][1] = eColour;
    }
    for (int p = 0; p < pairCount; ++p)
        for (int i = first; i < last; ++i) {
            // Working copies, so a swap for one distance does not carry over to the next.
            uint32_t c1 = pairs[p][0], c2 = pairs[p][1];
            const uint32_t v1 = c1 & 0xFFFFFF, v2 = c2 & 0xFFFFFF;
            // Compares as red, then green, then blue, which needs red in the high bits; in the
            // pixel word it is in the low ones.
            const uint32_t key1 = uint32_t(R(v1)) << 16 | uint32_t(G(v1)) << 8 | uint32_t(B(v1));
            const uint32_t key2 = uint32_t(R(v2)) << 16 | uint32_t(G(v2)) << 8 | uint32_t(B(v2));
            // The decoder reads the distance index's lowest bit from the colour order.
            if ((key2 < key1) != ((i & 1) != 0))
                std::swap(c1, c2);
            const Etc2Rgb f = Unpack(c1), s = Unpack(c2);
            const int d = kDistances[i];
            const Etc2Rgb paints[4] = {Offset(f, d), Offset(f, -d), Offset(s, d), Offset(s, -d)};
            uint32_t codes[16];
            const int error = PaintPixels(pixels, kAll, 16, paints, kCodes, hasTransparent, codes);
            if (error >= result.error)
                continue;
            result.error = error;
            const int r1 = f.r / 17, g1 = f.g / 17, b1 = f.b / 17, r2 = s.r / 17, g2 = s.g / 17, b2 = s.b / 17;
            const int g1a = g1 >> 1;                          // bits 58..56: the red difference
            const int dR = g1a >= 4 ? g1a - 8 : g1a;          // as a signed 3-bit value
            // The green channel has to overflow to select this mode, but red must not, or the
            // block would be read as T. With r1 = 1 and g1 = 8 the difference is -4 and the sum
            // -3, so the top bit is set, the base becomes 17 and the sum 13.
            const int top = (r1 + dR < 0 || r1 + dR > 31) ? 1 : 0;
            result.bytes[0] = uint8_t(top << 7 | r1 << 3 | g1a);
            result.bytes[1] = kOverflow[(g1 & 1) * 8 + (b1 >> 1)];
            result.bytes[2] = uint8_t((b1 & 1) << 7 | r2 << 3 | g2 >> 1);
            result.bytes[3] =
                uint8_t((g2 & 1) << 7 | b2 << 3 | (i >> 2) << 2 | (hasTransparent ? 0 : 1) << 1 | ((i >> 1) & 1));
            WriteCodes(codes, result.bytes);
        }
}

} // namespace

// A block with no opaque pixel yields 0 for both outputs.
void FindExtremeColours(const uint32_t pixels[16], uint32_t& brightest, uint32_t& darkest) {
    int hi = -1, lo = INT_MAX;
    brightest = darkest = 0;
    for (int i = 0; i < 16; ++i) {
        if (!Opaque(pixels[i]))
            continue;
        const int s = Sum(pixels[i]);
        if (s > hi) {
            hi = s;
            brightest = pixels[i];
        }
        if (s < lo) {
            lo = s;
            darkest = pixels[i];
        }
    }
}

// Collects what the T and H passes start from: the two extreme colours and a window of three
// distances suited to the contrast.
ETC2BlockStats GatherETC2BlockStats(const uint32_t pixels[16]) {
    ETC2BlockStats s;
    int lo = 255, hi = 0;
    bool any = false;
    for (int i = 0; i < 16; ++i) {
        const uint32_t p = pixels[i];
        if (!Opaque(p)) {
            s.hasTransparent = 1;
            continue;
        }
        const int grey = Sum(p) / 3;
        lo = std::min(lo, grey);
        hi = std::max(hi, grey);
        any = true;
    }
    if (!any)
        lo = hi = 0;
    s.lowestGrey = uint8_t(lo);
    s.highestGrey = uint8_t(hi);
    s.greyHalfRange = uint8_t((hi - lo) >> 1);
    // The count is the index of the first distance above the half range. A half range of 20 covers
    // 3, 6, 11 and 16, so indices 4 to 6 are tried; one of 50 counts 7, and the window is held at
    // 5 to 7 so that it stays inside the table.
    int d0 = 0;
    for (int d : kDistances)
        d0 += d <= s.greyHalfRange;
    d0 = std::min(d0, 8);
    if (d0 >= 6) {
        s.firstDistance = 5;
        s.lastDistance = 8;
    } else {
        s.firstDistance = uint8_t(d0);
        s.lastDistance = uint8_t(d0 + 3);
    }
    FindExtremeColours(pixels, s.brightest, s.darkest);
    return s;
}

// Combines each channel with its next higher 4-bit level. A channel at 0 or 15 has one choice, so
// six channels between them give 2^6 = 64 pairs, which is what out must hold. The unchanged levels
// come first and therefore win ties.
int MakeColourPairCandidates(uint32_t a, uint32_t b, uint32_t out[64][2]) {
    const int v[6] = {R(a) / 17, G(a) / 17, B(a) / 17, R(b) / 17, G(b) / 17, B(b) / 17};
    int lo[6], hi[6];
    for (int c = 0; c < 6; ++c) {
        lo[c] = v[c];
        hi[c] = v[c] != 0 ? std::min(v[c] + 1, 15) : v[c];
    }
    int n = 0;
    for (int ar = lo[0]; ar <= hi[0]; ++ar)
        for (int ag = lo[1]; ag <= hi[1]; ++ag)
            for (int ab = lo[2]; ab <= hi[2]; ++ab)
                for (int br = lo[3]; br <= hi[3]; ++br)
                    for (int bg = lo[4]; bg <= hi[4]; ++bg)
                        for (int bb = lo[5]; bb <= hi[5]; ++bb) {
                            out[n][0] = Pack4(ar, ag, ab);
                            out[n][1] = Pack4(br, bg, bb);
                            ++n;
                        }
    return n;
}

void CompressETC2PunchThroughBlock(const uint32_t pixels[16], int effort, ETC2BlockResult& result) {
    bool hasTransparent = false;
    for (int i = 0; i < 16; ++i)
        hasTransparent = hasTransparent || !Opaque(pixels[i]);
    bool wrote = false;
    DifferentialPass(pixels, effort, hasTransparent, result, wrote);
    // At low effort the differential block is enough. If no pair of bases could be encoded, the T
    // pass still has to run to produce a block.
    if (effort < 10 && wrote)
        return;
    const ETC2BlockStats stats = GatherETC2BlockStats(pixels);
    TPass(pixels, effort, stats, result);
    if (effort > 20)
        HPass(pixels, effort, stats, result);
}

int CompressETC2PunchThroughImage(int width, int height, std::span<const uint32_t> pixels,
                                  std::span<uint8_t> blocks, int effort) {
    if (width < 0 || height < 0 || width % 4 != 0 || height % 4 != 0)
        return -1;
    // Sizes are computed in 64 bits, because width times height can exceed the range of int.
    const uint64_t bw = uint64_t(width) / 4, bh = uint64_t(height) / 4;
    if (pixels.size() < uint64_t(width) * uint64_t(height) || blocks.size() < bw * bh * 8)
        return -1;
    uint32_t block[16];
    for (uint64_t by = 0; by < bh; ++by)
        for (uint64_t bx = 0; bx < bw; ++bx) {
            for (uint64_t r = 0; r < 4; ++r)
                std::memcpy(block + 4 * r, pixels.data() + (4 * by + r) * uint64_t(width) + 4 * bx, 16);
            // A fresh result for each block resets the error to its largest value; a reused one
            // would reject blocks worse than the previous one's best.
            ETC2BlockResult result;
            CompressETC2PunchThroughBlock(block, effort, result);
            std::memcpy(blocks.data() + (by * bw + bx) * 8, result.bytes, 8);
        }
    return height;
}

} // namespace yq
