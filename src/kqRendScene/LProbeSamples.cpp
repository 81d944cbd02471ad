/*
 * Holds the arithmetic behind light probes: packing of samples, cube shells, storage placement,
 * filter kernels, and the reconstruction of inner and diffuse samples from an outer shell. Two
 * kinds of weight are built once and shared by the process: filter records that say which samples
 * of the next larger shell feed an element, and solid-angle tables that say how much of the sphere
 * a cell covers. The reconstruction functions call Init themselves, which needs the direction set
 * to be loaded beforehand. Data then flows inward, shell by shell, within one sample buffer, so
 * the order of the shells matters. Each step decodes packed samples, sums in double precision and
 * packs the result again.
 */
#include "kqRendScene/LProbeSamples.h"

#include "kq_t/TableRandom.h"
#include "kq_t/BitfieldAdapterSelfTest.h"
#include "kq_t/TLogStream.h"
#include "kq_t/tSampleAttr/HUSet.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <numbers>
#include <vector>

namespace {

std::uint32_t EncodeField(float v, float scale, std::uint32_t top) noexcept {
    // Adding 0.5 rounds to the nearest step: 0.5 x 1023 + 0.5 = 512. Both range tests come before
    // the integer conversion, which is undefined for NaN and for values too large for the type.
    const float q = v * scale + 0.5f;
    if (!(q >= 1.0f)) return 0; // below 0 and NaN
    if (q >= float(top)) return top;
    return std::uint32_t(q);
}

void SamplesLogLine(std::uint16_t colour, const std::string& text) {
    TLogStream& s = LegacyLog();
    // The line lock is held until the function returns, so the colour change, the text and the
    // colour reset belong together.
    auto lock = s.LockLine();
    s.PutColor(colour).PutText(text.c_str()).PutColor(TLogColor::Grey);
}

struct Sum4 {
    double r = 0, g = 0, b = 0, a = 0;
    void Add(const LProbeColor& c, double w) {
        r += c.r * w;
        g += c.g * w;
        b += c.b * w;
        a += c.a * w;
    }
    LProbeColor Get(double scale = 1.0) const {
        return LProbeColor{float(r * scale), float(g * scale), float(b * scale), float(a * scale)};
    }
};

int SampleIndex(int R, int x, int y, int z) noexcept { return x + R * y + R * R * z; }

// Mean of the shell of size s of an R-probe.
std::uint32_t ShellMean(const std::uint32_t* samples, int R, int s) {
    Sum4 sum;
    int n = 0;
    ForEachShellElement(R, s, [&](int x, int y, int z) {
        sum.Add(DecodeLProbeSample(samples[SampleIndex(R, x, y, z)]), 1.0);
        ++n;
    });
    // A shell with no elements yields a zero sample instead of a division by zero.
    return EncodeLProbeSample(sum.Get(n ? 1.0 / n : 0.0));
}

// The 13-entry base of every gaussian here: an 11-tap discrete gaussian of standard
// deviation 1 with one extra entry at each end.
constexpr float kGaussBase[13] = {3e-6f,    3e-6f,    0.000229f, 0.005977f, 0.060598f, 0.24173f, 0.382925f,
                                  0.24173f, 0.060598f, 0.005977f, 0.000229f, 3e-6f,    3e-6f};

} // namespace

// ---- Packed samples -----------------------------------------------------------------

std::uint32_t EncodeLProbeSample(const LProbeColor& c) noexcept {
    // Red sits in bits 22-31, green in 12-21, blue in 2-11 and alpha in 0-1. The decoder must use
    // the same positions and scales.
    return EncodeField(c.r, 1023.0f, 1023) << 22 | EncodeField(c.g, 1023.0f, 1023) << 12 |
           EncodeField(c.b, 1023.0f, 1023) << 2 | EncodeField(c.a, 3.0f, 3);
}

LProbeColor DecodeLProbeSample(std::uint32_t s) noexcept {
    return LProbeColor{float((s >> 22) & 1023u) / 1023.0f, float((s >> 12) & 1023u) / 1023.0f,
                       float((s >> 2) & 1023u) / 1023.0f, float(s & 3u) / 3.0f};
}

// ---- Shells -----------------------------------------------------------------------------

int LProbeShellSize(int R, int x, int y, int z) noexcept {
    // In an odd cube the shell follows from the largest axis distance to the centre element: for R
    // = 7, (0, 3, 3) has distance 3 and shell 7. Coordinates just outside also work, x = -1 giving
    // shell 9, and the filter table builder relies on that.
    if (R & 1) {
        const int c = (R - 1) / 2;
        const int m = std::max({std::abs(x - c), std::abs(y - c), std::abs(z - c)});
        return 2 * m + 1;
    }
    const int d = R / 2;
    // An even cube has its centre between two elements, so the larger distance to either is taken:
    // for R = 8, v = 3 and v = 4 both give 1 (shell 2), v = 0 gives 4 (shell 8) and v = 8 gives 5
    // (shell 10).
    auto axis = [d](int v) { return std::max(std::abs(v - d), std::abs(v - d + 1)); };
    return 2 * std::max({axis(x), axis(y), axis(z)});
}

