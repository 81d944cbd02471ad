#pragma once
// Light-probe samples and the numeric kernels that fill a probe's inner shells.
//
// A probe of resolution R is a cube of R^3 packed samples, sample (x, y, z) at index
// x + R y + R^2 z, y up. Its outer shell holds what is seen from the probe centre in
// each direction; the inner shells ("subprobes") hold blurred versions of it, so the
// closer to the centre the renderer samples, the rougher the reflection it reads.
//
//   LProbeColor / EncodeLProbeSample   the packed 10:10:10:2 sample
//   ForEachShellElement                 the elements of one shell, in z, y, x order
//   _LProbeSampleStatusBT               4-bit statuses packed into 64-byte blocks
//   ProbeStorageLayout                  status and data regions over 64-byte blocks
//   _LProbeSampleWeights                solid-angle weights and subprobe filter tables
//   Reconstruct* / ConvolveDiffusePair  filling inner shells and deriving diffuse probes
//
// The tables are built once per process (on the first reconstruction, or by Init);
// building is guarded so two threads may ask first. After that they are read-only.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

// ---- Packed samples -----------------------------------------------------------------

struct LProbeColor {
    float r = 0, g = 0, b = 0, a = 0;
};

// Red bits 22-31, green 12-21, blue 2-11 (value = field / 1023), alpha bits 0-1
// (field / 3). Channels are rounded (trunc(v * 1023 + 0.5)) and capped at the top;
// values below 0 and NaN encode as 0, so no channel ever spills into its neighbour.
std::uint32_t EncodeLProbeSample(const LProbeColor& c) noexcept;
LProbeColor DecodeLProbeSample(std::uint32_t s) noexcept;

// ---- Shells ---------------------------------------------------------------------------

// Size of the shell that holds element (x, y, z) of an R-probe; also defined for
// positions outside the probe (the filter tables look one element beyond it). Odd R:
// 2 max|v - c| + 1 with c = (R - 1) / 2; even R: 2 max(max(|v - d|, |v - d + 1|)),
// d = R / 2.
int LProbeShellSize(int R, int x, int y, int z) noexcept;
// Number of elements of the shell of size s (1 for s = 1).
int LProbeShellCount(int s) noexcept;

// Calls f(x, y, z) for every element of the shell of size s of an R-probe in z, y, x
// order; rows strictly inside the shell visit only their first and last column.
template <class F>
void ForEachShellElement(int R, int s, F&& f) {
    int lo = 0, hi = 0;
    if (R & 1) {
        const int c = (R - 1) / 2;
        lo = c - (s - 1) / 2;
        hi = c + (s - 1) / 2;
    } else {
        const int d = R / 2;
        lo = d - s / 2;
        hi = d + s / 2 - 1;
    }
    for (int z = lo; z <= hi; ++z)
        for (int y = lo; y <= hi; ++y) {
            const bool inner = y > lo && y < hi && z > lo && z < hi;
            for (int x = lo; x <= hi; x = (inner && x == lo) ? hi : x + 1) {
                f(x, y, z);
                if (hi == lo) break;
            }
        }
}

// ---- Sample statuses and storage layout -------------------------------------------------

struct _LProbeSampleStatusBT {
    // 128 statuses of 4 bits in sixteen 32-bit words: status k in bits 4k..4k+3.
    std::uint32_t words[16] = {};

    std::uint32_t Get(int k) const noexcept { return (words[(k >> 3) & 15] >> ((4 * k) & 31)) & 15u; }
    void Set(int k, std::uint32_t v) noexcept {
        std::uint32_t& w = words[(k >> 3) & 15];
        const int shift = (4 * k) & 31;
        w = (w & ~(15u << shift)) | ((v & 15u) << shift);
    }
    void Clear() noexcept {
        for (std::uint32_t& w : words) w = 0;
    }

    struct SelfTestResult {
        std::int64_t matches = 0;
        std::int64_t mismatches = 0;
    };
    // Writes and reads back 1000 passes of 128 statuses drawn from the renderer's
    // random table, using `scratch` as the block, then logs the summary line.
    static SelfTestResult SelfTest(_LProbeSampleStatusBT& scratch);
};

struct StorageRegion {
    std::uint32_t size = 0;
    std::uint16_t firstBlock = 0xFFFF;
    std::uint16_t blockCount = 0;
    std::uint8_t offset = 0;
    std::uint8_t firstBytes = 0;
    std::uint8_t blockSize = 64;
    std::uint8_t lastBytes = 0;

    bool IsEmpty() const noexcept { return blockCount == 0; }
    // The one-line description; with `newline` it ends with "\n".
    std::string Describe(bool newline) const;
    // Writes Describe to the legacy log stream.
    void Print(bool newline) const;
};

struct ProbeStorageLayout {
    StorageRegion specStates, specData, diffStates, diffData;
    StorageRegion total;