int LProbeShellCount(int s) noexcept {
    if (s <= 0) return 0;
    // Shell 1 needs its own case because the formula below would give 1 - (-1) = 2. For s = 8 that
    // formula gives 512 - 216 = 296.
    if (s == 1) return 1;
    return s * s * s - (s - 2) * (s - 2) * (s - 2);
}

// ---- Sample statuses -----------------------------------------------------------------------

_LProbeSampleStatusBT::SelfTestResult _LProbeSampleStatusBT::SelfTest(_LProbeSampleStatusBT& block) {
    constexpr int kPeriod = 4007;
    auto status = [](int index) {
        const float v = TableRandomValues[std::size_t(index)];
        return std::uint32_t(std::clamp(int(v * 16.0f), 0, 15));
    };
    SelfTestResult r;
    for (int i = 0; i < 1000; ++i) {
        // Only even rounds start from a cleared block. Odd rounds write over the previous pattern,
        // so a Set that failed to replace old bits would show up as a mismatch.
        if ((i & 1) == 0) block.Clear();
        const int start = std::abs(3 * i) % kPeriod;
        int cursor = start;
        for (int k = 0; k < 128; ++k) {
            block.Set(k, status(cursor));
            cursor = (cursor + 1) % kPeriod;
        }
        // Reading starts only after the 128 writes are done, so a write that spills into a
        // neighbouring entry is caught too. The same cursor walk regenerates the expected values,
        // which avoids storing them.
        cursor = start;
        for (int k = 0; k < 128; ++k) {
            if (block.Get(k) == status(cursor))
                ++r.matches;
            else
                ++r.mismatches;
            cursor = (cursor + 1) % kPeriod;
        }
    }
    SamplesLogLine(r.mismatches ? TLogColor::LightRed : TLogColor::Grey,
            fmt::format("_LProbeSampleStatusBT test: Tested {} writes/reads, {} fails detected.\n",
                        r.matches + r.mismatches, r.mismatches));
    return r;
}

// ---- Storage layout ----------------------------------------------------------------------------

namespace {

// Appends a region to the running total, starting in the partly used last block if it has room and
// otherwise in the next one. The total must already describe at least one block. Example: 872
// bytes after 112 start in block 1 at offset 48, take 16 bytes there, then 13 whole blocks and 24
// bytes, so the region touches 15 blocks and the total grows from 2 to 16.
StorageRegion PlaceRegion(std::uint32_t bytes, StorageRegion& total) {
    StorageRegion region;
    if (bytes == 0) return region;
    region.size = bytes;
    // Regions begin on a 4-byte boundary. A last block that is exactly full gives a fill of 64 and
    // so no first part.
    const std::uint32_t fill = (std::uint32_t(total.lastBytes) + 3u) & ~3u;
    const std::uint32_t firstPart = std::min<std::uint32_t>(bytes, fill >= 64 ? 0 : 64 - fill);
    const std::uint16_t currentBlock = std::uint16_t(total.firstBlock + total.blockCount - 1);
    const bool startsInCurrent = firstPart > 0;
    if (startsInCurrent) {
        region.firstBlock = currentBlock;
        region.offset = std::uint8_t(fill);
        region.firstBytes = std::uint8_t(firstPart);
    } else {
        region.firstBlock = std::uint16_t(currentBlock + 1);
        region.offset = 0;
        region.firstBytes = std::uint8_t(std::min<std::uint32_t>(bytes, 64));
    }
    const std::uint32_t rest = bytes - region.firstBytes;
    const std::uint32_t whole = rest / 64, remainder = rest % 64;
    region.blockCount = std::uint16_t((region.firstBytes > 0 ? 1 : 0) + whole + (remainder ? 1 : 0));
    // A tail that ends exactly on a block boundary is recorded as 64, not 0. A region that fits in
    // its first block ends with that first part.
    region.lastBytes = std::uint8_t(remainder ? remainder : (whole ? 64 : region.firstBytes));

    total.size += bytes;
    // A block shared with the previous region is already in the total and must not be counted
    // twice.
    total.blockCount = std::uint16_t(total.blockCount + region.blockCount - (startsInCurrent ? 1 : 0));
    const bool withinStart = startsInCurrent && region.blockCount == 1;
    // The region's lastBytes is a length within its last block, while the total needs the end
    // position there. The two differ only when the region starts and ends in the shared block: 8
    // bytes placed at fill 48 end at 56.
    total.lastBytes = std::uint8_t(region.lastBytes + (withinStart ? fill : 0));
    if (total.blockCount == 1) total.firstBytes = total.lastBytes;
    return region;
}

} // namespace

StorageRegion PlaceStateRegion(std::uint32_t samples, StorageRegion& total) {
    // Eight sample states share a 32-bit word, and the count is rounded up to whole words: 218
    // samples take 28 words, or 112 bytes.
    return PlaceRegion((samples + 7u) / 8u * 4u, total);
}

StorageRegion PlaceDataRegion(std::uint32_t samples, StorageRegion& total) { return PlaceRegion(samples * 4u, total); }

// Bit 0 of the code selects full storage, bits 1-3 hold the specular resolution minus 2 and bits
// 4-5 the diffuse resolution minus 1. A specular field of 0 gives an empty layout.
ProbeStorageLayout ProbeStorageLayout::Make(std::uint32_t code) {
    ProbeStorageLayout l;
    const std::uint32_t specCode = (code >> 1) & 7u;
    if (specCode == 0) return l;
    const bool full = (code & 1u) != 0;
    const std::uint32_t R = specCode + 2;
    const std::uint32_t diffCode = (code >> 4) & 3u;
    // The total starts as one block with no bytes used, so the first region is placed at block 0,
    // offset 0.
    l.total.firstBlock = 0;
    l.total.blockCount = 1;
    l.total.blockSize = 64;
    // Compact storage keeps the outer shell only: 343 - 125 = 218 samples for R = 7, against 343
    // when full.
    const std::uint32_t specSamples = full ? R * R * R : R * R * R - (R - 2) * (R - 2) * (R - 2);
    l.specStates = PlaceStateRegion(specSamples, l.total);
    l.specData = PlaceDataRegion(specSamples, l.total);
    // Diffuse samples are laid out only in full storage; a compact code ignores its diffuse bits.
    if (full && diffCode != 0) {
        const std::uint32_t D = diffCode + 1;
        l.diffStates = PlaceStateRegion(D * D * D, l.total);
        l.diffData = PlaceDataRegion(D * D * D, l.total);
    }
    if (l.total.lastBytes == 0 && l.total.blockCount > 0) --l.total.blockCount;
    return l;
}

std::string StorageRegion::Describe(bool newline) const {
    std::string s = fmt::format("From bt[{}] @{}({}B, {}B left)", firstBlock, offset, firstBytes,
                                64 - int(firstBytes) - int(offset));
    // Whole blocks exclude a first block entered at an offset and a partly filled last one: 15
    // blocks from offset 48 with 24 bytes at the end leave 13.
    int full = int(blockCount) - (offset != 0 ? 1 : 0) - ((blockCount > 1 && lastBytes < 64) ? 1 : 0);
    s += fmt::format(" .. {} full w/ {}B (={}B)", full, blockSize, full * int(blockSize));
    if (blockCount > 1) s += fmt::format(" .. bt[{}] @{}, size={}B", firstBlock + blockCount - 1, lastBytes, size);
    // Positions are printed as block number plus a fraction of 64 bytes, so block 1 at offset 48
    // reads 1.750000.
    s += fmt::format(" ({:.6f}->{:.6f}", firstBlock + offset / 64.0, firstBlock + (offset + firstBytes) / 64.0);
    if (blockCount >= 2) s += fmt::format(" .. {:.6f}", firstBlock + blockCount - 1 + lastBytes / 64.0);
    s += ")";
    if (newline) s += "\n";
    return s;
}

void StorageRegion::Print(bool newline) const { SamplesLogLine(TLogColor::Grey, Describe(newline)); }

std::string DescribeProbeStorageLayouts() {
    std::string out;
    for (int i = 0; i < 12; ++i) {
        // Bit 0 of i picks full or compact, bit 1 the specular size, and i / 4 the diffuse size. i
        // = 11 is full, 8 and 4, which packs to 1 + 12 + 48 = 61.
        const int spec = (i & 2) ? 8 : 7;
        const int diff = i / 4 == 0 ? 0 : (i / 4 == 1 ? 3 : 4);
        const bool full = (i & 1) != 0;
        const std::uint32_t code =
            (full ? 1u : 0u) | std::uint32_t(spec - 2) << 1 | std::uint32_t(diff ? diff - 1 : 0) << 4;
        const ProbeStorageLayout l = ProbeStorageLayout::Make(code);
        out += fmt::format("{}{}^3 + {}^3:", full ? "FULL " : "COMPACT ", spec, diff);
        if (l.total.blockCount == 0 && l.specStates.IsEmpty()) {
            out += "-\n";
            continue;
        }
        out += "\n";
        const std::pair<const char*, const StorageRegion*> regions[] = {{"  Spec states: ", &l.specStates},
                                                                        {"  Spec data: ", &l.specData},
                                                                        {"  Diff states: ", &l.diffStates},
                                                                        {"  Diff data: ", &l.diffData}};
        for (const auto& [label, r] : regions)
            if (!r->IsEmpty()) out += label + r->Describe(true);
        out += "  Total: " + l.total.Describe(true);
    }
    return out;
}

void PrintProbeStorageLayouts() { SamplesLogLine(TLogColor::Grey, DescribeProbeStorageLayouts()); }

// ---- Gaussian kernels ----------------------------------------------------------------------