    // Combination code: bit 0 FULL (else COMPACT: the outer shell only), bits 1-3 the
    // specular resolution - 2 (0 none), bits 4-5 the diffuse resolution - 1 (0 none;
    // FULL only).
    static ProbeStorageLayout Make(std::uint32_t code);
};

// Places a region of `samples` statuses (4 bits each, whole 32-bit words) or data
// samples (4 bytes each) after what `total` holds and grows `total`.
StorageRegion PlaceStateRegion(std::uint32_t samples, StorageRegion& total);
StorageRegion PlaceDataRegion(std::uint32_t samples, StorageRegion& total);

// The twelve layouts of 7- and 8-probes with no, 3- or 4-diffuse probes, COMPACT and
// FULL, as text; PrintProbeStorageLayouts writes it to the legacy log stream.
std::string DescribeProbeStorageLayouts();
void PrintProbeStorageLayouts();

// ---- Kernels ----------------------------------------------------------------------------

// Discrete gaussians over 2a + 1 taps per axis (a >= 1), normalised to sum 1.
void GaussianKernel1D(float* values, int a);
void GaussianKernel2D(float* values, int a);
// With `print` the layers (before the final normalisation) go to the legacy log.
void GaussianKernel3D(float* values, int a, bool print);
// Trilinear read of a 17^3 kernel at a point of the unit cube; corners outside count 0.
float SampleKernelLUT(const float* lut17, float u, float v, float w) noexcept;

struct LProbeFilterRecord {
    struct Entry {
        std::int8_t dx = 0, dy = 0, dz = 0;
        float weight = 0;
    };
    std::array<Entry, 12> entries{};
    std::int32_t count = 0;
};

class _LProbeSampleWeights {
public:
    static constexpr int kSearchRadius = 3;

    // Builds every table once; later calls (from any thread) return at once. Needs the
    // HU direction set: while it is not loaded nothing is built (one error line).
    void Init();
    bool IsInitialised() const noexcept { return initialised_.load(std::memory_order_acquire) != 0; }

    // Filter table of shell s of an n-probe (n 7 or 8) into the records of that probe.
    void BuildSubprobeTable(int n, int s, float planeScale);
    // Solid-angle weights of shell b of the a-cube (9 or 10) from the HU direction set.
    void AddShellSampleWeights(int a, int b);

    const LProbeFilterRecord& Filter7(int index) const noexcept { return filter7_[std::size_t(index)]; }
    const LProbeFilterRecord& Filter8(int index) const noexcept { return filter8_[std::size_t(index)]; }
    const float* Lut9() const noexcept { return lut9_.data(); }
    const float* Lut10() const noexcept { return lut10_.data(); }

    // Diagnostic report of Init (off unless set before the first Init).
    std::int32_t reportFlag = 0;

    // Four distances in world units (8192 per metre) that the table holds from the
    // start, after a zero word: -4 m, 6 m, 7 m and 0.1 m. Nothing in the system reads
    // them.
    std::int32_t reservedWord = 0;
    std::array<float, 4> distances = {-32768.0f, 49152.0f, 57344.0f, 819.2f};

private:
    std::atomic<int> initialised_{0};
    std::mutex initMutex_;
    std::array<LProbeFilterRecord, 343> filter7_{};
    std::array<LProbeFilterRecord, 512> filter8_{};
    std::array<float, 729> lut9_{};
    std::array<float, 1000> lut10_{};

    void Report();
};

// The process-wide tables.
_LProbeSampleWeights& LProbeSampleWeights();

// Recomputes one element in place from its filter record.
void FilterSubprobeElement7(std::uint32_t* samples, int x, int y, int z);
void FilterSubprobeElement8(std::uint32_t* samples, int x, int y, int z);

void ReconstructSpecSubprobes7(std::uint32_t* samples, bool noDiffuse, int step, bool afterDarkening);
void ReconstructSpecSubprobes8(std::uint32_t* samples, bool noDiffuse, int step, bool afterDarkening);
void ReconstructSpecCentre3(std::uint32_t* samples);

// Cosine convolution of source shell `s` of an Rs-probe into element (x, y, z) of an
// Rd-probe and its mirror (the centre of an odd Rd-probe takes the mean of the
// source's innermost shell instead). false for a pair of resolutions not supported.
bool ConvolveDiffusePair(std::uint32_t* dst, int Rd, int x, int y, int z, const std::uint32_t* src, int Rs, int s);

// Fills the outer shell of a diffuse Rd-probe (3 or 4) from an Rs-probe (3, 4, 7, 8)
// and gives the elements inside it the mean of that shell. An unsupported Rs writes
// nothing and warns once per process and Rd; false then.
bool ReconstructDiffuseSubprobeMDR(std::uint32_t* dst, int Rd, const std::uint32_t* src, int Rs, int s);

// Gives every element inside the outer shell of an R-probe the mean of the outer shell
// (the values a probe carries where nothing computes them).
void FillInnerWithOuterMean(std::uint32_t* samples, int R);