void GaussianKernel1D(float* values, int a) {
    // Resamples the fixed base table at 2a + 1 evenly spaced points by cubic interpolation and
    // scales the result to sum to 1. The caller provides room for 2a + 1 values, or for one when a
    // is 0 or less.
    const int n = 2 * a + 1;
    if (a <= 0) {
        values[0] = 1.0f;
        return;
    }
    const float* p = kGaussBase;
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        // t runs from 1 to 11, so the centre lands on entry 6: for a = 8, i = 8 gives 8 / 16 x 10
        // + 1 = 6. Limiting e to 10 keeps p[e + 2] inside the 13 entries; the last point then uses
        // e = 10 with f = 1.
        const float t = float(i) / float(2 * a) * 10.0f + 1.0f;
        const int e = std::clamp(int(t), 1, 10);
        const float f = t - float(e);
        // The slopes at both ends are central differences of the neighbours, which is why the
        // table carries an extra entry on each side.
        const float m0 = (p[e + 1] - p[e - 1]) * 0.5f;
        const float m1 = (p[e + 2] - p[e]) * 0.5f;
        const float f2 = f * f, f3 = f2 * f;
        float v = (2 * f3 - 3 * f2 + 1) * p[e] + (f3 - 2 * f2 + f) * m0 + (-2 * f3 + 3 * f2) * p[e + 1] + (f3 - f2) * m1;
        // The cubic can dip below zero, and a negative weight must not reach the filters.
        if (v < 0) v = 0;
        values[i] = v;
        sum += v;
    }
    for (int i = 0; i < n; ++i) values[i] = float(values[i] / sum);
}

void GaussianKernel2D(float* values, int a) {
    const int n = 2 * a + 1;
    // The 1D kernel is built in place in the middle row and scaled to a centre of 1.
    float* mid = values + a * n;
    GaussianKernel1D(mid, a);
    const float centre = mid[a];
    for (int i = 0; i < n; ++i) mid[i] /= centre;
    // The product loop overwrites the middle row while it still needs those values, so it reads
    // from a copy.
    std::vector<float> row(mid, mid + n);
    double sum = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            values[i * n + j] = row[std::size_t(j)] * row[std::size_t(i)];
            sum += values[i * n + j];
        }
    for (int i = 0; i < n * n; ++i) values[i] = float(values[i] / sum);
}

void GaussianKernel3D(float* values, int a, bool print) {
    const int n = 2 * a + 1, layer = n * n;
    // Same scheme one dimension up: the 2D kernel goes into the middle layer, is scaled to a
    // centre of 1 and is copied, then each layer is that plane times one value of its middle row.
    float* mid = values + a * layer;
    GaussianKernel2D(mid, a);
    const float centre = mid[a * n + a];
    for (int i = 0; i < layer; ++i) mid[i] /= centre;
    std::vector<float> plane(mid, mid + layer);
    const float* midRow = plane.data() + a * n;
    double sum = 0;
    for (int k = 0; k < n; ++k)
        for (int i = 0; i < layer; ++i) {
            values[k * layer + i] = plane[std::size_t(i)] * midRow[k];
            sum += values[k * layer + i];
        }
    // Printing comes before the final division, so the logged values are relative to a centre of 1
    // and do not sum to 1.
    if (print) {
        std::string text = "LProbe sample weight LUT gaussian kernel layers:\n";
        for (int k = 0; k < n; ++k) {
            for (int r = 0; r < n; ++r) {
                for (int c = 0; c < n; ++c) text += fmt::format("{:.5f}  ", values[k * layer + r * n + c]);
                text += "  \n";
            }
            text += "  -----------\n";
        }
        SamplesLogLine(TLogColor::Grey, text);
    }
    for (int i = 0; i < n * layer; ++i) values[i] = float(values[i] / sum);
}

float SampleKernelLUT(const float* lut, float u, float v, float w) noexcept {
    // The table has 17 nodes per axis, so 0..1 maps to nodes 0..16 and 0.5 falls on the centre
    // node 8.
    const float p[3] = {u * 16.0f, v * 16.0f, w * 16.0f};
    int base[3];
    float frac[3];
    for (int i = 0; i < 3; ++i) {
        const float f = std::floor(p[i]);
        if (!(f > -2.0f && f < 17.0f)) return 0.0f; // all corners outside (NaN too)
        base[i] = int(f);
        frac[i] = p[i] - f;
    }
    // Corners beyond the table count as 0, so the result fades out over one cell instead of
    // stopping abruptly at the edge.
    auto at = [&](int x, int y, int z) -> float {
        if (x < 0 || x > 16 || y < 0 || y > 16 || z < 0 || z > 16) return 0.0f;
        return lut[x + 17 * y + 289 * z];
    };
    float r = 0.0f;
    for (int c = 0; c < 8; ++c) {
        // The three bits of c choose the lower or upper corner on each axis, and the eight weights
        // sum to 1.
        const int dx = c & 1, dy = (c >> 1) & 1, dz = (c >> 2) & 1;
        const float wt = (dx ? frac[0] : 1 - frac[0]) * (dy ? frac[1] : 1 - frac[1]) * (dz ? frac[2] : 1 - frac[2]);
        r += wt * at(base[0] + dx, base[1] + dy, base[2] + dz);
    }
    return r;
}

// ---- Sample weights -------------------------------------------------------------------------

_LProbeSampleWeights& LProbeSampleWeights() {
    static _LProbeSampleWeights weights;
    return weights;
}

// Spreads the direction set over shell b of a cube of side a: each direction adds 1/65535 to the
// cell it passes through, so a cell ends up with roughly its share of the sphere. Values are added
// to what is there, so the table must be zeroed beforehand.
void _LProbeSampleWeights::AddShellSampleWeights(int a, int b) {
    if (b < 1 || (a != 9 && a != 10)) return;
    float* lut = a == 9 ? lut9_.data() : lut10_.data();
    if (b == 1) {
        // Shell 1 is the single cell (4, 4, 4) at the middle of the 9-cube and takes the whole
        // weight.
        lut9_[4 + 9 * 4 + 81 * 4] = 1.0f;
        return;
    }
    // The shell's cell range: a = 9, b = 5 gives 2..6, and a = 10, b = 4 gives 3..6.
    const int lo = a / 2 - b / 2;
    const int hi = (a & 1) ? a / 2 + b / 2 : a / 2 + b / 2 - 1;
    const float half = float(b) * 0.5f - 0.5f, mid = float(a) * 0.5f;
    using YQ_SAMPLE_ATTR::_HUSet;
    for (int k = 1; k < _HUSet::kTableSize; ++k) {
        const std::uint32_t e = _HUSet::s_Samples[k];
        // An entry stores x and y as 16-bit halves. z follows from unit length, and its sign from
        // the parity of the index.
        const float x = (float(e & 0xFFFFu) - 32767.0f) / 32767.0f;
        const float y = (float(e >> 16) - 32767.0f) / 32767.0f;
        float z = std::sqrt(std::max(0.0f, 1.0f - x * x - y * y));
        if (k & 1) z = -z;
        const float m = std::max({std::fabs(x), std::fabs(y), std::fabs(z)});
        if (!(m > 0.0f)) continue;
        int cell[3];
        const float d[3] = {x, y, z};
        for (int i = 0; i < 3; ++i) {
            // Dividing by the largest component projects the direction onto a cube through the
            // centres of the shell's cells. For a = 9, b = 5, p runs from 2.5 to 6.5, which
            // truncates to cells 2..6.
            const float p = d[i] / m * half + mid;
            cell[i] = std::clamp(int(p), lo, hi);
        }
        lut[cell[0] + a * cell[1] + a * a * cell[2]] += 1.0f / 65535.0f;
    }
    if (reportFlag) {
        double sum = 0;
        int cells = 0;
        for (int z = lo; z <= hi; ++z)
            for (int y = lo; y <= hi; ++y)
                for (int x = lo; x <= hi; ++x) {
                    const bool onShell = x == lo || x == hi || y == lo || y == hi || z == lo || z == hi;
                    if (!onShell) continue;
                    sum += lut[x + a * y + a * a * z];
                    ++cells;
                }
        SamplesLogLine(TLogColor::Grey,
                fmt::format("The {}^3 subprobe ({} elms) of the {}^3 probe has total sample weight {:.6f} (should be "
                            "approx 1.0).\n",
                            b, cells, a, sum));
    }
}

// For each element of shell s, finds up to 12 elements of shell s + 2 that lie in nearly the same
// direction from the probe centre and stores their offsets with weights that sum to 1.
void _LProbeSampleWeights::BuildSubprobeTable(int n, int s, float planeScale) {
    if (n != 7 && n != 8) return;
    static const std::vector<float> kernel = [] {
        std::vector<float> k(17 * 17 * 17);
        GaussianKernel3D(k.data(), 8, false);
        return k;
    }();
    LProbeFilterRecord* table = n == 7 ? filter7_.data() : filter8_.data();
    const double b = double(n) / 2.0;
    ForEachShellElement(n, s, [&](int x, int y, int z) {
        LProbeFilterRecord& rec = table[SampleIndex(n, x, y, z)];
        rec = LProbeFilterRecord{};
        const double ce[3] = {x + 0.5, y + 0.5, z + 0.5};
        double dE[3] = {ce[0] - b, ce[1] - b, ce[2] - b};
        const double len = std::sqrt(dE[0] * dE[0] + dE[1] * dE[1] + dE[2] * dE[2]);
        if (len <= 0) return;
        for (double& v : dE) v /= len;
        // The plane passes through the element's centre at right angles to its direction from the
        // probe centre.
        const double planeDist = (ce[0] - b) * dE[0] + (ce[1] - b) * dE[1] + (ce[2] - b) * dE[2];
        for (int dz = -kSearchRadius; dz <= kSearchRadius; ++dz)
            for (int dy = -kSearchRadius; dy <= kSearchRadius; ++dy)
                for (int dx = -kSearchRadius; dx <= kSearchRadius; ++dx) {
                    const int cx = x + dx, cy = y + dy, cz = z + dz;
                    // Candidates may lie one step outside the probe, because the sources of its
                    // outermost shell would be in shell n + 2. The filter skips such entries when
                    // it is applied.
                    if (cx < -1 || cx > n || cy < -1 || cy > n || cz < -1 || cz > n) continue;
                    if (LProbeShellSize(n, cx, cy, cz) != s + 2) continue;
                    const double dir[3] = {cx + 0.5 - b, cy + 0.5 - b, cz + 0.5 - b};
                    const double denom = dir[0] * dE[0] + dir[1] * dE[1] + dir[2] * dE[2];
                    if (std::fabs(denom) < 1e-12) continue;
                    // The ray from the probe centre through the candidate meets the plane at t; a
                    // value not above 0 means that the candidate looks away from the element.
                    const double t = planeDist / denom;
                    if (!(t > 0)) continue;
                    float u[3];
                    for (int i = 0; i < 3; ++i) {
                        const double h = b + dir[i] * t;
                        // The distance on the plane is scaled so that the element itself falls on
                        // the kernel centre, 0.5, and offsets of -planeScale and +planeScale on 0
                        // and 1.
                        u[i] = float((h - ce[i]) / planeScale * 0.5 + 0.5);
                    }
                    const float V = SampleKernelLUT(kernel.data(), u[0], u[1], u[2]);
                    if (V < 0.0005f) continue;
                    // Insertion into a list sorted by falling weight. When it already holds 12
                    // entries, the weakest drops off the end; a candidate weaker than all 12 is
                    // skipped.
                    int at = 0;
                    while (at < rec.count && rec.entries[std::size_t(at)].weight >= V) ++at;
                    if (at >= 12) continue;
                    for (int j = std::min(rec.count, 11); j > at; --j)
                        rec.entries[std::size_t(j)] = rec.entries[std::size_t(j - 1)];
                    rec.entries[std::size_t(at)] = {std::int8_t(dx), std::int8_t(dy), std::int8_t(dz), V};
                    rec.count = std::min(rec.count + 1, 12);
                }
        float sum = 0;
        for (int j = 0; j < rec.count; ++j) sum += rec.entries[std::size_t(j)].weight;
        // Dropped candidates would otherwise darken the result, so the kept weights are scaled to
        // a sum of 1.
        if (sum > 0)
            for (int j = 0; j < rec.count; ++j) rec.entries[std::size_t(j)].weight /= sum;
    });
}

void _LProbeSampleWeights::Init() {
    // This acquire load pairs with the release store at the end, so a thread that sees the flag
    // also sees the finished tables and needs no lock.
    if (initialised_.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(initMutex_);
    // Another thread may have finished the build while this one waited for the mutex.
    if (initialised_.load(std::memory_order_relaxed)) return;
    if (!YQ_SAMPLE_ATTR::_HUSet::IsReady()) {
        // Without the direction set the solid-angle weights would all be 0 and every
        // diffuse probe black: refuse, and let a later call build the tables.
        static std::atomic<bool> told{false};
        if (!told.exchange(true))
            SamplesLogLine(TLogColor::LightRed,
                    "Error: _LProbeSampleWeights::Init: The HU normal set is not loaded; light-probe weights are not "
                    "built.\n");
        return;
    }
    for (int s : {7, 5, 3}) BuildSubprobeTable(7, s, 2.5f);
    for (int s : {8, 6, 4, 2}) BuildSubprobeTable(8, s, 2.5f);
    // The shell weights accumulate, so both tables are cleared before their shells are added.
    lut9_.fill(0.0f);
    for (int s : {9, 7, 5, 3, 1}) AddShellSampleWeights(9, s);
    lut10_.fill(0.0f);
    for (int s : {10, 8, 6, 4, 2}) AddShellSampleWeights(10, s);
    // The report runs with the mutex held and the flag still unset; nothing it calls may go
    // through Init, which would lock the same mutex again.
    if (reportFlag) Report();
    initialised_.store(1, std::memory_order_release);
}

void _LProbeSampleWeights::Report() {
    _LProbeSampleStatusBT scratch;
    _LProbeSampleStatusBT::SelfTest(scratch);
    PrintProbeStorageLayouts();
    _YQDebugTestTBitfieldSizedArrayAdapter(); // writes its own summary line
    const int odd = LProbeShellCount(7) + LProbeShellCount(5) + LProbeShellCount(3);
    const int even = LProbeShellCount(8) + LProbeShellCount(6) + LProbeShellCount(4) + LProbeShellCount(2);
    std::string text = fmt::format(
        "Odd-sized subprobes samples: {}+1\nEven-sized subprobes samples: {}\nSubprobes by resolution:\n", odd, even);
    for (int s = 2; s <= 8; ++s) {
        const int n = (s & 1) ? 7 : 8;
        const LProbeFilterRecord* table = n == 7 ? filter7_.data() : filter8_.data();
        int records = 0;
        double entries = 0;
        float lo = 1e30f, hi = 0.0f;
        ForEachShellElement(n, s, [&](int x, int y, int z) {
            const LProbeFilterRecord& r = table[SampleIndex(n, x, y, z)];
            ++records;
            entries += r.count;
            if (r.count > 0) {
                // Entries are sorted by falling weight, so the last one used is the smallest and
                // the first the largest.
                lo = std::min(lo, r.entries[std::size_t(r.count - 1)].weight);
                hi = std::max(hi, r.entries[0].weight);
            }
        });
        // Without a single entry the starting values remain, and the range is printed from 0.
        if (lo > hi) lo = 0.0f;
        text += fmt::format("  Subprobe res={}, samples={}, source super-subprobe samples={:.2f}, weight "
                            "range=<{:.5f}, {:.5f}>\n",
                            s, records, records ? entries / records : 0.0, lo, hi);
    }
    SamplesLogLine(TLogColor::Grey, text);
}

// ---- Reconstruction -------------------------------------------------------------------------------

namespace {

// Replaces one element by the weighted sum of its sources. They lie in the next larger shell, so
// elements of one shell can be rewritten in the same buffer in any order, provided the shell
// outside is already final.
template <int N>
void FilterElement(std::uint32_t* samples, int x, int y, int z, const LProbeFilterRecord& rec) {
    Sum4 sum;
    for (int j = 0; j < rec.count; ++j) {
        const LProbeFilterRecord::Entry& e = rec.entries[std::size_t(j)];
        const int sx = x + e.dx, sy = y + e.dy, sz = z + e.dz;
        if (sx < 0 || sx >= N || sy < 0 || sy >= N || sz < 0 || sz >= N) continue;
        sum.Add(DecodeLProbeSample(samples[SampleIndex(N, sx, sy, sz)]), e.weight);
    }
    samples[SampleIndex(N, x, y, z)] = EncodeLProbeSample(sum.Get());
}

void Mirror(int R, int& x, int& y, int& z) noexcept {
    x = R - 1 - x;
    y = R - 1 - y;
    z = R - 1 - z;
}

} // namespace

void FilterSubprobeElement7(std::uint32_t* samples, int x, int y, int z) {
    _LProbeSampleWeights& w = LProbeSampleWeights();
    w.Init();
    FilterElement<7>(samples, x, y, z, w.Filter7(SampleIndex(7, x, y, z)));
}

void FilterSubprobeElement8(std::uint32_t* samples, int x, int y, int z) {
    _LProbeSampleWeights& w = LProbeSampleWeights();
    w.Init();
    FilterElement<8>(samples, x, y, z, w.Filter8(SampleIndex(8, x, y, z)));
}

namespace {

// Diffuse values for the element pairs of one shell of an R-probe (R from R).
void ConvolveShellPairs(std::uint32_t* samples, int R, int shell, int sourceShell) {
    ForEachShellElement(R, shell, [&](int x, int y, int z) {
        int mx = x, my = y, mz = z;
        Mirror(R, mx, my, mz);
        // One convolution writes an element and its opposite, so only the lower index of each pair
        // starts one. Source and target shells differ, which makes working in place possible.
        if (SampleIndex(R, x, y, z) < SampleIndex(R, mx, my, mz))
            ConvolveDiffusePair(samples, R, x, y, z, samples, R, sourceShell);
    });
}

} // namespace

void ReconstructSpecSubprobes7(std::uint32_t* samples, bool noDiffuse, int step, bool afterDarkening) {
    _LProbeSampleWeights& w = LProbeSampleWeights();
    w.Init();
    // Shell 5 must be complete before shell 3 is filtered or convolved from it, and the centre
    // comes last because it is the mean of shell 3.
    ForEachShellElement(7, 5, [&](int x, int y, int z) { FilterSubprobeElement7(samples, x, y, z); });
    if (noDiffuse) {
        // Without a separate diffuse probe, shell 3 carries the diffuse light, convolved from
        // shell 5 when step is 1. After darkening it is left alone, so it keeps the value from the
        // earlier pass.
        if (!afterDarkening) ConvolveShellPairs(samples, 7, 3, 3 + 2 * step);
    } else {
        ForEachShellElement(7, 3, [&](int x, int y, int z) { FilterSubprobeElement7(samples, x, y, z); });
    }
    samples[SampleIndex(7, 3, 3, 3)] = ShellMean(samples, 7, 3);
}

void ReconstructSpecSubprobes8(std::uint32_t* samples, bool noDiffuse, int step, bool afterDarkening) {
    _LProbeSampleWeights& w = LProbeSampleWeights();
    w.Init();
    // Shell 6 is filtered from 8 and then 4 from 6, so this order is fixed. Shell 2 follows from
    // shell 4, by filter or, without a diffuse probe, by convolution.
    for (int s : {6, 4}) ForEachShellElement(8, s, [&](int x, int y, int z) { FilterSubprobeElement8(samples, x, y, z); });
    if (noDiffuse) {
        if (!afterDarkening) ConvolveShellPairs(samples, 8, 2, 2 + 2 * step);
    } else {
        ForEachShellElement(8, 2, [&](int x, int y, int z) { FilterSubprobeElement8(samples, x, y, z); });
    }
}

void ReconstructSpecCentre3(std::uint32_t* samples) { samples[SampleIndex(3, 1, 1, 1)] = ShellMean(samples, 3, 3); }

// Sums the light of one source shell over the hemisphere around an element's direction and, in the
// same walk, over the opposite one, writing both elements. Returns false and writes nothing for
// unsupported resolutions.
bool ConvolveDiffusePair(std::uint32_t* dst, int Rd, int x, int y, int z, const std::uint32_t* src, int Rs, int s) {
    const bool dstOk = Rd == 3 || Rd == 4 || (Rd == Rs && (Rd == 7 || Rd == 8));
    const bool srcOk = Rs == 3 || Rs == 4 || Rs == 7 || Rs == 8;
    if (!dstOk || !srcOk) return false;
    _LProbeSampleWeights& w = LProbeSampleWeights();
    w.Init();
    // The centre of an odd probe has no direction to convolve around, so it takes the mean of the
    // innermost source shell.
    if ((Rd & 1) && x == (Rd - 1) / 2 && y == x && z == x) {
        dst[SampleIndex(Rd, x, y, z)] = ShellMean(src, Rs, (Rs & 1) ? 3 : 2);
        return true;
    }
    // A shell size must have the parity of its probe and fit inside it: s = 4 becomes 5 for Rs =
    // 7, s = 5 becomes 6 for Rs = 8, and s = 5 becomes 3 for Rs = 3.
    int shell = 0;
    if (Rs & 1) {
        if ((s & 1) == 0) ++s;
        shell = 2 * (std::min(s, Rs) / 2) + 1;
    } else {
        if (s & 1) ++s;
        shell = 2 * (std::min(s, Rs) / 2);
    }
    const double cd = (Rd - 1) / 2.0, cs = (Rs - 1) / 2.0;
    double nE[3] = {x - cd, y - cd, z - cd};
    const double nLen = std::sqrt(nE[0] * nE[0] + nE[1] * nE[1] + nE[2] * nE[2]) + 1e-18;
    for (double& v : nE) v /= nLen;
    const float* lut = (Rs & 1) ? w.Lut9() : w.Lut10();
    const int cube = (Rs & 1) ? 9 : 10;
    // Centres the source probe in the 9 or 10 cube so that equal shells coincide. For Rs = 7 the
    // offset is 1, and shell 5 at 1..5 lands on cells 2..6.
    const int offset = (Rs & 1) ? 4 - (Rs - 1) / 2 : 5 - Rs / 2;
    constexpr double kTwoPi = 2.0 * std::numbers::pi;
    Sum4 pos, neg;
    ForEachShellElement(Rs, shell, [&](int sx, int sy, int sz) {
        double d[3] = {sx - cs, sy - cs, sz - cs};
        const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        if (len <= 0) return;
        const double cosine = (d[0] * nE[0] + d[1] * nE[1] + d[2] * nE[2]) / len;
        const double weight = lut[(sx + offset) + cube * (sy + offset) + cube * cube * (sz + offset)];
        const LProbeColor c = DecodeLProbeSample(src[SampleIndex(Rs, sx, sy, sz)]);
        // The sign of the cosine decides which element receives the sample. The positive cosine
        // averages 1/4 over the sphere, so with the factor 2 pi a uniform source of 0.4 gives
        // about 0.63.
        if (cosine > 0)
            pos.Add(c, cosine * weight * kTwoPi);
        else
            neg.Add(c, -cosine * weight * kTwoPi);
    });
    // Both results are stored only after the walk has read its last source, since dst and src may
    // be the same buffer.
    dst[SampleIndex(Rd, x, y, z)] = EncodeLProbeSample(pos.Get());
    int mx = x, my = y, mz = z;
    Mirror(Rd, mx, my, mz);
    dst[SampleIndex(Rd, mx, my, mz)] = EncodeLProbeSample(neg.Get());
    return true;
}

bool ReconstructDiffuseSubprobeMDR(std::uint32_t* dst, int Rd, const std::uint32_t* src, int Rs, int s) {
    static std::atomic<bool> warned[2] = {false, false};
    if (Rd != 3 && Rd != 4) return false;
    LProbeSampleWeights().Init();
    if (Rs != 3 && Rs != 4 && Rs != 7 && Rs != 8) {
        // The flag is kept per diffuse resolution, so 3 and 4 each warn once.
        if (!warned[Rd - 3].exchange(true))
            SamplesLogLine(TLogColor::LightYellow,
                    fmt::format("Warning: ReconstructDiffuseSubprobeMDR called with a src_probe_res={} which is not "
                                "supported.\n",
                                Rs));
        return false;
    }
    ForEachShellElement(Rd, Rd, [&](int x, int y, int z) {
        int mx = x, my = y, mz = z;
        Mirror(Rd, mx, my, mz);
        // Each opposite pair is handled once: 13 convolutions for the 26 outer elements of a
        // 3-probe, 28 for the 56 of a 4-probe.
        if (SampleIndex(Rd, x, y, z) < SampleIndex(Rd, mx, my, mz)) ConvolveDiffusePair(dst, Rd, x, y, z, src, Rs, s);
    });
    // The convolution leaves the elements inside the outer shell alone; the texture
    // must not receive whatever the buffer held before.
    FillInnerWithOuterMean(dst, Rd);
    return true;
}

void FillInnerWithOuterMean(std::uint32_t* samples, int R) {
    // Below 3 there is nothing inside the outer shell. R = 3 fills one element and R = 4 fills
    // eight.
    if (R < 3) return;
    const std::uint32_t mean = ShellMean(samples, R, R);
    for (int z = 1; z < R - 1; ++z)
        for (int y = 1; y < R - 1; ++y)
            for (int x = 1; x < R - 1; ++x) samples[SampleIndex(R, x, y, z)] = mean;
}
